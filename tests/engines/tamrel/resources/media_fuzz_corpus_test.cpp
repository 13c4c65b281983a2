// The fuzz corpora of the mult, ANIM frame and TIFF readers: replayed on every run, and (re)made from the
// writers on request: VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R MediaFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "format_writers/anim_frame_writer.h"
#include "format_writers/mult_writer.h"
#include "format_writers/tiff_writer.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "support/fuzz_corpus.h"
#include "support/media_fuzz_entries.h"

namespace velkoran::test {
namespace {

namespace fs = std::filesystem;
using Seeds = FuzzSeeds;

// Each value is (x / 3 + y) % 7, so values stay in 0..6 and repeat in threes along a row, shifting
// by one each row. For example, row 0 of width 5 reads 0 0 0 1 1, giving short runs for the
// packers.
std::vector<std::uint16_t> gradient(int width, int height) {
    std::vector<std::uint16_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(static_cast<std::uint16_t>((x / 3 + y) % 7));
    return pixels;
}

// Three mult files. The first has ANIM index entries and plain and link entries across two chunks.
// The second has four chunks, with an extra entry in chunk 1 whose size word is forced to 0. The
// third has one chunk that declares five entries but holds one.
Seeds mult_seeds() {
    Seeds seeds;
    {
        MultFileWriter w;
        const std::int32_t frames = w.add_chunk();
        w.add_entry(frames, MultEntrySpec::anim_indices("Walk", 5, 4, gradient(5, 4)));
        w.add_entry(frames, MultEntrySpec::anim_indices("Stand", 3, 3, std::vector<std::uint16_t>(9, 4095)));
        const std::int32_t names = w.add_chunk();
        w.add_entry(names, MultEntrySpec::plain("Hero", {"Ivan", "12"}));
        w.add_entry(names, MultEntrySpec::link("walk", frames, 0));
        // Entry 1 of the names chunk is the "walk" link, so "loop" resolves in two steps to the
        // first frame entry.
        w.add_entry(names, MultEntrySpec::link("loop", names, 1));
        seeds["frames_links_names"] = fuzz_input_from_mult_file(w.build());
    }
    {
        MultFileWriter w;
        for (int c = 0; c < 4; ++c) {
            const std::int32_t chunk = w.add_chunk();
            w.add_entry(chunk, MultEntrySpec::plain("obj" + std::to_string(c)));
        }
        MultEntrySpec clamped = MultEntrySpec::plain("rest");
        // A size word of 0, which the reader stretches to the rest of the chunk.
        clamped.size_override = 0;
        w.add_entry(1, clamped);
        seeds["four_chunks"] = fuzz_input_from_mult_file(w.build());
    }
    {
        MultFileWriter w;
        const std::int32_t chunk = w.add_chunk();
        w.add_entry(chunk, MultEntrySpec::anim_indices("a", 16, 2, gradient(16, 2)));
        // Five declared against one present, so the reader must stop at the bytes.
        w.set_declared_count(chunk, 5);
        seeds["overcounted"] = fuzz_input_from_mult_file(w.build());
    }
    return seeds;
}

// Puts width and height in front of the packed frame as little-endian 16-bit words. For example, a
// width of 12 becomes the bytes 0x0C, 0x00.
std::vector<std::uint8_t> anim_input(std::uint16_t width, std::uint16_t height,
                                     const std::vector<std::uint8_t>& packed) {
    std::vector<std::uint8_t> input = {
        static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
        static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8)};
    input.insert(input.end(), packed.begin(), packed.end());
    return input;
}

Seeds anim_seeds() {
    Seeds seeds;
    seeds["gradient_12x9"] = anim_input(12, 9, pack_anim_frame(gradient(12, 9)));
    seeds["long_runs_40x2"] = anim_input(40, 2, pack_anim_frame(std::vector<std::uint16_t>(80, 17)));
    seeds["one_pixel"] = anim_input(1, 1, pack_anim_frame(std::vector<std::uint16_t>{0}));
    // Three raw bytes deflated directly, not produced by pack_anim_frame, for a 2x1 frame.
    seeds["odd_byte"] = anim_input(2, 1, zlib_compress(std::vector<std::uint8_t>{0x01, 0x10, 0x55}));
    return seeds;
}

// TIFF seeds in RGBA, RGB, grey and grey-with-alpha; three compressions on a 9x4 grey image in
// two-row strips; 16-bit grey; and 1-bit.
Seeds tiff_seeds() {
    Seeds seeds;
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 6 * 5; ++i)
        rgba.insert(rgba.end(), {static_cast<std::uint8_t>(i * 8), 30, 200, 255});
    seeds["rgba_6x5"] = make_rgba_tiff(6, 5, rgba);
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < 4 * 4; ++i)
        rgb.insert(rgb.end(), {static_cast<std::uint8_t>(i), 100, 7});
    seeds["rgb_4x4"] = make_rgb_tiff(4, 4, rgb);
    seeds["grey_8x3"] = make_gray_tiff(8, 3, std::vector<std::uint8_t>(24, 0x80));
    seeds["grey_alpha_3x2"] = make_gray_alpha_tiff(3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // Each compression code is paired with the name that goes into the seed's key.
    const std::pair<const char*, std::uint16_t> compressions[] = {
        {"lzw", 5}, {"deflate", 8}, {"packbits", 32773}};
    for (const auto& [name, scheme] : compressions) {
        TiffSpec spec;
        spec.width = 9;
        spec.height = 4;
        spec.compression = scheme;
        spec.rows_per_strip = 2;
        spec.pixels.assign(36, 0);
        for (std::size_t i = 0; i < spec.pixels.size(); ++i)
            spec.pixels[i] = static_cast<std::uint8_t>(i / 5);
        seeds[std::string("grey_") + name] = write_tiff(spec);
    }
    TiffSpec sixteen;
    sixteen.width = 3;
    sixteen.height = 2;
    sixteen.bits_per_sample = 16;
    // Twelve bytes: six samples of two bytes each.
    sixteen.pixels.assign(12, 0x7A);
    seeds["grey16_3x2"] = write_tiff(sixteen);
    TiffSpec bilevel;
    bilevel.width = 10;
    bilevel.height = 2;
    bilevel.bits_per_sample = 1;
    // Ten 1-bit pixels fit in two bytes per row, so two rows take four bytes.
    bilevel.pixels = {0xF0, 0x40, 0x0F, 0x80};
    seeds["bilevel_10x2"] = write_tiff(bilevel);
    return seeds;
}

// Each target pairs a corpus name with its seed maker and the entry that consumes inputs. All
// three tests hand this table to the shared helpers.
const FuzzTarget kTargets[] = {
    {"mult_fuzz", mult_seeds, fuzz_mult_file},
    {"anim_frame_fuzz", anim_seeds, fuzz_anim_frame},
    {"tiff_fuzz", tiff_seeds, fuzz_tiff},
};

TEST(MediaFuzzCorpus, SeedsRunThroughTheEntries) {
    run_fuzz_seeds(kTargets);
    // The seeds decode for real, so the fuzzers start from inputs that reach deep code.
    const Seeds tiffs = tiff_seeds();
    for (const auto& [name, bytes] : tiffs) {
        // Every TIFF seed must really decode as a mask, not merely pass through the entry.
        EXPECT_TRUE(tamrel::decode_mask_tiff(bytes.data(), bytes.size())) << name;
    }
}

TEST(MediaFuzzCorpus, WriteSeeds) {
    write_fuzz_seeds(kTargets);
}

TEST(MediaFuzzCorpus, ReplaysEveryCommittedInput) {
    replay_fuzz_corpus(kTargets);
}

}  // namespace
}  // namespace velkoran::test
