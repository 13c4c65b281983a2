#include "format_writers/vrlenk_menu_screen_writer.h"

#include "format_writers/le_bytes.h"

namespace velkoran::test {

std::vector<std::uint8_t> write_menu_screen(std::span<const std::uint8_t> blob,
                                            std::optional<std::uint32_t> length) {
    std::vector<std::uint8_t> out;
    put_le32(out, length.value_or(static_cast<std::uint32_t>(blob.size())));
    out.insert(out.end(), blob.begin(), blob.end());
    return out;
}

}  // namespace velkoran::test
