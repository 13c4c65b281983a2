/*
 * Checks the sprite-decoding routines against inputs built by the test format writers. It covers
 * the RGB555 to RGB565 colour conversion on single words, byte buffers and word vectors, and the
 * in-place conversion of a whole run-length sprite, including where it stops on broken ones. It
 * also covers how DecodeResource sorts resources by kind and size into a palette and frames, and
 * how ParseAnimationStream walks a stream of frame, cue and end words. Each expectation comes from
 * a picture or stream built in the test. Frames and cues are checked to point inside the input
 * bytes.
 */
#include "engines/vrlenk/data/sprite_decoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_anim_stream_writer.h"

namespace vrlenk {
namespace {

using velkoran::test::AnimStreamWriter;
using velkoran::test::RlePicture;
using Bytes = std::vector<std::uint8_t>;

TEST(Rgb555To565, KeepsEveryChannelAndLeavesTheLowGreenBitClear) {
    // Red bits 10-14 move up to 11-15, green bits 5-9 move up to 6-10, and blue stays put. So
    // 0x7FFF gives 0xF800 | 0x07C0 | 0x001F = 0xFFDF, with bit 5 left 0. Bit 15 of the input, set
    // in 0x8000, is dropped.
    const std::pair<std::uint16_t, std::uint16_t> cases[] = {
        {0x7FFF, 0xFFDF}, {0x001F, 0x001F}, {0x03E0, 0x07C0},
        {0x7C00, 0xF800}, {0x0000, 0x0000}, {0x8000, 0x0000},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Rgb555To565(in), out) << std::hex << in;
    // The loop checks all 65536 inputs field by field, so the top bit and every channel value are
    // covered. ASSERT stops at the first bad word instead of logging thousands of failures.
    for (std::uint32_t v = 0; v <= 0xFFFF; ++v) {
        const std::uint16_t c = Rgb555To565(static_cast<std::uint16_t>(v));
        ASSERT_EQ(c >> 11, (v >> 10) & 31) << v;
        ASSERT_EQ((c >> 6) & 31, (v >> 5) & 31) << v;
        ASSERT_EQ((c >> 5) & 1, 0) << v;
        ASSERT_EQ(c & 31, v & 31) << v;
    }
}

TEST(Rgb555To565, ConvertsLittleEndianWordsInPlaceNoFurtherThanAsked) {
    // Three little-endian words, then a ninth guard byte. Only the first six bytes change: FF 7F,
    // read as 0x7FFF, becomes DF FF for 0xFFDF, and 0xAB stays.
    Bytes bytes = {0xFF, 0x7F, 0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C, 0xAB};
    Rgb555To565(bytes, 3);
    EXPECT_EQ(bytes, (Bytes{0xDF, 0xFF, 0x1F, 0x00, 0xC0, 0x07, 0x00, 0x7C, 0xAB}));
    Bytes odd = {0xFF, 0x7F, 0xE0};
    // A count far past the buffer is cut to the whole words present. Three bytes hold one word,
    // and the trailing byte is left as it was.
    Rgb555To565(odd, 1000);
    EXPECT_EQ(odd, (Bytes{0xDF, 0xFF, 0xE0})) << "one whole word there, the odd byte is no word";

    std::vector<std::uint16_t> words = {0x7FFF, 0x03E0};
    Rgb555To565(words);
    EXPECT_EQ(words, (std::vector<std::uint16_t>{0xFFDF, 0x07C0}));
}

// Applies f to each opaque pixel of a copy and leaves kRleClear pixels alone, giving the picture
// that a converted sprite should encode.
RlePicture Map(RlePicture picture, std::uint16_t (*f)(std::uint16_t)) {
    for (std::int32_t& pixel : picture.pixels)
        if (pixel != velkoran::test::kRleClear) pixel = f(static_cast<std::uint16_t>(pixel));
    return picture;
}

TEST(ConvertRleSprite555, ConvertsEveryOpaquePixelOfAWholeSprite) {
    const RlePicture picture = velkoran::test::random_rle_picture(300, 7, 5, 0x8000);
    // The sprite converted in place must equal the sprite written from the same picture after its
    // opaque pixels went through Rgb555To565.
    Bytes bytes = velkoran::test::write_direct_rle_sprite(picture);
    ConvertRleSprite555(bytes);
    EXPECT_EQ(bytes, velkoran::test::write_direct_rle_sprite(
                         Map(picture, [](std::uint16_t v) { return Rgb555To565(v); })));
}

// Sprites that lie: the conversion stops at the first row it cannot trust and never touches a byte past
// the span it was given (the guard bytes after it).
TEST(ConvertRleSprite555, BrokenSpritesStopTheConversionInsideTheirBytes) {
    // A row is a run byte, its little-endian pixel words and a 0 end byte, six bytes in all. The
    // converted row differs only in the first pixel (0x7FFF to 0xFFDF), since 0x001F converts to
    // itself.
    const Bytes good_row = {2, 0xFF, 0x7F, 0x1F, 0x00, 0};  // 2 pixels, end
    const Bytes converted_row = {2, 0xDF, 0xFF, 0x1F, 0x00, 0};
    struct Case {
        std::string name;
        Bytes sprite;
        Bytes expected;
    };
    // Builds a width-2 sprite of height h from a row-size table and raw row bytes, so each case
    // can state sizes that disagree with the data.
    const auto raw = [](std::uint16_t h, std::vector<std::uint16_t> sizes, Bytes data) {
        return velkoran::test::write_raw_rle_sprite(2, h, sizes, data);
    };
    Bytes two_rows = good_row;
    two_rows.insert(two_rows.end(), good_row.begin(), good_row.end());
    Bytes first_converted = converted_row;
    first_converted.insert(first_converted.end(), good_row.begin(), good_row.end());
    // In each bad case the rows before the bad one are converted and nothing after. With sizes {6,
    // 0} only the first six-byte row changes; a size of 3 cuts the second row's run; 7 reaches
    // past the data. Forty rows need a row table longer than the six data bytes, height 0 converts
    // nothing, and three bytes are too short for a header.
    const Case cases[] = {
        {"row size 0 on the second row", raw(2, {6, 0}, two_rows), raw(2, {6, 0}, first_converted)},
        {"run past its row", raw(2, {6, 3}, two_rows), raw(2, {6, 3}, first_converted)},
        {"row past the bytes", raw(2, {6, 7}, two_rows), raw(2, {6, 7}, first_converted)},
        {"run past the bytes", raw(1, {6}, Bytes{2, 0xFF, 0x7F}), raw(1, {6}, Bytes{2, 0xFF, 0x7F})},
        {"row table past the bytes", raw(40, {6}, good_row), raw(40, {6}, good_row)},
        {"no rows", raw(0, {}, good_row), raw(0, {}, good_row)},
        {"row of its end byte only", raw(2, {1, 6}, Bytes{0, 2, 0xFF, 0x7F, 0x1F, 0x00, 0}),
         raw(2, {1, 6}, Bytes{0, 2, 0xDF, 0xFF, 0x1F, 0x00, 0})},
        {"skips cost one byte", raw(1, {5}, Bytes{0x83, 1, 0xE0, 0x03, 0}),
         raw(1, {5}, Bytes{0x83, 1, 0xC0, 0x07, 0})},
        {"three bytes", Bytes{1, 0, 1}, Bytes{1, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes guarded = c.sprite;
        // Four guard bytes, each a word that would change if converted, sit after the sprite. The
        // span covers only the sprite, so any overrun shows up as a changed guard.
        guarded.insert(guarded.end(), {0xFF, 0x7F, 0xFF, 0x7F});
        ConvertRleSprite555(std::span<std::uint8_t>(guarded).first(c.sprite.size()));
        Bytes expected = c.expected;
        expected.insert(expected.end(), {0xFF, 0x7F, 0xFF, 0x7F});
        EXPECT_EQ(guarded, expected);
    }
}

// Wraps bytes as a loaded scene resource of the given kind, whose size field matches the byte
// count.
SceneResource Resource(std::uint8_t kind, Bytes bytes) {
    SceneResource resource;
    resource.kind = kind;
    resource.size = static_cast<std::uint32_t>(bytes.size());
    resource.bytes = std::move(bytes);
    resource.loaded = true;
    return resource;
}

TEST(DecodeResource, KindsAndSizes) {
    const std::vector<std::uint16_t> colours = velkoran::test::test_palette_555();
    const Bytes sprite = velkoran::test::write_indexed_rle_sprite(RlePicture{3, 2, {1, 2, 3, 4, 5, 6}});
    const Bytes still = velkoran::test::paletted_resource(colours, sprite);
    const Bytes palette_only = velkoran::test::palette_bytes(colours);
    struct Case {
        std::string name;
        SceneResource resource;
        bool ok;
        bool palette;
        std::size_t frames;
        std::int32_t frame_count;
        std::uint16_t first_width;
    };
    // Only the low three bits of the kind count, so 0x23 decodes as 3. Kind 3 needs at least its
    // 512-byte palette: 511 bytes fail, and a palette alone gives one frame of width 0. Kind 4 has
    // no palette, and even 3 bytes give a width-0 frame. Kind 1 with only a palette has no frames,
    // and kinds 6 and 0 are not decoded.
    const Case cases[] = {
        {"indexed still", Resource(3, still), true, true, 1, 1, 3},
        {"indexed still, streamed bit", Resource(0x23, still), true, true, 1, 1, 3},
        {"indexed still of 511 bytes", Resource(3, Bytes(511, 1)), false, false, 0, 0, 0},
        {"indexed still of its palette only", Resource(3, palette_only), true, true, 1, 1, 0},
        {"direct still", Resource(4, sprite), true, false, 1, 1, 3},
        {"direct still of 3 bytes", Resource(4, Bytes{1, 2, 3}), true, false, 1, 1, 0},
        {"animation of its palette only", Resource(1, palette_only), true, true, 0, 0, 0},
        {"animation of 100 bytes", Resource(1, Bytes(100, 0)), false, false, 0, 0, 0},
        {"sound", Resource(6, Bytes(100, 0)), false, false, 0, 0, 0},
        {"no bytes", Resource(3, {}), false, false, 0, 0, 0},
        {"kind 0", Resource(0, still), false, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedResource decoded = DecodeResource(c.resource);
        EXPECT_EQ(decoded.kind, c.resource.kind & 7);
        EXPECT_EQ(decoded.ok, c.ok);
        EXPECT_EQ(decoded.has_palette, c.palette);
        EXPECT_EQ(decoded.PaletteColours().size(), c.palette ? 256u : 0u);
        ASSERT_EQ(decoded.frames.size(), c.frames);
        EXPECT_EQ(decoded.frame_count, c.frame_count);
        if (c.frames != 0) {
            EXPECT_EQ(decoded.frames[0].width, c.first_width);
        }
        if (c.palette) {
            // Entry 200 is compared to show the whole 256-colour palette is read in order, not
            // only its start.
            EXPECT_EQ(decoded.palette[200], colours[200]);
        }
    }
}

TEST(DecodeResource, FramesViewTheResourceBytes) {
    const Bytes sprite = velkoran::test::write_indexed_rle_sprite(RlePicture{3, 2, {1, 2, 3, 4, 5, 6}});
    const SceneResource resource = Resource(3, velkoran::test::paletted_resource({}, sprite));
    const DecodedResource decoded = DecodeResource(resource);
    ASSERT_EQ(decoded.frames.size(), 1u);
    // The frame views the resource's own bytes, starting past the 512-byte palette, the 4-byte
    // sprite header and the two 2-byte row sizes. Its length is therefore the sprite's size less
    // those 8 bytes.
    EXPECT_EQ(decoded.frames[0].data.data(), resource.bytes.data() + 512 + 4 + 2 * 2);
    EXPECT_EQ(decoded.frames[0].data.size(), sprite.size() - 8);
}

// What a test sees of a frame: width and marker, compared together.
struct FrameSeen {
    std::uint16_t width;
    std::uint8_t marker;
    bool operator==(const FrameSeen&) const = default;
};

TEST(ParseAnimationStream, WalksInlinePooledCueAndEndWords) {
    const auto sprite = [](std::uint16_t width) {
        RlePicture picture{width, 2, {}};
        picture.pixels.assign(2u * width, 7);
        return velkoran::test::write_indexed_rle_sprite(picture);
    };
    // One row of 14 data bytes: a 4-byte header, one 2-byte row size and the data make exactly 20
    // bytes, so the inline frame has a known length.
    const Bytes twenty =
        velkoran::test::write_raw_rle_sprite(5, 1, std::vector<std::uint16_t>{14}, Bytes(14, 0));
    ASSERT_EQ(twenty.size(), 20u);
    const Bytes cue = {1, 2, 3, 4, 5, 6};
    struct Case {
        std::string name;
        Bytes stream;
        std::vector<FrameSeen> frames;
        std::vector<std::pair<std::uint32_t, std::int32_t>> cues;  // length, frame
        std::int32_t frame_count;
    };
    // Frames are listed as width and marker, which is 0 for inline and 1 for pooled frames in
    // these cases. Cues are listed as length and the index of the frame they follow. The frame
    // count comes from the end word; a walk that stops early leaves it at 0.
    const Case cases[] = {
        {"inline frame then end 2",
         AnimStreamWriter().inline_frame(twenty).word(0x00000002).bytes(),
         {{5, 0}},
         {},
         2},
        {"pooled frames follow each other",
         AnimStreamWriter().pooled_frame(sprite(4)).pooled_frame(sprite(6)).end(2).bytes(),
         {{4, 1}, {6, 1}},
         {},
         2},
        {"pooled frame past the stream", AnimStreamWriter().pooled_at(5000).end(1).bytes(), {{0, 1}}, {}, 1},
        {"pooled length cut to the stream",
         AnimStreamWriter().pooled_at(8).end(9).word(0x00FFFFFF).raw(sprite(3)).bytes(),
         {{3, 1}},
         {},
         9},
        {"cue between frames",
         AnimStreamWriter().inline_frame(sprite(2)).sound_cue(cue).inline_frame(sprite(3)).end(2).bytes(),
         {{2, 0}, {3, 0}},
         {{6, 1}},
         2},
        {"other operations are skipped",
         AnimStreamWriter().op(5, cue).inline_frame(sprite(8)).end(1).bytes(),
         {{8, 0}},
         {},
         1},
        {"inline frame shorter than a header",
         AnimStreamWriter().inline_frame(Bytes{1, 0, 1}).end(1).bytes(),
         {{0, 0}},
         {},
         1},
        {"data past the stream stops the walk",
         AnimStreamWriter().inline_frame(sprite(3)).word(0x01000100).end(4).bytes(),
         {{3, 0}},
         {},
         0},
        {"no end word",
         AnimStreamWriter().inline_frame(sprite(3)).raw(Bytes{0, 0, 0}).bytes(),
         {{3, 0}},
         {},
         0},
        {"empty stream", Bytes{}, {}, {}, 0},
    };
    // Each stream is parsed into a fresh result. Every cue, and every frame with non-empty data,
    // must lie within the stream; cut frames with empty data are exempt.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedResource out;
        ParseAnimationStream(c.stream.data(), c.stream.size(), out);
        std::vector<FrameSeen> frames;
        for (const RleSprite& frame : out.frames)
            frames.push_back({frame.width, frame.marker});
        EXPECT_EQ(frames, c.frames);
        std::vector<std::pair<std::uint32_t, std::int32_t>> cues;
        for (const SoundCue& cue_seen : out.sound_cues) {
            cues.emplace_back(cue_seen.length, cue_seen.frame);
            EXPECT_GE(cue_seen.data, c.stream.data());
            EXPECT_LE(cue_seen.data + cue_seen.length, c.stream.data() + c.stream.size());
        }
        EXPECT_EQ(cues, c.cues);
        EXPECT_EQ(out.frame_count, c.frame_count);
        for (const RleSprite& frame : out.frames) {
            if (frame.data.empty()) continue;
            EXPECT_GE(frame.data.data(), c.stream.data());
            EXPECT_LE(frame.data.data() + frame.data.size(), c.stream.data() + c.stream.size());
        }
    }
}

}  // namespace
}  // namespace vrlenk
