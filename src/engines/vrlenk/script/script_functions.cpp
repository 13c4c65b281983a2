#include "engines/vrlenk/script/script_functions.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace vrlenk {

namespace {

constexpr std::int32_t kPanelReach = 62;  // the panel opens this far left of the hero's left edge
constexpr std::int32_t kScriptLayer = 2;
constexpr std::int32_t kPointerCentreX = 150;

// Registers and positions wrap like the 32-bit words they are.
std::int32_t Wrap32(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

template <typename Hook, typename... Args>
void Notify(const Hook& hook, Args... args) {
    if (hook) hook(args...);
}

}  // namespace

std::function<int()> ScriptFunctions::DefaultRandom() {
    return [] { return std::rand(); };
}

ScriptFunctions::ScriptFunctions(Scene& scene, Hero& hero, ScriptVM& vm, ScriptFnHooks hooks,
                                 std::function<int()> random)
    : scene_(scene), hero_(hero), vm_(vm), hooks_(std::move(hooks)), random_(std::move(random)) {
    if (!random_) random_ = DefaultRandom();
}

void ScriptFunctions::AddHold(int amount) {
    if (std::uint8_t* hold = vm_.HoldCounter()) *hold = static_cast<std::uint8_t>(*hold + amount);
}

void ScriptFunctions::MoveHeroToRegisters() {
    hero_.heading = scene_.reg_heading;
    hero_.x = scene_.reg_x;
    hero_.top = scene_.reg_y;
}

int ScriptFunctions::Call(int index) {
    if (static_cast<unsigned>(index) >= kScriptFunctionCount) return 0;
    switch (index) {
        case 0:
            scene_.item_test_held = 1;
            break;
        case 1:
            Notify(hooks_.play_video, "GAMEOVER.AVI");
            break;
        case 2:
            Notify(hooks_.next_chapter);
            vm_.restart = true;
            break;
        case 3:
        case 4:
        case 5:
            Notify(hooks_.plugin_feature, index - 2);
            break;
        case 6:
            scene_.reg_layer = kScriptLayer;
            scene_.reg_heading = hero_.heading;
            scene_.reg_x = hero_.x;
            scene_.reg_y = hero_.top;
            break;
        case 7:
        case 8:
            vm_.status = kWaitHero;
            Notify(hooks_.hero_animation, index - 7);
            break;
        case 9:
            hero_.flags &= ~kHeroVisible;
            break;
        case 10:
            vm_.status = kWaitBlinds;
            scene_.blinds = -5;  // the picture starts closing to black
            Notify(hooks_.group_sound);
            break;
        case 11:
            scene_.panel_open = 0;
            break;
        case 12:
            scene_.reg_layer = kScriptLayer;
            scene_.reg_x = Wrap32(std::int64_t{kPointerCentreX} - scene_.view_offset);
            scene_.reg_y = 0;
            break;
        case 13:
            scene_.item_test_held = 0;
            break;
        case 14:
            return scene_.route_state == 2 ? 1 : 0;
        case 15:
            return hero_.variant == 0 ? 1 : 0;
        case 16:
            return hero_.variant != 0 ? 1 : 0;
        case 17:
        case 18:
        case 19:
            return scene_.scene_state == index - 16 ? 1 : 0;
        case 20:
            Notify(hooks_.leave_scene);
            MoveHeroToRegisters();
            vm_.restart = true;
            break;
        case 21:
            MoveHeroToRegisters();
            Notify(hooks_.place_hero);
            break;
        case 22:
            vm_.scale_selected = false;
            break;
        case 23:
            AddHold(1);
            break;
        case 24:
            AddHold(3);
            break;
        case 25:
            AddHold(5);
            break;
        case 26:
            AddHold(10);
            break;
        case 27:
            AddHold(20);
            break;
        case 28:
            AddHold(60);
            break;
        case 29:
            return random_() % 100 < 50 ? 1 : 0;
        case 30:
            return random_() % 100 < 33 ? 1 : 0;
        case 31:
        case 32:
        case 33:
        case 34: {
            static constexpr int kRanges[] = {5, 10, 20, 60};
            AddHold(random_() % kRanges[index - 31] + 1);
            break;
        }
        case 35:
        case 36:
            vm_.skip_count = random_() % (index - 33);
            break;
        case 37:
            vm_.scale_selected = true;
            break;
        case 38:
        case 39:
            hero_.variant = index - 38;
            Notify(hooks_.select_hero_variant, index - 38);
            break;
        case 60:
        case 61:
        case 62:
            scene_.scene_state = index - 59;
            Notify(hooks_.scene_state_changed);
            break;
        case 63:
            hero_.flags |= kHeroVisible;
            break;
        case 64:
            scene_.blinds = 5;  // the picture starts opening
            break;
        case 65:
            scene_.panel_open = 1;
            scene_.panel_pos = {static_cast<std::int32_t>(std::clamp<std::int64_t>(
                                    std::int64_t{scene_.view_offset} + hero_.x - kPanelReach, 0, INT32_MAX)),
                                scene_.reg_y};
            break;
        case 74:
            vm_.sync_pending = true;
            vm_.sync_index = -1;
            vm_.deferred_wave = WaveBlock{};
            break;
        case 75:
        case 76:
            scene_.panel_variant = index - 74;
            break;
        default:
            if (index >= 40 && index <= 59) {
                scene_.exit_target = index - 39;
            } else if (index >= 66 && index <= 73) {
                vm_.skip_count = index - 65;
            }
            break;
    }
    return 1;
}

}  // namespace vrlenk
