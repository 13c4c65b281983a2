#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkoran::json {

// One JSON value with its whole subtree. Only the field that matches `kind` is meaningful.
struct Value {
    static constexpr std::int32_t Null = 0;
    static constexpr std::int32_t Boolean = 1;
    static constexpr std::int32_t Number = 2;
    static constexpr std::int32_t String = 3;
    static constexpr std::int32_t Array = 4;
    static constexpr std::int32_t Object = 5;

    std::int32_t kind = Null;
    bool boolean = false;
    double number = 0.0;
    std::string string;  // UTF-8 bytes as written, escapes decoded
    std::vector<Value> array;
    std::vector<std::pair<std::string, Value>> members;  // document order, duplicate keys kept

    // Declared here and defaulted in json.cpp, where Value is complete: a pair holding a Value cannot be
    // instantiated while the struct is still being defined (clang refuses it).
    Value();
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    bool is_null() const { return kind == Null; }
    bool is_bool() const { return kind == Boolean; }
    bool is_number() const { return kind == Number; }
    bool is_string() const { return kind == String; }
    bool is_array() const { return kind == Array; }
    bool is_object() const { return kind == Object; }
};

// Containers nest at most this deep below the top-level value (so 65 levels in all).
inline constexpr int kMaxDepth = 64;

// Strict RFC 8259 reader. Never throws on bad input: an empty result, and when `error` is given, one
// message such as "expected ':' at offset 12" (byte offset where parsing stopped).
std::optional<Value> parse(std::string_view text, std::string* error = nullptr);

// The value of the first member with exactly that key; null when there is none or `object` is not an
// object.
const Value* find_member(const Value& object, std::string_view key);

}  // namespace velkoran::json
