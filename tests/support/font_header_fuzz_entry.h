#pragma once

// What the fuzz target for the first family's game font header (its table directory and head table) does
// with one input; the fuzzer and the corpus replay in the regular suite both call it. Header-only: whoever
// includes it links velkoran_tamrel_world.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "engines/tamrel/world/text_renderer.h"
#include "platform/file_system.h"
#include "support/fuzz_input.h"

namespace velkoran::test {

// Input: one byte of point size (1 to 128), then the font file. The box read from the bytes equals the
// box read from the same file on disk, and a box that comes is never taller than the renderer allows.
inline void fuzz_font_header(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const int point_size = 1 + data[0] % 128;
    const std::vector<std::uint8_t> font(data + 1, data + size);
    const std::optional<tamrel::FontBoxMetrics> from_bytes = tamrel::font_box_metrics_of(font, point_size);
    const std::filesystem::path path = fresh_fuzz_folder("font_header") / "arial.ttf";
    VELKORAN_FUZZ_CHECK(velkoran::disk::write_all(path, font.data(), font.size()));
    VELKORAN_FUZZ_CHECK(tamrel::font_box_metrics(path, point_size) == from_bytes);
    if (!from_bytes) return;
    VELKORAN_FUZZ_CHECK(from_bytes->box_height > 0 && from_bytes->box_height <= 16 * point_size &&
                        from_bytes->box_height <= tamrel::kMaxTextBoxSide);
}

}  // namespace velkoran::test
