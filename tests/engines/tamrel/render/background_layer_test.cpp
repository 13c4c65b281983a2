#include "engines/tamrel/render/background_layer.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engines/tamrel/render/rgb565.h"
#include "support/deadline.h"
#include "support/loader_hold.h"

namespace tamrel {
namespace {

// A picture of 4-byte BGRA pixels given as words (alpha in bits 24-31, blue in bits 0-7).
DecodedImage picture(std::int32_t width, std::int32_t height, const std::vector<std::uint32_t>& words) {
    DecodedImage image{width, height, std::vector<std::uint8_t>(words.size() * 4)};
    std::memcpy(image.pixels.data(), words.data(), image.pixels.size());
    return image;
}

std::vector<std::uint32_t> words_of(const BackgroundLayer& layer) {
    std::vector<std::uint32_t> words(layer.pixels().size() / 4);
    std::memcpy(words.data(), layer.pixels().data(), words.size() * 4);
    return words;
}

TEST(BackgroundLayerTest, UploadRefusesPicturesWithoutPixelsAndKeepsTheOldOne) {
    BackgroundLayer layer;
    ASSERT_TRUE(layer.upload(picture(2, 1, {0xFF010203u, 0xFF040506u})));
    const DecodedImage refused[] = {
        DecodedImage{0, 0, {}},
        DecodedImage{0, 1, std::vector<std::uint8_t>(4)},
        DecodedImage{1, -1, std::vector<std::uint8_t>(4)},
        DecodedImage{3, 3, {}},
        DecodedImage{3, 3, std::vector<std::uint8_t>(3 * 3 * 4 - 1)},  // short of its size
    };
    for (const DecodedImage& image : refused) {
        EXPECT_FALSE(layer.upload(image)) << image.width << "x" << image.height;
        EXPECT_EQ(layer.width(), 2);
        EXPECT_EQ(words_of(layer), (std::vector<std::uint32_t>{0xFF010203u, 0xFF040506u}));
    }
    layer.clear();
    EXPECT_EQ(layer.width(), 0);
    EXPECT_EQ(layer.height(), 0);
    EXPECT_TRUE(layer.pixels().empty());
}

TEST(BackgroundLayerTest, ParityQuantisesUniformColoursToExactLevels) {
    BackgroundLayer layer;
    layer.set_rgb565_parity(true);
    // 0x80 everywhere: red and blue level 16 (131), green level 32 (129), no error to spread.
    ASSERT_TRUE(layer.upload(picture(5, 4, std::vector<std::uint32_t>(20, 0x37808080u))));
    EXPECT_EQ(words_of(layer), std::vector<std::uint32_t>(20, 0x37838183u));
    // White keeps 255 in red and blue and becomes 254 in green; alpha untouched.
    ASSERT_TRUE(layer.upload(picture(5, 4, std::vector<std::uint32_t>(20, 0x00FFFFFFu))));
    EXPECT_EQ(words_of(layer), std::vector<std::uint32_t>(20, 0x00FFFEFFu));
    // Without parity the bytes stay as they are.
    layer.set_rgb565_parity(false);
    ASSERT_TRUE(layer.upload(picture(2, 1, {0x12345678u, 0x9ABCDEF0u})));
    EXPECT_EQ(words_of(layer), (std::vector<std::uint32_t>{0x12345678u, 0x9ABCDEF0u}));
}

TEST(BackgroundLayerTest, ParitySpreadsTheErrorFloydSteinbergStyle) {
    // Worked by hand (red, green; blue 0; alpha 0x7F):
    // red   0x85 0x86 / 0x85 0x85 -> 139 131 / 131 139 (the -21/16 error floors to -2, which keeps (1,0)
    //       at level 16; truncating would have lifted it)
    // green 0x86 0x86 / 0x86 0x86 -> 133 133 / 137 133
    BackgroundLayer layer;
    layer.set_rgb565_parity(true);
    ASSERT_TRUE(layer.upload(picture(2, 2, {0x7F858600u, 0x7F868600u, 0x7F858600u, 0x7F858600u})));
    EXPECT_EQ(words_of(layer),
              (std::vector<std::uint32_t>{0x7F8B8500u, 0x7F838500u, 0x7F838900u, 0x7F8B8500u}));
}

// Floyd-Steinberg as written out plainly: every error added into two rows with a spare column each side.
std::vector<std::uint32_t> diffused_plainly(std::int32_t width, std::int32_t height,
                                            std::vector<std::uint32_t> words) {
    const auto level_of = [](std::int32_t bits, std::uint32_t byte, std::int32_t accumulated,
                             std::int32_t& error) {
        const std::int32_t drop = 8 - bits;
        const std::int32_t step = 1 << drop;
        std::int32_t level = static_cast<std::int32_t>(byte) >> drop;
        const std::int32_t remainder = (accumulated >> 4) + static_cast<std::int32_t>(byte & (step - 1));
        error = remainder;
        if (remainder > step / 2) {
            level = std::min(level + 1, (1 << bits) - 1);
            error = remainder - step;
        }
        return bits == 6 ? rgb565::widen6(static_cast<std::uint32_t>(level))
                         : rgb565::widen5(static_cast<std::uint32_t>(level));
    };
    const std::size_t w = static_cast<std::size_t>(width);
    std::vector<std::int32_t> here((w + 2) * 3, 0);
    std::vector<std::int32_t> below((w + 2) * 3, 0);
    for (std::int32_t y = 0; y < height; ++y) {
        std::fill(below.begin(), below.end(), 0);
        for (std::size_t x = 0; x < w; ++x) {
            std::uint32_t& word = words[static_cast<std::size_t>(y) * w + x];
            std::uint32_t result = word & 0xFF000000u;
            for (std::size_t c = 0; c < 3; ++c) {
                const std::int32_t shift = 16 - 8 * static_cast<std::int32_t>(c);  // red, green, blue
                std::int32_t error = 0;
                result |= level_of(c == 1 ? 6 : 5, (word >> shift) & 0xFFu, here[(x + 1) * 3 + c], error)
                          << shift;
                here[(x + 2) * 3 + c] += 7 * error;
                below[x * 3 + c] += 3 * error;
                below[(x + 1) * 3 + c] += 5 * error;
                below[(x + 2) * 3 + c] += error;
            }
            word = result;
        }
        here.swap(below);
    }
    return words;
}

TEST(BackgroundLayerTest, ParityMatchesThePlainDiffusionOnEveryShape) {
    // Noise over the whole byte range, strongly coloured ramps and edges, alpha kept.
    std::mt19937 random(110);
    struct Shape {
        std::int32_t width;
        std::int32_t height;
    };
    // The last ones are large enough to be taken by two threads, their rows a few pixels apart; among
    // them rows narrower than the steps a row tells its progress in, and a picture of two rows.
    const Shape shapes[] = {{1, 1},  {1, 7},     {2, 3},     {3, 2},     {5, 5},     {37, 11},
                            {64, 9}, {300, 240}, {33, 2000}, {1, 70000}, {2, 40000}, {40000, 2}};
    for (const Shape& shape : shapes) {
        std::vector<std::uint32_t> words(static_cast<std::size_t>(shape.width * shape.height));
        for (std::size_t i = 0; i < words.size(); ++i) {
            words[i] = i % 3 == 0 ? static_cast<std::uint32_t>(random())
                                  : (0x80000000u | static_cast<std::uint32_t>(i * 0x030507u));
        }
        BackgroundLayer layer;
        layer.set_rgb565_parity(true);
        ASSERT_TRUE(layer.upload(picture(shape.width, shape.height, words)));
        EXPECT_EQ(words_of(layer), diffused_plainly(shape.width, shape.height, words))
            << shape.width << "x" << shape.height;
    }
    // Uploaded again into the same storage, a smaller picture starts from no error.
    BackgroundLayer layer;
    layer.set_rgb565_parity(true);
    ASSERT_TRUE(layer.upload(picture(8, 8, std::vector<std::uint32_t>(64, 0xFF7B7B7Bu))));
    ASSERT_TRUE(layer.upload(picture(3, 2, std::vector<std::uint32_t>(6, 0xFF858585u))));
    EXPECT_EQ(words_of(layer), diffused_plainly(3, 2, std::vector<std::uint32_t>(6, 0xFF858585u)));
}

// Keeps every thread the process has to one core while it lives, and gives each its own cores back.
class AllThreadsOnOneCore {
  public:
    explicit AllThreadsOnOneCore(int core) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
            const pid_t thread = static_cast<pid_t>(std::stol(entry.path().filename().string()));
            cpu_set_t own;
            CPU_ZERO(&own);
            if (::sched_getaffinity(thread, sizeof own, &own) != 0) continue;  // ended meanwhile
            if (::sched_setaffinity(thread, sizeof one, &one) != 0) {
                held_ = false;
                continue;
            }
            kept_.emplace_back(thread, own);
        }
        held_ = held_ && !error && !kept_.empty();
    }
    ~AllThreadsOnOneCore() {
        for (const auto& [thread, own] : kept_)
            ::sched_setaffinity(thread, sizeof own, &own);
    }
    AllThreadsOnOneCore(const AllThreadsOnOneCore&) = delete;
    AllThreadsOnOneCore& operator=(const AllThreadsOnOneCore&) = delete;
    bool held() const { return held_; }

  private:
    std::vector<std::pair<pid_t, cpu_set_t>> kept_;
    bool held_ = true;
};

// A machine too busy to run the diffusion's two threads at once (here one core, a busy thread beside
// them) must not make each row wait for the other thread's turn on the core: 70000 rows of a pixel would
// take minutes so. The result is still the plain diffusion's.
TEST(BackgroundLayerTest, ParityOnACoreItSharesWithABusyThreadDoesNotWaitATurnForEveryRow) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
    int core = 0;
    while (core < CPU_SETSIZE && !CPU_ISSET(core, &mine))
        ++core;
    // Every thread, the diffusion's kept one too where an earlier test made it, and those made from here on.
    const AllThreadsOnOneCore pinned(core);
    if (!pinned.held()) GTEST_SKIP() << "the test cannot keep the process to one core";
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    std::thread busy([&] {
        running = true;
        while (!stop.load(std::memory_order_relaxed)) {
        }
    });
    while (!running)
        std::this_thread::yield();
    std::vector<std::uint32_t> words(70000);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 0x010305u);
    BackgroundLayer layer;
    layer.set_rgb565_parity(true);
    bool uploaded = false;
    velkoran::test::run_with_deadline(std::chrono::seconds(30),
                                      [&] { uploaded = layer.upload(picture(1, 70000, words)); });
    stop = true;
    busy.join();
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(words_of(layer), diffused_plainly(1, 70000, words));
}

// A large picture uploaded while another thread loads a library (a game's first background, while its
// window loads the GL driver) is diffused with the thread made for it ahead, without waiting for that load,
// and as one thread diffuses it.
TEST(BackgroundLayerTest, AReservedThreadDiffusesWhileALibraryLoadsElsewhere) {
    BackgroundLayer::reserve_thread();
    const std::int32_t width = 400;
    const std::int32_t height = 300;
    std::mt19937 random(6);
    std::vector<std::uint32_t> words(static_cast<std::size_t>(width * height));
    for (std::uint32_t& word : words)
        word = static_cast<std::uint32_t>(random());
    BackgroundLayer layer;
    layer.set_rgb565_parity(true);
    velkoran::test::LoaderHold hold;
    if (!hold.start()) GTEST_SKIP() << hold.failure();
    const bool uploaded = layer.upload(picture(width, height, words));
    const bool held = hold.held();
    hold.release();
    ASSERT_TRUE(uploaded);
    EXPECT_TRUE(held) << "the diffusion waited for the library's load to end";
    EXPECT_EQ(words_of(layer), diffused_plainly(width, height, words));
}

TEST(BackgroundLayerTest, WindowCopiesWhatOverlapsAndZeroFillsTheRest) {
    // A 4 x 3 layer of distinct words.
    std::vector<std::uint32_t> words;
    for (std::uint32_t i = 1; i <= 12; ++i)
        words.push_back(0xFF000000u | i);
    BackgroundLayer layer;
    ASSERT_TRUE(layer.upload(picture(4, 3, words)));
    constexpr std::uint32_t kGuard = 0xEEEEEEEEu;
    struct Case {
        std::int32_t x;
        std::int32_t y;
        bool result;
        std::vector<std::uint32_t> want;  // 3 x 2 destination with one guard word per row
    };
    const std::uint32_t o = 0xFF000000u;
    const Case cases[] = {
        {0, 0, true, {o | 1, o | 2, o | 3, kGuard, o | 5, o | 6, o | 7, kGuard}},
        {1, 1, true, {o | 6, o | 7, o | 8, kGuard, o | 10, o | 11, o | 12, kGuard}},
        {2, 2, true, {o | 11, o | 12, 0, kGuard, 0, 0, 0, 0}},
        {3, 0, true, {o | 4, 0, 0, kGuard, o | 8, 0, 0, kGuard}},
        {-1, 0, false, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0, -1, false, {0, 0, 0, 0, 0, 0, 0, 0}},
        {4, 0, false, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0, 3, false, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> dst(8, kGuard);
        EXPECT_EQ(layer.copy_window(dst.data(), 3, 2, 16, c.x, c.y), c.result) << c.x << "," << c.y;
        EXPECT_EQ(dst, c.want) << c.x << "," << c.y;
    }

    // Nothing is written without a destination, a size, or a background.
    std::vector<std::uint32_t> dst(8, kGuard);
    EXPECT_FALSE(layer.copy_window(nullptr, 3, 2, 16, 0, 0));
    EXPECT_FALSE(layer.copy_window(dst.data(), 0, 2, 16, 0, 0));
    EXPECT_FALSE(layer.copy_window(dst.data(), 3, 0, 16, 0, 0));
    EXPECT_FALSE(layer.copy_window(dst.data(), 3, 2, 0, 0, 0));
    EXPECT_FALSE(BackgroundLayer().copy_window(dst.data(), 3, 2, 16, 0, 0));
    EXPECT_EQ(dst, std::vector<std::uint32_t>(8, kGuard));
}

}  // namespace
}  // namespace tamrel
