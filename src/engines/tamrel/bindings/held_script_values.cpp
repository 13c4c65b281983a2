#include "engines/tamrel/bindings/held_script_values.h"

#include <atomic>
#include <string>
#include <vector>

#include "engines/tamrel/script/boundary/script_memory_limit.h"
#include "engines/tamrel/script/dialog/dialog_value.h"
#include "platform/log.h"

namespace tamrel::bindings {

namespace py = script::py;

namespace {

// Whether this game start logged a value past a bound: a script catching the error could loop on it.
std::atomic<bool> g_reported{false};

// The texts of one call's arguments, as far as the engine's converters would go into them.
struct Walk {
    std::string_view function;
    std::size_t items = 0;
    std::size_t text_bytes = 0;
    std::vector<std::string_view> texts;

    bool fail(const std::string& text) {
        if (!g_reported.exchange(true)) {
            velkoran::log(velkoran::LogLevel::Warning,
                          "ScriptMemoryLimit: engine.%.*s: %s; the script gets a MemoryError",
                          static_cast<int>(function.size()), function.data(), text.c_str());
        }
        py::raise_memory_error("engine." + std::string(function) + ": " + text);
        return false;
    }

    bool text(PyObject* value) {
        // A UTF-8 text takes at least one byte a code point: a longer str is past the bound unencoded.
        if (py::str_length(value) > HeldScriptValues::kMaxTextBytes) {
            return fail("a text longer than " + std::to_string(HeldScriptValues::kMaxTextBytes) + " bytes");
        }
        const std::string_view utf8 = py::utf8_view(value);
        if (utf8.size() > HeldScriptValues::kMaxTextBytes) {
            return fail("a text longer than " + std::to_string(HeldScriptValues::kMaxTextBytes) + " bytes");
        }
        text_bytes += utf8.size();
        if (text_bytes > HeldScriptValues::kMaxCallTextBytes) {
            return fail("more than " + std::to_string(HeldScriptValues::kMaxCallTextBytes) +
                        " bytes of text in one call");
        }
        texts.push_back(utf8);
        return true;
    }

    // Containers nested deeper, or holding more, than a converter takes are refused by it as they are.
    bool value(PyObject* item, int depth) {
        // Numbers first: most arguments are.
        if (!item || py::is_exact_int(item) || ++items > kMaxDialogValueCount) return true;
        if (py::is_exact_str(item)) return text(item);
        if (depth >= kMaxDialogValueDepth) return true;
        if (py::is_exact_list(item) || py::is_exact_tuple(item)) {
            for (std::size_t i = 0; i < py::sequence_size(item); ++i) {
                if (!value(py::borrowed_item(item, i), depth + 1)) return false;
            }
        } else if (py::is_exact_dict(item)) {
            for (const auto& [key, entry] : py::dict_items(item)) {
                if (!value(key.get(), depth + 1) || !value(entry.get(), depth + 1)) return false;
            }
        }
        return true;
    }
};

}  // namespace

bool HeldScriptValues::admit(std::string_view function, const py::Args& args) {
    Walk walk;
    walk.function = function;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!walk.value(args[i], 0)) return false;
    }
    for (const std::string_view text : walk.texts) {
        if (!script::ScriptMemoryLimit::hold(text)) {
            py::raise_memory_error("engine." + std::string(function) +
                                   ": game scripts reached their memory limit");
            return false;
        }
    }
    return true;
}

void HeldScriptValues::start_game() {
    g_reported.store(false);
}

}  // namespace tamrel::bindings
