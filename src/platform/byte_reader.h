#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

namespace velkoran {

// Unchecked little-endian loads; the caller has made sure the bytes are there.
inline std::uint16_t load_le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t load_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t load_le64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(load_le32(p)) | (static_cast<std::uint64_t>(load_le32(p + 4)) << 32);
}

// A bounds-checked little-endian reader over borrowed bytes (the bytes must outlive the reader).
//
// Every read either takes all the bytes it needs or takes none: on a read past the end the position
// stays where it was, the output is zeroed, the result is false (or empty) and the sticky failed() flag
// is set. A parser may therefore read a whole header and test failed() once at the end. Sizes are
// compared as `n > remaining()`, so no count, however large, can overflow the check.
class ByteReader {
  public:
    ByteReader() = default;
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data, size) {}

    std::span<const std::uint8_t> data() const { return data_; }
    std::size_t size() const { return data_.size(); }
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }
    bool at_end() const { return pos_ == data_.size(); }
    bool failed() const { return failed_; }
    // True when `n` more bytes are there; sets nothing.
    bool has(std::size_t n) const { return n <= remaining(); }

    // Moves to an absolute position (the end itself included).
    bool seek(std::size_t pos) {
        if (pos > data_.size()) return fail();
        pos_ = pos;
        return true;
    }

    bool skip(std::size_t n) {
        if (n > remaining()) return fail();
        pos_ += n;
        return true;
    }

    bool read_u8(std::uint8_t& out) { return read_le(out); }
    bool read_u16(std::uint16_t& out) { return read_le(out); }
    bool read_u32(std::uint32_t& out) { return read_le(out); }
    bool read_u64(std::uint64_t& out) { return read_le(out); }
    bool read_i8(std::int8_t& out) { return read_signed(out); }
    bool read_i16(std::int16_t& out) { return read_signed(out); }
    bool read_i32(std::int32_t& out) { return read_signed(out); }
    bool read_i64(std::int64_t& out) { return read_signed(out); }
    bool read_f32(float& out) {
        std::uint32_t bits = 0;
        const bool ok = read_le(bits);
        out = std::bit_cast<float>(bits);
        return ok;
    }
    bool read_f64(double& out) {
        std::uint64_t bits = 0;
        const bool ok = read_le(bits);
        out = std::bit_cast<double>(bits);
        return ok;
    }

    std::optional<std::uint8_t> u8() { return get<std::uint8_t>(&ByteReader::read_u8); }
    std::optional<std::uint16_t> u16() { return get<std::uint16_t>(&ByteReader::read_u16); }
    std::optional<std::uint32_t> u32() { return get<std::uint32_t>(&ByteReader::read_u32); }
    std::optional<std::uint64_t> u64() { return get<std::uint64_t>(&ByteReader::read_u64); }
    std::optional<std::int8_t> i8() { return get<std::int8_t>(&ByteReader::read_i8); }
    std::optional<std::int16_t> i16() { return get<std::int16_t>(&ByteReader::read_i16); }
    std::optional<std::int32_t> i32() { return get<std::int32_t>(&ByteReader::read_i32); }
    std::optional<std::int64_t> i64() { return get<std::int64_t>(&ByteReader::read_i64); }
    std::optional<float> f32() { return get<float>(&ByteReader::read_f32); }
    std::optional<double> f64() { return get<double>(&ByteReader::read_f64); }

    // A view of the next `n` bytes (valid as long as the underlying bytes).
    std::optional<std::span<const std::uint8_t>> read_bytes(std::size_t n) {
        if (n > remaining()) {
            fail();
            return std::nullopt;
        }
        std::span<const std::uint8_t> view = data_.subspan(pos_, n);
        pos_ += n;
        return view;
    }

    // Copies the next out.size() bytes into `out` (zeroed on failure).
    bool read_into(std::span<std::uint8_t> out) {
        if (out.size() > remaining()) {
            if (!out.empty()) std::memset(out.data(), 0, out.size());
            return fail();
        }
        if (!out.empty()) std::memcpy(out.data(), data_.data() + pos_, out.size());
        pos_ += out.size();
        return true;
    }

    // A field of `n` bytes holding text padded with NULs: the text up to the first NUL.
    std::optional<std::string> fixed_string(std::size_t n) {
        const auto bytes = read_bytes(n);
        if (!bytes) return std::nullopt;
        const auto* chars = reinterpret_cast<const char*>(bytes->data());
        const void* nul = n == 0 ? nullptr : std::memchr(chars, 0, n);
        return std::string(chars, nul != nullptr ? static_cast<const char*>(nul) - chars : n);
    }

    // The next `n` bytes as a reader of their own (positions relative to its start).
    std::optional<ByteReader> sub_reader(std::size_t n) {
        const auto bytes = read_bytes(n);
        if (!bytes) return std::nullopt;
        return ByteReader(*bytes);
    }

  private:
    bool fail() {
        failed_ = true;
        return false;
    }

    template <typename T>
    bool read_le(T& out) {
        if (sizeof(T) > remaining()) {
            out = 0;
            return fail();
        }
        const std::uint8_t* p = data_.data() + pos_;
        T value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            value |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
        out = value;
        pos_ += sizeof(T);
        return true;
    }

    template <typename S>
    bool read_signed(S& out) {
        std::make_unsigned_t<S> bits = 0;
        const bool ok = read_le(bits);
        out = static_cast<S>(bits);  // two's complement, as C++20 defines the conversion
        return ok;
    }

    template <typename T, typename Reader>
    std::optional<T> get(Reader read) {
        T value{};
        if (!(this->*read)(value)) return std::nullopt;
        return value;
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

}  // namespace velkoran
