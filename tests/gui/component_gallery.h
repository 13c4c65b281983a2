/*
 * Paints a 1040 by 720 dp page with one of each shared component and returns where each landed, so
 * a drawing test can sample pixels there and compare them against the theme tokens. draw_gallery
 * works top to bottom in sections. It keeps a running y in dp and converts every box to pixels
 * through the painter's dp scale, so the rectangles it returns are in pixels. Buttons flow left to
 * right and wrap to a new row. The switches, choice and icons share a band, and the tiles, toasts,
 * type samples and dialog follow below. Focus rings are switched on before any painting, so the
 * focused button and tile draw their rings.
 */
#pragma once

// Every shared component in one picture, for the drawing tests and for a person to look at: each kind of
// button and its states, switches, a choice, tiles with the art gradient and with a cover, toasts, a
// dialog over the scrim, the icons, Inter 400 to 800 with Cyrillic and the monospaced face. Lengths
// are in dp from the top-left corner; `GalleryRects` gives back the boxes the tests look into.

#include <string>
#include <vector>

#include "gui/components.h"
#include "gui/painter.h"

namespace velkoran::gui::test {

// The page size in dp; the test makes its window this size times the dp ratio, so the gallery
// fills it exactly.
inline constexpr float kGalleryWidthDp = 1040.0f;
inline constexpr float kGalleryHeightDp = 720.0f;

// One painted button with the colours the test expects from it: fill is sampled just inside the
// left edge and label is the ink searched for inside the box.
struct GalleryButton {
    ButtonSpec spec;
    Interaction state;
    UiRect rect;
    Color fill;   // what the fill should be, over the page background
    Color label;  // the label's colour
};

// All rectangles are in pixels, because they come from the dp-to-pixel box helper; ellipsis_cut
// holds what text_in_box returned for the long line.
struct GalleryRects {
    std::vector<GalleryButton> buttons;
    UiRect switch_off;
    UiRect switch_on;
    UiRect choice;
    UiRect art_tile;
    UiRect cover_tile;
    UiRect focused_tile;
    // Each toast keeps its kind so the test can choose the border token: ok, danger or
    // line_strong.
    std::vector<std::pair<UiRect, ToastKind>> toasts;
    UiRect scrim_area;
    UiRect dialog;
    UiRect dialog_title;
    std::vector<std::pair<UiRect, TextStyle>> type_samples;
    UiRect ellipsis_box;
    bool ellipsis_cut = false;
};

// Each name is drawn from launcher/icons/<name>.svg, 25 dp apart from x = 400: the 23 names end at
// 975 dp, which leaves room for the logo before 1040.
inline const char* const kGalleryIcons[] = {
    "back",    "calendar", "check",     "clock", "close", "display", "file", "folder",
    "gamepad", "info",     "interface", "moon",  "paths", "play",    "plus", "resume",
    "save",    "search",   "settings",  "sound", "sun",   "trash",   "up",
};

// cover_source is an image path handed to the second tile as its cover. The painter must already
// carry the theme and dp ratio that the caller wants checked.
inline GalleryRects draw_gallery(Painter& p, const std::string& cover_source) {
    const Theme& t = p.theme();
    GalleryRects r;
    // Takes x, y, width and height in dp and returns pixel left, top, right and bottom, converting
    // both corners through p.dp.
    const auto box = [&p](float x, float y, float w, float h) {
        return UiRect{p.dp(x), p.dp(y), p.dp(x + w), p.dp(y + h)};
    };
    // The whole page gets the background first, so every ghost fill and every gap between
    // components reads as t.bg.
    p.fill(box(0, 0, kGalleryWidthDp, kGalleryHeightDp), 0, t.bg);
    // Without this, focused states would paint no ring, and the test's checks of the button ring
    // and the tile ring would fail.
    p.set_focus_visible(true);

    // Buttons: every kind, then the sizes and shapes, then the states.
    struct Row {
        ButtonSpec spec;
        Interaction state;
        Color fill;
        Color label;
    };
    // The test reaches the focused button as entry 11, so this order matters. The one row with
    // empty colours is the disabled one, which the test checks against surface_3 instead. Ghost
    // rows expect t.bg because they paint nothing over the page.
    const Row rows[] = {
        {{ButtonKind::plain, ButtonSize::normal, ButtonShape::label, "Обычная", {}}, {}, t.surface_2, t.text},
        {{ButtonKind::primary, ButtonSize::normal, ButtonShape::label, "Играть", "launcher/icons/play.svg"},
         {},
         t.accent,
         t.accent_ink},
        {{ButtonKind::secondary, ButtonSize::normal, ButtonShape::label, "Отмена", {}},
         {},
         t.surface_2,
         t.text},
        {{ButtonKind::ghost, ButtonSize::normal, ButtonShape::label, "Добавить игру",
          "launcher/icons/plus.svg"},
         {},
         t.bg,
         t.text},
        {{ButtonKind::danger, ButtonSize::normal, ButtonShape::label, "Удалить", {}}, {}, t.danger, kWhite},
        {{ButtonKind::danger_ghost, ButtonSize::normal, ButtonShape::label, "Выход",
          "launcher/icons/close.svg", true},
         {},
         t.bg,
         t.danger_text},
        {{ButtonKind::ghost, ButtonSize::sm, ButtonShape::label, "Сортировка: недавние", {}},
         {},
         t.bg,
         t.text},
        {{ButtonKind::primary, ButtonSize::lg, ButtonShape::label, "Играть", "launcher/icons/play.svg"},
         {},
         t.accent,
         t.accent_ink},
        {{ButtonKind::plain, ButtonSize::normal, ButtonShape::icon, {}, "launcher/icons/settings.svg"},
         {},
         t.surface_2,
         t.text},
        {{ButtonKind::primary, ButtonSize::normal, ButtonShape::round, {}, "launcher/icons/play.svg"},
         {},
         t.accent,
         t.accent_ink},
        {{ButtonKind::secondary, ButtonSize::normal, ButtonShape::label, "Наведено", {}},
         {true, false, false, false},
         t.surface_3,
         t.text},
        {{ButtonKind::primary, ButtonSize::normal, ButtonShape::label, "Фокус", {}},
         {false, false, true, false},
         t.accent,
         t.accent_ink},
        {{ButtonKind::plain, ButtonSize::normal, ButtonShape::label, "Нажато", {}},
         {true, true, false, false},
         t.surface_3,
         t.text},
        {{ButtonKind::primary, ButtonSize::normal, ButtonShape::label, "Сохранить", {}},
         {false, false, false, true},
         {},
         {}},
        // Last in its row: its glow spills over the free space only.
        {{ButtonKind::primary, ButtonSize::normal, ButtonShape::label, "Наведено", {}},
         {true, false, false, false},
         t.accent_hi,
         t.accent_ink},
    };
    // Buttons start at a 24 dp margin. A button that would pass 1016 dp (the width minus 24)
    // starts a new row 68 dp lower. Each button is centred in a 52 dp band, so a 44 dp button sits
    // (52 − 44) / 2 = 4 dp down.
    float x = 24;
    float y = 24;
    for (const Row& row : rows) {
        // button_width answers in pixels, so it is divided back into dp before going through box.
        const float width = button_width(p, row.spec) / p.dp_ratio();
        const float height = button_metrics(t, row.spec.size).height_dp;
        if (x + width > kGalleryWidthDp - 24) {
            x = 24;
            y += 68;
        }
        const UiRect rect = box(x, y + (52 - height) * 0.5f, width, height);
        paint_button(p, rect, row.spec, row.state);
        r.buttons.push_back({row.spec, row.state, rect, row.fill, row.label});
        // 20 dp between neighbours.
        x += width + 20;
    }

    // Switches and a choice.
    y += 80;
    // The off switch is at 24 dp and the on switch at 92 dp; the fourth argument is 0 for the off
    // one and 1 for the on one, and paint_switch takes the pixel top-left corner.
    r.switch_off = box(24, y, kSwitchWidthDp, kSwitchHeightDp);
    paint_switch(p, r.switch_off.left, r.switch_off.top, 0.0f, {});
    r.switch_on = box(92, y, kSwitchWidthDp, kSwitchHeightDp);
    paint_switch(p, r.switch_on.left, r.switch_on.top, 1.0f, {});
    // The choice is 38 dp high and starts 5 dp above the switches; its width comes from
    // choice_width in pixels, divided back into dp.
    r.choice = box(160, y - 5, choice_width(p, "Билинейный") / p.dp_ratio(), 38);
    paint_choice(p, r.choice, "Билинейный", 1);

    // Icons in the icon colour, then the logo in its own.
    float icon_x = 400;
    // Icons are tinted with the icon token faded to 0.9, in 20 dp boxes 4 dp below the band's top.
    for (const char* name : kGalleryIcons) {
        p.icon(std::string("launcher/icons/") + name + ".svg", box(icon_x, y + 4, 20, 20),
               t.icon.faded(0.9f));
        icon_x += 25;
    }
    // drawing is used here rather than icon, with no tint passed, and the logo is placed 4 dp
    // after the last icon.
    p.drawing("launcher/icons/logo.svg", box(icon_x + 4, y - 5, 38, 38));

    // Tiles: the art gradient with its glyph, a cover cropped to fill, a hovered one, a focused one.
    y += 60;
    // Title and note styles shared by the four tiles.
    const TextStyle title{FontFace::inter_semibold, 15};
    const TextStyle sub{FontFace::inter_regular, 13};
    // Paints a 150 dp square cover at tx with the title 10 dp below it and the note under that,
    // and returns only the cover's box. It reads y by reference, so it uses this band's y.
    const auto tile = [&](float tx, const TileLook& look, const Interaction& state, const char* name,
                          const char* note) {
        const UiRect cover = box(tx, y, 150, 150);
        paint_tile_cover(p, cover, look, state);
        p.text_in_box(title, box(tx + 2, y + 160, 146, 21), Align::start, t.text, name);
        p.text_in_box(sub, box(tx + 2, y + 182, 146, 18), Align::start, t.text_mute, note);
        return cover;
    };
    // No cover source, so the gradient and glyph show; the test recomputes the gradient from these
    // same two colours, so they must stay in step.
    r.art_tile = tile(24, {hex_color("#7b4397"), hex_color("#dc2430"), "Б", {}}, {}, "Братья Пилоты",
                      "Сегодня, 09:05");
    // Given the cover path: the test writes a 300 by 100 image in three bands there and expects
    // only the middle band inside this square.
    r.cover_tile = tile(194, {hex_color("#134e5e"), hex_color("#71b280"), "В", cover_source}, {},
                        "Вспомнить всё", "Вчера, 23:59");
    // A hovered tile with a title too long for 146 dp; its box is not returned. The tiles stand
    // 170 dp apart at 24, 194, 364 and 534.
    tile(364, {hex_color("#f7971e"), hex_color("#ffd200"), "Ж", {}}, {true, false, false, false},
         "Очень длинное название игры, которое не помещается", "3 дня назад");
    // The last tile ends at 684 dp, which is why the toasts start at 704.
    r.focused_tile = tile(534, {hex_color("#1d2b64"), hex_color("#f8cdda"), "Q", {}},
                          {false, false, true, false}, "Quest", "8 марта");

    // Toasts.
    float toast_y = y;
    // Three toasts, one of each kind, stacked 60 dp apart at the tiles' top.
    for (const auto& [text, kind] : {std::pair{"Игра добавлена в библиотеку", ToastKind::ok},
                                     std::pair{"Не удалось запустить игру", ToastKind::error},
                                     std::pair{"Обложки загружаются…", ToastKind::plain}}) {
        // toast_box supplies only the size for a 320 dp limit; the next line moves that size to x
        // = 704 dp and the current toast_y.
        UiRect toast = toast_box(p, text, p.dp(320));
        toast = {p.dp(704), p.dp(toast_y), p.dp(704) + toast.width(), p.dp(toast_y) + toast.height()};
        paint_toast(p, toast, text, kind);
        r.toasts.emplace_back(toast, kind);
        toast_y += 60;
    }

    // Typography: Inter's four weights with Cyrillic, the monospaced face, a cut line.
    y += 220;
    // Five styles paired by index with the five strings below; the loop's bound of 5 depends on
    // both arrays having that length.
    const TextStyle samples[] = {
        {FontFace::inter_regular, 15},   {FontFace::inter_semibold, 15}, {FontFace::inter_bold, 20},
        {FontFace::inter_extrabold, 22}, {FontFace::mono_regular, 13},
    };
    const char* texts[] = {
        "Inter 400 — Съешь же ещё этих мягких французских булок, да выпей чаю. № 1234",
        "Inter 600 — Настройки, Графика, Пути, Интерфейс, О программе ‹ › ← ↑ → ↓",
        "Inter 700 — Библиотека пуста",
        "Inter 800 — Velkoran «Пауза»",
        "JetBrains Mono — /home/user/Игры/Vorlenk ─┬─ │ ╰─ 0O1lI",
    };
    float type_y = y;
    for (int i = 0; i < 5; ++i) {
        // A line's height is the size times its line height; the next line starts 6 dp below.
        const float h = samples[i].size_dp * samples[i].line_height;
        const UiRect line = box(24, type_y, 620, h);
        p.text_in_box(samples[i], line, Align::start, t.text, texts[i]);
        r.type_samples.emplace_back(line, samples[i]);
        type_y += h + 6;
    }
    // A 220 by 21 dp box on a surface fill, 4 dp under the last sample; the string is longer than
    // the box, and the returned flag records whether it was cut.
    r.ellipsis_box = box(24, type_y + 4, 220, 21);
    p.fill(r.ellipsis_box, 4, t.surface);
    r.ellipsis_cut = p.text_in_box({FontFace::inter_regular, 15}, r.ellipsis_box, Align::start, t.text_dim,
                                   "Длинная строка обрезается многоточием в конце");

    // A dialog over the scrim, on a piece of page with something under it.
    r.scrim_area = box(664, y - 10, 352, 250);
    // The panel and its heading are painted before the scrim so that something lies under it; the
    // test compares the scrim blended over bg_elev.
    p.fill(r.scrim_area, 0, t.bg_elev);
    p.text({FontFace::inter_bold, 20}, p.dp(680), p.dp(y), t.text, "Под затемнением");
    p.scrim(r.scrim_area);
    // The dialog sits 24 dp inside the 352 by 250 dp scrim area; the title and the body line start
    // 24 dp inside the dialog.
    r.dialog = box(688, y + 30, 304, 190);
    paint_dialog(p, r.dialog);
    r.dialog_title = box(712, y + 54, 256, 28);
    p.text_in_box({FontFace::inter_bold, 20}, r.dialog_title, Align::start, t.text, "Удалить игру?");
    p.text_in_box({FontFace::inter_regular, 14}, box(712, y + 88, 256, 21), Align::start, t.text_dim,
                  "Файлы игры останутся на диске.");
    const ButtonSpec cancel{ButtonKind::secondary, ButtonSize::normal, ButtonShape::label, "Отмена", {}};
    const ButtonSpec remove{ButtonKind::danger, ButtonSize::normal, ButtonShape::label, "Удалить", {}};
    // The buttons are aligned to the right: Удалить ends at 968 dp, 24 dp inside the dialog's
    // right edge, and Отмена ends 10 dp left of it. Both are 44 dp high from y + 152, which leaves
    // 24 dp below them.
    const float remove_w = button_width(p, remove) / p.dp_ratio();
    const float cancel_w = button_width(p, cancel) / p.dp_ratio();
    paint_button(p, box(968 - remove_w, y + 152, remove_w, 44), remove, {});
    paint_button(p, box(958 - remove_w - cancel_w, y + 152, cancel_w, 44), cancel, {});
    // The dialog's buttons are not recorded; only the dialog, its title and the scrim area are
    // returned.
    return r;
}

}  // namespace velkoran::gui::test
