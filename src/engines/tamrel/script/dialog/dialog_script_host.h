#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engines/tamrel/script/dialog/dialog_backend.h"

namespace tamrel {

// What a dialog's script function answered: the list to play next and where in it to start.
struct DialogCallResult {
    DialogValueRef list;
    std::int32_t start = 0;
};

// The script side of the dialog runtime. Called on the engine thread; each call returns once the
// script code has run (or yielded).
class DialogScriptHost {
  public:
    virtual ~DialogScriptHost() = default;

    // Calls the dialog function with the two values; an answer only when it returned a list whose
    // first two items are a list and an integer.
    virtual std::optional<DialogCallResult> call_dialog(std::string_view name, DialogValueRef arguments,
                                                        DialogValueRef extra) {
        return std::nullopt;
    }
    // The mult file of a talk animation by name, as the game's script finds it; empty when none.
    virtual std::string base_search(std::string_view name) { return {}; }
    // Calls the function with the integers 0 and 0; an empty name resumes the script that waits for
    // the engine instead.
    virtual void call(std::string_view name) {}
};

}  // namespace tamrel
