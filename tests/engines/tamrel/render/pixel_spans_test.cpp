#include "engines/tamrel/render/pixel_spans.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace tamrel::spans {
namespace {

constexpr std::uint32_t kSpanSentinel = 0xC3A5965Au;

const char* build_name(Path path) {
    switch (path) {
        case Path::plain:
            return "plain";
        case Path::sse2:
            return "SSE2";
        case Path::avx2:
            return "AVX2";
    }
    return "?";
}

// The vector builds this processor runs; the test is skipped (with its reason) where it runs none.
std::vector<const Rows*> vector_builds() {
    std::vector<const Rows*> builds;
    if (const Rows* sse2 = sse2_rows()) builds.push_back(sse2);
    if (const Rows* avx2 = avx2_rows()) builds.push_back(avx2);
    return builds;
}

class SpanWords {
  public:
    explicit SpanWords(std::uint32_t seed) : engine_(seed) {}

    std::uint32_t below(std::uint32_t n) {
        return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(engine_);
    }

    // A source row of stretches of one kind of alpha (transparent, opaque, below 8, 248 and up, between),
    // so that whole blocks of each kind and blocks that mix them both come up; some words are made for
    // the rows of 5-6-5 colours.
    std::vector<std::uint32_t> row(std::size_t n) {
        std::vector<std::uint32_t> out;
        while (out.size() < n) {
            const std::uint32_t kind = below(5);
            const std::size_t stretch = 1 + below(below(3) == 0 ? 24 : 4);
            for (std::size_t i = 0; i < stretch && out.size() < n; ++i) {
                std::uint32_t alpha = 0;
                switch (kind) {
                    case 0:
                        alpha = 0;
                        break;
                    case 1:
                        alpha = 255;
                        break;
                    case 2:
                        alpha = 1 + below(7);
                        break;
                    case 3:
                        alpha = 248 + below(7);
                        break;
                    default:
                        alpha = 8 + below(240);
                        break;
                }
                const std::uint32_t word = alpha << 24 | below(1u << 24);
                out.push_back(below(3) == 0 ? quantized_color(word) : word);
            }
        }
        return out;
    }

  private:
    std::mt19937 engine_;
};

using RowFunction = void (*)(const std::uint32_t*, std::uint32_t*, std::int32_t);

struct RuleCase {
    const char* name;
    RowFunction Rows::*row;
};

constexpr RuleCase kRules[] = {
    {"8-bit", &Rows::blend8},
    {"RGB565", &Rows::blend565},
    {"RGB565 of 5-6-5 colours", &Rows::blend_quantized565},
    {"text", &Rows::blend_text},
};

// Every vector build against the plain rows on random rows of every length up to a few blocks, at every
// alignment of source and frame within a block: the same pixels, and nothing written before or after
// the row.
TEST(PixelSpansTest, EveryVectorBuildBlendsAsThePlainRows) {
    const std::vector<const Rows*> builds = vector_builds();
    if (builds.empty()) GTEST_SKIP() << "this processor runs the plain rows only";
    SpanWords random(2024);
    for (const Rows* build : builds) {
        for (const RuleCase& rule : kRules) {
            for (std::int32_t n = 0; n <= 41; ++n) {
                for (std::int32_t src_offset = 0; src_offset < 8; src_offset += 3) {
                    for (std::int32_t dst_offset = 0; dst_offset < 8; ++dst_offset) {
                        SCOPED_TRACE(testing::Message()
                                     << build_name(build->path) << ", " << rule.name << ", " << n
                                     << " pixels, source at " << src_offset << ", frame at " << dst_offset);
                        std::vector<std::uint32_t> src(static_cast<std::size_t>(src_offset), kSpanSentinel);
                        const std::vector<std::uint32_t> words = random.row(static_cast<std::size_t>(n));
                        src.insert(src.end(), words.begin(), words.end());
                        // The frame row with sentinels on both sides.
                        std::vector<std::uint32_t> frame(static_cast<std::size_t>(dst_offset + n + 16),
                                                         kSpanSentinel);
                        const std::vector<std::uint32_t> under = random.row(static_cast<std::size_t>(n));
                        std::copy(under.begin(), under.end(), frame.begin() + dst_offset + 8);
                        std::vector<std::uint32_t> want = frame;
                        (plain_rows().*rule.row)(src.data() + src_offset, want.data() + dst_offset + 8, n);
                        (build->*rule.row)(src.data() + src_offset, frame.data() + dst_offset + 8, n);
                        ASSERT_EQ(frame, want);
                    }
                }
            }
        }
    }
}

// Rows that own exactly their pixels, so that a build reading or writing past either end is caught by
// the address sanitizer (`make test SANITIZE=1`).
TEST(PixelSpansTest, VectorRowsKeepToRowsOfExactlyTheirLength) {
    const std::vector<const Rows*> builds = vector_builds();
    if (builds.empty()) GTEST_SKIP() << "this processor runs the plain rows only";
    SpanWords random(99);
    for (const Rows* build : builds) {
        for (const RuleCase& rule : kRules) {
            for (std::int32_t n = 1; n <= 35; ++n) {
                SCOPED_TRACE(testing::Message() << build_name(build->path) << ", " << rule.name << ", " << n);
                const std::vector<std::uint32_t> src = random.row(static_cast<std::size_t>(n));
                std::vector<std::uint32_t> frame = random.row(static_cast<std::size_t>(n));
                std::vector<std::uint32_t> want = frame;
                (plain_rows().*rule.row)(src.data(), want.data(), n);
                (build->*rule.row)(src.data(), frame.data(), n);
                ASSERT_EQ(frame, want);
            }
        }
    }
}

// Run words decoded by every vector build as by the plain rows: the same buffer (the 16 copies of every
// run included), the same count filled and the same next word, for streams that end early, widths
// narrower than a run and decoding that starts part way.
TEST(PixelSpansTest, EveryVectorBuildDecodesRunsAsThePlainRows) {
    const std::vector<const Rows*> builds = vector_builds();
    if (builds.empty()) GTEST_SKIP() << "this processor runs the plain rows only";
    SpanWords random(7);
    for (int round = 0; round < 400; ++round) {
        std::vector<std::uint32_t> colors(kRunColors);
        for (std::uint32_t& c : colors)
            c = random.below(0xFFFFFFFFu);
        const std::size_t words = random.below(40);
        std::vector<std::uint8_t> stream;
        for (std::size_t i = 0; i < words; ++i) {
            const std::uint32_t word = random.below(16) << 12 | random.below(kRunColors);
            stream.push_back(static_cast<std::uint8_t>(word));
            stream.push_back(static_cast<std::uint8_t>(word >> 8));
        }
        const auto width = static_cast<std::int32_t>(1 + random.below(60));
        const auto filled = static_cast<std::int32_t>(random.below(static_cast<std::uint32_t>(width) + 16));
        const std::size_t start = random.below(static_cast<std::uint32_t>(words) + 1);
        std::vector<std::uint32_t> initial(static_cast<std::size_t>(width) + 16);
        for (std::uint32_t& w : initial)
            w = random.below(0xFFFFFFFFu);

        std::vector<std::uint32_t> want = initial;
        std::size_t want_next = start;
        const std::int32_t want_filled = plain_rows().fill_runs(stream.data(), words, &want_next,
                                                                colors.data(), want.data(), filled, width);
        for (const Rows* build : builds) {
            SCOPED_TRACE(testing::Message() << build_name(build->path) << ", round " << round << ", width "
                                            << width << ", from pixel " << filled << " and word " << start);
            std::vector<std::uint32_t> got = initial;
            std::size_t next = start;
            EXPECT_EQ(build->fill_runs(stream.data(), words, &next, colors.data(), got.data(), filled, width),
                      want_filled);
            EXPECT_EQ(next, want_next);
            ASSERT_EQ(got, want);
        }
    }
}

// The plain rows decode what the run words say: each run's colour for its length, and a run that
// reaches past the width stops the decoding.
TEST(PixelSpansTest, PlainRowsDecodeRunsToTheirLengthAndColour) {
    std::vector<std::uint32_t> colors(kRunColors, 0u);
    colors[1] = 0x22222222u;
    colors[2] = 0x33333333u;
    colors[0xFFF] = 0x44444444u;
    const std::uint16_t words[] = {0x2001, 0x0002, 0x1FFF, 0x3000};
    std::vector<std::uint8_t> stream;
    for (const std::uint16_t w : words) {
        stream.push_back(static_cast<std::uint8_t>(w));
        stream.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    std::vector<std::uint32_t> row(6 + 16, kSpanSentinel);
    std::size_t next = 0;
    const std::int32_t filled =
        plain_rows().fill_runs(stream.data(), 4, &next, colors.data(), row.data(), 0, 6);
    EXPECT_EQ(filled, 6);
    EXPECT_EQ(next, 3u);
    const std::vector<std::uint32_t> first(row.begin(), row.begin() + 6);
    EXPECT_EQ(first, (std::vector<std::uint32_t>{0x22222222u, 0x22222222u, 0x22222222u, 0x33333333u,
                                                 0x44444444u, 0x44444444u}));
    // The rest of the last run is past the width, ready for the next row.
    EXPECT_EQ(row[6], 0x44444444u);
    EXPECT_EQ(row[4 + 15], 0x44444444u);
    EXPECT_EQ(row[4 + 16], kSpanSentinel);
}

// The build in use is the widest the processor runs.
TEST(PixelSpansTest, TheWidestBuildTheProcessorRunsIsInUse) {
    const Path widest = has_path(Path::avx2) ? Path::avx2 : has_path(Path::sse2) ? Path::sse2 : Path::plain;
    EXPECT_EQ(rows().path, widest) << build_name(rows().path);
#if defined(__x86_64__)
    EXPECT_TRUE(has_path(Path::sse2)) << "every amd64 processor has SSE2";
#endif
    EXPECT_TRUE(has_path(Path::plain));
}

}  // namespace
}  // namespace tamrel::spans
