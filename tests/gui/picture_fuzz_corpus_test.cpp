// The fuzz corpus of cover pictures: replayed on every run, and (re)made from the writers on request:
// VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R PictureFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/fuzz_corpus.h"
#include "support/picture_fuzz_entry.h"
#include "support/png_file.h"

namespace velkoran::test {
namespace {

std::vector<std::uint8_t> without_segments(const std::vector<std::uint8_t>& jpeg, std::uint8_t marker) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < jpeg.size();) {
        if (i + 3 < jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] == marker) {
            i += 2 + static_cast<std::size_t>(jpeg[i + 2] << 8 | jpeg[i + 3]);
            continue;
        }
        out.push_back(jpeg[i++]);
    }
    return out;
}

// Seeds of every layout the decoder reads and of the shapes that trouble decoders: a 1-bit 4096x4096 PNG
// of a few KB, a header larger than allowed, interlacing, a progressive JPEG without its Huffman tables.
FuzzSeeds make_picture_seeds() {
    FuzzSeeds seeds;
    const RgbaImage art = gradient_image(24, 16, 5);
    seeds["rgba.png"] = encode_png(art);
    std::vector<std::uint16_t> samples(art.rgba.begin(), art.rgba.end());
    seeds["adam7.png"] = encode_png_raw(24, 16, 4, 8, samples, true);
    std::vector<std::uint16_t> grey(9u * 5u);
    for (std::size_t i = 0; i < grey.size(); ++i)
        grey[i] = static_cast<std::uint16_t>(i * 1000);
    seeds["grey16.png"] = encode_png_raw(9, 5, 1, 16, grey);
    std::vector<std::uint16_t> bits(4096u * 4096u);
    for (std::size_t i = 0; i < bits.size(); ++i)
        bits[i] = ((i % 4096) / 512 + (i / 4096) / 512) % 2;
    seeds["bits4096.png"] = encode_png_raw(4096, 4096, 1, 1, bits);
    seeds["huge.png"] = encode_png_raw(16000, 16000, 4, 8, {});

    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < art.rgba.size(); i += 4)
        rgb.insert(rgb.end(), {art.rgba[i], art.rgba[i + 1], art.rgba[i + 2]});
    seeds["baseline.jpg"] = encode_jpeg(art);
    const std::vector<std::uint8_t> progressive = encode_jpeg_components(24, 16, 3, rgb, true, true);
    seeds["progressive.jpg"] = progressive;
    seeds["no-huffman.jpg"] = without_segments(progressive, 0xC4);
    seeds["no-quant.jpg"] = without_segments(progressive, 0xDB);
    std::vector<std::uint8_t> cmyk;
    for (int i = 0; i < 8 * 8; ++i)
        cmyk.insert(cmyk.end(), {static_cast<std::uint8_t>(i * 4), 30, 200, 255});
    seeds["cmyk.jpg"] = encode_jpeg_components(8, 8, 4, cmyk);
    seeds["grey.jpg"] = encode_jpeg_components(8, 8, 1, std::vector<std::uint8_t>(64, 90));
    seeds["top.tga"] = encode_tga(art, 32, true);
    seeds["bottom.tga"] = encode_tga(art, 24, false);
    return seeds;
}

// Made once: the 4096x4096 one takes a while to write.
FuzzSeeds picture_seeds() {
    static const FuzzSeeds seeds = make_picture_seeds();
    return seeds;
}

const FuzzTarget kTargets[] = {
    {"cover_picture_fuzz", picture_seeds, fuzz_cover_picture},
};

TEST(PictureFuzzCorpus, SeedsRunThroughTheEntry) {
    const FuzzSeeds seeds = picture_seeds();
    for (const auto& [name, bytes] : seeds) {
        SCOPED_TRACE(name);
        fuzz_cover_picture(bytes.data(), bytes.size());
    }
    EXPECT_LT(seeds.at("bits4096.png").size(), 64u << 10) << "a few KB that declare 64 MB of pixels";
}

TEST(PictureFuzzCorpus, WriteSeeds) {
    write_fuzz_seeds(kTargets);
}

TEST(PictureFuzzCorpus, ReplaysEveryCommittedInput) {
    replay_fuzz_corpus(kTargets);
}

}  // namespace
}  // namespace velkoran::test
