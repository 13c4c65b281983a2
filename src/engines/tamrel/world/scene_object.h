#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engines/tamrel/world/scene_rect.h"
#include "platform/game_memory_share.h"
#include "platform/stream.h"

namespace tamrel {

class ResourceManager;
struct LevelRecord;

// The kind numbers of scene objects; each is also the object's tag in saved games. Kind 6 is a hero in
// pick results; no scene object has it.
namespace object_kind {
inline constexpr std::int32_t kSprite = 1;          // VisibleObject
inline constexpr std::int32_t kFixedSprite = 2;     // StableSpriteObject
inline constexpr std::int32_t kTitresText = 3;      // the "Titres" text box
inline constexpr std::int32_t kDialogText = 4;      // the "Dialog" text box
inline constexpr std::int32_t kToolbar = 5;         // CToolbar
inline constexpr std::int32_t kHero = 6;            // pick results only
inline constexpr std::int32_t kRectHotspot = 7;     // ActiveObject
inline constexpr std::int32_t kPolygonHotspot = 8;  // PassiveObject
}  // namespace object_kind

// What the program counts against the game's memory limit for each scene object, besides its name: its
// record, its index entry, its places in the draw lists.
inline constexpr std::uint64_t kCountedObjectBytes = 512;

// What laying out and hit-testing a scene needs: the scene's size (the background's, or the canvas's
// without one), the view's (the canvas) and the camera's offset in scene pixels.
struct SceneView {
    std::int32_t scene_width = 800;
    std::int32_t scene_height = 600;
    std::int32_t view_width = 800;
    std::int32_t view_height = 600;
    std::int32_t camera_x = 0;
    std::int32_t camera_y = 0;
};

// True when left < x < right and top < y < bottom: points on an edge are outside, and an empty or
// inverted rectangle holds nothing.
bool rect_contains(const SceneRect& rect, std::int64_t x, std::int64_t y);
// Even-odd crossings of a polygon given as x0, y0, x1, y1, ...; false for fewer than three points or an
// odd count. A test y equal to a vertex's y is raised by one for the vertices after it, so a ray through
// a vertex never counts its two edges twice.
bool point_in_polygon(std::span<const std::int32_t> polygon, std::int64_t x, std::int64_t y);

// Anything a scene shows or lets the player click besides heroes and animations. Owned by the scene
// registry, which finds objects by name, lays them out, hit-tests, saves and loads them through these
// operations. Coordinates of `rect` are scene coordinates.
class SceneObjectBase {
  public:
    SceneObjectBase(std::string name, std::int32_t cursor, std::int32_t z, bool visible);
    virtual ~SceneObjectBase() = default;
    SceneObjectBase(const SceneObjectBase&) = delete;
    SceneObjectBase& operator=(const SceneObjectBase&) = delete;

    // The object's kind (object_kind), also its tag in saved games.
    virtual std::int32_t kind() const = 0;
    // The object's body in a saved game; the tag is written and read by the caller.
    virtual void save(velkoran::WriteStream& out) const;
    virtual void load(velkoran::ReadStream& in);
    // x and y are canvas coordinates; the point tested is (x + camera_x, y + camera_y).
    virtual bool hit_test(std::int32_t x, std::int32_t y, std::int32_t camera_x,
                          std::int32_t camera_y) const = 0;
    virtual bool is_visible() const { return visible; }
    virtual bool has_frame() const { return false; }
    // Brings `rect` up to date for the scene, the view and the camera.
    virtual void layout(const SceneView& view) {}
    // The script's Clear.
    virtual void clear() {}
    // Leaving the object's level: decoded picture data goes, what brings it back stays.
    virtual void unload(ResourceManager& resources) {}
    virtual std::size_t memory_estimate() const { return sizeof(SceneObjectBase) + name.capacity(); }
    virtual void show() { visible = true; }
    virtual void hide() { visible = false; }

    // Sets the cursor number and `wide_cursor` with it (the script's ChangeCursor).
    void set_cursor(std::int32_t number);

    std::string name;  // as the script gave it; looked up with ASCII letters folded
    SceneRect rect;
    std::int32_t z = 0;  // smaller is nearer the viewer
    std::int32_t cursor = 0;
    bool visible = true;
    bool wide_cursor = false;  // cursor > 4; only carried through saves
    std::uint8_t saved_visible_byte = 0;
    std::uint8_t saved_wide_cursor_byte = 0;
    LevelRecord* level = nullptr;  // null for persistent objects
    bool persistent = false;       // part of every scene
    bool keep_on_new_game = false;

  protected:
    // The body every object shares: name, rect, z, cursor, the visible byte and, when the profile's
    // first object format byte is set, the wide-cursor byte.
    void save_base(velkoran::WriteStream& out) const;
    void load_base(velkoran::ReadStream& in);
};

// A rectangular hotspot: `rect` is the clickable area.
class ActiveObject final : public SceneObjectBase {
  public:
    ActiveObject(std::string name, std::int32_t left, std::int32_t top, std::int32_t right,
                 std::int32_t bottom, std::int32_t cursor, std::int32_t z, bool visible);

    std::int32_t kind() const override { return object_kind::kRectHotspot; }
    // With the profile's second object format byte, the extra block goes before the base body.
    void save(velkoran::WriteStream& out) const override;
    void load(velkoran::ReadStream& in) override;
    bool hit_test(std::int32_t x, std::int32_t y, std::int32_t camera_x,
                  std::int32_t camera_y) const override;

    // Kept for saved games only.
    std::array<std::int32_t, 4> extra_values{};
    bool extra_flag = false;
    std::uint8_t saved_extra_flag_byte = 0;
};

// A polygon hotspot. Its `rect` stays empty, so a pick gives no position for it.
class PassiveObject final : public SceneObjectBase {
  public:
    PassiveObject(std::string name, std::vector<std::int32_t> polygon, std::int32_t cursor, std::int32_t z,
                  bool visible);

    std::int32_t kind() const override { return object_kind::kPolygonHotspot; }
    // The polygon (count, then the ints) goes before the base body.
    void save(velkoran::WriteStream& out) const override;
    void load(velkoran::ReadStream& in) override;
    bool hit_test(std::int32_t x, std::int32_t y, std::int32_t camera_x,
                  std::int32_t camera_y) const override;
    std::size_t memory_estimate() const override;

    std::vector<std::int32_t> polygon;  // x0, y0, x1, y1, ... in scene coordinates

  private:
    // The outline counts toward the game's memory besides the object's record: it may be long.
    void count_polygon();
    velkoran::GameMemoryShare held_;
};

}  // namespace tamrel
