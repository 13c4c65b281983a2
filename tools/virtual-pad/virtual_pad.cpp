// Preloaded into the program (LD_PRELOAD), this plugs one of SDL's virtual controllers in once the
// program's joystick subsystem is up, again after each restart of it, and works it from the lines
// written to the FIFO that VIRTUAL_PAD_FIFO names:
//   b BUTTON 0|1     an SDL_GameControllerButton number, released or pressed
//   a AXIS VALUE     an SDL_GameControllerAxis number and its position, -32768 to 32767
// Only the program named by VIRTUAL_PAD_PROGRAM (the file's name, "velkoran" by default) takes it: the
// script process it starts does not. tools/virtual-pad/virtual-pad writes the lines.
#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "support/virtual_pad.h"

namespace {

SDL_JoystickID pad_id = -1;

bool plugged_in() {
    if (pad_id < 0) return false;
    for (int index = 0; index < SDL_NumJoysticks(); ++index)
        if (SDL_JoystickGetDeviceInstanceID(index) == pad_id) return true;
    return false;
}

// Plugs the controller in when the program's joysticks are up and it is not (or no longer) there.
void plug_in() {
    if (SDL_WasInit(SDL_INIT_JOYSTICK) == 0) {
        pad_id = -1;
        return;
    }
    SDL_LockJoysticks();
    if (!plugged_in()) {
        const int index = velkoran::test::attach_virtual_pad("Virtual pad");
        pad_id = index >= 0 ? SDL_JoystickGetDeviceInstanceID(index) : -1;
        if (index < 0) std::fprintf(stderr, "virtual-pad: not plugged in: %s\n", SDL_GetError());
    }
    SDL_UnlockJoysticks();
}

void work(const char* line) {
    char kind = 0;
    int which = 0;
    int value = 0;
    if (std::sscanf(line, " %c %d %d", &kind, &which, &value) != 3) return;
    SDL_LockJoysticks();
    // The program opened it as a controller; until then there is nothing to work.
    SDL_Joystick* joystick = pad_id >= 0 ? SDL_JoystickFromInstanceID(pad_id) : nullptr;
    if (joystick != nullptr && kind == 'b') {
        SDL_JoystickSetVirtualButton(joystick, which, value != 0 ? 1 : 0);
    } else if (joystick != nullptr && kind == 'a') {
        SDL_JoystickSetVirtualAxis(joystick, which, static_cast<Sint16>(value));
    }
    SDL_UnlockJoysticks();
}

void serve(std::string fifo) {
    // Opened for writing too, the FIFO never reaches its end between writers.
    const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) return;
    std::string pending;
    for (;;) {
        plug_in();
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, 200) <= 0) continue;
        char bytes[256];
        const ssize_t got = read(fd, bytes, sizeof bytes);
        if (got <= 0) continue;
        pending.append(bytes, static_cast<std::size_t>(got));
        for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            work(pending.substr(0, end).c_str());
            pending.erase(0, end + 1);
        }
    }
}

__attribute__((constructor)) void start() {
    const char* fifo = std::getenv("VIRTUAL_PAD_FIFO");
    if (fifo == nullptr || *fifo == '\0') return;
    const char* wanted = std::getenv("VIRTUAL_PAD_PROGRAM");
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return;
    self[length] = '\0';
    const char* slash = std::strrchr(self, '/');
    if (std::strcmp(slash != nullptr ? slash + 1 : self, wanted != nullptr ? wanted : "velkoran") != 0) return;
    mkfifo(fifo, 0600);
    std::thread(serve, std::string(fifo)).detach();
}

}  // namespace
