// The entry of the plugin "velkoran-mixer".
#include "backends/audio/mixer_audio_backend.h"
#include "backends/audio/mixer_plugin.h"
#include "platform/plugin_loader.h"

namespace velkoran {
namespace {

// Each call hands out a new MixerAudioBackend, owned through the plugin pointer that hand_out
// returns.
PluginPtr<IAudioBackend> create() {
    return hand_out<IAudioBackend>(std::make_unique<MixerAudioBackend>());
}

// The table the loader receives; its one entry is create.
constexpr MixerAudioPlugin kTable{&create};

}  // namespace
}  // namespace velkoran

VELKORAN_PLUGIN_ENTRY(const velkoran::PluginHost* host) {
    // A host that accept_plugin_host turns down gets null instead of the table.
    return velkoran::accept_plugin_host(host) ? &velkoran::kTable : nullptr;
}
