/*
 * Checks sound_length_ms, which reads a sound's length in milliseconds from its bytes or from the
 * count of its lip-sync levels. The byte formats covered are RIFF/WAVE holding PCM, ADPCM or a
 * wrapped stream, Ogg Vorbis, and MPEG audio with an optional ID3 tag in front. When neither the
 * bytes nor the levels tell a length, it gives nothing. The helpers build RIFF chunks, Ogg files
 * and runs of MPEG frames, then patch single fields in place so that each case aims at one header
 * field. Any length must stay within what the file's bytes could last at 500 bytes a second,
 * rounded up; the hostile and truncated cases check this.
 */
#include "engines/tamrel/media/sound_length.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "format_writers/audio_signals.h"
#include "format_writers/wav_writer.h"
#include "support/encoded_audio_writer.h"
#include "support/ogg_vorbis_writer.h"

namespace tamrel {
namespace {

using velkoran::test::RiffChunk;

// Lays out the 16 bytes of a WAVE format chunk: tag, channels, rate, bytes a second, block size
// and bits, at offsets 0, 2, 4, 8, 12 and 14.
std::vector<std::uint8_t> format_chunk(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                                       std::uint32_t bytes_per_second, std::uint16_t block_align,
                                       std::uint16_t bits) {
    std::vector<std::uint8_t> fmt(16);
    std::memcpy(fmt.data(), &tag, 2);
    std::memcpy(fmt.data() + 2, &channels, 2);
    std::memcpy(fmt.data() + 4, &rate, 4);
    std::memcpy(fmt.data() + 8, &bytes_per_second, 4);
    std::memcpy(fmt.data() + 12, &block_align, 2);
    std::memcpy(fmt.data() + 14, &bits, 2);
    return fmt;
}

// A RIFF/WAVE file made of one format chunk and a data chunk of data_bytes bytes of 0x80; when
// declared is set, it is written as the data chunk's size in place of the real one.
std::vector<std::uint8_t> wave(const std::vector<std::uint8_t>& fmt, std::size_t data_bytes,
                               std::optional<std::uint32_t> declared = std::nullopt) {
    const std::vector<RiffChunk> chunks = {{"fmt ", fmt, std::nullopt},
                                           {"data", std::vector<std::uint8_t>(data_bytes, 0x80), declared}};
    return velkoran::test::write_riff_wave(chunks);
}

std::vector<std::uint8_t> ogg_of(int frames, int rate) {
    return velkoran::test::write_ogg_vorbis(velkoran::test::sine_wave(frames, 1, rate, 440.0), 1, rate);
}

// Where the Vorbis identification header's rate and the last page's granule position lie.
std::size_t ogg_rate_at(const std::vector<std::uint8_t>& ogg) {
    // An Ogg page header is 27 bytes, with its segment count in byte 26, and the segment table
    // follows it. In the Vorbis identification packet, the rate comes 12 bytes in, after the type
    // byte, the six letters and the version and channel fields.
    return 27 + ogg[26] + 12;
}
std::size_t ogg_last_granule_at(const std::vector<std::uint8_t>& ogg) {
    const std::string text(ogg.begin(), ogg.end());
    // The last page begins at the last "OggS"; its granule position starts 6 bytes further on,
    // after the capture pattern, the version and the header type.
    return text.rfind("OggS") + 6;
}

// rate is the sample rate the lip-sync levels are timed at.
std::optional<std::int32_t> length_of(const std::vector<std::uint8_t>& file,
                                      const std::vector<std::uint8_t>& levels = {}, int rate = 44100) {
    return sound_length_ms(file, levels, rate);
}

using velkoran::test::write_mpeg_frames;

// Writes value big-endian, the byte order of the Xing fields.
void put_be32(std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i)
        file[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// MPEG 1 layer III, 128 kbit/s, 44100 Hz, stereo: 417 bytes a frame of 1152 samples (26.12 ms).
constexpr std::uint32_t kMp3Header = 0xFFFB9000u;
// 128000 bit/s × 1152 samples / 8 / 44100 Hz comes to 417.96 bytes; without the padding bit, each
// frame is 417 bytes.
constexpr std::size_t kMp3FrameBytes = 417;
// Its first frame as a "Xing" header counting the frames: after the header and 32 bytes of side
// information, the tag, its flags (1: the count is there), the count.
std::vector<std::uint8_t> xing_counted(std::size_t frames, std::uint32_t told) {
    // Offset 36 is the 4 header bytes plus 32 bytes of side information for MPEG 1 stereo. The
    // count in told need not match the frames actually written.
    std::vector<std::uint8_t> file = write_mpeg_frames(kMp3Header, kMp3FrameBytes, frames);
    std::memcpy(file.data() + 36, "Xing", 4);
    put_be32(file, 40, 1);
    put_be32(file, 44, told);
    return file;
}

TEST(SoundLengthTest, ReadsTheLengthOfEachKindOfSoundFile) {
    using velkoran::test::WavEncoding;
    // Both last half a second: 22050 frames at 44100 Hz, and 11025 frames at 22050 Hz.
    const auto tone = velkoran::test::to_s16(velkoran::test::sine_wave(22050, 1, 44100, 440.0));
    const auto stereo = velkoran::test::to_s16(velkoran::test::sine_wave(11025, 2, 22050, 440.0));
    const std::vector<std::uint8_t> ogg = ogg_of(11025, 22050);
    // 1600 bytes at the 16000 bytes a second given in its format chunk make 100 ms.
    const std::vector<std::uint8_t> mp3_data(1600, 0xAA);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::vector<std::uint8_t> levels;
        std::optional<std::int32_t> min_ms;  // nothing: the bytes tell no length
        std::int32_t max_ms;
    };
    // min_ms and max_ms bound the answer. IMA ADPCM may reach 520 ms because its length comes from
    // bytes a second and its last block is padded. Ten level bytes give 40 levels of 512 samples,
    // 20480 samples at 44100 Hz or 464.4 ms, which is expected as 465.
    const Case cases[] = {
        {"16-bit PCM, mono, 44100 Hz", velkoran::test::write_wav(tone, {}), {}, 500, 500},
        {"8-bit PCM, stereo, 22050 Hz",
         velkoran::test::write_wav(stereo, {WavEncoding::Pcm8, 2, 22050}),
         {},
         500,
         500},
        {"IMA ADPCM (by its bytes per second, the last block padded)",
         velkoran::test::write_wav(tone, {WavEncoding::ImaAdpcm, 1, 44100}),
         {},
         500,
         520},
        {"Ogg Vorbis, 22050 Hz", ogg, {}, 500, 500},
        {"Ogg Vorbis inside RIFF", velkoran::test::wrap_in_wave(ogg, 0x674f, 1, 22050), {}, 500, 500},
        {"MPEG layer 3 inside RIFF (16000 bytes a second)",
         wave(format_chunk(85, 1, 22050, 16000, 1, 0), mp3_data.size()),
         {},
         100,
         100},
        {"an odd chunk padded to an even size before the format",
         velkoran::test::write_riff_wave(
             std::vector<RiffChunk>{{"LIST", {'x', 'y', 'z', 0}, 3u},
                                    {"fmt ", format_chunk(1, 1, 44100, 88200, 2, 16), std::nullopt},
                                    {"data", std::vector<std::uint8_t>(44100, 0), std::nullopt}}),
         {},
         500,
         500},
        {"a WAV with a trailer: the header's length", velkoran::test::write_wav(tone, {}),
         std::vector<std::uint8_t>(4, 0), 500, 500},
        {"unknown bytes with a trailer of 40 levels: 40 x 512 samples", std::vector<std::uint8_t>(600, 7),
         std::vector<std::uint8_t>(10, 0), 465, 465},
        {"unknown bytes", std::vector<std::uint8_t>(600, 7), {}, std::nullopt, 0},
        {"nothing", {}, {}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<std::int32_t> ms = length_of(c.file, c.levels);
        // A case with no minimum expects no length at all.
        if (!c.min_ms) {
            EXPECT_FALSE(ms.has_value());
            continue;
        }
        ASSERT_TRUE(ms.has_value());
        EXPECT_GE(*ms, *c.min_ms);
        EXPECT_LE(*ms, c.max_ms);
    }
}

// An MP3 file tells its length by the frame count of its first frame's header, else by its bit rate;
// an ID3 tag in front is passed over.
TEST(SoundLengthTest, ReadsTheLengthOfAnMp3File) {
    // An ID3v2 tag with one title frame goes in front of the same 40 frames; the length must come
    // out the same as without the tag.
    const velkoran::test::Id3Frame title{"TIT2", {3, 'D', 'e', 'd'}, std::nullopt};
    std::vector<std::uint8_t> tagged_cbr = velkoran::test::write_id3v2_tag(std::span(&title, 1));
    const std::vector<std::uint8_t> cbr = write_mpeg_frames(kMp3Header, kMp3FrameBytes, 40);
    tagged_cbr.insert(tagged_cbr.end(), cbr.begin(), cbr.end());
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::int32_t min_ms, max_ms;
    };
    // 40 × 417 bytes × 8 / 128000 bit/s is 1042.5 ms. For MPEG 2, 50 × 104 bytes × 8 / 32000 is
    // exactly 1300 ms, by bit rate rather than 50 × 576 samples, which would give 1306. Twenty
    // counted Xing frames × 1152 / 44100 is 522.4 ms, read as 523.
    std::vector<Case> cases = {
        {"40 frames at 128 kbit/s: their bytes at the bit rate", cbr, 1042, 1043},
        {"the same behind an ID3 tag", tagged_cbr, 1042, 1043},
        {"MPEG 2 layer III, 22050 Hz, 32 kbit/s: 576 samples a frame of 104 bytes",
         write_mpeg_frames(0xFFF34000u, 104, 50), 1300, 1300},
        {"a Xing header counting 20 frames of the 40 there", xing_counted(40, 20), 523, 523},
    };
    if (velkoran::test::has_mp3_encoder()) {
        // Half a second at 22050 Hz, as an encoder writes it (its delay and last frame's padding on top).
        const auto tone = velkoran::test::sine_wave(11025, 1, 22050, 440.0);
        cases.push_back({"an encoded file", velkoran::test::write_mp3(tone, 1, 22050, 32000), 500, 650});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<std::int32_t> ms = length_of(c.file);
        ASSERT_TRUE(ms.has_value());
        EXPECT_GE(*ms, c.min_ms);
        EXPECT_LE(*ms, c.max_ms);
    }
    // The skip comes after the loop, so the built-in cases are still checked when there is no
    // encoder.
    if (!velkoran::test::has_mp3_encoder()) GTEST_SKIP() << "no MP3 encoder for an encoded file";
}

// A hostile header gives no length, or one no longer than its bytes could last at the slowest pace.
TEST(SoundLengthTest, AHostileHeaderGivesNoLengthOrABoundedOne) {
    // 16-bit mono PCM at 44100 Hz, 88200 bytes a second, with a block size of 2.
    const std::vector<std::uint8_t> pcm = format_chunk(1, 1, 44100, 88200, 2, 16);
    const std::vector<std::uint8_t> ogg = ogg_of(4410, 44100);
    // Copies the Ogg file and writes value little-endian over bytes bytes starting at at, the byte
    // order Ogg and Vorbis use.
    const auto patched_ogg = [&](std::size_t at, std::uint64_t value, std::size_t bytes) {
        std::vector<std::uint8_t> file = ogg;
        for (std::size_t i = 0; i < bytes; ++i)
            file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        return file;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::optional<std::int32_t> ms;  // exact; nothing: no length
    };
    const std::vector<std::uint8_t> huge_trailer_file(100, 7);
    // The bytes' cap is the file size × 1000 / 500, rounded up. A 16-byte format and 8820 data
    // bytes make 8864 bytes, so 17728 ms. At 1 Hz the 4410 blocks would last 4410 s, so the cap
    // wins. A data size past the end counts the 8820 bytes present, 100 ms at 88200 bytes a
    // second. The four-frame Xing file caps at 1668 bytes, 3336 ms.
    const Case cases[] = {
        {"rate 0", wave(format_chunk(1, 1, 0, 0, 2, 16), 8820), std::nullopt},
        {"rate 1: the bytes' cap", wave(format_chunk(1, 1, 1, 2, 2, 16), 8820), (8864 * 1000 + 499) / 500},
        {"rate 2^32 - 1", wave(format_chunk(1, 1, 0xFFFFFFFFu, 0, 2, 16), 8820), 1},
        {"block size 0", wave(format_chunk(1, 1, 44100, 88200, 0, 16), 8820), std::nullopt},
        {"compressed, 0 bytes a second", wave(format_chunk(85, 1, 44100, 0, 1, 0), 8820), std::nullopt},
        {"compressed, 1 byte a second: the bytes' cap", wave(format_chunk(85, 1, 44100, 1, 1, 0), 8820),
         (8864 * 1000 + 499) / 500},
        {"data size past the end: the bytes there", wave(pcm, 8820, 0xFFFFFFF0u), 100},
        {"format chunk past the end",
         velkoran::test::write_riff_wave(
             std::vector<RiffChunk>{{"fmt ", pcm, 0x7FFFFFFFu}, {"data", {1, 2, 3, 4}, std::nullopt}}),
         std::nullopt},
        {"format chunk too short", wave(std::vector<std::uint8_t>(pcm.begin(), pcm.begin() + 10), 8820),
         std::nullopt},
        {"data before any format",
         velkoran::test::write_riff_wave(
             std::vector<RiffChunk>{{"data", std::vector<std::uint8_t>(64, 0), std::nullopt}}),
         std::nullopt},
        {"Ogg rate 0", patched_ogg(ogg_rate_at(ogg), 0, 4), std::nullopt},
        {"Ogg rate 1: the bytes' cap", patched_ogg(ogg_rate_at(ogg), 1, 4),
         static_cast<std::int32_t>((ogg.size() * 1000 + 499) / 500)},
        {"Ogg granule 2^63 - 1: the bytes' cap",
         patched_ogg(ogg_last_granule_at(ogg), 0x7FFFFFFFFFFFFFFFu, 8),
         static_cast<std::int32_t>((ogg.size() * 1000 + 499) / 500)},
        {"Ogg without a Vorbis header", patched_ogg(ogg_rate_at(ogg) - 11, 'x', 1), std::nullopt},
        {"MP3 of free bit rate", write_mpeg_frames(0xFFFB0000u, kMp3FrameBytes, 4), std::nullopt},
        {"MP3 of the reserved sample rate", write_mpeg_frames(0xFFFB9C00u, kMp3FrameBytes, 4), std::nullopt},
        {"MP3 of the reserved version", write_mpeg_frames(0xFFEB9000u, kMp3FrameBytes, 4), std::nullopt},
        {"an ID3 tag running past the end",
         {'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F, 0xFF, 0xFB},
         std::nullopt},
        {"an ID3 tag of a size not syncsafe",
         {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xFB, 0x90, 0},
         std::nullopt},
        {"a Xing count of 2^32 - 1 frames: the bytes' cap", xing_counted(4, 0xFFFFFFFFu),
         (4 * kMp3FrameBytes * 1000 + 499) / 500},
    };
    // Every expectation is exact, and nullopt must match nullopt.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(length_of(c.file), c.ms);
    }
    // A trailer of 65535 levels bytes at a rate of 1 Hz lasts no longer than the file could.
    const std::optional<std::int32_t> trailer =
        length_of(huge_trailer_file, std::vector<std::uint8_t>(65535, 0), 1);
    ASSERT_TRUE(trailer.has_value());
    // The cap counts file and trailer bytes together: (100 + 65535) × 1000 / 500 = 131270 ms. That
    // is far below 262140 levels of 512 samples each at 1 Hz.
    EXPECT_EQ(*trailer, (100 + 65535) * 1000 / 500);
}

// Each file is cut at every length from 0 up to its full size. Whatever length a cut gives must
// stay within that cut's own bytes' cap plus 1 ms for rounding.
TEST(SoundLengthTest, EveryCutOfAFileStaysBoundedByItsBytes) {
    const auto tone = velkoran::test::to_s16(velkoran::test::sine_wave(4410, 1, 44100, 440.0));
    const std::vector<std::uint8_t> ogg = ogg_of(4410, 44100);
    for (const std::vector<std::uint8_t>& file :
         {velkoran::test::write_wav(tone, {}), ogg, velkoran::test::wrap_in_wave(ogg, 0x674f, 1, 44100),
          xing_counted(3, 3)}) {
        for (std::size_t size = 0; size <= file.size(); ++size) {
            // Copied so that a read past the cut lands outside the buffer.
            const std::vector<std::uint8_t> cut(file.begin(),
                                                file.begin() + static_cast<std::ptrdiff_t>(size));
            const std::optional<std::int32_t> ms = length_of(cut);
            if (ms) {
                ASSERT_LE(*ms, static_cast<std::int64_t>(size) * 1000 / 500 + 1) << size;
            }
        }
    }
}

}  // namespace
}  // namespace tamrel
