#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engines/tamrel/resources/anim_frame.h"
#include "engines/tamrel/world/scene_object.h"

namespace tamrel {

namespace mult {
class MultReader;
}

// A sprite showing one entry of a mult animation. It is placed by its frame's own placement pair, by an
// explicit position (centre coordinates: origin at the scene's centre, y up), relative to the view
// (the cursor, toolbar tools) or fixed to the screen.
//
// The frame points into its reader's memory, which the resource manager's cache owns; the sprite keeps
// only a weak reference. The pointers are used only while that reader is alive and of the generation they
// were bound at (frame_current): evicting the file, trimming it or dropping its decoded chunks makes the
// next ensure_frame bind again.
class VisibleObject : public SceneObjectBase {
  public:
    struct Position {
        std::int32_t x = 0;
        std::int32_t y = 0;
        bool operator==(const Position&) const = default;
    };

    VisibleObject(std::string name, std::int32_t cursor, std::int32_t z, bool visible);
    ~VisibleObject() override;

    std::int32_t kind() const override { return object_kind::kSprite; }
    // The base body, then the visible body: string mult_path, int32 chunk, int32 entry, float32 scale.
    void save(velkoran::WriteStream& out) const override;
    void load(velkoran::ReadStream& in) override;
    bool hit_test(std::int32_t x, std::int32_t y, std::int32_t camera_x,
                  std::int32_t camera_y) const override;
    bool is_visible() const override { return visible && on_screen; }
    bool has_frame() const override { return frame_ready; }
    // The first of five placement rules that applies: hidden or unbound, view-anchored, screen-fixed,
    // placed by the frame, explicit position. Double precision throughout.
    void layout(const SceneView& view) override;
    void clear() override;
    void unload(ResourceManager& resources) override;
    std::size_t memory_estimate() const override;

    // An explicit position in centre coordinates; the frame's placement no longer applies.
    void set_position(std::int32_t x, std::int32_t y);
    // The position is relative to the view's centre (the cursor, toolbar tools).
    void set_screen_anchored(bool anchored);
    void set_screen_fixed(bool fixed) { screen_fixed = fixed; }
    // Shows entry `entry` of chunk `chunk` of the mult file; false (and nothing changed) for an empty
    // path, else whatever ensure_frame answers.
    bool set_frame(ResourceManager& resources, std::string_view path, std::int32_t chunk, std::int32_t entry);
    // Binds the frame of mult_path/chunk/entry unless the bound one is still valid. False without a mult
    // path or when the file cannot be had; true otherwise, even when the entry gave no usable frame.
    bool ensure_frame(ResourceManager& resources);
    // Takes the entry (links followed) from the reader; the placement pair comes from the entry as
    // addressed. False when there is no entry of a positive size.
    bool bind_frame(mult::MultReader& reader, std::int32_t chunk, std::int32_t entry);

    // A frame is bound and its reader is still the one it was bound from, at the same generation: only
    // then may `frame`'s pointers be read.
    bool frame_current() const;

    std::string mult_path;  // '\' separators
    std::int32_t chunk = 1;
    std::int32_t entry = 0;
    float scale = 1.0f;
    Position position;
    bool frame_placed = true;
    bool screen_anchored = false;
    bool screen_fixed = false;
    bool frame_has_placement = false;
    bool on_screen = false;
    bool frame_ready = false;
    AnimFrame frame;
    std::weak_ptr<mult::MultReader> reader;
    std::uint32_t reader_generation = 0;
    std::uint64_t reader_epoch = 0;  // the resource manager's mult cache epoch when `reader` was had
    std::string bound_path;
    std::int32_t bound_chunk = -1;
    std::int32_t bound_entry = -1;

  protected:
    void save_visible(velkoran::WriteStream& out) const;
    void load_visible(velkoran::ReadStream& in);

  private:
    // Forgets the frame and its reader; the bound path and numbers are the caller's.
    void drop_frame();
};

// A sprite fixed to the screen, part of every scene (the "Cursor" object, AddStable sprites, toolbar
// tools). The pointer never selects it through hit_test.
class StableSpriteObject : public VisibleObject {
  public:
    StableSpriteObject(std::string name, std::int32_t cursor, std::int32_t z, bool visible);

    std::int32_t kind() const override { return object_kind::kFixedSprite; }
    bool hit_test(std::int32_t, std::int32_t, std::int32_t, std::int32_t) const override { return false; }
};

}  // namespace tamrel
