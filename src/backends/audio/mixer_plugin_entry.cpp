// The entry of the plugin "velkoran-mixer".
#include "backends/audio/mixer_audio_backend.h"
#include "backends/audio/mixer_plugin.h"
#include "platform/plugin_loader.h"

namespace velkoran {
namespace {

IAudioBackend* create() {
    return new MixerAudioBackend();
}

void destroy(IAudioBackend* backend) {
    delete backend;
}

constexpr MixerAudioPlugin kTable{&create, &destroy};

}  // namespace
}  // namespace velkoran

VELKORAN_PLUGIN_ENTRY(const velkoran::PluginHost* host) {
    return velkoran::accept_plugin_host(host) ? &velkoran::kTable : nullptr;
}
