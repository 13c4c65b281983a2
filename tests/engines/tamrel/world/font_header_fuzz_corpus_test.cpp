// The fuzz corpus of the game font's header: replayed on every run, and (re)made from the writer on request:
// VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R FontHeaderFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/tamrel/world/text_renderer.h"
#include "support/font_header_fuzz_entry.h"
#include "support/fuzz_corpus.h"
#include "support/truetype_writer.h"

namespace velkoran::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A point size byte, then the font.
Bytes at_points(std::uint8_t point_size, const Bytes& font) {
    Bytes input{static_cast<std::uint8_t>(point_size - 1)};
    input.insert(input.end(), font.begin(), font.end());
    return input;
}

TrueTypeSpec::Table table(std::string tag, Bytes body, std::optional<std::uint32_t> offset = std::nullopt) {
    return {std::move(tag), std::move(body), offset};
}

Bytes font(std::vector<TrueTypeSpec::Table> tables, std::optional<std::uint16_t> count = std::nullopt) {
    return truetype_bytes({std::move(tables), count});
}

FuzzSeeds font_header_seeds() {
    FuzzSeeds seeds;
    const Bytes head = truetype_head_table(2048, -434, 1854);
    seeds["head_only"] = at_points(16, font({table("head", head)}));
    seeds["head_after_others"] =
        at_points(21, font({table("cmap", Bytes(24, 1)), table("glyf", Bytes(40, 2)), table("head", head)}));
    seeds["small_em"] = at_points(12, font({table("head", truetype_head_table(16, -4, 12))}));
    seeds["count_past_the_directory"] = at_points(16, font({table("head", head)}, 40));
    seeds["head_offset_past_the_end"] = at_points(16, font({table("head", head, 0xFFFFFFF0u)}));
    return seeds;
}

const FuzzTarget kFontHeaderTargets[] = {{"font_header_fuzz", font_header_seeds, fuzz_font_header}};

TEST(FontHeaderFuzzCorpus, SeedsRunThroughTheEntry) {
    run_fuzz_seeds(kFontHeaderTargets);
    // The well-formed seeds give a box, so the fuzzer starts from inputs that reach the scaling.
    for (const char* name : {"head_only", "head_after_others", "small_em"}) {
        const Bytes input = font_header_seeds().at(name);
        EXPECT_TRUE(tamrel::font_box_metrics_of(Bytes(input.begin() + 1, input.end()), input[0] + 1)) << name;
    }
}

TEST(FontHeaderFuzzCorpus, WriteSeeds) {
    write_fuzz_seeds(kFontHeaderTargets);
}

TEST(FontHeaderFuzzCorpus, ReplaysEveryCommittedInput) {
    replay_fuzz_corpus(kFontHeaderTargets);
}

}  // namespace
}  // namespace velkoran::test
