/*
 * Tests the tables behind Theme. Each colour token of the dark and light themes, with lite on and
 * off, must match its hex value, and chosen colour pairs must meet WCAG contrast minimums. Shadows
 * shorten in lite mode, radii and timings are the same everywhere, and grid_columns and
 * breakpoints step at fixed widths and heights. Theme::of gives the theme for a kind and lite
 * flag, and find_color, find_shadow and find_number look tokens up by their CSS-style names. The
 * contrast and over helpers compute what a reader sees from two colours.
 */
#include "gui/theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace velkoran::gui {
namespace {

TEST(Theme, ColourTokensOfBothThemes) {
    struct Row {
        const char* name;
        const char* dark;
        const char* light;
    };
    // Rows give the same colour for both kinds where a token does not change between themes, such
    // as the danger and ok colours.
    const Row rows[] = {
        {"--danger", "#cf3b38", "#cf3b38"},
        {"--danger-hi", "#b93330", "#b93330"},
        {"--danger-soft", "#ef646124", "#ef646124"},
        {"--ok", "#3fb67c", "#3fb67c"},
        {"--bg", "#0d0f14", "#eef1f5"},
        {"--bg-elev", "#12151c", "#f7f8fa"},
        {"--surface", "#181c25", "#ffffff"},
        {"--surface-2", "#1f2430", "#f2f4f8"},
        {"--surface-3", "#282e3c", "#e3e7ee"},
        {"--line", "#2a3040", "#dde2ea"},
        {"--line-strong", "#3a4256", "#c5ccd8"},
        {"--glass", "#ffffff0f", "#ffffff99"},
        {"--clear", "#181c2500", "#ffffff00"},
        {"--clear-2", "#1f243000", "#f2f4f800"},
        {"--clear-3", "#282e3c00", "#e3e7ee00"},
        {"--text", "#eceef3", "#141821"},
        {"--text-dim", "#a6aebd", "#4a5263"},
        {"--text-mute", "#8e97aa", "#565e70"},
        {"--danger-text", "#ef6461", "#b42d2a"},
        {"--accent", "#ffb347", "#f9a12e"},
        {"--accent-hi", "#ffc773", "#ffb44f"},
        {"--accent-text", "#ffb347", "#b5620a"},
        {"--accent-ink", "#1b1306", "#1b1306"},
        {"--accent-soft", "#ffb34724", "#f9a12e29"},
        {"--selection", "#ffb347", "#a85a08"},
        {"--selection-text", "#1b1306", "#ffffff"},
        {"--accent-faint", "#ffb3470d", "#f9a12e12"},
        {"--accent-glow", "#ffb34759", "#f9a12e66"},
        {"--focus", "#ffb347", "#a85a08"},
        {"--scrim", "#06080cb8", "#141a2661"},
        {"--shade-0", "#0d0f1426", "#eef1f51a"},
        {"--shade-1", "#0d0f14d9", "#eef1f5d9"},
        {"--shade-2", "#0d0f14", "#eef1f5"},
        {"--icon", "#eceef3", "#141821"},
        {"--icon-ink", "#1b1306", "#1b1306"},
    };
    // The lite flag must never change a colour: every row is checked with it off and on.
    for (const bool lite : {false, true}) {
        for (const Row& row : rows) {
            EXPECT_EQ(Theme::of(ThemeKind::dark, lite).find_color(row.name), hex_color(row.dark)) << row.name;
            EXPECT_EQ(Theme::of(ThemeKind::light, lite).find_color(row.name), hex_color(row.light))
                << row.name;
        }
    }
    // Eight hex digits read as red, green, blue, alpha; six digits get alpha 0xff.
    EXPECT_EQ(hex_color("#ffb34724"), (Color{0xff, 0xb3, 0x47, 0x24}));
    EXPECT_EQ(hex_color("#0d0f14"), (Color{0x0d, 0x0f, 0x14, 0xff}));
    // A missing '#' or a non-hex digit gives a default Color instead of a partial parse.
    EXPECT_EQ(hex_color("0d0f14"), Color{});
    EXPECT_EQ(hex_color("#0d0f1g"), Color{});
    // packed puts red in the low byte and alpha in the high byte, so {1, 2, 3, 4} becomes
    // 0x04030201.
    EXPECT_EQ((Color{1, 2, 3, 4}.packed()), 0x04030201u) << "ImGui's IM_COL32 order";
    // An unknown token name finds nothing rather than a default colour.
    EXPECT_FALSE(Theme::of(ThemeKind::dark, false).find_color("--nothing"));
    // Lite mode keeps the kind it was asked for.
    EXPECT_EQ(Theme::of(ThemeKind::light, true).kind, ThemeKind::light);
}

// WCAG 2 contrast ratio of two opaque colours.
double contrast(Color a, Color b) {
    // Relative luminance: each channel is linearised by the sRGB curve and weighted 0.2126,
    // 0.7152, 0.0722, so green dominates; white gives 1.0 and black 0.
    const auto luminance = [](Color c) {
        const auto channel = [](std::uint8_t v) {
            const double s = v / 255.0;
            // Below 0.04045 the curve is a straight line; above it, a 2.4 power.
            return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // Lighter plus 0.05 over darker plus 0.05: white on black is 1.05 / 0.05 = 21, equal colours
    // give 1. Alpha is ignored, so only opaque colours give a true figure.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Selected text in a field stands out from every fill a field sits on (3:1), and the letters over the
// highlight read as well as body text (4.5:1).
TEST(Theme, TextSelectionStandsOutAndStaysReadable) {
    for (const ThemeKind kind : {ThemeKind::dark, ThemeKind::light}) {
        for (const bool lite : {false, true}) {
            const Theme& t = Theme::of(kind, lite);
            SCOPED_TRACE(kind == ThemeKind::dark ? "dark" : "light");
            EXPECT_EQ(t.selection.a, 255) << "opaque: the field must not show through";
            // The highlight must clear 3:1 against each fill a field can sit on.
            for (const Color field : {t.surface, t.surface_2, t.bg_elev, t.bg})
                EXPECT_GE(contrast(t.selection, field), 3.0);
            // The letters drawn over the highlight must clear the 4.5:1 of body text.
            EXPECT_GE(contrast(t.selection_text, t.selection), 4.5);
        }
    }
}

// Quiet text (a game's folder path, dates), danger as text (a game whose folder is gone) and the label
// on a danger button read as text must: 4.5:1 on every surface of either theme they lie on.
TEST(Theme, QuietTextAndDisabledLabelsStayReadable) {
    for (const ThemeKind kind : {ThemeKind::dark, ThemeKind::light}) {
        for (const bool lite : {false, true}) {
            const Theme& t = Theme::of(kind, lite);
            SCOPED_TRACE(kind == ThemeKind::dark ? "dark" : "light");
            // Muted text is checked on all five surfaces, surface_3 included.
            for (const Color surface : {t.bg, t.bg_elev, t.surface, t.surface_2, t.surface_3})
                EXPECT_GE(contrast(t.text_mute, surface), 4.5);
            // Danger text is checked on four of them; surface_3 is not in this list.
            for (const Color surface : {t.bg, t.bg_elev, t.surface, t.surface_2})
                EXPECT_GE(contrast(t.danger_text, surface), 4.5);
            // A white label must read on both the normal and the hover danger fill.
            for (const Color fill : {t.danger, t.danger_hi})
                EXPECT_GE(contrast(Color{255, 255, 255, 255}, fill), 4.5);
        }
    }
    // Only lite off is checked for the disabled label, once per theme.
    for (const ThemeKind kind : {ThemeKind::dark, ThemeKind::light}) {
        const Theme& t = Theme::of(kind, false);
        EXPECT_GE(contrast(t.text_dim, t.surface_3), 4.5) << "a disabled button's label";
    }
}

// `over` laid over the opaque `under` by its alpha.
Color over(Color top, Color under) {
    // Source-over blend per channel: the top colour weighted by its alpha, the under colour by the
    // rest, rounded; at alpha 89, 255 over 0 gives round(255*89/255) = 89. The result is always
    // opaque.
    const auto channel = [&](std::uint8_t t, std::uint8_t u) {
        return static_cast<std::uint8_t>(std::lround((t * top.a + u * (255 - top.a)) / 255.0));
    };
    return {channel(top.r, under.r), channel(top.g, under.g), channel(top.b, under.b), 255};
}

// The focus ring stands apart from the focused control by a gap of what lies around it, so it borders
// only the page or the surface under the control on its inside and its own glow over that on its
// outside: 3:1 against each in both themes.
TEST(Theme, TheFocusRingStandsOutFromEverythingAroundIt) {
    for (const ThemeKind kind : {ThemeKind::dark, ThemeKind::light}) {
        for (const bool lite : {false, true}) {
            const Theme& t = Theme::of(kind, lite);
            SCOPED_TRACE(kind == ThemeKind::dark ? "dark" : "light");
            EXPECT_EQ(t.focus.a, 255);
            for (const Color under : {t.bg, t.bg_elev, t.surface, t.surface_2, t.surface_3}) {
                // The ring against the bare surface under the control, then against the glow
                // blended onto that same surface.
                EXPECT_GE(contrast(t.focus, under), 3.0);
                EXPECT_GE(contrast(t.focus, over(t.accent_glow, under)), 3.0);
            }
        }
    }
}

TEST(Theme, ShadowsAndTheirLightModeOverrides) {
    struct Row {
        ThemeKind kind;
        bool lite;
        const char* name;
        Shadow shadow;
    };
    // Each row pins a whole Shadow value, so all four numbers and the colour must match.
    const Row rows[] = {
        {ThemeKind::dark, false, "--shadow-sm", {0, 2, 8, hex_color("#00000059")}},
        {ThemeKind::dark, false, "--shadow", {0, 12, 32, hex_color("#00000073")}},
        {ThemeKind::dark, false, "--shadow-lg", {0, 24, 64, hex_color("#0000008c")}},
        {ThemeKind::light, false, "--shadow-sm", {0, 2, 6, hex_color("#161e481a")}},
        {ThemeKind::light, false, "--shadow", {0, 12, 28, hex_color("#161e4824")}},
        {ThemeKind::light, false, "--shadow-lg", {0, 24, 56, hex_color("#161e4833")}},
        // Light mode: the two larger shadows are shorter; the small one stays.
        {ThemeKind::dark, true, "--shadow-sm", {0, 2, 8, hex_color("#00000059")}},
        {ThemeKind::dark, true, "--shadow", {0, 4, 10, hex_color("#00000059")}},
        {ThemeKind::dark, true, "--shadow-lg", {0, 8, 16, hex_color("#00000073")}},
        {ThemeKind::light, true, "--shadow-sm", {0, 2, 6, hex_color("#161e481a")}},
        {ThemeKind::light, true, "--shadow", {0, 4, 10, hex_color("#161e4824")}},
        {ThemeKind::light, true, "--shadow-lg", {0, 8, 16, hex_color("#161e4833")}},
    };
    for (const Row& row : rows) {
        // Comparing to the full Shadow fails if the name is unknown as well as if any value
        // differs.
        EXPECT_EQ(Theme::of(row.kind, row.lite).find_shadow(row.name), row.shadow)
            << row.name << (row.kind == ThemeKind::light ? " light" : " dark") << (row.lite ? " lite" : "");
    }
}

TEST(Theme, RadiiAndTimingsAreShared) {
    // These numbers must be the same for every kind and lite setting.
    const std::pair<const char*, float> rows[] = {
        {"--r-xl", 22.0f},    {"--r-lg", 16.0f},   {"--r-md", 12.0f}, {"--r-sm", 8.0f},
        {"--r-pill", 999.0f}, {"--t-fast", 0.12f}, {"--t", 0.22f},    {"--t-slow", 0.35f},
    };
    for (const ThemeKind kind : {ThemeKind::dark, ThemeKind::light}) {
        for (const bool lite : {false, true}) {
            for (const auto& [name, value] : rows)
                EXPECT_FLOAT_EQ(Theme::of(kind, lite).find_number(name).value_or(-1.0f), value) << name;
        }
    }
}

TEST(Theme, GridColumnsStepAtEachWidth) {
    struct Row {
        float width_dp;
        int s;
        int m;
        int l;
    };
    // Each of 600, 900, 1200 and 1500 dp adds one column at every size, up to 7, 6 and 5; at the
    // narrowest, m and l both have 2.
    const Row rows[] = {
        {320, 3, 2, 2},  {599, 3, 2, 2},  {600, 4, 3, 2},  {899, 4, 3, 2},  {900, 5, 4, 3},
        {1199, 5, 4, 3}, {1200, 6, 5, 4}, {1499, 6, 5, 4}, {1500, 7, 6, 5}, {3840, 7, 6, 5},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Theme::grid_columns(row.width_dp, GridSize::s), row.s) << row.width_dp;
        EXPECT_EQ(Theme::grid_columns(row.width_dp, GridSize::m), row.m) << row.width_dp;
        EXPECT_EQ(Theme::grid_columns(row.width_dp, GridSize::l), row.l) << row.width_dp;
    }
    // The tile width is 100 divided by the columns: 599 dp at m has 2 columns, so 50%; 600 has 3,
    // so 33.333%; 1500 has 6, so 16.666%, and at s 7, so 14.285%.
    EXPECT_NEAR(Theme::grid_tile_percent(599, GridSize::m), 50.0f, 1e-4f);
    EXPECT_NEAR(Theme::grid_tile_percent(600, GridSize::m), 33.333f, 1e-3f);
    EXPECT_NEAR(Theme::grid_tile_percent(1500, GridSize::m), 16.666f, 1e-3f);
    EXPECT_NEAR(Theme::grid_tile_percent(1500, GridSize::s), 14.285f, 1e-3f);
}

TEST(Theme, BreakpointsHoldUpToTheirLimits) {
    struct Row {
        float width_dp;
        float height_dp;
        Breakpoints expected;
    };
    // The first two flags come from the width (at or below 960 and 640 dp), the last two from the
    // height (at or below 520 and 600 dp); each limit itself counts, as 960 against 961 and 600
    // against 601 show.
    const Row rows[] = {
        {1280, 800, {false, false, false, false}}, {961, 800, {false, false, false, false}},
        {960, 800, {true, false, false, false}},   {959, 800, {true, false, false, false}},
        {641, 800, {true, false, false, false}},   {640, 800, {true, true, false, false}},
        {1280, 601, {false, false, false, false}}, {1280, 600, {false, false, false, true}},
        {1280, 521, {false, false, false, true}},  {1280, 520, {false, false, true, true}},
        {960, 600, {true, false, false, true}},
    };
    // Width and height are judged apart, so 960x600 sets the first and the last flags together.
    for (const Row& row : rows)
        EXPECT_EQ(Theme::breakpoints(row.width_dp, row.height_dp), row.expected)
            << row.width_dp << "x" << row.height_dp;
}

}  // namespace
}  // namespace velkoran::gui
