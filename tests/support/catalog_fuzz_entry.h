#pragma once

// What the fuzz target for the games catalog does with one input; the fuzzer and the corpus replay in the
// regular suite both call it. Header-only: whoever includes it links velkoran_covers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "covers/cover_store.h"
#include "covers/games_catalog.h"
#include "covers/http_client.h"

namespace velkoran::test {

// Input: the whole document. It is read against a catalog URL picked by the input's length (a path, a bare
// host, a query after the host, the local machine), and every entry must keep the catalog's promises: a
// valid id, an allowed absolute URL, a digest that is empty or 64 lowercase hexadecimal digits.
inline void fuzz_catalog(const std::uint8_t* data, std::size_t size) {
    static const char* const kBases[] = {
        "https://catalog.example/api/v1/games.json",
        "https://catalog.example",
        "https://catalog.example?list=all",
        "http://127.0.0.1:8080/covers/",
    };
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto catalog = parse_catalog(text, kBases[size % 4]);
    if (!catalog) return;
    for (const auto& [id, entry] : *catalog) {
        if (!CoverStore::is_valid_cover_id(id) || !is_url_allowed(entry.url)) __builtin_trap();
        if (!entry.sha256.empty()) {
            if (entry.sha256.size() != 64) __builtin_trap();
            for (const char c : entry.sha256) {
                if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) __builtin_trap();
            }
        }
    }
}

}  // namespace velkoran::test
