#include "support/json_catalog.h"

#include <cmath>
#include <cstdio>
#include <string_view>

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

namespace {

void append_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
}

void append_value(std::string& out, const json::Value& value) {
    switch (value.kind) {
        case json::Value::Boolean:
            out += value.boolean ? "true" : "false";
            return;
        case json::Value::Number: {
            if (std::isinf(value.number)) {
                out += value.number < 0 ? "-1e999" : "1e999";
                return;
            }
            char number[32];
            std::snprintf(number, sizeof number, "%.17g", value.number);
            out += number;
            return;
        }
        case json::Value::String:
            append_string(out, value.string);
            return;
        case json::Value::Array:
            out += '[';
            for (std::size_t i = 0; i < value.array.size(); ++i) {
                if (i != 0) out += ',';
                append_value(out, value.array[i]);
            }
            out += ']';
            return;
        case json::Value::Object:
            out += '{';
            for (std::size_t i = 0; i < value.members.size(); ++i) {
                if (i != 0) out += ',';
                append_string(out, value.members[i].first);
                out += ':';
                append_value(out, value.members[i].second);
            }
            out += '}';
            return;
        default:
            out += "null";
    }
}

}  // namespace

std::string json_text(const json::Value& value) {
    std::string out;
    append_value(out, value);
    return out;
}

}  // namespace velkoran::test
