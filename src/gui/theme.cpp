/*
 * Builds the four themes at compile time and hands them out, together with lookups by token name
 * and the grid and breakpoint rules. shared_tokens sets the danger colours and ok; dark_tokens and
 * light_tokens build on it, and lite_tokens swaps the two larger shadows. kThemes holds dark, dark
 * lite, light and light lite, in the order Theme::of indexes them. Name tables link the token
 * names to Theme member pointers, so each find_ method searches one table for whichever Theme it
 * is called on. The grid and breakpoint functions depend only on the window size in dp.
 */
#include "gui/theme.h"

#include <array>

namespace velkoran::gui {

namespace {

// Only the danger colours and ok are set; radii, timings and kind keep the Theme defaults, and the
// per-theme builders fill in every other colour.
constexpr Theme shared_tokens() {
    Theme t;
    // White on the danger fill reads at 4.5:1 or more, hovered too (a shade darker then).
    t.danger = hex_color("#cf3b38");
    t.danger_hi = hex_color("#b93330");
    t.danger_soft = hex_color("#ef646124");
    t.ok = hex_color("#3fb67c");
    return t;
}

constexpr Theme dark_tokens() {
    // kind stays at its default, dark.
    Theme t = shared_tokens();
    t.bg = hex_color("#0d0f14");
    t.bg_elev = hex_color("#12151c");
    t.surface = hex_color("#181c25");
    t.surface_2 = hex_color("#1f2430");
    t.surface_3 = hex_color("#282e3c");
    t.line = hex_color("#2a3040");
    t.line_strong = hex_color("#3a4256");
    t.glass = hex_color("#ffffff0f");
    t.clear = hex_color("#181c2500");
    t.clear_2 = hex_color("#1f243000");
    t.clear_3 = hex_color("#282e3c00");
    t.text = hex_color("#eceef3");
    t.text_dim = hex_color("#a6aebd");
    // At least 4.5:1 on every dark surface, as text must be (the game's folder path, the dates, the hints
    // in fields).
    t.text_mute = hex_color("#8e97aa");
    t.danger_text = hex_color("#ef6461");
    t.accent = hex_color("#ffb347");
    t.accent_hi = hex_color("#ffc773");
    t.accent_text = hex_color("#ffb347");
    t.accent_ink = hex_color("#1b1306");
    t.accent_soft = hex_color("#ffb34724");
    t.selection = hex_color("#ffb347");
    t.selection_text = hex_color("#1b1306");
    t.accent_faint = hex_color("#ffb3470d");
    t.accent_glow = hex_color("#ffb34759");
    t.focus = hex_color("#ffb347");
    t.scrim = hex_color("#06080cb8");
    t.shade_0 = hex_color("#0d0f1426");
    t.shade_1 = hex_color("#0d0f14d9");
    t.shade_2 = hex_color("#0d0f14");
    t.shadow_sm = {0.0f, 2.0f, 8.0f, hex_color("#00000059")};
    t.shadow = {0.0f, 12.0f, 32.0f, hex_color("#00000073")};
    t.shadow_lg = {0.0f, 24.0f, 64.0f, hex_color("#0000008c")};
    t.icon = hex_color("#eceef3");
    t.icon_ink = hex_color("#1b1306");
    return t;
}

constexpr Theme light_tokens() {
    Theme t = shared_tokens();
    // kind is set only here; lite_tokens does not change it.
    t.kind = ThemeKind::light;
    t.bg = hex_color("#eef1f5");
    t.bg_elev = hex_color("#f7f8fa");
    t.surface = hex_color("#ffffff");
    t.surface_2 = hex_color("#f2f4f8");
    t.surface_3 = hex_color("#e3e7ee");
    t.line = hex_color("#dde2ea");
    t.line_strong = hex_color("#c5ccd8");
    t.glass = hex_color("#ffffff99");
    t.clear = hex_color("#ffffff00");
    t.clear_2 = hex_color("#f2f4f800");
    t.clear_3 = hex_color("#e3e7ee00");
    t.text = hex_color("#141821");
    t.text_dim = hex_color("#4a5263");
    // At least 4.5:1 on every light surface, as text must be (the game's folder path, the dates), also where
    // a game's cover shows through the page.
    t.text_mute = hex_color("#565e70");
    // The danger fill is too light for text on the light page.
    t.danger_text = hex_color("#b42d2a");
    t.accent = hex_color("#f9a12e");
    t.accent_hi = hex_color("#ffb44f");
    t.accent_text = hex_color("#b5620a");
    t.accent_ink = hex_color("#1b1306");
    t.accent_soft = hex_color("#f9a12e29");
    t.selection = hex_color("#a85a08");
    t.selection_text = hex_color("#ffffff");
    t.accent_faint = hex_color("#f9a12e12");
    t.accent_glow = hex_color("#f9a12e66");
    // The light accent stands at under 2:1 against the light page: the ring takes its dark shade.
    t.focus = hex_color("#a85a08");
    t.scrim = hex_color("#141a2661");
    t.shade_0 = hex_color("#eef1f51a");
    t.shade_1 = hex_color("#eef1f5d9");
    t.shade_2 = hex_color("#eef1f5");
    t.shadow_sm = {0.0f, 2.0f, 6.0f, hex_color("#161e481a")};
    t.shadow = {0.0f, 12.0f, 28.0f, hex_color("#161e4824")};
    t.shadow_lg = {0.0f, 24.0f, 56.0f, hex_color("#161e4833")};
    t.icon = hex_color("#141821");
    t.icon_ink = hex_color("#1b1306");
    return t;
}

// Light mode keeps each theme's shadow colours but shortens the two larger shadows.
constexpr Theme lite_tokens(Theme t, ThemeKind kind) {
    const bool light = kind == ThemeKind::light;
    t.shadow = {0.0f, 4.0f, 10.0f, hex_color(light ? "#161e4824" : "#00000059")};
    t.shadow_lg = {0.0f, 8.0f, 16.0f, hex_color(light ? "#161e4833" : "#00000073")};
    return t;
}

// The order is what Theme::of relies on: index 0 dark, 1 dark lite, 2 light, 3 light lite.
constexpr std::array<Theme, 4> kThemes = {
    dark_tokens(),
    lite_tokens(dark_tokens(), ThemeKind::dark),
    light_tokens(),
    lite_tokens(light_tokens(), ThemeKind::light),
};

// A member pointer lets one table entry read the same token from any Theme: this->*member.
struct ColorName {
    std::string_view name;
    Color Theme::*member;
};

// Only tokens listed here can be found by name, even though Theme has the member.
constexpr ColorName kColorNames[] = {
    {"--danger", &Theme::danger},
    {"--danger-hi", &Theme::danger_hi},
    {"--danger-soft", &Theme::danger_soft},
    {"--ok", &Theme::ok},
    {"--bg", &Theme::bg},
    {"--bg-elev", &Theme::bg_elev},
    {"--surface", &Theme::surface},
    {"--surface-2", &Theme::surface_2},
    {"--surface-3", &Theme::surface_3},
    {"--line", &Theme::line},
    {"--line-strong", &Theme::line_strong},
    {"--glass", &Theme::glass},
    {"--clear", &Theme::clear},
    {"--clear-2", &Theme::clear_2},
    {"--clear-3", &Theme::clear_3},
    {"--text", &Theme::text},
    {"--text-dim", &Theme::text_dim},
    {"--text-mute", &Theme::text_mute},
    {"--danger-text", &Theme::danger_text},
    {"--accent", &Theme::accent},
    {"--accent-hi", &Theme::accent_hi},
    {"--accent-text", &Theme::accent_text},
    {"--accent-ink", &Theme::accent_ink},
    {"--accent-soft", &Theme::accent_soft},
    {"--selection", &Theme::selection},
    {"--selection-text", &Theme::selection_text},
    {"--accent-faint", &Theme::accent_faint},
    {"--accent-glow", &Theme::accent_glow},
    {"--focus", &Theme::focus},
    {"--scrim", &Theme::scrim},
    {"--shade-0", &Theme::shade_0},
    {"--shade-1", &Theme::shade_1},
    {"--shade-2", &Theme::shade_2},
    {"--icon", &Theme::icon},
    {"--icon-ink", &Theme::icon_ink},
};

struct ShadowName {
    std::string_view name;
    Shadow Theme::*member;
};

constexpr ShadowName kShadowNames[] = {
    {"--shadow-sm", &Theme::shadow_sm},
    {"--shadow", &Theme::shadow},
    {"--shadow-lg", &Theme::shadow_lg},
};

struct NumberName {
    std::string_view name;
    float Theme::*member;
};

// The radii are in dp and the t- timings in seconds.
constexpr NumberName kNumberNames[] = {
    {"--r-xl", &Theme::r_xl_dp}, {"--r-lg", &Theme::r_lg_dp},     {"--r-md", &Theme::r_md_dp},
    {"--r-sm", &Theme::r_sm_dp}, {"--r-pill", &Theme::r_pill_dp}, {"--t-fast", &Theme::t_fast_s},
    {"--t", &Theme::t_s},        {"--t-slow", &Theme::t_slow_s},
};

}  // namespace

const Theme& Theme::of(ThemeKind kind, bool lite) {
    // Light and lite give 2 + 1 = 3, the light theme with the shorter shadows. The reference is
    // into a static array, so it stays valid for the whole program.
    return kThemes[(kind == ThemeKind::light ? 2 : 0) + (lite ? 1 : 0)];
}

std::optional<Color> Theme::find_color(std::string_view name) const {
    // A linear search for an exact, case-sensitive name; an unknown name gives nullopt.
    for (const ColorName& entry : kColorNames) {
        if (entry.name == name) return this->*entry.member;
    }
    return std::nullopt;
}

std::optional<Shadow> Theme::find_shadow(std::string_view name) const {
    for (const ShadowName& entry : kShadowNames) {
        if (entry.name == name) return this->*entry.member;
    }
    return std::nullopt;
}

std::optional<float> Theme::find_number(std::string_view name) const {
    for (const NumberName& entry : kNumberNames) {
        if (entry.name == name) return this->*entry.member;
    }
    return std::nullopt;
}

int Theme::grid_columns(float window_width_dp, GridSize size) {
    static constexpr int kColumns[3][5] = {
        {3, 4, 5, 6, 7},  // size-s
        {2, 3, 4, 5, 6},  // size-m
        {2, 2, 3, 4, 5},  // size-l
    };
    int step = 0;
    // step counts the thresholds reached, and each holds at its exact value: at 1000 dp, 600 and
    // 900 count, so step is 2 and size m gets 4 columns. Below 600 dp, step is 0.
    for (const float from_dp : {600.0f, 900.0f, 1200.0f, 1500.0f}) {
        if (window_width_dp >= from_dp) ++step;
    }
    // The enum value picks the row: s is 0, m is 1, l is 2.
    return kColumns[static_cast<int>(size)][step];
}

float Theme::grid_tile_percent(float window_width_dp, GridSize size) {
    // At 1000 dp with size m there are 4 columns, so each tile is 25 percent.
    return 100.0f / static_cast<float>(grid_columns(window_width_dp, size));
}

Breakpoints Theme::breakpoints(float window_width_dp, float window_height_dp) {
    Breakpoints b;
    // Each limit holds at its value: a width of 640 sets both phone and tablet, and 961 sets
    // neither.
    b.tablet = window_width_dp <= 960.0f;
    b.phone = window_width_dp <= 640.0f;
    b.short_landscape = window_height_dp <= 520.0f;
    b.short_window = window_height_dp <= 600.0f;
    return b;
}

}  // namespace velkoran::gui
