#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tamrel {

// A script value the engine owns: what scripts hand the engine as data (dialog lists, frame-cue
// lists, recorded call arguments) and what save games keep of the scripts' variables. A value owns
// its whole tree; the members a kind does not use are zero or empty.
struct DialogValue {
    enum class Kind : std::int32_t { Int = 0, Float = 1, Text = 2, List = 3, Dict = 4, Tuple = 5 };

    Kind kind = Kind::Int;
    std::int64_t int_value = 0;
    float float_value = 0.0f;
    std::string text;
    std::vector<DialogValue> items;                            // List and Tuple, in order
    std::vector<std::pair<DialogValue, DialogValue>> entries;  // Dict, in order

    static DialogValue make_int(std::int64_t value) {
        DialogValue result;
        result.int_value = value;
        return result;
    }
    static DialogValue make_float(float value) {
        DialogValue result;
        result.kind = Kind::Float;
        result.float_value = value;
        return result;
    }
    static DialogValue make_text(std::string value) {
        DialogValue result;
        result.kind = Kind::Text;
        result.text = std::move(value);
        return result;
    }
    static DialogValue make_list(std::vector<DialogValue> values) {
        DialogValue result;
        result.kind = Kind::List;
        result.items = std::move(values);
        return result;
    }

    bool operator==(const DialogValue& other) const = default;
};

// The most lists a value may hold nested inside each other (the outermost one counts). Deeper values
// are refused when made from a script and when read from a save game alike, so that whatever is
// written reads back.
inline constexpr int kMaxDialogValueDepth = 64;

}  // namespace tamrel
