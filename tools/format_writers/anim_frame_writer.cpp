/*
 * Builds test data in the ANIM frame format from palette indices: encode_rle_indices turns them
 * into 16-bit run words, and zlib_compress wraps those bytes in a zlib stream, which together make
 * pack_anim_frame. Both zlib_compress and raw_deflate go through deflate_with, which differs only
 * in the window bits it passes. An empty index list gives no run words, but still a valid zlib
 * stream of zero bytes.
 */
#include "format_writers/anim_frame_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace velkoran::test {

std::vector<std::uint8_t> encode_rle_indices(std::span<const std::uint16_t> indices) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    while (i < indices.size()) {
        // Only the low 12 bits of an index are kept, and runs compare the masked values. For
        // example, [5, 5, 5] gives run 3, the word 0x2005 and the bytes 05 20.
        const std::uint16_t index = indices[i] & 0x0FFF;
        std::size_t run = 1;
        // Runs stop at 16 because the top 4 bits hold run - 1, which is 0..15; 20 equal indices
        // become a run of 16 and a run of 4.
        while (run < 16 && i + run < indices.size() && (indices[i + run] & 0x0FFF) == index)
            ++run;
        const auto word = static_cast<std::uint16_t>(((run - 1) << 12) | index);
        // The word is written low byte first (little-endian).
        out.push_back(static_cast<std::uint8_t>(word));
        out.push_back(static_cast<std::uint8_t>(word >> 8));
        i += run;
    }
    return out;
}

namespace {

std::vector<std::uint8_t> deflate_with(std::span<const std::uint8_t> bytes, int window_bits) {
    z_stream stream{};
    // Window bits 15 ask for a zlib header and checksum, and -15 asks for raw deflate data;
    // deflateInit2 failing throws instead of returning bytes.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound sizes the buffer for the whole input in a single Z_FINISH call, plus 16 bytes
    // of margin, so anything other than Z_STREAM_END is treated as a failure and throws.
    std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 16);
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
    // The buffer is trimmed to the bytes deflate actually wrote.
    out.resize(stream.total_out);
    return out;
}

}  // namespace

std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> bytes) {
    return deflate_with(bytes, 15);
}

std::vector<std::uint8_t> raw_deflate(std::span<const std::uint8_t> bytes) {
    return deflate_with(bytes, -15);
}

std::vector<std::uint8_t> pack_anim_frame(std::span<const std::uint16_t> indices) {
    return zlib_compress(encode_rle_indices(indices));
}

}  // namespace velkoran::test
