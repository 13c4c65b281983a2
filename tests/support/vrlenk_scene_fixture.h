#pragma once

// A scene record read from the writers' bytes through the real readers, as the scene load would fill it.
// Header-only: whoever includes it links velkoran_vrlenk_data.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "engines/vrlenk/data/quest_file.h"
#include "engines/vrlenk/data/scene_files.h"
#include "engines/vrlenk/data/scene_record.h"
#include "support/memory_read_stream.h"

namespace velkoran::test {

// The directory at 0 of `res` with its resources loaded at depth 16, the quest file, and `res_path` as the
// record's resource path. A reader that fails leaves what it read before.
inline vrlenk::SceneRecord scene_record_from(const std::vector<std::uint8_t>& res,
                                             const std::vector<std::uint8_t>& quest,
                                             const std::filesystem::path& res_path) {
    vrlenk::SceneRecord record;
    MemoryReadStream res_stream(res);
    if (vrlenk::ReadResourceDirectory(res_stream, 0, record))
        (void)vrlenk::LoadSceneResources(res_stream, 16, record);
    MemoryReadStream quest_stream(quest);
    (void)vrlenk::ReadQuestFile(quest_stream, record);
    record.res_path = res_path;
    return record;
}

}  // namespace velkoran::test
