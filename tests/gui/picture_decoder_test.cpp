#include "gui/picture_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/plugin_loader.h"
#include "support/log_recorder.h"
#include "support/png_file.h"
#include "support/temp_dir.h"

namespace velkoran::gui {
namespace {

using velkoran::test::LogRecorder;
using velkoran::test::RgbaImage;

constexpr const char* kDecodeFailure = "gui-host: Failed to decode image '";

RgbaImage filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    RgbaImage image{width, height, {}};
    for (int i = 0; i < width * height; ++i)
        image.rgba.insert(image.rgba.end(), {r, g, b, a});
    return image;
}

// A 4x2 picture whose pixels all differ: red rises along x, green along y, alpha falls.
RgbaImage gradient() {
    RgbaImage image{4, 2, {}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            image.rgba.insert(image.rgba.end(),
                              {static_cast<std::uint8_t>(60 * x), static_cast<std::uint8_t>(200 * y), 77,
                               static_cast<std::uint8_t>(255 - 40 * (x + y))});
        }
    }
    return image;
}

int pixel(const Picture& picture, int x, int y, int channel) {
    return picture.rgba[(static_cast<std::size_t>(y) * picture.width + x) * 4 + channel];
}

// Bytes that are no picture of any kind this decoder reads: each gives no picture and one log line that
// names the source.
TEST(PictureDecoder, RefusesWhatItCannotReadWithOneLine) {
    const std::vector<std::uint8_t> png = velkoran::test::encode_png(gradient());
    std::vector<std::uint8_t> corrupt_png = png;
    for (std::size_t i = 33; i < corrupt_png.size(); ++i)
        corrupt_png[i] ^= 0x5A;  // signature and header intact, the image stream broken
    const std::vector<std::uint8_t> truncated_png(png.begin(),
                                                  png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
    const std::vector<std::uint8_t> jpeg = velkoran::test::encode_jpeg(filled(16, 16, 10, 200, 30, 255));
    const std::vector<std::uint8_t> truncated_jpeg(jpeg.begin(), jpeg.begin() + 40);
    std::vector<std::uint8_t> rle_tga = velkoran::test::encode_tga(gradient(), 32, true);
    rle_tga[2] = 10;  // run-length coded
    std::vector<std::uint8_t> truncated_tga = velkoran::test::encode_tga(gradient(), 24, false);
    truncated_tga.pop_back();
    std::vector<std::uint8_t> mapped_tga = velkoran::test::encode_tga(gradient(), 24, false);
    mapped_tga[1] = 1;  // colour-mapped

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"signature-only.png", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}},  // needs more than 8 bytes
        {"three-bytes.jpg", {0xFF, 0xD8, 0xFF}},                                   // needs 4: goes to TGA
        {"corrupt.png", corrupt_png},
        {"truncated.png", truncated_png},
        {"truncated.jpg", truncated_jpeg},
        {"rle.tga", rle_tga},
        {"truncated.tga", truncated_tga},
        {"mapped.tga", mapped_tga},
        {"text.txt",
         {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!', '!', '!', '!'}},
    };
    for (const Case& c : cases) {
        LogRecorder log;
        EXPECT_FALSE(decode_picture(c.bytes, c.name)) << c.name;
        ASSERT_EQ(log.entries().size(), 1u) << c.name << "\n" << log.dump();
        EXPECT_EQ(log.entries()[0].level, LogLevel::Error);
        EXPECT_TRUE(log.entries()[0].text.starts_with(std::string(kDecodeFailure) + c.name + "': "))
            << log.dump();
    }
}

// A damaged chunk is named by its type's bytes as they are: printable ASCII between quotes, any other byte
// (and the quote and backslash) as \xNN; the line holds no raw control byte, and a source name with a
// line break stays on the line. What follows the chunk's name is libpng's own word for the damage, which
// its releases put differently ("invalid chunk type", "bad header (invalid type)").
TEST(PictureDecoder, ADamagedChunkIsNamedReadably) {
    const std::vector<std::uint8_t> png = velkoran::test::encode_png(gradient());
    // After the signature (8 bytes) and the header chunk (25 bytes), the next chunk's type at 37.
    constexpr std::size_t kSecondChunkType = 8 + 25 + 4;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> type;  // empty: the second chunk's CRC broken instead
        std::string chunk;  // how the line names the chunk, up to libpng's word
    };
    const Case cases[] = {
        {"spaces.png", {' ', 'i', 's', ' '}, "chunk ' is ': "},
        {"controls.png", {'\n', 'I', 'D', 0x1B}, "chunk '\\x0aID\\x1b': "},
        {"quote\nand backslash.png", {'\'', 'a', 'b', '\\'}, "chunk '\\x27ab\\x5c': "},
        {"high.png", {0xFF, 'a', 'b', 'c'}, "chunk '\\xffabc': "},
        {"crc.png", {}, "chunk 'IDAT': "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = png;
        ASSERT_EQ(std::string(bytes.begin() + kSecondChunkType, bytes.begin() + kSecondChunkType + 4),
                  "IDAT");
        if (c.type.empty()) {
            const std::size_t length = (std::size_t{bytes[33]} << 24) | (std::size_t{bytes[34]} << 16) |
                                       (std::size_t{bytes[35]} << 8) | bytes[36];
            bytes[kSecondChunkType + 4 + length] ^= 0xFF;
        } else {
            std::copy(c.type.begin(), c.type.end(), bytes.begin() + kSecondChunkType);
        }
        LogRecorder log;
        EXPECT_FALSE(decode_picture(bytes, c.name));
        ASSERT_EQ(log.entries().size(), 1u) << log.dump();
        std::string name = c.name;
        if (const std::size_t br = name.find('\n'); br != std::string::npos) name.replace(br, 1, "\\n");
        const std::string& text = log.entries()[0].text;
        const std::string named = std::string(kDecodeFailure) + name + "': " + c.chunk;
        EXPECT_TRUE(text.starts_with(named) && text.size() > named.size()) << text << "\n" << named;
        if (c.type.empty()) {
            EXPECT_NE(text.find("CRC"), std::string::npos) << text;
        }
        for (const char ch : log.entries()[0].text)
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) << log.dump();
    }
}

TEST(PictureDecoder, KeepsStraightAlphaAndEveryPixel) {
    LogRecorder log;
    const RgbaImage image = gradient();
    const auto png = decode_picture(velkoran::test::encode_png(image), "gradient.png");
    ASSERT_TRUE(png) << log.dump();
    EXPECT_EQ(png->width, 4);
    EXPECT_EQ(png->height, 2);
    EXPECT_EQ(png->rgba, image.rgba) << "no premultiplying: ImGui blends straight alpha";

    const auto half_red =
        decode_picture(velkoran::test::encode_png(filled(1, 1, 255, 0, 0, 128)), "half.png");
    ASSERT_TRUE(half_red);
    EXPECT_EQ(half_red->rgba, (std::vector<std::uint8_t>{255, 0, 0, 128}));

    for (const bool from_top : {true, false}) {
        for (const int bits : {24, 32}) {
            const auto tga =
                decode_picture(velkoran::test::encode_tga(image, bits, from_top), "gradient.tga");
            ASSERT_TRUE(tga) << bits << " bits\n" << log.dump();
            for (std::size_t i = 0; i < image.rgba.size(); ++i) {
                const int expected = (i % 4 == 3 && bits == 24) ? 255 : image.rgba[i];
                EXPECT_EQ(tga->rgba[i], expected) << bits << " bits, from top " << from_top << ", byte " << i;
            }
        }
    }
    EXPECT_TRUE(log.entries().empty()) << log.dump();
}

TEST(PictureDecoder, ReadsJpegAndTheLessUsualPngLayouts) {
    LogRecorder log;
    const auto jpeg =
        decode_picture(velkoran::test::encode_jpeg(filled(16, 16, 10, 200, 30, 255)), "green.jpg");
    ASSERT_TRUE(jpeg) << log.dump();
    EXPECT_EQ(jpeg->width, 16);
    EXPECT_NEAR(pixel(*jpeg, 8, 8, 1), 200, 4);
    EXPECT_EQ(pixel(*jpeg, 8, 8, 3), 255);

    // 16 bits per sample come down to their high bytes.
    const std::vector<std::uint16_t> deep = {0xABCD, 0x1234, 0xFF00, 0x8000, 0x0000, 0xFFFF, 0x7F7F, 0x0101};
    const auto png16 = decode_picture(velkoran::test::encode_png_raw(2, 1, 4, 16, deep), "deep.png");
    ASSERT_TRUE(png16) << log.dump();
    EXPECT_EQ(png16->rgba, (std::vector<std::uint8_t>{0xAB, 0x12, 0xFF, 0x80, 0x00, 0xFF, 0x7F, 0x01}));

    // Grey, and grey with alpha, become RGBA.
    const auto grey = decode_picture(velkoran::test::encode_png_raw(2, 1, 1, 8, {40, 220}), "grey.png");
    ASSERT_TRUE(grey) << log.dump();
    EXPECT_EQ(grey->rgba, (std::vector<std::uint8_t>{40, 40, 40, 255, 220, 220, 220, 255}));
    const auto grey_alpha =
        decode_picture(velkoran::test::encode_png_raw(1, 1, 2, 16, {0x6000, 0x2000}), "grey-alpha.png");
    ASSERT_TRUE(grey_alpha) << log.dump();
    EXPECT_EQ(grey_alpha->rgba, (std::vector<std::uint8_t>{0x60, 0x60, 0x60, 0x20}));

    const auto grey_jpeg = decode_picture(
        velkoran::test::encode_jpeg_components(8, 8, 1, std::vector<std::uint8_t>(64, 90)), "grey.jpg");
    ASSERT_TRUE(grey_jpeg) << log.dump();
    EXPECT_NEAR(pixel(*grey_jpeg, 3, 3, 0), 90, 3);
    EXPECT_EQ(pixel(*grey_jpeg, 3, 3, 0), pixel(*grey_jpeg, 3, 3, 2));
    EXPECT_TRUE(log.entries().empty()) << log.dump();
}

// Photoshop's CMYK JPEGs (inverted, with the Adobe marker) come out as the colour they print.
TEST(PictureDecoder, CmykJpegComesOutInItsColour) {
    LogRecorder log;
    std::vector<std::uint8_t> samples;
    for (int i = 0; i < 64; ++i)
        samples.insert(samples.end(),
                       {255, 0, 255, 255});  // inverted: no cyan, full magenta, no yellow, no black
    const auto cmyk = decode_picture(velkoran::test::encode_jpeg_components(8, 8, 4, samples), "cmyk.jpg");
    ASSERT_TRUE(cmyk) << log.dump();
    EXPECT_EQ(cmyk->width, 8);
    EXPECT_NEAR(pixel(*cmyk, 4, 4, 0), 255, 4);
    EXPECT_NEAR(pixel(*cmyk, 4, 4, 1), 0, 4);
    EXPECT_NEAR(pixel(*cmyk, 4, 4, 2), 255, 4);
    EXPECT_TRUE(log.entries().empty()) << log.dump();
}

// The offsets of a JPEG's frame header (SOF0 or SOF2): its height and width follow the marker, the
// length and the precision.
std::size_t frame_header_of(const std::vector<std::uint8_t>& jpeg) {
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) return i;
    }
    return 0;
}

std::vector<std::uint8_t> with_declared_size(std::vector<std::uint8_t> jpeg, int width, int height) {
    const std::size_t at = frame_header_of(jpeg);
    if (at == 0) return {};
    jpeg[at + 5] = static_cast<std::uint8_t>(height >> 8);
    jpeg[at + 6] = static_cast<std::uint8_t>(height);
    jpeg[at + 7] = static_cast<std::uint8_t>(width >> 8);
    jpeg[at + 8] = static_cast<std::uint8_t>(width);
    return jpeg;
}

// The size comes from the header, before anything is allocated for the pixels: a picture larger than
// 4096 on a side is refused with its size named.
TEST(PictureDecoder, RefusesHugeDeclaredSizesBeforeDecoding) {
    const std::vector<std::uint8_t> small_jpeg = velkoran::test::encode_jpeg(filled(8, 8, 1, 2, 3, 255));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;  // declares the size, carries (almost) no pixels
        const char* size;
    };
    const Case cases[] = {
        {"50000.png", velkoran::test::encode_png_raw(50000, 50000, 4, 8, {}), "50000x50000"},
        {"16000.png", velkoran::test::encode_png_raw(16000, 16000, 4, 8, {}), "16000x16000"},
        {"wide.png", velkoran::test::encode_png_raw(4097, 1, 4, 8, {}), "4097x1"},
        {"tall.png", velkoran::test::encode_png_raw(1, 4097, 1, 1, {}), "1x4097"},
        {"16000.jpg", with_declared_size(small_jpeg, 16000, 16000), "16000x16000"},
        {"wide.jpg", with_declared_size(small_jpeg, 60000, 8), "60000x8"},
        {"wide.tga", {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x10, 1, 0, 32, 0}, nullptr},
    };
    for (const Case& c : cases) {
        LogRecorder log;
        EXPECT_LT(c.bytes.size(), 1000u) << c.name;
        EXPECT_FALSE(decode_picture(c.bytes, c.name)) << c.name;
        ASSERT_EQ(log.entries().size(), 1u) << c.name << "\n" << log.dump();
        const std::string prefix = std::string(kDecodeFailure) + c.name + "': ";
        const std::string expected = c.size ? prefix + "picture of " + c.size + " is larger than 4096x4096"
                                            : prefix + "TGA picture size out of range";
        EXPECT_EQ(log.entries()[0].text, expected);
    }
}

// Hand-made JPEGs of the shapes that trouble decoders: each gives a picture of its size or one line.
TEST(PictureDecoder, HostileJpegsGiveAPictureOrOneLine) {
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < 16 * 16; ++i)
        rgb.insert(rgb.end(), {static_cast<std::uint8_t>(i), 90, static_cast<std::uint8_t>(255 - i)});
    const std::vector<std::uint8_t> progressive =
        velkoran::test::encode_jpeg_components(16, 16, 3, rgb, true, true);
    ASSERT_FALSE(progressive.empty());

    // Every Huffman table segment (FF C4) taken out: the scans name tables that were never defined.
    std::vector<std::uint8_t> no_tables;
    for (std::size_t i = 0; i < progressive.size();) {
        if (i + 3 < progressive.size() && progressive[i] == 0xFF && progressive[i + 1] == 0xC4) {
            i += 2 + (progressive[i + 2] << 8 | progressive[i + 3]);
            continue;
        }
        no_tables.push_back(progressive[i++]);
    }
    // The first scan's segment and data repeated a thousand times before the end.
    std::vector<std::uint8_t> many_scans;
    std::size_t first_scan = 0;
    std::size_t second_scan = 0;
    for (std::size_t i = 2; i + 1 < progressive.size(); ++i) {
        if (progressive[i] != 0xFF || progressive[i + 1] != 0xDA) continue;
        if (first_scan == 0) {
            first_scan = i;
        } else if (second_scan == 0) {
            second_scan = i;
        }
    }
    ASSERT_NE(second_scan, 0u);
    many_scans.assign(progressive.begin(), progressive.begin() + static_cast<std::ptrdiff_t>(second_scan));
    for (int i = 0; i < 1000; ++i)
        many_scans.insert(many_scans.end(), progressive.begin() + static_cast<std::ptrdiff_t>(first_scan),
                          progressive.begin() + static_cast<std::ptrdiff_t>(second_scan));
    many_scans.insert(many_scans.end(), {0xFF, 0xD9});

    // A 1024x1024 grey picture in libjpeg's own progression, and in scans of one coefficient each, every
    // one in eleven steps of successive approximation: 99 scans, each walking all 16,384 blocks again.
    std::vector<std::uint8_t> grey(1024u * 1024u);
    for (std::size_t i = 0; i < grey.size(); ++i)
        grey[i] = static_cast<std::uint8_t>((i % 1024) ^ (i / 1024));
    const std::vector<std::uint8_t> big_progressive =
        velkoran::test::encode_jpeg_components(1024, 1024, 1, grey, true);
    std::vector<velkoran::test::JpegScan> narrow;
    for (int first = 0; first <= 8; ++first) {
        narrow.push_back({{0}, first, first, 0, 10});
        for (int low = 9; low >= 0; --low)
            narrow.push_back({{0}, first, first, low + 1, low});
    }
    const std::vector<std::uint8_t> narrow_scans =
        velkoran::test::encode_jpeg_scans(1024, 1024, 1, grey, narrow);
    ASSERT_FALSE(big_progressive.empty());
    ASSERT_EQ(narrow.size(), 99u);
    ASSERT_FALSE(narrow_scans.empty());

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool refused;        // otherwise either answer will do
        const char* reason;  // when it matters
    };
    const Case cases[] = {
        {"progressive.jpg", progressive, false, nullptr},
        {"narrow-scans.jpg", narrow_scans, true, "its scans would take too long to decode"},
        {"undefined-huffman.jpg", no_tables, false, nullptr},
        {"many-scans.jpg", many_scans, true, nullptr},
        // Its coefficients alone would take 96 MiB: more than the decoder's working memory.
        {"huge-progressive.jpg", with_declared_size(progressive, 4096, 4096), true,
         "decoding would take more than 64 MiB"},
        {"cut-progressive.jpg",
         std::vector<std::uint8_t>(progressive.begin(),
                                   progressive.begin() + static_cast<std::ptrdiff_t>(progressive.size() / 2)),
         false, nullptr},
    };
    for (const Case& c : cases) {
        LogRecorder log;
        const auto picture = decode_picture(c.bytes, c.name);
        if (picture) {
            EXPECT_FALSE(c.refused) << c.name;
            EXPECT_EQ(picture->rgba.size(), static_cast<std::size_t>(picture->width) * picture->height * 4);
            EXPECT_TRUE(log.entries().empty()) << c.name << "\n" << log.dump();
        } else {
            ASSERT_EQ(log.entries().size(), 1u) << c.name << "\n" << log.dump();
            const std::string prefix = std::string(kDecodeFailure) + c.name + "': ";
            EXPECT_TRUE(log.entries()[0].text.starts_with(prefix)) << log.dump();
            if (c.reason) {
                EXPECT_EQ(log.entries()[0].text, prefix + c.reason);
            }
        }
    }

    // The progressions encoders write still decode at that size, grey and in colour, halved or not.
    std::vector<std::uint8_t> rgb_big;
    for (const std::uint8_t value : grey)
        rgb_big.insert(rgb_big.end(), {value, static_cast<std::uint8_t>(255 - value), 90});
    const std::vector<std::uint8_t> ordinary[] = {
        big_progressive,
        velkoran::test::encode_jpeg_components(1024, 1024, 3, rgb_big, true),
        velkoran::test::encode_jpeg_components(1024, 1024, 3, rgb_big, true, true),
    };
    for (const std::vector<std::uint8_t>& bytes : ordinary) {
        LogRecorder log;
        const auto picture = decode_picture(bytes, "ordinary.jpg");
        ASSERT_TRUE(picture) << log.dump();
        EXPECT_EQ(picture->width, 1024);
        EXPECT_TRUE(log.entries().empty()) << log.dump();
    }
}

TEST(PictureDecoder, FittedSizeCoversTheBoxAndNeverGrows) {
    struct Case {
        std::int32_t width, height;
        PictureFit fit;
        std::int32_t kept_width, kept_height;
    };
    const Case cases[] = {
        {4096, 4096, {1920, 1080}, 1920, 1920},  // square into a wide box: the width decides
        {4096, 1024, {1920, 1080}, 4096, 1024},  // already no taller than the box: kept whole
        {3000, 2000, {300, 100}, 300, 200},
        {2000, 3000, {100, 300}, 200, 300},
        {1001, 3, {10, 1}, 334, 1},  // the height decides and the width is rounded up
        {640, 480, {1920, 1080}, 640, 480},
        {640, 480, {0, 0}, 640, 480},  // no box: every picture at its own size
    };
    for (const Case& c : cases) {
        const PictureFit kept = fitted_size(c.width, c.height, c.fit);
        EXPECT_EQ(kept.width, c.kept_width) << c.width << "x" << c.height;
        EXPECT_EQ(kept.height, c.kept_height) << c.width << "x" << c.height;
    }
}

// A large picture is kept at the fitted size only, each kept pixel the alpha-weighted mean of what fell on
// it, in every format.
TEST(PictureDecoder, KeepsOnlyTheFittedSize) {
    LogRecorder log;
    // A 1-bit PNG 4096 wide of a few KB, black on the left, white on the right (the 4096x4096 one costs
    // the same per row; the fuzz seeds and the benchmark have it).
    std::vector<std::uint16_t> halves(4096u * 512u);
    for (std::size_t i = 0; i < halves.size(); ++i)
        halves[i] = (i % 4096) >= 2048 ? 1 : 0;
    const std::vector<std::uint8_t> bits = velkoran::test::encode_png_raw(4096, 512, 1, 1, halves);
    EXPECT_LT(bits.size(), 8u << 10);
    const auto big = decode_picture(bits, "bits.png", {256, 16});
    ASSERT_TRUE(big) << log.dump();
    EXPECT_EQ(big->width, 256);
    EXPECT_EQ(big->height, 32);
    EXPECT_EQ(big->rgba.size(), 256u * 32u * 4u);
    EXPECT_EQ(pixel(*big, 10, 30, 0), 0);
    EXPECT_EQ(pixel(*big, 250, 1, 0), 255);
    EXPECT_EQ(pixel(*big, 250, 1, 3), 255);

    // Half-transparent neighbours: a clear pixel lends its coverage, not its colour.
    const RgbaImage pair{2, 2, {200, 0, 0, 255, 0, 0, 250, 0, 200, 0, 0, 255, 0, 0, 250, 0}};
    for (const auto& [name, bytes] : {std::pair{"pair.png", velkoran::test::encode_png(pair)},
                                      std::pair{"pair.tga", velkoran::test::encode_tga(pair, 32, true)}}) {
        const auto one = decode_picture(bytes, name, {1, 1});
        ASSERT_TRUE(one) << name << "\n" << log.dump();
        EXPECT_EQ(one->rgba, (std::vector<std::uint8_t>{200, 0, 0, 128})) << name;
    }

    // libjpeg scales by 1/8 on its own; a fit between its steps is finished by averaging.
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            rgb.insert(rgb.end(), {static_cast<std::uint8_t>(x < 128 ? 240 : 20), 100, 60});
    const std::vector<std::uint8_t> jpeg = velkoran::test::encode_jpeg_components(256, 256, 3, rgb);
    for (const PictureFit fit : {PictureFit{32, 32}, PictureFit{20, 10}}) {
        const auto small = decode_picture(jpeg, "halves.jpg", fit);
        ASSERT_TRUE(small) << log.dump();
        EXPECT_EQ(small->width, fit.width);
        EXPECT_EQ(small->height, fit.width);
        EXPECT_NEAR(pixel(*small, 1, 1, 0), 240, 6);
        EXPECT_NEAR(pixel(*small, fit.width - 2, 1, 0), 20, 6);
        EXPECT_NEAR(pixel(*small, 1, 1, 1), 100, 6);
    }

    // An interlaced PNG reads as the same picture as a plain one.
    const RgbaImage art = velkoran::test::gradient_image(13, 11, 3);
    std::vector<std::uint16_t> samples(art.rgba.begin(), art.rgba.end());
    const auto plain = decode_picture(velkoran::test::encode_png_raw(13, 11, 4, 8, samples), "plain.png");
    const auto interlaced =
        decode_picture(velkoran::test::encode_png_raw(13, 11, 4, 8, samples, true), "adam7.png");
    ASSERT_TRUE(plain && interlaced) << log.dump();
    EXPECT_EQ(plain->rgba, art.rgba);
    EXPECT_EQ(interlaced->rgba, art.rgba);
    EXPECT_TRUE(log.entries().empty()) << log.dump();
}

class PicturePluginTest : public ::testing::Test {
  protected:
    ~PicturePluginTest() override { set_plugin_folders_for_testing({}); }
};

// libpng and libjpeg come with their plugin: when it, or a library it needs, cannot be loaded, one line
// says so, each PNG or JPEG picture is refused with its own line (a TGA still reads), and nothing
// crashes; with the plugin back the same bytes decode.
TEST_F(PicturePluginTest, WithoutLibpngAndLibjpegPicturesAreRefused) {
    const std::vector<std::uint8_t> png = velkoran::test::encode_png(gradient());
    const std::vector<std::uint8_t> jpeg = velkoran::test::encode_jpeg(filled(16, 16, 10, 200, 30, 255));
    const std::vector<std::uint8_t> tga = velkoran::test::encode_tga(gradient(), 32, false);
    struct Case {
        const char* name;
        const char* plugin_bytes;  // null: no plugin file at all
        const char* reason;
    };
    for (const Case& c :
         {Case{"absent", nullptr, "(not found in "}, Case{"unloadable", "not a library", ".so: "}}) {
        SCOPED_TRACE(c.name);
        const velkoran::test::TempDir folder("velkoran-no-pictures");
        if (c.plugin_bytes != nullptr) folder.write("velkoran-pictures.so", c.plugin_bytes);
        set_plugin_folders_for_testing({folder.path()});
        LogRecorder log;
        EXPECT_FALSE(decode_picture(png, "cover.png"));
        EXPECT_FALSE(decode_picture(jpeg, "cover.jpg"));
        EXPECT_FALSE(decode_picture(png, "again.png"));
        EXPECT_TRUE(decode_picture(tga, "cover.tga")) << log.dump();
        EXPECT_EQ(log.count_starting_with(LogLevel::Warning, "plugins: velkoran-pictures cannot be loaded ("), 1)
            << log.dump();
        EXPECT_GE(log.find(LogLevel::Warning, c.reason), 0) << log.dump();
        EXPECT_EQ(log.count_starting_with(LogLevel::Error, kDecodeFailure), 3) << log.dump();
        EXPECT_GE(log.find(LogLevel::Error, "'cover.jpg': no PNG and JPEG decoder"), 0) << log.dump();
    }

    set_plugin_folders_for_testing({});
    LogRecorder log;
    const auto from_png = decode_picture(png, "cover.png");
    ASSERT_TRUE(from_png) << log.dump();
    EXPECT_EQ(from_png->rgba, gradient().rgba);
    EXPECT_TRUE(decode_picture(jpeg, "cover.jpg")) << log.dump();
}

}  // namespace
}  // namespace velkoran::gui
