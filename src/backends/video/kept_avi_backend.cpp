/*
 * Forwards each decoder call through run_kept, with the decoder and the call's results held in a
 * shared job, so a call that was given up can finish after this object is gone. The decoder sits
 * in a shared_ptr guarded by a mutex. Each call copies it first, and give_up drops only the held
 * copy, so a call still running keeps the decoder alive. Once a wait is given up, every later call
 * answers false, and close does nothing.
 */
#include "backends/video/kept_avi_backend.h"

#include <string>
#include <utility>

#include "platform/wait_keeper.h"

namespace velkoran::video {

KeptAviBackend::KeptAviBackend(PluginPtr<IAviBackend> decoder) {
    const PluginDeleter<IAviBackend> deleter = decoder.get_deleter();
    // The deleter is read before release so that it stays with the pointer inside the shared_ptr;
    // an empty decoder leaves decoder_ null, so every call answers false.
    if (decoder) decoder_ = std::shared_ptr<IAviBackend>(decoder.release(), deleter);
}

std::shared_ptr<IAviBackend> KeptAviBackend::decoder() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return decoder_;
}

void KeptAviBackend::give_up() {
    const std::lock_guard<std::mutex> lock(mutex_);
    decoder_.reset();
}

// Each call's job owns the decoder and what it writes: a job given up may end after this object.
bool KeptAviBackend::open(std::string_view path, VideoInfo* out) {
    struct Job {
        std::shared_ptr<IAviBackend> decoder;
        std::string path;
        VideoInfo info;
        bool opened = false;
    };
    auto job = std::make_shared<Job>(Job{decoder(), std::string(path), {}, false});
    if (!job->decoder) return false;
    // A false from run_kept means the wait was given up: the decoder is dropped here, while the
    // job, captured by copy, keeps the decoder and path alive until open ends.
    if (!run_kept([job] { job->opened = job->decoder->open(job->path, &job->info); })) {
        give_up();
        return false;
    }
    if (job->opened && out != nullptr) *out = job->info;
    return job->opened;
}

bool KeptAviBackend::next_frame(bool convert, VideoFrame* out) {
    struct Job {
        std::shared_ptr<IAviBackend> decoder;
        VideoFrame frame;
        bool decoded = false;
    };
    auto job = std::make_shared<Job>(Job{decoder(), {}, false});
    if (!job->decoder) return false;
    if (!run_kept([job, convert] { job->decoded = job->decoder->next_frame(convert, &job->frame); })) {
        give_up();
        return false;
    }
    // The planes stay the decoder's, which this object still holds.
    if (job->decoded && convert && out != nullptr) *out = job->frame;
    return job->decoded;
}

bool KeptAviBackend::audio_info(AudioInfo* out) {
    const std::shared_ptr<IAviBackend> held = decoder();
    if (!held) {
        if (out != nullptr) *out = AudioInfo{};
        return false;
    }
    return held->audio_info(out);
}

bool KeptAviBackend::decode_audio(std::vector<std::int16_t>* out) {
    struct Job {
        std::shared_ptr<IAviBackend> decoder;
        std::vector<std::int16_t> piece;
        bool decoded = false;
    };
    auto job = std::make_shared<Job>(Job{decoder(), {}, false});
    if (!job->decoder) return false;
    if (!run_kept([job] { job->decoded = job->decoder->decode_audio(&job->piece); })) {
        give_up();
        return false;
    }
    // Samples are appended rather than replacing out, and this happens even when decode_audio
    // answered false, whatever the piece holds.
    if (out != nullptr) out->insert(out->end(), job->piece.begin(), job->piece.end());
    return job->decoded;
}

void KeptAviBackend::close() {
    if (const std::shared_ptr<IAviBackend> held = decoder()) held->close();
}

}  // namespace velkoran::video
