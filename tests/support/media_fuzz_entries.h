#pragma once

// What the fuzz targets for mult files, ANIM frames and TIFF pictures do with one input. The fuzzers and the
// corpus replay in the regular suite both call these, so a seed that once crashed stays covered.
// Header-only: whoever includes it links velkoran_tamrel_resources and velkoran_plugin_tiff_code (the
// TIFF decoder is fuzzed in the process itself, not through its plugin).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "engines/tamrel/resources/anim_frame.h"
#include "engines/tamrel/resources/decoded_image.h"
#include "engines/tamrel/resources/libtiff_decoder.h"
#include "engines/tamrel/resources/mult_reader.h"

namespace velkoran::test {

// Frames larger than this are not decoded by the fuzzers (the caps are the same code, just slower).
inline constexpr std::int64_t kFuzzMaxFramePixels = 1 << 20;

// Input: a mult file without its palette, i.e. header words 0 and 1 followed by the chunks. The palette
// (bytes 8..16383) is filled with a fixed pattern so that mutations go into the parts that are parsed.
inline std::vector<std::uint8_t> mult_file_from_fuzz_input(const std::uint8_t* data, std::size_t size) {
    const std::size_t head = std::min<std::size_t>(size, 8);
    std::vector<std::uint8_t> file(8, 0);
    if (head != 0) std::memcpy(file.data(), data, head);
    file.resize(16384);
    for (std::size_t i = 8; i < file.size(); ++i)
        file[i] = static_cast<std::uint8_t>(i * 7);
    if (size > 8) file.insert(file.end(), data + 8, data + size);
    return file;
}

// The inverse, for making seeds from whole files.
inline std::vector<std::uint8_t> fuzz_input_from_mult_file(const std::vector<std::uint8_t>& file) {
    std::vector<std::uint8_t> input(
        file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(file.size(), 8)));
    if (file.size() > 16384) input.insert(input.end(), file.begin() + 16384, file.end());
    return input;
}

inline void decode_frame_of(const tamrel::mult::MultEntry& entry, const std::vector<std::uint32_t>& palette) {
    if (entry.type != tamrel::mult::kEntryTypeAnim) return;
    if (entry.width > 0 && entry.height > 0 &&
        static_cast<std::int64_t>(entry.width) * entry.height > kFuzzMaxFramePixels) {
        return;
    }
    const auto payload = entry.anim_payload();
    tamrel::AnimFrame frame;
    frame.packed = payload.data();
    frame.packed_size = payload.size();
    frame.palette = palette.data();
    frame.palette_count = palette.size();
    frame.width = entry.width;
    frame.height = entry.height;
    for (const std::uint16_t index : frame.indices()) {
        (void)tamrel::palette_color_bgra(frame.palette, frame.palette_count, index);
    }
    try {
        (void)tamrel::decode_entry_to_bgra(entry, palette.data(), palette.size());
    } catch (const std::exception&) {
    }
}

inline void fuzz_mult_file(const std::uint8_t* data, std::size_t size) {
    auto reader = std::make_shared<tamrel::mult::MultReader>(
        std::make_unique<tamrel::mult::MemoryBlobSource>(mult_file_from_fuzz_input(data, size)));
    if (!reader->open()) return;
    const std::int32_t chunks = static_cast<std::int32_t>(std::min<std::uint32_t>(reader->chunk_count(), 64));
    for (std::int32_t c = chunks; c >= 1; --c) {
        const int declared = reader->entry_count(c);
        const int walk = std::min(std::max(declared, 0), 256);
        for (int i = 0; i < walk; ++i) {
            const tamrel::mult::MultEntry* e = reader->entry(c, i);
            if (e == nullptr) break;
            (void)e->name.size();
            for (const auto& text : e->texts)
                (void)text.size();
            const tamrel::mult::MultEntry* target = reader->resolve_entry(c, i);
            if (target != nullptr) decode_frame_of(*target, reader->palette());
        }
    }
    reader->drop_decoded();
    (void)reader->entry(chunks, 0);
    (void)reader->load_all_chunks();
    (void)reader->memory_bytes();
}

// Input: u16 width, u16 height, then the packed frame (a zlib stream of run words).
inline void fuzz_anim_frame(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return;
    const std::int32_t width = data[0] | (data[1] << 8);
    const std::int32_t height = data[2] | (data[3] << 8);
    std::vector<std::uint32_t> palette(tamrel::mult::kPaletteColors);
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = static_cast<std::uint32_t>(i * 0x01020304u);

    // The same bytes as an ANIM entry: 64-byte header, payload, two trailing floats.
    const std::size_t payload = size - 4;
    std::vector<std::uint8_t> entry_bytes(64 + payload + 8, 0);
    if (payload != 0) std::memcpy(entry_bytes.data() + 64, data + 4, payload);
    tamrel::mult::MultEntry entry;
    entry.type = tamrel::mult::kEntryTypeAnim;
    entry.size = static_cast<std::int32_t>(std::min<std::size_t>(entry_bytes.size(), 0x7FFFFFFF));
    entry.length = static_cast<std::uint64_t>(entry.size);
    entry.width = width;
    entry.height = height;
    entry.data = entry_bytes.data();
    decode_frame_of(entry, palette);
}

inline void fuzz_tiff(const std::uint8_t* data, std::size_t size) {
    const std::uint64_t max_pixels = tamrel::max_picture_pixels();
    if (const auto image = tamrel::libtiff_decode_bgra(data, size, max_pixels)) {
        (void)image->pixels.size();
    }
    if (const auto mask = tamrel::libtiff_decode_mask(data, size, max_pixels)) {
        (void)mask->values.size();
    }
}

}  // namespace velkoran::test
