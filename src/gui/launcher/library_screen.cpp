/*
 * Builds the library screen's element tree on each layout and paints it afterwards from the rects
 * that layout stored. `layout` lays out, in order, the top bar (brand, search box,
 * add/settings/theme buttons), the toolbar with the count and sort button, a grid of game tiles
 * that declares only the rows near the view, and the two empty-state panels below the grid.
 * Pointers to the declared elements and a `TileSlot` per declared tile are kept as members, so
 * `paint` must follow a `layout` of the same tree. Each slot holds its game's index into
 * `model.games`. Tile animation lives in `motion_`, keyed by game id, which outlasts layouts.
 */
#include "gui/launcher/library_screen.h"

#include <algorithm>
#include <cmath>

#include "gui/launcher/launcher_chrome.h"
#include "platform/program_info.h"

namespace velkoran::gui::launcher {
namespace {

constexpr const char* kPlusIcon = "launcher/icons/plus.svg";
constexpr const char* kAddLabel = "Добавить игру";
constexpr const char* kAddDemosLabel = "Добавить демо-игры";
constexpr const char* kWritingDemosLabel = "Демо-игры записываются…";
constexpr const char* kSortCaption = "Сортировка:";
constexpr const char* kEmptyTitle = "Библиотека пуста";
constexpr const char* kEmptyText =
    "Укажите папку, куда установлена игра — Velkoran определит её автоматически.";
constexpr const char* kNothingFound = "Ничего не найдено";
constexpr const char* kNothingFoundText = "Попробуйте другое название или сбросьте фильтр.";
constexpr float kTopRowDp = 44.0f;
// Sums to 50.2 dp: the 10 dp pad above the title, the 21 dp title, the 1 dp gap before the sub
// line and its 13 dp × 1.4 line. This matches the rects `layout_tile` places.
constexpr float kTileCaptionDp = 10.0f + 21.0f + 1.0f + 13.0f * 1.4f;  // padding, title, gap, sub
// The most lines `wrap_text` may return for either empty panel's text.
constexpr int kEmptyTextLines = 4;

const ButtonSpec kSettingsSpec{
    ButtonKind::plain, ButtonSize::normal, ButtonShape::icon, {}, "launcher/icons/settings.svg"};

const TextStyle kBrandStyle{FontFace::inter_extrabold, 22.0f, 1.4f};
// Given as 22/15 so that, as a multiple of the 15 dp size, it comes to 22 dp: the height the
// search input is placed at, 11 dp above and below the box's middle.
const TextStyle kSearchStyle{FontFace::inter_regular, 15.0f, 22.0f / 15.0f};
const TextStyle kCountStyle{FontFace::inter_regular, 14.0f};
const TextStyle kSortStyle{FontFace::inter_semibold, 13.0f};
const TextStyle kTileTitleStyle{FontFace::inter_semibold, 15.0f};
const TextStyle kTileSubStyle{FontFace::inter_regular, 13.0f};
const TextStyle kEmptyTitleStyle{FontFace::inter_bold, 20.0f};
const TextStyle kEmptyTextStyle{FontFace::inter_regular, 15.0f};
const TextStyle kAddTileStyle{FontFace::inter_semibold, 15.0f};

// Centres a width × height rect on the box's middle. Example: box {0, 0, 100, 40}, 16 × 16 gives x
// = 42, y = 12, so {42, 12, 58, 28}.
UiRect centred(const UiRect& box, float width, float height) {
    const float x = (box.left + box.right - width) * 0.5f;
    const float y = (box.top + box.bottom - height) * 0.5f;
    return {x, y, x + width, y + height};
}

}  // namespace

void LibraryScreen::layout(ViewKit& kit, const UiRect& app) {
    UiTree& tree = kit.tree;
    const LauncherModel& model = kit.model;
    const Breakpoints& bp = kit.breakpoints();
    // `phone_` and `glyph_dp_` are kept for later: `paint_topbar` sizes the brand with `phone_`,
    // and `layout_tile`/`paint_tile` use `glyph_dp_`.
    phone_ = bp.phone;
    glyph_dp_ = bp.phone ? 110.0f : 150.0f;

    screen_ = &tree.open("section", "screen-library", "screen active");
    screen_->set_attribute("data-hints", kHints);
    ViewKit::place(*screen_, app);

    // The page's content keeps to a column of at most 1600 dp in the middle; the top bar's brand and
    // actions keep to the same column, over the grid's first and last tiles.
    const float content_width = std::min(app.width(), kit.dp(1600.0f));
    // Example: a 2000 dp wide window at one pixel per dp gives a 1600 dp column starting 200 dp in
    // from the left edge.
    const float content_left = app.left + (app.width() - content_width) * 0.5f;
    const UiRect column{content_left, app.top, content_left + content_width, app.bottom};
    float topbar_bottom = app.top;
    layout_topbar(kit, app, column, topbar_bottom);

    body_ = &tree.open("div", "", "screen-body scroll");
    const UiRect body{app.left, topbar_bottom, app.right, app.bottom};
    ViewKit::place(*body_, body);
    // Asked before anything inside is placed; the scroll size at the end is set only when the body
    // is shown.
    const bool shown = body_->is_visible(true);
    // Content is placed in on-screen coordinates: rects are shifted up by the scroll offset, so a
    // tile at `origin + 500` is 500 dp below the content's top.
    const float origin = body.top - body_->scroll_top();
    const float pad_x = kit.dp(bp.tablet ? 20.0f : 32.0f);
    const float inner_left = content_left + pad_x;
    const float inner_right = content_left + content_width - pad_x;

    UiElement& content = tree.open("div", "", "content");
    float y = origin + kit.dp(4.0f);

    // Toolbar: the count on the left, the sort button on the right.
    y += kit.dp(4.0f);
    const UiRect toolbar{inner_left, y, inner_right, y + kit.dp(34.0f)};
    ViewKit::place(tree.open("div", "", "toolbar"), toolbar);
    lib_count_ = &tree.add("span", "lib-count", "muted");
    // The count span is exactly as wide as its text.
    ViewKit::place(*lib_count_,
                   {toolbar.left, toolbar.top,
                    toolbar.left + kit.measure().text_width(kCountStyle, model.lib_count), toolbar.bottom});
    sort_ = &tree.open("button", "sort", "btn btn-ghost btn-sm");
    sort_->set_attribute("title", "Сортировка");
    kit.bind(*sort_, DomEvent::click, "sort_toggle");
    // On a phone the caption is hidden and takes neither its width nor the 8 dp gap after it.
    // Example: a caption of 80 dp and a label of 60 dp give ceil(24 + 80 + 8 + 60) = 172 dp, with
    // 12 dp of padding on each side.
    const float caption_width = phone_ ? 0.0f : kit.measure().text_width(kSortStyle, kSortCaption);
    const float label_width = kit.measure().text_width(kSortStyle, model.sort_label);
    const float sort_width =
        std::ceil(kit.dp(24.0f) + caption_width + (phone_ ? 0.0f : kit.dp(8.0f)) + label_width);
    const UiRect sort_rect{toolbar.right - sort_width, toolbar.top, toolbar.right, toolbar.bottom};
    ViewKit::place(*sort_, sort_rect);
    sort_caption_ = &tree.add("span", "", "muted");
    sort_caption_->set_displayed(!phone_);
    ViewKit::place(*sort_caption_, {sort_rect.left + kit.dp(12.0f), sort_rect.top,
                                    sort_rect.left + kit.dp(12.0f) + caption_width, sort_rect.bottom});
    sort_label_ = &tree.add("span", "sort-label");
    ViewKit::place(*sort_label_, {sort_rect.right - kit.dp(12.0f) - label_width, sort_rect.top,
                                  sort_rect.right - kit.dp(12.0f), sort_rect.bottom});
    // Closes the sort button, then the toolbar.
    tree.close();
    tree.close();
    y = toolbar.bottom + kit.dp(10.0f);

    // The grid keeps the height of all its rows, but only the tiles within a screen's height of the view
    // are declared (a library may hold tens of thousands of games), and the tile in focus wherever it is.
    const UiRect grid_box{inner_left - kit.dp(10.0f), y, inner_right + kit.dp(10.0f), y};
    const int columns = Theme::grid_columns(kit.width_dp(), GridSize::m);
    // At least one column, so the divisions below never divide by zero.
    const auto per_row = static_cast<std::size_t>(std::max(columns, 1));
    const float tile_width = grid_box.width() / static_cast<float>(per_row);
    // This comes to the tile width plus the caption: the square cover is the tile width less 20 dp
    // of padding, and the padding is added back. Example: 200 dp wide gives a 180 dp cover and a
    // 250.2 dp tile.
    const float tile_height = tile_width - kit.dp(20.0f) + kit.dp(20.0f + kTileCaptionDp);
    const std::size_t shown_games = model.games.size();
    // The trailing "add" tile appears only when games are shown and no search is typed. With no
    // games, the empty panel offers adding instead.
    const bool add_tile = shown_games > 0 && !model.has_query;
    const std::size_t tile_count = shown_games + (add_tile ? 1 : 0);
    // Rows rounded up. Example: 7 games plus the add tile make 8 tiles, which at 3 per row take 3
    // rows.
    const std::size_t rows = (tile_count + per_row - 1) / per_row;
    const float grid_bottom = y + static_cast<float>(rows) * tile_height;
    UiElement& grid = tree.open("div", "grid", "grid size-m");
    ViewKit::place(grid, {grid_box.left, y, grid_box.right, grid_bottom});
    tiles_.clear();
    const auto tile_rect = [&](std::size_t index) {
        const float left = grid_box.left + static_cast<float>(index % per_row) * tile_width;
        const float top = y + static_cast<float>(index / per_row) * tile_height;
        return UiRect{left, top, left + tile_width, top + tile_height};
    };
    // The rows that reach into the band of a screen's height above and below the view.
    const auto row_edge = [&](float at, bool up) {
        if (tile_height <= 0.0f || at <= y) return std::size_t{0};
        const float edge = std::min((at - y) / tile_height, static_cast<float>(rows));
        return static_cast<std::size_t>(up ? std::floor(edge) : std::ceil(edge));
    };
    // Example: grid top y = −1850 (scrolled), tile height 250, body top 100 and height 600. The
    // band's top is −500, so (−500 + 1850) / 250 = 5.4, rounded down to 5. Its bottom is 1300, so
    // 12.6, rounded up to 13. Rows 5 to 12 are declared.
    const std::size_t first = std::min(tile_count, row_edge(body.top - body.height(), true) * per_row);
    // Kept no lower than `first`, so `declare` never gets a reversed range.
    const std::size_t last =
        std::max(first, std::min(tile_count, row_edge(body.bottom + body.height(), false) * per_row));
    const auto declare = [&](std::size_t from, std::size_t to) {
        for (std::size_t index = from; index < to; ++index) {
            if (index < shown_games) {
                layout_tile(kit, index, tile_rect(index));
            } else {
                layout_add_tile(kit, tile_rect(index));
            }
        }
    };
    // The pinned tile comes with the rows above and below it, for the keys to go on from it.
    if (const std::optional<std::size_t> pinned = pinned_tile(kit, shown_games, add_tile)) {
        // The pinned row and the rows directly above and below it, clamped to the grid. Example:
        // the pinned tile is 10 with 4 per row, so row 2 and tiles 4 to 15.
        const std::size_t row = *pinned / per_row;
        const std::size_t from = (row > 0 ? row - 1 : 0) * per_row;
        const std::size_t to = std::min(tile_count, (row + 2) * per_row);
        // Gets both the band range and the pinned range, together with the lambda that declares
        // them.
        declare_shown_and_pinned(first, last, from, to, declare);
    } else {
        declare(first, last);
    }
    // A requested pin holds for this one layout; later layouts fall back to the focused tile.
    pin_.clear();
    tree.close();
    // The content height counts every row, declared or not, so the scroll range covers the whole
    // library.
    y = grid_bottom;

    // With no tiles, `rows` is 0 and `grid_bottom == y`, so the panels start right under the
    // toolbar.
    const float empty_bottom = layout_empty(kit, y, inner_left, inner_right);
    y = std::max(y, empty_bottom) + kit.dp(bp.tablet ? 32.0f : 40.0f);
    ViewKit::place(content, {content_left, origin, content_left + content_width, y});
    tree.close();  // content
    // The scroll size is the content's full height from `origin`, including the bottom margin
    // added above.
    if (shown) body_->set_scroll_size(body.width(), y - origin);
    tree.close();  // screen-body
    tree.close();  // screen
}

// Lays out the top bar and hands its bottom edge back through `bottom`; the scrolling body starts
// there.
void LibraryScreen::layout_topbar(ViewKit& kit, const UiRect& app, const UiRect& column, float& bottom) {
    UiTree& tree = kit.tree;
    const LauncherModel& model = kit.model;
    const Breakpoints& bp = kit.breakpoints();
    const float pad_x = kit.dp(bp.tablet ? 20.0f : 32.0f);
    const float pad_y = kit.dp(bp.short_landscape ? 8.0f : (bp.tablet ? 14.0f : 18.0f));
    const float gap = kit.dp(bp.tablet ? 12.0f : 16.0f);
    const float row = kit.dp(kTopRowDp);
    // On a phone the bar holds two rows, brand and actions above and search below, split by `gap`.
    // Otherwise it holds one row. Example, not tablet and not short landscape: 18 × 2 + 44 = 80
    // dp.
    const float height = bp.phone ? pad_y * 2.0f + row * 2.0f + gap : pad_y * 2.0f + row;
    const UiRect bar{app.left, app.top, app.right, app.top + height};
    bottom = bar.bottom;
    const float row_top = bar.top + pad_y;

    // The actions first: the search box takes the room between them and the brand.
    const ButtonSpec add_spec{ButtonKind::ghost, ButtonSize::normal,
                              bp.phone ? ButtonShape::icon : ButtonShape::label, kAddLabel, kPlusIcon};
    // Placed right to left from `actions_right`: theme, then settings, then add, each 8 dp from
    // the next and each one row tall.
    const float add_width = button_width(kit.measure(), add_spec);
    // On a phone the actions leave the padded row: they sit 16 dp from the column's edge and 12 dp
    // below the window's top.
    const float actions_right = bp.phone ? column.right - kit.dp(16.0f) : column.right - pad_x;
    const float actions_top = bp.phone ? app.top + kit.dp(12.0f) : row_top;
    const UiRect theme_rect{actions_right - row, actions_top, actions_right, actions_top + row};
    const UiRect settings_rect{theme_rect.left - kit.dp(8.0f) - row, actions_top,
                               theme_rect.left - kit.dp(8.0f), actions_top + row};
    const UiRect add_rect{settings_rect.left - kit.dp(8.0f) - add_width, actions_top,
                          settings_rect.left - kit.dp(8.0f), actions_top + row};

    ViewKit::place(tree.open("header", "", "topbar"), bar);

    // The name shows on desktop widths and on phones, and is hidden on tablet widths that are not
    // phones. The brand then shrinks to the logo.
    const bool name_shown = !bp.tablet || bp.phone;
    TextStyle brand_style = kBrandStyle;
    if (bp.phone) brand_style.size_dp = 20.0f;
    const float name_width = name_shown ? kit.measure().text_width(brand_style, kProgramName) : 0.0f;
    const float brand_left = column.left + pad_x;
    const float logo = kit.dp(38.0f);
    const float brand_right = brand_left + logo + (name_shown ? kit.dp(10.0f) + name_width : 0.0f);
    const float middle = row_top + row * 0.5f;
    ViewKit::place(tree.open("div", "", "brand"), {brand_left, row_top, brand_right, row_top + row});
    brand_logo_ = &tree.add("svg", "", "brand-logo");
    brand_logo_->set_attribute("src", "icons/logo.svg");
    ViewKit::place(*brand_logo_, {brand_left, middle - logo * 0.5f, brand_left + logo, middle + logo * 0.5f});
    brand_name_ = &tree.open("span", "", "brand-name");
    brand_name_->set_displayed(name_shown);
    const float name_line = kit.measure().line_height(brand_style);
    const UiRect name_rect{brand_left + logo + kit.dp(10.0f), middle - name_line * 0.5f, brand_right,
                           middle + name_line * 0.5f};
    ViewKit::place(*brand_name_, name_rect);
    // The accent span starts where the head text ends; `paint_topbar` draws the two parts in
    // different colours.
    const float head_width = name_shown ? kit.measure().text_width(brand_style, kBrandHead) : 0.0f;
    ViewKit::place(tree.add("span", "", "brand-accent"),
                   {name_rect.left + head_width, name_rect.top, name_rect.right, name_rect.bottom});
    // Closes the brand name, then the brand.
    tree.close();
    tree.close();

    UiRect search_rect;
    if (bp.phone) {
        const float top = row_top + row + gap;
        search_rect = {column.left + pad_x, top, column.right - pad_x, top + row};
    } else {
        const float left = brand_right + kit.dp(8.0f) + gap;
        // The box is at most 440 dp wide and stops `gap` short of the add button. The outer `max`
        // stops it from going past its own left edge, which gives zero width when crowded;
        // `paint_topbar` then skips it.
        const float right = std::max(left, std::min(left + kit.dp(440.0f), add_rect.left - gap));
        search_rect = {left, row_top, right, row_top + row};
    }
    search_box_ = &tree.open("div", "", "search");
    search_box_->set_class("focused", model.search_focused);
    ViewKit::place(*search_box_, search_rect);
    kit.bind(*search_box_, DomEvent::click, "search_box_click");
    const float search_middle = (search_rect.top + search_rect.bottom) * 0.5f;
    search_icon_ = &tree.add("svg", "", "icon");
    search_icon_->set_attribute("src", "icons/search.svg");
    const float icon = kit.dp(20.0f);
    const UiRect icon_rect{search_rect.left + kit.dp(16.0f), search_middle - icon * 0.5f,
                           search_rect.left + kit.dp(16.0f) + icon, search_middle + icon * 0.5f};
    ViewKit::place(*search_icon_, icon_rect);
    const float clear = kit.dp(30.0f);
    const UiRect clear_rect{search_rect.right - kit.dp(8.0f) - clear, search_middle - clear * 0.5f,
                            search_rect.right - kit.dp(8.0f), search_middle + clear * 0.5f};
    search_ = &tree.add("input", "search");
    search_->set_attribute("type", "text");
    search_->set_attribute("placeholder", "Поиск игры");
    search_->set_attribute("data-hints", kSearchHints);
    kit.bind(*search_, DomEvent::change, "search_changed");
    kit.bind(*search_, DomEvent::focus, "search_focus", {EventArg{true}});
    kit.bind(*search_, DomEvent::blur, "search_focus", {EventArg{false}});
    TextField& field = kit.field("search");
    // The field is rewritten only when it differs from the model's query, so a field already
    // holding it is left as it is.
    if (field.text() != model.query) field.set_text(model.query);
    // With a query, the input stops 10 dp short of the clear button. Without one, it runs to 8 dp
    // from the box's right edge.
    const float input_right =
        model.has_query ? clear_rect.left - kit.dp(10.0f) : search_rect.right - kit.dp(8.0f);
    // The `max` keeps the input's width from going negative in a narrow box.
    ViewKit::place(*search_,
                   {icon_rect.right + kit.dp(10.0f), search_middle - kit.dp(11.0f),
                    std::max(icon_rect.right + kit.dp(10.0f), input_right), search_middle + kit.dp(11.0f)});
    search_clear_ = &tree.open("button", "search-clear", "search-clear");
    search_clear_->set_attribute("title", "Очистить");
    // Hidden without a query; `paint_topbar` draws it only while it is visible.
    search_clear_->set_class("hidden", !model.has_query);
    kit.bind(*search_clear_, DomEvent::click, "search_clear");
    ViewKit::place(*search_clear_, clear_rect);
    ViewKit::place(tree.add("svg", "", "icon icon-sm"), centred(clear_rect, kit.dp(16.0f), kit.dp(16.0f)));
    tree.close();
    tree.close();  // search

    ViewKit::place(tree.open("div", "", "topbar-actions"),
                   {add_rect.left, actions_top, actions_right, actions_top + row});
    // The three button records are kept for `paint_topbar`.
    btn_add_ = kit.button("btn-add", "btn btn-ghost", add_spec, add_rect, "add_game");
    btn_settings_ = kit.button("btn-settings", "btn btn-icon", kSettingsSpec, settings_rect, "open_settings");
    btn_settings_.element->set_attribute("title", "Настройки");
    const ButtonSpec theme_spec{ButtonKind::plain,
                                ButtonSize::normal,
                                ButtonShape::icon,
                                {},
                                model.theme_light ? "launcher/icons/moon.svg" : "launcher/icons/sun.svg"};
    btn_theme_ = kit.button("btn-theme", "btn btn-icon", theme_spec, theme_rect, "theme_toggle");
    btn_theme_.element->set_attribute("title", model.theme_light ? "Тёмная тема" : "Светлая тема");
    tree.close();  // topbar-actions

    tree.close();  // topbar
}

// The tile the next layout must declare wherever it stands: the one asked for, else the one in focus (or
// holding it); none when its game is not shown.
std::optional<std::size_t> LibraryScreen::pinned_tile(ViewKit& kit, std::size_t shown_games, bool add_tile) {
    std::string id = pin_;
    if (id.empty()) {
        const UiElement* focused = kit.tree.focused();
        // Walks up from the focused element to its tile, so focus on a tile's play button still
        // pins the tile.
        while (focused != nullptr && !focused->has_class("tile"))
            focused = focused->parent();
        if (focused == nullptr) return std::nullopt;
        // The add tile's index is `shown_games`, the place just after the last game.
        if (focused->id() == "tile-add")
            return add_tile ? std::optional<std::size_t>(shown_games) : std::nullopt;
        id = focused->attribute_or("game-id");
        if (id.empty()) return std::nullopt;
    }
    const GameRows& games = kit.model.games;
    // The index found last time is tried first, which avoids the scan while the game keeps its
    // place. Otherwise the shown games are searched in order and the index is kept for next time.
    if (pinned_index_ < shown_games && games[pinned_index_].id == id) return pinned_index_;
    for (std::size_t i = 0; i < shown_games; ++i) {
        if (games[i].id != id) continue;
        pinned_index_ = i;
        return i;
    }
    return std::nullopt;
}

void LibraryScreen::layout_tile(ViewKit& kit, std::size_t index, const UiRect& rect) {
    UiTree& tree = kit.tree;
    const GameVM& game = kit.model.games[index];
    TileSlot slot;
    slot.game = index;
    // Known by its game: it stays itself (its focus, its hover) as the tiles around it come and go.
    slot.tile = &tree.open_keyed("div", game.id, "tile");
    slot.tile->set_attribute("game-id", game.id);
    slot.tile->set_class("unplayable", !game.problem.empty());
    slot.tile->set_attribute("data-autofocus", "");
    kit.bind(*slot.tile, DomEvent::click, "open_game", {EventArg{game.id}});
    ViewKit::place(*slot.tile, rect);
    const float pad = kit.dp(10.0f);
    // The cover is square: its side is the tile width less the padding on both sides.
    const float side = rect.width() - 2.0f * pad;
    const UiRect cover{rect.left + pad, rect.top + pad, rect.right - pad, rect.top + pad + side};
    slot.cover = &tree.open("div", "", "tile-cover cover");
    slot.cover->set_class("has-image", game.has_cover);
    ViewKit::place(*slot.cover, cover);
    UiElement& art = tree.open("div", "", "cover-art");
    art.set_attribute("decorator", game.art);
    ViewKit::place(art, cover);
    const float glyph_line = kit.dp(glyph_dp_);
    UiElement& glyph = tree.add("div", "", "cover-glyph");
    glyph.set_displayed(!game.has_cover);
    // The glyph starts 8% into the cover and is `glyph_dp_` tall, standing on the cover's bottom.
    // It is hidden when the game has a cover image.
    ViewKit::place(glyph, {cover.left + side * 0.08f, cover.bottom - glyph_line, cover.right, cover.bottom});
    tree.close();
    slot.play = &tree.open("div", "", "tile-play btn btn-primary btn-round");
    slot.play->set_attribute("title", "Играть");
    // Hidden in touch mode, so no play button is declared or drawn there.
    slot.play->set_displayed(!kit.touch_mode());
    kit.bind(*slot.play, DomEvent::click, "play_game", {EventArg{game.id}});
    const float button = kit.dp(44.0f);
    // A 44 dp button, 12 dp in from the cover's bottom-right corner. `paint_tile` computes the
    // same rect again on the lifted cover.
    const UiRect play{cover.right - kit.dp(12.0f) - button, cover.bottom - kit.dp(12.0f) - button,
                      cover.right - kit.dp(12.0f), cover.bottom - kit.dp(12.0f)};
    ViewKit::place(*slot.play, play);
    ViewKit::place(tree.add("svg", "", "icon"), centred(play, kit.dp(20.0f), kit.dp(20.0f)));
    tree.close();
    tree.close();  // tile-cover
    const UiRect caption{cover.left, cover.bottom, cover.right, rect.bottom - pad};
    ViewKit::place(tree.open("div", "", "tile-caption"), caption);
    const float title_top = caption.top + pad;
    slot.title = &tree.add("div", "", "tile-title");
    ViewKit::place(*slot.title, {caption.left + kit.dp(2.0f), title_top, caption.right - kit.dp(2.0f),
                                 title_top + kit.dp(21.0f)});
    // 22 dp below the title's top: the 21 dp title and a 1 dp gap, as in `kTileCaptionDp`.
    const float sub_top = title_top + kit.dp(22.0f);
    slot.sub = &tree.add("div", "", "tile-sub");
    ViewKit::place(*slot.sub, {caption.left + kit.dp(2.0f), sub_top, caption.right - kit.dp(2.0f),
                               sub_top + kit.dp(13.0f * 1.4f)});
    tree.close();
    tree.close();  // tile
    // The slot keeps the element pointers and the game index for `paint`, and is valid until the
    // next layout clears `tiles_`.
    tiles_.push_back(slot);
}

void LibraryScreen::layout_add_tile(ViewKit& kit, const UiRect& rect) {
    UiTree& tree = kit.tree;
    TileSlot slot;
    slot.add = true;
    // Its fixed id is the one `pinned_tile` checks for.
    slot.tile = &tree.open("div", "tile-add", "tile tile-add");
    kit.bind(*slot.tile, DomEvent::click, "add_game");
    ViewKit::place(*slot.tile, rect);
    const float pad = kit.dp(10.0f);
    // Its bottom equals `rect.top + pad + side` in `layout_tile`, so the add tile's cover is the
    // same square as a game's.
    const UiRect cover{rect.left + pad, rect.top + pad, rect.right - pad, rect.top + rect.width() - pad};
    slot.cover = &tree.open("div", "", "tile-cover");
    ViewKit::place(*slot.cover, cover);
    UiElement& inner = tree.open("div", "", "tile-add-inner");
    ViewKit::place(inner, cover);
    // The icon and label take the whole cover as their box; `paint_add_tile` centres its own
    // drawing inside.
    ViewKit::place(tree.add("svg", "", "icon icon-lg"), cover);
    ViewKit::place(tree.add("span"), cover);
    tree.close();
    tree.close();
    const UiRect caption{cover.left, cover.bottom, cover.right, rect.bottom - pad};
    ViewKit::place(tree.open("div", "", "tile-caption"), caption);
    slot.title = &tree.add("div", "", "tile-title");
    ViewKit::place(*slot.title,
                   {caption.left, caption.top + pad, caption.right, caption.top + pad + kit.dp(21.0f)});
    tree.close();
    tree.close();
    tiles_.push_back(slot);
}

// Both panels are always declared and hidden by class. The function returns the bottom of the one
// shown, or `top` when neither is. Both cannot show at once: one needs `lib_total <= 0` and the
// other `lib_total > 0`.
float LibraryScreen::layout_empty(ViewKit& kit, float top, float left, float right) {
    UiTree& tree = kit.tree;
    const LauncherModel& model = kit.model;
    TextMeasure& m = kit.measure();
    float bottom = top;
    // 48 dp narrower than the room, capped at 420 dp and never below 40 dp. Example: 300 dp of
    // room gives 252 dp.
    const float text_width = std::max(kit.dp(40.0f), std::min(kit.dp(420.0f), right - left - kit.dp(48.0f)));
    const float text_line = m.line_height(kEmptyTextStyle);
    const float title_line = m.line_height(kEmptyTitleStyle);
    const float middle = (left + right) * 0.5f;
    const auto centred_line = [&](float y, float width, float height) {
        return UiRect{middle - width * 0.5f, y, middle + width * 0.5f, y + height};
    };

    lib_empty_ = &tree.open("div", "lib-empty", "empty");
    lib_empty_->set_class("hidden", model.lib_total > 0);
    const bool empty_shown = model.lib_total <= 0;
    float y = top + kit.dp(72.0f);
    empty_icon_ = &tree.add("svg", "", "empty-icon");
    empty_icon_->set_attribute("src", "icons/folder.svg");
    ViewKit::place(*empty_icon_, centred_line(y, kit.dp(56.0f), kit.dp(56.0f)));
    y += kit.dp(56.0f + 6.0f + 10.0f);
    empty_title_ = &tree.add("div", "", "empty-title");
    ViewKit::place(*empty_title_, centred_line(y, m.text_width(kEmptyTitleStyle, kEmptyTitle), title_line));
    y += title_line + kit.dp(10.0f);
    // Re-wrapped only while shown. Otherwise the lines from before are kept and still set the
    // height below.
    if (empty_shown) empty_lines_ = wrap_text(m, kEmptyTextStyle, kEmptyText, text_width, kEmptyTextLines);
    empty_text_ = &tree.add("div", "", "empty-text");
    // Always at least one line tall, even when no lines are held.
    const float text_height = text_line * static_cast<float>(std::max<std::size_t>(1, empty_lines_.size()));
    ViewKit::place(*empty_text_, centred_line(y, text_width, text_height));
    y += text_height + kit.dp(10.0f);
    const ButtonSpec add{ButtonKind::primary, ButtonSize::normal, ButtonShape::label, kAddLabel, kPlusIcon};
    empty_add_ = kit.button("empty-add", "btn btn-primary", add,
                            centred_line(y, button_width(m, add), kit.dp(44.0f)), "add_game");
    empty_add_.element->set_attribute("data-autofocus", "");
    y += kit.dp(44.0f + 12.0f);
    // Without a game of one's own: a small game of each family, to try the program with.
    // While the writers work it says so and answers nothing, keeping the focus it has: a second press
    // would only write the same games again.
    const char* demos_label = model.demos_writing ? kWritingDemosLabel : kAddDemosLabel;
    const ButtonSpec demos{ButtonKind::secondary, ButtonSize::normal, ButtonShape::label, demos_label, {}};
    empty_demos_ = kit.button("empty-demos", "btn btn-secondary", demos,
                              centred_line(y, button_width(m, demos), kit.dp(44.0f)), "add_demo_games");
    // It stays bound while writing; only its look and label change.
    empty_demos_.element->set_class("disabled", model.demos_writing);
    // 44 dp for the button, then a 72 dp margin below it.
    y += kit.dp(44.0f + 72.0f);
    ViewKit::place(*lib_empty_, {left, top, right, y});
    tree.close();
    if (empty_shown) bottom = y;

    search_empty_ = &tree.open("div", "search-empty", "empty");
    // The library holds games but the search shows none.
    const bool nothing_found = model.lib_total > 0 && model.games_shown <= 0;
    search_empty_->set_class("hidden", !nothing_found);
    y = top + kit.dp(72.0f);
    search_empty_title_ = &tree.add("div", "", "empty-title");
    ViewKit::place(*search_empty_title_,
                   centred_line(y, m.text_width(kEmptyTitleStyle, kNothingFound), title_line));
    y += title_line + kit.dp(10.0f);
    if (nothing_found)
        search_empty_lines_ = wrap_text(m, kEmptyTextStyle, kNothingFoundText, text_width, kEmptyTextLines);
    search_empty_text_ = &tree.add("div", "", "empty-text");
    const float found_height =
        text_line * static_cast<float>(std::max<std::size_t>(1, search_empty_lines_.size()));
    ViewKit::place(*search_empty_text_, centred_line(y, text_width, found_height));
    y += found_height + kit.dp(72.0f);
    ViewKit::place(*search_empty_, {left, top, right, y});
    tree.close();
    // Only a shown panel pushes the content's bottom down.
    if (nothing_found) bottom = y;
    return bottom;
}

// --- painting ------------------------------------------------------------------------------------------

void LibraryScreen::paint(ViewKit& kit, Painter& p, double shown_s) {
    // Nothing is drawn until a layout has made the screen, nor while it is hidden.
    if (screen_ == nullptr || !screen_->is_visible(true)) return;
    paint_topbar(kit, p);

    const UiRect view = body_->rect();
    p.push_clip(view);
    // Everything drawn up to `end_look` takes the entrance look from `rise`; `settled` is true
    // once that look is fully in place.
    const DrawMark start = p.begin_look();
    const Theme& t = p.theme();
    const LauncherModel& model = kit.model;
    const EntranceLook entrance = rise(shown_s, t.t_slow_s);
    const bool settled = entrance.opacity >= 1.0f && entrance.offset_y_dp == 0.0f && entrance.scale == 1.0f;

    p.text_in_box(kCountStyle, lib_count_->rect(), Align::start, t.text_mute, model.lib_count);
    paint_button(p, sort_->rect(), {ButtonKind::ghost, ButtonSize::sm, ButtonShape::label, {}, {}},
                 kit.state(*sort_));
    if (sort_caption_->is_visible(true))
        p.text_in_box(kSortStyle, sort_caption_->rect(), Align::start, t.text_mute, kSortCaption);
    p.text_in_box(kSortStyle, sort_label_->rect(), Align::start, t.text, model.sort_label);

    // Tiles on screen are drawn; those within a screen's height of it only keep (or load) their covers.
    const UiRect near{view.left, view.top - view.height(), view.right, view.bottom + view.height()};
    for (const TileSlot& slot : tiles_) {
        if (!overlaps(slot.tile->rect(), view)) continue;
        if (slot.add) {
            paint_add_tile(kit, p, slot);
            continue;
        }
        const GameVM& game = model.games[slot.game];
        // The cover source is passed only once the cover is ready; until then an empty string goes
        // to `paint_tile`.
        const bool ready = game.has_cover && kit.covers.ready(game.cover_src);
        paint_tile(kit, p, slot, ready ? game.cover_src : std::string(), settled);
    }
    for (const TileSlot& slot : tiles_) {
        if (slot.add || overlaps(slot.tile->rect(), view) || !overlaps(slot.tile->rect(), near)) continue;
        const GameVM& game = model.games[slot.game];
        // The answer is discarded here; only the call matters.
        if (game.has_cover) kit.covers.ready(game.cover_src);
    }
    paint_empty(kit, p);
    p.end_look(start, entrance, view);
    p.pop_clip();
    kit.paint_scrollbar(p, *body_);
}

void LibraryScreen::paint_topbar(ViewKit& kit, Painter& p) {
    const Theme& t = p.theme();
    p.drawing("launcher/icons/logo.svg", brand_logo_->rect());
    if (brand_name_->is_visible(true)) {
        TextStyle style = kBrandStyle;
        // The same 20 dp size as in `layout_topbar`, so the drawn text fits the measured rect.
        if (phone_) style.size_dp = 20.0f;
        const UiRect& name = brand_name_->rect();
        p.text(style, name.left, name.top, t.text, kBrandHead);
        // The accent is drawn right after the head, measured in the same style.
        p.text(style, name.left + p.text_width(style, kBrandHead), name.top, t.accent_text, kBrandAccent);
    }

    const UiRect& box = search_box_->rect();
    // A zero-width box, made when the bar is too crowded, is not drawn at all.
    if (box.width() > 0.0f) {
        const bool focused = search_box_->has_class("focused");
        p.fill(box, t.r_pill_dp, focused ? t.surface_2 : t.surface);
        // The focused border marks the focus as a ring does: the light accent is too pale on the page.
        p.stroke(box, t.r_pill_dp, 1.0f,
                 focused ? t.focus : (search_box_->is_hovered() ? t.line_strong : t.line));
        // A faded icon at 0.9 × 0.55 = 0.495.
        p.icon("launcher/icons/search.svg", search_icon_->rect(), t.icon.faded(0.9f * 0.55f));
        kit.paint_field(p, search_->rect(), "search", kSearchStyle, "Поиск игры", search_->is_focused(),
                        t.text);
        if (search_clear_->is_visible(true)) {
            const UiRect& clear = search_clear_->rect();
            p.fill(clear, t.r_pill_dp, search_clear_->is_hovered() ? t.surface_3 : t.clear_3);
            p.icon("launcher/icons/close.svg", centred(clear, p.dp(16.0f), p.dp(16.0f)), t.icon.faded(0.9f));
        }
    }

    btn_add_.paint(kit, p);
    btn_settings_.paint(kit, p);
    btn_theme_.paint(kit, p);
}

void LibraryScreen::paint_tile(ViewKit& kit, Painter& p, const TileSlot& slot,
                               const std::string& cover_source, bool settled) {
    const Theme& t = p.theme();
    const GameVM& game = kit.model.games[slot.game];
    const Interaction tile_state = kit.state(*slot.tile);
    // Keyboard focus raises the tile only while focus is shown; hover always does.
    const bool keys_focus = tile_state.focused && p.focus_visible();
    const bool raised = tile_state.hovered || keys_focus;
    // Keyed by game id, so an animation follows its game as tiles come and go. An entry is made on
    // the game's first paint.
    TileMotion& motion = motion_[game.id];
    motion.lift.set(raised ? 1.0f : 0.0f, p.time_s(), t.t_s);
    motion.play.set(raised ? 1.0f : 0.0f, p.time_s(), t.t_s);
    const float lift = motion.lift.value(p.time_s());

    // A game that cannot start stays in its place, faded, its caption saying why.
    const bool unplayable = !game.problem.empty();
    TileLook look{from_rgb(game.colour1), from_rgb(game.colour2), game.glyph, cover_source, glyph_dp_, lift,
                  settled && !unplayable};
    const DrawMark cover_start = p.begin_look();
    paint_tile_cover(p, slot.cover->rect(), look, tile_state);
    // Only the cover is faded, to 0.4, unmoved and unscaled. The caption stays sharp so its reason
    // can be read.
    if (unplayable) p.end_look(cover_start, {0.4f, 0.0f, 1.0f}, slot.cover->rect());

    if (slot.play->is_visible(true)) {
        const float shown = motion.play.value(p.time_s());
        if (shown > 0.0f) {
            // The button is placed again on the lifted cover so that it rises with it.
            const UiRect cover = lifted_cover(slot.cover->rect(), lift, p.dp_ratio());
            const float button = p.dp(44.0f);
            const UiRect play{cover.right - p.dp(12.0f) - button, cover.bottom - p.dp(12.0f) - button,
                              cover.right - p.dp(12.0f), cover.bottom - p.dp(12.0f)};
            const DrawMark start = p.begin_look();
            paint_button(
                p, play,
                {ButtonKind::primary, ButtonSize::normal, ButtonShape::round, {}, "launcher/icons/play.svg"},
                kit.state(*slot.play));
            // The button fades, slides and grows in with `shown`. Example: at 0.5 it is half
            // opaque, 3 dp down and at 0.95 scale.
            p.end_look(start, {shown, 6.0f * (1.0f - shown), 0.9f + 0.1f * shown}, play);
        }
    }
    p.text_in_box(kTileTitleStyle, slot.title->rect(), Align::start, t.text, game.title);
    p.text_in_box(kTileSubStyle, slot.sub->rect(), Align::start, unplayable ? t.danger_text : t.text_mute,
                  game.sub);
}

void LibraryScreen::paint_add_tile(ViewKit& kit, Painter& p, const TileSlot& slot) {
    const Theme& t = p.theme();
    const Interaction state = kit.state(*slot.tile);
    const bool lit = state.hovered || (state.focused && p.focus_visible());
    const UiRect& cover = slot.cover->rect();
    if (state.focused && p.focus_visible()) p.focus_ring(cover, t.r_lg_dp);
    p.icon("launcher/tile-add-frame.svg", cover, lit ? t.accent : t.line_strong);
    const TextStyle& style = kAddTileStyle;
    const float icon = p.dp(32.0f);
    const float line = p.line_height(style);
    // The icon, a 10 dp gap and a line of label are centred as one block. Example: a 180 dp cover
    // at top 0, a 32 dp icon and a 20 dp line give a top of (180 − 62) / 2 = 59.
    const float top = (cover.top + cover.bottom - icon - p.dp(10.0f) - line) * 0.5f;
    const float middle = (cover.left + cover.right) * 0.5f;
    p.icon(kPlusIcon, {middle - icon * 0.5f, top, middle + icon * 0.5f, top + icon}, t.icon.faded(0.6f));
    p.text_in_box(style, {cover.left, top + icon + p.dp(10.0f), cover.right, top + icon + p.dp(10.0f) + line},
                  Align::center, lit ? t.accent_text : t.text_dim, kAddLabel);
}

// Draws whichever empty panel is visible. The wrapped lines stack one line height apart from the
// top of the text rect `layout_empty` made.
void LibraryScreen::paint_empty(ViewKit& kit, Painter& p) {
    const Theme& t = p.theme();
    if (lib_empty_->is_visible(true)) {
        p.icon("launcher/icons/folder.svg", empty_icon_->rect(), t.icon.faded(0.35f));
        p.text_in_box(kEmptyTitleStyle, empty_title_->rect(), Align::center, t.text, kEmptyTitle);
        const UiRect& text = empty_text_->rect();
        float y = text.top;
        for (const std::string& line : empty_lines_) {
            p.text_in_box(kEmptyTextStyle, {text.left, y, text.right, y + p.line_height(kEmptyTextStyle)},
                          Align::center, t.text_dim, line);
            y += p.line_height(kEmptyTextStyle);
        }
        empty_add_.paint(kit, p);
        empty_demos_.paint(kit, p);
    }
    if (search_empty_->is_visible(true)) {
        p.text_in_box(kEmptyTitleStyle, search_empty_title_->rect(), Align::center, t.text, kNothingFound);
        const UiRect& text = search_empty_text_->rect();
        float y = text.top;
        for (const std::string& line : search_empty_lines_) {
            p.text_in_box(kEmptyTextStyle, {text.left, y, text.right, y + p.line_height(kEmptyTextStyle)},
                          Align::center, t.text_dim, line);
            y += p.line_height(kEmptyTextStyle);
        }
    }
}

}  // namespace velkoran::gui::launcher
