/*
 * Puts a little-endian u32 length in front of a picture blob and then copies the blob. The length
 * is the blob's size unless `length` overrides it, so the length may disagree with the bytes.
 */
#include "format_writers/vrlenk_menu_screen_writer.h"

#include <algorithm>

#include "format_writers/le_bytes.h"

namespace velkoran::test {

std::vector<std::uint8_t> write_menu_screen(std::span<const std::uint8_t> blob,
                                            std::optional<std::uint32_t> length) {
    std::vector<std::uint8_t> out(4 + blob.size());
    set_le32(out, 0, length.value_or(static_cast<std::uint32_t>(blob.size())));
    std::copy(blob.begin(), blob.end(), out.begin() + 4);
    return out;
}

}  // namespace velkoran::test
