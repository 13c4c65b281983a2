/*
 * Read-only lookups over what a ScriptCallRecorder has collected: the canned int results, and the
 * recorded calls searched by name. None of these methods changes the recorder.
 */
#include "engines/tamrel/bindings/script_call_recorder.h"

#include <algorithm>

namespace tamrel::bindings {

// A name that is absent gives 0, so an unset result cannot be told apart from one set to 0.
std::int32_t ScriptCallRecorder::int_result(std::string_view name) const {
    const auto found = int_results.find(name);
    return found == int_results.end() ? 0 : found->second;
}

// Matches on the exact name, and the count is narrowed to 32 bits.
std::int32_t ScriptCallRecorder::count_calls(std::string_view name) const {
    return static_cast<std::int32_t>(std::count_if(
        calls.begin(), calls.end(), [name](const ScriptCallRecord& call) { return call.name == name; }));
}

// Searches from the back, so the latest call of that name wins; the returned pointer points into
// calls and becomes invalid if calls grows.
const ScriptCallRecord* ScriptCallRecorder::last_call(std::string_view name) const {
    const auto found = std::find_if(calls.rbegin(), calls.rend(),
                                    [name](const ScriptCallRecord& call) { return call.name == name; });
    return found == calls.rend() ? nullptr : &*found;
}

}  // namespace tamrel::bindings
