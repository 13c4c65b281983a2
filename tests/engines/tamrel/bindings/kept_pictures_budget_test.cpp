// The pictures kept for scenes a game goes back to count toward what the game makes the program hold,
// and give way before that ends the game: they can be decoded again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "engines/tamrel/bindings/engine_module.h"
#include "engines/tamrel/bindings/held_script_values.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/world/hero_scene.h"
#include "engines/tamrel/world/scene_host.h"
#include "engines/tamrel/world/scene_registry.h"
#include "engines/tamrel/world/script_timers.h"
#include "support/fake_script_host.h"

namespace tamrel::bindings {
namespace {

using script::channel::ScriptValue;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

DecodedImage picture_of_a_mib() {
    DecodedImage image;
    image.width = 512;
    image.height = 512;
    image.pixels.assign(kMiB, 1);
    return image;
}

class KeptPicturesBudget : public ::testing::Test {
  protected:
    void SetUp() override {
        EngineModule::register_module(resources_, config_, registry_, heroes_, config_.options, host_,
                                      scene_host_, timers_);
        HeldScriptValues::start_game(4 * kMiB);
    }
    void TearDown() override {
        EngineModule::unregister_module();
        HeldScriptValues::start_game(0);
    }

    // A call that keeps nothing of its own, and whether it ends the game.
    bool call_ends_game() {
        const auto& names = EngineModule::function_names();
        const std::size_t get_option =
            static_cast<std::size_t>(std::find(names.begin(), names.end(), "GetOption") - names.begin());
        return EngineModule::call(get_option, script::channel::Args({ScriptValue::integer(2)}))
            .ends_game.has_value();
    }

    ResourceManager resources_;
    RuntimeConfig config_;
    SceneRegistry registry_;
    HeroScene heroes_;
    SceneHost scene_host_;
    ScriptTimers timers_;
    velkoran::test::FakeScriptHost host_;
};

TEST_F(KeptPicturesBudget, TheyCountAndGoBeforeTheGameEndsForThem) {
    KeptPictures& kept = resources_.kept_pictures();
    kept.keep_background("a", picture_of_a_mib());
    EXPECT_FALSE(call_ends_game());
    EXPECT_EQ(kept.size(), 1u) << "within the limit, kept";

    // Past the limit with them: they go, and the game plays on.
    for (const char* name : {"b", "c", "d"})
        kept.keep_background(name, picture_of_a_mib());
    ASSERT_GT(kept.held_bytes(), 4 * kMiB);
    EXPECT_FALSE(call_ends_game());
    EXPECT_EQ(kept.size(), 0u);
    EXPECT_EQ(kept.held_bytes(), 0u);

    // What else the game holds still ends it.
    kept.keep_background("a", picture_of_a_mib());
    HeldScriptValues::hold_for_game(5 * kMiB);
    EXPECT_TRUE(call_ends_game());
}

}  // namespace
}  // namespace tamrel::bindings
