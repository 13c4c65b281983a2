/*
 * Tests for SettingsPage, which is built from a filter mask into eight rows in a fixed order, or
 * built from a caller's own rows. Its operations step, activate, set_range and apply_path edit the
 * page's `working` AppSettings. Each returns 0 when nothing applies, 1 when the row handled the
 * call, and 2 when a path row needs a folder to be chosen first. view fills a SettingRowVM for one
 * key. refresh publishes the rows and the dirty flag into a LauncherModel. reset and apply_to
 * touch only the page's own fields, leaving the sort mode and the last folder alone.
 */
#include "gui/launcher/settings_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/launcher/launcher_model.h"
#include "library/app_settings.h"

namespace velkoran::gui::launcher {
namespace {

// Wraps view so that a missing row fails the test with its key; on a miss the returned view model
// stays default-constructed.
SettingRowVM view_of(const SettingsPage& page, const std::string& key) {
    SettingRowVM out;
    EXPECT_TRUE(page.view(key, out)) << key;
    return out;
}

// Builds a range row whose getter and setter read and write the caller's integer instead of
// AppSettings, so tests can see clamping directly; the lambdas capture `store` by reference, so it
// must outlive the page.
SettingRow volume_row(std::int32_t& store, std::int32_t min, std::int32_t max, std::int32_t step) {
    SettingRow row;
    row.key = "audio.volume";
    row.kind = SettingKind::range;
    row.min = min;
    row.max = max;
    row.step = step;
    row.suffix = " %";
    row.get_num = [&store](const AppSettings&) { return store; };
    row.set_num = [&store](AppSettings&, std::int32_t v) { store = v; };
    return row;
}

TEST(SettingsPage, BuildsTheRowsInOrder) {
    // A mask of 31 is 0b11111, so all five filters are offered.
    const SettingsPage page(31);
    EXPECT_EQ(page.keys(),
              (std::vector<std::string>{"fullscreen", "upscale", "system.browser", "ui.theme", "ui.covers",
                                        "pad.speed", "pad.dead_zone", "pad.swap_ab"}));
    // The expected kinds for the eight keys above, in the same order.
    const SettingKind kinds[] = {SettingKind::toggle, SettingKind::choice, SettingKind::toggle,
                                 SettingKind::choice, SettingKind::toggle, SettingKind::choice,
                                 SettingKind::choice, SettingKind::toggle};
    // The table and the page are walked together only as far as both reach.
    ASSERT_EQ(page.rows().size(), std::size(kinds));
    for (std::size_t i = 0; i < std::size(kinds); ++i)
        EXPECT_EQ(page.rows()[i].kind, kinds[i]) << page.rows()[i].key;
    // Filter options come out in id order, so an option's index matches its filter id only when
    // every lower id is offered.
    EXPECT_EQ(page.find("upscale")->options,
              (std::vector<std::string>{"Чёткие пиксели", "Билинейный", "Ланцош", "Адаптивный", "Anime4K"}));
    EXPECT_EQ(page.find("ui.theme")->options, (std::vector<std::string>{"Тёмная", "Светлая"}));
    EXPECT_EQ(page.find("about.site"), nullptr);
    // A new page starts from default-constructed settings.
    EXPECT_EQ(page.working, AppSettings{});

    // Labels exist only for ids 0 to 4; ids 5 and -1 give an empty string.
    EXPECT_EQ(upscale_filter_label(3), "Адаптивный");
    EXPECT_EQ(upscale_filter_label(5), "");
    EXPECT_EQ(upscale_filter_label(-1), "");
    // Only the offered filters, in id order; bits past the five filters mean nothing.
    EXPECT_EQ(SettingsPage(0b10110u | 0xFFFFFFE0u).find("upscale")->options,
              (std::vector<std::string>{"Билинейный", "Ланцош", "Anime4K"}));
    // A zero mask still builds the upscale row, only with an empty option list.
    EXPECT_TRUE(SettingsPage(0).find("upscale")->options.empty());
}

TEST(SettingsPage, UpscaleWithMaskSevenOffersThreeFilters) {
    // Mask 7 offers ids 0, 1 and 2, while the default upscale value is 3.
    SettingsPage page(7);
    ASSERT_EQ(page.find("upscale")->options.size(), 3u);
    // The stored FSR is not offered: shown by its name, at index -1.
    SettingRowVM row = view_of(page, "upscale");
    EXPECT_EQ(row.num, -1);
    EXPECT_EQ(row.value, "Адаптивный");
    // Stepping forward from a value that is not offered lands on the first offered option, id 0.
    EXPECT_EQ(page.step("upscale", +1), 1);
    EXPECT_EQ(page.working.upscale, 0);
    EXPECT_EQ(view_of(page, "upscale").value, "Чёткие пиксели");

    page.working.upscale = 3;
    // From 3, which is not offered, stepping back lands on the last offered id, 2.
    EXPECT_EQ(page.step("upscale", -1), 1);
    EXPECT_EQ(page.working.upscale, 2);
    EXPECT_EQ(view_of(page, "upscale").value, "Ланцош");
    // num is the index in the option list; with ids 0 to 2 offered, index 2 is also id 2.
    EXPECT_EQ(view_of(page, "upscale").num, 2);

    page.working.upscale = 42;  // a hand-edited value outside every table
    // A value with no label at all shows an empty string rather than a filter name.
    EXPECT_EQ(view_of(page, "upscale").value, "");
    EXPECT_EQ(page.activate("upscale"), 1);  // activating a choice steps forward
    EXPECT_EQ(page.working.upscale, 0);
}

TEST(SettingsPage, UpscaleWithMaskThirtyOneWrapsBothWays) {
    SettingsPage page(31);
    // Only the sign of direction counts, with zero treated as forward: 2 by 0 goes to 3, 2 by -7
    // goes to 1, and 3 by 1000 goes to 4; 4 and 0 wrap onto each other.
    const struct {
        std::int32_t from;
        std::int32_t direction;
        std::int32_t to;
    } steps[] = {{4, +1, 0}, {0, -1, 4}, {2, 0, 3}, {2, -7, 1}, {3, 1000, 4}};
    for (const auto& s : steps) {
        page.working.upscale = s.from;
        EXPECT_EQ(page.step("upscale", s.direction), 1);
        EXPECT_EQ(page.working.upscale, s.to) << s.from << " by " << s.direction;
    }
    page.working.upscale = 4;
    EXPECT_EQ(view_of(page, "upscale").value, "Anime4K");
    EXPECT_EQ(view_of(page, "upscale").num, 4);

    SettingsPage none(0);  // a choice without options takes no step but still shows its label
    EXPECT_EQ(none.step("upscale", 1), 0);
    EXPECT_EQ(none.activate("upscale"), 0);
    // The value stays at the default id 3, and its label is still shown.
    EXPECT_EQ(none.working.upscale, 3);
    EXPECT_EQ(view_of(none, "upscale").value, "Адаптивный");
}

TEST(SettingsPage, TogglesAndTheThemeFlip) {
    SettingsPage page(31);
    EXPECT_FALSE(view_of(page, "fullscreen").on);
    EXPECT_EQ(page.activate("fullscreen"), 1);
    EXPECT_TRUE(page.working.fullscreen);
    EXPECT_TRUE(view_of(page, "fullscreen").on);
    EXPECT_EQ(page.step("fullscreen", 1), 0);  // toggles take no steps
    EXPECT_EQ(page.activate("ui.covers"), 1);
    // Covers download is on by default, so activating it turns it off.
    EXPECT_FALSE(page.working.download_covers);
    EXPECT_EQ(page.activate("system.browser"), 1);
    EXPECT_TRUE(page.working.use_system_file_browser);

    EXPECT_EQ(view_of(page, "ui.theme").value, "Тёмная");
    EXPECT_EQ(page.activate("ui.theme"), 1);
    EXPECT_EQ(page.working.ui_theme, 1);
    EXPECT_EQ(view_of(page, "ui.theme").value, "Светлая");
    EXPECT_EQ(page.activate("ui.theme"), 1);
    EXPECT_EQ(page.working.ui_theme, 0);
    // 7 is outside the two themes; the row reports index -1 yet shows the dark label.
    page.working.ui_theme = 7;
    EXPECT_EQ(view_of(page, "ui.theme").num, -1);
    EXPECT_EQ(view_of(page, "ui.theme").value, "Тёмная");
    EXPECT_EQ(page.step("ui.theme", -1), 1);  // from no option, back goes to the last
    EXPECT_EQ(page.working.ui_theme, 1);

    // A key without a row: the about link and anything else.
    SettingRowVM untouched;
    untouched.value = "keep";
    // Keys match exactly, so "Fullscreen" with a capital letter finds no row.
    for (const char* key : {"about.site", "", "Fullscreen"}) {
        EXPECT_EQ(page.activate(key), 0) << key;
        EXPECT_EQ(page.step(key, 1), 0) << key;
        EXPECT_EQ(page.set_range(key, 5), 0) << key;
        EXPECT_EQ(page.apply_path(key, "/x"), 0) << key;
        // A failed view must leave the caller's view model untouched, which the "keep" value
        // checks.
        EXPECT_FALSE(page.view(key, untouched)) << key;
    }
    EXPECT_EQ(untouched.value, "keep");
    // Range and path operations on the built rows change nothing.
    EXPECT_EQ(page.set_range("fullscreen", 1), 0);
    EXPECT_EQ(page.apply_path("upscale", "/x"), 0);
}

// Uses the constructor that takes rows, to cover the range and path kinds that the mask
// constructor never builds.
TEST(SettingsPage, RangeAndPathRowsAreServed) {
    std::int32_t volume = 98;
    std::vector<SettingRow> rows = {volume_row(volume, 0, 100, 5)};
    SettingRow folder;
    folder.key = "paths.games";
    folder.kind = SettingKind::path;
    folder.path_text = [](const AppSettings& s) { return s.last_browse_dir; };
    folder.set_path = [](AppSettings& s, const std::filesystem::path& p) { s.last_browse_dir = p.string(); };
    rows.push_back(folder);
    std::int32_t flat = 7;
    SettingRow flat_row = volume_row(flat, 7, 7, 1);
    flat_row.key = "flat";
    rows.push_back(flat_row);
    SettingsPage page(std::move(rows));  // kinds the page never builds but serves

    // 98 plus a step of 5 is clamped to the maximum, 100.
    EXPECT_EQ(page.step("audio.volume", +1), 1);
    EXPECT_EQ(volume, 100);
    EXPECT_EQ(page.step("audio.volume", +1), 1);  // clamped, still answers 1
    EXPECT_EQ(volume, 100);
    // set_range clamps too: -3 becomes 0 and 250 becomes 100.
    EXPECT_EQ(page.set_range("audio.volume", -3), 1);
    EXPECT_EQ(volume, 0);
    EXPECT_EQ(page.set_range("audio.volume", 250), 1);
    EXPECT_EQ(volume, 100);
    EXPECT_EQ(page.activate("audio.volume"), 0);
    volume = 37;
    SettingRowVM row = view_of(page, "audio.volume");
    // The value text is the number followed by the row's suffix.
    EXPECT_EQ(row.value, "37 %");
    EXPECT_EQ(row.num, 37);
    // For the 0 to 100 range the fill equals the value; it is not clamped, so -20 gives -20 below.
    EXPECT_EQ(row.fill, 37);
    volume = -20;  // a stored value outside the range
    EXPECT_EQ(view_of(page, "audio.volume").value, "-20 %");
    EXPECT_EQ(view_of(page, "audio.volume").fill, -20);
    // A row whose min equals its max gives a fill of 0.
    EXPECT_EQ(view_of(page, "flat").fill, 0);

    EXPECT_EQ(page.activate("paths.games"), 2);  // choose a folder first
    EXPECT_EQ(page.step("paths.games", 1), 0);
    // The setter stores p.string(), so the text read back is the path as given.
    EXPECT_EQ(page.apply_path("paths.games", "/games"), 1);
    EXPECT_EQ(page.working.last_browse_dir, "/games");
    EXPECT_EQ(view_of(page, "paths.games").value, "/games");
}

TEST(SettingsPage, DirtyFollowsThePageFieldsOnly) {
    SettingsPage page(31);
    LauncherModel model;
    // Each key is bound so that refresh has a model row to publish into.
    for (const std::string& key : page.keys())
        model.bind_setting(key);
    AppSettings live;
    live.library_sort = "title";
    live.last_browse_dir = "/home";
    // The working copy equals the live settings, so the page starts clean.
    page.working = live;
    page.refresh(model, live);
    EXPECT_FALSE(model.settings.dirty);

    page.activate("fullscreen");
    page.refresh(model, live);
    EXPECT_TRUE(model.settings.dirty);
    EXPECT_TRUE(model.setting_rows["fullscreen"].on);
    // Toggling back clears the dirty flag, so refresh recomputes it each time rather than latching
    // it.
    page.activate("fullscreen");
    page.refresh(model, live);
    EXPECT_FALSE(model.settings.dirty);

    // The sort mode and the last folder are not the page's: changing them is no unsaved change.
    page.working.library_sort = "recent";
    page.working.last_browse_dir = "/tmp";
    page.refresh(model, live);
    EXPECT_FALSE(model.settings.dirty);

    (void)model.take_dirty();
    page.working.ui_theme = 1;
    page.refresh(model, live);
    EXPECT_TRUE(model.settings.dirty);
    EXPECT_EQ(model.setting_rows["ui.theme"].value, "Светлая");
    // Names come out sorted with "settings" first; each row's name is "s_" plus its key with dots
    // turned into underscores, and all eight appear even though only the theme changed.
    EXPECT_EQ(model.take_dirty(),
              (std::vector<std::string>{"settings", "s_fullscreen", "s_pad_dead_zone", "s_pad_speed",
                                        "s_pad_swap_ab", "s_system_browser", "s_ui_covers", "s_ui_theme",
                                        "s_upscale"}));
    EXPECT_TRUE(settings_differ(page.working, live));
}

TEST(SettingsPage, ResetAndSaveLeaveSortAndFolderAlone) {
    SettingsPage page(31);
    AppSettings live;
    live.fullscreen = true;
    live.upscale = 1;
    live.ui_theme = 1;
    live.download_covers = false;
    live.use_system_file_browser = true;
    live.library_sort = "title";
    live.last_browse_dir = "/games";
    page.working = live;
    page.working.library_sort = "recent";

    // reset restores the page fields to their defaults (fullscreen off, filter 3, theme 0, covers
    // on, system browser off) and leaves the sort mode and the folder as they were.
    page.reset();
    EXPECT_FALSE(page.working.fullscreen);
    EXPECT_EQ(page.working.upscale, 3);
    EXPECT_FALSE(page.working.use_system_file_browser);
    EXPECT_EQ(page.working.ui_theme, 0);
    EXPECT_TRUE(page.working.download_covers);
    EXPECT_EQ(page.working.library_sort, "recent");
    EXPECT_EQ(page.working.last_browse_dir, "/games");
    EXPECT_TRUE(settings_differ(page.working, live));

    // apply_to copies only the page fields, so live keeps "title" while the working copy holds
    // "recent", yet the two no longer differ.
    page.apply_to(live);
    EXPECT_FALSE(settings_differ(page.working, live));
    EXPECT_FALSE(live.fullscreen);
    EXPECT_EQ(live.upscale, 3);
    EXPECT_EQ(live.library_sort, "title");  // the live value stays
    EXPECT_EQ(live.last_browse_dir, "/games");

    // Reset while the live settings already hold the defaults: nothing to save.
    AppSettings defaults;
    page.working = defaults;
    page.reset();
    EXPECT_FALSE(settings_differ(page.working, defaults));
}

// The controller rows: a percent choice shows a value of the file between its options as it stands and
// steps from it to the first option forward or the last one back; reset brings all three back.
TEST(SettingsPage, ControllerRowsStepTheirPercentsAndReset) {
    // A pointer to a member lets one loop drive both percent fields.
    struct Case {
        const char* key;
        std::int32_t AppSettings::*field;
        std::int32_t from;
        std::int32_t direction;
        const char* shown;
        std::int32_t to;
    };
    const Case cases[] = {
        {"pad.speed", &AppSettings::pad_pointer_speed_pct, 100, 1, "100 %", 150},
        {"pad.speed", &AppSettings::pad_pointer_speed_pct, 50, -1, "50 %", 200},
        {"pad.speed", &AppSettings::pad_pointer_speed_pct, 120, 1, "120 %", 50},
        {"pad.speed", &AppSettings::pad_pointer_speed_pct, 120, -1, "120 %", 200},
        {"pad.dead_zone", &AppSettings::pad_dead_zone_pct, 40, 1, "40 %", 5},
        {"pad.dead_zone", &AppSettings::pad_dead_zone_pct, 15, -1, "15 %", 10},
    };
    for (const Case& c : cases) {
        // A fresh page for each case keeps one case's change out of the next.
        SettingsPage page(31);
        page.working.*c.field = c.from;
        EXPECT_EQ(view_of(page, c.key).value, c.shown) << c.key << " " << c.from;
        EXPECT_EQ(page.step(c.key, c.direction), 1);
        EXPECT_EQ(page.working.*c.field, c.to) << c.key << " " << c.from << " " << c.direction;
    }

    SettingsPage page(31);
    EXPECT_EQ(page.activate("pad.swap_ab"), 1);
    EXPECT_TRUE(page.working.pad_swap_ab);
    EXPECT_TRUE(view_of(page, "pad.swap_ab").on);
    page.working.pad_pointer_speed_pct = 200;
    page.working.pad_dead_zone_pct = 30;
    AppSettings live;
    EXPECT_TRUE(settings_differ(page.working, live));
    // reset also brings the swap switch and both percents back to the values of a default
    // AppSettings.
    page.reset();
    EXPECT_FALSE(settings_differ(page.working, live));
    page.working.pad_dead_zone_pct = 5;
    // apply_to carries the pad dead zone into the live settings.
    page.apply_to(live);
    EXPECT_EQ(live.pad_dead_zone_pct, 5);
}

}  // namespace
}  // namespace velkoran::gui::launcher
