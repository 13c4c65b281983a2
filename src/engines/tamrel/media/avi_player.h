#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backends/graphics/graphics_backend.h"
#include "backends/video/avi_backend.h"

namespace tamrel {

class SoundManager;

// The game folder's file for a video name: Data/<name>, else <name>, as given; else the same two with '\'
// and '/' both taken as separators and each component matched without regard to case; else
// Data/<name>, which then fails to open. Empty for a name that is absolute or climbs out with "..".
std::filesystem::path find_video_file(const std::filesystem::path& game_dir, std::string_view name);

// BT.601 limited-range YUV 4:2:0 to B, G, R, 255 bytes (width x height x 4).
void convert_yuv_to_bgra(const velkoran::video::VideoFrame& picture, int width, int height,
                         std::vector<std::uint8_t>& out);

// Plays one video at a time over the whole frame. Its sound track, played through the sound manager,
// is the clock: every tick shows the picture that belongs 100 ms ahead of the sound's position, heard or
// not. A video whose sound keeps no time (its file unread, its length unknown) runs on its own clock
// from its first tick to the end of its pictures. One per process (instance()); it holds a decoder only
// while a video plays, so nothing of a game's decoder outlives the game.
class AviPlayer {
  public:
    using BackendFactory = std::function<velkoran::PluginPtr<velkoran::video::IAviBackend>()>;
    using Sleeper = std::function<void(int ms)>;

    static constexpr double kLeadMs = 100.0;
    static constexpr int kWaitMs = 10;
    // The most pictures one tick decodes: a video far behind its sound (a rate in its header of millions
    // of pictures a second, a long stall) catches up over several ticks, and the window answers between
    // them, instead of decoding the rest of its file in one.
    static constexpr int kMostPicturesPerTick = 16;

    static AviPlayer& instance();

    explicit AviPlayer(SoundManager& sounds);
    ~AviPlayer();
    AviPlayer(const AviPlayer&) = delete;
    AviPlayer& operator=(const AviPlayer&) = delete;

    void set_graphics(velkoran::GraphicsBackend* graphics) { graphics_ = graphics; }
    void set_game_dir(std::filesystem::path dir) { game_dir_ = std::move(dir); }
    // Tests and tools replace the FFmpeg decoder or the 10 ms wait of a tick that is ahead of its sound.
    // A decoder made by the previous factory goes at once (unclosed: it may outlive what it reports
    // to); the next start makes one from the new factory.
    void set_backend_factory(BackendFactory factory) {
        backend_.reset();
        backend_factory_ = std::move(factory);
    }
    void set_sleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }

    // On a confined thread (the script worker), whose descriptors the engine's thread does not see, only
    // a file that is no video to open (missing, unreadable, not a regular file) is answered at once: the
    // video is opened by the next tick, on the engine's thread. Such a file gives one "files:" line.
    bool start(std::string_view video, std::string_view sound);
    // True while the video plays.
    bool tick();
    void skip();
    void stop();
    void clear_frame();

    bool playing() const { return playing_; }
    bool frame_ready() const { return frame_ready_; }
    const std::vector<std::uint8_t>& frame() const { return frame_; }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    std::int32_t picture_index() const { return picture_index_; }
    const std::string& sound_name() const { return sound_name_; }

  private:
    bool open(std::string_view video, std::string_view sound);
    static bool playable(const std::filesystem::path& path);
    void finish();
    void release_backend();
    void present();
    int own_clock_ms();

    SoundManager& sounds_;
    velkoran::PluginPtr<velkoran::video::IAviBackend> backend_;
    velkoran::GraphicsBackend* graphics_ = nullptr;
    std::vector<std::uint8_t> frame_;
    bool frame_ready_ = false;
    std::filesystem::path game_dir_;
    std::string sound_name_;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    double frame_ms_ = 0.0;
    std::int32_t picture_index_ = -1;
    bool playing_ = false;
    // Without a sound that keeps time: the time since the first tick, standing while the sound is paused.
    bool own_clock_ = false;
    bool own_clock_started_ = false;
    std::int64_t own_clock_ns_ = 0;
    std::chrono::steady_clock::time_point own_clock_stamp_{};
    bool skipped_ = false;
    BackendFactory backend_factory_;
    Sleeper sleeper_;
};

}  // namespace tamrel
