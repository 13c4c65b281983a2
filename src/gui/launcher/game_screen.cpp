/*
 * Lays out and paints the launcher's page for one game. The page has a dimmed full-screen backdrop
 * and a transparent top bar with the back button. Below the bar, a scrolling body holds the cover
 * beside (or, on phones, above) an info column with the title, the engine and problem chips, the
 * play and remove buttons, the last-launch stat and the path. layout builds the element tree from
 * the model's game and keeps pointers to the elements, the wrapped title lines and the sizes it
 * chose. paint reads those rects and sizes back, so each paint relies on a layout before it.
 */
#include "gui/launcher/game_screen.h"

#include <algorithm>
#include <cmath>

namespace velkoran::gui::launcher {
namespace {

constexpr const char* kPlayIcon = "launcher/icons/play.svg";
constexpr const char* kTrashIcon = "launcher/icons/trash.svg";
constexpr const char* kBackIcon = "launcher/icons/back.svg";
constexpr const char* kBackLabel = "Библиотека";
constexpr const char* kPlayLabel = "Играть";
// The stat label's text is "Последний запуск"; the style writes it in capitals.
constexpr const char* kLastLaunchShown = "ПОСЛЕДНИЙ ЗАПУСК";
// The most lines wrap_text may give the title.
constexpr int kTitleLines = 3;

const TextStyle kChipStyle{FontFace::inter_regular, 13.0f, 26.0f / 13.0f};
const TextStyle kStatLabelStyle{FontFace::inter_regular, 12.0f};
const TextStyle kStatValueStyle{FontFace::inter_semibold, 16.0f};
const TextStyle kGamePathStyle{FontFace::mono_regular, 12.0f};

// The title's size changes with the breakpoint, so its style is built per call, with a line height
// 1.08 times the size.
TextStyle title_style(float size_dp) {
    return {FontFace::inter_extrabold, size_dp, 1.08f};
}

// Each spec is built once, on first use, and handed out by reference.
const ButtonSpec& play_spec() {
    static const ButtonSpec spec{ButtonKind::primary, ButtonSize::lg, ButtonShape::label, kPlayLabel,
                                 kPlayIcon};
    return spec;
}

const ButtonSpec& remove_spec() {
    static const ButtonSpec spec{ButtonKind::danger_ghost, ButtonSize::lg, ButtonShape::icon, {}, kTrashIcon};
    return spec;
}

const ButtonSpec& back_spec() {
    static const ButtonSpec spec{ButtonKind::ghost, ButtonSize::normal, ButtonShape::label, kBackLabel,
                                 kBackIcon};
    return spec;
}

}  // namespace

void GameScreen::layout(ViewKit& kit, const UiRect& app) {
    UiTree& tree = kit.tree;
    TextMeasure& m = kit.measure();
    const GameVM& game = kit.model.game;
    const Breakpoints& bp = kit.breakpoints();
    phone_ = bp.phone;

    screen_ = &tree.open("section", "screen-game", "screen");
    screen_->set_attribute("data-hints", kHints);
    ViewKit::place(*screen_, app);
    // The title is rewrapped only while the screen is visible, so a hidden screen keeps the lines
    // of its last visible layout.
    const bool shown = screen_->is_visible(true);

    backdrop_ = &tree.add("div", "game-backdrop", "game-backdrop");
    backdrop_->set_class("has-image", game.has_cover);
    backdrop_->set_attribute("decorator", game.art);
    ViewKit::place(*backdrop_, app);
    ViewKit::place(tree.add("div", "", "game-backdrop-shade"), app);

    const float pad_x = kit.dp(bp.tablet ? 20.0f : 32.0f);
    const float pad_y = kit.dp(bp.short_landscape ? 8.0f : (bp.tablet ? 14.0f : 18.0f));
    // The page keeps to a column of at most 1600 dp in the middle, the bar's back button too: over the
    // cover, not at the screen's edge.
    const float content_width = std::min(app.width(), kit.dp(1600.0f));
    // The column is centred: an app 2000 dp wide gives a 1600 dp column starting 200 dp in.
    const float content_left = app.left + (app.width() - content_width) * 0.5f;
    // The bar holds the 44 dp back button with pad_y above and below, so a bar is 80 dp tall at
    // the widest breakpoint.
    const UiRect bar{app.left, app.top, app.right, app.top + pad_y * 2.0f + kit.dp(44.0f)};
    ViewKit::place(tree.open("header", "", "topbar topbar-transparent"), bar);
    back_ = kit.button("", "btn btn-ghost", back_spec(),
                       {content_left + pad_x, bar.top + pad_y,
                        content_left + pad_x + button_width(m, back_spec()), bar.top + pad_y + kit.dp(44.0f)},
                       "back");
    // The spacer fills the bar to the right of the back button.
    ViewKit::place(tree.add("div", "", "topbar-spacer"),
                   {back_.element->rect().right, bar.top, bar.right, bar.bottom});
    tree.close();

    body_ = &tree.open("div", "", "screen-body scroll");
    const UiRect body{app.left, bar.bottom, app.right, app.bottom};
    ViewKit::place(*body_, body);
    // Every y below counts from here, so the hero moves with the body's scroll.
    const float origin = body.top - body_->scroll_top();
    const float left = content_left + pad_x;
    const float right = content_left + content_width - pad_x;
    UiElement& content = tree.open("div", "", "content");

    float cover_dp = 280.0f;
    float gap_dp = 40.0f;
    title_dp_ = 44.0f;
    glyph_dp_ = 240.0f;
    // Later tests override earlier ones: a phone that is also a tablet or short landscape takes
    // the phone's sizes.
    if (bp.tablet) cover_dp = 200.0f, gap_dp = 28.0f, title_dp_ = 34.0f, glyph_dp_ = 170.0f;
    if (bp.short_landscape) cover_dp = 150.0f, gap_dp = 24.0f, title_dp_ = 26.0f, glyph_dp_ = 130.0f;
    if (bp.phone) cover_dp = 180.0f, gap_dp = 20.0f, title_dp_ = 28.0f, glyph_dp_ = 130.0f;
    const float cover_side = kit.dp(cover_dp);
    const float gap = kit.dp(gap_dp);
    const float hero_top = origin + kit.dp(4.0f) + (bp.short_landscape ? 0.0f : kit.dp(12.0f));
    // On a phone the column takes the full width; elsewhere it takes what is left beside the cover
    // and the gap, but never less than 80 dp. For example, a 1000 dp column minus a 280 dp cover
    // and a 40 dp gap leaves 680 dp.
    const float info_width =
        bp.phone ? right - left : std::max(kit.dp(80.0f), right - left - cover_side - gap);

    // The info column's height first: the row aligns the cover and the column at the bottom.
    const TextStyle title_font = title_style(title_dp_);
    if (shown) title_lines_ = wrap_text(m, title_font, game.title, info_width, kTitleLines);
    // Even an empty title keeps one line's height.
    const float title_height =
        m.line_height(title_font) * static_cast<float>(std::max<std::size_t>(1, title_lines_.size()));
    const float chip_height = kit.dp(28.0f);
    // On a phone the two buttons stack: two 52 dp rows with 12 dp between them, 116 dp in all.
    const float buttons_height = bp.phone ? kit.dp(52.0f * 2.0f + 12.0f) : kit.dp(52.0f);
    const bool stats_shown = !bp.short_landscape;
    const float stat_height = m.line_height(kStatLabelStyle) + m.line_height(kStatValueStyle);
    const float path_height = m.line_height(kGamePathStyle);
    const float column_gap = kit.dp(14.0f);
    // This sum must stay in step with the y steps below, stats included only when shown; otherwise
    // the path would fall outside hero_bottom or leave a gap above it.
    const float info_height = title_height + column_gap + chip_height + column_gap + kit.dp(6.0f) +
                              buttons_height + (stats_shown ? column_gap + stat_height : 0.0f) + column_gap +
                              path_height;

    UiRect cover_rect;
    float info_top = 0.0f;
    float hero_bottom = 0.0f;
    if (bp.phone) {
        const float middle = (left + right) * 0.5f;
        cover_rect = {middle - cover_side * 0.5f, hero_top, middle + cover_side * 0.5f,
                      hero_top + cover_side};
        info_top = cover_rect.bottom + gap;
        hero_bottom = info_top + info_height;
    } else {
        // The taller of the cover and the column sets the hero's height, and the shorter one sits
        // at its bottom. A 280 dp cover beside a 250 dp column starts the column 30 dp below
        // hero_top.
        hero_bottom = hero_top + std::max(cover_side, info_height);
        cover_rect = {left, hero_bottom - cover_side, left + cover_side, hero_bottom};
        info_top = hero_bottom - info_height;
    }
    const float info_left = bp.phone ? left : left + cover_side + gap;
    const float info_right = info_left + info_width;
    ViewKit::place(tree.open("div", "", "game-hero"), {left, hero_top, right, hero_bottom});

    cover_ = &tree.open("div", "game-cover", "game-cover cover");
    cover_->set_class("has-image", game.has_cover);
    ViewKit::place(*cover_, cover_rect);
    UiElement& art = tree.open("div", "", "cover-art");
    art.set_attribute("decorator", game.art);
    ViewKit::place(art, cover_rect);
    UiElement& glyph = tree.add("div", "", "cover-glyph");
    glyph.set_displayed(!game.has_cover);
    // The glyph's box starts 8% in from the cover's left and is glyph_dp_ tall at its bottom;
    // paint draws the glyph at the same place.
    ViewKit::place(glyph, {cover_rect.left + cover_side * 0.08f, cover_rect.bottom - kit.dp(glyph_dp_),
                           cover_rect.right, cover_rect.bottom});
    // Closes cover-art, then game-cover.
    tree.close();
    tree.close();

    ViewKit::place(tree.open("div", "", "game-info"), {info_left, info_top, info_right, hero_bottom});
    float y = info_top;
    title_ = &tree.add("h1", "game-title", "game-title");
    ViewKit::place(*title_, {info_left, y, info_right, y + title_height});
    y += title_height + column_gap;

    ViewKit::place(tree.open("div", "game-meta", "meta-chips"), {info_left, y, info_right, y + chip_height});
    chip_ = &tree.add("div", "", "meta-chip");
    // Adds 26 dp to the engine's text width, which is the 13 dp paint insets on each side, and
    // caps the chip at the column's width.
    const float chip_width =
        std::min(info_width, std::ceil(m.text_width(kChipStyle, game.engine) + kit.dp(24.0f + 2.0f)));
    ViewKit::place(*chip_, {info_left, y, info_left + chip_width, y + chip_height});
    // Why the game cannot start, beside the engine.
    problem_ = &tree.add("div", "game-problem", "meta-chip problem");
    problem_->set_displayed(!game.problem.empty());
    // The problem chip starts 8 dp right of the engine chip, clamped to the column's right edge,
    // so with no room left its width drops to zero.
    const float problem_left = std::min(info_right, chip_->rect().right + kit.dp(8.0f));
    const float problem_width = std::min(
        info_right - problem_left, std::ceil(m.text_width(kChipStyle, game.problem) + kit.dp(24.0f + 2.0f)));
    ViewKit::place(*problem_, {problem_left, y, problem_left + problem_width, y + chip_height});
    tree.close();
    y += chip_height + column_gap + kit.dp(6.0f);

    ViewKit::place(tree.open("div", "", "game-actions"), {info_left, y, info_right, y + buttons_height});
    const float play_width = bp.phone ? info_width : button_width(m, play_spec());
    play_ = kit.button("btn-play", "btn btn-primary btn-lg", play_spec(),
                       {info_left, y, info_left + play_width, y + kit.dp(52.0f)}, "play_game",
                       {EventArg{game.id}});
    // It still answers a click: the refusal says why.
    play_.element->set_class("disabled", !game.problem.empty());
    // On a phone the remove button goes under play, 12 dp below it; elsewhere it sits 12 dp to its
    // right.
    const float remove_left = bp.phone ? info_left : info_left + play_width + kit.dp(12.0f);
    const float remove_top = bp.phone ? y + kit.dp(52.0f + 12.0f) : y;
    remove_ = kit.button("btn-remove", "btn btn-icon btn-lg btn-danger-ghost", remove_spec(),
                         {remove_left, remove_top, remove_left + kit.dp(52.0f), remove_top + kit.dp(52.0f)},
                         "remove_game");
    remove_.element->set_attribute("title", "Удалить из библиотеки");
    tree.close();
    y += buttons_height + column_gap;

    stats_ = &tree.open("div", "", "stats");
    // In short landscape the stats are still placed but hidden, and y is not advanced past them,
    // so the path takes their place.
    stats_->set_displayed(stats_shown);
    ViewKit::place(*stats_, {info_left, y, info_right, y + stat_height});
    ViewKit::place(tree.open("div", "", "stat"), {info_left, y, info_right, y + stat_height});
    stat_icon_ = &tree.add("svg", "", "icon icon-sm");
    stat_icon_->set_attribute("src", "icons/calendar.svg");
    const float label_line = m.line_height(kStatLabelStyle);
    const float icon = kit.dp(16.0f);
    ViewKit::place(*stat_icon_, {info_left, y + (label_line - icon) * 0.5f, info_left + icon,
                                 y + (label_line + icon) * 0.5f});
    stat_label_ = &tree.add("div", "", "stat-label");
    ViewKit::place(*stat_label_, {info_left + icon + kit.dp(8.0f), y, info_right, y + label_line});
    stat_value_ = &tree.add("div", "stat-last", "stat-value");
    ViewKit::place(*stat_value_, {info_left, y + label_line, info_right, y + stat_height});
    tree.close();
    tree.close();
    if (stats_shown) y += stat_height + column_gap;

    path_ = &tree.add("div", "game-path", "game-path");
    ViewKit::place(*path_, {info_left, y, info_right, y + path_height});
    tree.close();  // game-info
    tree.close();  // game-hero

    // The content ends below the hero by two margins, 84 dp in all at the widest breakpoint.
    const float end = hero_bottom + kit.dp(bp.phone ? 32.0f : (bp.short_landscape ? 24.0f : 44.0f)) +
                      kit.dp(bp.tablet ? 32.0f : 40.0f);
    ViewKit::place(content, {content_left, origin, content_left + content_width, end});
    tree.close();  // content
    // The scroll height is the content's height from its scrolled origin, so it does not change
    // with the scroll offset.
    if (body_->is_visible(true)) body_->set_scroll_size(body.width(), end - origin);
    tree.close();  // screen-body
    tree.close();  // screen
}

void GameScreen::paint(ViewKit& kit, Painter& p, double shown_s) {
    // Nothing is painted before the first layout or while the screen is hidden.
    if (screen_ == nullptr || !screen_->is_visible(true)) return;
    const Theme& t = p.theme();
    const GameVM& game = kit.model.game;
    const UiRect& whole = screen_->rect();

    // The backdrop: the cover (or the tile art) filling the screen, dimmed, under the shade.
    p.push_clip(whole);
    const DrawMark backdrop = p.begin_look();
    // A picture is drawn only when the game has a cover and the cover cache has it ready. When it
    // is missing or fails to draw, tile art in the game's two colours takes its place.
    const bool picture = game.has_cover && kit.covers.ready(game.cover_src, true);
    if (!picture || !p.cover(game.cover_src, whole, 0.0f)) {
        p.tile_art(whole, 0.0f, from_rgb(game.colour1), from_rgb(game.colour2));
    }
    // The look applies to everything drawn since the mark, with a different third value when a
    // picture was drawn.
    p.end_look(backdrop, {0.55f, 0.0f, picture ? 1.12f : 1.0f}, whole);
    const GradientStop shade[] = {{0.0f, t.shade_0}, {0.45f, t.shade_1}, {0.75f, t.shade_2}};
    fill_vertical_gradient(p.list(), whole, shade, 3);
    p.pop_clip();

    // The back button is painted outside the body's clip, so scrolling never covers it.
    back_.paint(kit, p);

    const UiRect view = body_->rect();
    p.push_clip(view);
    const DrawMark start = p.begin_look();
    const UiRect& cover = cover_->rect();
    p.shadow(cover, t.r_xl_dp, t.shadow_lg);
    p.fill(cover, t.r_xl_dp, t.surface_2);
    // Uses the same fallback as the backdrop. The glyph is drawn whenever the picture is not,
    // including while a cover is still loading.
    if (!picture || !p.cover(game.cover_src, cover, t.r_xl_dp)) {
        p.tile_art(cover, t.r_xl_dp, from_rgb(game.colour1), from_rgb(game.colour2));
        const TextStyle glyph{FontFace::inter_extrabold, glyph_dp_, 1.0f};
        p.push_clip(cover);
        p.text(glyph, cover.left + cover.width() * 0.08f, cover.bottom - p.line_height(glyph), kCoverGlyph,
               game.glyph);
        p.pop_clip();
    }

    const TextStyle title_font = title_style(title_dp_);
    float y = title_->rect().top;
    // These are the lines from the last layout in which the screen was visible.
    for (const std::string& line : title_lines_) {
        p.text_in_box(title_font,
                      {title_->rect().left, y, title_->rect().right, y + p.line_height(title_font)},
                      Align::start, t.text, line);
        y += p.line_height(title_font);
    }

    const UiRect& chip = chip_->rect();
    p.fill(chip, t.r_pill_dp, t.glass);
    p.stroke(chip, t.r_pill_dp, 1.0f, t.line);
    // The 13 dp insets on each side match the 26 dp that layout added to the chip's width.
    p.text_in_box(kChipStyle, {chip.left + p.dp(13.0f), chip.top, chip.right - p.dp(13.0f), chip.bottom},
                  Align::start, t.text_dim, game.engine);
    if (problem_->is_visible(true)) {
        const UiRect& problem = problem_->rect();
        p.fill(problem, t.r_pill_dp, t.danger_soft);
        p.text_in_box(kChipStyle,
                      {problem.left + p.dp(13.0f), problem.top, problem.right - p.dp(13.0f), problem.bottom},
                      Align::start, t.danger_text, game.problem);
    }

    play_.paint(kit, p);
    remove_.paint(kit, p);

    if (stats_->is_visible(true)) {
        p.icon("launcher/icons/calendar.svg", stat_icon_->rect(), t.icon.faded(0.9f));
        p.text_in_box(kStatLabelStyle, stat_label_->rect(), Align::start, t.text_mute, kLastLaunchShown);
        p.text_in_box(kStatValueStyle, stat_value_->rect(), Align::start, t.text, game.last);
    }
    p.text_in_box(kGamePathStyle, path_->rect(), Align::start, t.text_mute, game.path);
    // The body's content since its mark rises in by shown_s against the theme's slow duration.
    p.end_look(start, rise(shown_s, t.t_slow_s), view);
    p.pop_clip();
    // The scrollbar is drawn after the clip is popped, over the body's edge.
    kit.paint_scrollbar(p, *body_);
}

}  // namespace velkoran::gui::launcher
