#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engines/tamrel/world/scene_object.h"
#include "engines/tamrel/world/text_renderer.h"

namespace tamrel {

// A block of UTF-16 text shown as a box on the canvas, laid out by a text renderer: the subtitle box
// ("Titres", kind 3) and the box of dialog answers ("Dialog", kind 4, which reports the line under the
// pointer). `rect`'s left and top are the box's place in canvas coordinates; the box stays there however
// the scene scrolls. Only the base record is saved: the text comes back from whoever sets it.
class StableObject final : public SceneObjectBase {
  public:
    // The dialog flag sets only the kind (4 instead of 3).
    StableObject(std::string name, std::int32_t cursor, std::int32_t z, bool visible, bool dialog);

    std::int32_t kind() const override { return kind_; }
    // Kind 4 is hit on its box while it holds lines; kind 3 tests its empty rect and is never hit.
    bool hit_test(std::int32_t x, std::int32_t y, std::int32_t camera_x,
                  std::int32_t camera_y) const override;
    std::size_t memory_estimate() const override;

    // Stores the settings (`colour`'s low three bytes are red, green, blue) and lays the text out again.
    void configure(ITextRenderer* renderer, const FontRecord* font, std::uint32_t colour,
                   bool bottom_anchored, int min_width, int min_height);
    // Nothing happens for the text already shown, so setting it on every frame costs a comparison.
    void set_text(std::u16string_view new_text);
    // Adds a line to the pending text; the shown text stays.
    void append_line(std::u16string_view line);
    // Shows the pending text, when there is any.
    void commit_pending();
    // Empties the pending and the shown text.
    void clear_text();
    // X and Y are scene coordinates (the canvas point plus the camera). Records the line under the point
    // (-1 for none), has the renderer repaint the lines that changed, and answers whether a line is there.
    bool update_hover(int X, int Y, int camera_x, int camera_y);

    struct DrawRect {
        SceneRect rect;                      // scene coordinates
        const TextImage* picture = nullptr;  // the laid-out box
    };
    // The box where the compositor, which subtracts the camera, paints it at its canvas place.
    DrawRect draw_rect(int camera_x, int camera_y) const;

    std::u16string text;
    std::u16string pending_text;
    std::int32_t line_count = 0;  // 1 + the line feeds of `text`; 0 for an empty text
    std::int32_t hovered_line = -1;
    ITextRenderer* renderer = nullptr;                  // not owned
    const FontRecord* font = nullptr;                   // owned by the renderer
    std::array<std::uint8_t, 3> colour{255, 255, 255};  // red, green, blue
    std::int32_t min_width = 0;
    std::int32_t min_height = 0;
    bool bottom_anchored = false;  // the box grows upward from `rect`'s top
    TextLayout text_layout;

  private:
    struct Rows {
        std::int64_t top = 0;
        std::int64_t bottom = 0;
    };
    // The box's rows in canvas coordinates.
    Rows box_rows() const;
    void relayout();
    // The texts and their pictures count toward the game's memory: a dialog's answers and their
    // subtitles are the game's to choose.
    void count_held();
    velkoran::GameMemoryShare held_;

    std::int32_t kind_;
};

}  // namespace tamrel
