#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vrlenk {

struct GamePaths;
struct GameState;

// A video player for the engine; the base plays nothing.
class IVideoBackend {
  public:
    virtual ~IVideoBackend() = default;
    // Starts the video at `path`; false when it cannot be played.
    virtual bool Play(std::string_view path) { return false; }
    // Shows the picture due now; true once the video has ended.
    virtual bool Update() { return true; }
    virtual void Stop() {}
    virtual bool IsPlaying() { return false; }
};

// Plays the game's videos from its "AVI" folder between screen modes: remembers the mode that follows a
// video and sets it when the video ends, is skipped or cannot be played at all. Main thread only.
class VideoControl {
  public:
    // Keeps the three (not owned).
    void Init(const GamePaths* paths, GameState* state, IVideoBackend* backend);

    // Plays AVI/<name> of the game folder; `mode_after` becomes the mode that follows it, at once when
    // the video cannot be played. Logs "[video] play ..." or "[video] skip ...". The name asked for again
    // before the next Tick (a scene's script that asks for it over and over in one run) gets the answer
    // it got: the video started then plays on, one that could not be played is not tried again. Past
    // kStartsPerStep starts before the next Tick (names asked for in turn), no video is started: the one
    // playing plays on, followed by `mode_after`, or with none the mode moves on at once; said once in the
    // log. A real game asks for one video in a step, and only the last of a step is ever seen.
    void Play(std::string_view name, std::int32_t mode_after);
    static constexpr int kStartsPerStep = 4;
    // Once per engine step, before anything else the step does.
    void Tick();
    // A click or a key during a video ends it.
    void Skip();
    bool IsPlaying() const;

  private:
    void Finish();

    // The name Play was last asked for since the last Tick, and whether it played.
    struct Asked {
        std::string name;
        bool played = false;
    };
    std::optional<Asked> asked_;
    int starts_ = 0;     // since the last Tick
    bool told_ = false;  // the log said so once

    const GamePaths* paths_ = nullptr;
    GameState* state_ = nullptr;
    IVideoBackend* backend_ = nullptr;
};

}  // namespace vrlenk
