/*
 * Encodes a Message into the little-endian body layout that channel_message.h describes, and
 * decodes a body back, refusing anything malformed. The put_ helpers append fixed-width fields.
 * put_value writes one tag byte, then the value's own fields, and recurses into containers.
 * Decoder walks a ByteReader over the body, keeps one running count of values for the whole
 * message, and records only the first reason it fails. within_value_bounds applies the decoder's
 * count and depth rules to a message still in memory, so a sender can check it before encoding.
 */
#include "engines/tamrel/script/channel/channel_message.h"

#include <bit>

#include "platform/byte_reader.h"
#include "platform/utf8.h"

namespace tamrel::script::channel {

namespace {

// The low four bits carry the ScriptValue::Kind, so at most 16 kinds fit.
constexpr std::uint8_t kKindBits = 0x0F;
constexpr std::uint8_t kNotExactBit = 0x10;
constexpr std::uint8_t kHandleBit = 0x20;
// A tag with any bit outside these is refused by the decoder.
constexpr std::uint8_t kKnownBits = kKindBits | kNotExactBit | kHandleBit;

void put_u8(std::string& out, std::uint8_t value) {
    out.push_back(static_cast<char>(value));
}

void put_u32(std::string& out, std::uint32_t value) {
    // Least significant byte first, so 0x01020304 goes out as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void put_u64(std::string& out, std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void put_text(std::string& out, const std::string& text) {
    // A u32 byte count comes first, then the raw bytes, with no terminator.
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

void put_value(std::string& out, const ScriptValue& value) {
    using Kind = ScriptValue::Kind;
    // An object always sets both bits, because the decoder refuses an object that lacks its type
    // or its handle. Other kinds set the not-exact bit only when they are not exact, and the
    // handle bit only for a nonzero handle, so a zero handle is never written.
    const bool object = value.kind == Kind::Object;
    std::uint8_t tag = static_cast<std::uint8_t>(value.kind);
    if (!value.exact || object) tag |= kNotExactBit;
    if (value.handle != 0 || object) tag |= kHandleBit;
    put_u8(out, tag);
    // The type name comes before the handle, in the order read_value reads them.
    if (tag & kNotExactBit) put_text(out, value.type);
    if (tag & kHandleBit) put_u64(out, value.handle);
    switch (value.kind) {
        case Kind::None:
            break;
        case Kind::Bool:
            put_u8(out, value.int_value != 0 ? 1 : 0);
            break;
        case Kind::Int:
            // An int travels as its two's-complement bit pattern, so -1 goes out as eight FF
            // bytes.
            put_u64(out, static_cast<std::uint64_t>(value.int_value));
            break;
        case Kind::Float:
            // bit_cast keeps the IEEE bits as they are, so -0.0 and NaN payloads come through
            // unchanged.
            put_u64(out, std::bit_cast<std::uint64_t>(value.float_value));
            break;
        case Kind::Str:
        case Kind::Bytes:
            put_text(out, value.text);
            break;
        case Kind::List:
        case Kind::Tuple:
            put_u32(out, static_cast<std::uint32_t>(value.items.size()));
            for (const ScriptValue& item : value.items)
                put_value(out, item);
            break;
        case Kind::Dict:
            // Dict items sit flat as key, value, key, value. The count written is the number of
            // pairs, and a trailing unpaired item is neither counted nor written.
            put_u32(out, static_cast<std::uint32_t>(value.items.size() / 2));
            for (std::size_t i = 0; i + 1 < value.items.size(); i += 2) {
                put_value(out, value.items[i]);
                put_value(out, value.items[i + 1]);
            }
            break;
        case Kind::Object:
            put_u8(out, value.callable ? 1 : 0);
            break;
    }
}

// Decodes one character at a time and stops at the first invalid sequence. Empty text counts as
// well formed.
bool well_formed_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const velkoran::Utf8Char c = velkoran::decode_utf8(text, pos);
        if (!c.valid) return false;
        pos += c.size_bytes;
    }
    return true;
}

class Decoder {
  public:
    explicit Decoder(std::span<const std::uint8_t> body) : in_(body) {}

    std::optional<Message> message() {
        std::uint8_t kind = 0;
        std::uint32_t op = 0;
        std::uint32_t count = 0;
        // The header has the same layout encode_message writes: the kind, the op, then the
        // argument count.
        if (!in_.read_u8(kind) || !in_.read_u32(op) || !in_.read_u32(count)) return fail("a cut header");
        // Only the four MessageKind values, 1 through 4, pass.
        if (kind < static_cast<std::uint8_t>(MessageKind::Request) ||
            kind > static_cast<std::uint8_t>(MessageKind::Notice))
            return fail("an unknown kind of message");
        Message result;
        result.kind = static_cast<MessageKind>(kind);
        result.op = op;
        // The count is checked against the bytes left before anything is reserved, so a forged
        // count of four billion reserves nothing.
        if (!room_for(count)) return std::nullopt;
        result.args.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            // Top-level arguments sit at depth 1, the same depth within_value_bounds starts them
            // at.
            std::optional<ScriptValue> value = read_value(1);
            if (!value) return std::nullopt;
            result.args.push_back(std::move(*value));
        }
        // Bytes left over after the last argument refuse the whole message.
        if (!in_.at_end()) return fail("bytes after the message");
        return result;
    }

    const std::string& error() const { return error_; }

  private:
    // Keeps the first reason only, so the later failures met as the recursion unwinds do not
    // overwrite it. std::nullopt_t converts to any optional return type.
    std::nullopt_t fail(const char* what) {
        if (error_.empty()) error_ = what;
        return std::nullopt;
    }

    // Every value takes at least one byte, so a count that the bytes left cannot hold is refused before
    // anything is reserved for it.
    bool room_for(std::uint64_t count) {
        // The comma expression records the reason and yields false. For example, a count of 10
        // with 3 bytes left is refused, because each value needs at least its tag byte.
        if (count > in_.remaining()) return fail("a count past the message"), false;
        // Written as a subtraction so it cannot overflow. values_ never exceeds kMaxValueCount
        // here, because read_value fails as soon as it does.
        if (count > kMaxValueCount - values_) return fail("too many values"), false;
        return true;
    }

    bool read_text(std::string& out) {
        std::uint32_t size = 0;
        // The size is checked against the bytes left before subspan, so the view stays inside the
        // body.
        if (!in_.read_u32(size) || size > in_.remaining()) return fail("a text past the message"), false;
        const auto bytes = in_.data().subspan(in_.position(), size);
        out.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        in_.skip(size);
        return true;
    }

    std::optional<ScriptValue> read_value(int depth) {
        using Kind = ScriptValue::Kind;
        // Each value counts once, containers included, before its tag is read.
        if (++values_ > kMaxValueCount) return fail("too many values");
        std::uint8_t tag = 0;
        if (!in_.read_u8(tag)) return fail("a cut value");
        // A kind number above Object is refused, and so is a tag with bit 6 or bit 7 set.
        if ((tag & ~kKnownBits) != 0 || (tag & kKindBits) > static_cast<std::uint8_t>(Kind::Object))
            return fail("an unknown tag");
        ScriptValue value;
        value.kind = static_cast<Kind>(tag & kKindBits);
        const bool object = value.kind == Kind::Object;
        if (object && (tag & (kNotExactBit | kHandleBit)) != (kNotExactBit | kHandleBit))
            return fail("an object without its type or handle");
        // A None may carry a handle but never a type name.
        if (value.kind == Kind::None && (tag & kNotExactBit)) return fail("a None of another type");
        if (tag & kNotExactBit) {
            value.exact = false;
            if (!read_text(value.type)) return std::nullopt;
            if (!well_formed_utf8(value.type)) return fail("a type name that is not UTF-8");
        }
        // A zero handle is refused, since the encoder sets this bit only for a nonzero handle.
        if ((tag & kHandleBit) && (!in_.read_u64(value.handle) || value.handle == 0))
            return fail("a cut or empty handle");
        const bool container =
            value.kind == Kind::List || value.kind == Kind::Tuple || value.kind == Kind::Dict;
        // With arguments at depth 1, containers may sit at depths 1 through 71, and a container at
        // depth 72 is refused. Scalars may sit at any depth the containers reach.
        if (container && depth >= kMaxValueDepth) return fail("values nested too deep");
        switch (value.kind) {
            case Kind::None:
                break;
            case Kind::Bool: {
                std::uint8_t flag = 0;
                if (!in_.read_u8(flag) || flag > 1) return fail("a bool that is neither 0 nor 1");
                value.int_value = flag;
                break;
            }
            case Kind::Int:
                if (!in_.read_i64(value.int_value)) return fail("a cut int");
                break;
            case Kind::Float:
                if (!in_.read_f64(value.float_value)) return fail("a cut float");
                break;
            case Kind::Str:
                if (!read_text(value.text)) return std::nullopt;
                if (!well_formed_utf8(value.text)) return fail("a str that is not UTF-8");
                break;
            // Bytes are taken as they come; only Str and type names are checked as UTF-8.
            case Kind::Bytes:
                if (!read_text(value.text)) return std::nullopt;
                break;
            case Kind::List:
            case Kind::Tuple:
            case Kind::Dict: {
                std::uint32_t count = 0;
                if (!in_.read_u32(count)) return fail("a cut count");
                // Computed in 64 bits so doubling a u32 count cannot wrap: 0xFFFFFFFF pairs become
                // 8589934590 items, which room_for then refuses.
                const std::uint64_t items = value.kind == Kind::Dict ? std::uint64_t{count} * 2 : count;
                if (!room_for(items)) return std::nullopt;
                // This reserve is bounded by the remaining byte count that room_for just checked.
                value.items.reserve(static_cast<std::size_t>(items));
                for (std::uint64_t i = 0; i < items; ++i) {
                    std::optional<ScriptValue> item = read_value(depth + 1);
                    if (!item) return std::nullopt;
                    value.items.push_back(std::move(*item));
                }
                break;
            }
            case Kind::Object: {
                std::uint8_t callable = 0;
                if (!in_.read_u8(callable) || callable > 1) return fail("an object's cut flags");
                value.callable = callable != 0;
                break;
            }
        }
        return value;
    }

    // The read position over the one body being decoded.
    velkoran::ByteReader in_;
    // The number of values read so far across the whole message, nested ones included.
    std::size_t values_ = 0;
    // The first failure reason; it stays empty while decoding succeeds.
    std::string error_;
};

}  // namespace

// Applies no bounds of its own. A sender checks within_value_bounds first, and frame size limits
// are outside this function.
std::string encode_message(const Message& message) {
    std::string out;
    put_u8(out, static_cast<std::uint8_t>(message.kind));
    put_u32(out, message.op);
    put_u32(out, static_cast<std::uint32_t>(message.args.size()));
    for (const ScriptValue& value : message.args)
        put_value(out, value);
    return out;
}

namespace {

// Counts values as the reader does, and stops at the first bound passed.
bool values_within(const ScriptValue& value, int depth, std::size_t& count) {
    // Counts before looking at the kind, as read_value does, so both agree on which value is the
    // one past the limit.
    if (++count > kMaxValueCount) return false;
    const bool container = value.kind == ScriptValue::Kind::List || value.kind == ScriptValue::Kind::Tuple ||
                           value.kind == ScriptValue::Kind::Dict;
    if (!container) return true;
    // The same rule as the decoder's: a container at depth 72 or deeper fails.
    if (depth >= kMaxValueDepth) return false;
    for (const ScriptValue& item : value.items) {
        if (!values_within(item, depth + 1, count)) return false;
    }
    return true;
}

}  // namespace

bool within_value_bounds(const Message& message) {
    // One count is shared by all arguments, so the limit covers the whole message rather than each
    // argument.
    std::size_t count = 0;
    for (const ScriptValue& value : message.args) {
        if (!values_within(value, 1, count)) return false;
    }
    return true;
}

std::optional<Message> decode_message(std::span<const std::uint8_t> body, std::string* error) {
    Decoder decoder(body);
    std::optional<Message> message = decoder.message();
    // error is written only on failure; on success it keeps whatever it held.
    if (!message && error) *error = decoder.error();
    return message;
}

}  // namespace tamrel::script::channel
