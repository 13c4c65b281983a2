// The input controller's ways out of a game and its hover line, with scripting off.
#include "engines/tamrel/engine/input_controller.h"

#include <gtest/gtest.h>

#include "app/interfaces/cli_options.h"
#include "engines/tamrel/engine/application.h"
#include "support/fake_backend_bundle.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

using velkoran::InputEvent;
using velkoran::Key;
using velkoran::test::FakeInputBackend;

class InputControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        velkoran::CliOptions options;
        options.script_backend = "python152";
        ASSERT_TRUE(app_.init(dir_.path(), options));
    }

    velkoran::test::TempDir dir_{"velkoran-input"};
    velkoran::test::FakeBackendBundle bundle_;
    Application app_{bundle_.backend};
};

TEST_F(InputControllerTest, TheWindowF12AndEscEndTheGameWithoutAKeyHandler) {
    struct Row {
        const char* name;
        InputEvent event;
        bool quits;
    };
    const Row rows[] = {
        {"window closed", FakeInputBackend::quit(), true},
        {"F12", FakeInputBackend::key_down(Key::F12), true},
        {"F12 held", FakeInputBackend::key_down(Key::F12, 0, true), true},
        {"Esc", FakeInputBackend::key_down(Key::Escape, 27), true},
        {"Esc held", FakeInputBackend::key_down(Key::Escape, 27, true), true},
        {"the back button", FakeInputBackend::key_down(Key::Back), true},
        {"a letter", FakeInputBackend::key_down(Key::A, 'a'), false},
        {"F5", FakeInputBackend::key_down(Key::F1 + 4), false},
        {"a click", FakeInputBackend::button(true, 10, 20), false},
        {"a release", FakeInputBackend::button(false, 10, 20), false},
        {"a move", FakeInputBackend::move(3, 4), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        InputController input(app_.engine(), app_, *bundle_.graphics, *bundle_.input, app_.overlay());
        input.handle_event(row.event);
        EXPECT_EQ(input.quit_requested(), row.quits);
        input.handle_event(FakeInputBackend::key_down(Key::A, 'a'));
        EXPECT_EQ(input.quit_requested(), row.quits) << "a quit is never taken back";
    }
}

TEST_F(InputControllerTest, TheHoverLineFollowsThePointer) {
    InputController& input = app_.input();
    EXPECT_EQ(input.hover_text(), "hover: -");
    bundle_.graphics->mouse_x = -3;
    bundle_.graphics->mouse_y = 599;
    input.handle_event(FakeInputBackend::move(0, 0));
    EXPECT_EQ(input.hover_text(), "hover: - @ -3,599");
    bundle_.graphics->ready = false;
    input.hover();
    EXPECT_EQ(input.hover_text(), "hover: -");
}

}  // namespace
}  // namespace tamrel
