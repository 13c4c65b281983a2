#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkoran {
class ReadStream;
class WriteStream;
}  // namespace velkoran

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

    // Made where the type is complete: a pair of values inside the value is not a complete type until
    // then, and clang over GCC 14's library refuses the implicit members' use of it.
    DialogValue();
    DialogValue(const DialogValue& other);
    DialogValue(DialogValue&& other) noexcept;
    DialogValue& operator=(const DialogValue& other);
    DialogValue& operator=(DialogValue&& other) noexcept;
    ~DialogValue();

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
    static DialogValue make_tuple(std::vector<DialogValue> values) {
        DialogValue result = make_list(std::move(values));
        result.kind = Kind::Tuple;
        return result;
    }
    static DialogValue make_dict(std::vector<std::pair<DialogValue, DialogValue>> pairs) {
        DialogValue result;
        result.kind = Kind::Dict;
        result.entries = std::move(pairs);
        return result;
    }

    bool operator==(const DialogValue& other) const = default;

    // The tagged encoding of save games, under the running game's script_value_format (F its first
    // byte): an int32 tag, then the body, all little-endian.
    //   int    tag 0      int32, the low 32 bits
    //   float  tag 1      float32 (only when F is 1)
    //   text   tag F + 1  u32 n = bytes + 1, the bytes, a 0 byte
    //   list   tag F + 2  u32 count, count values
    //   dict   tag F + 3  u32 count, count pairs (key value, then value value)
    //   tuple  tag 6      u32 count, count values (read only when the second byte is set)
    // Every value written reads back: under F = 0 a float is written as its integer part; where the
    // second byte is 0 a tuple is written as a list; containers nested deeper than
    // kMaxDialogValueDepth are written as the int 0. A kind outside these writes nothing. False when
    // a write failed.
    bool save(velkoran::WriteStream& out) const;
    // One value. A field cut short reads as 0. A tag this format does not accept gives nothing and
    // reads no further. Items of lists, tuples and dicts are read as `load` reads them. Throws
    // SaveFormatError, having allocated nothing for it, on a count or length that cannot fit in the
    // bytes left and on containers nested deeper than kMaxDialogValueDepth.
    static std::optional<DialogValue> try_load(velkoran::ReadStream& in);
    // As try_load; a tag it does not accept logs a warning and gives the int 0, the stream left where
    // that tag's body would begin.
    static DialogValue load(velkoran::ReadStream& in);
    // For readers of blocks that must not go on past damage: the value whose tag has been read
    // already; nothing (and nothing read) for a tag this format does not accept. An unknown tag inside
    // the value throws SaveFormatError, as do the limits above.
    static std::optional<DialogValue> load_checked(velkoran::ReadStream& in, std::int32_t tag);

    // An estimate of the heap memory the value holds.
    std::size_t heap_bytes() const;
};

// The most containers (lists, tuples, dicts) a value may hold nested inside each other (the outermost
// one counts). Deeper values are refused when made from a script and when read from a save game alike,
// so that whatever is written reads back.
inline constexpr int kMaxDialogValueDepth = 64;

// The most values one copy of a script value makes. A script value is a graph: a list may be met many
// times over (a list holding another list twice, which holds a third twice...), and a few dozen small
// lists could otherwise unfold into billions of values.
inline constexpr std::size_t kMaxDialogValueCount = std::size_t{1} << 18;

}  // namespace tamrel
