#include "engines/vrlenk/gfx/rle_sprite.h"

namespace vrlenk {

RleSprite ParseRleSprite(const std::uint8_t* bytes, std::size_t size) {
    if (bytes == nullptr || size < 4) return {};
    velkoran::ByteReader reader(bytes, size);
    const std::uint16_t width = reader.u16().value_or(0);
    const std::uint16_t height = reader.u16().value_or(0);
    const std::size_t table_bytes = 2 * std::size_t{height};
    const auto table = reader.read_bytes(table_bytes);
    if (!table) return {};
    RleSprite sprite;
    sprite.width = width;
    sprite.height = height;
    sprite.row_sizes = RowSizeView{table->data(), height};
    sprite.data = std::span<const std::uint8_t>(bytes + reader.position(), reader.remaining());
    return sprite;
}

}  // namespace vrlenk
