// The debug overlay's status bar and mask picture.
#include "engines/tamrel/engine/debug_overlay.h"

#include <gtest/gtest.h>

#include "app/interfaces/cli_options.h"
#include "engines/tamrel/engine/application.h"
#include "support/fake_backend_bundle.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

class DebugOverlayTest : public ::testing::Test {
  protected:
    void start(bool debug) {
        velkoran::CliOptions options;
        options.script_backend = "python152";
        options.debug = debug;
        ASSERT_TRUE(app_.init(dir_.path(), options));
    }

    velkoran::test::TempDir dir_{"velkoran-overlay"};
    velkoran::test::FakeBackendBundle bundle_;
    Application app_{bundle_.backend};
};

TEST_F(DebugOverlayTest, TheStatusBarShowsFromTheStartOnlyWithDebugTools) {
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug);
        velkoran::test::FakeBackendBundle bundle;
        Application app(bundle.backend);
        velkoran::CliOptions options;
        options.script_backend = "python152";
        options.debug = debug;
        ASSERT_TRUE(app.init(dir_.path(), options));
        EXPECT_EQ(app.overlay().show_status_bar(), debug);
        bundle.graphics->record_primitives = true;
        app.overlay().draw_status_bar("level1 | hover: - | fps=60");
        EXPECT_EQ(bundle.graphics->primitives.empty(), !debug);
    }
}

TEST_F(DebugOverlayTest, TheMaskPictureFollowsTheScenesMask) {
    start(true);
    SceneRegistry& registry = app_.engine().scene_registry();
    registry.mask.full = MaskImage{4, 2, {0, 10, 255, 255, 1, 2, 3, 4}};
    registry.mask_changed = true;
    app_.overlay().refresh_mask();
    EXPECT_FALSE(registry.mask_changed);
    EXPECT_EQ(app_.overlay().mask_layer().width(), 4);
    EXPECT_EQ(app_.overlay().mask_layer().pixels().size(), 4u * 2u * 4u);

    registry.mask.full = MaskImage{};
    registry.mask_changed = true;
    app_.overlay().refresh_mask();
    EXPECT_FALSE(registry.mask_changed);
    EXPECT_TRUE(app_.overlay().mask_layer().pixels().empty());

    // The switch is off: nothing is drawn over the scene.
    registry.mask.full = MaskImage{4, 2, std::vector<std::uint8_t>(8, 0)};
    app_.overlay().refresh_mask();
    app_.overlay().draw(0, 0);
    EXPECT_EQ(bundle_.graphics->blit_count, 0);
}

}  // namespace
}  // namespace tamrel
