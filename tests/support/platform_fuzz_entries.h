#pragma once

// What the fuzz target of the JSON reader does with one input. The fuzzer and the corpus replay in the
// regular suite both call it. Header-only: whoever includes it links velkoran_platform and the test support.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "support/fuzz_input.h"
#include "support/json_catalog.h"

namespace velkoran::test {

// Containers below `value`, itself included; the reader allows 65 levels.
inline int json_depth(const json::Value& value) {
    int deepest = 0;
    for (const json::Value& element : value.array)
        deepest = std::max(deepest, json_depth(element));
    for (const auto& member : value.members)
        deepest = std::max(deepest, json_depth(member.second));
    const bool container = value.kind == json::Value::Array || value.kind == json::Value::Object;
    return deepest + (container ? 1 : 0);
}

// Every key of every object finds its first member; no other value has members.
inline bool members_found(const json::Value& value) {
    if (value.kind != json::Value::Object && json::find_member(value, "") != nullptr) return false;
    for (std::size_t i = 0; i < value.members.size(); ++i) {
        std::size_t first = 0;
        while (value.members[first].first != value.members[i].first)
            ++first;
        if (json::find_member(value, value.members[i].first) != &value.members[first].second) return false;
        if (!members_found(value.members[i].second)) return false;
    }
    for (const json::Value& element : value.array)
        if (!members_found(element)) return false;
    return true;
}

// Input: JSON text. A refusal names an offset inside the text; an accepted document keeps the nesting
// limit, finds its members, and reads back unchanged from the text written for it.
inline void fuzz_json(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error = "untouched";
    const std::optional<json::Value> value = json::parse(text, &error);
    if (!value) {
        const std::size_t at = error.rfind(" at offset ");
        VELKORAN_FUZZ_CHECK(at != std::string::npos && at > 0);
        if (at == std::string::npos) return;
        const std::string offset = error.substr(at + 11);
        VELKORAN_FUZZ_CHECK(!offset.empty() && offset.find_first_not_of("0123456789") == std::string::npos);
        VELKORAN_FUZZ_CHECK(std::stoull(offset) <= size);
        VELKORAN_FUZZ_CHECK(!json::parse(text));  // the same without an error text
        return;
    }
    VELKORAN_FUZZ_CHECK(error == "untouched");
    VELKORAN_FUZZ_CHECK(json_depth(*value) <= json::kMaxDepth + 1);
    VELKORAN_FUZZ_CHECK(members_found(*value));
    const std::string written = json_text(*value);
    std::string again_error;
    const std::optional<json::Value> again = json::parse(written, &again_error);
    VELKORAN_FUZZ_CHECK(again.has_value());
    if (again) VELKORAN_FUZZ_CHECK(same_json(*value, *again));
}

}  // namespace velkoran::test
