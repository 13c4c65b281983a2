/*
 * Converts engine-owned values and saved module globals to and from the channel's ScriptValue. It
 * does so by plugging a maker and a reader into the shared walks, which impose the depth and count
 * limits. Dicts cross as flat lists of alternating keys and items. The module-state forms nest
 * lists of name and value pairs, and any other shape is rejected as a whole.
 */
#include "engines/tamrel/script/dialog/script_value_conversion.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engines/tamrel/script/dialog/dialog_value_walk.h"

namespace tamrel {

using script::ModuleStateList;
using script::SavedGlobal;
using script::SavedModule;
using script::channel::ScriptValue;

namespace {

// ScriptValues as the walk over a DialogValue makes them.
struct ScriptValueMaker {
    using Value = ScriptValue;

    static ScriptValue integer(std::int64_t value) { return ScriptValue::integer(value); }
    static ScriptValue real(double value) { return ScriptValue::real(value); }
    static ScriptValue text(const std::string& value) { return ScriptValue::str(value); }
    static ScriptValue sequence(bool tuple, std::vector<ScriptValue> items) {
        return tuple ? ScriptValue::tuple(std::move(items)) : ScriptValue::list(std::move(items));
    }
    // Flattens the pairs into one vector of alternating keys and items: {1: "a", 2: "b"} becomes
    // [1, "a", 2, "b"].
    static ScriptValue dict(std::vector<std::pair<ScriptValue, ScriptValue>> entries) {
        std::vector<ScriptValue> pairs;
        pairs.reserve(entries.size() * 2);
        for (auto& [key, item] : entries) {
            pairs.push_back(std::move(key));
            pairs.push_back(std::move(item));
        }
        return ScriptValue::dict(std::move(pairs));
    }
    // Making a ScriptValue never fails here, so the walk never stops early.
    static bool made(const ScriptValue&) { return true; }
};

// ScriptValues as the walk into a DialogValue reads them: exact ints, floats, strs, lists, tuples and
// dicts.
struct ScriptValueReader {
    using Value = ScriptValue;

    static std::optional<DialogValue::Kind> kind(const ScriptValue& value) {
        using Kind = ScriptValue::Kind;
        // A value without the exact flag is refused, which fails the whole container it sits in.
        if (!value.exact) return std::nullopt;
        switch (value.kind) {
            case Kind::Int:
                return DialogValue::Kind::Int;
            case Kind::Float:
                return DialogValue::Kind::Float;
            case Kind::Str:
                return DialogValue::Kind::Text;
            case Kind::List:
                return DialogValue::Kind::List;
            case Kind::Tuple:
                return DialogValue::Kind::Tuple;
            case Kind::Dict:
                return DialogValue::Kind::Dict;
            // Any other kind has no DialogValue form, so reading it fails.
            default:
                return std::nullopt;
        }
    }
    static std::int64_t integer(const ScriptValue& value) { return value.int_value; }
    // The double is handed back widened; the walk narrows it to float, so precision beyond 32 bits
    // is lost on the way in.
    static double real(const ScriptValue& value) { return value.float_value; }
    static std::string text(const ScriptValue& value) { return value.text; }
    template <typename Each>
    static bool each_item(const ScriptValue& value, Each&& each) {
        for (const ScriptValue& item : value.items) {
            if (!each(item)) return false;
        }
        return true;
    }
    template <typename Each>
    static bool each_entry(const ScriptValue& value, Each&& each) {
        // Pairs are read from the flat items. With an odd count the last item is never visited, so
        // 5 items give pairs 0-1 and 2-3.
        for (std::size_t i = 0; i + 1 < value.items.size(); i += 2) {
            if (!each(value.items[i], value.items[i + 1])) return false;
        }
        return true;
    }
};

const std::string* text_of(const ScriptValue& value) {
    // Serves as both test and accessor: null for anything but an exact str.
    return value.is_exact(ScriptValue::Kind::Str) ? &value.text : nullptr;
}

}  // namespace

ScriptValue to_script_value(const DialogValue& value) {
    ScriptValueMaker maker;
    return make_from_dialog_value(value, maker);
}

std::optional<DialogValue> from_script_value(const ScriptValue& value) {
    ScriptValueReader reader;
    DialogValue out;
    // Each call starts with a fresh budget of kMaxDialogValueCount values.
    if (!read_dialog_value(value, out, reader)) return std::nullopt;
    return out;
}

ScriptValue to_script_value(const ModuleStateList& list) {
    std::vector<ScriptValue> modules;
    for (const SavedModule& module : list.modules) {
        std::vector<ScriptValue> globals;
        for (const SavedGlobal& global : module.globals)
            globals.push_back(
                ScriptValue::list({ScriptValue::str(global.name), to_script_value(global.value)}));
        modules.push_back(
            ScriptValue::list({ScriptValue::str(module.name), ScriptValue::list(std::move(globals))}));
    }
    return ScriptValue::list(std::move(modules));
}

std::optional<ModuleStateList> module_state_from_script_value(const ScriptValue& value) {
    using Kind = ScriptValue::Kind;
    // A mismatch anywhere in the shape returns nothing, never a partial list.
    if (!value.is_exact(Kind::List)) return std::nullopt;
    ModuleStateList list;
    for (const ScriptValue& module : value.items) {
        // A module must be exactly [str, list]; a tuple, or a non-exact value in either place,
        // fails.
        if (!module.is_exact(Kind::List) || module.items.size() != 2 || !text_of(module.items[0]) ||
            !module.items[1].is_exact(Kind::List))
            return std::nullopt;
        SavedModule& saved = list.modules.emplace_back(SavedModule{*text_of(module.items[0]), {}});
        for (const ScriptValue& global : module.items[1].items) {
            if (!global.is_exact(Kind::List) || global.items.size() != 2 || !text_of(global.items[0]))
                return std::nullopt;
            // Globals are converted one at a time, so the value-count limit applies to each global
            // separately rather than to the whole list.
            std::optional<DialogValue> converted = from_script_value(global.items[1]);
            if (!converted) return std::nullopt;
            saved.globals.push_back({*text_of(global.items[0]), std::move(*converted)});
        }
    }
    return list;
}

}  // namespace tamrel
