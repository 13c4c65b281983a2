#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace velkoran {

// One engine family's answer about one game folder.
struct GameCandidate {
    std::string engine_id;
    std::string game_id;
    std::string title;
    std::filesystem::path game_dir;
    int32_t width = 800;
    int32_t height = 600;
    int32_t confidence = 100;  // 0..100, higher sorts first
};

}  // namespace velkoran
