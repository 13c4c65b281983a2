#pragma once

// What the fuzz target for cover pictures does with one input; the fuzzer and the corpus replay in the
// regular suite both call it. Header-only: whoever includes it links velkoran_gui.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "gui/picture_decoder.h"

namespace velkoran::test {

// Input: the whole file, fitted into a box larger than the small pictures (kept whole then) and into a
// box of another shape. A picture must hold exactly its pixels and never be larger than the box asks.
inline void fuzz_cover_picture(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (const gui::PictureFit fit : {gui::PictureFit{64, 48}, gui::PictureFit{8, 20}}) {
        const auto picture = gui::decode_picture(bytes, "fuzz", fit);
        if (!picture) continue;
        const gui::PictureFit kept = gui::fitted_size(picture->width, picture->height, fit);
        if (picture->width <= 0 || picture->height <= 0 || picture->width > gui::kMaxPictureSide ||
            picture->height > gui::kMaxPictureSide ||
            picture->rgba.size() != static_cast<std::size_t>(picture->width) * picture->height * 4 ||
            kept.width != picture->width || kept.height != picture->height) {
            std::abort();
        }
    }
}

}  // namespace velkoran::test
