#pragma once

#include <SDL.h>

#include <cstdint>

namespace velkoran::test {

// Plugs in one of SDL's virtual controllers with every standard button and axis; its device index, or -1
// (SDL_GetError says why). The joystick subsystem must be up. `read`, when given, is called with
// `userdata` each time SDL reads the controller.
inline int attach_virtual_pad(const char* name, void (*read)(void*) = nullptr, void* userdata = nullptr) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1;
    desc.button_mask = (1u << desc.nbuttons) - 1;
    desc.axis_mask = (1u << desc.naxes) - 1;
    desc.name = name;
    desc.Update = read;
    desc.userdata = userdata;
    return SDL_JoystickAttachVirtualEx(&desc);
}

// A virtual controller in the player's hands from its making until it is pulled out (at the latest when
// it goes): its buttons and axes by SDL's controller names, which its mapping keeps in that order. The
// game controller subsystem must be up.
class VirtualPad {
  public:
    explicit VirtualPad(const char* name) {
        const int index = attach_virtual_pad(name);
        joystick_ = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
        if (joystick_ == nullptr && index >= 0) SDL_JoystickDetachVirtual(index);
    }
    ~VirtualPad() { pull_out(); }
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    bool plugged_in() const { return joystick_ != nullptr; }

    void button(SDL_GameControllerButton which, bool down) {
        if (joystick_ != nullptr) SDL_JoystickSetVirtualButton(joystick_, which, down ? 1 : 0);
    }
    void axis(SDL_GameControllerAxis which, std::int16_t value) {
        if (joystick_ != nullptr) SDL_JoystickSetVirtualAxis(joystick_, which, value);
    }
    void left_stick(std::int16_t x, std::int16_t y) {
        axis(SDL_CONTROLLER_AXIS_LEFTX, x);
        axis(SDL_CONTROLLER_AXIS_LEFTY, y);
    }

    // The device goes as a cable pulled out does: SDL reports it removed.
    void pull_out() {
        if (joystick_ == nullptr) return;
        const SDL_JoystickID id = SDL_JoystickInstanceID(joystick_);
        SDL_JoystickClose(joystick_);
        joystick_ = nullptr;
        // Device indices shift as devices come and go: the device is found by its instance id.
        for (int index = 0; index < SDL_NumJoysticks(); ++index) {
            if (SDL_JoystickGetDeviceInstanceID(index) == id) {
                SDL_JoystickDetachVirtual(index);
                return;
            }
        }
    }

  private:
    SDL_Joystick* joystick_ = nullptr;
};

}  // namespace velkoran::test
