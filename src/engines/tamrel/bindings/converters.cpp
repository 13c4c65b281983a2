// Script arguments turned into engine values: exact types only (a bool is no int, a tuple no list).
#include <utility>

#include "engines/tamrel/bindings/binding_support.h"
#include "engines/tamrel/bindings/engine_module.h"
#include "engines/tamrel/script/host/remote_values.h"

namespace tamrel::bindings {

using detail::Value;

bool EngineModule::to_dialog_value(const Value& value, DialogValue& target) {
    // The same converter makes the cue scripts of AddAnim and Connect.
    return script::dialog_value_from_argument(value, target);
}

// Accepts only an exact list whose items are all exact ints, each cut to its low 32 bits
// (4294967297 becomes 1). On a false return `target` keeps the items converted before the bad one.
bool EngineModule::to_int_list(const Value& value, std::vector<std::int32_t>& target) {
    if (!value.is_exact(Value::Kind::List)) return false;
    target.clear();
    target.reserve(value.items.size());
    for (const Value& element : value.items) {
        if (!detail::is_int(element)) return false;
        target.push_back(detail::low32(detail::int_arg(element)));
    }
    return true;
}

// The list must have exactly eight items. Every row is emptied up front, so when item 3 fails,
// rows 0–2 hold values and rows 4–7 are empty rather than stale.
bool EngineModule::to_eight_int_lists(const Value& value, std::vector<std::vector<std::int32_t>>& target) {
    if (!value.is_exact(Value::Kind::List) || value.items.size() != 8) return false;
    target.resize(8);
    for (std::vector<std::int32_t>& row : target)
        row.clear();
    for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (!to_int_list(value.items[i], target[i])) return false;
    }
    return true;
}

// Takes a list of lists of exact strs; an empty outer list gives an empty `target`. On failure the
// rows finished so far stay and the failing row is dropped.
bool EngineModule::to_string_lists(const Value& value, std::vector<std::vector<std::string>>& target) {
    if (!value.is_exact(Value::Kind::List)) return false;
    target.clear();
    target.reserve(value.items.size());
    for (const Value& row : value.items) {
        if (!row.is_exact(Value::Kind::List)) return false;
        std::vector<std::string> texts;
        for (const Value& item : row.items) {
            if (!detail::is_str(item)) return false;
            texts.push_back(detail::str_arg(item));
        }
        target.push_back(std::move(texts));
    }
    return true;
}

}  // namespace tamrel::bindings
