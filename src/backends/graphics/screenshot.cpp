#include "backends/graphics/screenshot.h"

#include <SDL.h>

#include <system_error>

#include "platform/log.h"

namespace velkoran {

bool save_screenshot_bmp(const std::filesystem::path& path, const std::uint32_t* pixels, int width,
                         int height, int pitch_bytes) {
    if (pixels == nullptr || width <= 0 || height <= 0 || pitch_bytes < width * 4) {
        log(LogLevel::Error, "Screenshot: no picture to write to %s", path.c_str());
        return false;
    }
    // SDL only reads the pixels, whatever the pointer's constness says.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint32_t*>(pixels), width, height, 32, pitch_bytes, SDL_PIXELFORMAT_ARGB8888);
    if (surface == nullptr) {
        log(LogLevel::Error, "Screenshot: %s", SDL_GetError());
        return false;
    }
    std::filesystem::path temporary = path;
    temporary += ".part";
    const bool written = SDL_SaveBMP(surface, temporary.c_str()) == 0;
    if (!written) log(LogLevel::Error, "Screenshot: cannot write %s: %s", temporary.c_str(), SDL_GetError());
    SDL_FreeSurface(surface);
    if (!written) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        log(LogLevel::Error, "Screenshot: cannot rename %s to %s: %s", temporary.c_str(), path.c_str(),
            error.message().c_str());
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

}  // namespace velkoran
