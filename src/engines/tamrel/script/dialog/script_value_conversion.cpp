#include "engines/tamrel/script/dialog/script_value_conversion.h"

#include <utility>
#include <vector>

namespace tamrel {

using script::ModuleStateList;
using script::SavedGlobal;
using script::SavedModule;
using script::channel::ScriptValue;

namespace {

ScriptValue to_value(const DialogValue& value, int depth) {
    using Kind = DialogValue::Kind;
    const bool container = value.kind == Kind::List || value.kind == Kind::Tuple || value.kind == Kind::Dict;
    if (container && depth >= kMaxDialogValueDepth) return ScriptValue::integer(0);
    switch (value.kind) {
        case Kind::Int:
            return ScriptValue::integer(value.int_value);
        case Kind::Float:
            return ScriptValue::real(static_cast<double>(value.float_value));
        case Kind::Text:
            return ScriptValue::str(value.text);
        case Kind::List:
        case Kind::Tuple: {
            std::vector<ScriptValue> items;
            items.reserve(value.items.size());
            for (const DialogValue& item : value.items)
                items.push_back(to_value(item, depth + 1));
            return value.kind == Kind::List ? ScriptValue::list(std::move(items))
                                            : ScriptValue::tuple(std::move(items));
        }
        case Kind::Dict: {
            std::vector<ScriptValue> pairs;
            pairs.reserve(value.entries.size() * 2);
            for (const auto& [key, item] : value.entries) {
                pairs.push_back(to_value(key, depth + 1));
                pairs.push_back(to_value(item, depth + 1));
            }
            return ScriptValue::dict(std::move(pairs));
        }
    }
    return ScriptValue::integer(0);
}

bool from_value(const ScriptValue& value, DialogValue& out, int depth, std::size_t& budget) {
    using Kind = ScriptValue::Kind;
    if (budget == 0 || !value.exact) return false;
    --budget;
    switch (value.kind) {
        case Kind::Int:
            out = DialogValue::make_int(value.int_value);
            return true;
        case Kind::Float:
            out = DialogValue::make_float(static_cast<float>(value.float_value));
            return true;
        case Kind::Str:
            out = DialogValue::make_text(value.text);
            return true;
        case Kind::List:
        case Kind::Tuple:
        case Kind::Dict: {
            if (depth >= kMaxDialogValueDepth) return false;
            std::vector<DialogValue> items(value.items.size());
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (!from_value(value.items[i], items[i], depth + 1, budget)) return false;
            }
            if (value.kind == Kind::List) {
                out = DialogValue::make_list(std::move(items));
            } else if (value.kind == Kind::Tuple) {
                out = DialogValue::make_tuple(std::move(items));
            } else {
                std::vector<std::pair<DialogValue, DialogValue>> entries;
                for (std::size_t i = 0; i + 1 < items.size(); i += 2)
                    entries.emplace_back(std::move(items[i]), std::move(items[i + 1]));
                out = DialogValue::make_dict(std::move(entries));
            }
            return true;
        }
        default:
            return false;
    }
}

const std::string* text_of(const ScriptValue& value) {
    return value.is_exact(ScriptValue::Kind::Str) ? &value.text : nullptr;
}

}  // namespace

ScriptValue to_script_value(const DialogValue& value) {
    return to_value(value, 0);
}

std::optional<DialogValue> from_script_value(const ScriptValue& value) {
    std::size_t budget = kMaxDialogValueCount;
    DialogValue out;
    if (!from_value(value, out, 0, budget)) return std::nullopt;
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
    if (!value.is_exact(Kind::List)) return std::nullopt;
    ModuleStateList list;
    for (const ScriptValue& module : value.items) {
        if (!module.is_exact(Kind::List) || module.items.size() != 2 || !text_of(module.items[0]) ||
            !module.items[1].is_exact(Kind::List))
            return std::nullopt;
        SavedModule& saved = list.modules.emplace_back(SavedModule{*text_of(module.items[0]), {}});
        for (const ScriptValue& global : module.items[1].items) {
            if (!global.is_exact(Kind::List) || global.items.size() != 2 || !text_of(global.items[0]))
                return std::nullopt;
            std::optional<DialogValue> converted = from_script_value(global.items[1]);
            if (!converted) return std::nullopt;
            saved.globals.push_back({*text_of(global.items[0]), std::move(*converted)});
        }
    }
    return list;
}

}  // namespace tamrel
