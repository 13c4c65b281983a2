#include "engines/vrlenk/media/video_control.h"

#include <optional>
#include <string>
#include <utility>

#include "engines/vrlenk/data/game_file_lookup.h"
#include "engines/vrlenk/data/game_paths.h"
#include "engines/vrlenk/data/game_state.h"
#include "engines/vrlenk/log/engine_log.h"

namespace vrlenk {

void VideoControl::Init(const GamePaths* paths, GameState* state, IVideoBackend* backend) {
    paths_ = paths;
    state_ = state;
    backend_ = backend;
}

void VideoControl::Play(std::string_view name, std::int32_t mode_after) {
    if (state_ == nullptr) return;
    state_->mode_after_video = mode_after;
    // Each start opens the file and decodes its first picture and seconds of its sound: a script's list of
    // a million calls, of one name or of several in turn, would hold the game for as many.
    if (asked_ && asked_->name == name && (!asked_->played || IsPlaying())) {
        if (!asked_->played) state_->mode = mode_after;
        return;
    }
    if (starts_ >= kStartsPerStep) {
        // The video playing plays on and is followed by the mode asked for last; with none, the mode moves
        // on at once as for a video that cannot be played.
        if (!IsPlaying()) state_->mode = mode_after;
        if (!std::exchange(told_, true))
            Log("[video] more than %d videos asked for before the next frame: %s and the rest are not started\n",
                kStartsPerStep, std::string(name).c_str());
        return;
    }
    ++starts_;
    asked_ = Asked{std::string(name), false};
    const std::string shown(name);
    const std::filesystem::path folder = paths_ != nullptr ? paths_->game_dir : std::filesystem::path();
    // Video names come from the scenes' scripts: one that leads out of the AVI folder is not played.
    const std::optional<std::filesystem::path> path = GameFilePath(folder, "AVI/" + shown);
    if (!path || name.empty()) {
        Log("[video] %s is not a file name of the AVI folder\n", shown.c_str());
    } else if (backend_ != nullptr && backend_->Play(path->string())) {
        Log("[video] play %s (mode after = %d)\n", shown.c_str(), mode_after);
        asked_->played = true;
        return;
    }
    Log("[video] skip %s (backend idle; mode -> %d)\n", shown.c_str(), mode_after);
    state_->mode = mode_after;
}

void VideoControl::Tick() {
    asked_.reset();
    starts_ = 0;
    if (!IsPlaying()) return;
    if (backend_->Update()) Finish();
}

void VideoControl::Skip() {
    if (IsPlaying()) Finish();
}

bool VideoControl::IsPlaying() const {
    return backend_ != nullptr && backend_->IsPlaying();
}

void VideoControl::Finish() {
    asked_.reset();
    backend_->Stop();
    if (state_ != nullptr) state_->mode = state_->mode_after_video;
}

}  // namespace vrlenk
