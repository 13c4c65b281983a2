#include "backends/input/pad_devices.h"

#include <SDL.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/log.h"

namespace velkoran {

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

int wait_event_reading_pads(SDL_Event* event, int timeout_ms) {
    // With no controller, or one the program reads itself, SDL's wait sleeps on the window already.
    if (timeout_ms <= 0 || SDL_WasInit(SDL_INIT_JOYSTICK) == 0 || SDL_NumJoysticks() <= 0 ||
        !SDL_GetHintBoolean(SDL_HINT_AUTO_UPDATE_JOYSTICKS, SDL_TRUE)) {
        return SDL_WaitEventTimeout(event, timeout_ms);
    }
    const Uint64 deadline = SDL_GetTicks64() + static_cast<Uint64>(timeout_ms);
    for (;;) {
        // What the controllers did since the last read goes into the queue, where the wait finds it.
        SDL_JoystickUpdate();
        const Uint64 now = SDL_GetTicks64();
        const int slice =
            now >= deadline ? 0 : static_cast<int>(std::min<Uint64>(deadline - now, kPadReadIntervalMs));
        // Only for the slice: every other pump of the program's reads the controllers as before.
        SDL_SetHintWithPriority(SDL_HINT_AUTO_UPDATE_JOYSTICKS, "0", SDL_HINT_OVERRIDE);
        const int got = SDL_WaitEventTimeout(event, slice);
        SDL_ResetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS);
        if (got != 0 || slice == 0) return got;
    }
}

}  // namespace velkoran
