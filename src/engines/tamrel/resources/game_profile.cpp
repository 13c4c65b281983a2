/*
 * Recognises which game of the family is in a folder by the names of marker files, and turns the
 * matching table row into a GameProfile. It also holds the process-wide save-format switches and
 * canvas size, which the rest of the engine reads by reference. Detection lower-cases the folder's
 * regular file names into a NameSet and walks the table in order; the first row with either marker
 * present wins. The switches live in one function-local ProfileState that holds start-up defaults
 * until set. The archive finder probes block files in number order and stops at the first gap.
 */
#include "engines/tamrel/resources/game_profile.h"

#include <system_error>

#include "engines/tamrel/resources/runtime_config.h"
#include "platform/ascii.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/program_info.h"
#include "platform/readable_text.h"

namespace tamrel {

namespace fs = std::filesystem;
using velkoran::LogLevel;

namespace {

// game_id_name indexes this by profile id, so the order of these names must follow the ids used in
// game_profile_table.
constexpr const char* kGameIds[] = {"unknown", "brenko3", "brenko4", "brenko5", "orvastel",
                                    "vulmora", "mirloh",  "tressig", "dremlin", "kavset"};

// Box layouts shared by several rows: the upper box, then the lower, as GameProfile::boxes lays
// them out.
constexpr std::array<std::int32_t, 8> kBoxesNarrow{20, 10, 400, 0, 20, 580, 400, 0};
constexpr std::array<std::int32_t, 8> kBoxesWide{115, 20, 400, 0, 40, 580, 400, 0};

// find_rss_archives probes blocks 0 through 18.
constexpr std::int32_t kMaxBlocks = 19;

// The start-up values; reset_profile_state_for_testing assigns a fresh ProfileState to bring them
// back.
struct ProfileState {
    std::array<std::uint8_t, 2> script_value_format{1, 0};
    std::array<std::uint8_t, 2> object_save_format{1, 0};
    std::uint8_t anim_save_format = 1;
    std::uint8_t save_header_format = 0;
    CanvasSize canvas{800, 600};
};

// A function-local static, so the state exists at its first use whatever order other statics are
// initialised in.
ProfileState& state() {
    static ProfileState s;
    return s;
}

// A field-by-field copy that leaves out the two marker names, which only matter for matching.
GameProfile to_profile(const GameProfileEntry& row) {
    GameProfile p;
    p.id = row.id;
    p.title = row.title;
    p.rate = row.rate;
    p.channels = row.channels;
    p.reverb = row.reverb;
    p.boxes = row.boxes;
    p.rgb565_parity = row.rgb565_parity;
    p.script_value_format = row.script_value_format;
    p.object_save_format = row.object_save_format;
    p.anim_save_format = row.anim_save_format;
    p.save_header_format = row.save_header_format;
    p.canvas_width = row.canvas_width;
    p.canvas_height = row.canvas_height;
    return p;
}

}  // namespace

// match_game_profile tries these rows top to bottom, so a folder that holds markers of two games
// is taken as the earlier row. default_game_profile copies the second row, so reordering rows
// changes the fallback.
const std::vector<GameProfileEntry>& game_profile_table() {
    // clang-format off
    static const std::vector<GameProfileEntry> table{
        {3, "Бренько 5: Последний ход", 44100, 20, false, kBoxesNarrow, 1, {1, 0}, {1, 0}, 1, 0, 800, 600,
         "brenko5.exe", "brenko5w.exe"},
        {2, "Бренько 4: Долгий вечер", 44100, 32, false, kBoxesWide, 1, {1, 0}, {1, 0}, 1, 0, 800, 600,
         "brenko4.exe", "brenko4w.exe"},
        {1, "Бренько 3: Северный рейс", 22050, 20, true, {20, 20, 400, 0, 20, 580, 400, 0}, 1, {0, 0}, {0, 0}, 0, 0,
         800, 600, "brenko3.exe", "brenko_debug.exe"},
        {4, "Ореховый сундук", 22050, 20, false, kBoxesWide, 1, {0, 0}, {1, 0}, 1, 0, 800, 600, "orvastel.exe", {}},
        {5, "Тихие басни", 22050, 20, false, kBoxesWide, 1, {1, 0}, {1, 0}, 1, 0, 800, 600, "vulmora.exe", {}},
        {6, "Потёмки. Лишний Взгляд", 44100, 20, false, kBoxesNarrow, 1, {1, 0}, {1, 0}, 1, 0, 800, 600,
         "mirloh.exe", {}},
        {7, "Кругоход", 44100, 20, false, kBoxesNarrow, 1, {1, 0}, {1, 0}, 1, 0, 800, 600, "tress.exe", {}},
        {8, "Кленовая 38 ½", 44100, 20, false, {20, 10, 400, 0, 20, 755, 400, 0}, 1, {1, 1}, {1, 1}, 1, 1,
         1024, 768, "dremlin.exe", {}},
        {9, "Сонный Обход", 44100, 20, false, kBoxesNarrow, 1, {1, 0}, {1, 0}, 1, 0, 800, 600, "kavset.exe", {}},
    };
    // clang-format on
    return table;
}

GameProfile detect_game_profile(const fs::path& game_dir) {
    NameSet names;
    // Links are followed as reads follow them: a dangling one, or one that leads out, is no file there.
    if (!velkoran::disk::is_directory(game_dir))
        velkoran::log(LogLevel::Warning, "detect_game_profile: cannot scan %s", game_dir.c_str());
    // The warning does not stop the scan; the listing that follows decides what is found.
    for (const fs::path& entry : velkoran::disk::list_directory(game_dir)) {
        if (velkoran::disk::is_regular_file(entry))
            names.insert(velkoran::ascii_lower(entry.filename().string()));
    }

    // Every table row has a non-zero id, so id 0 means the default profile was returned.
    GameProfile profile = match_game_profile(names);
    if (profile.id == 0) {
        velkoran::log(
            LogLevel::Warning,
            "game not recognized in %s — using default profile (Brenko 4 audio); it may run incorrectly",
            velkoran::loggable_name(game_dir.native()).c_str());
    }
    return profile;
}

GameProfile match_game_profile(const NameSet& names) {
    for (const GameProfileEntry& row : game_profile_table()) {
        std::string_view by;
        // marker1 is checked before marker2, and an empty marker is skipped rather than looked up.
        // The set is keyed by std::string, so each marker is copied for the lookup.
        if (!row.marker1.empty() && names.count(std::string(row.marker1)) != 0) {
            by = row.marker1;
        } else if (!row.marker2.empty() && names.count(std::string(row.marker2)) != 0) {
            by = row.marker2;
        } else {
            continue;
        }
        // %.*s with an explicit length, because a string_view need not end in a terminator.
        velkoran::log(LogLevel::Info, "detected game: %s (by %.*s)", row.title, static_cast<int>(by.size()),
                      by.data());
        return to_profile(row);
    }
    return default_game_profile();
}

GameProfile default_game_profile() {
    // The fallback takes the second row's audio, boxes and formats. Its id is set to 0 so that
    // detect_game_profile warns.
    GameProfile p = to_profile(game_profile_table()[1]);
    p.id = 0;
    p.title = "Unknown game";
    return p;
}

bool has_resource_markers(const NameSet& names) {
    return names.count("block0.rss") != 0 || names.count("resources") != 0;
}

std::string game_id_name(std::int32_t id) {
    // The cast to unsigned makes a negative id a huge index, so one check rejects both ends: -1
    // becomes 4294967295, which is past the 10 names.
    const auto index = static_cast<std::uint32_t>(id);
    if (index >= std::size(kGameIds)) return {};
    return kGameIds[index];
}

void set_script_value_format(const std::array<std::uint8_t, 2>& value) {
    state().script_value_format = value;
}
// These getters return references into the shared state, so callers read the current value and can
// also write through it.
std::array<std::uint8_t, 2>& script_value_format() {
    return state().script_value_format;
}
void set_object_save_format(const std::array<std::uint8_t, 2>& value) {
    state().object_save_format = value;
}
std::array<std::uint8_t, 2>& object_save_format() {
    return state().object_save_format;
}
void set_anim_save_format(const std::uint8_t& value) {
    state().anim_save_format = value;
}
std::uint8_t& anim_save_format() {
    return state().anim_save_format;
}
void set_save_header_format(const std::uint8_t& value) {
    state().save_header_format = value;
}
std::uint8_t& save_header_format() {
    return state().save_header_format;
}
void set_canvas_size(const CanvasSize& size) {
    state().canvas = size;
}
CanvasSize& canvas_size() {
    return state().canvas;
}
void reset_profile_state_for_testing() {
    state() = ProfileState{};
}

std::vector<fs::path> rss_archive_candidates(const fs::path& game_dir, std::int32_t block) {
    const std::string number = std::to_string(block);
    // Tried in this order. On a case-sensitive file system the two spellings are different files;
    // the third form has no extension and sits in a Resources subfolder.
    return {game_dir / ("block" + number + ".rss"), game_dir / ("Block" + number + ".rss"),
            game_dir / "Resources" / ("Block" + number)};
}

std::vector<fs::path> find_rss_archives(const fs::path& game_dir) {
    std::vector<fs::path> archives;
    for (std::int32_t block = 0; block < kMaxBlocks; ++block) {
        bool found = false;
        for (const fs::path& candidate : rss_archive_candidates(game_dir, block)) {
            // An empty file counts as absent; the first candidate that is present and non-empty is
            // taken for its block.
            if (velkoran::disk::is_nonempty_file(candidate)) {
                archives.push_back(candidate);
                found = true;
                break;
            }
        }
        // Blocks must be consecutive. With block0 present and block1 absent, only block0 is
        // returned, even if block2 exists.
        if (!found) break;
    }
    return archives;
}

std::string make_window_title(const RuntimeConfig& config, std::string_view game_title) {
    // An empty game_title falls back to the profile's title.
    const std::string_view name = game_title.empty() ? std::string_view(config.profile.title) : game_title;
    return velkoran::game_window_title(name, config.game_dir.string());
}

}  // namespace tamrel
