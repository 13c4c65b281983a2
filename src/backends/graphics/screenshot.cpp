/*
 * Encodes a block of 32-bit ARGB pixels as a BMP entirely in memory, then writes it to disk in one
 * call. An SDL surface wraps the caller's pixels in place. SDL_SaveBMP_RW writes through a
 * hand-built SDL_RWops whose callbacks append to a GrowingBuffer. The finished bytes then go to
 * disk::write_all. The stream's data1 points at a buffer on save_screenshot_bmp's stack, so the
 * stream must not outlive that call.
 */
#include "backends/graphics/screenshot.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/readable_text.h"

namespace velkoran {

namespace {

// The picture is made in memory and handed to disk::write_all, which replaces the file through a copy of
// its own: a writer killed mid-write leaves that copy, which the next write in the folder sweeps away.
struct GrowingBuffer {
    std::vector<std::uint8_t> bytes;
    // Offset of the next write. After a seek it may lie past the end; a write there grows the
    // vector and zero-fills the gap.
    std::size_t position = 0;
};

GrowingBuffer& buffer_of(SDL_RWops* stream) {
    return *static_cast<GrowingBuffer*>(stream->hidden.unknown.data1);
}

Sint64 buffer_size(SDL_RWops* stream) {
    return static_cast<Sint64>(buffer_of(stream).bytes.size());
}

Sint64 buffer_seek(SDL_RWops* stream, Sint64 offset, int whence) {
    GrowingBuffer& buffer = buffer_of(stream);
    const Sint64 base = whence == RW_SEEK_SET   ? 0
                        : whence == RW_SEEK_CUR ? static_cast<Sint64>(buffer.position)
                                                : static_cast<Sint64>(buffer.bytes.size());
    // Rejects targets below zero or above Sint32's maximum. For example, base 100 with offset -101
    // fails. SDL_SetError returns -1, which SDL takes as a failed seek.
    if (offset < -base || offset > std::numeric_limits<Sint32>::max() - base) return SDL_SetError("bad seek");
    buffer.position = static_cast<std::size_t>(base + offset);
    return static_cast<Sint64>(buffer.position);
}

// The stream is write-only, so every read reports zero items.
std::size_t buffer_read(SDL_RWops*, void*, std::size_t, std::size_t) {
    return 0;
}

std::size_t buffer_write(SDL_RWops* stream, const void* data, std::size_t size, std::size_t count) {
    GrowingBuffer& buffer = buffer_of(stream);
    // Keeps size * count within uint32 range. For example, size 4 with count 2^30 is refused,
    // since 2^30 exceeds 1073741823. A zero return tells SDL that nothing was written.
    if (size == 0 || count > std::numeric_limits<std::uint32_t>::max() / size) return 0;
    const std::size_t bytes = size * count;
    try {
        if (buffer.position + bytes > buffer.bytes.size()) buffer.bytes.resize(buffer.position + bytes);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    std::memcpy(buffer.bytes.data() + buffer.position, data, bytes);
    buffer.position += bytes;
    return count;
}

// Frees only the RWops. The bytes stay in the caller's GrowingBuffer.
int buffer_close(SDL_RWops* stream) {
    SDL_FreeRW(stream);
    return 0;
}

}  // namespace

bool save_screenshot_bmp(const std::filesystem::path& path, const std::uint32_t* pixels, int width,
                         int height, int pitch_bytes) {
    const std::string shown = loggable_name(path.string());
    // Each row needs at least 4 bytes a pixel, so a width of 320 needs a pitch of 1280 or more.
    if (pixels == nullptr || width <= 0 || height <= 0 || pitch_bytes < width * 4) {
        log(LogLevel::Error, "Screenshot: no picture to write to %s", shown.c_str());
        return false;
    }
    // Into a folder that is there: a name mistyped makes no folders.
    const std::filesystem::path folder = path.parent_path();
    if (!folder.empty() && !disk::is_directory(folder)) {
        log(LogLevel::Error, "Screenshot: cannot write %s: %s", shown.c_str(), std::strerror(ENOENT));
        return false;
    }
    // SDL only reads the pixels, whatever the pointer's constness says.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint32_t*>(pixels), width, height, 32, pitch_bytes, SDL_PIXELFORMAT_ARGB8888);
    if (surface == nullptr) {
        log(LogLevel::Error, "Screenshot: %s", SDL_GetError());
        return false;
    }
    GrowingBuffer picture;
    SDL_RWops* stream = SDL_AllocRW();
    bool made = false;
    if (stream != nullptr) {
        stream->type = SDL_RWOPS_UNKNOWN;
        stream->size = buffer_size;
        stream->seek = buffer_seek;
        stream->read = buffer_read;
        stream->write = buffer_write;
        stream->close = buffer_close;
        stream->hidden.unknown.data1 = &picture;
        // With freedst 1, SDL closes the stream itself on success or failure, so buffer_close
        // frees it. A null stream leaves made false.
        made = SDL_SaveBMP_RW(surface, stream, 1) == 0;
    }
    SDL_FreeSurface(surface);
    if (!made) {
        log(LogLevel::Error, "Screenshot: cannot make the picture for %s: %s", shown.c_str(), SDL_GetError());
        return false;
    }
    // The surface is already freed here; picture.bytes holds its own copy of the encoded file.
    if (!disk::write_all(path, picture.bytes.data(), picture.bytes.size())) {
        log(LogLevel::Error, "Screenshot: cannot write %s: %s", shown.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace velkoran
