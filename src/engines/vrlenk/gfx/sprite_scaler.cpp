#include "engines/vrlenk/gfx/sprite_scaler.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vrlenk {

namespace {

constexpr std::int16_t kTransparent = -1;

void StoreLe16(std::uint8_t* p, std::size_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

// One source row as target pixels: each source column becomes columns[sx] copies of its index, or of
// kTransparent for skipped pixels and pixels whose byte lies past the data. Columns past the width add
// nothing, so the line never outgrows the sum of the column counts (the new width) it was sized to.
// Answers the line's length.
std::size_t DecodeRow(const RleSprite& source, std::uint64_t start, std::uint64_t end,
                      const std::vector<std::int32_t>& columns, std::int16_t* line) {
    const std::uint8_t* data = source.data.data();
    const std::uint64_t size = source.data.size();
    const std::uint64_t limit = std::min(end, size);
    const std::uint32_t width = source.width;
    std::uint32_t sx = 0;
    std::size_t length = 0;
    std::uint64_t pos = start;
    while (pos < limit && sx < width) {
        const std::uint8_t c = data[pos++];
        if (c == kRleEndOfRow) break;
        if (c & kRleSkipFlag) {
            const std::uint32_t stop = std::min<std::uint32_t>(width, sx + (c & kRleMaxRun));
            for (; sx < stop; ++sx) {
                std::fill_n(line + length, columns[sx], kTransparent);
                length += static_cast<std::size_t>(columns[sx]);
            }
            continue;
        }
        for (std::uint64_t k = 0; k < c && sx < width; ++k, ++sx) {
            const std::uint64_t at = pos + k;
            std::fill_n(line + length, columns[sx],
                        at < size ? static_cast<std::int16_t>(data[at]) : kTransparent);
            length += static_cast<std::size_t>(columns[sx]);
        }
        pos += c;
    }
    return length;
}

// Appends the line as runs of at most 127 pixels and a closing 0; a line without pixels is the single 0.
void EncodeLine(const std::int16_t* line, std::size_t n, std::vector<std::uint8_t>& out) {
    // Room for the worst case, cut back after: no pixel costs more than two bytes (alternating single
    // opaque and transparent pixels cost three per two), then the end byte.
    const std::size_t begin = out.size();
    out.resize(begin + 2 * n + 1);
    std::uint8_t* p = out.data() + begin;
    std::size_t i = 0;
    while (i < n) {
        const bool transparent = line[i] < 0;
        std::size_t j = i;
        while (j < n && (line[j] < 0) == transparent)
            ++j;
        while (i < j) {
            const std::size_t m = std::min<std::size_t>(j - i, kRleMaxRun);
            if (transparent) {
                *p++ = static_cast<std::uint8_t>(kRleSkipFlag | m);
            } else {
                *p++ = static_cast<std::uint8_t>(m);
                for (std::size_t k = 0; k < m; ++k)
                    *p++ = static_cast<std::uint8_t>(line[i + k]);
            }
            i += m;
        }
    }
    *p++ = kRleEndOfRow;
    out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace

RleSprite ScaleRleSprite(Canvas& canvas, const RleSprite& source, std::int32_t new_width,
                         std::int32_t new_height) {
    if (!source.Drawable() || new_width <= 0 || new_height <= 0 || new_width > kMaxScaledSide ||
        new_height > kMaxScaledSide)
        return {};
    const std::vector<std::int32_t>& columns = canvas.column_table_.Get(new_width, source.width);
    const std::vector<std::int32_t>& rows = canvas.row_table_.Get(new_height, source.height);

    // Built in the spare buffer, so a source viewing the scratch stays intact until it has been read.
    std::vector<std::uint8_t>& out = canvas.spare_;
    const std::size_t header_bytes = 4 + 2 * static_cast<std::size_t>(new_height);
    out.resize(header_bytes);
    StoreLe16(out.data(), static_cast<std::size_t>(new_width));
    StoreLe16(out.data() + 2, static_cast<std::size_t>(new_height));

    if (canvas.line_.size() < static_cast<std::size_t>(new_width))
        canvas.line_.resize(static_cast<std::size_t>(new_width));
    std::size_t out_row = 0;
    std::uint64_t offset = 0;
    for (std::uint32_t k = 0; k < source.height; ++k) {
        const std::uint64_t start = offset;
        offset += source.row_sizes[k];
        if (rows[k] == 0) continue;
        const std::size_t length = DecodeRow(source, start, offset, columns, canvas.line_.data());
        const std::size_t row_begin = out.size();
        EncodeLine(canvas.line_.data(), length, out);
        const std::size_t row_bytes = out.size() - row_begin;
        for (std::int32_t copy = 0; copy < rows[k] && out_row < static_cast<std::size_t>(new_height);
             ++copy, ++out_row) {
            if (copy > 0) {
                out.resize(out.size() + row_bytes);
                std::memcpy(out.data() + out.size() - row_bytes, out.data() + row_begin, row_bytes);
            }
            StoreLe16(out.data() + 4 + 2 * out_row, row_bytes);
        }
    }
    std::swap(canvas.scratch_, canvas.spare_);
    return ParseRleSprite(canvas.scratch_.data(), canvas.scratch_.size());
}

}  // namespace vrlenk
