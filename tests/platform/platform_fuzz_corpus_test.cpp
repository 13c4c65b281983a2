// The fuzz corpus of the JSON reader: replayed on every run, and (re)made from the writers on request:
// VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R PlatformFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <string>

#include "platform/json.h"
#include "support/fuzz_corpus.h"
#include "support/json_catalog.h"
#include "support/platform_fuzz_entries.h"

namespace velkoran::test {
namespace {

// Documents that parse, then one refused at its end.
FuzzSeeds json_seeds() {
    FuzzSeeds seeds;
    seeds["catalog_small"] = fuzz_bytes(make_catalog_json(700));
    seeds["catalog_three_games"] = fuzz_bytes(make_catalog_json(1500));
    seeds["escapes_and_numbers"] = fuzz_bytes(
        "{\"text\": \"\\u00e9\\ud83d\\ude00 \\\"q\\\" \\\\ \\/ \\b\\f\\n\\r\\t \\u0000 \xd0\x96\",\n"
        " \"numbers\": [0, -0, 1.5e3, 1E+2, 25e-1, -12.5e-3, 1e400, -1e400, "
        "123456789012345678901234567890],\n"
        " \"same\": 1, \"same\": [true, false, null], \"\": {}, \"empty\": []}");
    std::string deep;
    for (int i = 0; i <= json::kMaxDepth; ++i)
        deep += '[';
    for (int i = 0; i <= json::kMaxDepth; ++i)
        deep += ']';
    seeds["deepest_nesting"] = fuzz_bytes(deep);
    seeds["trailing_comma"] = fuzz_bytes("{\"games\": [{\"id\": \"a\"},]}");
    return seeds;
}

const FuzzTarget kTargets[] = {
    {"json_fuzz", json_seeds, fuzz_json},
};

TEST(PlatformFuzzCorpus, SeedsRunThroughTheEntries) {
    run_fuzz_seeds(kTargets);
    // All but the last document parse, so the fuzzer starts from inputs that reach deep code.
    for (const auto& [name, bytes] : json_seeds()) {
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        EXPECT_EQ(json::parse(text).has_value(), name != "trailing_comma") << name;
    }
}

TEST(PlatformFuzzCorpus, WriteSeeds) {
    write_fuzz_seeds(kTargets);
}

TEST(PlatformFuzzCorpus, ReplaysEveryCommittedInput) {
    replay_fuzz_corpus(kTargets);
}

}  // namespace
}  // namespace velkoran::test
