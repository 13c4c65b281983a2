/*
 * Reads one scene's files into a SceneRecord and reports what is damaged in them. LoadSceneFiles
 * runs the steps in a fixed order (sounds, resource directory, byte budget, preloaded resources,
 * quest file) and stops at the first failure through one lambda that logs it and fills the
 * player's message. The lower functions work on the same record: ReadResourceDirectory fills its
 * resource list, PreloadedBytes sums what LoadSceneResources will then read, and the problem
 * functions inspect the loaded bytes afterwards for warnings that do not stop the load.
 */
#include "engines/vrlenk/data/scene_files.h"

#include <memory>
#include <vector>

#include "engines/vrlenk/data/quest_file.h"
#include "engines/vrlenk/data/sound_archive.h"
#include "engines/vrlenk/data/sprite_decoding.h"
#include "engines/vrlenk/log/engine_log.h"
#include "platform/byte_reader.h"
#include "platform/file_lookup.h"
#include "platform/readable_text.h"
#include "platform/wait_keeper.h"

namespace vrlenk {

bool LoadSceneFiles(velkoran::FileSystem& fs, const std::filesystem::path& game_dir,
                    const SceneCatalogRef& entry, int chapter, int scene, int depth, SceneRecord& record,
                    std::string* problem) {
    // One line names the file and the step that failed; the player is told the same with the file's name.
    // A read given up as the game is left failed for that alone: the file is not said to be damaged.
    const auto fail = [&](const char* what, const std::filesystem::path& file) {
        // A wait given up because the game is being left logs only an info line with the bare file
        // name and leaves `problem` untouched, so the player is not told the file is damaged.
        if (velkoran::wait_given_up_here()) {
            Log("[info] scene %d_%d: %s not read: the game is being left\n", chapter, scene,
                velkoran::loggable_name(file.filename().native()).c_str());
            return false;
        }
        Log("[warn] scene %d_%d: %s %s\n", chapter, scene, what,
            velkoran::loggable_name(file.native()).c_str());
        if (problem != nullptr)
            *problem = "scene " + std::to_string(chapter) + "_" + std::to_string(scene) + ": " + what + " " +
                       file.filename().string();
        return false;
    };
    // Emptying first means a failed load holds only what the steps before the failure filled,
    // never the previous scene's data.
    record.Clear();
    const std::filesystem::path sounds = game_dir / "SOUNDS.RES";
    if (!LoadSceneSounds(fs, sounds, chapter, scene, record))
        return fail("ambient sounds not read from", sounds);

    record.res_path = velkoran::resolve_any_case(fs, game_dir / entry.file);
    std::unique_ptr<velkoran::ReadStream> res = fs.open_read(record.res_path);
    if (!res) return fail("resources not opened:", record.res_path);
    // A negative catalogue offset is refused before the cast, which would turn it into a huge
    // unsigned offset.
    if (entry.offset < 0 || !ReadResourceDirectory(*res, static_cast<std::uint64_t>(entry.offset), record))
        return fail("no whole resource directory at the scene's offset of", record.res_path);
    // Checked here to get its own message; LoadSceneResources repeats the same test against its
    // default budget before reading anything.
    if (PreloadedBytes(record, res->size()) > kSceneResourceBytes)
        return fail("resources claim more bytes than a scene may hold in", record.res_path);
    if (!LoadSceneResources(*res, depth, record)) return fail("a resource lies outside", record.res_path);

    const std::filesystem::path quest_path =
        velkoran::resolve_any_case(fs, game_dir / QuestFileName(chapter, scene));
    std::unique_ptr<velkoran::ReadStream> quest = fs.open_read(quest_path);
    if (!quest) return fail("quest file not opened:", quest_path);
    if (!ReadQuestFile(*quest, record))
        return fail("quest file shorter than its blocks and zone map:", quest_path);
    // What loaded but is damaged plays on as garbage: said once per scene load.
    const std::string scene_name = " (scene " + std::to_string(chapter) + "_" + std::to_string(scene) + ")";
    // Warnings only: the load still succeeds. Resource problems name the RES file plus the scene,
    // quest problems the quest file alone.
    WarnProblems(record.res_path.filename().string() + scene_name, SceneResourceProblems(record));
    WarnProblems(quest_path.filename().string(), QuestProblems(record, record.resources.size()));
    return true;
}

std::vector<std::string> PictureResourceProblems(const SceneResource& resource) {
    std::vector<std::string> problems;
    const std::uint8_t type = resource.Type();
    // Empty bytes covers streamed resources and ones not yet read; only types 1, 3 and 4 are
    // pictures.
    if (resource.bytes.empty() ||
        (type != kResourceAnimation && type != kResourceIndexedImage && type != kResourceDirectImage))
        return problems;
    const DecodedResource decoded = DecodeResource(resource);
    // A failed decode is reported as too short for its palette, and no frame is checked.
    if (!decoded.ok) {
        problems.push_back("too short for its palette (" + std::to_string(resource.bytes.size()) + " bytes)");
        return problems;
    }
    if (type == kResourceAnimation && decoded.frame_count == 0)
        problems.push_back("the animation has no end word");
    // Direct-colour sprites are checked at 2 bytes per pixel, palette-indexed ones at 1.
    const int bytes_per_pixel = type == kResourceDirectImage ? 2 : 1;
    for (std::size_t f = 0; f < decoded.frames.size(); ++f) {
        const std::string problem = RleSpriteProblem(decoded.frames[f], bytes_per_pixel);
        if (!problem.empty()) problems.push_back("frame " + std::to_string(f) + ": " + problem);
    }
    return problems;
}

std::vector<std::string> SceneResourceProblems(const SceneRecord& record) {
    std::vector<std::string> problems;
    for (std::size_t i = 0; i < record.resources.size(); ++i)
        for (const std::string& problem : PictureResourceProblems(record.resources[i]))
            problems.push_back("resource " + std::to_string(i) + ": " + problem);
    return problems;
}

bool ReadResourceDirectory(velkoran::ReadStream& stream, std::uint64_t offset, SceneRecord& record) {
    record.resources.clear();
    std::vector<std::uint8_t> directory;
    // All 8000 bytes must read; on failure the resource list stays as cleared above.
    if (!stream.seek(offset) || !ReadExact(stream, kResourceDirectoryBytes, directory)) return false;
    for (std::size_t i = 0; i < kResourceDirectoryEntries; ++i) {
        const std::uint8_t* p = directory.data() + kResourceEntryBytes * i;
        SceneResource resource;
        resource.offset = velkoran::load_le32(p);
        resource.size = velkoran::load_le32(p + 4);
        // Size 0 ends the directory, so entries after it are never read even when non-zero.
        if (resource.size == 0) break;
        resource.position = velkoran::load_le32(p + 8);
        resource.kind = p[12];
        // Byte 13 read as signed: 0xFF becomes layer -1.
        resource.layer = static_cast<std::int8_t>(p[13]);
        record.resources.push_back(std::move(resource));
    }
    return true;
}

std::uint64_t PreloadedBytes(const SceneRecord& record, std::uint64_t file_size) {
    std::uint64_t total = 0;
    for (const SceneResource& resource : record.resources) {
        // Summed in 64 bits so two u32s cannot wrap: offset 0xFFFFFFFF plus size 16 stays past any
        // real file and is left out.
        const std::uint64_t end = std::uint64_t{resource.offset} + resource.size;
        // Entries past the file end are left out of the total since they fail the load anyway;
        // duplicate entries over the same bytes each count.
        if (!resource.Streamed() && !resource.loaded && end <= file_size) total += resource.size;
    }
    return total;
}

bool LoadSceneResources(velkoran::ReadStream& stream, int depth, SceneRecord& record, std::uint64_t budget) {
    // Checked before anything is read, so an over-budget directory loads nothing.
    if (PreloadedBytes(record, stream.size()) > budget) return false;
    for (SceneResource& resource : record.resources) {
        if (resource.Streamed() || resource.loaded) continue;
        const std::uint64_t end = std::uint64_t{resource.offset} + resource.size;
        // The end is checked before seeking; a failing resource has its partial bytes dropped and
        // stays unloaded, while earlier ones stay loaded.
        if (end > stream.size() || !stream.seek(resource.offset) ||
            !ReadExact(stream, resource.size, resource.bytes)) {
            resource.bytes.clear();
            return false;
        }
        // Only depth 16 converts; any other depth keeps the bytes as read.
        if (depth == 16) {
            const std::uint8_t type = resource.Type();
            if (type == kResourceAnimation || type == kResourceIndexedImage) {
                // A resource over 513 bytes converts the whole 256-word palette; a smaller one
                // converts size / 2 words, so 100 bytes gives 50.
                const std::size_t words =
                    resource.size > kPaletteBytes + 1 ? kPaletteColours : resource.size / 2;
                Rgb555To565(resource.bytes, words);
            } else if (type == kResourceDirectImage) {
                ConvertRleSprite555(resource.bytes);
            }
        }
        // Set only after conversion, so a later call skips this resource and never converts its
        // bytes twice.
        resource.loaded = true;
    }
    return true;
}

}  // namespace vrlenk
