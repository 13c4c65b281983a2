#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engines/tamrel/world/subtitle_table.h"

namespace tamrel {

class ITextRenderer;
class ResourceManager;
class SceneRegistry;
class StableObject;
struct FontRecord;

// The scene's two text boxes, "Titres" (the subtitle of the sound playing) and "Dialog" (the player's
// answers), and the subtitles table that feeds both. The boxes are persistent objects of the registry.
class SceneTexts {
  public:
    explicit SceneTexts(SceneRegistry& registry) : registry_(registry) {}
    SceneTexts(const SceneTexts&) = delete;
    SceneTexts& operator=(const SceneTexts&) = delete;

    // Replaces the table with the named resource's and makes sure both text boxes exist; an earlier
    // table stays when the resource is missing or invalid (false).
    bool load_subtitles(ResourceManager& resources, std::string_view name);
    // The renderer (not owned; it outlives the registry's use of it) and its font file: opens the two
    // fonts (16 and 18 points) and makes and configures both text boxes.
    void set_text_renderer(ITextRenderer* renderer, std::string_view font);
    // Creates whichever of the two boxes is missing (persistent, kept on a new game, at its layout) and
    // configures both when a renderer is set. A box moved since stays where it is.
    void ensure_text_objects();
    // A sound started or resumed: its subtitle, when `enabled` (game option 5).
    void titres_show(std::string_view sound_name, bool enabled);
    // A sound paused or ended: its subtitle goes when it showed it.
    void titres_clear(std::string_view sound_name);
    // Shows the subtitle that goes with the playing sounds again (their timing moves on).
    void titres_refresh();
    // With a key: its text becomes one more pending line of "Dialog" (true when it had one); with none,
    // the lines go.
    bool dialog_set(std::optional<std::string_view> key);
    // Shows the pending lines of "Dialog", when there are any.
    void dialog_show();
    // A canvas point: records the line of "Dialog" under it (highlighted) and answers whether there is one.
    bool dialog_line_at(std::int32_t x, std::int32_t y);
    // The line of "Dialog" under the pointer; -1 for none or without the box.
    std::int32_t dialog_hovered_line();
    // The two text boxes; null when no object of the name is a text box.
    StableObject* titres_object();
    StableObject* dialog_object();

    // The sizes of the font the two boxes are drawn in, which set_text_renderer opens.
    static std::array<int, 2> font_sizes();

    std::optional<SubtitleTable> subtitles;   // absent until a subtitles file loaded
    ITextRenderer* text_renderer = nullptr;   // not owned
    const FontRecord* titres_font = nullptr;  // owned by the renderer
    const FontRecord* dialog_font = nullptr;
    std::string font_path;
    std::array<std::int32_t, 4> titres_layout{115, 20, 400, 0};  // x, y, width, height
    std::array<std::int32_t, 4> dialog_layout{40, 580, 400, 0};

  private:
    SceneRegistry& registry_;
};

}  // namespace tamrel
