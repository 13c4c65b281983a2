/*
 * Encodes and decodes the saved game's primitive values byte by byte, lowest byte first, so the
 * file reads the same on any host byte order. Each reader that sizes an allocation from the file
 * first checks that size against the bytes the stream has left. Strings and fixed text fields both
 * keep only the bytes before their first 0.
 */
#include "engines/tamrel/world/save_io.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engines/tamrel/resources/save_format_error.h"
#include "platform/byte_reader.h"

namespace tamrel::save_io {

void write_int32(velkoran::WriteStream& out, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    // Lowest byte first: 0x01020304 goes out as 04 03 02 01.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                                   static_cast<std::uint8_t>(bits >> 16),
                                   static_cast<std::uint8_t>(bits >> 24)};
    out.write(bytes, sizeof bytes);
}

void write_float32(velkoran::WriteStream& out, float value) {
    // The float's raw bits pass through the int32 writer unchanged, so -0.0 and NaN payloads come
    // back exactly.
    write_int32(out, static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(value)));
}

void write_byte(velkoran::WriteStream& out, std::uint8_t value) {
    out.write(&value, 1);
}

void write_string(velkoran::WriteStream& out, std::string_view text) {
    // L counts the terminator: "ab" is written as int32 3, 'a', 'b', 0, and an empty text as 1 and
    // a single 0 byte.
    write_int32(out, static_cast<std::int32_t>(text.size() + 1));
    if (!text.empty()) out.write(text.data(), text.size());
    write_byte(out, 0);
}

std::int32_t read_int32(velkoran::ReadStream& in) {
    std::uint8_t bytes[4] = {};
    in.read(bytes, sizeof bytes);
    return static_cast<std::int32_t>(velkoran::load_le32(bytes));
}

float read_float32(velkoran::ReadStream& in) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(read_int32(in)));
}

std::uint8_t read_byte(velkoran::ReadStream& in) {
    std::uint8_t value = 0;
    in.read(&value, 1);
    return value;
}

std::string read_string(velkoran::ReadStream& in, std::string_view what) {
    const std::int32_t length = read_int32(in);
    // The writer never makes L = 0, but it is accepted and reads no bytes at all.
    if (length == 0) return {};
    const std::uint64_t left = in.remaining();
    // Checked before the buffer is made, so a damaged length such as 0x7FFFFFFF cannot ask for
    // gigabytes.
    if (length < 0 || static_cast<std::uint64_t>(length) > left) {
        throw SaveFormatError(std::string(what) + ": string length " + std::to_string(length) +
                              " does not fit in the " + std::to_string(left) + " bytes left");
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    // A short read keeps only the bytes that arrived.
    text.resize(in.read(text.data(), text.size()));
    // Cuts at the first 0 byte, which drops the written terminator and anything after an embedded
    // 0.
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::uint32_t read_count(velkoran::ReadStream& in, std::uint64_t min_item_bytes, std::string_view what) {
    const std::int32_t count = read_int32(in);
    if (count < 0) throw SaveFormatError(std::string(what) + ": negative count " + std::to_string(count));
    const std::uint64_t left = in.remaining();
    // Dividing the bytes left avoids overflowing count times size, and a min_item_bytes of 0
    // counts as 1. Example: 100 bytes left with 8-byte items allows at most 12.
    if (static_cast<std::uint64_t>(count) > left / std::max<std::uint64_t>(min_item_bytes, 1)) {
        throw SaveFormatError(std::string(what) + ": count " + std::to_string(count) +
                              " does not fit in the " + std::to_string(left) + " bytes left");
    }
    return static_cast<std::uint32_t>(count);
}

void write_fixed_text(velkoran::WriteStream& out, std::string_view text, std::size_t size) {
    std::string field(size, '\0');
    // substr caps the copy at `size`, so a text of `size` bytes or more fills the whole field and
    // leaves no 0.
    field.replace(0, std::min(size, text.size()), text.substr(0, size));
    out.write(field.data(), field.size());
}

std::string read_fixed_text(velkoran::ReadStream& in, std::size_t size) {
    std::string field(size, '\0');
    // A short read shrinks the field, and the cut at the first 0 then drops the padding.
    field.resize(in.read(field.data(), size));
    field.resize(std::strlen(field.c_str()));
    return field;
}

void write_rect_z_cursor(velkoran::WriteStream& out, const SceneRect& rect, std::int32_t z,
                         std::int32_t cursor) {
    write_int32(out, rect.left);
    write_int32(out, rect.top);
    write_int32(out, rect.right);
    write_int32(out, rect.bottom);
    write_int32(out, z);
    write_int32(out, cursor);
}

// Fields come back in the writer's order; changing either function changes the layout of every
// drawn thing in the file.
void read_rect_z_cursor(velkoran::ReadStream& in, SceneRect& rect, std::int32_t& z, std::int32_t& cursor) {
    rect.left = read_int32(in);
    rect.top = read_int32(in);
    rect.right = read_int32(in);
    rect.bottom = read_int32(in);
    z = read_int32(in);
    cursor = read_int32(in);
}

}  // namespace tamrel::save_io
