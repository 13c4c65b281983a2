/*
 * Tests decoding Ogg Vorbis from memory. MemoryCursor gives read, seek and tell over a byte block,
 * VorbisMemStream loads and checks the headers, and VorbisMemStreamInstance decodes planar blocks,
 * rewinds and seeks. open_decoder gives an interleaved AudioDecoder whose samples must match the
 * planar instance's. Fixtures encode a generated sine with a test writer so the decoded sound can
 * be compared with its source. Further cases cut or damage files, expecting the cut page to be
 * lost, OV_HOLE to be kept as the error after a damaged page, rates below kMinSourceRate to be
 * refused and channels to be capped at eight.
 */
#include "backends/audio/vorbis_mem_stream.h"

#include <vorbis/vorbisfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "format_writers/audio_signals.h"
#include "support/ogg_vorbis_writer.h"

namespace velkoran {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(MemoryCursor, ReadCopiesWhatIsLeftInWholeElements) {
    const std::uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The cursor is {data, size, position}.
    MemoryCursor cursor{data, sizeof(data), 0};
    std::uint8_t out[16] = {};
    // Like fread, the read returns whole elements: two 4-byte elements copy eight bytes and
    // advance the position to 8.
    EXPECT_EQ(memory_cursor_read(out, 4, 2, &cursor), 2u);
    EXPECT_EQ(cursor.position, 8u);
    EXPECT_EQ(out[7], 7);
    // Two bytes left make no whole element, so the read returns 0 but still moves the position to
    // the end and copies those two bytes to the start of out.
    EXPECT_EQ(memory_cursor_read(out, 4, 2, &cursor), 0u) << "two bytes left make no whole element";
    EXPECT_EQ(cursor.position, 10u) << "but they are consumed";
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(memory_cursor_read(out, 1, 5, &cursor), 0u);
    EXPECT_EQ(memory_cursor_read(out, 0, 5, &cursor), 0u);
    cursor.position = 0;
    // size * count would overflow here. The read returns 0, and the cursor is left at the end, as
    // tell shows.
    EXPECT_EQ(memory_cursor_read(out, std::numeric_limits<std::size_t>::max(), 2, &cursor), 0u)
        << "a huge request is no overflow";
    EXPECT_EQ(memory_cursor_tell(&cursor), 10);
}

// A seek succeeds only when its target lands within 0..size inclusive; for example, SEEK_END with
// -4 on 10 bytes lands at 6. Targets out of range, offsets that would overflow and an unknown
// whence all return -1 and leave the position where it was.
TEST(MemoryCursor, SeekStaysInsideTheData) {
    const std::uint8_t data[10] = {};
    struct Case {
        std::uint64_t from;
        std::int64_t offset;
        int whence;
        int result;
        std::uint64_t to;
    };
    const Case cases[] = {
        {5, 3, SEEK_SET, 0, 3},
        {5, 10, SEEK_SET, 0, 10},
        {5, 11, SEEK_SET, -1, 5},
        {5, -1, SEEK_SET, -1, 5},
        {5, 2, SEEK_CUR, 0, 7},
        {5, -5, SEEK_CUR, 0, 0},
        {5, -6, SEEK_CUR, -1, 5},
        {5, -4, SEEK_END, 0, 6},
        {5, 1, SEEK_END, -1, 5},
        {5, std::numeric_limits<std::int64_t>::max(), SEEK_CUR, -1, 5},
        {5, std::numeric_limits<std::int64_t>::min(), SEEK_END, -1, 5},
        {5, 0, 42, -1, 5},
    };
    for (const Case& c : cases) {
        MemoryCursor cursor{data, sizeof(data), c.from};
        EXPECT_EQ(memory_cursor_seek(&cursor, c.offset, c.whence), c.result) << c.offset << " " << c.whence;
        EXPECT_EQ(cursor.position, c.to) << c.offset << " " << c.whence;
    }
}

class VorbisMemStreamTest : public ::testing::Test {
  protected:
    static constexpr int kRate = 22050;
    // The source is one second of stereo 441 Hz sine at half amplitude.
    const std::vector<float> source_ = test::sine_wave(kRate, 2, kRate, 441.0, 0.5);  // one second
    const Bytes ogg_ = test::write_ogg_vorbis(source_, 2, kRate, 0.6f);
};

TEST_F(VorbisMemStreamTest, LoadReadsTheHeaders) {
    VorbisMemStream stream;
    ASSERT_TRUE(stream.load(ogg_.data(), static_cast<std::uint32_t>(ogg_.size())));
    EXPECT_TRUE(stream.ok());
    EXPECT_EQ(stream.channels(), 2);
    EXPECT_EQ(stream.sample_rate(), kRate);
    EXPECT_EQ(stream.total_frames(), static_cast<std::uint64_t>(kRate));
    EXPECT_DOUBLE_EQ(stream.length_seconds(), 1.0);

    // A failed load also clears the earlier good state. A length of 0 and null data are both
    // refused.
    const Bytes not_ogg(500, 0x41);
    EXPECT_FALSE(stream.load(not_ogg.data(), static_cast<std::uint32_t>(not_ogg.size())));
    EXPECT_FALSE(stream.ok());
    EXPECT_EQ(stream.channels(), 0);
    EXPECT_FALSE(stream.load(ogg_.data(), 0));
    EXPECT_FALSE(stream.load(nullptr, 10));
}

TEST_F(VorbisMemStreamTest, InstanceDecodesEveryFrame) {
    VorbisMemStream stream;
    ASSERT_TRUE(stream.load(ogg_.data(), static_cast<std::uint32_t>(ogg_.size())));
    // get_audio(planar, frames, stride) writes each channel's plane stride floats apart and
    // returns the frames it wrote.
    VorbisMemStreamInstance instance(stream);
    ASSERT_TRUE(instance.opened());
    constexpr std::uint32_t kStride = 1000;
    std::vector<float> planar(2 * kStride);
    std::vector<float> left;
    while (!instance.has_ended()) {
        // The test reads 700 frames at a time into planes 1000 apart and keeps only the left
        // plane; a short read means the end has been reached.
        const std::uint32_t got = instance.get_audio(planar.data(), 700, kStride);
        left.insert(left.end(), planar.begin(), planar.begin() + got);
        if (got < 700) break;
    }
    EXPECT_EQ(left.size(), static_cast<std::size_t>(kRate));
    EXPECT_EQ(instance.frames_delivered(), static_cast<std::uint64_t>(kRate));
    EXPECT_TRUE(instance.has_ended());
    EXPECT_NEAR(instance.position_seconds(), 1.0, 1e-9);
    // Lossy, but the tone is still the tone.
    double error = 0.0;
    for (std::size_t i = 0; i < left.size(); ++i)
        error += std::abs(left[i] - source_[i * 2]);
    EXPECT_LT(error / static_cast<double>(left.size()), 0.02);
    EXPECT_EQ(instance.get_audio(planar.data(), 10, kStride), 0u);

    // rewind clears the ended state. A seek to 0.5 s sets frames_delivered to 11025, and the
    // samples that follow match that point in the first pass.
    instance.rewind();
    EXPECT_FALSE(instance.has_ended());
    EXPECT_EQ(instance.get_audio(planar.data(), 10, kStride), 10u);
    EXPECT_NEAR(planar[5], left[5], 1e-6);
    ASSERT_TRUE(instance.seek(0.5));
    EXPECT_EQ(instance.frames_delivered(), static_cast<std::uint64_t>(kRate / 2));
    EXPECT_EQ(instance.get_audio(planar.data(), 10, kStride), 10u);
    EXPECT_NEAR(planar[3], left[kRate / 2 + 3], 1e-3);
}

TEST_F(VorbisMemStreamTest, TruncatedDataEndsEarly) {
    // The cuts take off 1 byte, 300 bytes and a fifth of the file. A refused load must report
    // ends_early.
    for (const std::size_t keep : {ogg_.size() - 1, ogg_.size() - 300, ogg_.size() * 4 / 5}) {
        SCOPED_TRACE(keep);
        VorbisMemStream stream;
        if (!stream.load(ogg_.data(), static_cast<std::uint32_t>(keep))) {
            EXPECT_TRUE(stream.ends_early()) << "refused only when cut before any whole page of sound";
            continue;
        }
        VorbisMemStreamInstance instance(stream);
        std::vector<float> planar(2 * 4096);
        std::uint64_t total = 0;
        // Reads are capped at 100, so a stream that never ends fails the test instead of hanging
        // it.
        for (int i = 0; i < 100 && !instance.has_ended(); ++i)
            total += instance.get_audio(planar.data(), 4096, 4096);
        EXPECT_TRUE(instance.has_ended()) << "opened " << instance.opened() << " total " << total;
        EXPECT_LE(total, static_cast<std::uint64_t>(kRate));
    }
}

TEST_F(VorbisMemStreamTest, InterleavedReadMatchesThePlanes) {
    VorbisMemStream stream;
    ASSERT_TRUE(stream.load(ogg_.data(), static_cast<std::uint32_t>(ogg_.size())));
    PluginPtr<AudioDecoder> decoder = stream.open_decoder();
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->channels(), 2);
    EXPECT_EQ(decoder->sample_rate(), kRate);
    VorbisMemStreamInstance planar_instance(stream);
    std::vector<float> interleaved(2 * 3000);
    std::vector<float> planar(2 * 3000);
    // Interleaved frame i must equal frame i of the left and right planes exactly.
    ASSERT_EQ(decoder->read(interleaved.data(), 3000), 3000u);
    ASSERT_EQ(planar_instance.get_audio(planar.data(), 3000, 3000), 3000u);
    for (std::size_t i = 0; i < 3000; ++i) {
        ASSERT_EQ(interleaved[i * 2], planar[i]) << i;
        ASSERT_EQ(interleaved[i * 2 + 1], planar[3000 + i]) << i;
    }
    // A rewind through the decoder must give the same 3000 frames again.
    ASSERT_TRUE(decoder->rewind());
    std::vector<float> again(2 * 3000);
    ASSERT_EQ(decoder->read(again.data(), 3000), 3000u);
    EXPECT_EQ(again, interleaved);
}

TEST_F(VorbisMemStreamTest, DamagedPageIsSkippedAndKeptAsAnError) {
    Bytes damaged = test::write_ogg_vorbis(test::sine_wave(6 * kRate, 2, kRate, 441.0, 0.5), 2, kRate, 0.6f);
    // Audio on both sides of it: the page, and the frames up to its granule position, are lost.
    const std::int64_t lost = test::damage_ogg_page(damaged, 1);
    ASSERT_GT(lost, 0);
    VorbisMemStream stream;
    ASSERT_TRUE(stream.load(damaged.data(), static_cast<std::uint32_t>(damaged.size())));
    VorbisMemStreamInstance instance(stream);
    std::vector<float> block(2 * 4096);
    std::uint64_t total = 0;
    // The loop ends when read returns 0.
    while (const std::uint32_t got = instance.read(block.data(), 4096))
        total += got;
    EXPECT_EQ(instance.error(), OV_HOLE);
    EXPECT_GT(static_cast<std::int64_t>(total), 6 * kRate - lost - 2048)
        << "the sound goes on after the lost page";
    EXPECT_LT(static_cast<std::int64_t>(total), 6 * kRate - lost / 2);

    // An instance of a stream that was never loaded reports no error.
    VorbisMemStreamInstance intact(VorbisMemStream{});
    EXPECT_EQ(intact.error(), 0);
}

// A file cut short plays every whole page before the cut, with that length; one cut before its first
// sound is refused. libogg checks each page whole, so the cut page itself is lost.
TEST(VorbisMemStream, AFileCutShortPlaysWhatDecodes) {
    struct Case {
        int seconds;
        std::size_t cut;  // bytes missing at the end; SIZE_MAX: half the file
        bool plays;
    };
    const Case cases[] = {
        {2, 1, true},         {2, 100, true}, {20, 1, true},
        {20, SIZE_MAX, true}, {1, 1, false},  // its only sound page is the cut one
        {2, SIZE_MAX, false},                 // only the headers are whole
    };
    for (const Case& c : cases) {
        const Bytes whole =
            test::write_ogg_vorbis(test::sine_wave(c.seconds * 44100, 2, 44100, 441.0, 0.5), 2, 44100);
        // SIZE_MAX stands for cutting half the file.
        const std::size_t cut = c.cut == SIZE_MAX ? whole.size() / 2 : c.cut;
        SCOPED_TRACE(std::to_string(c.seconds) + " s less " + std::to_string(cut) + " bytes");
        const Bytes bytes(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(cut));
        // walk_ogg_pages must see every cut file as ending early. The whole file at the end of
        // this test reads as complete, with exactly 44100 frames.
        const OggPagesEnd end = walk_ogg_pages(bytes.data(), bytes.size());
        EXPECT_TRUE(end.ends_early);
        VorbisMemStream stream;
        ASSERT_EQ(stream.load(bytes.data(), static_cast<std::uint32_t>(bytes.size())), c.plays);
        if (!c.plays) continue;
        EXPECT_TRUE(stream.ends_early());
        EXPECT_GT(stream.total_frames(), 0u);
        EXPECT_LT(stream.total_frames(), static_cast<std::uint64_t>(c.seconds) * 44100);
        EXPECT_NEAR(stream.length_seconds(), static_cast<double>(stream.total_frames()) / 44100, 1e-9);
        VorbisMemStreamInstance instance(stream);
        std::vector<float> block(2 * 4096);
        std::uint64_t decoded = 0;
        while (const std::uint32_t got = instance.read(block.data(), 4096))
            decoded += got;
        // Every frame in total_frames must decode, no more and no less, and a rewind must give a
        // full block again.
        EXPECT_EQ(decoded, stream.total_frames());
        EXPECT_TRUE(instance.has_ended());
        ASSERT_TRUE(instance.rewind());
        EXPECT_EQ(instance.read(block.data(), 4096), 4096u) << "plays again from the start";
    }
    const Bytes whole = test::write_ogg_vorbis(test::sine_wave(44100, 2, 44100, 441.0, 0.5), 2, 44100);
    const OggPagesEnd end = walk_ogg_pages(whole.data(), whole.size());
    EXPECT_FALSE(end.ends_early);
    EXPECT_EQ(end.frames, 44100u);
}

TEST(VorbisMemStream, RefusesRatesItCannotConvert) {
    for (const int rate : {500, 8000}) {
        const Bytes ogg = test::write_ogg_vorbis(test::sine_wave(rate / 4, 1, rate, 100.0), 1, rate);
        VorbisMemStream stream;
        // Each rate is accepted exactly when it is at least kMinSourceRate.
        EXPECT_EQ(stream.load(ogg.data(), static_cast<std::uint32_t>(ogg.size())), rate >= kMinSourceRate)
            << rate;
    }
}

TEST(VorbisMemStream, KeepsAtMostEightChannels) {
    // The file has ten channels at 8000 Hz, and load keeps eight of them.
    constexpr int kChannels = 10;
    const std::vector<float> source = test::sine_wave(4000, kChannels, 8000, 300.0);
    const Bytes ogg = test::write_ogg_vorbis(source, kChannels, 8000);
    ASSERT_FALSE(ogg.empty());
    VorbisMemStream stream;
    ASSERT_TRUE(stream.load(ogg.data(), static_cast<std::uint32_t>(ogg.size())));
    EXPECT_EQ(stream.channels(), 8);
    VorbisMemStreamInstance instance(stream);
    // Exactly eight planes: writing a ninth would run past the buffer.
    std::vector<float> planar(8 * 512);
    EXPECT_EQ(instance.get_audio(planar.data(), 512, 512), 512u);
}

TEST(VorbisMemStream, InstanceOfABadStreamDeliversNothing) {
    // The junk load fails, so the instance never opens. get_audio must return 0, seek must fail,
    // and rewind must still return.
    VorbisMemStream stream;
    const Bytes junk(100, 7);
    stream.load(junk.data(), static_cast<std::uint32_t>(junk.size()));
    VorbisMemStreamInstance instance(stream);
    EXPECT_FALSE(instance.opened());
    float buffer[16];
    EXPECT_EQ(instance.get_audio(buffer, 8, 8), 0u);
    EXPECT_FALSE(instance.seek(0.0));
    instance.rewind();
}

}  // namespace
}  // namespace velkoran
