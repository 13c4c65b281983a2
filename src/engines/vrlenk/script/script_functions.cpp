/*
 * Implements the numbered native functions of the script VM. Call turns an index into a ScriptFn
 * and either changes Scene, Hero or ScriptVM fields, fires an optional gameplay hook, or answers a
 * condition. A numbered run is decoded by its distance from the run's first function. Hold
 * functions add ticks to the hold counter of the object the VM runs for, and the random functions
 * draw from the injected generator.
 */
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
    // Keeps the low 32 bits, so a sum beyond int32 wraps instead of overflowing.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

template <typename Hook, typename... Args>
void Notify(const Hook& hook, Args... args) {
    // An empty std::function is skipped, so a missing hook does nothing and the caller carries on.
    if (hook) hook(args...);
}

// How far `fn` lies past the first function of its run.
int Past(ScriptFn fn, ScriptFn first) {
    return static_cast<int>(fn) - static_cast<int>(first);
}

bool Within(ScriptFn fn, ScriptFn first, ScriptFn last) {
    return fn >= first && fn <= last;
}

}  // namespace

std::function<int()> ScriptFunctions::DefaultRandom() {
    return [] { return std::rand(); };
}

ScriptFunctions::ScriptFunctions(Scene& scene, Hero& hero, ScriptVM& vm, ScriptFnHooks hooks,
                                 std::function<int()> random)
    : scene_(scene), hero_(hero), vm_(vm), hooks_(std::move(hooks)), random_(std::move(random)) {
    // An empty generator passed in explicitly is replaced, so random_ is always callable.
    if (!random_) random_ = DefaultRandom();
}

void ScriptFunctions::AddHold(int amount) {
    // With no hold object (index -1 or outside objects) nothing happens. The uint8 counter wraps
    // modulo 256: 250 + 10 gives 4.
    if (std::uint8_t* hold = vm_.HoldCounter()) *hold = static_cast<std::uint8_t>(*hold + amount);
}

void ScriptFunctions::MoveHeroToRegisters() {
    // The reverse of kRegistersFromHero; register y maps to the hero's top row.
    hero_.heading = scene_.reg_heading;
    hero_.x = scene_.reg_x;
    hero_.top = scene_.reg_y;
}

int ScriptFunctions::Call(int index) {
    // The unsigned cast turns negative indices into large ones, so they answer 0 as well.
    if (static_cast<unsigned>(index) >= kScriptFunctionCount) return 0;
    const auto fn = static_cast<ScriptFn>(index);
    switch (fn) {
        case ScriptFn::kHoldItemTest:
            scene_.item_test_held = 1;
            break;
        case ScriptFn::kPlayGameOverVideo:
            Notify(hooks_.play_video, "GAMEOVER.AVI");
            break;
        case ScriptFn::kNextChapter:
            Notify(hooks_.next_chapter);
            // Execute checks restart after this call and leaves the list for the scene's restart
            // rule.
            vm_.restart = true;
            break;
        case ScriptFn::kPluginFeature1:
        case ScriptFn::kPluginFeature2:
        case ScriptFn::kPluginFeature3:
            // Functions 3 to 5 ask for features 1 to 3.
            Notify(hooks_.plugin_feature, Past(fn, ScriptFn::kPluginFeature1) + 1);
            break;
        case ScriptFn::kRegistersFromHero:
            scene_.reg_layer = kScriptLayer;
            scene_.reg_heading = hero_.heading;
            scene_.reg_x = hero_.x;
            scene_.reg_y = hero_.top;
            break;
        case ScriptFn::kHeroAction0:
        case ScriptFn::kHeroAction1:
            // Setting the status makes Execute suspend the list after this call until the hero's
            // animation ends.
            vm_.status = kWaitHero;
            Notify(hooks_.hero_animation, Past(fn, ScriptFn::kHeroAction0));
            break;
        case ScriptFn::kHideHero:
            hero_.flags &= ~kHeroVisible;
            break;
        case ScriptFn::kCloseBlinds:
            // As with the hero action, the list waits after this call, here for the blinds.
            vm_.status = kWaitBlinds;
            scene_.blinds = -5;  // the picture starts closing to black
            Notify(hooks_.group_sound);
            break;
        case ScriptFn::kClosePanel:
            scene_.panel_open = 0;
            break;
        case ScriptFn::kRegistersAtPointerHome:
            scene_.reg_layer = kScriptLayer;
            // Puts the pointer's home column into scene coordinates. With offset -320, reg_x
            // becomes 150 + 320 = 470.
            scene_.reg_x = Wrap32(std::int64_t{kPointerCentreX} - scene_.view_offset);
            scene_.reg_y = 0;
            break;
        case ScriptFn::kDropItemTest:
            scene_.item_test_held = 0;
            break;
        case ScriptFn::kIsItemOnPointer:
            // Condition functions return here and skip the final return 1.
            return scene_.route_state == 2 ? 1 : 0;
        case ScriptFn::kIsHeroVariant0:
            return hero_.variant == 0 ? 1 : 0;
        case ScriptFn::kIsHeroVariant1:
            return hero_.variant != 0 ? 1 : 0;
        case ScriptFn::kIsSceneState1:
        case ScriptFn::kIsSceneState2:
        case ScriptFn::kIsSceneState3:
            // Functions 17 to 19 test for states 1 to 3.
            return scene_.scene_state == Past(fn, ScriptFn::kIsSceneState1) + 1 ? 1 : 0;
        case ScriptFn::kLeaveScene:
            Notify(hooks_.leave_scene);
            // The hook runs before the hero takes the register position, and restart then ends the
            // running list.
            MoveHeroToRegisters();
            vm_.restart = true;
            break;
        case ScriptFn::kPlaceHeroAtRegisters:
            MoveHeroToRegisters();
            Notify(hooks_.place_hero);
            break;
        case ScriptFn::kUnselectScale:
            vm_.scale_selected = false;
            break;
        case ScriptFn::kHold1:
        case ScriptFn::kHold3:
        case ScriptFn::kHold5:
        case ScriptFn::kHold10:
        case ScriptFn::kHold20:
        case ScriptFn::kHold60: {
            static constexpr int kTicks[] = {1, 3, 5, 10, 20, 60};
            // The distance from kHold1 indexes kTicks: kHold10 (26) gives index 3, so 10 ticks.
            AddHold(kTicks[Past(fn, ScriptFn::kHold1)]);
            break;
        }
        case ScriptFn::kRandomHalf:
            // The draw is reduced modulo 100, giving true for 0 to 49 here and for 0 to 32 below.
            return random_() % 100 < 50 ? 1 : 0;
        case ScriptFn::kRandomThird:
            return random_() % 100 < 33 ? 1 : 0;
        case ScriptFn::kHoldRandom5:
        case ScriptFn::kHoldRandom10:
        case ScriptFn::kHoldRandom20:
        case ScriptFn::kHoldRandom60: {
            static constexpr int kRanges[] = {5, 10, 20, 60};
            // Adds 1 to range ticks. kHoldRandom20 with a draw of 47 adds 47 % 20 + 1 = 8.
            AddHold(random_() % kRanges[Past(fn, ScriptFn::kHoldRandom5)] + 1);
            break;
        }
        case ScriptFn::kSkipRandom2:
        case ScriptFn::kSkipRandom3:
            // kSkipRandom2 skips 0 or 1 words and kSkipRandom3 skips 0 to 2; Execute moves past
            // them after the call.
            vm_.skip_count = random_() % (Past(fn, ScriptFn::kSkipRandom2) + 2);
            break;
        case ScriptFn::kSelectScale:
            vm_.scale_selected = true;
            break;
        case ScriptFn::kSelectHeroVariant0:
        case ScriptFn::kSelectHeroVariant1: {
            // Function 38 selects variant 0 and 39 selects variant 1; the hook sees the same
            // number stored on the hero.
            const int variant = Past(fn, ScriptFn::kSelectHeroVariant0);
            hero_.variant = variant;
            Notify(hooks_.select_hero_variant, variant);
            break;
        }
        case ScriptFn::kSetSceneState1:
        case ScriptFn::kSetSceneState2:
        case ScriptFn::kSetSceneState3:
            scene_.scene_state = Past(fn, ScriptFn::kSetSceneState1) + 1;
            Notify(hooks_.scene_state_changed);
            break;
        case ScriptFn::kShowHero:
            hero_.flags |= kHeroVisible;
            break;
        case ScriptFn::kOpenBlinds:
            scene_.blinds = 5;  // the picture starts opening
            break;
        case ScriptFn::kOpenPanel:
            scene_.panel_open = 1;
            // The panel opens 62 columns left of the hero's screen edge, held at 0 or more. Offset
            // -200 and hero x 300 give 38; y comes from reg_y.
            scene_.panel_pos = {static_cast<std::int32_t>(std::clamp<std::int64_t>(
                                    std::int64_t{scene_.view_offset} + hero_.x - kPanelReach, 0, INT32_MAX)),
                                scene_.reg_y};
            break;
        case ScriptFn::kAwaitSync:
            // The next started animation is tied to a wave. The cleared block means an empty wave
            // plays with it unless a sound resource is started first.
            vm_.sync_pending = true;
            vm_.sync_index = -1;
            vm_.deferred_wave = WaveBlock{};
            break;
        case ScriptFn::kPanelVariant1:
        case ScriptFn::kPanelVariant2:
            scene_.panel_variant = Past(fn, ScriptFn::kPanelVariant1) + 1;
            break;
        default:
            // The runs without their own case: 40 to 59 set exit 1 to 20, and 66 to 73 skip 1 to 8
            // words.
            if (Within(fn, ScriptFn::kSetExit1, ScriptFn::kSetExit20)) {
                scene_.exit_target = Past(fn, ScriptFn::kSetExit1) + 1;
            } else if (Within(fn, ScriptFn::kSkip1, ScriptFn::kSkip8)) {
                vm_.skip_count = Past(fn, ScriptFn::kSkip1) + 1;
            }
            break;
    }
    // Every action answers 1.
    return 1;
}

}  // namespace vrlenk
