/*
 * Builds ScriptValue instances of each kind, names their types, and counts code points for values
 * that cross the channel. Each factory starts from a default value, so every field its kind does
 * not use stays zero or empty, as the defaulted operator== expects. str alone inspects its input:
 * it keeps valid UTF-8 as it is and re-encodes anything else. Args indexes a call's arguments and
 * answers a shared None past the end.
 */
#include "engines/tamrel/script/channel/script_value.h"

#include "platform/utf8.h"

namespace tamrel::script::channel {

// Bool keeps its truth in int_value as exactly 1 or 0, so two equal booleans also compare equal
// field by field.
ScriptValue ScriptValue::boolean(bool value) {
    ScriptValue result;
    result.kind = Kind::Bool;
    result.int_value = value ? 1 : 0;
    return result;
}

ScriptValue ScriptValue::integer(std::int64_t value) {
    ScriptValue result;
    result.kind = Kind::Int;
    result.int_value = value;
    return result;
}

ScriptValue ScriptValue::real(double value) {
    ScriptValue result;
    result.kind = Kind::Float;
    result.float_value = value;
    return result;
}

// The input is read twice at most: a first pass only checks it, and only input that fails that
// check is decoded and re-encoded.
ScriptValue ScriptValue::str(std::string value) {
    ScriptValue result;
    result.kind = Kind::Str;
    // Bytes that are not UTF-8 are replaced: a text crosses as UTF-8 or not at all.
    std::size_t pos = 0;
    bool valid = true;
    while (valid && pos < value.size()) {
        const velkoran::Utf8Char c = velkoran::decode_utf8(value, pos);
        valid = c.valid;
        pos += c.size_bytes;
    }
    // Valid input is moved in unchanged, so only input with a bad sequence pays for the rebuild
    // below.
    if (valid) {
        result.text = std::move(value);
        return result;
    }
    pos = 0;
    // next_utf8 advances pos itself, so the loop ends at the end of the input; encode_utf8 returns
    // how many bytes of the kUtf8MaxBytes buffer it filled, and that count is appended.
    while (pos < value.size()) {
        char encoded[velkoran::kUtf8MaxBytes];
        const char32_t c = velkoran::next_utf8(value, pos);
        result.text.append(encoded, velkoran::encode_utf8(c, encoded));
    }
    return result;
}

ScriptValue ScriptValue::bytes(std::string value) {
    ScriptValue result;
    result.kind = Kind::Bytes;
    result.text = std::move(value);
    return result;
}

ScriptValue ScriptValue::with_items(Kind kind, std::vector<ScriptValue> items) {
    ScriptValue result;
    result.kind = kind;
    result.items = std::move(items);
    return result;
}

ScriptValue ScriptValue::list(std::vector<ScriptValue> values) {
    return with_items(Kind::List, std::move(values));
}

ScriptValue ScriptValue::tuple(std::vector<ScriptValue> values) {
    return with_items(Kind::Tuple, std::move(values));
}

ScriptValue ScriptValue::dict(std::vector<ScriptValue> flat_pairs) {
    return with_items(Kind::Dict, std::move(flat_pairs));
}

// exact is false for every Object, so is_exact never matches one; the int, float, text and item
// fields stay empty.
ScriptValue ScriptValue::object(std::uint64_t handle, std::string type_name, bool callable) {
    ScriptValue result;
    result.kind = Kind::Object;
    result.exact = false;
    result.handle = handle;
    result.type = std::move(type_name);
    result.callable = callable;
    return result;
}

// A value that is not exact, and every Object, answers its stored type. An exact built-in answers
// the interpreter's name for its kind: an exact Int gives "int" even if type holds something.
std::string ScriptValue::type_name() const {
    if (!exact || kind == Kind::Object) return type;
    switch (kind) {
        case Kind::None:
            return "NoneType";
        case Kind::Bool:
            return "bool";
        case Kind::Int:
            return "int";
        case Kind::Float:
            return "float";
        case Kind::Str:
            return "str";
        case Kind::Bytes:
            return "bytes";
        case Kind::List:
            return "list";
        case Kind::Tuple:
            return "tuple";
        case Kind::Dict:
            return "dict";
        case Kind::Object:
            break;
    }
    // Reached only for a kind outside the enumerators, since an Object already returned on the
    // first line.
    return type;
}

// The static None lives for the whole program, so the reference stays valid for any index; on a
// call with 2 arguments, index 5 gives None.
const ScriptValue& Args::operator[](std::size_t index) const {
    static const ScriptValue none_value;
    return index < values_.size() ? values_[index] : none_value;
}

// Counts each byte that is not a UTF-8 continuation byte as the start of a code point, so the
// two-byte "é" counts 1. Nothing is decoded or checked, so the count assumes valid UTF-8.
std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text)
        count += velkoran::is_utf8_continuation(c) ? 0 : 1;
    return count;
}

}  // namespace tamrel::script::channel
