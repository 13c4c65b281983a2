#include "engines/tamrel/bindings/engine_world.h"

#include <filesystem>
#include <system_error>

#include "engines/tamrel/media/reverb.h"
#include "engines/tamrel/media/sound_manager.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/world/scene_host.h"

namespace tamrel::bindings {

namespace {

namespace fs = std::filesystem;

// The operations of the world parts that exist so far; the others answer "not found" (EngineWorld).
class ReferencedWorld final : public EngineWorld {
  public:
    explicit ReferencedWorld(const EngineWorldRefs& refs) : refs_(refs) {}

    void play_sound(std::string_view name, bool loop) override { SoundManager::instance().play(name, loop); }
    void set_sound_volume(std::string_view name, std::int32_t volume) override {
        SoundManager::instance().set_volume(name, volume);
    }
    void set_reverb_taps(std::span<const std::int32_t> delays, std::span<const std::int32_t> gains,
                         std::span<const std::int32_t> pans) override {
        Reverb::instance().set_taps(delays, gains, pans);
    }

    std::int32_t get_option(std::int32_t index) override {
        return refs_.options ? refs_.options->GetOption(index) : 0;
    }
    void set_option(std::int32_t index, std::int32_t value) override {
        if (!refs_.options) return;
        refs_.options->SetOption(index, value);
        if (refs_.config) refs_.options->save(refs_.config->options_cfg_path());
    }

    // Scene changes wait in the scene host until the engine's tick carries them out.
    void request_exit() override {
        if (refs_.scene_host) refs_.scene_host->request_exit();
    }
    void request_menu() override {
        if (refs_.scene_host) refs_.scene_host->request_menu();
    }
    void request_new_game() override {
        if (refs_.scene_host) refs_.scene_host->request_new_game();
    }
    void request_load(std::string_view name) override {
        if (refs_.scene_host) refs_.scene_host->request_load(name);
    }
    void request_level(std::string_view level, std::string_view portal) override {
        if (refs_.scene_host) refs_.scene_host->request_level(level, portal);
    }
    void request_return(std::string_view level, std::string_view portal) override {
        if (refs_.scene_host) refs_.scene_host->request_return(level, portal);
    }

    bool file_exists(std::string_view name) override {
        if (!refs_.config) return false;
        const fs::path path = path_in_game_dir(refs_.config->game_dir, name);
        std::error_code error;
        return !path.empty() && fs::is_regular_file(path, error);
    }

  private:
    EngineWorldRefs refs_;
};

}  // namespace

std::unique_ptr<EngineWorld> make_engine_world(const EngineWorldRefs& refs) {
    return std::make_unique<ReferencedWorld>(refs);
}

}  // namespace tamrel::bindings
