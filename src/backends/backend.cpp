#include "backends/backend.h"

#include "platform/file_system.h"
#include "platform/system_backend.h"

// The owning pointers need the complete types to be destroyed. Until the audio, graphics and input
// backends exist, empty stand-ins complete them here; each disappears as soon as its header is present.
#if __has_include("backends/audio_backend.h")
#include "backends/audio_backend.h"
#else
namespace velkoran {
class IAudioBackend {
  public:
    virtual ~IAudioBackend() = default;
};
}  // namespace velkoran
#endif

#if __has_include("backends/graphics_backend.h")
#include "backends/graphics_backend.h"
#else
namespace velkoran {
class GraphicsBackend {
  public:
    virtual ~GraphicsBackend() = default;
};
}  // namespace velkoran
#endif

#if __has_include("backends/input_backend.h")
#include "backends/input_backend.h"
#else
namespace velkoran {
class InputBackend {
  public:
    virtual ~InputBackend() = default;
};
}  // namespace velkoran
#endif

namespace velkoran {

Backend::Backend() : system(std::make_unique<NativeSystemBackend>()), fs(std::make_unique<StdFileSystem>()) {}

Backend::~Backend() {
    input.reset();
    graphics.reset();
    fs.reset();
    system.reset();
    audio.reset();
}

}  // namespace velkoran
