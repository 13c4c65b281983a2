#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velkoran {

// One game's cover as the catalog names it.
struct CatalogEntry {
    std::string url;                    // absolute, and allowed by is_url_allowed
    std::optional<std::uint64_t> size;  // bytes
    std::string sha256;                 // empty, or 64 lowercase hexadecimal digits
};

// Cover id to entry; an empty catalog is a valid one.
using Catalog = std::map<std::string, CatalogEntry, std::less<>>;

// The catalog document: {"games": [{"id": ID, "cover": URL or {"url": URL, "size": N, "sha256": HEX}}, ...]}.
// Elements that are not usable are skipped (some with a warning); none, with a warning, when the text is not
// one JSON value or has no "games" array.
std::optional<Catalog> parse_catalog(std::string_view text, const std::string& catalog_url);

// A cover reference of the catalog made absolute against the catalog's own URL. Dot segments stay.
std::string resolve_url(std::string_view base, std::string_view reference);

}  // namespace velkoran
