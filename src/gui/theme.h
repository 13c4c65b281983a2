#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velkoran::gui {

// An 8-bit straight-alpha colour.
struct Color {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;

    // Packed as ImGui wants it (IM_COL32: red in the low byte, alpha in the high byte).
    constexpr std::uint32_t packed() const {
        return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
    }
    // The same colour with its alpha multiplied by `factor` (0 to 1).
    constexpr Color faded(float factor) const {
        const float f = factor < 0.0f ? 0.0f : (factor > 1.0f ? 1.0f : factor);
        return {r, g, b, static_cast<std::uint8_t>(static_cast<float>(a) * f + 0.5f)};
    }
    constexpr Color with_alpha(std::uint8_t alpha) const { return {r, g, b, alpha}; }
    constexpr bool operator==(const Color&) const = default;
};

// `a` moved towards `b` by `t` (0 to 1), channel by channel.
constexpr Color mix(Color a, Color b, float t) {
    const float u = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    const auto lerp = [u](std::uint8_t x, std::uint8_t y) {
        return static_cast<std::uint8_t>(static_cast<float>(x) +
                                         (static_cast<float>(y) - static_cast<float>(x)) * u + 0.5f);
    };
    return {lerp(a.r, b.r), lerp(a.g, b.g), lerp(a.b, b.b), lerp(a.a, b.a)};
}

// "#rrggbb" or "#rrggbbaa"; opaque black for anything else.
constexpr Color hex_color(std::string_view text) {
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return {};
    int bytes[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i * 2 + 1 < text.size(); ++i) {
        const int high = nibble(text[1 + i * 2]);
        const int low = nibble(text[2 + i * 2]);
        if (high < 0 || low < 0) return {};
        bytes[i] = high * 16 + low;
    }
    return {static_cast<std::uint8_t>(bytes[0]), static_cast<std::uint8_t>(bytes[1]),
            static_cast<std::uint8_t>(bytes[2]), static_cast<std::uint8_t>(bytes[3])};
}

// A box shadow: offset, blur radius (lengths in dp) and colour.
struct Shadow {
    float x_dp = 0.0f;
    float y_dp = 0.0f;
    float blur_dp = 0.0f;
    Color color;
    constexpr bool operator==(const Shadow&) const = default;
};

// 0 and 1 as the launcher's theme setting and the pause menu's set_theme count them.
enum class ThemeKind : std::int32_t { dark = 0, light = 1 };

// The library grid: `size-m` is the default; `size-s` and `size-l` shift the column count.
enum class GridSize { s, m, l };

// The layout's media rules; each holds up to and including its limit.
struct Breakpoints {
    bool tablet = false;           // max-width 960dp: tablet or small window
    bool phone = false;            // max-width 640dp: phone, portrait
    bool short_landscape = false;  // max-height 520dp: phone in landscape, small TV modes
    bool short_window = false;     // max-height 600dp: short windows, 960x600, TV resolutions
    bool operator==(const Breakpoints&) const = default;
};

// The look of the launcher and the pause menu as data: the design tokens of one theme (the dark values
// are the defaults; the light theme replaces the per-theme ones; light mode, "lite" on the GLES
// platform, replaces the two larger shadows with cheaper ones), and the layout tables shared by both
// themes with their lookups. Views take the tokens from their painter (`painter.theme().accent`).
struct Theme {
    ThemeKind kind = ThemeKind::dark;

    // Shared by both themes.
    Color danger;
    Color danger_hi;
    Color danger_soft;
    Color ok;
    float r_xl_dp = 22.0f;
    float r_lg_dp = 16.0f;
    float r_md_dp = 12.0f;
    float r_sm_dp = 8.0f;
    float r_pill_dp = 999.0f;
    // Transition times; every transition eases with ease_cubic_out (tween.h).
    float t_fast_s = 0.12f;
    float t_s = 0.22f;
    float t_slow_s = 0.35f;

    // Per theme.
    Color bg;           // page background
    Color bg_elev;      // hint bar, settings footer, inputs, browser list
    Color surface;      // cards, dialogs, search box
    Color surface_2;    // buttons, hovered rows
    Color surface_3;    // hovered buttons, keys, toasts
    Color line;         // borders
    Color line_strong;  // strong borders
    Color glass;        // meta chip background
    Color clear;        // transparent twins of the surfaces: a fade from them keeps the hue
    Color clear_2;
    Color clear_3;
    Color text;
    Color text_dim;
    Color text_mute;
    Color danger_text;     // danger as text on the page (the danger fill carries white text)
    Color accent;          // accent fill
    Color accent_hi;       // accent fill, hovered
    Color accent_text;     // accent used for text
    Color accent_ink;      // text and icons on accent fill
    Color accent_soft;     // selected rows and menu items
    Color selection;       // selected text in a field: at least 3:1 against the field
    Color selection_text;  // the selected text over it
    Color accent_faint;
    Color accent_glow;  // focus halo, glow
    Color focus;        // the focus ring: at least 3:1 against the page and every surface under a control
    Color scrim;        // modal and overlay backdrop
    Color shade_0;      // game page shade, top, middle, bottom
    Color shade_1;
    Color shade_2;
    Shadow shadow_sm;  // tiles
    Shadow shadow;     // hovered tiles, toasts
    Shadow shadow_lg;  // dialogs, game cover
    Color icon;        // icons
    Color icon_ink;    // icons on accent fill

    static const Theme& of(ThemeKind kind, bool lite);

    // Lookups by the tokens' names ("--accent", "--shadow-lg", "--r-md", "--t-fast"), for tools and tests.
    std::optional<Color> find_color(std::string_view name) const;
    std::optional<Shadow> find_shadow(std::string_view name) const;
    // Radii in dp, timings in seconds.
    std::optional<float> find_number(std::string_view name) const;

    // Columns of the library grid at a window width (dp): one more at 600, 900, 1200 and 1500 dp.
    static int grid_columns(float window_width_dp, GridSize size);
    // A tile's width in percent of the grid: 100 / columns.
    static float grid_tile_percent(float window_width_dp, GridSize size);
    static Breakpoints breakpoints(float window_width_dp, float window_height_dp);
};

// Colours the style rules fix outside the tokens.
inline constexpr Color kWhite = hex_color("#ffffff");
inline constexpr Color kCoverGlyph = hex_color("#ffffff38");

}  // namespace velkoran::gui
