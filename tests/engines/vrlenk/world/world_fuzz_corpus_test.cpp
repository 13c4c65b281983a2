// The fuzz corpus of the second family's scene animations: replayed on every run, and (re)made from the
// writers on request: VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R WorldFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_anim_stream_writer.h"
#include "support/fuzz_corpus.h"
#include "support/vrlenk_world_fuzz_entries.h"

namespace velkoran::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An indexed RLE sprite 6 pixels high and of the given width, its random picture drawn from the
// seed over 256 values.
Bytes Frame(int width, std::uint32_t seed) {
    return write_indexed_rle_sprite(random_rle_picture(width, 6, seed, 256));
}

// Builds the named seed inputs for the animation entry: streams from the writer wrapped with the
// test palette, a palette-wrapped still, a bare direct still and a short run of plain bytes.
FuzzSeeds animation_seeds() {
    FuzzSeeds seeds;
    AnimStreamWriter plain;
    plain.inline_frame(Frame(10, 1))
        .pooled_frame(Frame(12, 2))
        .sound_cue(Bytes(64, 3))
        .inline_frame(Frame(14, 3))
        .pooled_at(0)
        .end(5);
    Bytes animation = paletted_resource(test_palette_555(), plain.bytes());
    // Padded with zeros to at least 600 bytes when the stream is shorter.
    animation.resize(std::max<std::size_t>(animation.size(), 600), 0);
    seeds["inline_pooled_cue"] = animation;

    // Follows a frame with a pooled reference at 0xFFFFFF, raw words, a cue and an op 9 carrying a
    // frame, and writes no end.
    AnimStreamWriter lying;
    lying.inline_frame(Frame(8, 4))
        .pooled_at(0xFFFFFF)
        .word(0x02000000)
        .sound_cue(Bytes(5, 1))
        .op(9, Frame(6, 5))
        .word(0x03FFFFFF)
        .word(0x01FFFFFF);
    seeds["lying_words"] = paletted_resource(test_palette_555(), lying.bytes());

    // Frames across the bank's first chunk.
    AnimStreamWriter longer;
    for (int f = 0; f < 24; ++f)
        longer.inline_frame(
            write_indexed_rle_sprite(random_rle_picture(400, 8, static_cast<std::uint32_t>(f), 256)));
    longer.end(24);
    seeds["across_chunks"] = paletted_resource(test_palette_555(), longer.bytes());

    seeds["indexed_still"] = paletted_resource(test_palette_555(), Frame(16, 7));
    seeds["direct_still"] = write_direct_rle_sprite(random_rle_picture(9, 4, 8, 0x8000));
    // 519 bytes of 1 with no palette wrapper.
    seeds["short"] = Bytes(519, 1);
    return seeds;
}

// Ties the corpus name to its seed builder and to the entry that all three tests below run.
const FuzzTarget kTargets[] = {
    {"vrlenk_animation_fuzz", animation_seeds, fuzz_vrlenk_animation},
};

TEST(WorldFuzzCorpus, SeedsRunThroughTheEntry) {
    run_fuzz_seeds(kTargets);
}

TEST(WorldFuzzCorpus, WriteSeeds) {
    write_fuzz_seeds(kTargets);
}

// Feeds each committed corpus input to its target's entry.
TEST(WorldFuzzCorpus, ReplaysEveryCommittedInput) {
    replay_fuzz_corpus(kTargets);
}

}  // namespace
}  // namespace velkoran::test
