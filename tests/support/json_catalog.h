#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.h"

namespace velkoran::test {

// A JSON string literal of the text: quotes, backslashes and control characters escaped, other bytes
// (UTF-8 included) as they are.
std::string json_string(std::string_view text);

// One element of a games catalog's "games" array.
struct CatalogGame {
    CatalogGame() = default;
    CatalogGame(std::string id_, std::string cover_url_, bool cover_as_string_ = false,
                std::optional<std::uint64_t> size_ = std::nullopt, std::string sha256_ = {})
        : id(std::move(id_)),
          cover_url(std::move(cover_url_)),
          cover_as_string(cover_as_string_),
          size(size_),
          sha256(std::move(sha256_)) {}

    std::string id;
    std::string cover_url;  // relative or absolute, written as given
    // Written as the plain string "cover": URL (no size, no digest) instead of a cover object.
    bool cover_as_string = false;
    std::optional<std::uint64_t> size;
    std::string sha256;  // omitted when empty
    // Further members written verbatim after the id ("\"title\": \"...\", \"year\": 1999").
    std::string extra_members;
};

// A games catalog document: {"games": [ ... ]}, with `top_members` written verbatim before "games".
std::string catalog_json(const std::vector<CatalogGame>& games, const std::string& top_members = "");

// A games catalog document of about `size_bytes` bytes (at least one game): an object with a "games"
// array of game objects, each with an id, a Russian title, tags, a year and a cover object (url, size,
// sha256). Deterministic for a given size.
std::string make_catalog_json(std::size_t size_bytes);

// Any value as JSON text that reads back to the same value (the system has no JSON writer): numbers with
// 17 significant digits (infinities as 1e999 and -1e999), strings through json_string, whitespace between
// the parts of containers.
std::string json_text(const json::Value& value);

// The same tree: kinds, values (a negative zero apart from zero) and member order.
bool same_json(const json::Value& a, const json::Value& b);

}  // namespace velkoran::test
