#include "covers/games_catalog.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/log.h"
#include "support/json_catalog.h"
#include "support/log_capture.h"

namespace velkoran {
namespace {

using test::CatalogGame;

const std::string kBase = "https://catalog.example/api/v1/games.json";
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The lines logged, each of which must be a warning; the debug lines of the HTTP plugin loaded for the
// first URL judged are passed over.
std::vector<std::string> warnings_logged(const test::LogCapture& log) {
    std::vector<std::string> logged;
    for (const auto& [level, line] : log.lines()) {
        if (level == LogLevel::Debug) continue;
        EXPECT_EQ(level, LogLevel::Warning) << line;
        logged.push_back(line);
    }
    return logged;
}

TEST(ResolveUrlTest, ReferencesAgainstTheCatalogUrl) {
    const struct {
        std::string base;
        std::string reference;
        std::string expected;
    } cases[] = {
        {kBase, "covers/a.png", "https://catalog.example/api/v1/covers/a.png"},
        {kBase, "/a.png", "https://catalog.example/a.png"},
        {kBase, "//cdn.example/a.png", "https://cdn.example/a.png"},
        {"http://127.0.0.1:8080/g.json", "//localhost/a.png", "http://localhost/a.png"},
        {kBase, "https://other.example/a.png", "https://other.example/a.png"},
        {kBase, "http://remote.example/a.png", "http://remote.example/a.png"},
        {kBase, "../b.png", "https://catalog.example/api/v1/../b.png"},
        {kBase, "a.png?size=2#top", "https://catalog.example/api/v1/a.png?size=2#top"},
        {kBase, "HTTPS://x.example/a.png", "https://catalog.example/api/v1/HTTPS://x.example/a.png"},
        {"https://catalog.example", "a.png", "https://catalog.example/a.png"},
        {"https://catalog.example?list=1", "a.png", "https://catalog.example/a.png"},
        {"https://catalog.example#frag", "/a.png", "https://catalog.example/a.png"},
        {"https://catalog.example/dir/g.json?v=2/x#t/y", "a.png", "https://catalog.example/dir/a.png"},
        {"https://catalog.example/dir/", "a.png", "https://catalog.example/dir/a.png"},
        {"https://catalog.example/", "", "https://catalog.example/"},
        {"ab", "a.png", "a.png"},
        {"catalog.json", "a.png", "a.png"},
        {"", "/a.png", "/a.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_url(c.base, c.reference), c.expected) << c.base << " + " << c.reference;
}

TEST(ParseCatalogTest, UnusableDocumentsGiveNoCatalogAndOneWarning) {
    const std::string full = test::catalog_json({{"a", "a.png"}, {"b", "b.png"}});
    const struct {
        std::string text;
        const char* warning;
    } cases[] = {
        {"", "covers: catalog is not valid JSON ("},
        {"not json", "covers: catalog is not valid JSON ("},
        {"{\"games\": []} []", "covers: catalog is not valid JSON (trailing characters at offset"},
        {full.substr(0, full.size() / 2), "covers: catalog is not valid JSON ("},
        {std::string(100000, '['), "covers: catalog is not valid JSON ("},
        {"<!DOCTYPE html><html><body>502 Bad Gateway</body></html>", "covers: catalog is not valid JSON ("},
        {"[]", "covers: catalog has no \"games\" array"},
        {"{\"games\": {}}", "covers: catalog has no \"games\" array"},
        {"{\"games\": null}", "covers: catalog has no \"games\" array"},
        {"{\"Games\": []}", "covers: catalog has no \"games\" array"},
        {"\"games\"", "covers: catalog has no \"games\" array"},
    };
    for (const auto& c : cases) {
        test::LogCapture log;
        EXPECT_FALSE(parse_catalog(c.text, kBase).has_value()) << c.text.substr(0, 60);
        ASSERT_EQ(log.lines().size(), 1u) << c.text.substr(0, 60);
        EXPECT_EQ(log.lines()[0].first, LogLevel::Warning);
        EXPECT_TRUE(log.lines()[0].second.starts_with(c.warning)) << log.lines()[0].second;
    }
    test::LogCapture log;
    EXPECT_FALSE(parse_catalog("{\"games\": [1,]}", kBase));
    EXPECT_TRUE(log.contains(LogLevel::Warning, "at offset 13)")) << log.lines().front().second;
}

TEST(ParseCatalogTest, AnEmptyGamesArrayIsAValidEmptyCatalog) {
    test::LogCapture log;
    const auto catalog = parse_catalog(test::catalog_json({}, "\"version\": 3"), kBase);
    ASSERT_TRUE(catalog.has_value());
    EXPECT_TRUE(catalog->empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST(ParseCatalogTest, ElementRulesInOrder) {
    const std::string upper(kDigest.size(), 'A');
    std::vector<CatalogGame> games = {
        {"full", "covers/full.png", false, 1234, kDigest},
        {"plain", "covers/plain.jpg", true},
        {"upper", "/u.png", false, std::nullopt, "ABCDEF" + kDigest.substr(6)},
        {"short-digest", "s.png", false, 7, kDigest.substr(1)},
        {"g-digest", "g.png", false, std::nullopt, "g" + kDigest.substr(1)},
        {"remote", "http://remote.example/r.png"},
        {"local", "http://127.0.0.1:8080/l.png"},
        {"userinfo", "http://localhost:x@remote.example/r.png"},
        {"cdn", "//cdn.example/c.png", false, 0},
        {"full", "second/full.png"},  // the first element of an id wins
        {"bad id", "x.png"},
        {"..", "x.png"},
        {"empty-url", ""},
        {"empty-plain", "", true},
    };
    std::string text = test::catalog_json(games);
    // Elements the writer does not make: mistyped members, no cover, repeated names, not objects.
    const std::string odd =
        "    1, \"text\", null, [],\n"
        "    {\"id\": 7, \"cover\": \"n.png\"},\n"
        "    {\"id\": \"no-cover\"},\n"
        "    {\"id\": \"numeric-cover\", \"cover\": 5},\n"
        "    {\"id\": \"numeric-url\", \"cover\": {\"url\": 5}},\n"
        "    {\"id\": \"first-name\", \"id\": \"second-name\", \"cover\": \"f.png\", \"cover\": \"s.png\"},\n"
        "    {\"id\": \"sizes-a\", \"cover\": {\"url\": \"a.png\", \"size\": 12.5, \"sha256\": 7}},\n"
        "    {\"id\": \"sizes-b\", \"cover\": {\"url\": \"b.png\", \"size\": -1}},\n"
        "    {\"id\": \"sizes-c\", \"cover\": {\"url\": \"c.png\", \"size\": \"12\"}},\n"
        "    {\"id\": \"sizes-d\", \"cover\": {\"url\": \"d.png\", \"size\": 1e30}},\n"
        "    {\"id\": \"sizes-e\", \"cover\": {\"url\": \"e.png\", \"size\": 18446744073709549568}},\n"
        "    {\"id\": \"no-cover\", \"cover\": \"later.png\"},\n";
    text.insert(text.find("[\n") + 2, odd);

    test::LogCapture log;
    const auto catalog = parse_catalog(text, kBase);
    ASSERT_TRUE(catalog.has_value());

    struct Expected {
        std::string url;
        std::optional<std::uint64_t> size;
        std::string sha256;
    };
    const std::map<std::string, Expected> expected = {
        {"full", {"https://catalog.example/api/v1/covers/full.png", 1234, kDigest}},
        {"plain", {"https://catalog.example/api/v1/covers/plain.jpg", std::nullopt, ""}},
        {"upper", {"https://catalog.example/u.png", std::nullopt, "abcdef" + kDigest.substr(6)}},
        {"short-digest", {"https://catalog.example/api/v1/s.png", 7, ""}},
        {"g-digest", {"https://catalog.example/api/v1/g.png", std::nullopt, ""}},
        {"local", {"http://127.0.0.1:8080/l.png", std::nullopt, ""}},
        {"cdn", {"https://cdn.example/c.png", 0, ""}},
        {"first-name", {"https://catalog.example/api/v1/f.png", std::nullopt, ""}},
        {"sizes-a", {"https://catalog.example/api/v1/a.png", std::nullopt, ""}},
        {"sizes-b", {"https://catalog.example/api/v1/b.png", std::nullopt, ""}},
        {"sizes-c", {"https://catalog.example/api/v1/c.png", std::nullopt, ""}},
        {"sizes-d", {"https://catalog.example/api/v1/d.png", std::nullopt, ""}},
        {"sizes-e", {"https://catalog.example/api/v1/e.png", 18446744073709549568ull, ""}},
        {"no-cover", {"https://catalog.example/api/v1/later.png", std::nullopt, ""}},
    };
    EXPECT_EQ(catalog->size(), expected.size());
    for (const auto& [id, want] : expected) {
        SCOPED_TRACE(id);
        const auto found = catalog->find(id);
        ASSERT_NE(found, catalog->end());
        EXPECT_EQ(found->second.url, want.url);
        EXPECT_EQ(found->second.size, want.size);
        EXPECT_EQ(found->second.sha256, want.sha256);
    }

    const std::vector<std::string> warnings = {
        "covers: catalog entry short-digest: bad sha256 ignored",
        "covers: catalog entry g-digest: bad sha256 ignored",
        "covers: catalog entry remote: url not allowed: http://remote.example/r.png",
        "covers: catalog entry userinfo: url not allowed: http://localhost:x@remote.example/r.png",
    };
    EXPECT_EQ(warnings_logged(log), warnings);
}

// A hostile catalog of 1 MB can hold tens of thousands of unusable entries: the log names the first
// three of each kind and counts the rest in one line, whatever their order.
TEST(ParseCatalogTest, ThousandsOfUnusableEntriesTakeAFewLines) {
    std::vector<CatalogGame> games;
    for (int i = 0; i < 20000; ++i) {
        const std::string n = std::to_string(i);
        if (i % 2 == 0) {
            games.push_back({"remote-" + n, "http://remote.example/" + n + ".png"});
        } else {
            games.push_back({"digest-" + n, n + ".png", false, std::nullopt, "x" + n});
        }
    }
    games.push_back({"kept", "k.png"});

    test::LogCapture log;
    const auto catalog = parse_catalog(test::catalog_json(games), kBase);
    ASSERT_TRUE(catalog.has_value());
    EXPECT_EQ(catalog->size(), 10001u);
    EXPECT_TRUE(catalog->contains("kept"));
    EXPECT_FALSE(catalog->contains("remote-0"));

    const std::vector<std::string> warnings = {
        "covers: catalog entry remote-0: url not allowed: http://remote.example/0.png",
        "covers: catalog entry digest-1: bad sha256 ignored",
        "covers: catalog entry remote-2: url not allowed: http://remote.example/2.png",
        "covers: catalog entry digest-3: bad sha256 ignored",
        "covers: catalog entry remote-4: url not allowed: http://remote.example/4.png",
        "covers: catalog entry digest-5: bad sha256 ignored",
        "covers: catalog: 9997 more entries with a bad sha256 ignored",
        "covers: catalog: 9997 more entries with urls not allowed",
    };
    EXPECT_EQ(warnings_logged(log), warnings);
}

TEST(ParseCatalogTest, AHundredThousandGames) {
    std::vector<CatalogGame> games;
    games.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        const std::string id = "game-" + std::to_string(i);
        games.push_back({id, "c/" + id + ".png", i % 2 == 0, static_cast<std::uint64_t>(i)});
    }
    const auto catalog = parse_catalog(test::catalog_json(games), kBase);
    ASSERT_TRUE(catalog.has_value());
    EXPECT_EQ(catalog->size(), 100000u);
    EXPECT_EQ(catalog->at("game-99999").url, "https://catalog.example/api/v1/c/game-99999.png");
    EXPECT_EQ(catalog->at("game-99999").size, 99999u);
    EXPECT_FALSE(catalog->at("game-99998").size.has_value());
}

}  // namespace
}  // namespace velkoran
