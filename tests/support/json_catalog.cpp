#include "support/json_catalog.h"

#include <cstdio>

namespace velkoran::test {

std::string make_catalog_json(std::size_t size_bytes) {
    std::string text = "{\n  \"version\": 3,\n  \"generated\": \"2025-03-03T21:05:07Z\",\n  \"games\": [\n";
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned i = 0;; ++i) {
        char head[256];
        std::snprintf(
            head, sizeof head,
            "    {\"id\": \"brenko-%05u\", \"title\": \"\\u0411\\u0440\\u0435\\u043d\\u043a\\u043e %u: "
            "Тайна старого замка\", \"year\": %u, \"rating\": %u.%u, \"tags\": [\"quest\", \"classic\"], ",
            i, i, 1995 + i % 20, i % 5, i % 10);
        text += head;
        std::snprintf(head, sizeof head,
                      "\"cover\": {\"url\": \"covers/brenko-%05u.jpg\", \"size\": %u, \"sha256\": \"", i,
                      20000 + (i * 7919u) % 300000);
        text += head;
        std::uint32_t x = i * 2654435761u + 1;
        for (int d = 0; d < 64; ++d) {
            x = x * 1103515245u + 12345u;
            text += kHex[(x >> 16) & 0xF];
        }
        text += "\"}, \"note\": null, \"free\": false}";
        if (text.size() + 300 >= size_bytes) break;
        text += ",\n";
    }
    text += "\n  ]\n}\n";
    return text;
}

}  // namespace velkoran::test
