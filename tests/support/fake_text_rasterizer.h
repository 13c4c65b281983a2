#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backends/graphics/text_rasterizer.h"

namespace velkoran::test {

// A text rasterizer of plain geometry: a line of n code units (an empty one renders as one space) is
// n x unit_width_px wide and line_height_px high, filled with the colour at `alpha`, or with its row
// number in the red byte when `code_rows` is set, so a test can tell which rows of a line a box shows.
// Any path opens; paths in `refused_paths` and texts in `refused_texts` fail.
class FakeTextRasterizer final : public TextRasterizer {
  public:
    int unit_width_px = 10;
    int line_height_px = 25;
    int ascent_px = 20;
    std::uint32_t alpha = 0xFF;
    bool code_rows = false;
    std::map<std::u16string, int> line_heights;  // heights of particular texts
    std::set<std::string> refused_paths;
    std::set<std::u16string> refused_texts;

    struct Opened {
        std::string path;
        int point_size = 0;
    };
    std::deque<Opened> opened;            // its addresses are the handles
    std::vector<std::u16string> renders;  // every text asked for, in order

    FontHandle open_font(const char* path, int point_size) override {
        if (path == nullptr || refused_paths.count(path) != 0) return nullptr;
        opened.push_back({path, point_size});
        return reinterpret_cast<FontHandle>(&opened.back());
    }

    int ascent(FontHandle font) override { return font != nullptr ? ascent_px : 0; }

    bool render_text(FontHandle font, std::u16string_view text, int red, int green, int blue,
                     std::vector<std::uint32_t>& pixels, int& width, int& height) override {
        pixels.clear();
        width = 0;
        height = 0;
        renders.emplace_back(text);
        if (font == nullptr || refused_texts.count(std::u16string(text)) != 0) return false;
        const auto custom = line_heights.find(std::u16string(text));
        width = static_cast<int>(text.empty() ? 1 : text.size()) * unit_width_px;
        height = custom != line_heights.end() ? custom->second : line_height_px;
        pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            const std::uint32_t r =
                code_rows ? static_cast<std::uint32_t>(y) : static_cast<std::uint32_t>(red & 0xFF);
            const std::uint32_t pixel = alpha << 24 | r << 16 |
                                        static_cast<std::uint32_t>(green & 0xFF) << 8 |
                                        static_cast<std::uint32_t>(blue & 0xFF);
            std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(y) * width, width, pixel);
        }
        return true;
    }
};

}  // namespace velkoran::test
