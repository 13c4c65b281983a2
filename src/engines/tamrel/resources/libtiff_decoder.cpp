/*
 * Decodes TIFF bytes held in memory with libtiff, either to BGRA pixels or to one 8-bit value per
 * pixel for masks. A MemoryTiff serves libtiff's client callbacks as a read-only file and collects
 * the errors libtiff reports through the open options. open_checked opens the file with a
 * per-allocation cap derived from the pixel bound, then checks the dimensions before any pixel
 * buffer is made. Each decoder tests source.errors after its libtiff calls, so any reported error
 * ends in none and one warning line. Both decoders declare source before the handle, so the handle
 * closes first.
 */
#include "engines/tamrel/resources/libtiff_decoder.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "platform/log.h"

namespace tamrel {

using velkoran::LogLevel;

namespace {

// The client handle libtiff reads through: bytes held in memory.
struct MemoryTiff {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    // mem_seek refuses targets past the end and mem_read stops at the end, so position stays
    // within 0..size.
    std::uint64_t position = 0;
    // The first error libtiff reported for this handle; any error fails the decode.
    std::string error;
    int errors = 0;
};

tmsize_t mem_read(thandle_t handle, void* buffer, tmsize_t count) {
    auto* m = static_cast<MemoryTiff*>(handle);
    // A non-positive count, or a read at or past the end, gives 0 bytes. A read near the end is
    // shortened: asking for 10 bytes at position 95 of 100 gives 5.
    if (count <= 0 || m->position >= m->size) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), m->size - m->position);
    std::memcpy(buffer, m->data + m->position, static_cast<std::size_t>(n));
    m->position += n;
    return static_cast<tmsize_t>(n);
}

// The file is opened for reading only; a write reports that nothing was written.
tmsize_t mem_write(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t mem_seek(thandle_t handle, toff_t offset, int whence) {
    auto* m = static_cast<MemoryTiff*>(handle);
    // toff_t is unsigned: a "negative" relative offset arrives wrapped, and the wrapped sum is what it meant.
    std::uint64_t target = 0;
    switch (whence) {
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            // From position 100, a seek of -8 arrives as 2^64 - 8, and the sum wraps to 92.
            target = m->position + offset;
            break;
        case SEEK_END:
            target = m->size + offset;
            break;
        default:
            return static_cast<toff_t>(-1);
    }
    // A target past the end fails with the all-ones offset and leaves the position as it was. A
    // seek to exactly the end is allowed.
    if (target > m->size) return static_cast<toff_t>(-1);
    m->position = target;
    return target;
}

int mem_close(thandle_t) {
    return 0;
}
toff_t mem_size(thandle_t handle) {
    return static_cast<MemoryTiff*>(handle)->size;
}
// Answers that no mapping is offered, so libtiff reads through mem_read; the 'm' in the open mode
// also asks libtiff not to map.
int mem_map(thandle_t, void**, toff_t*) {
    return 0;
}
void mem_unmap(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
    auto* m = static_cast<MemoryTiff*>(user_data);
    // Only the first message is formatted and kept, but every call is counted, so a decoder sees
    // that an error happened. vsnprintf truncates the text to the 511 characters that fit.
    if (m->errors++ == 0) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        m->error = std::string(module != nullptr ? module : "libtiff") + ": " + text;
    }
    return 1;  // handled: nothing reaches libtiff's global handler
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;  // unknown tags and the like are harmless
}

// Strip and tile buffers: no single one larger than the largest picture allowed, decoded.
std::uint64_t max_tiff_allocation_bytes(std::uint64_t max_pixels) {
    // At a bound of 3840000 pixels, no single libtiff allocation may pass 15360000 bytes.
    return max_pixels * 4;
}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

TiffHandle open_memory_tiff(MemoryTiff& source, std::uint64_t max_pixels) {
    // The options object is freed when this function returns, after TIFFClientOpenExt has used it.
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(),
                                        static_cast<tmsize_t>(max_tiff_allocation_bytes(max_pixels)));
    // Both handlers get &source as their user data, so the errors land in the same MemoryTiff that
    // the callbacks read.
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &source);
    return TiffHandle(TIFFClientOpenExt("mem", "rm", &source, mem_read, mem_write, mem_seek, mem_close,
                                        mem_size, mem_map, mem_unmap, options.get()));
}

void report(const char* what, const MemoryTiff& source) {
    velkoran::log(LogLevel::Warning, "%s: %s", what,
                  source.error.empty() ? "unreadable TIFF" : source.error.c_str());
}

// Width and height, checked against the caps; none for a missing, zero or oversized dimension.
bool read_dimensions(TIFF* tif, const char* what, std::uint64_t bound, std::uint32_t& width,
                     std::uint32_t& height) {
    width = 0;
    height = 0;
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1 || width == 0 || height == 0) {
        velkoran::log(LogLevel::Warning, "%s: TIFF without dimensions", what);
        return false;
    }
    // The product is taken in 64 bits. For example, 16384 x 16384 passes the side test, but its
    // 268435456 pixels exceed the 32M cap.
    if (width > kMaxTiffSide || height > kMaxTiffSide || static_cast<std::uint64_t>(width) * height > bound) {
        velkoran::log(LogLevel::Warning,
                      "%s: TIFF of %ux%u pixels is too large (at most %ux%u, %llu pixels in all)", what,
                      width, height, kMaxTiffSide, kMaxTiffSide, static_cast<unsigned long long>(bound));
        return false;
    }
    return true;
}

// Opens the bytes as a TIFF and reads its checked dimensions; a null handle (after a log line where there
// is something to say) when either fails. `source` must outlive the handle.
TiffHandle open_checked(const char* what, const std::uint8_t* data, std::size_t size,
                        std::uint64_t max_pixels, MemoryTiff& source, std::uint32_t& width,
                        std::uint32_t& height) {
    // Empty or null input is refused without a log line.
    if (size == 0 || data == nullptr) return {};
    source.data = data;
    source.size = size;
    TiffHandle tif = open_memory_tiff(source, max_pixels);
    // An open that returns a handle but has reported an error is still refused.
    if (!tif || source.errors != 0) {
        report(what, source);
        return {};
    }
    if (!read_dimensions(tif.get(), what, max_pixels, width, height)) return {};
    return tif;
}

}  // namespace

std::optional<DecodedImage> libtiff_decode_bgra(const std::uint8_t* data, std::size_t size,
                                                std::uint64_t max_pixels) {
    constexpr const char* kWhat = "decode_tiff_bgra";
    MemoryTiff source;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TiffHandle tif = open_checked(kWhat, data, size, max_pixels, source, width, height);
    if (!tif) return std::nullopt;

    // libtiff fills the output's own bytes with its packed words, which are then reordered in place, so a
    // picture never needs two full-size buffers.
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    DecodedImage image;
    image.width = static_cast<std::int32_t>(width);
    image.height = static_cast<std::int32_t>(height);
    // Zero-filled at 4 bytes a pixel, which matches libtiff's one 32-bit word per pixel.
    image.pixels.assign(pixels * 4, 0);
    // The vector's storage comes from operator new, which aligns it at least to max_align_t, so it
    // can be viewed as 32-bit words.
    static_assert(alignof(std::max_align_t) >= alignof(std::uint32_t));
    auto* raster = reinterpret_cast<std::uint32_t*>(image.pixels.data());
    // ORIENTATION_TOPLEFT gives rows from the top, as DecodedImage expects. The final 1 tells
    // libtiff to stop at the first error.
    if (TIFFReadRGBAImageOriented(tif.get(), width, height, raster, ORIENTATION_TOPLEFT, 1) != 1 ||
        source.errors != 0) {
        report(kWhat, source);
        return std::nullopt;
    }
    // The handle is closed before the reorder because nothing more is read.
    tif.reset();

    std::uint8_t* out = image.pixels.data();
    // Each word is copied out before its bytes are overwritten, so B, G, R and A can be written in
    // place. The TIFFGet macros take each channel from the packed word by shifting, whatever the
    // host byte order.
    for (std::size_t i = 0; i < pixels; ++i, out += 4) {
        std::uint32_t word;
        std::memcpy(&word, out, 4);
        out[0] = static_cast<std::uint8_t>(TIFFGetB(word));
        out[1] = static_cast<std::uint8_t>(TIFFGetG(word));
        out[2] = static_cast<std::uint8_t>(TIFFGetR(word));
        out[3] = static_cast<std::uint8_t>(TIFFGetA(word));
    }
    return image;
}

std::optional<MaskImage> libtiff_decode_mask(const std::uint8_t* data, std::size_t size,
                                             std::uint64_t max_pixels) {
    constexpr const char* kWhat = "decode_mask_tiff";
    MemoryTiff source;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TiffHandle tif = open_checked(kWhat, data, size, max_pixels, source, width, height);
    if (!tif) return std::nullopt;

    std::uint16_t bits = 0;
    std::uint16_t samples = 0;
    // A missing or zero tag falls back to one 8-bit sample per pixel.
    if (TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits) != 1 || bits == 0) bits = 8;
    if (TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples) != 1 || samples == 0) samples = 1;

    const tmsize_t scanline_size = TIFFScanlineSize(tif.get());
    if (scanline_size <= 0 || source.errors != 0) {
        report(kWhat, source);
        return std::nullopt;
    }
    const auto line_bytes = static_cast<std::size_t>(scanline_size);
    // The scanline buffer is held to the same cap as libtiff's own allocations.
    if (line_bytes > max_tiff_allocation_bytes(max_pixels)) {
        velkoran::log(LogLevel::Warning, "%s: scanline of %zu bytes is too large", kWhat, line_bytes);
        return std::nullopt;
    }

    MaskImage mask;
    mask.width = static_cast<std::int32_t>(width);
    mask.height = static_cast<std::int32_t>(height);
    mask.values.assign(static_cast<std::size_t>(width) * height, 0);
    std::vector<std::uint8_t> line(line_bytes, 0);

    // Every read from the scanline stays below its size, whatever the tags claim.
    const bool eight_bit_samples = bits == 8 && samples >= 2;
    // An RGB line of 1920 bytes with a width of 700 gives min(700, 640) = 640 pixels read, and the
    // rest of the row stays 0.
    const std::size_t pixels_in_line = eight_bit_samples ? std::min<std::size_t>(width, line_bytes / samples)
                                                         : std::min<std::size_t>(width, line_bytes);
    for (std::uint32_t row = 0; row < height; ++row) {
        // Rows are requested in order, as TIFFReadScanline needs for compressed strips.
        if (TIFFReadScanline(tif.get(), line.data(), row, 0) < 0 || source.errors != 0) {
            report(kWhat, source);
            return std::nullopt;
        }
        std::uint8_t* out = mask.values.data() + static_cast<std::size_t>(row) * width;
        if (!eight_bit_samples) {
            std::copy_n(line.data(), pixels_in_line, out);
        } else if (samples == 2) {
            // With two samples per pixel, the first sample of each pair is kept and the second is
            // dropped.
            for (std::size_t x = 0; x < pixels_in_line; ++x)
                out[x] = line[x * 2];
        } else {
            for (std::size_t x = 0; x < pixels_in_line; ++x) {
                const std::uint8_t* p = line.data() + x * samples;
                // The weights 77, 150 and 29 sum to 256, so the shift by 8 keeps the result in
                // 0..255. White (255, 255, 255) gives 255 x 256 >> 8 = 255.
                out[x] = static_cast<std::uint8_t>((77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8);
            }
        }
    }
    return mask;
}

}  // namespace tamrel
