// vrlenk-probe: looks into a second-family game folder. Lists the scenes with their resources, ambient
// sounds and quest files, the sound archive, the hero model, the interface pictures, the menu screens, the
// saved games and the executable's menu fonts and scene names; writes a frame of a scene resource, of the
// hero, an interface picture, a menu screen or the menu fonts as PNG; and checks that every file of the game
// reads cleanly.

#include <stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engines/vrlenk/data/cp866.h"
#include "engines/vrlenk/data/game_file_lookup.h"
#include "engines/vrlenk/data/game_profile.h"
#include "engines/vrlenk/data/graph_archive.h"
#include "engines/vrlenk/data/hero_model.h"
#include "engines/vrlenk/data/interface_sprites.h"
#include "engines/vrlenk/data/menu_resources.h"
#include "engines/vrlenk/data/quest_file.h"
#include "engines/vrlenk/data/save_slots.h"
#include "engines/vrlenk/data/scene_files.h"
#include "engines/vrlenk/data/sound_archive.h"
#include "engines/vrlenk/data/sprite_decoding.h"
#include "engines/vrlenk/gfx/canvas.h"
#include "platform/ascii.h"
#include "platform/file_lookup.h"
#include "platform/file_system.h"
#include "vrlenk-probe/menu_resources_dump.h"

namespace {

namespace fs = std::filesystem;

// Printed on stdout for -h or --help. It goes to stderr, with exit code 2, whenever the command
// line does not fit.
constexpr const char* kUsage =
    "usage: vrlenk-probe [options] GAME_DIR           list the scenes, their resources, ambient sounds and\n"
    "                                                 quest files, the sound archive, the hero model and\n"
    "                                                 the save slots with their names, chapters and scenes,\n"
    "                                                 and the executable's menu fonts and scene names\n"
    "       vrlenk-probe [options] GAME_DIR --check   read every file of the game and report, per file, "
    "what\n"
    "                                                 cannot be read or is damaged, one line each, and exit\n"
    "                                                 with 1 (nothing, and 0, when all is well)\n"
    "       vrlenk-probe [options] GAME_DIR --png CHAPTER SCENE RESOURCE [FRAME]\n"
    "                                                 write a frame of a scene resource as PNG\n"
    "       vrlenk-probe [options] GAME_DIR --hero VARIANT ACTION HEADING FRAME\n"
    "                                                 write a frame of the hero as PNG\n"
    "       vrlenk-probe [options] GAME_DIR --ui SPRITE   write interface picture 0-14 as PNG\n"
    "       vrlenk-probe [options] GAME_DIR --item INDEX  write an item's picture as PNG\n"
    "       vrlenk-probe [options] GAME_DIR --menu EXIT|SAVE|LOAD\n"
    "                                                 write a menu screen (EXIT.RES, ...) as PNG\n"
    "       vrlenk-probe [options] GAME_DIR --fonts       write the executable's two menu fonts as PNG\n"
    "options: -o FILE          the PNG file to write (default: scC_S-R-F.png, hero-V-A-H-F.png, ui-N.png,\n"
    "                          item-N.png, exit.png, save.png, load.png or fonts.png in the working\n"
    "                          directory)\n"
    "         --interfaces N   the game's interface count in GRAPH.RES (default: 10 beside VRLENK.EXE, 7\n"
    "                          beside VK_CD.EXE, else both are tried)\n"
    "         -h, --help       this text\n";

// The whole text must be a decimal number. The empty check is needed because strtol on "" leaves
// end on the terminator and would yield 0. The ±1000000 range keeps the cast to int from
// overflowing. A leading sign is accepted, and main relies on that to tell negative numbers from
// options.
std::optional<int> ParseInt(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || value < -1000000 || value > 1000000) return std::nullopt;
    return static_cast<int>(value);
}

// Only ASCII letters change; every other byte, CP866 included, is kept as it is.
std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// "SC<digits>_" then "<digits>.EXT" or ".EXT" (EXT upper case), as the scene files are named.
std::optional<std::pair<int, int>> SceneNumbers(const std::string& upper, std::string_view ext) {
    // For "SC3_12.RES" with ext ".RES", the body is "3_12", giving (3, 12). "SC3_.RES" leaves the
    // scene text empty and gives (3, 0), the form FindScenes treats as a chapter file. "SC_5.RES"
    // fails, because the empty chapter text does not parse.
    if (upper.size() < 4 || upper.compare(0, 2, "SC") != 0 || !std::string_view(upper).ends_with(ext))
        return std::nullopt;
    const std::string body = upper.substr(2, upper.size() - 2 - ext.size());
    const std::size_t underscore = body.find('_');
    if (underscore == std::string::npos) return std::nullopt;
    const std::optional<int> chapter = ParseInt(body.substr(0, underscore));
    const std::string scene_text = body.substr(underscore + 1);
    if (!chapter) return std::nullopt;
    if (scene_text.empty()) return std::make_pair(*chapter, 0);
    const std::optional<int> scene = ParseInt(scene_text);
    if (!scene) return std::nullopt;
    return std::make_pair(*chapter, *scene);
}

// catalog names the file and byte offset holding the scene's resource directory. It is empty when
// FindScenes found neither the scene's own RES file nor its chapter's file.
struct SceneFiles {
    std::optional<vrlenk::SceneCatalogRef> catalog;
    fs::path quest;  // empty when the scene has no quest file
};

// Filled once by FindScenes and ChooseGame before any probe runs, then read by all of them. The
// maps are keyed by (chapter, scene), so list and check both walk the scenes in numeric order.
struct Game {
    fs::path dir;
    velkoran::StdFileSystem files;
    std::map<std::pair<int, int>, SceneFiles> scenes;
    std::map<int, fs::path> chapter_files;
    std::vector<int> interface_counts;
    std::vector<vrlenk::GameProfile> profiles;  // the detected game's, else both games' to try
    std::vector<std::string> save_names;        // slot 0's file name of each game the folder may hold
};

// The first pass sorts names. A .QST with a scene number other than 0 is a quest. A .RES with
// scene 0 is a chapter file. Any other matching .RES is a scene's own file. Only quests and scene
// RES files create scene entries; a chapter file alone creates none. The second pass gives each
// scene its directory location.
void FindScenes(Game& game) {
    std::map<std::pair<int, int>, fs::path> scene_files;
    for (const fs::path& entry : game.files.list_directory(game.dir)) {
        const std::string name = entry.filename().string();
        const std::string upper = Upper(name);
        if (const auto numbers = SceneNumbers(upper, ".QST"); numbers && numbers->second != 0) {
            // The name is stored as listed, in its original case, so later opens use the file's
            // real name.
            game.scenes[*numbers].quest = name;
        } else if (const auto res = SceneNumbers(upper, ".RES")) {
            if (res->second == 0) {
                game.chapter_files[res->first] = name;
            } else {
                scene_files[*res] = name;
                // operator[] here only makes sure the scene has an entry.
                game.scenes[*res];
            }
        }
    }
    for (auto& [numbers, scene] : game.scenes) {
        if (const auto it = scene_files.find(numbers); it != scene_files.end()) {
            // A scene's own RES file wins and holds its directory at offset 0.
            scene.catalog = vrlenk::SceneCatalogRef{it->second, 0};
        } else if (const auto chapter = game.chapter_files.find(numbers.first);
                   chapter != game.chapter_files.end()) {
            // Otherwise the directory sits in the chapter file at 8000 bytes per scene before it.
            // Scene 3 is read at offset 16000 and scene 1 at 0.
            scene.catalog =
                vrlenk::SceneCatalogRef{chapter->second, 8000 * (std::int64_t{numbers.second} - 1)};
        }
    }
}

// The game the folder holds, from its file names; number 0 when it is neither.
vrlenk::GameProfile DetectProfile(Game& game) {
    // Names are lowercased before detection, so the case of the files on disk does not matter.
    std::unordered_set<std::string> names;
    for (const fs::path& entry : game.files.list_directory(game.dir)) {
        names.insert(velkoran::ascii_lower(entry.filename().string()));
    }
    return vrlenk::DetectGame(names);
}

// GRAPH.RES's interface count and the save files' name: the detected game's, else both games' to try (the
// count given on the command line wins).
void ChooseGame(Game& game, std::optional<int> forced_interfaces) {
    // Number 0 means no game was recognised, so profiles 1 and 2 are both kept, in that order.
    // interface_counts and save_names follow the same order. A count from --interfaces replaces
    // the whole count list with that one value, but leaves the profiles and save names alone.
    const vrlenk::GameProfile profile = DetectProfile(game);
    const std::vector<vrlenk::GameProfile> games =
        profile.number != 0
            ? std::vector<vrlenk::GameProfile>{profile}
            : std::vector<vrlenk::GameProfile>{vrlenk::MakeGameProfile(1), vrlenk::MakeGameProfile(2)};
    for (const vrlenk::GameProfile& candidate : games) {
        game.interface_counts.push_back(candidate.graph_base);
        game.save_names.push_back(candidate.save_name);
    }
    game.profiles = games;
    if (forced_interfaces) game.interface_counts = {*forced_interfaces};
}

const char* TypeName(std::uint8_t type) {
    switch (type) {
        case vrlenk::kResourceAnimation:
            return "animation";
        case vrlenk::kResourceIndexedImage:
            return "indexed picture";
        case vrlenk::kResourceDirectImage:
            return "direct-colour picture";
        case vrlenk::kResourceSound:
            return "sound";
        default:
            return "unknown";
    }
}

// A resource's bytes as the game would have them at depth 16, streamed ones included.
bool LoadResource(velkoran::ReadStream& res, const vrlenk::SceneResource& resource,
                  vrlenk::SceneResource& out) {
    // The copy has its streamed flag cleared and loaded reset, so LoadSceneResources reads its
    // bytes now, at depth 16. The original kind is put back on the result, so Streamed() still
    // reports what the directory said.
    vrlenk::SceneRecord one;
    one.resources.push_back(resource);
    one.resources[0].kind = static_cast<std::uint8_t>(resource.kind & ~vrlenk::kResourceStreamed);
    one.resources[0].loaded = false;
    if (!vrlenk::LoadSceneResources(res, 16, one)) return false;
    out = std::move(one.resources[0]);
    out.kind = resource.kind;
    return true;
}

// count grows by one for every line printed, and main's --check exit code depends only on whether
// it is still 0.
struct Problems {
    // Lines shown per file and kind of problem; a damaged file can have hundreds.
    static constexpr std::size_t kShown = 20;

    int count = 0;
    void Add(const std::string& file, const std::string& what) {
        std::printf("%s: %s\n", file.c_str(), what.c_str());
        ++count;
    }
    // Each of `problems` with `prefix`, at most kShown of them, then how many more there are.
    void AddAll(const std::string& file, const std::string& prefix,
                const std::vector<std::string>& problems) {
        // With 25 problems, the first 20 are printed and then "5 more problems". That extra line
        // is added through Add as well, so count grows by 21.
        for (std::size_t i = 0; i < problems.size() && i < kShown; ++i)
            Add(file, prefix + problems[i]);
        if (problems.size() > kShown)
            Add(file, prefix + std::to_string(problems.size() - kShown) + " more problems");
    }
};

std::string SceneName(std::pair<int, int> numbers) {
    return "scene " + std::to_string(numbers.first) + "_" + std::to_string(numbers.second);
}

// Lists (or, with `problems`, checks) one scene; false when its files could not be read.
void ProbeScene(Game& game, std::pair<int, int> numbers, const SceneFiles& scene, Problems* problems) {
    // One routine serves both modes. In check mode, report adds a problem prefixed with the
    // scene's name. In list mode, it prints the text indented under the scene. Sounds, resource
    // directory and quest data all go into the one SceneRecord. directory_read records whether the
    // resource count in it can be trusted.
    const std::string name = SceneName(numbers);
    const auto report = [&](const std::string& file, const std::string& what) {
        if (problems != nullptr) {
            problems->Add(file, name + ": " + what);
        } else {
            std::printf("  %s: %s\n", file.c_str(), what.c_str());
        }
    };
    if (problems == nullptr) std::printf("%s\n", name.c_str());

    vrlenk::SceneRecord record;
    bool directory_read = false;
    // LoadSceneSounds fills record.sounds. In list mode the non-empty ones are counted against the
    // 8 slots, shown as archive entries 0 to 7 of this scene.
    if (!vrlenk::LoadSceneSounds(game.files, game.dir / "SOUNDS.RES", numbers.first, numbers.second,
                                 record)) {
        report("SOUNDS.RES", "the ambient sounds cannot be read");
    } else if (problems == nullptr) {
        int present = 0;
        for (const auto& sound : record.sounds)
            present += sound.empty() ? 0 : 1;
        std::printf("  ambient sounds: %d of 8 (entries %lld-%lld)\n", present,
                    static_cast<long long>(vrlenk::AmbientSoundEntry(numbers.first, numbers.second, 0)),
                    static_cast<long long>(vrlenk::AmbientSoundEntry(numbers.first, numbers.second, 7)));
    }

    if (!scene.catalog) {
        // With no catalog, the file is reported under the name SceneResName gives for the scene,
        // since no file was found to name.
        report(vrlenk::SceneResName(numbers.first, numbers.second), "no RES file for the scene");
    } else {
        const std::string res_name = scene.catalog->file.string();
        std::unique_ptr<velkoran::ReadStream> res = game.files.open_read(game.dir / scene.catalog->file);
        if (!res) {
            report(res_name, "cannot be opened");
        } else if (!vrlenk::ReadResourceDirectory(*res, scene.catalog->offset, record)) {
            report(res_name, "no whole directory at offset " + std::to_string(scene.catalog->offset) +
                                 " (the file has " + std::to_string(res->size()) + " bytes)");
        } else {
            directory_read = true;
            if (problems == nullptr)
                std::printf("  %s @%lld: %zu resources\n", res_name.c_str(),
                            static_cast<long long>(scene.catalog->offset), record.resources.size());
            for (std::size_t i = 0; i < record.resources.size(); ++i) {
                const vrlenk::SceneResource& entry = record.resources[i];
                const std::string what = "resource " + std::to_string(i);
                vrlenk::SceneResource loaded;
                // A resource whose bytes cannot be loaded is reported and skipped. The remaining
                // resources are still listed or checked.
                if (!LoadResource(*res, entry, loaded)) {
                    report(res_name, what + " (offset " + std::to_string(entry.offset) + ", size " +
                                         std::to_string(entry.size) + ") runs past the end of the file");
                    continue;
                }
                const std::uint8_t type = entry.Type();
                const bool picture = type == vrlenk::kResourceAnimation ||
                                     type == vrlenk::kResourceIndexedImage ||
                                     type == vrlenk::kResourceDirectImage;
                const vrlenk::DecodedResource decoded = vrlenk::DecodeResource(loaded);
                if (problems == nullptr) {
                    std::printf("    %zu: %s%s, %u bytes at %u, position (%d, %d), layer %d", i,
                                TypeName(type), entry.Streamed() ? " (streamed)" : "", entry.size,
                                entry.offset, entry.X(), entry.Y(), entry.layer);
                    // Frame counts and sizes are shown only for picture types that decoded. The
                    // size shown is that of the first frame.
                    if (picture && decoded.ok)
                        std::printf(", %zu frame%s of %dx%d", decoded.frames.size(),
                                    decoded.frames.size() == 1 ? "" : "s",
                                    decoded.frames.empty() ? 0 : decoded.frames[0].width,
                                    decoded.frames.empty() ? 0 : decoded.frames[0].height);
                    if (!decoded.sound_cues.empty())
                        std::printf(", %zu sound cues", decoded.sound_cues.size());
                    std::printf("\n");
                } else {
                    // In check mode, every problem of the loaded resource is prefixed "scene C_S:
                    // resource i: ".
                    problems->AddAll(res_name, name + ": " + what + ": ",
                                     vrlenk::PictureResourceProblems(loaded));
                }
            }
        }
    }

    // A missing quest file is reported in both modes, so in --check each scene without one counts
    // as a problem.
    if (scene.quest.empty()) {
        report(vrlenk::QuestFileName(numbers.first, numbers.second), "no quest file for the scene");
        return;
    }
    const std::string quest_name = scene.quest.string();
    std::unique_ptr<velkoran::ReadStream> quest = game.files.open_read(game.dir / scene.quest);
    if (!quest) {
        report(quest_name, "cannot be opened");
    } else if (!vrlenk::ReadQuestFile(*quest, record)) {
        // When the quest file cannot be read, its size decides the message. A file shorter than
        // the fixed layout is reported as such. Otherwise the zone map is what ran past its end.
        if (quest->size() < vrlenk::kQuestFixedBytes) {
            report(quest_name, "shorter than its layout (" + std::to_string(quest->size()) + " of " +
                                   std::to_string(vrlenk::kQuestFixedBytes) + " bytes)");
        } else {
            report(quest_name, "the zone map runs past the end of the file");
        }
    } else if (problems == nullptr) {
        std::printf("  %s: entry rule %u, %zu objects, %zu interactions, zone map of %zu bytes\n",
                    quest_name.c_str(), record.entry_rule, vrlenk::QuestObjects(record).size(),
                    vrlenk::QuestInteractions(record).size(), record.zone_map.size());
    } else {
        // The resource count goes to QuestProblems only when the directory was read. Otherwise it
        // gets nullopt instead of the count.
        const std::optional<std::size_t> resources =
            directory_read ? std::optional<std::size_t>(record.resources.size()) : std::nullopt;
        problems->AddAll(quest_name, name + ": ", vrlenk::QuestProblems(record, resources));
    }
}

// In check mode, only entries running past the end of the file are reported. In list mode, the
// number of non-empty entries is printed, then the sizes of entries 0 to 3 as the groups.
void ProbeSounds(Game& game, Problems* problems) {
    vrlenk::SoundArchive archive(game.files);
    if (!archive.Open(game.dir / "SOUNDS.RES")) {
        if (problems != nullptr) {
            problems->Add("SOUNDS.RES", "missing, or its index is not whole");
        } else {
            std::printf("SOUNDS.RES: missing, or its index is not whole\n");
        }
        return;
    }
    // The size is taken from the name resolve_any_case finds, so a file stored as sounds.res is
    // still measured.
    const std::uint64_t size =
        game.files.file_size(velkoran::resolve_any_case(game.files, game.dir / "SOUNDS.RES"));
    int sounds = 0;
    for (std::size_t i = 0; i < archive.Index().size(); ++i) {
        const vrlenk::SoundIndexEntry& entry = archive.Index()[i];
        if (entry.Empty()) continue;
        ++sounds;
        // Entry offsets count from the end of the index. The sum is taken in 64 bits so a huge
        // offset and size cannot wrap. An entry at offset 100 of size 50 ends at kSoundIndexBytes
        // + 150, which is compared with the file's size.
        const std::uint64_t end = vrlenk::kSoundIndexBytes + std::uint64_t{entry.offset} + entry.size;
        if (problems != nullptr && end > size)
            problems->Add("SOUNDS.RES", "entry " + std::to_string(i) + " (offset " +
                                            std::to_string(entry.offset) + ", size " +
                                            std::to_string(entry.size) + ") runs past the end of the file");
    }
    if (problems == nullptr) {
        std::printf("SOUNDS.RES: %d sounds in 2000 entries; groups:", sounds);
        for (int g = 0; g < 4; ++g)
            std::printf(" %zu", archive.ReadEntry(g).size());
        std::printf(" bytes\n");
    }
}

// The hero model as the engine would load it, with the first interface count that reads.
std::optional<int> LoadHero(Game& game, vrlenk::HeroModel& model) {
    // The counts are tried in ChooseGame's order, such as 10 and then 7 for an unrecognised
    // folder. The first count under which LoadHeroModel succeeds is returned, and it is also used
    // for the layout check and the interface.
    for (const int count : game.interface_counts) {
        if (vrlenk::LoadHeroModel(game.files, game.dir / "GRAPH.RES", 16, model,
                                  vrlenk::InterfaceBlobCount(count)))
            return count;
    }
    return std::nullopt;
}

void ProbeGraph(Game& game, Problems* problems) {
    vrlenk::HeroModel model;
    const std::optional<int> count = LoadHero(game, model);
    if (!count) {
        std::string tried;
        // This builds the list of counts tried, such as "10 or 7", for the message.
        for (const int c : game.interface_counts)
            tried += (tried.empty() ? "" : " or ") + std::to_string(c);
        const std::string what = "the hero model cannot be read (interface count " + tried + ")";
        if (problems != nullptr) {
            problems->Add("GRAPH.RES", what);
        } else {
            std::printf("GRAPH.RES: %s\n", what.c_str());
        }
        return;
    }
    std::unique_ptr<velkoran::ReadStream> stream =
        velkoran::open_read_any_case(game.files, game.dir / "GRAPH.RES");
    vrlenk::GraphArchiveLayout layout;
    // The archive layout is read again with the count that worked. The item data length it holds
    // is compared with the length the item table lists. A mismatch is reported in both modes.
    if (stream && vrlenk::ReadGraphArchiveLayout(*stream, vrlenk::InterfaceBlobCount(*count), layout)) {
        const std::uint64_t listed = vrlenk::ListedItemDataLength(layout.item_table);
        if (listed != layout.item_data_bytes) {
            const std::string what = "the item data is " + std::to_string(layout.item_data_bytes) +
                                     " bytes for the hero reader but " + std::to_string(listed) +
                                     " for the interface reader (a filled item record after an empty one)";
            if (problems != nullptr) {
                problems->Add("GRAPH.RES", what);
            } else {
                std::printf("GRAPH.RES: %s\n", what.c_str());
            }
        }
    }
    if (problems != nullptr) {
        problems->AddAll("GRAPH.RES", "", vrlenk::HeroModelProblems(model));
        return;
    }
    // The frame total adds usable_count over the records of both hero variants, 0 and 1.
    int frames = 0;
    for (int variant = 0; variant < 2; ++variant) {
        const vrlenk::HeroBlob& blob = model.Blob(variant);
        for (const vrlenk::HeroBlobRecord& record : blob.records)
            frames += static_cast<int>(record.usable_count);
    }
    std::printf("GRAPH.RES: interface count %d, hero blobs of %zu and %zu bytes, %d frames\n", *count,
                model.Blob(0).bytes.size(), model.Blob(1).bytes.size(), frames);
}

// The save slots of each possible save name: name, chapter and scene of every slot file there is (or, with
// `problems`, the slot files too short to load).
void ProbeSaves(Game& game, Problems* problems) {
    // Each save name from ChooseGame is probed, one or two of them. RefreshNames runs before any
    // SlotName call. Slots whose path is empty, or whose file is missing or empty, are skipped
    // without a word.
    for (const std::string& save_name : game.save_names) {
        vrlenk::SaveSlots slots(game.files, game.dir, save_name);
        slots.RefreshNames();
        int listed = 0;
        for (int slot = 0; slot < vrlenk::kSaveSlotCount; ++slot) {
            const fs::path path = slots.SlotPath(slot);
            if (path.empty() || !game.files.is_nonempty_file(path)) continue;
            const std::string file = path.filename().string();
            // The header is printed once, before the first slot file listed. listed also counts in
            // check mode, but only to stay in step.
            if (listed++ == 0 && problems == nullptr) std::printf("save slots (%s):\n", save_name.c_str());
            const std::optional<vrlenk::SaveState> state = slots.ReadState(slot);
            // A slot whose state cannot be read is described as too short for kSaveRecordBytes. In
            // check mode that line is a problem.
            if (!state) {
                const std::string what = std::to_string(game.files.file_size(path)) +
                                         " bytes, too short for a saved game (" +
                                         std::to_string(vrlenk::kSaveRecordBytes) + ")";
                if (problems != nullptr) {
                    problems->Add(file, what);
                } else {
                    std::printf("  slot %d %s: %s\n", slot, file.c_str(), what.c_str());
                }
                continue;
            }
            if (problems == nullptr)
                std::printf("  slot %d %s: \"%s\", chapter %d, scene %d\n", slot, file.c_str(),
                            vrlenk::Cp866ToUtf8(slots.SlotName(slot)).c_str(),
                            state->I32(vrlenk::SaveState::kChapter), state->I32(vrlenk::SaveState::kScene));
        }
        // In list mode, a save name with no slot files still gets one line saying so.
        if (listed == 0 && problems == nullptr) std::printf("save slots (%s): none\n", save_name.c_str());
    }
}

// Indexed by fixed interface picture number: entry n names the picture Fixed(n) returns.
// ProbeInterface prints them side by side, and the usage's 0-14 matches the 15 names.
constexpr const char* kFixedSpriteNames[vrlenk::FixedSprite::Count] = {
    "panel background",
    "volume knob",
    "scroll back, pressed",
    "scroll back",
    "scroll forward, pressed",
    "scroll forward",
    "first extra button",
    "second extra button, pressed",
    "second extra button",
    "third extra button, pressed",
    "third extra button",
    "pointer",
    "busy pointer",
    "action panel",
    "action panel, second picture",
};

// The interface part of GRAPH.RES as the engine would load it, with the first interface count that reads.
std::optional<int> LoadInterface(Game& game, vrlenk::InterfaceSprites& sprites) {
    // Same search as LoadHero. Here the count goes straight to LoadInterfaceSprites rather than
    // through InterfaceBlobCount.
    for (const int count : game.interface_counts) {
        if (vrlenk::LoadInterfaceSprites(game.files, game.dir / "GRAPH.RES", 16, count, sprites))
            return count;
    }
    return std::nullopt;
}

std::string SpriteSize(const vrlenk::InterfaceSprite& sprite) {
    // "none" for an empty sprite, otherwise width by height, such as "320x200".
    if (sprite.Empty()) return "none";
    return std::to_string(sprite.sprite.width) + "x" + std::to_string(sprite.sprite.height);
}

void ProbeInterface(Game& game, Problems* problems) {
    vrlenk::InterfaceSprites sprites;
    const std::optional<int> count = LoadInterface(game, sprites);
    if (!count) {
        std::string tried;
        for (const int c : game.interface_counts)
            tried += (tried.empty() ? "" : " or ") + std::to_string(c);
        const std::string what = "the interface part cannot be read (interface count " + tried + ")";
        if (problems != nullptr) {
            problems->Add("GRAPH.RES", what);
        } else {
            std::printf("GRAPH.RES: %s\n", what.c_str());
        }
        return;
    }
    std::size_t pictured = 0;
    for (const vrlenk::InterfaceSprite& item : sprites.items)
        pictured += item.Empty() ? 0 : 1;
    // In list mode, the count line is followed by every fixed picture and every item, with
    // item_ids read at the same index as items. Check mode reports only InterfaceSpriteProblems.
    if (problems == nullptr)
        std::printf("GRAPH.RES interface: count %d, %zu items (%zu with pictures)\n", *count,
                    sprites.items.size(), pictured);
    if (problems != nullptr) {
        problems->AddAll("GRAPH.RES", "", vrlenk::InterfaceSpriteProblems(sprites));
        return;
    }
    for (int number = 0; number < vrlenk::FixedSprite::Count; ++number)
        std::printf("  interface picture %d (%s): %s\n", number, kFixedSpriteNames[number],
                    SpriteSize(sprites.Fixed(number)).c_str());
    for (std::size_t i = 0; i < sprites.items.size(); ++i)
        std::printf("  item %zu (id %d): %s\n", i, sprites.item_ids[i], SpriteSize(sprites.items[i]).c_str());
}

constexpr const char* kMenuScreens[] = {"EXIT.RES", "SAVE.RES", "LOAD.RES"};

void ProbeMenuScreens(Game& game, Problems* problems) {
    for (const char* name : kMenuScreens) {
        vrlenk::MenuScreen screen;
        std::string what;
        // A screen that does not load is reported in both modes.
        if (!vrlenk::LoadMenuScreen(game.files, game.dir / name, 16, screen)) {
            what = "missing, or not one whole picture after its length";
        } else if (problems != nullptr) {
            what = vrlenk::RleSpriteProblem(screen.sprite, 1);
        } else {
            what = SpriteSize(screen.Picture()) + " picture";
        }
        // In check mode, an empty problem text means the screen is fine, so it adds nothing. In
        // list mode, what is never empty.
        if (what.empty()) continue;
        if (problems != nullptr) {
            problems->Add(name, what);
        } else {
            std::printf("%s: %s\n", name, what.c_str());
        }
    }
}

// The menu fonts and scene names of the first game whose executable is in the folder, read at that game's
// addresses. The executable's file name when one was found (read or not), else empty.
std::string LoadExecutable(Game& game, vrlenk::MenuResources& menu) {
    // The first profile whose executable is a regular file in the folder is used, and the later
    // ones are not looked at. The error_code overload makes a filesystem error count as not found
    // rather than throw. The name is returned even when loading fails, so callers check
    // menu.font1.
    for (const vrlenk::GameProfile& profile : game.profiles) {
        const std::optional<fs::path> path = vrlenk::GameFilePath(game.dir, profile.exe_name);
        std::error_code error;
        if (!path || !fs::is_regular_file(*path, error)) continue;
        vrlenk::LoadMenuResources(*path, vrlenk::MenuAddressesOf(profile), 16, menu);
        return path->filename().string();
    }
    return {};
}

std::size_t DrawnGlyphs(const vrlenk::BitmapFont& font) {
    std::size_t n = 0;
    for (const vrlenk::RleSprite& glyph : font.glyphs)
        n += glyph.Drawable() ? 1 : 0;
    return n;
}

void ProbeExecutable(Game& game, Problems* problems) {
    vrlenk::MenuResources menu;
    const std::string name = LoadExecutable(game, menu);
    // No executable is a line in list mode but no problem in check mode.
    if (name.empty()) {
        if (problems == nullptr) std::printf("no game executable found: no menu fonts or scene names\n");
        return;
    }
    // A null font1 is taken as the sign that loading failed, and menu.executable.problem gives the
    // reason.
    if (menu.font1 == nullptr) {
        const std::string what =
            "menu fonts and scene names cannot be read: " + std::string(menu.executable.problem);
        if (problems != nullptr) {
            problems->Add(name, what);
        } else {
            std::printf("%s: %s\n", name.c_str(), what.c_str());
        }
        return;
    }
    // Check mode inspects the two fonts as read from the executable (menu.executable.fonts). List
    // mode shows menu.fonts.
    if (problems != nullptr) {
        for (int i = 0; i < 2; ++i)
            problems->AddAll(name, "menu font " + std::to_string(i + 1) + ": ",
                             vrlenk::FontProblems(menu.executable.fonts[i]));
        return;
    }
    const std::string listing = vrlenk::SceneNameListing(menu.SceneNames());
    // Each listing line ends in '\n', so counting newlines counts the named scenes.
    const auto named = static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n'));
    std::printf("%s:", name.c_str());
    for (int i = 0; i < 2; ++i) {
        const vrlenk::BitmapFont& font = menu.fonts[i];
        std::printf(" font %d: %zu glyphs from code %d (%zu drawn), missing advance %d;", i + 1,
                    font.glyphs.size(), font.first, DrawnGlyphs(font), font.missing_advance);
    }
    std::printf(" %zu scene names\n", named);
    std::size_t start = 0;
    // Every line of the listing ends in '\n', so end lands on a newline, and end + 1 moves start
    // to the next line or to the listing's size.
    while (start < listing.size()) {
        const std::size_t end = listing.find('\n', start);
        std::printf("  %s\n", listing.substr(start, end - start).c_str());
        start = end + 1;
    }
}

// The sprite drawn on black and on white: where both agree the pixel is opaque.
bool WritePng(const fs::path& path, const vrlenk::RleSprite& sprite, vrlenk::PaletteView palette) {
    // A zero-sized sprite writes nothing and returns false.
    const int w = sprite.width;
    const int h = sprite.height;
    if (w == 0 || h == 0) return false;
    std::vector<std::uint16_t> black(static_cast<std::size_t>(w) * h, 0);
    std::vector<std::uint16_t> white(black.size(), 0xFFFF);
    // The sprite is drawn once over all-zero pixels and once over all-0xFFFF pixels. A pixel it
    // covers holds the same value in both, even when the sprite's colour is black or white. A
    // pixel it leaves alone keeps 0 in one and 0xFFFF in the other, and gets alpha 0. An empty
    // palette means direct colour, drawn without one.
    for (std::vector<std::uint16_t>* target : {&black, &white}) {
        vrlenk::Canvas canvas;
        canvas.SetTarget(target->data(), 2 * w, w, h);
        if (palette.empty()) {
            canvas.DrawRleDirect(sprite, 0, 0);
        } else {
            canvas.DrawRle(sprite, palette, 0, 0);
        }
    }
    std::vector<std::uint8_t> rgba(black.size() * 4);
    for (std::size_t i = 0; i < black.size(); ++i) {
        const std::uint16_t c = black[i];
        const auto r = static_cast<std::uint8_t>(((c >> 11) & 31) * 255 / 31);
        const auto g = static_cast<std::uint8_t>(((c >> 5) & 63) * 255 / 63);
        const auto b = static_cast<std::uint8_t>((c & 31) * 255 / 31);
        const bool opaque = black[i] == white[i];
        rgba[4 * i] = r;
        rgba[4 * i + 1] = g;
        rgba[4 * i + 2] = b;
        rgba[4 * i + 3] = opaque ? 255 : 0;
    }
    // stbi_write_png writes straight to the path and returns 0 on failure.
    return stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4) != 0;
}

// numbers holds chapter, scene, resource and an optional frame, which defaults to 0. The scene,
// its directory, the resource index and the frame are checked in that order, and the first that
// fails ends with exit 1. The default output for chapter 2, scene 5, resource 3 is
// "sc2_5-3-0.png".
int WriteSceneFrame(Game& game, const std::vector<int>& numbers, fs::path out) {
    const std::pair<int, int> key{numbers[0], numbers[1]};
    const auto it = game.scenes.find(key);
    if (it == game.scenes.end() || !it->second.catalog) {
        std::fprintf(stderr, "vrlenk-probe: no %s in %s\n", SceneName(key).c_str(), game.dir.c_str());
        return 1;
    }
    const vrlenk::SceneCatalogRef& catalog = *it->second.catalog;
    std::unique_ptr<velkoran::ReadStream> res = game.files.open_read(game.dir / catalog.file);
    vrlenk::SceneRecord record;
    if (!res || !vrlenk::ReadResourceDirectory(*res, catalog.offset, record)) {
        std::fprintf(stderr, "vrlenk-probe: the directory of %s cannot be read\n", SceneName(key).c_str());
        return 1;
    }
    const int index = numbers[2];
    const int frame = numbers.size() > 3 ? numbers[3] : 0;
    vrlenk::SceneResource loaded;
    if (index < 0 || static_cast<std::size_t>(index) >= record.resources.size() ||
        !LoadResource(*res, record.resources[static_cast<std::size_t>(index)], loaded)) {
        std::fprintf(stderr, "vrlenk-probe: %s has no readable resource %d\n", SceneName(key).c_str(), index);
        return 1;
    }
    const vrlenk::DecodedResource decoded = vrlenk::DecodeResource(loaded);
    if (!decoded.ok || frame < 0 || static_cast<std::size_t>(frame) >= decoded.frames.size()) {
        std::fprintf(stderr, "vrlenk-probe: resource %d has no frame %d\n", index, frame);
        return 1;
    }
    if (out.empty())
        out = "sc" + std::to_string(key.first) + "_" + std::to_string(key.second) + "-" +
              std::to_string(index) + "-" + std::to_string(frame) + ".png";
    if (!WritePng(out, decoded.frames[static_cast<std::size_t>(frame)], decoded.PaletteColours())) {
        std::fprintf(stderr, "vrlenk-probe: %s not written\n", out.c_str());
        return 1;
    }
    std::printf("%s\n", out.c_str());
    return 0;
}

// numbers holds variant, action, heading and frame. Blob picks the variant and Frame the picture,
// and a picture that is not Drawable ends with exit 1. The default name is built from all four, as
// in "hero-0-1-2-3.png".
int WriteHeroFrame(Game& game, const std::vector<int>& numbers, fs::path out) {
    vrlenk::HeroModel model;
    if (!LoadHero(game, model)) {
        std::fprintf(stderr, "vrlenk-probe: the hero model cannot be read from GRAPH.RES\n");
        return 1;
    }
    const vrlenk::HeroBlob& blob = model.Blob(numbers[0]);
    const vrlenk::RleSprite sprite = blob.Frame(numbers[1], numbers[2], numbers[3]);
    if (!sprite.Drawable()) {
        std::fprintf(stderr, "vrlenk-probe: the hero has no such frame\n");
        return 1;
    }
    if (out.empty())
        out = "hero-" + std::to_string(numbers[0]) + "-" + std::to_string(numbers[1]) + "-" +
              std::to_string(numbers[2]) + "-" + std::to_string(numbers[3]) + ".png";
    if (!WritePng(out, sprite, blob.PaletteColours())) {
        std::fprintf(stderr, "vrlenk-probe: %s not written\n", out.c_str());
        return 1;
    }
    std::printf("%s\n", out.c_str());
    return 0;
}

// item picks ItemSprite(index), otherwise Fixed(index). The picture is written with its own
// palette, by default to "ui-3.png" or "item-3.png" for index 3.
int WriteInterfacePicture(Game& game, bool item, int index, fs::path out) {
    vrlenk::InterfaceSprites sprites;
    if (!LoadInterface(game, sprites)) {
        std::fprintf(stderr, "vrlenk-probe: the interface part of GRAPH.RES cannot be read\n");
        return 1;
    }
    const vrlenk::InterfaceSprite& sprite = item ? sprites.ItemSprite(index) : sprites.Fixed(index);
    if (!sprite.sprite.Drawable()) {
        std::fprintf(stderr, "vrlenk-probe: there is no %s %d\n", item ? "item picture" : "interface picture",
                     index);
        return 1;
    }
    if (out.empty()) out = (item ? "item-" : "ui-") + std::to_string(index) + ".png";
    if (!WritePng(out, sprite.sprite, sprite.palette)) {
        std::fprintf(stderr, "vrlenk-probe: %s not written\n", out.c_str());
        return 1;
    }
    std::printf("%s\n", out.c_str());
    return 0;
}

int WriteMenuScreen(Game& game, const std::string& which, fs::path out) {
    // which is already upper case from main, and it only ever reaches here as EXIT, SAVE or LOAD.
    // "save" turns into the file SAVE.RES and the default output save.png.
    const std::string name = Upper(which) + ".RES";
    vrlenk::MenuScreen screen;
    if (!vrlenk::LoadMenuScreen(game.files, game.dir / name, 16, screen) || !screen.sprite.Drawable()) {
        std::fprintf(stderr, "vrlenk-probe: %s holds no picture\n", name.c_str());
        return 1;
    }
    if (out.empty()) {
        out = velkoran::ascii_lower(which) + ".png";
    }
    if (!WritePng(out, screen.sprite, screen.Colours())) {
        std::fprintf(stderr, "vrlenk-probe: %s not written\n", out.c_str());
        return 1;
    }
    std::printf("%s\n", out.c_str());
    return 0;
}

int WriteFonts(Game& game, fs::path out) {
    vrlenk::MenuResources menu;
    const std::string name = LoadExecutable(game, menu);
    // The message names the cause: no executable found, or an executable found but without fonts
    // read from it.
    if (menu.font1 == nullptr) {
        std::fprintf(stderr, "vrlenk-probe: %s\n",
                     name.empty() ? "no game executable found" : (name + " holds no menu fonts").c_str());
        return 1;
    }
    if (out.empty()) out = "fonts.png";
    // WriteFontStripPng also returns false when neither font has a glyph to show, which the
    // message covers.
    if (!vrlenk::WriteFontStripPng(menu, out)) {
        std::fprintf(stderr, "vrlenk-probe: %s not written (no glyphs to show, or the file cannot be made)\n",
                     out.c_str());
        return 1;
    }
    std::printf("%s\n", out.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Options may come anywhere among the arguments, and the last mode flag given wins.
    enum class Mode { List, Check, Png, Hero, Ui, Item, Menu, Fonts } mode = Mode::List;
    std::string menu;
    std::vector<std::string> positional;
    fs::path out;
    std::optional<int> interfaces;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "-o" && i + 1 < argc) {
            out = argv[++i];
        } else if (arg == "--interfaces" && i + 1 < argc) {
            // --interfaces takes a whole number from 0 to 1000000. Anything else prints the usage
            // and exits with 2.
            interfaces = ParseInt(argv[++i]);
            if (!interfaces || *interfaces < 0) {
                std::fputs(kUsage, stderr);
                return 2;
            }
        } else if (arg == "--check") {
            mode = Mode::Check;
        } else if (arg == "--png") {
            mode = Mode::Png;
        } else if (arg == "--hero") {
            mode = Mode::Hero;
        } else if (arg == "--ui") {
            mode = Mode::Ui;
        } else if (arg == "--item") {
            mode = Mode::Item;
        } else if (arg == "--fonts") {
            mode = Mode::Fonts;
        } else if (arg == "--menu" && i + 1 < argc) {
            mode = Mode::Menu;
            // The screen name is matched in any case. Any other name prints the usage and exits
            // with 2.
            menu = Upper(argv[++i]);
            if (menu != "EXIT" && menu != "SAVE" && menu != "LOAD") {
                std::fputs(kUsage, stderr);
                return 2;
            }
        } else if (!arg.empty() && arg[0] == '-' && !ParseInt(std::string(arg))) {
            std::fprintf(stderr, "vrlenk-probe: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        } else {
            positional.emplace_back(arg);
        }
    }
    std::vector<int> numbers;
    // Every positional argument after GAME_DIR must be a number, in every mode. A stray word is a
    // usage error even in list mode.
    for (std::size_t i = 1; i < positional.size(); ++i) {
        const std::optional<int> n = ParseInt(positional[i]);
        if (!n) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        numbers.push_back(*n);
    }
    std::size_t numbers_wanted = 0;
    switch (mode) {
        case Mode::List:
        case Mode::Check:
        case Mode::Menu:
        case Mode::Fonts:
            numbers_wanted = 0;
            break;
        case Mode::Ui:
        case Mode::Item:
            numbers_wanted = 1;
            break;
        case Mode::Png:
            // --png takes three or four numbers. Four given means four wanted. Any other count is
            // compared against three, so two or five numbers fail the check below.
            numbers_wanted = numbers.size() == 4 ? 4 : 3;
            break;
        case Mode::Hero:
            numbers_wanted = 4;
            break;
    }
    const bool counts_fit = numbers.size() == numbers_wanted;
    // A missing GAME_DIR or a wrong count of numbers is a usage error, with exit 2.
    if (positional.empty() || !counts_fit) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    Game game;
    game.dir = positional[0];
    // A GAME_DIR that is not a folder exits with 1, not 2, since the command line itself was well
    // formed.
    if (!game.files.is_directory(game.dir)) {
        std::fprintf(stderr, "vrlenk-probe: %s is not a folder\n", game.dir.c_str());
        return 1;
    }
    // These run before any mode, because every probe and writer reads game.scenes,
    // interface_counts, save_names or profiles.
    FindScenes(game);
    ChooseGame(game, interfaces);

    switch (mode) {
        case Mode::Png:
            return WriteSceneFrame(game, numbers, out);
        case Mode::Hero:
            return WriteHeroFrame(game, numbers, out);
        case Mode::Ui:
        case Mode::Item:
            return WriteInterfacePicture(game, mode == Mode::Item, numbers[0], out);
        case Mode::Menu:
            return WriteMenuScreen(game, menu, out);
        case Mode::Fonts:
            return WriteFonts(game, out);
        // Runs the same probes in the same order as list mode, but with problems collected. The
        // exit code is 1 as soon as any line was reported, including the "more problems" lines.
        case Mode::Check: {
            Problems problems;
            ProbeSounds(game, &problems);
            ProbeGraph(game, &problems);
            ProbeSaves(game, &problems);
            ProbeInterface(game, &problems);
            ProbeMenuScreens(game, &problems);
            ProbeExecutable(game, &problems);
            for (const auto& [key, scene] : game.scenes)
                ProbeScene(game, key, scene, &problems);
            return problems.count == 0 ? 0 : 1;
        }
        case Mode::List:
            // List mode exits with 0 whatever it finds. Only --check turns findings into an exit
            // code.
            std::printf("%s: %zu scenes\n", game.dir.c_str(), game.scenes.size());
            ProbeSounds(game, nullptr);
            ProbeGraph(game, nullptr);
            ProbeSaves(game, nullptr);
            ProbeInterface(game, nullptr);
            ProbeMenuScreens(game, nullptr);
            ProbeExecutable(game, nullptr);
            for (const auto& [key, scene] : game.scenes)
                ProbeScene(game, key, scene, nullptr);
            return 0;
    }
    return 0;
}
