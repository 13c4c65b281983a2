#include "backends/input/pad_devices.h"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/log.h"

namespace velkoran {

// Reads the controllers while the program's thread sleeps in SDL's wait, which then sleeps on the
// window's events alone: what a read finds goes into SDL's queue, and SDL wakes the waiting thread for
// it. A controller the system gives a device file for (evdev, hidraw) is read when its file has
// something; one without (SDL's virtual controllers, a file that cannot be opened) every
// kPadReadIntervalMs. The program's thread arms the reader for a wait and disarms it after: only between
// the two does the reader touch SDL's joysticks, so the two threads never use them at once.
class PadReader {
  public:
    // `read` reads the controllers; none: SDL's joysticks. `open` opens a device file; none: open_device.
    explicit PadReader(std::function<void()> read = {}, std::function<int(const std::string&)> open = {})
        : read_(std::move(read)), open_(open ? std::move(open) : &open_device) {}
    ~PadReader() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        signal();
        if (thread_.joinable()) thread_.join();
        for (const auto& [path, fd] : files_)
            ::close(fd);
        if (control_ >= 0) ::close(control_);
    }
    PadReader(const PadReader&) = delete;
    PadReader& operator=(const PadReader&) = delete;

    // The reader reads the controllers named by their device files (empty when one has none) until
    // disarm(). False when the reader could not start: the caller reads them itself.
    // `read_ms` is when the controllers were read last.
    bool arm(std::vector<std::string> paths, std::uint64_t read_ms) {
        if (!started_ && !start()) return false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (broken_) return false;
            armed_ = true;
            last_read_ms_ = read_ms;
            if (paths != paths_ || reopen_) {
                paths_ = std::move(paths);
                reopen_ = false;
                ++generation_;
            }
        }
        signal();
        return true;
    }
    // No controller left: the device files are closed, not kept for controllers that may not come back.
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!started_ || broken_ || paths_.empty()) return;
            paths_.clear();
            reopen_ = false;
            ++generation_;
        }
        signal();
    }
    // Returns once no read is under way; none begins until the next arm().
    void disarm() {
        // The reader sees it at its next wake and reads nothing then.
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = false;
    }

    // How many device files the reader has open.
    std::size_t files_open() const { return files_open_.load(); }

  private:
    bool start() {
        started_ = true;
        control_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (control_ < 0) {
            log(LogLevel::Warning, "PadDevices: no reader for the controllers: %s", std::strerror(errno));
            broken_ = true;
            return false;
        }
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error& error) {
            log(LogLevel::Warning, "PadDevices: no reader for the controllers: %s", error.what());
            ::close(control_);
            control_ = -1;
            broken_ = true;
            return false;
        }
        return true;
    }

    void signal() const {
        if (control_ < 0) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(control_, &one, sizeof one);
    }

    // The device files open for the paths; false when one of them cannot be watched. Without the lock: an
    // open may wait on a device that is slow to answer, and the window's thread takes the lock at every
    // wait.
    bool watch(const std::vector<std::string>& paths) {
        bool all = true;
        std::map<std::string, int> kept;
        for (const std::string& path : paths) {
            if (path.empty()) {
                all = false;
                continue;
            }
            if (kept.contains(path)) continue;
            if (const auto found = files_.find(path); found != files_.end()) {
                kept.insert(*found);
                files_.erase(found);
                continue;
            }
            const int fd = open_(path);
            if (fd < 0) {
                all = false;
                continue;
            }
            kept.emplace(path, fd);
        }
        for (const auto& [path, fd] : files_)
            ::close(fd);
        files_ = std::move(kept);
        files_open_.store(files_.size());
        // A controller's path whose file went away: tried again at every arm until the controller is
        // back or SDL drops it from the paths.
        std::erase_if(lost_, [&](const std::string& path) {
            return files_.contains(path) || std::find(paths.begin(), paths.end(), path) == paths.end();
        });
        const bool lost = !lost_.empty();
        std::lock_guard<std::mutex> lock(mutex_);
        reopen_ = lost;
        return all;
    }

    // What the polled device files (from `first` on) told: one with something is drained; one that hung
    // up or failed (its controller pulled out) is closed, else it would be "ready" at every poll from then
    // on and the controllers read at every interval; its path is opened afresh at the next arm, which
    // finds the controller back or still gone. True when one was closed.
    bool tend(const std::vector<pollfd>& polled, std::size_t first) {
        bool closed = false;
        for (std::size_t i = first; i < polled.size(); ++i) {
            const short told = polled[i].revents;
            if (told == 0) continue;
            if ((told & (POLLHUP | POLLERR | POLLNVAL)) == 0) {
                drain(polled[i].fd);
                continue;
            }
            const auto found = std::find_if(files_.begin(), files_.end(),
                                            [&](const auto& file) { return file.second == polled[i].fd; });
            if (found == files_.end()) continue;
            // Invalid: not open (any longer), so not closed: its number may be another file's by now.
            if ((told & POLLNVAL) == 0) ::close(found->second);
            lost_.insert(found->first);
            files_.erase(found);
            closed = true;
        }
        if (closed) {
            files_open_.store(files_.size());
            std::lock_guard<std::mutex> lock(mutex_);
            reopen_ = true;
        }
        return closed;
    }

    // Only a character device under /dev: the path comes from SDL, but the reader opens nothing else.
    static int open_device(const std::string& path) {
        if (path.rfind("/dev/", 0) != 0) return -1;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return -1;
        struct stat status {};
        if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // What a device file has is only a sign to read: SDL reads the device through its own file.
    void drain(int fd) {
        char bytes[4096];
        for (int reads = 0; reads < 64; ++reads) {
            if (::read(fd, bytes, sizeof bytes) <= 0) return;
        }
    }

    void run() {
        std::uint64_t seen_generation = 0;
        bool all_watched = false;
        std::vector<pollfd> waiting;
        for (;;) {
            bool armed = false;
            std::uint64_t last_read_ms = 0;
            std::optional<std::vector<std::string>> to_watch;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stop_) return;
                armed = armed_;
                last_read_ms = last_read_ms_;
                // The files alone, not SDL's joysticks: watched afresh armed or not. Paths changed
                // meanwhile are another generation, watched at the next turn.
                if (generation_ != seen_generation) {
                    seen_generation = generation_;
                    to_watch = paths_;
                }
            }
            if (to_watch) all_watched = watch(*to_watch);
            waiting.clear();
            waiting.push_back({control_, POLLIN, 0});
            int timeout_ms = -1;
            bool reading = false;
            if (armed) {
                const std::uint64_t now = SDL_GetTicks64();
                const std::uint64_t next = last_read_ms + static_cast<std::uint64_t>(kPadReadIntervalMs);
                if (now < next) {
                    // Not read again sooner, however busy a device's file: a controller that reports all
                    // the time costs no more than a read at every interval.
                    timeout_ms = static_cast<int>(next - now);
                } else if (all_watched) {
                    // Read when a device's file has something, and at every kPadFindIntervalMs, which
                    // finds the controllers plugged in meanwhile.
                    reading = true;
                    for (const auto& [path, fd] : files_)
                        waiting.push_back({fd, POLLIN, 0});
                    timeout_ms = kPadFindIntervalMs;
                } else {
                    // One of them is read at every interval anyway: the others with it, unasked, but
                    // looked at for one that went away.
                    for (const auto& [path, fd] : files_)
                        waiting.push_back({fd, POLLIN, 0});
                    if (waiting.size() > 1 &&
                        ::poll(waiting.data() + 1, static_cast<nfds_t>(waiting.size() - 1), 0) > 0)
                        tend(waiting, 1);
                    if (read_now()) return;
                    continue;
                }
            }
            const int ready = ::poll(waiting.data(), static_cast<nfds_t>(waiting.size()), timeout_ms);
            if (ready < 0 && errno != EINTR) {
                log(LogLevel::Warning, "PadDevices: the controllers' reader stops: %s", std::strerror(errno));
                for (const auto& [path, fd] : files_)
                    ::close(fd);
                files_.clear();
                files_open_.store(0);
                std::lock_guard<std::mutex> lock(mutex_);
                broken_ = true;
                return;
            }
            if (ready > 0 && (waiting[0].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = ::read(control_, &count, sizeof count);
                continue;  // armed or stopped anew: looked at again before anything is read
            }
            if (!reading || ready < 0) continue;
            if (tend(waiting, 1)) all_watched = false;
            if (read_now()) return;
        }
    }

    // Reads the controllers if still armed; true when the reader is to stop.
    bool read_now() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return true;
        if (!armed_) return false;
        if (read_) {
            read_();
        } else {
            SDL_JoystickUpdate();
        }
        last_read_ms_ = SDL_GetTicks64();
        return false;
    }

    std::mutex mutex_;
    bool armed_ = false;
    bool stop_ = false;
    bool broken_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t last_read_ms_ = 0;
    std::vector<std::string> paths_;
    bool reopen_ = false;  // a path's file went away: watched afresh at the next arm
    // The reader thread's own, but for the start.
    std::function<void()> read_;
    std::function<int(const std::string&)> open_;
    bool started_ = false;
    int control_ = -1;
    std::thread thread_;
    std::map<std::string, int> files_;
    std::set<std::string> lost_;  // paths whose file went away, not opened since
    std::atomic<std::size_t> files_open_{0};
};

PadReaderProbe::PadReaderProbe(std::function<int(const std::string&)> open)
    : reader_(std::make_unique<PadReader>([this] { reads_.fetch_add(1); }, std::move(open))) {}
PadReaderProbe::~PadReaderProbe() = default;
bool PadReaderProbe::arm(std::vector<std::string> paths) {
    return reader_->arm(std::move(paths), SDL_GetTicks64());
}
void PadReaderProbe::disarm() {
    reader_->disarm();
}
void PadReaderProbe::release() {
    reader_->release();
}
std::size_t PadReaderProbe::files_open() const {
    return reader_->files_open();
}

PadDevices::PadDevices(std::function<std::filesystem::path()> mappings_file)
    : mappings_file_(std::move(mappings_file)) {}

PadDevices::~PadDevices() {
    // SDL may be down already, its controllers closed with it.
    if (!started_ || SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) return;
    for (auto& [id, controller] : open_)
        SDL_GameControllerClose(controller);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void PadDevices::start() {
    if (started_ || held_) return;
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
    // SDL reads SDL_GAMECONTROLLERCONFIG itself as the subsystem starts.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        log(LogLevel::Warning, "PadDevices: game controllers unavailable: %s", SDL_GetError());
        started_ = true;  // not asked again every pass
        return;
    }
    started_ = true;
    // A controller that this file gives a mapping to comes as a device event too.
    const std::filesystem::path file = mappings_file_ ? mappings_file_() : std::filesystem::path();
    std::error_code error;
    if (!file.empty() && std::filesystem::is_regular_file(file, error)) {
        const int added = SDL_GameControllerAddMappingsFromFile(file.string().c_str());
        if (added < 0) {
            log(LogLevel::Warning, "PadDevices: %s unreadable: %s", file.string().c_str(), SDL_GetError());
        } else {
            log(LogLevel::Info, "PadDevices: %d controller mappings from %s", added, file.string().c_str());
        }
    }
}

bool PadDevices::on_event(const SDL_Event& event) {
    if (event.type == SDL_CONTROLLERDEVICEADDED) {
        // The event names a device index; the instance id names it from then on.
        const int index = event.cdevice.which;
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
        if (id < 0 || open_.contains(id)) return true;
        SDL_GameController* controller = SDL_GameControllerOpen(index);
        if (controller == nullptr) {
            log(LogLevel::Warning, "PadDevices: controller %d not opened: %s", index, SDL_GetError());
            return true;
        }
        open_[id] = controller;
        const char* name = SDL_GameControllerName(controller);
        log(LogLevel::Info, "PadDevices: controller \"%s\" connected", name != nullptr ? name : "");
        return true;
    }
    if (event.type == SDL_CONTROLLERDEVICEREMOVED) {
        const auto found = open_.find(event.cdevice.which);
        if (found != open_.end()) {
            SDL_GameControllerClose(found->second);
            open_.erase(found);
            log(LogLevel::Info, "PadDevices: controller disconnected");
        }
        return true;
    }
    return false;
}

namespace {

PadReader& pad_reader() {
    static PadReader reader;
    return reader;
}

}  // namespace

int wait_event_reading_pads(SDL_Event* event, int timeout_ms) {
    // With no controller, or one the program reads itself, SDL's wait sleeps on the window already; with
    // none left, the reader keeps no device file open.
    if (SDL_WasInit(SDL_INIT_JOYSTICK) == 0 || SDL_NumJoysticks() <= 0) {
        pad_reader().release();
        return SDL_WaitEventTimeout(event, timeout_ms);
    }
    if (timeout_ms <= 0 || !SDL_GetHintBoolean(SDL_HINT_AUTO_UPDATE_JOYSTICKS, SDL_TRUE)) {
        return SDL_WaitEventTimeout(event, timeout_ms);
    }
    // What the controllers did since the last read goes into the queue, where the wait finds it.
    SDL_JoystickUpdate();
    // The controllers open, by their device files; those not open are not read, only looked for.
    std::vector<std::string> paths;
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
        if (SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index)) == nullptr) continue;
        const char* path = SDL_JoystickPathForIndex(index);
        paths.emplace_back(path != nullptr ? path : "");
    }
    PadReader& reader = pad_reader();
    // Only for the wait: every other pump of the program's reads the controllers as before.
    SDL_SetHintWithPriority(SDL_HINT_AUTO_UPDATE_JOYSTICKS, "0", SDL_HINT_OVERRIDE);
    if (reader.arm(std::move(paths), SDL_GetTicks64())) {
        const int got = SDL_WaitEventTimeout(event, timeout_ms);
        reader.disarm();
        SDL_ResetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS);
        return got;
    }
    // Without the reader, this thread reads them between slices of the wait.
    const Uint64 deadline = SDL_GetTicks64() + static_cast<Uint64>(timeout_ms);
    for (;;) {
        const Uint64 now = SDL_GetTicks64();
        const int slice =
            now >= deadline ? 0 : static_cast<int>(std::min<Uint64>(deadline - now, kPadReadIntervalMs));
        const int got = SDL_WaitEventTimeout(event, slice);
        if (got != 0 || slice == 0) {
            SDL_ResetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS);
            return got;
        }
        SDL_JoystickUpdate();
    }
}

}  // namespace velkoran
