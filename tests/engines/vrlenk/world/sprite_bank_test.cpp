/*
 * Checks SpriteBank, which holds a region of a RES file given by offset and size and reads it in
 * chunks of 46080 bytes. Open reads the first chunk, and EnsureLoaded or ReadChunk add more as
 * needed. The size is cut to what the file holds past the offset, and a resource larger than the
 * bank's largest is refused. Each open also spends from a per-step byte budget that NewStep
 * refills. A counting file system wrapped over an in-memory one records every read size and the
 * opens of each path.
 */
#include "engines/vrlenk/world/sprite_bank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "support/counting_file_system.h"
#include "support/memory_file_system.h"

namespace vrlenk {
namespace {

using Bytes = std::vector<std::uint8_t>;

class SpriteBankTest : public ::testing::Test {
  protected:
    SpriteBankTest() {
        // Bytes follow i × 7 + 3, so a byte read from the wrong offset shows up.
        Bytes file(120000);
        for (std::size_t i = 0; i < file.size(); ++i)
            file[i] = static_cast<std::uint8_t>(i * 7 + 3);
        memory.files["/g/SC1_1.RES"] = file;
    }
    const Bytes& File() { return memory.files["/g/SC1_1.RES"]; }

    velkoran::test::MemoryFileSystem memory;
    velkoran::test::CountingFileSystem files{memory};
    SpriteBank bank{&files};
};

TEST_F(SpriteBankTest, OpenReadsOneChunkAndTheRestOnDemand) {
    // Asks for 100000 bytes from offset 1000; only one 46080-byte chunk is read at once.
    ASSERT_TRUE(bank.Open("/g/SC1_1.RES", 1000, 100000));
    EXPECT_TRUE(bank.IsOpen());
    EXPECT_EQ(bank.Size(), 100000u);
    EXPECT_EQ(bank.Loaded(), 46080u);
    EXPECT_EQ(bank.Remaining(), 100000u - 46080u);
    EXPECT_EQ(*files.read_sizes, (std::vector<std::size_t>{46080}));
    // The bank's byte 0 is file byte 1000.
    EXPECT_EQ(bank.LoadedBytes()[0], File()[1000]);
    EXPECT_EQ(bank.Buffer()[46080], 0);  // zeros past the loaded part

    bank.EnsureLoaded(46080);  // already there
    EXPECT_EQ(files.read_sizes->size(), 1u);
    // One byte past the first chunk reads a whole second chunk: 2 × 46080 = 92160.
    bank.EnsureLoaded(46081);
    EXPECT_EQ(bank.Loaded(), 92160u);
    bank.EnsureLoaded(1u << 30);  // far past the end: everything, once
    EXPECT_EQ(bank.Loaded(), 100000u);
    EXPECT_EQ(bank.Remaining(), 0u);
    // The last read is only the remainder, 100000 − 92160 = 7840, and no chunk is read twice.
    EXPECT_EQ(*files.read_sizes, (std::vector<std::size_t>{46080, 46080, 7840}));
    EXPECT_EQ(bank.LoadedBytes()[99999], File()[100999]);
    // With nothing left, ReadChunk reads nothing.
    bank.ReadChunk();
    EXPECT_EQ(files.read_sizes->size(), 3u);
}

TEST_F(SpriteBankTest, NeverHoldsMoreThanTheFileHasPastTheOffset) {
    // The claimed size is cut to the 120000 − 119000 = 1000 bytes the file holds past the offset.
    ASSERT_TRUE(bank.Open("/g/SC1_1.RES", 119000, 0xFFFFFFF0));
    EXPECT_EQ(bank.Size(), 1000u);
    EXPECT_EQ(bank.Loaded(), 1000u);
    EXPECT_EQ(bank.LoadedBytes()[999], File()[119999]);
    ASSERT_TRUE(bank.Open("/g/SC1_1.RES", 120000, 10));  // at the very end: nothing to hold
    EXPECT_EQ(bank.Size(), 0u);
}

// A resource larger than the largest is not held: its buffer would be zeroed whole at every start.
TEST_F(SpriteBankTest, HoldsNoResourceLargerThanTheLargest) {
    // A bank whose largest resource is 5000 bytes.
    SpriteBank small{&files, 5000};
    struct Case {
        const char* name;
        std::uint64_t offset;
        std::uint32_t size;
        bool opens;
    };
    // At offset 115000 the file holds 120000 − 115000 = 5000 bytes, exactly the largest, so the
    // oversized claim is cut down and opens. At offset 1000 it holds 119000 bytes and fails.
    const Case cases[] = {
        {"the largest", 0, 5000, true},
        {"a byte more", 0, 5001, false},
        {"claims more, but the file holds no more than the largest", 115000, 0xFFFFFFF0, true},
        {"claims more and the file holds it", 1000, 0xFFFFFFF0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(small.Open("/g/SC1_1.RES", c.offset, c.size), c.opens);
        EXPECT_EQ(small.IsOpen(), c.opens);
        EXPECT_LE(small.Size(), 5000u);
        // A refused open leaves the size at 0, not at the earlier resource's size.
        if (!c.opens) {
            EXPECT_EQ(small.Size(), 0u);
        }
    }
    EXPECT_TRUE(bank.Open("/g/SC1_1.RES", 1000, 0xFFFFFFF0)) << "the default holds far more";
}

TEST_F(SpriteBankTest, TheOpensOfOneStepCostABoundedNumberOfBytes) {
    // Each open costs at least a mebibyte: a step opens a bounded number even of the smallest.
    const std::uint64_t most = SpriteBank::kStepBytes / SpriteBank::kOpenCost;
    std::uint64_t opened = 0;
    // Stops at the first refused open, or one past the bound if none is refused.
    while (opened <= most && bank.Open("/g/SC1_1.RES", 0, 100))
        ++opened;
    // Exactly the bound succeeds, and the open after it is refused.
    EXPECT_EQ(opened, most);
    EXPECT_FALSE(bank.IsOpen());
    const int opens = files.opens_of("/g/SC1_1.RES");
    EXPECT_FALSE(bank.Open("/g/SC1_1.RES", 0, 100));
    EXPECT_EQ(files.opens_of("/g/SC1_1.RES"), opens) << "once the step's bytes are spent, no file is opened";
    // NewStep refills the budget, so even a large region opens again.
    bank.NewStep();
    EXPECT_TRUE(bank.Open("/g/SC1_1.RES", 1000, 100000));
    EXPECT_EQ(bank.Size(), 100000u);
}

TEST_F(SpriteBankTest, FailuresLeaveNothingOpen) {
    ASSERT_TRUE(bank.Open("/g/SC1_1.RES", 0, 50));
    // A shared handle to the 50-byte buffer, kept across the later failed opens.
    const auto earlier = bank.SharedBuffer();
    // A missing file fails and closes what was open.
    EXPECT_FALSE(bank.Open("/g/missing.RES", 0, 50));
    EXPECT_FALSE(bank.IsOpen());
    EXPECT_EQ(bank.Size(), 0u);
    EXPECT_FALSE(bank.Open("/g/SC1_1.RES", 120001, 50));  // past the end
    EXPECT_FALSE(bank.IsOpen());
    // Whoever held the earlier buffer still has it.
    EXPECT_EQ(earlier->size(), 50u);
    EXPECT_EQ((*earlier)[49], File()[49]);
}

// A stream that claims more bytes than it gives, as a file cut short while it is read.
class ShortStream final : public velkoran::ReadStream {
  public:
    // Claims `claimed` bytes but yields only `real` of them.
    ShortStream(std::uint64_t claimed, std::size_t real) : claimed_(claimed), real_(real) {}
    // Gives at most what is left before `real`, filling it with 4s; past `real` it returns 0
    // however much was asked.
    std::size_t read(void* buffer, std::size_t count) override {
        const std::size_t n = std::min<std::size_t>(count, real_ > position_ ? real_ - position_ : 0);
        std::fill_n(static_cast<std::uint8_t*>(buffer), n, std::uint8_t{4});
        position_ += n;
        return n;
    }
    // Any offset is accepted, even one past `real`.
    bool seek(std::uint64_t offset) override {
        position_ = static_cast<std::size_t>(offset);
        return true;
    }
    std::uint64_t size() const override { return claimed_; }
    bool good() const override { return true; }

  private:
    std::uint64_t claimed_;
    std::size_t real_;
    std::size_t position_ = 0;
};

// Every file opened reads as a ShortStream claiming 200000 bytes but giving 60000; the other
// operations fail or report nothing.
class ShortFileSystem final : public velkoran::FileSystem {
  public:
    std::unique_ptr<velkoran::ReadStream> open_read(const std::filesystem::path&) override {
        return std::make_unique<ShortStream>(200000, 60000);
    }
    std::unique_ptr<velkoran::WriteStream> open_write(const std::filesystem::path&) override {
        return nullptr;
    }
    std::optional<Bytes> read_all(const std::filesystem::path&) override { return std::nullopt; }
    std::optional<Bytes> read_range(const std::filesystem::path&, std::uint64_t, std::size_t) override {
        return std::nullopt;
    }
    bool write_all(const std::filesystem::path&, const void*, std::size_t) override { return false; }
    bool is_nonempty_file(const std::filesystem::path&) override { return true; }
    bool is_directory(const std::filesystem::path&) override { return false; }
    // Agrees with the stream's claim, so nothing shows the file is short until a read comes back
    // short.
    std::uint64_t file_size(const std::filesystem::path&) override { return 200000; }
    bool create_directories(const std::filesystem::path&) override { return false; }
    std::vector<std::filesystem::path> list_directory(const std::filesystem::path&) override { return {}; }
};

// A file that ends early stops the reading for good; what was read before stays, the rest stays zero.
TEST(SpriteBank, AShortReadStopsReadingForGood) {
    ShortFileSystem short_files;
    SpriteBank bank(&short_files);
    // The first chunk of 46080 bytes lies within the 60000 real ones.
    ASSERT_TRUE(bank.Open("/g/a.RES", 0, 150000));
    EXPECT_EQ(bank.Loaded(), 46080u);
    // The second chunk gets only 60000 − 46080 = 13920 bytes; that short read is not counted as
    // loaded and ends the reading.
    bank.EnsureLoaded(150000);
    EXPECT_EQ(bank.Loaded(), 46080u);  // the second chunk came short
    EXPECT_EQ(bank.Remaining(), 0u);
    // Size keeps the claimed 150000, though only 46080 bytes were read.
    EXPECT_EQ(bank.Size(), 150000u);
    // Asking again reads nothing more.
    bank.EnsureLoaded(150000);
    EXPECT_EQ(bank.Loaded(), 46080u);
}

}  // namespace
}  // namespace vrlenk
