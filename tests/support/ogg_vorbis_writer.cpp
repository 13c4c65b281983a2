/*
 * Encodes interleaved float samples into an Ogg Vorbis byte stream with libvorbisenc, and damages
 * one page of such a stream. The writer follows libvorbis's order: the headers go out first on
 * pages of their own, then audio is fed in blocks of up to 4096 frames. Each analysed block passes
 * through bitrate management into packets and pages, until a page carries the end-of-stream flag.
 * damage_ogg_page finds pages by their capture pattern and reads granule positions from the page
 * headers.
 */
#include "support/ogg_vorbis_writer.h"

#include <gtest/gtest.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstring>

namespace velkoran::test {

std::vector<std::uint8_t> write_ogg_vorbis(std::span<const float> samples, int channels, int sample_rate,
                                           float quality) {
    std::vector<std::uint8_t> out;
    vorbis_info info;
    vorbis_info_init(&info);
    // A refused setup records a non-fatal test failure and returns an empty vector, clearing only
    // the info it has initialised.
    if (vorbis_encode_init_vbr(&info, channels, sample_rate, quality) != 0) {
        ADD_FAILURE() << "vorbis_encode_init_vbr refused " << channels << " ch at " << sample_rate << " Hz";
        vorbis_info_clear(&info);
        return out;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 0x56454c4b);

    ogg_page page;
    ogg_packet packet;
    auto put_page = [&out](const ogg_page& p) {
        out.insert(out.end(), p.header, p.header + p.header_len);
        out.insert(out.end(), p.body, p.body + p.body_len);
    };

    ogg_packet header, header_comment, header_code;
    vorbis_analysis_headerout(&dsp, &comment, &header, &header_comment, &header_code);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &header_comment);
    ogg_stream_packetin(&stream, &header_code);
    // Flushing, rather than paging out, puts the three headers on pages of their own, so audio
    // starts on a fresh page.
    while (ogg_stream_flush(&stream, &page) != 0)
        put_page(page);

    // A trailing partial frame is dropped: 7 samples in stereo make 3 frames.
    const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
    constexpr std::size_t kBlock = 4096;
    bool end_of_stream = false;
    std::size_t done = 0;
    while (!end_of_stream) {
        const std::size_t n = std::min(kBlock, frames - done);
        // Once every frame is written, writing zero frames tells libvorbis that the input has
        // ended, so its last packets and the end-of-stream page follow.
        if (n == 0) {
            vorbis_analysis_wrote(&dsp, 0);
        } else {
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
            // De-interleaves into one buffer per channel: in stereo, frame 5 of channel 1 comes
            // from samples[11].
            for (std::size_t i = 0; i < n; ++i)
                for (int ch = 0; ch < channels; ++ch)
                    buffer[ch][i] = samples[(done + i) * static_cast<std::size_t>(channels) +
                                            static_cast<std::size_t>(ch)];
            vorbis_analysis_wrote(&dsp, static_cast<int>(n));
            done += n;
        }
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet) != 0) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page) != 0) {
                    put_page(page);
                    if (ogg_page_eos(&page) != 0) end_of_stream = true;
                }
            }
        }
    }

    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

std::int64_t damage_ogg_page(std::vector<std::uint8_t>& ogg, std::size_t from_end) {
    std::vector<std::size_t> pages;
    for (std::size_t i = 0; i + 27 <= ogg.size(); ++i) {
        if (std::memcmp(ogg.data() + i, "OggS", 4) == 0) pages.push_back(i);
    }
    // Audio pages only: the first two hold the headers.
    if (pages.size() < from_end + 4) return -1;
    // from_end 0 picks the last page; the size check keeps page - 1 at index 2 or later, past the
    // two header pages.
    const std::size_t page = pages.size() - 1 - from_end;
    const auto granule = [&](std::size_t index) {
        std::int64_t value = 0;
        for (int b = 7; b >= 0; --b)
            value = (value << 8) | ogg[pages[index] + 6 + static_cast<std::size_t>(b)];
        return value;
    };
    // Flips the byte 60 past the page start, or the file's last byte when that would lie beyond
    // the end.
    ogg[std::min(pages[page] + 60, ogg.size() - 1)] ^= 0x5a;
    return granule(page) - granule(page - 1);
}

}  // namespace velkoran::test
