#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace velkoran::test {

// Field by field, the bytes of a first-family save game's blocks (little-endian int32, u32 and
// float32 fields and the save-format strings), for tests that need exact, cut or lying blocks.
class SaveFieldWriter {
  public:
    std::vector<std::uint8_t> bytes;

    SaveFieldWriter& u32(std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
        return *this;
    }
    SaveFieldWriter& i32(std::int32_t value) { return u32(static_cast<std::uint32_t>(value)); }
    SaveFieldWriter& f32(float value) { return u32(std::bit_cast<std::uint32_t>(value)); }
    // u32 length = bytes + 1, the bytes, a 0 byte.
    SaveFieldWriter& str(std::string_view text) {
        u32(static_cast<std::uint32_t>(text.size() + 1));
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
        return *this;
    }
    // A fixed field: the text's first `size` bytes, then 0 bytes up to the size.
    SaveFieldWriter& text(std::string_view value, std::size_t size) {
        const std::size_t kept = value.size() < size ? value.size() : size;
        bytes.insert(bytes.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(kept));
        bytes.insert(bytes.end(), size - kept, 0);
        return *this;
    }
    SaveFieldWriter& zeros(std::size_t count) {
        bytes.insert(bytes.end(), count, 0);
        return *this;
    }
    SaveFieldWriter& raw(std::initializer_list<std::uint8_t> more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    SaveFieldWriter& append(const std::vector<std::uint8_t>& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
};

}  // namespace velkoran::test
