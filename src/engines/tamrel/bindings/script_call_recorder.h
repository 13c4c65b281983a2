#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/script/dialog/dialog_value.h"

namespace tamrel::bindings {

// One engine-module call made while the module records instead of acting: the function's name as in
// the module and its arguments after the checks, absent optional ones filled in.
struct ScriptCallRecord {
    std::string name;
    std::vector<DialogValue> args;
};

// What a party that registers the module in recording mode supplies: it fills the canned results
// beforehand and reads the calls afterwards. The module only appends.
struct ScriptCallRecorder {
    std::vector<ScriptCallRecord> calls;
    std::map<std::string, std::int32_t, std::less<>> int_results;  // by function name
    std::string text_result;                                       // GetTool
    std::vector<std::int32_t> int_list_result;                     // GetList

    // The canned result under that function's name, 0 when none is set.
    std::int32_t int_result(std::string_view name) const;
    std::int32_t count_calls(std::string_view name) const;
    // The last call of that name, or null.
    const ScriptCallRecord* last_call(std::string_view name) const;
};

}  // namespace tamrel::bindings
