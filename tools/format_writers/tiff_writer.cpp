/*
 * Encodes a TiffSpec as TIFF bytes in memory. libtiff gets a Sink through TIFFClientOpen's
 * callbacks, which read, write and seek over a growable byte vector at a current position.
 * write_tiff sets the tags and writes the rows one scanline at a time. TIFFClose then lets libtiff
 * finish the file before the bytes are moved out. The make_* helpers fill a spec for common 8-bit
 * layouts (RGBA, RGB, grey, grey with alpha) and hand it to write_tiff.
 */
#include "format_writers/tiff_writer.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace velkoran::test {

namespace {

// The file libtiff writes into; a seek can leave position beyond bytes.size() until the next
// write.
struct Sink {
    std::vector<std::uint8_t> bytes;
    std::uint64_t position = 0;
};

tmsize_t sink_read(thandle_t h, void* buffer, tmsize_t n) {
    auto* s = static_cast<Sink*>(h);
    // Reading at or past the end answers 0 bytes, which libtiff takes as end of file.
    if (n <= 0 || s->position >= s->bytes.size()) return 0;
    const std::uint64_t count =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(n), s->bytes.size() - s->position);
    std::memcpy(buffer, s->bytes.data() + s->position, static_cast<std::size_t>(count));
    s->position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t sink_write(thandle_t h, void* buffer, tmsize_t n) {
    auto* s = static_cast<Sink*>(h);
    if (n <= 0) return 0;
    const std::uint64_t end = s->position + static_cast<std::uint64_t>(n);
    // A write past the end grows the buffer and zero-fills any gap a seek left: position 100 in a
    // 40-byte buffer with n 8 resizes to 108, with bytes 40-99 zero.
    if (end > s->bytes.size()) s->bytes.resize(static_cast<std::size_t>(end), 0);
    std::memcpy(s->bytes.data() + s->position, buffer, static_cast<std::size_t>(n));
    s->position = end;
    return n;
}

toff_t sink_seek(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<Sink*>(h);
    std::uint64_t target = 0;
    // The target is not clamped, so a seek past the end is allowed; an unknown whence answers -1
    // as the error value.
    switch (whence) {
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = s->position + offset;
            break;
        case SEEK_END:
            target = s->bytes.size() + offset;
            break;
        default:
            return static_cast<toff_t>(-1);
    }
    s->position = target;  // writing past the end grows the buffer
    return target;
}

int sink_close(thandle_t) {
    return 0;
}
// Reports the buffer's length, not the position.
toff_t sink_size(thandle_t h) {
    return static_cast<Sink*>(h)->bytes.size();
}
// Answering 0 means nothing is memory-mapped, so libtiff keeps to the read and seek callbacks.
int sink_map(thandle_t, void**, toff_t*) {
    return 0;
}
void sink_unmap(thandle_t, void*, toff_t) {}

}  // namespace

std::vector<std::uint8_t> write_tiff(const TiffSpec& spec) {
    // Bits per row are rounded up to whole bytes: width 5 at 1 sample of 1 bit gives (5 + 7) / 8 =
    // 1 byte, and width 10 RGBA at 8 bits gives 40.
    const std::size_t row_bytes =
        (static_cast<std::size_t>(spec.width) * spec.samples_per_pixel * spec.bits_per_sample + 7) / 8;
    // The pixels must be exactly height rows of row_bytes with no padding; a mismatch throws
    // before libtiff is opened.
    if (spec.pixels.size() != row_bytes * spec.height)
        throw std::invalid_argument("TIFF pixels do not match size");

    Sink sink;
    TIFF* tif = TIFFClientOpen("mem", "w", &sink, sink_read, sink_write, sink_seek, sink_close, sink_size,
                               sink_map, sink_unmap);
    if (tif == nullptr) throw std::runtime_error("TIFFClientOpen for writing failed");
    const std::uint16_t photometric =
        spec.photometric != 0 ? spec.photometric
                              : (spec.samples_per_pixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, spec.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, spec.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spec.samples_per_pixel);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, spec.bits_per_sample);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, spec.compression);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // With 0, each strip holds one row.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, spec.rows_per_strip != 0 ? spec.rows_per_strip : 1u);
    if (spec.alpha) {
        // Declares the last sample of each pixel as unassociated alpha.
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // TIFFWriteScanline takes a non-const buffer while spec is const, so each row is first copied
    // into this scratch row.
    std::vector<std::uint8_t> row(row_bytes);
    for (std::uint32_t y = 0; y < spec.height; ++y) {
        std::memcpy(row.data(), spec.pixels.data() + y * row_bytes, row_bytes);
        if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) {
            // The handle is closed before throwing so it is not left open; the Sink is still on
            // this stack frame.
            TIFFClose(tif);
            throw std::runtime_error("TIFFWriteScanline failed");
        }
    }
    // Closing must come before the move, because closing is where libtiff writes its remaining
    // data and directory into the sink.
    TIFFClose(tif);
    return std::move(sink.bytes);
}

std::vector<std::uint8_t> make_rgba_tiff(std::uint32_t width, std::uint32_t height,
                                         std::vector<std::uint8_t> rgba) {
    TiffSpec spec;
    spec.width = width;
    spec.height = height;
    spec.samples_per_pixel = 4;
    spec.alpha = true;
    spec.pixels = std::move(rgba);
    return write_tiff(spec);
}

std::vector<std::uint8_t> make_rgb_tiff(std::uint32_t width, std::uint32_t height,
                                        std::vector<std::uint8_t> rgb) {
    TiffSpec spec;
    spec.width = width;
    spec.height = height;
    spec.samples_per_pixel = 3;
    spec.pixels = std::move(rgb);
    return write_tiff(spec);
}

std::vector<std::uint8_t> make_gray_tiff(std::uint32_t width, std::uint32_t height,
                                         std::vector<std::uint8_t> values) {
    // The defaults of one 8-bit sample with photometric 0 give a MINISBLACK grey image.
    TiffSpec spec;
    spec.width = width;
    spec.height = height;
    spec.pixels = std::move(values);
    return write_tiff(spec);
}

std::vector<std::uint8_t> make_gray_alpha_tiff(std::uint32_t width, std::uint32_t height,
                                               std::vector<std::uint8_t> values) {
    TiffSpec spec;
    spec.width = width;
    spec.height = height;
    spec.samples_per_pixel = 2;
    spec.alpha = true;
    spec.pixels = std::move(values);
    return write_tiff(spec);
}

}  // namespace velkoran::test
