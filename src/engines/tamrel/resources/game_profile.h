#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tamrel {

class RuntimeConfig;

// What differs between the games of this family: audio, save layout, canvas.
struct GameProfile {
    std::int32_t id = 0;  // index into the game-id table; 0 = not recognised
    std::string title;
    std::int32_t rate = 44100;
    std::int32_t channels = 32;
    bool reverb = false;
    std::array<std::int32_t, 8> boxes{};  // upper {x, y, 400, 0}, then lower {x, y, 400, 0}
    std::uint8_t rgb565_parity = 1;
    std::array<std::uint8_t, 2> script_value_format{};
    std::array<std::uint8_t, 2> object_save_format{};
    std::uint8_t anim_save_format = 0;
    std::uint8_t save_header_format = 0;
    std::int32_t canvas_width = 800;
    std::int32_t canvas_height = 600;
};

// One row of the static profile table; marker names are lower case, empty when absent.
struct GameProfileEntry {
    std::int32_t id;
    const char* title;
    std::int32_t rate;
    std::int32_t channels;
    bool reverb;
    std::array<std::int32_t, 8> boxes;
    std::uint8_t rgb565_parity;
    std::array<std::uint8_t, 2> script_value_format;
    std::array<std::uint8_t, 2> object_save_format;
    std::uint8_t anim_save_format;
    std::uint8_t save_header_format;
    std::int32_t canvas_width;
    std::int32_t canvas_height;
    std::string_view marker1;
    std::string_view marker2;
};

struct CanvasSize {
    std::int32_t width = 800;
    std::int32_t height = 600;
};

// Lower-cased file names of one folder.
using NameSet = std::unordered_set<std::string>;

// The nine known games, in lookup order.
const std::vector<GameProfileEntry>& game_profile_table();

// Scans the folder's regular files (links followed) and matches their lower-cased names.
GameProfile detect_game_profile(const std::filesystem::path& game_dir);
// The first row with a marker in the set, else the default profile.
GameProfile match_game_profile(const NameSet& names);
GameProfile default_game_profile();
// "block0.rss" or "resources" is in the set.
bool has_resource_markers(const NameSet& names);
// The game id for 0..9, else empty.
std::string game_id_name(std::int32_t id);

// Process-wide save-format switches and canvas size, set once per game start.
void set_script_value_format(const std::array<std::uint8_t, 2>& value);
std::array<std::uint8_t, 2>& script_value_format();
void set_object_save_format(const std::array<std::uint8_t, 2>& value);
std::array<std::uint8_t, 2>& object_save_format();
void set_anim_save_format(const std::uint8_t& value);
std::uint8_t& anim_save_format();
void set_save_header_format(const std::uint8_t& value);
std::uint8_t& save_header_format();
void set_canvas_size(const CanvasSize& size);
CanvasSize& canvas_size();
// Back to the start-up values; for tests that run several cases in one process.
void reset_profile_state_for_testing();

// game_dir/blockN.rss, game_dir/BlockN.rss, game_dir/Resources/BlockN (no extension).
std::vector<std::filesystem::path> rss_archive_candidates(const std::filesystem::path& game_dir,
                                                          std::int32_t block);
// Block archives 0..18 in order, ending at the first block with no non-empty candidate.
std::vector<std::filesystem::path> find_rss_archives(const std::filesystem::path& game_dir);

// "Velkoran v0.4.0[ - title][ - game dir]": the game's title as the launcher names it when given, else
// its profile's.
std::string make_window_title(const RuntimeConfig& config, std::string_view game_title = {});

}  // namespace tamrel
