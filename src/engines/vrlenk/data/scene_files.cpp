#include "engines/vrlenk/data/scene_files.h"

#include <memory>
#include <vector>

#include "engines/vrlenk/data/quest_file.h"
#include "engines/vrlenk/data/sound_archive.h"
#include "engines/vrlenk/data/sprite_decoding.h"
#include "platform/byte_reader.h"
#include "platform/file_lookup.h"

namespace vrlenk {

bool LoadSceneFiles(velkoran::FileSystem& fs, const std::filesystem::path& game_dir,
                    const SceneCatalogRef& entry, int chapter, int scene, int depth, SceneRecord& record) {
    record.Clear();
    if (!LoadSceneSounds(fs, game_dir / "SOUNDS.RES", chapter, scene, record)) return false;

    if (entry.offset < 0) return false;
    record.res_path = velkoran::resolve_any_case(fs, game_dir / entry.file);
    std::unique_ptr<velkoran::ReadStream> res = fs.open_read(record.res_path);
    if (!res) return false;
    if (!ReadResourceDirectory(*res, static_cast<std::uint64_t>(entry.offset), record)) return false;
    if (!LoadSceneResources(*res, depth, record)) return false;

    std::unique_ptr<velkoran::ReadStream> quest =
        velkoran::open_read_any_case(fs, game_dir / QuestFileName(chapter, scene));
    if (!quest) return false;
    return ReadQuestFile(*quest, record);
}

bool ReadResourceDirectory(velkoran::ReadStream& stream, std::uint64_t offset, SceneRecord& record) {
    record.resources.clear();
    std::vector<std::uint8_t> directory;
    if (!stream.seek(offset) || !ReadExact(stream, kResourceDirectoryBytes, directory)) return false;
    for (std::size_t i = 0; i < kResourceDirectoryEntries; ++i) {
        const std::uint8_t* p = directory.data() + kResourceEntryBytes * i;
        SceneResource resource;
        resource.offset = velkoran::load_le32(p);
        resource.size = velkoran::load_le32(p + 4);
        if (resource.size == 0) break;
        resource.position = velkoran::load_le32(p + 8);
        resource.kind = p[12];
        resource.layer = static_cast<std::int8_t>(p[13]);
        record.resources.push_back(std::move(resource));
    }
    return true;
}

bool LoadSceneResources(velkoran::ReadStream& stream, int depth, SceneRecord& record) {
    for (SceneResource& resource : record.resources) {
        if (resource.Streamed() || resource.loaded) continue;
        const std::uint64_t end = std::uint64_t{resource.offset} + resource.size;
        if (end > stream.size() || !stream.seek(resource.offset) ||
            !ReadExact(stream, resource.size, resource.bytes)) {
            resource.bytes.clear();
            return false;
        }
        if (depth == 16) {
            const std::uint8_t type = resource.Type();
            if (type == kResourceAnimation || type == kResourceIndexedImage) {
                const std::size_t words =
                    resource.size > kPaletteBytes + 1 ? kPaletteColours : resource.size / 2;
                Rgb555To565(resource.bytes, words);
            } else if (type == kResourceDirectImage) {
                ConvertRleSprite555(resource.bytes);
            }
        }
        resource.loaded = true;
    }
    return true;
}

}  // namespace vrlenk
