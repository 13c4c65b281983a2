/*
 * Hit-testing, memory accounting and saved-game bodies for rectangular and polygon hotspots. The
 * scene registry passes canvas coordinates plus the camera offset to `hit_test`, which checks
 * `rect` for an `ActiveObject` and the outline for a `PassiveObject`. Each `save` writes the
 * subclass's own block first and then the shared base body, and `load` reads them back in the same
 * order. The game profile's object format bytes decide which optional bytes are present, so
 * writing and reading must run under the same profile or every later field shifts.
 */
#include "engines/tamrel/world/scene_object.h"

#include <utility>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/world/save_io.h"

namespace tamrel {

using namespace save_io;

bool rect_contains(const SceneRect& rect, std::int64_t x, std::int64_t y) {
    return rect.left < x && x < rect.right && rect.top < y && y < rect.bottom;
}

bool point_in_polygon(std::span<const std::int32_t> polygon, std::int64_t x, std::int64_t y) {
    if (polygon.size() < 6 || polygon.size() % 2 != 0) return false;
    const std::size_t n = polygon.size() / 2;
    // The nudge: compared only with the vertices after the one that raised it.
    for (std::size_t i = 0; i < n; ++i)
        if (polygon[2 * i + 1] == y) ++y;
    // Worked nudge: with vertex ys 0, 5, 6 and a test y of 5, vertex 1 raises y to 6, then vertex
    // 2 matches 6 and raises it to 7.
    bool inside = false;
    for (std::size_t i = 0; i < n; ++i) {
        // `j` wraps to 0 for the last vertex, so the closing edge back to the first point is
        // tested too.
        const std::size_t j = (i + 1) % n;
        const std::int64_t xi = polygon[2 * i];
        const std::int64_t yi = polygon[2 * i + 1];
        const std::int64_t xj = polygon[2 * j];
        const std::int64_t yj = polygon[2 * j + 1];
        // The strict bounds skip horizontal edges, so `yj - yi` below is never zero.
        if (!((yi < y && y < yj) || (yj < y && y < yi))) continue;
        const double cross =
            static_cast<double>(y - yi) / static_cast<double>(yj - yi) * static_cast<double>(xj - xi) +
            static_cast<double>(xi);
        // Only crossings strictly to the right of x count, so the ray runs toward +x.
        if (cross > static_cast<double>(x)) inside = !inside;
    }
    return inside;
}

SceneObjectBase::SceneObjectBase(std::string name_, std::int32_t cursor_, std::int32_t z_, bool visible_)
    : name(std::move(name_)), z(z_), cursor(cursor_), visible(visible_), wide_cursor(cursor_ > 4) {}

void SceneObjectBase::set_cursor(std::int32_t number) {
    cursor = number;
    wide_cursor = number > 4;
}

void SceneObjectBase::save(velkoran::WriteStream& out) const {
    save_base(out);
}

void SceneObjectBase::load(velkoran::ReadStream& in) {
    load_base(in);
}

// Base body:
//   string name | int32 left, top, right, bottom | int32 z | int32 cursor | u8 visible
//   | u8 wide_cursor (only with the first object format byte)
void SceneObjectBase::save_base(velkoran::WriteStream& out) const {
    write_string(out, name);
    write_rect_z_cursor(out, rect, z, cursor);
    // The raw byte read from the save is handed to `flag_byte` next to the flag.
    write_byte(out, flag_byte(visible, saved_visible_byte));
    if (object_save_format()[0] != 0) write_byte(out, flag_byte(wide_cursor, saved_wide_cursor_byte));
}

void SceneObjectBase::load_base(velkoran::ReadStream& in) {
    name = read_string(in, "scene object name");
    read_rect_z_cursor(in, rect, z, cursor);
    // Any nonzero byte means visible; the exact byte is kept for writing back.
    saved_visible_byte = read_byte(in);
    visible = saved_visible_byte != 0;
    if (object_save_format()[0] != 0) {
        saved_wide_cursor_byte = read_byte(in);
        wide_cursor = saved_wide_cursor_byte != 0;
    } else {
        // The format has no byte for it: it follows the cursor number, as at creation.
        saved_wide_cursor_byte = 0;
        wide_cursor = cursor > 4;
    }
}

ActiveObject::ActiveObject(std::string name_, std::int32_t left, std::int32_t top, std::int32_t right,
                           std::int32_t bottom, std::int32_t cursor_, std::int32_t z_, bool visible_)
    : SceneObjectBase(std::move(name_), cursor_, z_, visible_) {
    rect = {left, top, right, bottom};
}

// [u8 extra_flag | int32 x 4 extra_values (only with the second object format byte)] | base body
void ActiveObject::save(velkoran::WriteStream& out) const {
    // This optional block comes before the base body, so `load` must test the same format byte
    // before reading the base.
    if (object_save_format()[1] != 0) {
        write_byte(out, flag_byte(extra_flag, saved_extra_flag_byte));
        for (const std::int32_t value : extra_values)
            write_int32(out, value);
    }
    save_base(out);
}

void ActiveObject::load(velkoran::ReadStream& in) {
    if (object_save_format()[1] != 0) {
        saved_extra_flag_byte = read_byte(in);
        extra_flag = saved_extra_flag_byte != 0;
        for (std::int32_t& value : extra_values)
            value = read_int32(in);
    }
    load_base(in);
}

bool ActiveObject::hit_test(std::int32_t x, std::int32_t y, std::int32_t camera_x,
                            std::int32_t camera_y) const {
    if (!visible) return false;
    // The sum is taken in 64 bits so a large camera offset cannot overflow int32.
    return rect_contains(rect, std::int64_t{x} + camera_x, std::int64_t{y} + camera_y);
}

PassiveObject::PassiveObject(std::string name_, std::vector<std::int32_t> polygon_, std::int32_t cursor_,
                             std::int32_t z_, bool visible_)
    : SceneObjectBase(std::move(name_), cursor_, z_, visible_), polygon(std::move(polygon_)) {
    count_polygon();
}

void PassiveObject::count_polygon() {
    // Counts capacity, not size; each call replaces the amount held before.
    held_.set(polygon.capacity() * sizeof(std::int32_t));
}

// u32 count n | int32 x n polygon | base body
void PassiveObject::save(velkoran::WriteStream& out) const {
    // The size is stored as a 32-bit count.
    write_int32(out, static_cast<std::int32_t>(static_cast<std::uint32_t>(polygon.size())));
    for (const std::int32_t value : polygon)
        write_int32(out, value);
    save_base(out);
}

void PassiveObject::load(velkoran::ReadStream& in) {
    const std::uint32_t count = save_io::read_count(in, 4, "PassiveObject polygon");
    polygon.assign(count, 0);
    // The share is updated to the new capacity before the values are read.
    count_polygon();
    for (std::int32_t& value : polygon)
        value = read_int32(in);
    load_base(in);
}

bool PassiveObject::hit_test(std::int32_t x, std::int32_t y, std::int32_t camera_x,
                             std::int32_t camera_y) const {
    if (!visible) return false;
    return point_in_polygon(polygon, std::int64_t{x} + camera_x, std::int64_t{y} + camera_y);
}

std::size_t PassiveObject::memory_estimate() const {
    // Capacities, not sizes, so space reserved but unused is included.
    return sizeof(PassiveObject) + name.capacity() + polygon.capacity() * sizeof(std::int32_t);
}

}  // namespace tamrel
