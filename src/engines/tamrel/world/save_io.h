#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engines/tamrel/world/scene_rect.h"
#include "platform/stream.h"

// The primitive values of a saved game, little-endian: int32, float32 (raw bits), one-byte flags and
// strings (int32 L = byte length + 1, the bytes, one 0 byte). Writers leave failures in the stream's
// state. Readers read a value the stream ends before as 0; a saved game is read through a stream that
// refuses the end of the file instead (see save_game.cpp).
namespace tamrel::save_io {

void write_int32(velkoran::WriteStream& out, std::int32_t value);
void write_float32(velkoran::WriteStream& out, float value);
void write_byte(velkoran::WriteStream& out, std::uint8_t value);
void write_string(velkoran::WriteStream& out, std::string_view text);

std::int32_t read_int32(velkoran::ReadStream& in);
float read_float32(velkoran::ReadStream& in);
std::uint8_t read_byte(velkoran::ReadStream& in);
// L = 0 reads as empty; the text stops at its first 0 byte. A negative L, or one larger than the bytes
// left, throws SaveFormatError naming `what`.
std::string read_string(velkoran::ReadStream& in, std::string_view what);

// The int32 count of a list whose items take at least `min_item_bytes` each. A negative count, or one
// whose items cannot fit in the bytes left, throws SaveFormatError naming `what`, before anything is
// allocated for it.
std::uint32_t read_count(velkoran::ReadStream& in, std::uint64_t min_item_bytes, std::string_view what);

// A fixed field of `size` bytes: the text's first bytes, then 0 bytes up to the size (a text that long or
// longer is cut and has no terminator). The reader keeps the bytes before the first 0 byte.
void write_fixed_text(velkoran::WriteStream& out, std::string_view text, std::size_t size);
std::string read_fixed_text(velkoran::ReadStream& in, std::size_t size);

// The block every drawn thing of a saved game starts with after its name: int32 left, top, right, bottom,
// int32 z, int32 cursor.
void write_rect_z_cursor(velkoran::WriteStream& out, const SceneRect& rect, std::int32_t z,
                         std::int32_t cursor);
void read_rect_z_cursor(velkoran::ReadStream& in, SceneRect& rect, std::int32_t& z, std::int32_t& cursor);

// The byte written for a flag: the byte the last load read for it while its truth still equals the
// flag (a file's 2 stays 2), else 0 or 1.
inline std::uint8_t flag_byte(bool flag, std::uint8_t loaded_byte) {
    return (loaded_byte != 0) == flag ? loaded_byte : static_cast<std::uint8_t>(flag ? 1 : 0);
}

}  // namespace tamrel::save_io
