/*
 * Decodes pictures on one worker thread for the window's thread. take records each request under
 * the mutex with its frame and its order within that frame, queues new sources in waiting_, and
 * hands back finished ones from done_. loop picks the best job, decodes it with the lock released
 * while in_hand_ names it, then files the result in done_ unless it was dropped meanwhile.
 * drop_asked_before and discard_if prune the queue and the results. If no thread can be started,
 * take decodes on the caller's thread instead.
 */
#include "gui/picture_reader.h"

#include <pthread.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

#include "gui/embedded_file_interface.h"
#include "platform/log.h"

namespace velkoran::gui {

namespace {

// A picture taken, or none inside when it could not be read or decoded.
std::optional<std::optional<Picture>> answer(std::optional<Picture> picture) {
    // An engaged outer optional with an empty inner one means the request is settled but gave no
    // picture; a plain nullopt means not ready yet.
    if (!picture) return std::optional<std::optional<Picture>>(std::in_place);
    return std::optional<std::optional<Picture>>(std::in_place, std::move(*picture));
}

}  // namespace

PictureReader::PictureReader(const EmbeddedFileInterface& files) : files_(files) {}

PictureReader::~PictureReader() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock so the worker wakes and returns, and does not file the picture it may
        // be decoding.
        closing_ = true;
        waiting_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::optional<std::optional<Picture>> PictureReader::take(std::string_view source, PictureFit fit,
                                                          std::uint64_t frame, bool may_take) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A new frame restarts the count, so the third source asked for in frame 7 gets order 2.
    if (frame != frame_) {
        frame_ = frame;
        asked_in_frame_ = 0;
    }
    const std::uint32_t order = asked_in_frame_++;
    if (const auto done = done_.find(source); done != done_.end()) {
        if (!may_take) {
            // Refreshing its frame keeps drop_asked_before from removing a result that is still
            // wanted.
            done->second.asked = frame;
            return std::nullopt;
        }
        auto taken = done_.extract(done);
        // Extracting frees a place under kMaxDone, which may unblock the worker.
        changed_.notify_all();
        return answer(std::move(taken.mapped().picture));
    }
    // A dropped source in hand falls through and is queued afresh, since its current result will
    // be thrown away.
    if (in_hand_ && *in_hand_ == source && !in_hand_dropped_) {
        in_hand_asked_ = frame;
        return std::nullopt;
    }
    const auto job = std::find_if(waiting_.begin(), waiting_.end(),
                                  [source](const Job& waiting) { return waiting.source == source; });
    if (job != waiting_.end()) {
        job->asked = frame;
        job->order = order;
        return std::nullopt;
    }
    if (!thread_.joinable() && !no_thread_) {
        try {
            thread_ = std::thread([this] { loop(); });
            pthread_setname_np(thread_.native_handle(), "velkoran:cover");
        } catch (const std::system_error& error) {
            no_thread_ = true;
            log(LogLevel::Warning,
                "gui-host: covers are read on the window's thread: no thread for them (%s)", error.what());
        }
    }
    if (no_thread_) {
        // Read here, one a frame, as the window's thread did before covers had a thread of their own.
        if (!may_take) return std::nullopt;
        return answer(read(source, fit));
    }
    waiting_.push_back({std::string(source), fit, frame, order});
    changed_.notify_all();
    return std::nullopt;
}

std::optional<Picture> PictureReader::read(std::string_view source, PictureFit fit) const {
    if (decode_) return decode_(source, fit);
    if (std::unique_ptr<EmbeddedFile> file = files_.open(source))
        return decode_picture(file->bytes(), source, fit);
    return std::nullopt;
}

void PictureReader::drop_asked_before(std::uint64_t oldest_frame) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(waiting_, [oldest_frame](const Job& job) { return job.asked < oldest_frame; });
    const std::size_t was_done = done_.size();
    std::erase_if(done_, [oldest_frame](const auto& done) { return done.second.asked < oldest_frame; });
    if (done_.size() != was_done) changed_.notify_all();
}

void PictureReader::discard_if(const std::function<bool(std::string_view source)>& match) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(waiting_, [&match](const Job& job) { return match(job.source); });
    std::erase_if(done_, [&match](const auto& done) { return match(done.first); });
    if (in_hand_ && match(*in_hand_)) in_hand_dropped_ = true;
    changed_.notify_all();
}

bool PictureReader::busy() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return !waiting_.empty() || in_hand_ || !done_.empty();
}

void PictureReader::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return closing_ || (!waiting_.empty() && done_.size() < kMaxDone); });
        if (closing_) return;
        // The latest frame's first, in the order that frame asked for them (the tiles on screen first).
        const auto next = std::min_element(waiting_.begin(), waiting_.end(), [](const Job& a, const Job& b) {
            // The minimum is the highest frame, then the lowest order: jobs (5, 0), (6, 3) and (6,
            // 1) give (6, 1).
            return a.asked != b.asked ? a.asked > b.asked : a.order < b.order;
        });
        Job job = std::move(*next);
        waiting_.erase(next);
        in_hand_ = job.source;
        in_hand_asked_ = job.asked;
        in_hand_dropped_ = false;
        lock.unlock();

        std::optional<Picture> picture = read(job.source, job.fit);

        lock.lock();
        // Released, or replaced by a newer version, while it was decoded: it may be out of date.
        if (!in_hand_dropped_ && !closing_) done_[job.source] = Done{std::move(picture), in_hand_asked_};
        in_hand_.reset();
    }
}

}  // namespace velkoran::gui
