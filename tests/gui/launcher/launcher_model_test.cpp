/*
 * Tests of LauncherModel, the view model the launcher's document binds to, built fresh in each
 * test with no window or engine. They check its starting values, how set_games, set_toasts and
 * set_hints fill the lists the document reads, and the order of the names take_dirty hands back.
 * Each take_dirty returns the names marked since the last take and then empties them. The rest
 * cover the free helpers that turn counts into Russian plural text, setting keys into variable
 * names, event arguments into text, numbers and flags, and platform ids into labels.
 */
#include "gui/launcher/launcher_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gui/launcher/toasts.h"

namespace velkoran::gui::launcher {
namespace {

using Names = std::vector<std::string>;

// Every field but the two date texts comes from the id, so rows stay distinguishable when
// compared.
GameVM game_row(const std::string& id) {
    GameVM row;
    row.id = id;
    row.title = "Title " + id;
    row.glyph = "G";
    row.art = "art " + id;
    row.colour1 = 0x123456;
    row.has_cover = true;
    row.cover_src = "/c/" + id + ".png";
    row.engine = "Tamrel";
    row.path = "/games/" + id;
    row.sub = "Вчера, 10:00";
    row.last = "Вчера, 10:00";
    return row;
}

TEST(LauncherModel, DefaultsAreTheDocumentsStartingValues) {
    const LauncherModel model;
    EXPECT_EQ(model.settings_section, "graphics");
    EXPECT_EQ(model.browse_selected, -1);
    EXPECT_EQ(model.game.art, "none");
    EXPECT_TRUE(model.game.shown);
    EXPECT_FALSE(model.game.has_cover);
    EXPECT_FALSE(model.settings.dirty);
    EXPECT_TRUE(model.games.empty());
    // A model no one has touched has no names waiting to be pushed to the document.
    EXPECT_TRUE(model.pending_dirty().empty());
}

// The grid's rows are those the filter let through, shared with whoever made them; the whole library is
// counted apart.
TEST(LauncherModel, GamesAreTheRowsGivenFiveThenTwo) {
    LauncherModel model;
    const auto rows = [](std::initializer_list<std::string> ids) {
        std::vector<GameRows::Row> made;
        for (const std::string& id : ids)
            made.push_back(std::make_shared<const GameVM>(game_row(id)));
        return made;
    };
    std::vector<GameRows::Row> five = rows({"g0", "g1", "g2", "g3", "g4"});
    // The list is now g0, g1, null, g2, g3, g4; set_games drops the null, so five rows remain and
    // index 2 holds g2.
    five.insert(five.begin() + 2, nullptr);  // a row never made is no row
    const GameRows::Row kept = five[1];
    model.set_games(five, 9);
    ASSERT_EQ(model.games.size(), 5u);
    EXPECT_EQ(&model.games[1], kept.get()) << "shared, not copied";
    EXPECT_EQ(model.games[2].id, "g2");
    EXPECT_EQ(model.games_shown, 5);
    // One set_games marks these four names in this order, even though lib_total and lib_count do
    // not change in later calls.
    EXPECT_EQ(model.take_dirty(), (Names{"games", "games_shown", "lib_total", "lib_count"}));

    model.set_games(rows({"a", "b"}), 9);
    ASSERT_EQ(model.games.size(), 2u);
    std::vector<std::string> ids;
    for (const GameVM& row : model.games)
        ids.push_back(row.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(model.games_shown, 2);
    EXPECT_EQ(model.lib_total, 9);
    // The library total is kept apart from the rows shown: two rows, yet the count text still
    // reads 9.
    EXPECT_EQ(model.lib_count, "9 игр");

    model.set_games({}, 4);
    EXPECT_TRUE(model.games.empty());
    EXPECT_EQ(model.games_shown, 0);
    EXPECT_EQ(model.lib_total, 4);
    // 4 takes the form for 2 to 4, unlike the 9 above.
    EXPECT_EQ(model.lib_count, "4 игры");
}

TEST(LauncherModel, ToastsAndHintsArePooled) {
    LauncherModel model;
    Toasts queue;
    queue.push("plain", 0, 0);
    queue.push("saved", 1, 0);
    queue.push("failed", 2, 0);
    // An unknown kind number gets the same empty kind text as kind 0.
    queue.push("odd kind", 7, 0);
    queue.drawn(0);
    // At 2600 every toast is leaving but still shown; at 2900 they are all gone.
    queue.tick(2600);  // all leaving
    model.set_toasts(queue);
    ASSERT_EQ(model.toasts.size(), 4u);
    const char* kinds[] = {"", "ok", "error", ""};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(model.toasts[i].kind, kinds[i]) << i;
        EXPECT_TRUE(model.toasts[i].leaving);
        EXPECT_TRUE(model.toasts[i].shown);
    }
    EXPECT_EQ(model.toasts[1].text, "saved");
    queue.tick(2900);  // all gone
    // The four rows stay in the pool but are emptied and hidden rather than removed.
    model.set_toasts(queue);
    ASSERT_EQ(model.toasts.size(), 4u);
    for (const ToastVM& row : model.toasts) {
        EXPECT_FALSE(row.shown);
        EXPECT_FALSE(row.leaving);
        EXPECT_TRUE(row.text.empty());
    }

    model.set_hints({{"Enter", "Открыть", true}, {"Esc", "Назад", false}, {"T", "Тема", true}});
    // Three rows survive a shorter list: the first is refilled, the other two are hidden with
    // their labels cleared.
    model.set_hints({{"Tab", "Дальше", true}});
    ASSERT_EQ(model.hints.size(), 3u);
    EXPECT_EQ(model.hints[0].key, "Tab");
    EXPECT_TRUE(model.hints[0].shown);
    EXPECT_FALSE(model.hints[1].shown);
    EXPECT_TRUE(model.hints[2].label.empty());
    // The shown flag comes from the hint given, not from whether its row exists.
    model.set_hints({{"A", "a", false}});  // a hint row keeps its own flag
    EXPECT_FALSE(model.hints[0].shown);
    // Each set call marks its name again, so repeats are not merged: two toast calls and three
    // hint calls.
    EXPECT_EQ(model.take_dirty(), (Names{"toasts", "toasts", "hints", "hints", "hints"}));
}

TEST(LauncherModel, PluralFormsAndCountTexts) {
    const struct {
        std::int32_t count;
        const char* word;
    } cases[] = {{0, "игр"},   {1, "игра"},  {2, "игры"},    {4, "игры"},   {5, "игр"},    {11, "игр"},
                 {12, "игр"},  {14, "игр"},  {21, "игра"},   {22, "игры"},  {25, "игр"},   {101, "игра"},
                 {111, "игр"}, {112, "игр"}, {1001, "игра"}, {1012, "игр"}, {1022, "игры"}};
    for (const auto& c : cases) {
        EXPECT_EQ(library_count_text(c.count), std::to_string(c.count) + " " + c.word) << c.count;
        EXPECT_STREQ(plural_form(c.count, "игра", "игры", "игр"), c.word) << c.count;
    }
}

// Keys get the prefix s_, with dots and dashes turned to underscores; an empty key still yields
// the bare prefix.
TEST(LauncherModel, SettingRowsAreNamedAndMarkedInKeyOrder) {
    const struct {
        const char* key;
        const char* var;
    } names[] = {{"fullscreen", "s_fullscreen"},
                 {"upscale", "s_upscale"},
                 {"system.browser", "s_system_browser"},
                 {"ui.theme", "s_ui_theme"},
                 {"ui.covers", "s_ui_covers"},
                 {"a-b.c", "s_a_b_c"},
                 {"", "s_"}};
    for (const auto& n : names)
        EXPECT_EQ(setting_var_name(n.key), n.var);

    LauncherModel model;
    model.bind_setting("ui.theme");
    model.bind_setting("fullscreen");
    model.setting_rows["fullscreen"].on = true;
    model.bind_setting("fullscreen");  // binding again keeps the row
    EXPECT_TRUE(model.setting_rows["fullscreen"].on);
    model.dirty("query");
    model.dirty_settings();
    // The setting names follow key order, not binding order, since ui.theme was bound first;
    // binding fullscreen twice adds it only once.
    EXPECT_EQ(model.take_dirty(), (Names{"query", "settings", "s_fullscreen", "s_ui_theme"}));
    EXPECT_TRUE(model.take_dirty().empty());
}

TEST(LauncherModel, HandlersGetTheEventAndTheArguments) {
    LauncherModel model;
    std::string seen;
    model.on("open_game", [&](UiEvent& event, const std::vector<EventArg>& args) {
        seen = arg_text(args) + "|" + event.target;
        event.stop_propagation();
    });
    UiEvent event;
    event.target = "tile";
    EXPECT_TRUE(model.fire("open_game", event, {EventArg{std::string("brenko4-0a1b2c3d")}}));
    EXPECT_EQ(seen, "brenko4-0a1b2c3d|tile");
    EXPECT_TRUE(event.propagation_stopped);
    EXPECT_TRUE(model.has_handler("open_game"));
    // fire returns false when no handler carries the name.
    EXPECT_FALSE(model.fire("play_game", event, {}));

    // A second handler under the same name replaces the first.
    model.on("open_game", [&](UiEvent&, const std::vector<EventArg>&) { seen = "second"; });
    EXPECT_TRUE(model.fire("open_game", event, {}));
    EXPECT_EQ(seen, "second");
}

TEST(LauncherModel, ArgumentsConvertAsTheDocumentWritesThem) {
    using Args = std::vector<EventArg>;
    EXPECT_EQ(arg_text({}), "");
    EXPECT_EQ(arg_text({EventArg{std::int64_t{-12}}}), "-12");
    EXPECT_EQ(arg_text({EventArg{true}}), "1");
    EXPECT_EQ(arg_text({EventArg{2.5}}), "2.5");
    // The second parameter picks the argument by index, here the integer.
    EXPECT_EQ(arg_text({EventArg{std::string("x")}, EventArg{std::int64_t{3}}}, 1), "3");

    // Strings may have leading spaces and a sign, and trailing text is ignored; with no digits or
    // a value outside 32 bits the default comes back, doubles are cut toward zero and true counts
    // as 1.
    const struct {
        EventArg arg;
        std::int32_t expected;
    } ints[] = {
        {std::string("7"), 7},
        {std::string("  -3 rows"), -3},
        {std::string("+4"), 4},
        {std::string("abc"), 99},  // no number: the default
        {std::string(""), 99},
        {std::string("99999999999"), 99},  // does not fit: the default
        {std::int64_t{-1}, -1},
        {std::int64_t{1} << 40, 99},
        {true, 1},
        {2.9, 2},
        {-2.9, -2},
        {1e12, 99},
    };
    for (const auto& c : ints)
        EXPECT_EQ(arg_int(Args{c.arg}, 0, 99), c.expected) << arg_text(Args{c.arg});
    EXPECT_EQ(arg_int({}, 0, -1), -1);
    // Index 1 is past the one argument given, so the default is returned.
    EXPECT_EQ(arg_int({EventArg{std::string("2")}}, 1, 1), 1);  // setting_step with one argument

    // A string counts as true only when it is 1 or true in any case; a number counts as true when
    // it is not zero.
    EXPECT_FALSE(arg_bool({}));
    EXPECT_TRUE(arg_bool({EventArg{true}}));
    EXPECT_TRUE(arg_bool({EventArg{std::string("TRUE")}}));
    EXPECT_TRUE(arg_bool({EventArg{std::string("1")}}));
    EXPECT_FALSE(arg_bool({EventArg{std::string("yes")}}));
    EXPECT_TRUE(arg_bool({EventArg{std::int64_t{5}}}));
    EXPECT_FALSE(arg_bool({EventArg{0.0}}));

    EXPECT_EQ(leading_int("42px"), 42);
    EXPECT_EQ(leading_int(" -7"), -7);
    EXPECT_EQ(leading_int("px"), 0);
    EXPECT_EQ(leading_int(""), 0);
    // leading_int clamps to the 32-bit range, where arg_int returns its default instead.
    EXPECT_EQ(leading_int("99999999999999999999999"), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(leading_int("-5000000000"), std::numeric_limits<std::int32_t>::min());
}

TEST(LauncherModel, PlatformLabels) {
    EXPECT_EQ(platform_label("linux"), "Linux");
    EXPECT_EQ(platform_label("windows"), "Windows");
    EXPECT_EQ(platform_label("macos"), "macOS");
    EXPECT_EQ(platform_label("android"), "Android");
    // Ids match only in lower case; anything else gets a dash.
    EXPECT_EQ(platform_label("Linux"), "—");
    EXPECT_EQ(platform_label(""), "—");
}

}  // namespace
}  // namespace velkoran::gui::launcher
