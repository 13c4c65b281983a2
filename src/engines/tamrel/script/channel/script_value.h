#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamrel::script::channel {

// A script value as it crosses between the program and a game's script process: plain data, copied
// whole, or a handle to an object that stays in the script process. What a kind does not use is zero or
// empty. A value of a subclass of int, float, str, list, tuple or dict keeps the kind of its base, with
// `exact` false and its own type's name; anything else (a function, an instance, a set...) is an
// Object. A copy made in the script process stops at the depth and count the engine accepts of a script
// value (kMaxDialogValueDepth, kMaxDialogValueCount): what lies past them is an Object in their place,
// which no converter of the engine takes.
struct ScriptValue {
    enum class Kind : std::uint8_t { None, Bool, Int, Float, Str, Bytes, List, Tuple, Dict, Object };

    Kind kind = Kind::None;
    bool exact = true;
    // An Object that can be called.
    bool callable = false;
    std::int64_t int_value = 0;  // Int (its low 64 bits), Bool (0 or 1)
    double float_value = 0.0;
    std::string text;                // Str (UTF-8), Bytes
    std::vector<ScriptValue> items;  // List and Tuple; Dict as key, value, key, value...
    // The name of the type of an Object and of a value that is not exact.
    std::string type;
    // Object, and a container or a value given to the program to keep: its handle in the script process
    // (0 for none).
    std::uint64_t handle = 0;

    static ScriptValue none() { return {}; }
    static ScriptValue boolean(bool value);
    static ScriptValue integer(std::int64_t value);
    static ScriptValue real(double value);
    // Bytes that are not UTF-8 become U+FFFD.
    static ScriptValue str(std::string value);
    static ScriptValue bytes(std::string value);
    static ScriptValue list(std::vector<ScriptValue> values);
    static ScriptValue tuple(std::vector<ScriptValue> values);
    // Pairs flattened: key, value, key, value...
    static ScriptValue dict(std::vector<ScriptValue> flat_pairs);
    static ScriptValue object(std::uint64_t handle, std::string type_name, bool callable);

    bool is(Kind k) const { return kind == k; }
    bool is_exact(Kind k) const { return kind == k && exact; }
    // The name of the value's type, as the interpreter says it ("int", "list", a class's name).
    std::string type_name() const;
    // Number of pairs of a Dict.
    std::size_t pair_count() const { return kind == Kind::Dict ? items.size() / 2 : 0; }

    bool operator==(const ScriptValue& other) const = default;

  private:
    static ScriptValue with_items(Kind kind, std::vector<ScriptValue> items);
};

// The arguments of one engine function call.
class Args {
  public:
    Args() = default;
    explicit Args(std::vector<ScriptValue> values) : values_(std::move(values)) {}
    std::size_t size() const { return values_.size(); }
    // None past the end.
    const ScriptValue& operator[](std::size_t index) const;
    const std::vector<ScriptValue>& values() const { return values_; }

  private:
    std::vector<ScriptValue> values_;
};

// The number of code points of UTF-8 text.
std::size_t code_point_count(std::string_view text);

}  // namespace tamrel::script::channel
