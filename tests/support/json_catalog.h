#pragma once

#include <cstddef>
#include <string>

namespace velkoran::test {

// A games catalog document of about `size_bytes` bytes (at least one game): an object with a "games"
// array of game objects, each with an id, a Russian title, tags, a year and a cover object (url, size,
// sha256). Deterministic for a given size.
std::string make_catalog_json(std::size_t size_bytes);

}  // namespace velkoran::test
