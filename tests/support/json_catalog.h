#pragma once

#include <cstddef>
#include <string>

#include "platform/json.h"

namespace velkoran::test {

// A games catalog document of about `size_bytes` bytes (at least one game): an object with a "games"
// array of game objects, each with an id, a Russian title, tags, a year and a cover object (url, size,
// sha256). Deterministic for a given size.
std::string make_catalog_json(std::size_t size_bytes);

// Any value as compact JSON text that reads back to the same value: numbers with 17 significant digits
// (infinities as 1e999 and -1e999), string bytes unchanged except the quote, the backslash and control
// characters, which are escaped.
std::string json_text(const json::Value& value);

}  // namespace velkoran::test
