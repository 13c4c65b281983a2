/*
 * Exercises the decoding path for ANIM frames: run-length words expand into 16-bit palette
 * indices, zlib streams inflate under an output cap, AnimFrame decodes lazily and keeps either the
 * result or the failure, a canvas-based pixel bound refuses frames before inflating, and palette
 * lookup turns indices into BGRA bytes for whole entries read from a written MULT file. A replaced
 * operator new, steered by g_fail_new_from_bytes, lets one test make a large allocation fail and
 * then compare heap use through mallinfo2. Tests that change the canvas size call
 * reset_profile_state_for_testing afterwards so later tests see the default profile.
 */
#include "engines/tamrel/resources/anim_frame.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/resources/mult_reader.h"
#include "format_writers/anim_frame_writer.h"
#include "format_writers/mult_writer.h"
#include "support/log_capture.h"
#include "support/replaced_operator_new.h"

namespace {

// While not 0, every operator new of at least this many bytes fails, as it would when memory runs out.
std::size_t g_fail_new_from_bytes = 0;

// With the limit at 1024, a 1023-byte request passes and a 1024-byte one fails; a limit of 0 lets
// everything through.
bool allows_allocation(std::size_t size) {
    return g_fail_new_from_bytes == 0 || size < g_fail_new_from_bytes;
}

}  // namespace

// The test program's operator new, so that a test can make one allocation fail.
const velkoran::test::HeapWatch velkoran::test::kHeapWatch{allows_allocation};

namespace tamrel {
namespace {

using velkoran::LogLevel;
using velkoran::test::LogCapture;
using velkoran::test::MultEntrySpec;
using velkoran::test::MultFileWriter;
using velkoran::test::pack_anim_frame;
using velkoran::test::raw_deflate;
using velkoran::test::zlib_compress;

// The frame only points into `packed`, so the vector must outlive every use of the returned frame.
AnimFrame frame_over(const std::vector<std::uint8_t>& packed, std::int32_t width, std::int32_t height) {
    AnimFrame f;
    f.packed = packed.data();
    f.packed_size = packed.size();
    f.width = width;
    f.height = height;
    return f;
}

// Each little-endian word holds the index in its low 12 bits and the run length minus one in its
// high 4: 0xF005 is sixteen 5s, 0x0FFF one 4095, and 0x1001 then 0x0002 give 1, 1, 2 with the odd
// fifth byte dropped.
TEST(RunLength, ExpandsWordsAndIgnoresATrailingByte) {
    const std::uint8_t sixteen_fives[] = {0x05, 0xF0};
    EXPECT_EQ(expand_rle_indices(sixteen_fives, 2), std::vector<std::uint16_t>(16, 5));
    const std::uint8_t one_4095[] = {0xFF, 0x0F};
    EXPECT_EQ(expand_rle_indices(one_4095, 2), std::vector<std::uint16_t>{4095});
    const std::uint8_t five_bytes[] = {0x01, 0x10, 0x02, 0x00, 0x77};
    EXPECT_EQ(expand_rle_indices(five_bytes, 5), (std::vector<std::uint16_t>{1, 1, 2}));
    EXPECT_TRUE(expand_rle_indices(five_bytes, 1).empty());
    EXPECT_TRUE(expand_rle_indices(nullptr, 0).empty());
    // The third argument caps the output: sixteen indices against a cap of 15 throws instead of
    // returning.
    EXPECT_THROW(expand_rle_indices(sixteen_fives, 2, 15), OutputLimitExceeded);
}

// Raw deflate lacks the zlib header, so it must be rejected with the exact message, and a stream
// cut in half must throw rather than return partial output.
TEST(Inflate, RoundTripsAndFailsOnBrokenStreams) {
    const std::vector<std::uint8_t> plain(100000, 0x42);
    EXPECT_EQ(inflate_bytes(zlib_compress(plain).data(), zlib_compress(plain).size()),
              plain);  // regrows many times
    EXPECT_TRUE(inflate_bytes(nullptr, 0).empty());

    const std::vector<std::uint8_t> raw = raw_deflate(plain);
    try {
        inflate_bytes(raw.data(), raw.size());
        FAIL() << "raw deflate accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "zlib inflate failed");
    }
    std::vector<std::uint8_t> truncated = zlib_compress(plain);
    truncated.resize(truncated.size() / 2);
    EXPECT_THROW(inflate_bytes(truncated.data(), truncated.size()), std::runtime_error);
}

TEST(Inflate, OutputIsCappedWhereverTheStreamEnds) {
    const std::vector<std::uint8_t> plain(4096, 1);
    const std::vector<std::uint8_t> packed = zlib_compress(plain);
    // The cap is inclusive: output equal to it passes, one byte more throws, and a cap of 0 only
    // admits a stream that inflates to nothing.
    EXPECT_EQ(inflate_bytes(packed.data(), packed.size(), 4096).size(), 4096u);  // exactly at the cap
    EXPECT_THROW(inflate_bytes(packed.data(), packed.size(), 4095), OutputLimitExceeded);
    EXPECT_THROW(inflate_bytes(packed.data(), packed.size(), 0), OutputLimitExceeded);
    const std::vector<std::uint8_t> empty = zlib_compress({});
    EXPECT_TRUE(inflate_bytes(empty.data(), empty.size(), 0).empty());
}

TEST(Inflate, StreamIsFreedWhenTheOutputCannotGrow) {
    const std::vector<std::uint8_t> packed = zlib_compress(std::vector<std::uint8_t>(1 << 16, 0));
    // A 64 KiB run of zeros compresses small enough that the first output buffer stays under the
    // 1024-byte limit, so the failure comes from regrowing while zlib's stream is still open.
    ASSERT_LT(packed.size() * 4 + 256, 1024u);  // the first output buffer is allowed, its regrowth is not
    const std::size_t in_use_before = mallinfo2().uordblks;
    // The baseline is taken before failing allocations are switched on, and the limit is cleared
    // before the checks so gtest's own allocations are not refused.
    g_fail_new_from_bytes = 1024;
    bool threw = false;
    try {
        inflate_bytes(packed.data(), packed.size());
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    g_fail_new_from_bytes = 0;
    const std::size_t in_use_after = mallinfo2().uordblks;
    EXPECT_TRUE(threw);
    // zlib's state and window (about 40 KB) were ended, not left behind.
    EXPECT_LT(in_use_after, in_use_before + 1024);
}

// `i / 5 + 1` gives runs of five equal indices (1,1,1,1,1,2,...) over the 24 pixels of a 6x4
// frame.
TEST(AnimFrame, DecodesOnceAndKeepsTheResult) {
    std::vector<std::uint16_t> pixels(6 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint16_t>(i / 5 + 1);
    const std::vector<std::uint8_t> packed = pack_anim_frame(pixels);
    AnimFrame f = frame_over(packed, 6, 4);
    EXPECT_EQ(f.indices(), pixels);
    EXPECT_TRUE(f.inflated_done());
    EXPECT_TRUE(f.indices_done());
    // The same data pointer on a second call shows the indices are cached, not decoded again.
    const std::uint16_t* first = f.indices().data();
    EXPECT_EQ(f.indices().data(), first);

    // A default frame with no packed data decodes to nothing and still counts as done.
    AnimFrame empty;
    EXPECT_TRUE(empty.indices().empty());
    EXPECT_TRUE(empty.indices_done());
}

TEST(AnimFrame, BrokenFramesStayEmptyAndAreNotRetried) {
    const std::vector<std::uint16_t> pixels(64, 3);
    struct Case {
        const char* label;
        std::vector<std::uint8_t> packed;
        std::int32_t width;
        std::int32_t height;
    };
    const std::vector<std::uint8_t> words = velkoran::test::encode_rle_indices(pixels);
    // 2 x 2 pixels, but a stream that inflates to a megabyte of run words.
    const std::vector<std::uint8_t> bomb = zlib_compress(std::vector<std::uint8_t>(1 << 20, 0));
    // 4 x 4 pixels whose runs cover 64.
    const std::vector<std::uint8_t> too_many_runs = zlib_compress(words);
    // Each case breaks a different step: missing zlib header, non-zlib bytes, inflated size far
    // past 2x2, 64 runs for 16 pixels, zero width, and a size above any canvas bound.
    const Case cases[] = {
        {"raw deflate", raw_deflate(words), 8, 8},
        {"garbage", {1, 2, 3, 4, 5, 6}, 8, 8},
        {"inflates past the frame", bomb, 2, 2},
        {"runs past the frame", too_many_runs, 4, 4},
        {"no pixels", too_many_runs, 0, 8},
        {"more pixels than any real frame", too_many_runs, 65536, 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        AnimFrame f = frame_over(c.packed, c.width, c.height);
        EXPECT_TRUE(f.indices().empty());
        EXPECT_TRUE(f.indices_done());
        EXPECT_EQ(log.count(LogLevel::Warning), 1u);
        EXPECT_TRUE(log.contains("AnimFrame: cannot "));
        // Calling both accessors again must not log a second warning, so the failure itself is
        // remembered.
        f.inflated();
        f.indices();
        EXPECT_EQ(log.count(LogLevel::Warning), 1u);  // never decoded twice
    }
}

// What a frame may cost follows the canvas, as a picture's does: at most eight canvases of pixels (never
// more than 32 Mpx), refused before anything is inflated with one line that states the bound.
TEST(AnimFrame, FramesPastEightCanvasesAreRefusedBeforeInflating) {
    struct Case {
        const char* label;
        CanvasSize canvas;
        std::int32_t width, height;
        bool whole_frame;     // packed with every pixel the size claims, else a few
        const char* refusal;  // the bound the log line states; null: decoded
    };
    // 3200x1200 is 3,840,000 pixels, exactly 8 x 800 x 600; 3200x1201 is 3,843,200 and over. A
    // 320x200 canvas still yields the 800x600 bound, 1600x1200 allows 15,360,000, and 4000x3000
    // would allow 96,000,000 but is held to 33,554,432, which 8192x4097 (33,562,624) exceeds.
    const Case cases[] = {
        {"eight canvases", {800, 600}, 3200, 1200, true, nullptr},
        {"one row more", {800, 600}, 3200, 1201, true, "3200x1201 is more than 3840000 pixels (8 canvases)"},
        {"a small canvas counts as 800x600", {320, 200}, 3200, 1201, false, "more than 3840000 pixels"},
        {"a larger canvas allows more", {1600, 1200}, 3200, 1201, true, nullptr},
        {"never more than 32 Mpx",
         {4000, 3000},
         8192,
         4097,
         false,
         "8192x4097 is more than 33554432 pixels (8 canvases)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        set_canvas_size(c.canvas);
        const std::size_t pixels = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height);
        // Refused cases pack only 64 indices: the bound is checked before inflating, so the stream
        // need not match the claimed size.
        std::vector<std::uint16_t> indices(c.whole_frame ? pixels : 64);
        for (std::size_t i = 0; i < indices.size(); ++i)
            indices[i] = static_cast<std::uint16_t>(i / 40 % 7);
        const std::vector<std::uint8_t> packed = pack_anim_frame(indices);
        LogCapture log;
        AnimFrame f = frame_over(packed, c.width, c.height);
        if (c.refusal == nullptr) {
            EXPECT_EQ(f.indices(), indices);
            EXPECT_EQ(log.count(LogLevel::Warning), 0u);
            continue;
        }
        // An empty inflated buffer confirms the refusal happened before any inflation.
        EXPECT_TRUE(f.inflated().empty());
        EXPECT_TRUE(f.indices().empty());
        EXPECT_EQ(log.count(LogLevel::Warning), 1u);
        EXPECT_TRUE(log.contains("AnimFrame: cannot decode frame: "));
        EXPECT_TRUE(log.contains(c.refusal));
    }

    // The same bound for an entry decoded into a picture.
    MultFileWriter w;
    // 3201x1200 is 3,841,200 pixels; the entry holds just 64 indices, so the expected message
    // proves the bound is checked before the pixel count.
    const std::int32_t chunk = w.add_chunk();
    w.add_entry(chunk, MultEntrySpec::anim_indices("huge", 3201, 1200, std::vector<std::uint16_t>(64, 1)));
    mult::MultReader reader(std::make_unique<mult::MemoryBlobSource>(w.build()));
    ASSERT_NE(reader.entry(chunk, 0), nullptr);
    set_canvas_size({800, 600});
    try {
        decode_entry_to_bgra(*reader.entry(chunk, 0), reader.palette().data(), reader.palette().size());
        FAIL() << "an entry past the bound decoded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ANIM entry of 3201x1200 is more than 3840000 pixels (8 canvases)");
    }
    // Restores the default canvas that set_canvas_size changed above.
    reset_profile_state_for_testing();
}

// Stored words keep alpha in the top byte and the low three bytes reversed for output: 0x80AABBCC
// becomes 0x80CCBBAA. Alpha 0 means opaque except at index 0, where it means fully transparent; a
// nonzero alpha at index 0 is kept (0x40112233 gives 0x40332211).
TEST(Palette, EffectiveAlphaAndByteOrder) {
    std::vector<std::uint32_t> palette(4094, 0);
    palette[0] = 0x00112233;  // stored alpha 0 at index 0: transparent
    palette[1] = 0x00445566;  // stored alpha 0 elsewhere: opaque
    palette[2] = 0x80AABBCC;
    palette[3] = 0x7F010203;
    struct Case {
        std::uint16_t index;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {0, 0}, {1, 0xFF665544}, {2, 0x80CCBBAA}, {4095, 0xFF000000}, {4094, 0xFF000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(palette_color_bgra(palette.data(), palette.size(), c.index), c.expected) << c.index;
    palette[0] = 0x40112233;
    EXPECT_EQ(palette_color_bgra(palette.data(), palette.size(), 0), 0x40332211u);
    // An empty palette still treats index 0 as transparent, while a null palette gives opaque
    // black for any other index.
    EXPECT_EQ(palette_color_bgra(palette.data(), 0, 0), 0u);
    EXPECT_EQ(palette_color_bgra(nullptr, 0, 7), 0xFF000000u);
}

TEST(DecodeEntry, MakesBgraPixels) {
    MultFileWriter w;
    w.set_color(1, 10, 20, 30, 0);     // opaque by the zero-alpha rule
    w.set_color(2, 40, 50, 60, 0x80);  // half
    const std::int32_t chunk = w.add_chunk();
    w.add_entry(chunk, MultEntrySpec::anim_indices("f", 3, 2, {0, 1, 2, 4095, 1, 1}));
    w.add_entry(chunk, MultEntrySpec::anim_indices("short", 3, 2, {1, 1, 1, 1, 1}));
    w.add_entry(chunk, MultEntrySpec::anim_indices("long", 2, 2, std::vector<std::uint16_t>(40, 1)));
    w.add_entry(chunk, MultEntrySpec::plain("plain"));
    w.add_entry(chunk, MultEntrySpec::anim_indices("flat", 0, 2, {}));
    mult::MultReader reader(std::make_unique<mult::MemoryBlobSource>(w.build()));
    const std::vector<std::uint32_t>* palette = nullptr;
    ASSERT_NE(reader.entry(chunk, 0), nullptr);
    palette = &reader.palette();

    const DecodedImage image =
        decode_entry_to_bgra(*reader.entry(chunk, 0), palette->data(), palette->size());
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    // Per pixel: index 0 is transparent zeros, index 1 gets alpha 255 from the zero-alpha rule,
    // index 2 keeps 0x80, and 4095 falls back to opaque black; bytes come out in the order given
    // to set_color.
    const std::vector<std::uint8_t> expected = {0, 0, 0, 0,   10, 20, 30, 255, 40, 50, 60, 0x80,
                                                0, 0, 0, 255, 10, 20, 30, 255, 10, 20, 30, 255};
    EXPECT_EQ(image.pixels, expected);

    // "short" has 5 indices for 6 pixels and "long" 40 for 4; both must fail with the same
    // mismatch message naming the entry's position.
    for (const std::int32_t position : {1, 2}) {
        try {
            decode_entry_to_bgra(*reader.entry(chunk, position), palette->data(), palette->size());
            FAIL() << "pixel count accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "RLE pixel count mismatch for chunk 1 entry " + std::to_string(position));
        }
    }
    // A non-ANIM entry is refused before any pixel work.
    try {
        decode_entry_to_bgra(*reader.entry(chunk, 3), palette->data(), palette->size());
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "decode_entry_to_bgra requires ANIM entry");
    }
    // A width of 0 is refused by its own check rather than reaching the pixel-count comparison.
    try {
        decode_entry_to_bgra(*reader.entry(chunk, 4), palette->data(), palette->size());
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ANIM entry has zero dimensions");
    }
}

}  // namespace
}  // namespace tamrel
