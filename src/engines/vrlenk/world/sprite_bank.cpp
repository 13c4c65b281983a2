/*
 * Streams one resource of a file into a shared buffer, chunk by chunk. Open resets the bank,
 * replaces the buffer, charges the step's budget, checks the file's bounds, zeroes the buffer and
 * reads the first chunk. ReadChunk and EnsureLoaded then pull further chunks on demand. NewStep
 * resets the budget that each Open charges.
 */
#include "engines/vrlenk/world/sprite_bank.h"

#include <algorithm>

namespace vrlenk {

namespace {

velkoran::FileSystem& StandardFiles() {
    // A function-local static, built on first use and shared by every bank made without a file
    // system.
    static velkoran::StdFileSystem files;
    return files;
}

}  // namespace

SpriteBank::SpriteBank(velkoran::FileSystem* files, std::uint64_t largest)
    : files_(files != nullptr ? files : &StandardFiles()),
      largest_(largest),
      buffer_(std::make_shared<std::vector<std::uint8_t>>()) {}

bool SpriteBank::Open(const std::filesystem::path& path, std::uint64_t offset, std::uint32_t size) {
    // Counted before anything can fail, so a failed open also tells holders of the old count that
    // the bytes may differ.
    ++rewrites_;
    open_ = false;
    loaded_ = 0;
    remaining_ = 0;
    stream_.reset();
    // A fresh buffer: objects started from the previous one keep it for as long as they hold it.
    buffer_ = std::make_shared<std::vector<std::uint8_t>>();
    // Checked before the file is touched: once a step has spent kStepBytes, its later opens fail
    // at once.
    if (step_cost_ >= kStepBytes) return false;
    stream_ = files_->open_read(path);
    if (!stream_) return false;
    const std::uint64_t file_size = stream_->size();
    if (offset > file_size || !stream_->seek(offset)) {
        stream_.reset();
        return false;
    }
    // A directory entry may claim more than the file holds; the buffer never does.
    const auto held = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, file_size - offset));
    // Each open costs at least 1 MiB, so a 100-byte resource still costs 1 MiB and a step allows
    // at most 512 such opens. The cost is charged even when the size check below then fails.
    step_cost_ += std::max<std::uint64_t>(held, kOpenCost);
    if (held > largest_ || step_cost_ > kStepBytes) {
        stream_.reset();
        return false;
    }
    buffer_->assign(held, 0);
    remaining_ = held;
    open_ = true;
    ReadChunk();
    return true;
}

void SpriteBank::ReadChunk() {
    if (remaining_ == 0) return;
    std::uint64_t chunk = std::min<std::uint32_t>(remaining_, kChunkBytes);
    // Keeps each read within the buffer; if nothing of it is left, the reading stops.
    if (loaded_ + chunk > buffer_->size()) {
        chunk = buffer_->size() - loaded_;
        if (chunk == 0) {
            remaining_ = 0;
            return;
        }
    }
    const std::size_t count = static_cast<std::size_t>(chunk);
    // A failed or short read sets remaining_ to 0, which ends EnsureLoaded's loop. loaded_ counts
    // only whole chunks read.
    if (!stream_ || stream_->read(buffer_->data() + loaded_, count) != count) {
        remaining_ = 0;
        return;
    }
    loaded_ += chunk;
    remaining_ -= static_cast<std::uint32_t>(chunk);
}

void SpriteBank::EnsureLoaded(std::uint64_t position) {
    while (position > loaded_ && remaining_ > 0)
        ReadChunk();
}

}  // namespace vrlenk
