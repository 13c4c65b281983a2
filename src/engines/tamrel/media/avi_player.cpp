/*
 * Plays a script-named video with a sound: find_video_file locates the file, open makes a decoder
 * and starts the sound, and tick advances pictures to match a clock. The clock is the sound's
 * position, or one kept here when the sound manager keeps no time for it. Each shown picture is
 * converted from YUV to BGRA into frame_, and present draws it to the graphics backend, scaled in
 * fullscreen and centered otherwise. skip, finish and stop end playback with different amounts of
 * state kept; the decoder exists only between open and the end of playback.
 */
#include "engines/tamrel/media/avi_player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

#include "engines/tamrel/media/sound_manager.h"
#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/regular_file.h"

namespace tamrel {

namespace {

bool entry_exists(const std::filesystem::path& path) {
    return velkoran::disk::exists(path);
}

// Rounds nothing; it only bounds an int that the YUV arithmetic may push out of 0..255.
std::uint8_t clamp_channel(int value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

}  // namespace

// Lookup order: Data/name, then folder/name, then a backslash- and case-tolerant search in Data
// and then the folder. When nothing is found and Data lies inside the folder, the missing Data
// path is returned so that open can report the video by its name; otherwise the result is empty.
std::filesystem::path find_video_file(const std::filesystem::path& game_dir, std::string_view name) {
    const std::filesystem::path data_dir = game_dir / "Data";
    // Scripts name the file: one that is absolute or climbs out of the folder is refused (and logged) here,
    // before any lookup; so is one a link takes out of it, "Data" itself a link out included.
    const std::filesystem::path in_data = path_in_game_dir(data_dir, name);
    if (in_data.empty()) return {};
    // Data is used only when it resolves inside the game folder.
    const bool data_inside = !path_in_game_dir(game_dir, "Data").empty();
    if (data_inside && entry_exists(in_data)) return in_data;
    const std::filesystem::path in_root = path_in_game_dir(game_dir, name);
    // A name a link takes out of the folder is a video that is not there (and told of once).
    if (in_root.empty()) return {};
    if (entry_exists(in_root)) return in_root;
    // Scripts name videos with backslashes and in the case of the original discs.
    if (data_inside) {
        if (auto found = find_loose_file(data_dir, name)) return *found;
    }
    if (auto found = find_loose_file(game_dir, name)) return *found;
    return data_inside ? in_data : std::filesystem::path();
}

// Integer BT.601 limited-range conversion with 4:2:0 chroma (each U and V sample covers 2x2
// pixels, hence row >> 1 and column >> 1). Output bytes are B, G, R, A with alpha 255. Example:
// Y=16, U=V=128 gives m=0 and every channel (0+128)>>8 = 0, black; Y=235 gives m=65262 and
// (65262+128)>>8 = 255, white.
void convert_yuv_to_bgra(const velkoran::video::VideoFrame& picture, int width, int height,
                         std::vector<std::uint8_t>& out) {
    if (width <= 0 || height <= 0) return;
    // The buffer is resized before the plane check, so missing planes yield an all-black picture
    // of the right size.
    out.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    if (picture.y == nullptr || picture.u == nullptr || picture.v == nullptr) {
        std::fill(out.begin(), out.end(), std::uint8_t{0});
        return;
    }
    std::uint8_t* pixel = out.data();
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* y_row = picture.y + static_cast<std::ptrdiff_t>(row) * picture.y_pitch;
        const std::uint8_t* u_row = picture.u + static_cast<std::ptrdiff_t>(row >> 1) * picture.u_pitch;
        const std::uint8_t* v_row = picture.v + static_cast<std::ptrdiff_t>(row >> 1) * picture.v_pitch;
        for (int column = 0; column < width; ++column) {
            const int m = 298 * (y_row[column] - 16);
            const int u = u_row[column >> 1] - 128;
            const int v = v_row[column >> 1] - 128;
            pixel[0] = clamp_channel((m + 516 * u + 128) >> 8);
            pixel[1] = clamp_channel((m - 100 * u - 208 * v + 128) >> 8);
            pixel[2] = clamp_channel((m + 409 * v + 128) >> 8);
            pixel[3] = 255;
            pixel += 4;
        }
    }
}

// A function-local static made on first use, bound to the process-wide SoundManager.
AviPlayer& AviPlayer::instance() {
    static AviPlayer player(SoundManager::instance());
    return player;
}

// The decoder factory and the sleeper are held as callables so tick and open call them through
// members; by default they make the AVI backend and sleep the thread.
AviPlayer::AviPlayer(SoundManager& sounds)
    : sounds_(sounds),
      backend_factory_([] { return velkoran::video::create_avi_backend(); }),
      sleeper_([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }) {}

AviPlayer::~AviPlayer() = default;

bool AviPlayer::start(std::string_view video, std::string_view sound) {
    return open(video, sound);
}

// A file that is no video to open (unreadable, a folder, a FIFO, a device, a socket) is named in the log and
// skipped; none of them is opened to find out. An empty path was refused where it was made.
bool AviPlayer::playable(const std::filesystem::path& path) {
    return !path.empty() && velkoran::RegularFile::check_readable(path);
}

// All playback state is reset first, so any failure below leaves the player stopped with no
// picture.
bool AviPlayer::open(std::string_view video, std::string_view sound) {
    release_backend();
    playing_ = false;
    picture_index_ = -1;
    frame_.clear();
    frame_ready_ = false;

    const std::filesystem::path path = find_video_file(game_dir_, video);
    // A video the game names but does not have is said by the name the game gave it.
    if (!path.empty() && (video.empty() || !entry_exists(path))) {
        velkoran::log(velkoran::LogLevel::Warning, "AviPlayer: video '%.*s' not found in %s or %s: skipped",
                      static_cast<int>(video.size()), video.data(), (game_dir_ / "Data").c_str(),
                      game_dir_.c_str());
        return false;
    }
    if (!playable(path)) return false;
    if (backend_factory_) backend_ = backend_factory_();
    if (!backend_) return false;

    velkoran::video::VideoInfo info;
    // Every failure after the decoder exists releases it again, keeping the decoder alive only
    // while playing_ is true.
    if (!backend_->open(path.string(), &info)) {
        release_backend();
        return false;
    }
    if (!velkoran::video::within_video_bound(info.width, info.height)) {
        release_backend();
        velkoran::log(velkoran::LogLevel::Warning, "AviPlayer: '%s' is %dx%d, larger than %dx%d; skipped",
                      path.string().c_str(), info.width, info.height, velkoran::video::kMaxVideoWidth,
                      velkoran::video::kMaxVideoHeight);
        return false;
    }

    picture_index_ = -1;
    width_ = info.width;
    height_ = info.height;
    frame_ms_ = info.frame_ms;
    sound_name_.assign(sound);
    playing_ = true;
    skipped_ = false;
    // The sound starts at full volume before the clock choice, since keeps_time is asked about the
    // now-playing sound.
    sounds_.play(sound_name_, false);
    sounds_.set_volume(sound_name_, 255);
    // When the sound manager keeps no time for this sound, tick uses own_clock_ms instead of the
    // sound's position.
    own_clock_ = !sounds_.keeps_time(sound_name_);
    own_clock_started_ = false;
    own_clock_ns_ = 0;
    velkoran::log(velkoran::LogLevel::Info, "AviPlayer: start '%s' (%dx%d, %.2f ms/frame) audio='%s'",
                  path.string().c_str(), width_, height_, frame_ms_, sound_name_.c_str());
    return true;
}

// The decoder is made for each video and goes when it ends: the player lives as long as the process, and
// a decoder kept here would keep FFmpeg's plugin loaded after the game.
void AviPlayer::release_backend() {
    if (backend_) backend_->close();
    backend_.reset();
}

void AviPlayer::finish() {
    release_backend();
    playing_ = false;
    picture_index_ = -1;
}

// The first call only takes a timestamp and returns 0. Later calls add the time since the previous
// call, unless the sound is paused, so a pause stops the clock; a negative step counts as 0, and
// the result is capped at the int maximum.
int AviPlayer::own_clock_ms() {
    const auto now = sounds_.now();
    if (!own_clock_started_) {
        own_clock_started_ = true;
    } else if (!sounds_.is_paused(sound_name_)) {
        own_clock_ns_ += std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::nanoseconds>(now - own_clock_stamp_).count());
    }
    own_clock_stamp_ = now;
    return static_cast<int>(std::min<std::int64_t>(own_clock_ns_ / 1'000'000, 0x7fffffff));
}

bool AviPlayer::tick() {
    if (!playing_) return false;
    // A skip forces a clock of -1; any negative clock, or a missing decoder, ends the video here.
    const int clock_ms = skipped_ ? -1 : own_clock_ ? own_clock_ms() : sounds_.position_ms(sound_name_);
    if (clock_ms < 0 || !backend_) {
        finish();
        return false;
    }
    // Without a frame duration, the target is simply the next picture, one per tick.
    std::int64_t target = static_cast<std::int64_t>(picture_index_) + 1;
    if (frame_ms_ > 0.0) {
        // Target picture is the clock plus kLeadMs divided by frame_ms_, rounded to nearest.
        // Example: 100 ms of clock and lead with 40 ms frames gives floor(2.5 + 0.5) = 3. The
        // clamp keeps the later ++picture_index_ within int.
        const double exact = std::floor((clock_ms + kLeadMs) / frame_ms_ + 0.5);
        target = static_cast<std::int64_t>(std::clamp(exact, -1.0, 2147483646.0));
    }
    // Already at or past the target: wait kWaitMs and redraw the same picture so the window stays
    // painted.
    if (picture_index_ >= target) {
        if (sleeper_) sleeper_(kWaitMs);
        present();
        return true;
    }
    // At most kMostPicturesPerTick pictures are decoded per tick, so a late clock catches up over
    // several ticks rather than stalling one.
    target = std::min<std::int64_t>(target, static_cast<std::int64_t>(picture_index_) + kMostPicturesPerTick);
    while (picture_index_ < target) {
        ++picture_index_;
        // Only the last picture of the batch is converted; the ones before are decoded and
        // dropped.
        const bool convert = picture_index_ == target;
        velkoran::video::VideoFrame picture;
        // A decoder that yields no further picture ends playback, as at the end of the file.
        if (!backend_->next_frame(convert, &picture)) {
            finish();
            return false;
        }
        if (convert) {
            // The picture is converted only with a graphics backend and a known size; frame_ready_
            // then lets present draw it.
            if (graphics_ != nullptr && width_ > 0 && height_ > 0) {
                convert_yuv_to_bgra(picture, width_, height_, frame_);
                frame_ready_ = true;
            }
            present();
        }
    }
    return true;
}

void AviPlayer::present() {
    if (graphics_ == nullptr || !frame_ready_ || width_ <= 0 || height_ <= 0) return;
    // The target size starts from the canvas and is replaced by the backend's logical size; when
    // that reports 0, the output size is used instead.
    const CanvasSize& canvas = canvas_size();
    int target_w = canvas.width;
    int target_h = canvas.height;
    graphics_->logical_size(&target_w, &target_h);
    if (target_w == 0 || target_h == 0) graphics_->output_size(&target_w, &target_h);
    if (target_w <= 0 || target_h <= 0) return;

    graphics_->clear(0xFF000000u);
    graphics_->ensure_frame(target_w, target_h);
    void* locked = nullptr;
    int pitch = 0;
    // A failed lock, null buffer or pitch too small for a row of target_w BGRA pixels skips this
    // drawing; the frame is unlocked if a buffer was handed out.
    if (!graphics_->lock_frame(&locked, &pitch) || locked == nullptr || pitch < target_w * 4) {
        if (locked != nullptr) graphics_->unlock_frame();
        return;
    }
    auto* target = static_cast<std::uint8_t*>(locked);
    // The whole target is zeroed, so the bars around a centered picture are black.
    std::memset(target, 0, static_cast<std::size_t>(pitch) * static_cast<std::size_t>(target_h));
    const std::size_t source_pitch = static_cast<std::size_t>(width_) * 4;

    // Fullscreen stretches the picture to the target with bilinear filtering on pixel centers;
    // edge samples repeat the last row or column.
    if (graphics_->fullscreen_mode() != 0) {
        const double scale_x = static_cast<double>(width_) / target_w;
        const double scale_y = static_cast<double>(height_) / target_h;
        for (int y = 0; y < target_h; ++y) {
            // Source coordinate of the target pixel's center, held at 0 at the top edge. Example:
            // 320 rows onto 640 gives scale 0.5, and y=1 maps to 0.5*1.5-0.5 = 0.25, a quarter of
            // the way from row 0 to row 1.
            const double sy = std::max(0.0, scale_y * (y + 0.5) - 0.5);
            const int y0 = std::min(static_cast<int>(sy), height_ - 1);
            const int y1 = y0 + 1 < height_ ? y0 + 1 : y0;
            const double fy = sy - std::floor(sy);
            const std::uint8_t* row0 = frame_.data() + static_cast<std::size_t>(y0) * source_pitch;
            const std::uint8_t* row1 = frame_.data() + static_cast<std::size_t>(y1) * source_pitch;
            std::uint8_t* out = target + static_cast<std::size_t>(y) * static_cast<std::size_t>(pitch);
            for (int x = 0; x < target_w; ++x) {
                const double sx = std::max(0.0, scale_x * (x + 0.5) - 0.5);
                const int x0 = std::min(static_cast<int>(sx), width_ - 1);
                const int x1 = x0 + 1 < width_ ? x0 + 1 : x0;
                const double fx = sx - std::floor(sx);
                const double w00 = (1 - fx) * (1 - fy);
                const double w10 = fx * (1 - fy);
                const double w01 = (1 - fx) * fy;
                const double w11 = fx * fy;
                for (int channel = 0; channel < 4; ++channel) {
                    const double sum = w00 * row0[x0 * 4 + channel] + w10 * row0[x1 * 4 + channel] +
                                       w01 * row1[x0 * 4 + channel] + w11 * row1[x1 * 4 + channel];
                    out[x * 4 + channel] = static_cast<std::uint8_t>(std::min(255.0, sum + 0.5));
                }
            }
        }
    } else {
        // Windowed mode copies the picture unscaled and centered, cropping whatever exceeds the
        // target. Example: an 800-wide video on a 640-wide target gives left=-80, first_column=80,
        // last_column=min(800,720)=720, so 640 columns are copied.
        const int left = (target_w - width_) / 2;
        const int top = (target_h - height_) / 2;
        const int first_column = std::max(0, -left);
        const int last_column = std::min(width_, target_w - left);  // exclusive
        if (last_column > first_column) {
            // Rows start at -top when the picture is taller than the target and stop at whichever
            // ends first, the picture or the target.
            for (int row = std::max(0, -top); row < height_ && row + top < target_h; ++row) {
                const std::uint8_t* from =
                    frame_.data() + static_cast<std::size_t>(row) * source_pitch + first_column * 4;
                std::uint8_t* to = target +
                                   static_cast<std::size_t>(row + top) * static_cast<std::size_t>(pitch) +
                                   static_cast<std::size_t>(left + first_column) * 4;
                std::memcpy(to, from, static_cast<std::size_t>(last_column - first_column) * 4);
            }
        }
    }
    graphics_->unlock_frame();
    graphics_->draw_frame();
}

// The sound stops at once, but the picture state stays until the next tick sees skipped_ and calls
// finish.
void AviPlayer::skip() {
    if (!sound_name_.empty()) sounds_.stop(sound_name_);
    // The next tick ends the video, whatever clock it runs on.
    if (playing_) skipped_ = true;
}

// Unlike finish, stop also drops the converted picture and the sound name, so present draws
// nothing afterwards.
void AviPlayer::stop() {
    release_backend();
    playing_ = false;
    picture_index_ = -1;
    frame_.clear();
    frame_ready_ = false;
    sound_name_.clear();
}

// Drops the last converted picture without ending playback; present draws nothing until tick
// converts a new picture.
void AviPlayer::clear_frame() {
    frame_.clear();
    frame_ready_ = false;
}

}  // namespace tamrel
