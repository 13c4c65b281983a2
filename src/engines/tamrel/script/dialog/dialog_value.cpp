/*
 * Writes DialogValues to a save stream and reads them back, in a tagged little-endian format whose
 * tag numbers follow the running game's two flag bytes. Each value is a 32-bit tag followed by its
 * payload. An int is one field and a float is its 32 bits. A text is a length that counts a
 * closing zero byte, then its bytes. A container is a count, then its items, with a dict's keys
 * and values alternating. ValueWriter and ValueReader both fix the format when they are made and
 * track the nesting depth: the writer replaces a container that is too deep with an int 0, and the
 * reader refuses one. The reader checks each count against the bytes left before it allocates.
 * load logs and tolerates unknown tags, while load_checked throws on nested ones.
 */
#include "engines/tamrel/script/dialog/dialog_value.h"

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/resources/save_format_error.h"
#include "platform/byte_reader.h"
#include "platform/log.h"
#include "platform/stream.h"

namespace tamrel {

DialogValue::DialogValue() = default;
DialogValue::DialogValue(const DialogValue& other) = default;
DialogValue::DialogValue(DialogValue&& other) noexcept = default;
DialogValue& DialogValue::operator=(const DialogValue& other) = default;
DialogValue& DialogValue::operator=(DialogValue&& other) noexcept = default;
DialogValue::~DialogValue() = default;

namespace {

// This tag is fixed, unlike the other container tags, so it does not move with F.
constexpr std::int32_t kTupleTag = 6;

// The two flag bytes of the running game: F shifts the tags of texts, lists and dicts (and takes the
// float's tag away when 0); `tuples` lets tuples be read and written as such.
struct ValueFormat {
    std::int32_t f = 1;
    bool tuples = false;

    // Read once when a writer or reader is made, so a whole save or load uses one format; any
    // nonzero first byte counts as F = 1. With F = 1 the tags are int 0, float 1, text 2, list 3
    // and dict 4; with F = 0 they are int 0, text 1, list 2 and dict 3. Tuple is 6 in both formats
    // when tuples are allowed.
    static ValueFormat current() {
        const std::array<std::uint8_t, 2>& flags = script_value_format();
        return {flags[0] != 0 ? 1 : 0, flags[1] != 0};
    }
};

class ValueWriter {
  public:
    explicit ValueWriter(velkoran::WriteStream& out) : out_(out), format_(ValueFormat::current()) {}

    bool ok() const { return ok_; }

    // `depth`: the containers around the value.
    void value(const DialogValue& v, int depth) {
        using Kind = DialogValue::Kind;
        const bool container = v.kind == Kind::List || v.kind == Kind::Dict || v.kind == Kind::Tuple;
        // The limit matches the reader's open_container, which would otherwise throw and refuse
        // the whole value.
        if (container && depth >= kMaxDialogValueDepth) {
            // Deeper than any reader takes: the int 0 keeps the rest of the file readable.
            field(0);
            field(0);
            return;
        }
        switch (v.kind) {
            case Kind::Int:
                field(0);
                // Only the low 32 bits are written, and the reader reads them back as an int32:
                // 4294967301 comes back as 5, while -1 round-trips.
                field(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v.int_value)));
                return;
            case Kind::Float:
                if (format_.f == 1) {
                    field(1);
                    // bit_cast to a uint32_t needs a 4-byte source, so float_value is a float and
                    // its exact bits are kept.
                    field(std::bit_cast<std::uint32_t>(v.float_value));
                } else {
                    // This format has no float: tag 1 is the text's.
                    field(0);
                    // 3.7 is written as the int 3, -2.5 as -2, NaN as 0, and 1e10 as the int32
                    // maximum.
                    field(static_cast<std::uint32_t>(integer_part(v.float_value)));
                }
                return;
            case Kind::Text: {
                // The length is capped one below the uint32 maximum so that size + 1 still fits
                // the field: "hi" writes the length 3, then h, i and a zero byte.
                constexpr std::size_t kLongest = std::numeric_limits<std::uint32_t>::max() - 1;
                const std::size_t size = v.text.size() < kLongest ? v.text.size() : kLongest;
                field(static_cast<std::uint32_t>(format_.f + 1));
                field(static_cast<std::uint32_t>(size + 1));
                bytes(v.text.data(), size);
                const char terminator = 0;
                bytes(&terminator, 1);
                return;
            }
            case Kind::List:
            case Kind::Tuple:
                // A tuple where the format has none is written as the list a reader can take.
                field(v.kind == Kind::Tuple && format_.tuples ? kTupleTag
                                                              : static_cast<std::uint32_t>(format_.f + 2));
                // The count is followed by each item, written one level deeper.
                field(static_cast<std::uint32_t>(v.items.size()));
                for (const DialogValue& item : v.items)
                    value(item, depth + 1);
                return;
            case Kind::Dict:
                // Entries are written key first, then value, each one level deeper than the dict.
                field(static_cast<std::uint32_t>(format_.f + 3));
                field(static_cast<std::uint32_t>(v.entries.size()));
                for (const auto& [key, item] : v.entries) {
                    value(key, depth + 1);
                    value(item, depth + 1);
                }
                return;
        }
    }

  private:
    // Clamps before the cast, because converting an out-of-range float to int32 is undefined;
    // in-range values are truncated toward zero.
    static std::int32_t integer_part(float value) {
        if (std::isnan(value)) return 0;
        if (value >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
        if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
        return static_cast<std::int32_t>(value);
    }

    void field(std::uint32_t value) {
        const std::uint8_t le[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                    static_cast<std::uint8_t>(value >> 16),
                                    static_cast<std::uint8_t>(value >> 24)};
        bytes(le, 4);
    }
    void bytes(const void* data, std::size_t size) {
        // After the first failed or short write, nothing more is written and ok stays false;
        // zero-size writes are skipped.
        if (size != 0 && ok_) ok_ = out_.write(data, size) == size;
    }

    velkoran::WriteStream& out_;
    ValueFormat format_;
    bool ok_ = true;
};

class ValueReader {
  public:
    ValueReader(velkoran::ReadStream& in, bool checked)
        : in_(in), format_(ValueFormat::current()), checked_(checked) {}

    std::int32_t tag() { return static_cast<std::int32_t>(field()); }

    // `depth`: the containers around the value. Nothing for a tag this format does not accept.
    std::optional<DialogValue> value(std::int32_t tag, int depth) {
        using Kind = DialogValue::Kind;
        // The int is read as an int32 and then widened, which undoes the writer's truncation.
        if (tag == 0) return DialogValue::make_int(static_cast<std::int32_t>(field()));
        // Tag 1 is a float only when F is 1; when F is 0 it is the text tag on the next line.
        if (format_.f == 1 && tag == 1) return DialogValue::make_float(std::bit_cast<float>(field()));
        if (tag == format_.f + 1) return text();
        if (tag == format_.f + 2) return sequence(Kind::List, depth);
        if (tag == format_.f + 3) return dict(depth);
        if (tag == kTupleTag && format_.tuples) return sequence(Kind::Tuple, depth);
        // An unknown tag returns nothing without reading a payload, so the stream is left just
        // after the tag.
        return std::nullopt;
    }

  private:
    // Zero when the stream ends first.
    std::uint32_t field() {
        std::uint8_t le[4] = {};
        // A short read gives 0, which reads as an empty count or as the int tag.
        if (in_.read(le, 4) != 4) return 0;
        return velkoran::load_le32(le);
    }

    // A count of units that take at least `unit_bytes` each, refused unless that many fit.
    std::uint32_t count(const char* what, const char* units, std::uint64_t unit_bytes) {
        const std::uint32_t n = field();
        const std::uint64_t left = in_.remaining();
        // Dividing avoids overflowing n * unit_bytes: a list of 1000 items with 100 bytes left
        // fails, because 1000 > 100 / 4 = 25.
        if (n > left / unit_bytes) {
            throw SaveFormatError("DialogValue::load: " + std::string(what) + " of " + std::to_string(n) +
                                  " " + units + " does not fit in the " + std::to_string(left) +
                                  " bytes left");
        }
        return n;
    }

    // Every list, tuple and dict calls this on entry, so containers at depths 0 to
    // kMaxDialogValueDepth - 1 are accepted.
    void open_container(int depth) {
        if (depth >= kMaxDialogValueDepth) {
            throw SaveFormatError("DialogValue::load: values nested deeper than " +
                                  std::to_string(kMaxDialogValueDepth));
        }
    }

    DialogValue item(int depth) {
        const std::int32_t t = tag();
        if (std::optional<DialogValue> v = value(t, depth)) return std::move(*v);
        // In checked mode an unknown nested tag throws. Otherwise it is logged, becomes the
        // default value, and reading carries on after that tag.
        if (checked_)
            throw SaveFormatError("DialogValue::load: unsupported PyValue tag " + std::to_string(t));
        velkoran::log(velkoran::LogLevel::Warning, "DialogValue::load: unsupported PyValue tag");
        return {};
    }

    DialogValue text() {
        // One byte per unit, so a length larger than the bytes left throws before the string is
        // allocated.
        const std::uint32_t n = count("a text", "bytes", 1);
        std::string bytes(n, '\0');
        if (n != 0) in_.read(bytes.data(), n);  // a short read leaves zeros, which end the text
        // The text is cut at the first zero byte, which drops the writer's terminator and anything
        // after an embedded zero: "ab\0cd" with its terminator reads back as "ab".
        bytes.resize(std::char_traits<char>::length(bytes.c_str()));
        return DialogValue::make_text(std::move(bytes));
    }

    DialogValue sequence(DialogValue::Kind kind, int depth) {
        open_container(depth);
        // Four bytes is the smallest an item takes, a bare unknown tag; a dict pair takes at least
        // 8.
        const std::uint32_t n = count(kind == DialogValue::Kind::List ? "a list" : "a tuple", "items", 4);
        DialogValue result;
        result.kind = kind;
        // Grown as items arrive: each one has been read before it takes memory.
        for (std::uint32_t i = 0; i < n; ++i)
            result.items.push_back(item(depth + 1));
        return result;
    }

    DialogValue dict(int depth) {
        open_container(depth);
        const std::uint32_t n = count("a dict", "pairs", 8);
        DialogValue result;
        result.kind = DialogValue::Kind::Dict;
        for (std::uint32_t i = 0; i < n; ++i) {
            DialogValue key = item(depth + 1);
            DialogValue value = item(depth + 1);
            result.entries.emplace_back(std::move(key), std::move(value));
        }
        return result;
    }

    velkoran::ReadStream& in_;
    ValueFormat format_;
    bool checked_;
};

}  // namespace

bool DialogValue::save(velkoran::WriteStream& out) const {
    ValueWriter writer(out);
    writer.value(*this, 0);
    return writer.ok();
}

std::optional<DialogValue> DialogValue::try_load(velkoran::ReadStream& in) {
    ValueReader reader(in, false);
    // The top-level tag is read here. An unknown one gives nothing, while an unknown nested tag is
    // logged and becomes the default value, since checked is false.
    return reader.value(reader.tag(), 0);
}

DialogValue DialogValue::load(velkoran::ReadStream& in) {
    // An unsupported top-level tag is logged and the default value returned; errors in a count or
    // in the depth still throw SaveFormatError.
    if (std::optional<DialogValue> value = try_load(in)) return std::move(*value);
    velkoran::log(velkoran::LogLevel::Warning, "DialogValue::load: unsupported PyValue tag");
    return {};
}

// The caller has already read the tag and passes it in. An unknown nested tag throws, while an
// unknown top-level tag gives nothing.
std::optional<DialogValue> DialogValue::load_checked(velkoran::ReadStream& in, std::int32_t tag) {
    ValueReader reader(in, true);
    return reader.value(tag, 0);
}

// Sums capacities recursively. The value's own sizeof is left out because it sits inline in its
// parent's vector, where the parent's capacity term already counts it.
std::size_t DialogValue::heap_bytes() const {
    std::size_t total = text.capacity() + items.capacity() * sizeof(DialogValue) +
                        entries.capacity() * sizeof(std::pair<DialogValue, DialogValue>);
    for (const DialogValue& item : items)
        total += item.heap_bytes();
    for (const auto& [key, value] : entries)
        total += key.heap_bytes() + value.heap_bytes();
    return total;
}

}  // namespace tamrel
