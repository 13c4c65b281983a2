// The settings screen in the launcher: saving and resetting through it, the theme key while it is
// open, a stored filter the graphics backend lacks, the about section's site row and its link.

#include "gui/launcher/settings_screen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/launcher/launcher_fixture.h"
#include "support/null_graphics_backend.h"

namespace velkoran::gui::launcher::test {
namespace {

// Reads the row that the model published for the key during the last pass.
const SettingRowVM& row(const LauncherPass& pass, const std::string& key) {
    return pass.model->setting_rows.at(key);
}

// A graphics backend offering the first three filters and noting the settings it is given.
struct RecordingGraphics final : velkoran::test::NullGraphicsBackend {
    // Each backend call is appended here, so a test can check both how many calls there were and
    // their values.
    std::vector<int> fullscreen_calls;
    std::vector<int> filter_calls;
    void set_fullscreen_setting(int mode) override { fullscreen_calls.push_back(mode); }
    void set_filter_setting(int kind) override { filter_calls.push_back(kind); }
    int supported_filters() override { return 7; }
};

class SettingsScreenTest : public LauncherFixture {
  protected:
    // If the base setup was skipped or failed, the backend is not swapped, graphics_ stays null
    // and no game is added.
    void SetUp() override {
        LauncherFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        auto graphics = std::make_unique<RecordingGraphics>();
        graphics_ = graphics.get();
        // The fixture's own backend is kept so that TearDown can put it back.
        real_graphics_ = std::move(backend_.graphics);
        backend_.graphics = std::move(graphics);
        // One library entry, so a later check can show that saving settings keeps the library.
        add_game("only", "only", "Единственная");
    }
    void TearDown() override {
        // The original backend is restored only if SetUp swapped it, and before the base teardown
        // runs.
        if (real_graphics_) backend_.graphics = std::move(real_graphics_);
        LauncherFixture::TearDown();
    }

    // Reads the ini back through the backend file system, so assertions see what was written
    // rather than the in-memory settings_.
    AppSettings saved_settings() {
        AppSettings saved;
        saved.load(*backend_.fs, ini_, nullptr);
        return saved;
    }

    // Waits for the library, clicks the settings button, then waits until the settings screen is
    // current and a section nav item has focus; it returns the script so further steps can be
    // chained.
    LauncherScript& open_settings(LauncherScript& script) {
        return script.settle("the library")
            .act("the settings button",
                 [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#btn-settings")); })
            .until("the settings screen", [](const LauncherPass& p) {
                return p.router->current() == "screen-settings" && p.document->focused() != nullptr &&
                       p.document->focused()->has_class("nav-item");
            });
    }

    // Not owning; the object is owned by backend_.graphics for the whole test.
    RecordingGraphics* graphics_ = nullptr;
    std::unique_ptr<GraphicsBackend> real_graphics_;
};

// A stored filter the backend lacks shows by its name and survives a save of other settings; the save
// button is disabled while nothing changed; saving writes the five settings, calls the backend with both
// and keeps the library; reset gives the defaults without saving.
TEST_F(SettingsScreenTest, SaveAndResetThroughTheScreen) {
    settings_.upscale = 4;  // Anime4K, not among the three offered
    settings_.last_browse_dir = "/somewhere";
    // Written before the script runs, so the screen opens on these stored values.
    settings_.save(*backend_.fs, ini_);
    LauncherScript script;
    open_settings(script)
        .act("clean: save does nothing",
             [&](const LauncherPass& p) {
                 EXPECT_EQ(row(p, "upscale").value, "Anime4K");
                 // Index -1 because id 4 is outside the ids 0 to 2 that a mask of 7 offers.
                 EXPECT_EQ(row(p, "upscale").num, -1);
                 EXPECT_FALSE(p.model->settings.dirty);
                 EXPECT_TRUE(p.document->get_element_by_id("settings-save")->has_class("disabled"));
                 EXPECT_FALSE(p.document->get_element_by_id("settings-dirty")->is_visible(true));
                 // The click reaches the disabled button; the next step checks that it produced no
                 // toast and no backend call.
                 EXPECT_TRUE(input::click(p, "#settings-save"));
             })
        .settle("nothing happened")
        .act("the interface section, the theme's right arrow",
             [&](const LauncherPass& p) {
                 EXPECT_EQ(last_toast(p), "");
                 EXPECT_TRUE(graphics_->filter_calls.empty());
                 EXPECT_TRUE(input::click(p, "#settings-nav .nav-item[data-section=\"interface\"]"));
             })
        .until("the interface rows",
               [](const LauncherPass& p) { return p.model->settings_section == "interface"; })
        .act("step the theme",
             [](const LauncherPass& p) {
                 // data-dir 1 is the forward arrow, moving the theme from 0 to 1.
                 EXPECT_TRUE(
                     input::click(p, ".setting-row[data-key=\"ui.theme\"] .choice-arrow[data-dir=\"1\"]"));
             })
        .until("dirty", [](const LauncherPass& p) { return p.model->settings.dirty; })
        .act("save",
             [](const LauncherPass& p) {
                 EXPECT_EQ(row(p, "ui.theme").value, "Светлая");
                 EXPECT_TRUE(p.document->get_element_by_id("settings-dirty")->is_visible(true));
                 EXPECT_FALSE(p.document->get_element_by_id("settings-save")->has_class("disabled"));
                 EXPECT_TRUE(input::click(p, "#settings-save"));
             })
        .until("saved", [](const LauncherPass& p) { return last_toast(p) == "Настройки сохранены"; })
        .act("reset",
             [&](const LauncherPass& p) {
                 EXPECT_FALSE(p.model->settings.dirty);
                 // The saved theme is applied to the model at once.
                 EXPECT_TRUE(p.model->theme_light) << "the theme applied";
                 const AppSettings saved = saved_settings();
                 EXPECT_EQ(saved.ui_theme, 1);
                 // The filter row was never stepped, so the working copy still held 4 when it was
                 // written.
                 EXPECT_EQ(saved.upscale, 4) << "the filter the backend lacks is kept";
                 EXPECT_EQ(saved.last_browse_dir, "/somewhere");
                 EXPECT_EQ(saved_library().entries.size(), 1u);
                 // One save produces exactly one call each, carrying the saved fullscreen value 0
                 // and filter 4.
                 EXPECT_EQ(graphics_->fullscreen_calls, std::vector<int>{0});
                 EXPECT_EQ(graphics_->filter_calls, std::vector<int>{4});
                 EXPECT_EQ(fetcher_.cancels, 0) << "the cover switch did not change";
                 // Reset only changes the working copy; the toast below says it is unsaved.
                 EXPECT_TRUE(input::click(p, "#settings-reset"));
             })
        .until("the defaults, unsaved",
               [](const LauncherPass& p) { return last_toast(p) == "Настройки сброшены (не сохранено)"; })
        .act("cancel",
             [&](const LauncherPass& p) {
                 EXPECT_EQ(row(p, "ui.theme").value, "Тёмная");
                 // The defaults are the dark theme and filter id 3, whose label is shown even
                 // though mask 7 does not offer it.
                 EXPECT_EQ(row(p, "upscale").value, "Адаптивный");
                 EXPECT_TRUE(p.model->settings.dirty);
                 EXPECT_EQ(saved_settings().ui_theme, 1) << "nothing saved";
                 // Cancel leaves for the library and drops the reset, which is why settings_ still
                 // holds 1 and 4 after the run.
                 EXPECT_TRUE(input::click(p, "#settings-cancel"));
             })
        .until("the library", [](const LauncherPass& p) { return p.router->current() == "screen-library"; })
        .act("quit", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
    EXPECT_EQ(settings_.ui_theme, 1);
    EXPECT_EQ(settings_.upscale, 4);
}

// T on the settings screen saves the theme at once while the working copy keeps the old one: the
// screen then shows unsaved changes, and saving writes the old theme back.
TEST_F(SettingsScreenTest, ThemeKeyOnTheScreenSavesWhileTheWorkingCopyKeepsTheOldTheme) {
    LauncherScript script;
    open_settings(script)
        .act("T", [](const LauncherPass&) { input::key(SDLK_t, SDL_SCANCODE_T); })
        .until("light and unsaved changes",
               [](const LauncherPass& p) { return p.model->theme_light && p.model->settings.dirty; })
        .until("written", [](const LauncherPass& p) { return !p.saving; })
        .act("save",
             [&](const LauncherPass& p) {
                 EXPECT_EQ(saved_settings().ui_theme, 1);
                 // Saving writes the working copy, whose theme is still dark, over the theme that
                 // T saved.
                 EXPECT_TRUE(input::click(p, "#settings-save"));
             })
        .until("dark again",
               [](const LauncherPass& p) { return !p.model->theme_light && !p.model->settings.dirty; })
        .act("quit", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
    EXPECT_EQ(saved_settings().ui_theme, 0);
}

// Without a site the about section has no site row and the covers row names no host; with one, the
// row opens its address, and an opener that fails gives a log line and an error toast.
TEST_F(SettingsScreenTest, TheSiteRowOpensTheSiteOrSaysItCouldNot) {
    {
        LauncherScript script;
        // With site_ left unset, the about section has no site row and the model's host is empty.
        open_settings(script)
            .act("about",
                 [](const LauncherPass& p) {
                     EXPECT_TRUE(input::click(p, "#settings-nav .nav-item[data-section=\"about\"]"));
                 })
            .until("about shown", [](const LauncherPass& p) { return p.model->settings_section == "about"; })
            .act("no site row", [](const LauncherPass& p) {
                EXPECT_EQ(p.document->query_selector(".setting-row[data-key=\"about.site\"]"), nullptr);
                EXPECT_TRUE(p.document->get_element_by_id("about-platform")->is_visible(true));
                EXPECT_EQ(p.model->site_host, "");
                input::quit();
            });
        EXPECT_FALSE(run(script).has_value());
    }
    // Setting a site before the second script makes the about section build its site row.
    site_ = "https://velkoran.example/home";
    std::vector<std::string> opened;
    // The opener records each URL it is given, sets an SDL error text and returns -1 to report a
    // failure; that text ends the log line checked at the end.
    open_url_ = [&](const char* url) {
        opened.push_back(url);
        SDL_SetError("no browser here");
        return -1;
    };
    LauncherScript script;
    open_settings(script)
        .act("about",
             [](const LauncherPass& p) {
                 EXPECT_TRUE(input::click(p, "#settings-nav .nav-item[data-section=\"about\"]"));
             })
        .until("the site row",
               [](const LauncherPass& p) {
                   const UiElement* site =
                       p.document->query_selector(".setting-row[data-key=\"about.site\"]");
                   return site != nullptr && site->is_visible(true);
               })
        .act("click it",
             [](const LauncherPass& p) {
                 // The host is taken from the site address without its scheme and path.
                 EXPECT_EQ(p.model->site_host, "velkoran.example");
                 EXPECT_TRUE(input::click(p, ".setting-row[data-key=\"about.site\"]"));
             })
        .until("the error toast",
               [](const LauncherPass& p) { return last_toast(p) == "Не удалось открыть браузер"; })
        .act("quit", [](const LauncherPass&) { input::quit(); });
    EXPECT_FALSE(run(script).has_value());
    // The full address, path included, is what reaches the opener, and only once.
    EXPECT_EQ(opened, std::vector<std::string>{"https://velkoran.example/home"});
    EXPECT_TRUE(log_.contains(LogLevel::Error,
                              "launcher: не удалось открыть https://velkoran.example/home: no browser here"));
}

// Arrows on the screen: up from the first section reaches the back button, right enters the rows, left
// and right on a choice step it, down past the last row lands on the footer's primary button ("Отмена"
// while nothing changed), Escape on a row returns to its section and on a section leaves the screen.
TEST_F(SettingsScreenTest, ArrowsWalkTheScreen) {
    // True only when something has focus and it is the first element matching the selector.
    const auto focused_is = [](const LauncherPass& p, const char* selector) {
        return p.document->focused() != nullptr &&
               p.document->focused() == p.document->query_selector(selector);
    };
    LauncherScript script;
    open_settings(script)
        .act("Up", [](const LauncherPass&) { input::key(SDLK_UP); })
        .until("the back button",
               [&](const LauncherPass& p) { return focused_is(p, "#screen-settings .topbar .btn"); })
        .act("Down, Right",
             [](const LauncherPass&) {
                 // Down returns to the first section, and Right enters its rows, starting at the
                 // fullscreen row.
                 input::key(SDLK_DOWN);
                 input::key(SDLK_RIGHT);
             })
        .until("the fullscreen row",
               [&](const LauncherPass& p) { return focused_is(p, ".setting-row[data-key=\"fullscreen\"]"); })
        .act("Down, Right: the filter steps",
             [](const LauncherPass&) {
                 // On the upscale row, Right steps from the default id 3, which mask 7 does not
                 // offer, to the first offered filter, id 0.
                 input::key(SDLK_DOWN);
                 input::key(SDLK_RIGHT);
             })
        .until("stepped", [](const LauncherPass& p) { return row(p, "upscale").value == "Чёткие пиксели"; })
        .act("Left", [](const LauncherPass&) { input::key(SDLK_LEFT); })
        .until("wrapped back to the last offered",
               [](const LauncherPass& p) { return row(p, "upscale").value == "Ланцош"; })
        .act("Down", [](const LauncherPass&) { input::key(SDLK_DOWN); })
        .until("the save button", [&](const LauncherPass& p) { return focused_is(p, "#settings-save"); })
        .act("Left, Left, Left",
             [](const LauncherPass&) {
                 // Three steps left from save reach reset, the footer's last button.
                 input::key(SDLK_LEFT);
                 input::key(SDLK_LEFT);
                 input::key(SDLK_LEFT);
             })
        .until("reset, the end of the footer",
               [&](const LauncherPass& p) { return focused_is(p, "#settings-reset"); })
        .act("Up, then Escape",
             [](const LauncherPass&) {
                 // Up returns to a row, and Escape there sends focus back to its section.
                 input::key(SDLK_UP);
                 input::key(SDLK_ESCAPE);
             })
        .until("the section again",
               [&](const LauncherPass& p) { return focused_is(p, "#settings-nav .nav-item.active"); })
        // The change is not dropped unasked: Escape asks, on "Отмена"; Escape there keeps the screen and
        // the change, a second Escape asks again, and "Не сохранять" drops it.
        .act("Escape", [](const LauncherPass&) { input::key(SDLK_ESCAPE); })
        .until("asked", [&](const LauncherPass& p) { return focused_is(p, "#confirm-cancel"); })
        .act("Escape",
             [](const LauncherPass& p) {
                 EXPECT_EQ(p.model->confirm_title, "Выйти без сохранения?");
                 EXPECT_EQ(p.model->confirm_label, "Не сохранять");
                 // Escape inside the dialog closes it and keeps both the screen and the change.
                 input::key(SDLK_ESCAPE);
             })
        .until("still on the screen",
               [&](const LauncherPass& p) { return !p.router->has_modal() && p.model->settings.dirty; })
        .act("Escape",
             [](const LauncherPass& p) {
                 EXPECT_EQ(p.router->current(), "screen-settings");
                 EXPECT_EQ(row(p, "upscale").value, "Ланцош") << "the change kept";
                 input::key(SDLK_ESCAPE);
             })
        .until("asked again", [&](const LauncherPass& p) { return focused_is(p, "#confirm-cancel"); })
        .act("Right, Enter: Не сохранять",
             [](const LauncherPass&) {
                 // Right moves from "Отмена" to "Не сохранять", and Enter confirms it.
                 input::key(SDLK_RIGHT);
                 input::key(SDLK_RETURN);
             })
        .until("the library, nothing saved",
               [](const LauncherPass& p) { return p.router->current() == "screen-library"; })
        .act("the settings again: as stored",
             [](const LauncherPass& p) {
                 EXPECT_FALSE(p.router->has_modal());
                 // Opened again, the screen starts from the stored settings, so it is clean.
                 EXPECT_TRUE(input::click(p, "#btn-settings"));
             })
        .until("the settings", [](const LauncherPass& p) { return p.router->current() == "screen-settings"; })
        .act("quit", [](const LauncherPass& p) {
            EXPECT_FALSE(p.model->settings.dirty);
            input::quit();
        });
    EXPECT_FALSE(run(script).has_value());
    // The dropped change reached neither the in-memory settings nor the ini, so both still hold
    // the default id 3.
    EXPECT_EQ(settings_.upscale, 3);
    EXPECT_EQ(saved_settings().upscale, 3);
}

}  // namespace
}  // namespace velkoran::gui::launcher::test
