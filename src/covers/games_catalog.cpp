/*
 * Turns the downloaded catalog JSON into a map from cover id to download entry, and resolves
 * relative cover references against the catalog's own URL. parse_catalog walks the "games" array
 * once: elements with an invalid id or no cover reference are dropped silently, those whose URL is
 * refused are dropped with a warning, and a malformed sha256 only loses its digest. Warnings about
 * refused entries are capped per kind by kNamedEntries, and log_unnamed reports the remainder as
 * one count.
 */
#include "covers/games_catalog.h"

#include <cmath>

#include "covers/cover_store.h"
#include "covers/http_client.h"
#include "platform/ascii.h"
#include "platform/json.h"
#include "platform/log.h"

namespace velkoran {

namespace {

// A catalog may hold thousands of unusable entries: the first few of each kind are named in a line of
// their own, the rest counted in one.
constexpr std::size_t kNamedEntries = 3;

void log_unnamed(std::size_t count, const char* what) {
    // With 5 refused entries, 3 were named individually and this line reports "2 more".
    if (count > kNamedEntries)
        log(LogLevel::Warning, "covers: catalog: %zu more entries %s", count - kNamedEntries, what);
}

// A member's text; empty when it is missing or not a string.
std::string_view member_string(const json::Value& object, std::string_view key) {
    const json::Value* value = json::find_member(object, key);
    return value != nullptr ? std::string_view(value->string) : std::string_view();
}

bool is_lower_hex_digest(std::string_view text) {
    // A SHA-256 digest is 32 bytes, so 64 hexadecimal digits; uppercase is lowered by the caller
    // before this test.
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A whole, non-negative number that fits in 64 bits.
std::optional<std::uint64_t> size_of(const json::Value* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    const double number = value->number;
    // The negated comparison also rejects NaN; 18446744073709551616 is 2^64, the first value too
    // large for uint64; trunc rejects fractions such as 12.5.
    if (!(number >= 0.0) || number >= 18446744073709551616.0 || std::trunc(number) != number)
        return std::nullopt;
    return static_cast<std::uint64_t>(number);
}

}  // namespace

//   {"games": [ {"id": "brenko3",
//                "cover": "covers/brenko3.png"                       (a reference, or)
//                "cover": {"url": "...", "size": 12345, "sha256": "64 hex digits"}}, ... ], ...}
std::optional<Catalog> parse_catalog(std::string_view text, const std::string& catalog_url) {
    std::string error;
    const std::optional<json::Value> document = json::parse(text, &error);
    if (!document) {
        log(LogLevel::Warning, "covers: catalog is not valid JSON (%s)", error.c_str());
        return std::nullopt;
    }
    const json::Value* games = json::find_member(*document, "games");
    if (games == nullptr || !games->is_array()) {
        log(LogLevel::Warning, "covers: catalog has no \"games\" array");
        return std::nullopt;
    }
    Catalog catalog;
    std::size_t urls_refused = 0;
    std::size_t digests_refused = 0;
    for (const json::Value& game : games->array) {
        const std::string id(member_string(game, "id"));
        // An id that could not be a safe file name is dropped without a warning, as are elements
        // with no cover or an empty reference.
        if (!CoverStore::is_valid_cover_id(id)) continue;
        const json::Value* cover = json::find_member(game, "cover");
        if (cover == nullptr) continue;
        // A cover given as an object takes its "url" member; otherwise the value's string is used,
        // empty when the cover is not a string.
        const std::string_view reference = cover->is_object() ? member_string(*cover, "url") : cover->string;
        if (reference.empty()) continue;

        CatalogEntry entry;
        entry.url = resolve_url(catalog_url, reference);
        if (!is_url_allowed(entry.url)) {
            if (++urls_refused <= kNamedEntries)
                log(LogLevel::Warning, "covers: catalog entry %s: url not allowed: %s", id.c_str(),
                    entry.url.c_str());
            continue;
        }
        entry.size = size_of(json::find_member(*cover, "size"));
        // Lowered first, so an uppercase digest is accepted as the same value.
        std::string digest = ascii_lower(member_string(*cover, "sha256"));
        if (!digest.empty() && !is_lower_hex_digest(digest)) {
            if (++digests_refused <= kNamedEntries)
                log(LogLevel::Warning, "covers: catalog entry %s: bad sha256 ignored", id.c_str());
            // A bad digest only loses the check: the entry is still kept, with an empty sha256.
            digest.clear();
        }
        entry.sha256 = std::move(digest);
        catalog.emplace(id, std::move(entry));  // the first element of an id wins
    }
    log_unnamed(digests_refused, "with a bad sha256 ignored");
    log_unnamed(urls_refused, "with urls not allowed");
    return catalog;
}

std::string resolve_url(std::string_view base, std::string_view reference) {
    if (reference.starts_with("https://") || reference.starts_with("http://")) return std::string(reference);
    // A base shorter than three characters, or without "://", cannot anchor a reference, so the
    // reference is returned unchanged.
    const std::size_t scheme_end = base.size() < 3 ? std::string_view::npos : base.find("://");
    if (scheme_end == std::string_view::npos) return std::string(reference);
    if (reference.starts_with("//")) return std::string(base.substr(0, scheme_end + 1)).append(reference);

    const std::size_t origin_end = base.find_first_of("/?#", scheme_end + 3);
    const std::string_view origin = base.substr(0, origin_end);
    if (reference.starts_with('/')) return std::string(origin).append(reference);
    if (origin_end != std::string_view::npos && base[origin_end] == '/') {
        std::string_view path = base.substr(0, base.find_first_of("?#", origin_end));
        path = path.substr(0, path.rfind('/') + 1);
        return std::string(path).append(reference);
    }
    return std::string(origin).append("/").append(reference);
}

}  // namespace velkoran
