#include "gui/picture_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/log_recorder.h"
#include "support/png_file.h"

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

// Photoshop's CMYK JPEGs (inverted, with the Adobe marker): whatever stb_image makes of them, there is
// a picture of the right size or one line, never anything else.
TEST(PictureDecoder, CmykJpegGivesAPictureOrOneLine) {
    LogRecorder log;
    std::vector<std::uint8_t> samples;
    for (int i = 0; i < 64; ++i)
        samples.insert(samples.end(),
                       {255, 0, 255, 255});  // inverted: no cyan, full magenta, no yellow, no black
    const auto cmyk = decode_picture(velkoran::test::encode_jpeg_components(8, 8, 4, samples), "cmyk.jpg");
    if (cmyk) {
        EXPECT_EQ(cmyk->width, 8);
        EXPECT_EQ(cmyk->height, 8);
        EXPECT_EQ(cmyk->rgba.size(), 8u * 8u * 4u);
        EXPECT_TRUE(log.entries().empty()) << log.dump();
    } else {
        EXPECT_EQ(log.count_starting_with(LogLevel::Error, kDecodeFailure), 1) << log.dump();
    }
}

// stb_image allocates what the header declares (up to a gigabyte of its own limit); the header is read
// first, and a picture larger than 4096 on a side is refused before that.
TEST(PictureDecoder, RefusesHugeDeclaredSizesBeforeDecoding) {
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        bool refused_by_size;  // with this decoder's own reason; otherwise stb_image's
    };
    const Case cases[] = {
        {50000, 50000, false},  // stb_image's own limit already refuses the header
        {16000, 16000, true},   // a gigabyte stb_image would allocate
        {4097, 1, true},       {1, 4097, true},
        {4096, 4096, false},  // allowed: stb_image then finds no pixels
    };
    for (const Case& c : cases) {
        LogRecorder log;
        // Declares the size, carries no pixels.
        const std::vector<std::uint8_t> bytes = velkoran::test::encode_png_raw(c.width, c.height, 4, 8, {});
        EXPECT_LT(bytes.size(), 100u);
        EXPECT_FALSE(decode_picture(bytes, "huge.png")) << c.width << "x" << c.height;
        ASSERT_EQ(log.entries().size(), 1u) << log.dump();
        const std::string expected = "gui-host: Failed to decode image 'huge.png': picture of " +
                                     std::to_string(c.width) + "x" + std::to_string(c.height) +
                                     " is larger than 4096x4096";
        EXPECT_EQ(log.entries()[0].text == expected, c.refused_by_size) << log.dump();
    }
    const std::vector<std::uint8_t> wide_tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x10, 1, 0, 32, 0};
    LogRecorder log;
    EXPECT_FALSE(decode_picture(wide_tga, "wide.tga"));
    EXPECT_EQ(log.count_starting_with(LogLevel::Error, "gui-host: Failed to decode image 'wide.tga'"), 1);
}

}  // namespace
}  // namespace velkoran::gui
