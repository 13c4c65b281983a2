#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "engines/vrlenk/data/scene_files.h"
#include "platform/file_system.h"
#include "platform/stream.h"

// Reads one resource of a scene's RES file in chunks as an animation needs them, so a long animation
// starts at once. One bank serves every streamed object of a scene: each Open replaces the buffer.
namespace vrlenk {

class SpriteBank {
  public:
    static constexpr std::uint32_t kChunkBytes = 46080;
    // What the opens of one step may cost together: the bytes each buffer is zeroed for (and may be read
    // into), at least kOpenCost each. An end script may start a streamed animation again at every step,
    // and a list may start one at each of its words.
    static constexpr std::uint64_t kStepBytes = std::uint64_t{512} << 20;
    static constexpr std::uint64_t kOpenCost = std::uint64_t{1} << 20;

    // Files are opened through `files`; the standard file system when it is null. No resource of more than
    // `largest` bytes is held: its buffer is zeroed whole at every start, and an animation may start again
    // at every step.
    explicit SpriteBank(velkoran::FileSystem* files = nullptr, std::uint64_t largest = kSceneResourceBytes);

    // Closes any earlier stream and opens `path` at `offset` with a zeroed buffer for `size` bytes (never
    // more than the file holds past the offset), then reads the first chunk. False, with nothing open and an
    // empty buffer, when the file cannot be opened, the offset lies past its end, the buffer would hold
    // more than the largest resource, or the step's opens would cost more than kStepBytes (then the file
    // is not opened at all once they have cost that much).
    bool Open(const std::filesystem::path& path, std::uint64_t offset, std::uint32_t size);
    // A new step: its opens start from nothing spent.
    void NewStep() { step_cost_ = 0; }
    // Reads the next chunk of at most kChunkBytes (no further than the buffer); a short read stops the
    // reading for good.
    void ReadChunk();
    // Reads chunks until `position` (a byte offset in the buffer) is loaded or nothing more can be read.
    void EnsureLoaded(std::uint64_t position);

    bool IsOpen() const { return open_; }
    std::uint64_t Loaded() const { return loaded_; }
    std::uint32_t Remaining() const { return remaining_; }
    std::size_t Size() const { return buffer_->size(); }
    // The whole buffer (zeros past the loaded part), for in-place conversion.
    std::span<std::uint8_t> Buffer() {
        ++rewrites_;
        return *buffer_;
    }
    // Counts the opens and the hand-outs of the buffer for writing: while it stays the same, the bytes
    // loaded so far are what they were (a new buffer may lie where an old one was).
    std::uint64_t Rewrites() const { return rewrites_; }
    // The bytes loaded so far.
    std::span<const std::uint8_t> LoadedBytes() const {
        return std::span<const std::uint8_t>(*buffer_).first(static_cast<std::size_t>(loaded_));
    }
    // The buffer as objects hold it: it stays alive for them after the next Open replaces it.
    std::shared_ptr<const std::vector<std::uint8_t>> SharedBuffer() const { return buffer_; }

  private:
    velkoran::FileSystem* files_;
    std::uint64_t largest_;
    std::unique_ptr<velkoran::ReadStream> stream_;
    std::shared_ptr<std::vector<std::uint8_t>> buffer_;
    std::uint64_t loaded_ = 0;
    std::uint64_t rewrites_ = 0;
    std::uint32_t remaining_ = 0;
    std::uint64_t step_cost_ = 0;
    bool open_ = false;
};

}  // namespace vrlenk
