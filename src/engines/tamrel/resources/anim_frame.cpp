/*
 * Turns packed animation frames into pixels: the payload is zlib-inflated, its little-endian run
 * words (top four bits the run length minus one, low twelve bits a palette index) are expanded
 * into indices, and the indices are mapped through the palette to alpha and colour bytes. Every
 * stage is capped by the frame's pixel count, so a frame cannot make more output than its size
 * allows. AnimFrame keeps its inflated bytes and indices; indices() runs inflated() first, each is
 * worked out once, and a failure is logged and leaves it empty. decode_entry_to_bgra takes the
 * same path in one call and throws instead.
 */
#include "engines/tamrel/resources/anim_frame.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "engines/tamrel/resources/mult_reader.h"
#include "platform/byte_reader.h"
#include "platform/log.h"

namespace tamrel {

using velkoran::LogLevel;

namespace {

// Whether a frame has more pixels than a picture may have at the canvas the game set.
bool past_picture_bound(std::int32_t width, std::int32_t height) {
    // Zero or negative sizes never count as past the bound; the product is taken in 64 bits, so
    // two large int32 sizes cannot overflow.
    return width > 0 && height > 0 &&
           static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > max_picture_pixels();
}

// The pixels of a frame; 0 for frames without pixels and for frames past the bound, so that nothing is
// inflated for them.
std::uint64_t frame_pixels(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0 || past_picture_bound(width, height)) return 0;
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
}

// Names the bound in a message, e.g. "4000x3000 is more than ..." with the current pixel bound and
// canvas factor.
std::string past_bound_text(std::int32_t width, std::int32_t height) {
    return std::to_string(width) + "x" + std::to_string(height) + " is more than " +
           std::to_string(max_picture_pixels()) + " pixels (" + std::to_string(kPictureCanvasFactor) +
           " canvases)";
}

// A frame needs at most one run word per pixel; a trailing odd byte is allowed.
std::size_t frame_inflate_limit(std::int32_t width, std::int32_t height) {
    // With pixels 0 the limit is 0, so a frame without pixels or past the bound only inflates if
    // its stream gives no bytes at all. For 10x10 the limit is 201 bytes: 100 one-pixel words plus
    // an odd byte.
    const std::uint64_t pixels = frame_pixels(width, height);
    return pixels == 0 ? 0 : static_cast<std::size_t>(pixels * 2 + 1);
}

std::size_t frame_pixel_limit(std::int32_t width, std::int32_t height) {
    return static_cast<std::size_t>(frame_pixels(width, height));
}

// An index past the palette, or any index with no palette, is transparent for 0 and opaque
// otherwise. Index 0 keeps its stored alpha; any other entry whose stored alpha is 0 counts as
// 255.
std::uint8_t effective_alpha(const std::uint32_t* palette, std::uint64_t count, std::uint16_t index) {
    if (index >= count || palette == nullptr) return index == 0 ? 0 : 255;
    const auto stored = static_cast<std::uint8_t>(palette[index] >> 24);
    if (index == 0) return stored;
    return stored == 0 ? 255 : stored;
}

}  // namespace

std::vector<std::uint8_t> inflate_bytes(const std::uint8_t* data, std::size_t size,
                                        std::size_t max_output_bytes) {
    // An empty input gives an empty result without starting zlib.
    if (size == 0) return {};
    if (size > std::numeric_limits<uInt>::max()) throw std::runtime_error("zlib input too large");

    // The output starts at four times the input plus 256 bytes, never above the cap, and doubles
    // as it fills.
    const std::uint64_t first_guess = static_cast<std::uint64_t>(size) * 4 + 256;
    std::vector<std::uint8_t> out(
        static_cast<std::size_t>(std::min<std::uint64_t>(first_guess, max_output_bytes)), 0);

    z_stream stream{};
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    if (inflateInit(&stream) != Z_OK) throw std::runtime_error("zlib inflateInit failed");
    // Ends the stream on every way out, a failed resize of the output included.
    const std::unique_ptr<z_stream, int (*)(z_streamp)> end_stream(&stream, inflateEnd);

    std::size_t total = 0;
    for (;;) {
        if (total == out.size()) {
            // Full: one more byte of output would pass the cap, so a stream that still has some is refused.
            if (out.size() >= max_output_bytes) {
                // A one-byte probe tells a stream that ends exactly at the cap (Z_STREAM_END, byte
                // unused) from one with more output; every other result is refused as over the
                // limit.
                std::uint8_t probe = 0;
                stream.next_out = &probe;
                stream.avail_out = 1;
                const int result = inflate(&stream, Z_NO_FLUSH);
                if (result == Z_STREAM_END && stream.avail_out == 1) break;
                throw OutputLimitExceeded("zlib output exceeds " + std::to_string(max_output_bytes) +
                                          " bytes");
            }
            const std::size_t grown = std::min<std::size_t>(out.size() * 2, max_output_bytes);
            // The max with 1 keeps a buffer that starts empty growing.
            out.resize(std::max<std::size_t>(grown, 1), 0);
        }
        // avail_out is a uInt, so one call is given at most that much room; the loop keeps calling
        // until the stream ends.
        const std::size_t room = std::min<std::size_t>(out.size() - total, std::numeric_limits<uInt>::max());
        stream.next_out = out.data() + total;
        stream.avail_out = static_cast<uInt>(room);
        const int result = inflate(&stream, Z_NO_FLUSH);
        // The bytes written so far are counted from where zlib left next_out.
        total = static_cast<std::size_t>(stream.next_out - out.data());
        if (result == Z_STREAM_END) break;
        if (result != Z_OK) throw std::runtime_error("zlib inflate failed");
    }
    // Cuts off the part of the buffer zlib never wrote.
    out.resize(total);
    return out;
}

std::vector<std::uint16_t> expand_rle_indices(const std::uint8_t* data, std::size_t size,
                                              std::size_t max_indices) {
    std::vector<std::uint16_t> out;
    // A trailing odd byte is dropped.
    const std::size_t words = size / 2;
    out.reserve(std::min(size, max_indices));
    for (std::size_t i = 0; i < words; ++i) {
        const std::uint16_t w = velkoran::load_le16(data + 2 * i);
        // The top four bits give runs of 1 to 16: the word 0x3005 gives four copies of index 5.
        const std::size_t run = static_cast<std::size_t>(w >> 12) + 1;
        // out.size() never passes max_indices, so the subtraction cannot wrap and the check holds
        // before any insert.
        if (run > max_indices - out.size()) {
            throw OutputLimitExceeded("run-length data exceeds " + std::to_string(max_indices) + " pixels");
        }
        out.insert(out.end(), run, static_cast<std::uint16_t>(w & 0x0FFF));
    }
    return out;
}

std::vector<std::uint16_t> inflate_rle_indices(const std::uint8_t* data, std::size_t size,
                                               std::size_t max_inflated_bytes, std::size_t max_indices) {
    const std::vector<std::uint8_t> inflated = inflate_bytes(data, size, max_inflated_bytes);
    return expand_rle_indices(inflated.data(), inflated.size(), max_indices);
}

const std::vector<std::uint8_t>& AnimFrame::inflated() {
    // inflated_done_ is set on failure too, so a bad frame is logged once and every later call
    // gives the same empty result.
    if (inflated_done_) return inflated_;
    inflated_.clear();
    if (packed_size != 0 && packed != nullptr && past_picture_bound(width, height)) {
        velkoran::log(LogLevel::Warning, "AnimFrame: cannot decode frame: %s",
                      past_bound_text(width, height).c_str());
    } else if (packed_size != 0 && packed != nullptr) {
        try {
            // packed_size may be wider than size_t; a larger size is refused before the cast.
            if (packed_size > std::numeric_limits<std::size_t>::max())
                throw std::runtime_error("frame too large");
            inflated_ = inflate_bytes(packed, static_cast<std::size_t>(packed_size),
                                      frame_inflate_limit(width, height));
        } catch (const std::exception& e) {
            // A throw may leave inflated_ partly assigned, so it is cleared before the warning.
            inflated_.clear();
            velkoran::log(LogLevel::Warning, "AnimFrame: cannot inflate %dx%d frame: %s", width, height,
                          e.what());
        }
    }
    inflated_done_ = true;
    return inflated_;
}

const std::vector<std::uint16_t>& AnimFrame::indices() {
    if (indices_done_) return indices_;
    // indices() depends on the inflated bytes, so inflated() runs first and gives them once.
    inflated();
    indices_.clear();
    if (!inflated_.empty()) {
        try {
            // The index cap is the frame's pixel count, so too many runs fail here, while too few
            // are kept as they are.
            indices_ =
                expand_rle_indices(inflated_.data(), inflated_.size(), frame_pixel_limit(width, height));
        } catch (const std::exception& e) {
            indices_.clear();
            velkoran::log(LogLevel::Warning, "AnimFrame: cannot expand %dx%d frame: %s", width, height,
                          e.what());
        }
    }
    indices_done_ = true;
    return indices_;
}

std::uint32_t palette_color_bgra(const std::uint32_t* palette, std::uint64_t count, std::uint16_t index) {
    const std::uint32_t alpha = effective_alpha(palette, count, index);
    // With no colour to read, the word is only the alpha: 0 for index 0, 0xFF000000 otherwise.
    if (index >= count || palette == nullptr) return alpha << 24;
    if (alpha == 0) return 0;
    const std::uint32_t stored = palette[index];
    const std::uint32_t b0 = stored & 0xFF;
    const std::uint32_t b1 = (stored >> 8) & 0xFF;
    const std::uint32_t b2 = (stored >> 16) & 0xFF;
    // Bytes 0 and 2 of the stored word swap places and the alpha is replaced: stored 0x00112233 at
    // a nonzero index gives 0xFF332211.
    return (alpha << 24) | (b0 << 16) | (b1 << 8) | b2;
}

DecodedImage decode_entry_to_bgra(const mult::MultEntry& entry, const std::uint32_t* palette,
                                  std::uint64_t count) {
    if (entry.type != mult::kEntryTypeAnim)
        throw std::runtime_error("decode_entry_to_bgra requires ANIM entry");
    if (entry.width <= 0 || entry.height <= 0) throw std::runtime_error("ANIM entry has zero dimensions");
    if (past_picture_bound(entry.width, entry.height))
        throw std::runtime_error("ANIM entry of " + past_bound_text(entry.width, entry.height));
    const std::span<const std::uint8_t> payload = entry.anim_payload();
    const std::uint64_t expected =
        static_cast<std::uint64_t>(entry.width) * static_cast<std::uint64_t>(entry.height);
    // Every count fault for this entry gives the same message, naming its chunk and index.
    const auto mismatch = [&entry] {
        return std::runtime_error("RLE pixel count mismatch for chunk " + std::to_string(entry.chunk) +
                                  " entry " + std::to_string(entry.index));
    };
    std::vector<std::uint16_t> indices;
    try {
        indices = inflate_rle_indices(payload.data(), payload.size(),
                                      frame_inflate_limit(entry.width, entry.height),
                                      frame_pixel_limit(entry.width, entry.height));
    } catch (const OutputLimitExceeded&) {
        // More data than the frame can hold is the same fault as too little: the runs do not fit.
        throw mismatch();
    }
    // The runs must cover the frame exactly: 100 indices for a 10x10 entry, no more and no fewer.
    if (indices.size() != expected) throw mismatch();
    DecodedImage image;
    image.width = entry.width;
    image.height = entry.height;
    image.pixels.resize(indices.size() * 4);
    std::uint8_t* out = image.pixels.data();
    // Bytes are written in the stored word's order, without the swap palette_color_bgra makes, and
    // the alpha byte comes from effective_alpha.
    for (const std::uint16_t index : indices) {
        const std::uint8_t alpha = effective_alpha(palette, count, index);
        if (index < count && palette != nullptr && alpha != 0) {
            const std::uint32_t stored = palette[index];
            out[0] = static_cast<std::uint8_t>(stored);
            out[1] = static_cast<std::uint8_t>(stored >> 8);
            out[2] = static_cast<std::uint8_t>(stored >> 16);
        } else {
            // Transparent pixels and indices with no palette colour get black colour bytes.
            out[0] = out[1] = out[2] = 0;
        }
        out[3] = alpha;
        out += 4;
    }
    return image;
}

AnimFrame anim_frame_of(const mult::MultEntry& resolved, const mult::MultEntry& placement,
                        const std::vector<std::uint32_t>& palette) {
    // Data and size come from the resolved entry, placement offsets from the other. The frame
    // keeps raw pointers to the payload and to the palette vector's storage, so both must outlive
    // it and the vector must not be resized while it is in use.
    AnimFrame frame;
    const std::span<const std::uint8_t> payload = resolved.anim_payload();
    frame.packed = payload.data();
    frame.packed_size = payload.size();
    frame.palette = palette.data();
    frame.palette_count = palette.size();
    frame.width = resolved.width;
    frame.height = resolved.height;
    frame.offset_x = placement.offset_x;
    frame.offset_y = placement.offset_y;
    return frame;
}

}  // namespace tamrel
