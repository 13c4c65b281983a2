#include "engines/tamrel/world/visible_object.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "engines/tamrel/resources/mult_reader.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/world/draw_entry.h"
#include "engines/tamrel/world/save_io.h"

namespace tamrel {

using namespace save_io;

namespace {

// A coordinate worked out in double precision, saturated to int32 (NaN gives 0) so that absurd positions
// or frames from a damaged file cannot overflow.
std::int32_t to_coordinate(double value) {
    if (std::isnan(value)) return 0;
    constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
    constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(value, kLowest, kHighest));
}

std::int32_t add_saturated(std::int32_t a, std::int32_t b) {
    return to_coordinate(static_cast<double>(a) + static_cast<double>(b));
}

// A rectangle (in scene coordinates) reaches into the view of a camera at (cx, cy).
bool reaches_view(const SceneRect& rect, const SceneView& view) {
    return std::int64_t{rect.left} - view.camera_x < view.view_width &&
           std::int64_t{rect.top} - view.camera_y < view.view_height && view.camera_x < rect.right &&
           view.camera_y < rect.bottom;
}

}  // namespace

VisibleObject::VisibleObject(std::string name_, std::int32_t cursor_, std::int32_t z_, bool visible_)
    : SceneObjectBase(std::move(name_), cursor_, z_, visible_) {}

VisibleObject::~VisibleObject() = default;

void VisibleObject::save(velkoran::WriteStream& out) const {
    save_base(out);
    save_visible(out);
}

void VisibleObject::load(velkoran::ReadStream& in) {
    load_base(in);
    load_visible(in);
}

// Visible body: string mult_path | int32 chunk | int32 entry | float32 scale
void VisibleObject::save_visible(velkoran::WriteStream& out) const {
    write_string(out, mult_path);
    write_int32(out, chunk);
    write_int32(out, entry);
    write_float32(out, scale);
}

void VisibleObject::load_visible(velkoran::ReadStream& in) {
    mult_path = read_string(in, "sprite mult path");
    chunk = read_int32(in);
    entry = read_int32(in);
    scale = read_float32(in);
}

bool VisibleObject::hit_test(std::int32_t x, std::int32_t y, std::int32_t camera_x,
                             std::int32_t camera_y) const {
    if (!is_visible() || !frame_ready) return false;
    return rect_contains(rect, std::int64_t{x} + camera_x, std::int64_t{y} + camera_y);
}

void VisibleObject::layout(const SceneView& view) {
    if (!visible || !frame_ready) {
        on_screen = false;
        return;
    }
    const double fw = frame.width;
    const double fh = frame.height;
    const double s = scale;
    const double px = frame.offset_x;
    const double py = frame.offset_y;
    const double x = position.x;
    const double y = position.y;
    const double vw = view.view_width;
    const double vh = view.view_height;
    const double cx = view.camera_x;
    const double cy = view.camera_y;

    if (screen_anchored) {
        // Relative to the view's centre, at natural size.
        rect.left = to_coordinate(std::floor(vw / 2 + x + cx - std::floor(fw / 2) + 0.5));
        rect.top = to_coordinate(std::floor(vh / 2 - y + cy - std::ceil(fh / 2) + 0.5));
        rect.right = add_saturated(rect.left, frame.width);
        rect.bottom = add_saturated(rect.top, frame.height);
        on_screen = reaches_view(rect, view);
        return;
    }
    if (screen_fixed) {
        if (!frame_has_placement) {
            on_screen = false;
            return;
        }
        // Placed on the canvas by the frame and moved with the camera, so it keeps its canvas place.
        const double l = std::floor(vw / 2 + px - std::floor(fw * s / 2) + 0.5);
        const double t = std::floor(vh / 2 - py - std::ceil(fh * s / 2) + 0.5);
        const double w = scaled_length(frame.width, scale);
        const double h = scaled_length(frame.height, scale);
        rect = {to_coordinate(cx + l), to_coordinate(cy + t), to_coordinate(cx + l + w),
                to_coordinate(cy + t + h)};
        on_screen = l < vw && t < vh && l + w > 0 && t + h > 0;
        return;
    }
    if (frame_placed) {
        if (!frame_has_placement) {
            on_screen = true;
            return;
        }
        const double ww = view.scene_width;
        const double wh = view.scene_height;
        const double left = std::floor(ww / 2 + px - std::floor(fw * s / 2) + 0.5);
        const double top = std::floor(wh / 2 - py - std::ceil(fh * s / 2) + 0.5);
        rect = {to_coordinate(left), to_coordinate(top),
                to_coordinate(left + scaled_length(frame.width, scale)),
                to_coordinate(top + scaled_length(frame.height, scale))};
        on_screen = reaches_view(rect, view);
        return;
    }
    // An explicit position. The camera is taken off here and again by the compositor, so such a sprite
    // crosses the canvas at twice the background's speed, as it always has.
    const double centre_x = x + static_cast<double>(view.scene_width) / 2 - cx;
    const double centre_y = static_cast<double>(view.scene_height) / 2 - y - cy;
    rect = {to_coordinate(std::floor(centre_x - std::floor(fw / 2))),
            to_coordinate(std::floor(centre_y - std::floor(fh / 2))),
            to_coordinate(std::ceil(centre_x + std::ceil(fw / 2))),
            to_coordinate(std::ceil(centre_y + std::ceil(fh / 2)))};
    on_screen = reaches_view(rect, view);
}

void VisibleObject::drop_frame() {
    frame = AnimFrame{};
    frame_has_placement = false;
    on_screen = false;
    frame_ready = false;
    reader.reset();
}

void VisibleObject::clear() {
    mult_path.clear();
    drop_frame();
    frame_placed = true;
    bound_path.clear();
    rect = {};
    bound_chunk = -1;
    bound_entry = -1;
}

void VisibleObject::unload(ResourceManager& resources) {
    drop_frame();
    reader_generation = 0;
    bound_path.clear();
    bound_chunk = -1;
    bound_entry = -1;
    // Other sprites of the same file notice the new generation and bind again when next used.
    if (!mult_path.empty()) resources.trim_mult(mult_path);
}

std::size_t VisibleObject::memory_estimate() const {
    return sizeof(VisibleObject) + name.capacity() + mult_path.capacity() + bound_path.capacity();
}

void VisibleObject::set_position(std::int32_t x, std::int32_t y) {
    position = {x, y};
    frame_placed = false;
}

void VisibleObject::set_screen_anchored(bool anchored) {
    screen_anchored = anchored;
    if (anchored) frame_placed = false;
}

bool VisibleObject::set_frame(ResourceManager& resources, std::string_view path, std::int32_t chunk_,
                              std::int32_t entry_) {
    if (path.empty()) return false;
    // Animations show a frame of the same file on every step: the path is made again only when it changes.
    if (!is_normalised_form_of(mult_path, path)) mult_path = normalise_resource_name(path);
    chunk = chunk_;
    entry = entry_;
    return ensure_frame(resources);
}

bool VisibleObject::ensure_frame(ResourceManager& resources) {
    if (mult_path.empty()) {
        drop_frame();
        bound_path.clear();
        bound_chunk = -1;
        bound_entry = -1;
        return false;
    }
    // The reader bound last is what load_mult would answer while the cache has let no reader go since.
    const bool same_path = is_normalised_form_of(bound_path, mult_path);
    std::shared_ptr<mult::MultReader> source;
    if (same_path && reader_epoch == resources.mult_cache_epoch()) source = reader.lock();
    const bool same_reader = source != nullptr;
    if (!source) {
        source = resources.load_mult(mult_path);
        if (!source) {
            drop_frame();
            return false;
        }
    }
    reader_epoch = resources.mult_cache_epoch();
    if (bound_chunk == chunk && bound_entry == entry && same_path &&
        (same_reader || reader.lock() == source) && reader_generation == source->generation()) {
        return true;
    }
    bind_frame(*source, chunk, entry);
    reader = source;
    reader_generation = source->generation();
    if (!same_path) bound_path = normalise_resource_name(mult_path);
    bound_chunk = chunk;
    bound_entry = entry;
    return true;
}

bool VisibleObject::bind_frame(mult::MultReader& source, std::int32_t chunk_, std::int32_t entry_) {
    const mult::MultEntry* resolved = source.resolve_entry(chunk_, entry_);
    if (resolved == nullptr || resolved->width <= 0 || resolved->height <= 0) {
        frame = AnimFrame{};
        frame_ready = false;
        on_screen = false;
        frame_has_placement = false;
        return false;
    }
    // The placement pair belongs to the entry as addressed, before links were followed.
    const mult::MultEntry* addressed = source.entry(chunk_, entry_);
    const mult::MultEntry& placement = addressed != nullptr ? *addressed : *resolved;
    source.open();
    frame = anim_frame_of(*resolved, placement, source.palette());
    frame_has_placement = frame.offset_x != 0.0f || frame.offset_y != 0.0f;
    frame_ready = frame.packed_size != 0 && frame.palette_count != 0;
    on_screen = frame_ready;
    return frame_ready;
}

bool VisibleObject::frame_current() const {
    if (!frame_ready) return false;
    const std::shared_ptr<mult::MultReader> source = reader.lock();
    return source && source->generation() == reader_generation;
}

StableSpriteObject::StableSpriteObject(std::string name_, std::int32_t cursor_, std::int32_t z_,
                                       bool visible_)
    : VisibleObject(std::move(name_), cursor_, z_, visible_) {
    set_screen_fixed(true);
}

}  // namespace tamrel
