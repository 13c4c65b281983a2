#pragma once

#include <memory>

namespace velkoran {

class IAudioBackend;
class SystemBackend;
class FileSystem;
class GraphicsBackend;
class InputBackend;
class PadDevices;

// The platform services main builds once and hands by reference to the bootstrap and every game engine.
// Members are destroyed in reverse order, so input goes before the graphics backend it points to.
struct Backend {
    Backend();
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;
    Backend(Backend&&) = delete;
    Backend& operator=(Backend&&) = delete;

    // Non-null from the end of construction to the start of destruction; users never replace them.
    std::unique_ptr<IAudioBackend> audio;
    std::unique_ptr<SystemBackend> system;
    std::unique_ptr<FileSystem> fs;
    std::unique_ptr<GraphicsBackend> graphics;
    // The game controllers, opened by whoever drains SDL's queue: the launcher or the input backend.
    std::unique_ptr<PadDevices> pads;
    std::unique_ptr<InputBackend> input;
};

}  // namespace velkoran
