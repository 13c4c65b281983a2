#include "backends/backend.h"

#include "backends/audio/audio_backend.h"
#include "backends/audio/mixer_plugin.h"
#include "backends/graphics/graphics_backend.h"
#include "backends/graphics/sdl_graphics_backend.h"
#include "backends/input/input_backend.h"
#include "backends/input/pad_devices.h"
#include "backends/input/sdl_input_backend.h"
#include "platform/file_system.h"
#include "platform/system_backend.h"

namespace velkoran {

// Nothing is started here: the engine that needs sound initialises the audio backend, and SDL starts
// with the first window. Should a step throw, the members made so far are destroyed in reverse order.
Backend::Backend()
    : audio(std::make_unique<MixerPluginAudioBackend>()),
      system(std::make_unique<NativeSystemBackend>()),
      fs(std::make_unique<StdFileSystem>()),
      graphics(std::make_unique<SdlGraphicsBackend>()),
      // Through the bundle: a caller may replace its system backend.
      pads(std::make_unique<PadDevices>([this] { return system->settings_dir() / kPadMappingsFile; })),
      input(std::make_unique<SdlInputBackend>(graphics.get(), pads.get())) {}

Backend::~Backend() {
    input.reset();
    pads.reset();
    graphics.reset();
    fs.reset();
    system.reset();
    audio.reset();
}

}  // namespace velkoran
