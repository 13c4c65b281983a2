/*
 * Builds JSON text for tests: escaped strings, catalog documents from CatalogGame records, a
 * catalog grown to about a requested size, the text of a json::Value, and an exact comparison of
 * two values. catalog_json and make_catalog_json share the head and tail pieces and append_game,
 * so both give the same layout.
 */
#include "support/json_catalog.h"

#include <cmath>
#include <cstdio>
#include <string_view>

namespace velkoran::test {

std::string json_string(std::string_view text) {
    std::string out = "\"";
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
    return out + "\"";
}

namespace {

void append_game(std::string& text, const CatalogGame& game) {
    text += "    {\"id\": " + json_string(game.id) + ", ";
    // extra_members goes in as raw text and must already be valid members without a trailing
    // comma.
    if (!game.extra_members.empty()) text += game.extra_members + ", ";
    text += "\"cover\": ";
    // A string cover leaves out size and sha256.
    if (game.cover_as_string) {
        text += json_string(game.cover_url) + "}";
        return;
    }
    text += "{\"url\": " + json_string(game.cover_url);
    if (game.size) text += ", \"size\": " + std::to_string(*game.size);
    if (!game.sha256.empty()) text += ", \"sha256\": " + json_string(game.sha256);
    text += "}}";
}

const char* const kHead = "{\n";
const char* const kGamesOpen = "  \"games\": [\n";
const char* const kTail = "\n  ]\n}\n";

}  // namespace

std::string catalog_json(const std::vector<CatalogGame>& games, const std::string& top_members) {
    std::string text = kHead;
    // top_members is raw text; the comma is needed because "games" always follows.
    if (!top_members.empty()) text += "  " + top_members + ",\n";
    text += kGamesOpen;
    for (std::size_t i = 0; i < games.size(); ++i) {
        // A separator goes before every game but the first; with no games the list is empty.
        if (i > 0) text += ",\n";
        append_game(text, games[i]);
    }
    return text + kTail;
}

std::string make_catalog_json(std::size_t size_bytes) {
    std::string text = kHead;
    text += "  \"version\": 3,\n  \"generated\": \"2025-03-03T21:05:07Z\",\n";
    text += kGamesOpen;
    static constexpr char kHex[] = "0123456789abcdef";
    // The check comes after appending, so at least one game is written even for size 0. The 300
    // bytes are a margin, not a measured size, so the text can end up larger than size_bytes.
    for (unsigned i = 0;; ++i) {
        char buffer[256];
        CatalogGame game;
        std::snprintf(buffer, sizeof buffer, "brenko-%05u", i);
        game.id = buffer;
        std::snprintf(buffer, sizeof buffer,
                      "\"title\": \"\\u0411\\u0440\\u0435\\u043d\\u043a\\u043e %u: Тайна старого замка\", "
                      "\"year\": %u, \"rating\": %u.%u, \"tags\": [\"quest\", \"classic\"], \"note\": null, "
                      "\"free\": false",
                      i, 1995 + i % 20, i % 5, i % 10);
        game.extra_members = buffer;
        game.cover_url = "covers/" + game.id + ".jpg";
        // Every value comes from `i` alone, so the output is the same on every run: i = 1 gives
        // size 27919.
        game.size = 20000 + (i * 7919u) % 300000;
        // A linear congruential sequence seeded from `i` yields 64 hex digits that are fixed for
        // each game.
        std::uint32_t x = i * 2654435761u + 1;
        for (int d = 0; d < 64; ++d) {
            x = x * 1103515245u + 12345u;
            game.sha256 += kHex[(x >> 16) & 0xF];
        }
        append_game(text, game);
        if (text.size() + 300 >= size_bytes) break;
        text += ",\n";
    }
    return text + kTail;
}

namespace {

void append_value(const json::Value& value, std::string& out) {
    switch (value.kind) {
        case json::Value::Boolean:
            out += value.boolean ? "true" : "false";
            return;
        case json::Value::Number: {
            // %g would print "inf", which JSON lacks; 1e999 is out of range for a double and reads
            // back as infinity.
            if (std::isinf(value.number)) {
                out += value.number < 0 ? "-1e999" : "1e999";
                return;
            }
            char text[40];
            // 17 significant digits are enough for a double to read back exactly.
            std::snprintf(text, sizeof text, "%.17g", value.number);
            out += text;
            return;
        }
        case json::Value::String:
            out += json_string(value.string);
            return;
        case json::Value::Array:
            out += '[';
            for (std::size_t i = 0; i < value.array.size(); ++i) {
                if (i != 0) out += ", ";
                append_value(value.array[i], out);
            }
            out += ']';
            return;
        case json::Value::Object:
            out += "{\n";
            for (std::size_t i = 0; i < value.members.size(); ++i) {
                if (i != 0) out += ",\n";
                out += json_string(value.members[i].first);
                out += " : ";
                append_value(value.members[i].second, out);
            }
            out += "\n}";
            return;
        // Null and any other kind print as null.
        default:
            out += "null";
    }
}

}  // namespace

std::string json_text(const json::Value& value) {
    std::string out;
    append_value(value, out);
    return out;
}

bool same_json(const json::Value& a, const json::Value& b) {
    // Every field is compared whatever the kind, so fields a kind does not use must match too.
    if (a.kind != b.kind || a.boolean != b.boolean || a.string != b.string) return false;
    if (a.array.size() != b.array.size() || a.members.size() != b.members.size()) return false;
    // The sign bit keeps 0 and -0 apart, which == alone treats as equal; NaN never equals NaN
    // here.
    if (std::signbit(a.number) != std::signbit(b.number) || !(a.number == b.number)) return false;
    for (std::size_t i = 0; i < a.array.size(); ++i)
        if (!same_json(a.array[i], b.array[i])) return false;
    for (std::size_t i = 0; i < a.members.size(); ++i)
        if (a.members[i].first != b.members[i].first || !same_json(a.members[i].second, b.members[i].second))
            return false;
    return true;
}

}  // namespace velkoran::test
