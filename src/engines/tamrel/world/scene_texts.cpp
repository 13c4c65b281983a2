/*
 * Manages the two persistent text boxes, "Titres" for subtitles and "Dialog", which live in the
 * scene registry like other objects and are found there by name on every call. set_text_renderer
 * opens one font per box, and ensure_text_objects creates any missing box and configures it;
 * load_subtitles loads the table that both boxes draw from. Subtitle calls select or clear an
 * entry in that table and push its text to the Titres box, while dialog calls append lines looked
 * up by key, commit them and track the line under the pointer. While a box or the subtitle table
 * is missing, the calls do nothing or report false or -1.
 */
#include "engines/tamrel/world/scene_texts.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "engines/tamrel/world/int32_bounds.h"
#include "engines/tamrel/world/scene_registry.h"
#include "engines/tamrel/world/text_object.h"
#include "engines/tamrel/world/text_renderer.h"
#include "platform/log.h"

namespace tamrel {

using velkoran::LogLevel;

namespace {

constexpr const char* kTitresName = "Titres";
constexpr const char* kDialogName = "Dialog";
constexpr std::int32_t kTextBoxZ = 4;
constexpr std::uint32_t kTextBoxWhite = 0xFFFFFF;
// Point sizes passed to open_font for each box, and reported by font_sizes.
constexpr int kTitresPoints = 16;
constexpr int kDialogPoints = 18;

// The selected subtitle, or an empty text.
std::u16string_view current_text(const SubtitleTable& table) {
    // No selection gives an empty text rather than nothing, so titres_refresh still sets the box's
    // text.
    return table.current().value_or(std::u16string_view());
}

}  // namespace

StableObject* SceneTexts::titres_object() {
    return dynamic_cast<StableObject*>(registry_.find(kTitresName));
}

StableObject* SceneTexts::dialog_object() {
    return dynamic_cast<StableObject*>(registry_.find(kDialogName));
}

// Runs after the renderer or the subtitle table changes. A missing box is created as a persistent
// object kept on new games and placed at the first two layout values; every box that is a
// StableObject then gets its font, white text and the last two layout values. With no renderer,
// boxes are still created but left unconfigured.
void SceneTexts::ensure_text_objects() {
    struct Box {
        const char* name;
        bool dialog;
        const std::array<std::int32_t, 4>& layout;
        const FontRecord* font;
    };
    for (const Box& box : {Box{kTitresName, false, titres_layout, titres_font},
                           Box{kDialogName, true, dialog_layout, dialog_font}}) {
        SceneObjectBase* found = registry_.find(box.name);
        if (found == nullptr) {
            auto made = std::make_unique<StableObject>(box.name, 0, kTextBoxZ, true, box.dialog);
            made->rect.left = box.layout[0];
            made->rect.top = box.layout[1];
            made->keep_on_new_game = true;
            found = made.get();
            registry_.add_persistent_object(std::move(made));
        }
        auto* text = dynamic_cast<StableObject*>(found);
        // An object of that name that is not a StableObject is left untouched.
        if (text == nullptr || text_renderer == nullptr) continue;
        text->configure(text_renderer, box.font, kTextBoxWhite, box.dialog, box.layout[2], box.layout[3]);
    }
}

std::array<int, 2> SceneTexts::font_sizes() {
    return {kTitresPoints, kDialogPoints};
}

void SceneTexts::set_text_renderer(ITextRenderer* renderer, std::string_view font) {
    text_renderer = renderer;
    font_path.assign(font);
    // Both sizes are opened from the same file; a null renderer leaves both fonts null.
    titres_font = renderer != nullptr ? renderer->open_font(font_path, kTitresPoints) : nullptr;
    dialog_font = renderer != nullptr ? renderer->open_font(font_path, kDialogPoints) : nullptr;
    // The game's font may have been stood in for: the save thumbnails' time is drawn in the one in use.
    if (dialog_font != nullptr && !dialog_font->path.empty()) font_path = dialog_font->path;
    ensure_text_objects();
}

bool SceneTexts::load_subtitles(ResourceManager& resources, std::string_view name) {
    std::optional<SubtitleTable> table = read_subtitles(resources, name);
    // A failed read keeps the previous table, and the boxes are left as they were.
    if (!table) {
        velkoran::log(LogLevel::Warning, "load_subtitles: '%.*s' missing or invalid", length_of(name),
                      name.data());
        return false;
    }
    subtitles = std::move(table);
    ensure_text_objects();
    velkoran::log(LogLevel::Info, "load_subtitles: '%.*s' - %zu entries", length_of(name), name.data(),
                  subtitles->size());
    return true;
}

void SceneTexts::titres_show(std::string_view sound_name, bool enabled) {
    if (!subtitles) return;
    subtitles->select(sound_name, enabled);
    titres_refresh();
}

void SceneTexts::titres_clear(std::string_view sound_name) {
    if (!subtitles) return;
    subtitles->clear_if_current(sound_name);
    titres_refresh();
}

void SceneTexts::titres_refresh() {
    if (!subtitles) return;
    if (StableObject* titres = titres_object()) titres->set_text(current_text(*subtitles));
}

bool SceneTexts::dialog_set(std::optional<std::string_view> key) {
    StableObject* dialog = dialog_object();
    if (dialog == nullptr || !subtitles) return false;
    // With no key the dialog text is cleared; the call still reports false because no line was
    // added.
    if (!key) {
        dialog->clear_text();
        return false;
    }
    const std::optional<std::u16string_view> line = subtitles->find_by_name(*key);
    if (!line) return false;
    // Each found line is appended to the box; dialog_show later calls commit_pending on it.
    dialog->append_line(*line);
    return true;
}

void SceneTexts::dialog_show() {
    if (StableObject* dialog = dialog_object()) dialog->commit_pending();
}

bool SceneTexts::dialog_line_at(std::int32_t x, std::int32_t y) {
    StableObject* dialog = dialog_object();
    if (dialog == nullptr) return false;
    // The pointer position comes in canvas coordinates; adding the camera scroll in 64 bits gives
    // scene coordinates, which are narrowed to int for update_hover, and the scroll is passed
    // along too.
    const std::int64_t scene_x = std::int64_t{x} + registry_.camera.scroll_x;
    const std::int64_t scene_y = std::int64_t{y} + registry_.camera.scroll_y;
    return dialog->update_hover(static_cast<int>(scene_x), static_cast<int>(scene_y),
                                registry_.camera.scroll_x, registry_.camera.scroll_y);
}

std::int32_t SceneTexts::dialog_hovered_line() {
    const StableObject* dialog = dialog_object();
    // -1 stands for no dialog box; otherwise the box's own hovered line is returned as stored.
    return dialog != nullptr ? dialog->hovered_line : -1;
}

}  // namespace tamrel
