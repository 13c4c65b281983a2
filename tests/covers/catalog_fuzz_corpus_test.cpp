// The fuzz corpus of the games catalog: replayed on every run, and (re)made from the writer on request:
// VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R CatalogFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "covers/games_catalog.h"
#include "support/catalog_fuzz_entry.h"
#include "support/fuzz_corpus.h"
#include "support/json_catalog.h"

namespace velkoran::test {
namespace {

// A well-formed digest; odd_entries drops its first character to get a short one, and three_games
// swaps its first six characters for uppercase hex.
const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Copies each char as one byte, so the seed is the exact JSON text.
std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Seed names key the map; SeedsReachTheEntries relies on only "empty_games" giving an empty
// catalog, so every other seed must keep at least one accepted entry.
FuzzSeeds catalog_seeds() {
    FuzzSeeds seeds;
    seeds["empty_games"] = bytes_of(catalog_json({}, "\"version\": 3"));
    seeds["three_games"] = bytes_of(catalog_json({
        {"brenko3", "covers/brenko3.png", false, 48213, kDigest},
        {"vorlenk1", "/static/vorlenk1.jpg", true},
        {"orvastel", "//cdn.example/o.png?v=2#x", false, 0, "ABCDEF" + kDigest.substr(6)},
    }));
    // What a careless server might send: refused hosts, bad digests, odd sizes, repeated ids.
    seeds["odd_entries"] = bytes_of(catalog_json({
        {"remote", "http://remote.example/r.png"},
        {"userinfo", "http://localhost:x@remote.example/"},
        {"short-digest", "s.png", false, 7, kDigest.substr(1)},
        {"brenko3", "covers/second.png"},
        {"brenko3", "../up/../b.png", false, 18446744073709549568ull},
        {"..", "x.png"},
        {"bad id", "x.png"},
    }));
    seeds["generated"] = bytes_of(make_catalog_json(4096));
    return seeds;
}

// One table feeds both the writer and the replay, so the written seeds and the replayed corpus
// belong to the same target and entry point.
const FuzzTarget kTargets[] = {
    {"catalog_fuzz", catalog_seeds, fuzz_catalog},
};

// Each seed must pass the fuzz entry and also parse, so the seeds reach past the JSON parser into
// the entries.
TEST(CatalogFuzzCorpus, SeedsReachTheEntries) {
    for (const auto& [name, bytes] : catalog_seeds()) {
        SCOPED_TRACE(name);
        fuzz_catalog(bytes.data(), bytes.size());
        const std::string text(bytes.begin(), bytes.end());
        const auto catalog = parse_catalog(text, "https://catalog.example/api/v1/games.json");
        ASSERT_TRUE(catalog.has_value());
        EXPECT_EQ(catalog->empty(), name == "empty_games");
    }
}

TEST(CatalogFuzzCorpus, WriteSeeds) {
    write_fuzz_seeds(kTargets);
}

TEST(CatalogFuzzCorpus, ReplaysEveryCommittedInput) {
    replay_fuzz_corpus(kTargets);
}

}  // namespace
}  // namespace velkoran::test
