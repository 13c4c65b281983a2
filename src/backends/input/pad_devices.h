#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

union SDL_Event;
struct _SDL_GameController;

namespace velkoran {

// The game controllers SDL knows: its built-in mappings, those of SDL_GAMECONTROLLERCONFIG and those of
// the player's mapping file. Whoever drains SDL's queue (the launcher, a game's input backend) hands the
// device events here, so a controller plugged in at any time is opened, and one pulled out is closed.
class PadDevices {
  public:
    // The player's mapping file, asked for at the start: its folder may not be known before.
    explicit PadDevices(std::function<std::filesystem::path()> mappings_file);
    ~PadDevices();
    PadDevices(const PadDevices&) = delete;
    PadDevices& operator=(const PadDevices&) = delete;

    // Starts SDL's controller subsystem once, with SDL up; the controllers present come as device events.
    void start();
    // While held, start() waits: a game's start takes its window's events before its first picture, and
    // the controllers' start (milliseconds) is not that picture's to wait for.
    void hold(bool held) { held_ = held; }
    bool held() const { return held_; }
    // Opens a controller that came, closes one that went; true for those two events.
    bool on_event(const SDL_Event& event);
    std::size_t open_count() const { return open_.size(); }

  private:
    std::function<std::filesystem::path()> mappings_file_;
    bool started_ = false;
    bool held_ = false;
    std::map<std::int32_t, _SDL_GameController*> open_;  // by the joystick's instance id
};

// Waits as SDL_WaitEventTimeout does: up to `timeout_ms` for an event, taken into `event` (null: left
// queued), 1 when one came. SDL's own wait, with a controller plugged in, reads the controller every
// millisecond and so keeps a still picture at a tenth of a core; this one sleeps on the window's events
// while a thread of its own reads the controllers: one with a device file when the file has something to
// tell (and every kPadFindIntervalMs, which finds the controllers plugged in meanwhile), one without (SDL's
// virtual controllers) every kPadReadIntervalMs; a busy one at most every kPadReadIntervalMs, well within
// a display frame. What a read finds ends the wait.
int wait_event_reading_pads(SDL_Event* event, int timeout_ms);
inline constexpr int kPadReadIntervalMs = 10;
inline constexpr int kPadFindIntervalMs = 250;

class PadReader;

// For tests: a reader as the wait's, of its own, that counts its reads instead of reading SDL's joysticks.
class PadReaderProbe {
  public:
    // `open` stands in for the reader's open of a device file (a descriptor, or -1); none: the reader's own.
    explicit PadReaderProbe(std::function<int(const std::string&)> open = {});
    ~PadReaderProbe();
    PadReaderProbe(const PadReaderProbe&) = delete;
    PadReaderProbe& operator=(const PadReaderProbe&) = delete;

    // As a wait arms the reader with the device files of the controllers open, read just now.
    bool arm(std::vector<std::string> paths);
    void disarm();
    // As a wait with no controller left.
    void release();
    std::uint64_t reads() const { return reads_.load(); }
    std::size_t files_open() const;

  private:
    std::atomic<std::uint64_t> reads_{0};
    std::unique_ptr<PadReader> reader_;
};

// The name of the mapping file in the player's config folder.
inline constexpr const char* kPadMappingsFile = "gamecontrollerdb.txt";

}  // namespace velkoran
