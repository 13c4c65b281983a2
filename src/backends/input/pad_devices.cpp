#include "backends/input/pad_devices.h"

#include <SDL.h>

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

}  // namespace velkoran
