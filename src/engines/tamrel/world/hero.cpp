/*
 * Runs a hero's walking figure: it names the stop and walk animations under a base folder, binds
 * frames from MULT readers by chunk and entry, places the hero's rectangle, and steps it along a
 * path with timing, perspective scale and footstep sounds. set_frame keeps the bound frame tied to
 * the reader's generation, so refresh_frame does real work only after the reader changed.
 * walk_step moves through the path from its last point toward index 0. save and load write and
 * read the fields in one fixed order.
 */
#include "engines/tamrel/world/hero.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engines/tamrel/media/sound_manager.h"
#include "engines/tamrel/resources/mult_reader.h"
#include "engines/tamrel/resources/perspective.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/scene_mask.h"
#include "engines/tamrel/world/save_io.h"

namespace tamrel {

namespace {

// Forward slashes become backslashes, so "a/b" and "a\b" name the same resource.
std::string backslashed(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

std::int32_t floor_to_int(double value) {
    return static_cast<std::int32_t>(std::floor(value));
}

}  // namespace

std::string join_anim_path(std::string_view base, std::string_view file) {
    std::string out = backslashed(base);
    // Adds one separator unless the base already ends in one, so an empty base gives a leading
    // backslash. Example: "hero" and "walk0.mult" give "hero\walk0.mult".
    if (out.empty() || out.back() != '\\') out.push_back('\\');
    out += backslashed(file);
    return out;
}

void Hero::load_anim_set(ResourceManager& resources, std::string_view base, std::int32_t footprint_radius,
                         const std::vector<std::int32_t>& frame_rates) {
    // The previous set's names are handed to evict before they are overwritten.
    if (!stop_anim.empty()) resources.evict(stop_anim);
    for (const std::string& walk : walk_anims)
        if (!walk.empty()) resources.evict(walk);
    stop_anim = join_anim_path(base, "stop.mult");
    for (std::int32_t d = 0; d < kHeroDirections; ++d) {
        char file[32];
        std::snprintf(file, sizeof file, "walk%d.mult", static_cast<int>(d));
        walk_anims[d] = join_anim_path(base, file);
        // A missing or non-positive rate gives kDefaultFrameDelayMs. Example: a rate of 12 gives
        // 1000 / 12 = 83 ms per frame.
        const std::int32_t rate = static_cast<std::size_t>(d) < frame_rates.size() ? frame_rates[d] : 0;
        frame_delay_ms[d] = rate >= 1 ? 1000 / rate : kDefaultFrameDelayMs;
    }
    radius = footprint_radius;
}

void Hero::set_step_cues(const std::vector<std::vector<std::int32_t>>& lists) {
    for (std::int32_t d = 0; d < kHeroDirections; ++d) {
        step_cue_count[d] = 0;
        step_cues[d] = {};
        if (static_cast<std::size_t>(d) >= lists.size()) continue;
        const std::vector<std::int32_t>& values = lists[d];
        // Values are read in (frame, sound) pairs and at most kMaxStepCues pairs are kept; an odd
        // trailing value is ignored, so 7 values give 3 cues.
        const std::int32_t pairs =
            static_cast<std::int32_t>(std::min<std::size_t>(values.size() / 2, kMaxStepCues));
        for (std::int32_t i = 0; i < pairs; ++i)
            step_cues[d][i] = {values[2 * i], values[2 * i + 1]};
        step_cue_count[d] = pairs;
    }
}

void Hero::preload_anims(ResourceManager& resources) {
    if (!stop_anim.empty()) resources.load_mult(stop_anim);
    for (const std::string& walk : walk_anims)
        if (!walk.empty()) resources.load_mult(walk);
}

bool Hero::set_frame(ResourceManager& resources, std::string_view path, std::int32_t chunk_,
                     std::int32_t entry_) {
    const std::string name_ = backslashed(path);
    std::shared_ptr<mult::MultReader> source;
    // An empty path loads nothing, so the call fails at the check after the fast path.
    if (!name_.empty()) source = resources.load_mult(name_);
    // Fast path: the same name, chunk and entry on the same live reader and generation only
    // refreshes the rectangle.
    if (has_frame && chunk_ == chunk && entry_ == entry && name_ == mult_name && source &&
        reader.lock() == source && reader_generation == source->generation()) {
        update_rect();
        return true;
    }
    if (!source) return false;
    chunk = chunk_;
    entry = entry_;
    const mult::MultEntry* resolved = source->resolve_entry(chunk_, entry_);
    if (resolved == nullptr) return false;
    // The trailer pair belongs to the entry as addressed, before links were followed.
    const mult::MultEntry* addressed = source->entry(chunk_, entry_);
    const mult::MultEntry& placement = addressed != nullptr ? *addressed : *resolved;
    mult_name = name_;
    reader = source;
    reader_generation = source->generation();
    // An empty entry counts as success with no frame and an empty rectangle, and the reader stays
    // recorded.
    if (resolved->width <= 0 || resolved->height <= 0) {
        clear_frame();
        rect = {};
        return true;
    }
    // A non-ANIM entry fails and clears mult_name, so refresh_frame will not try it again.
    if (resolved->type != mult::kEntryTypeAnim) {
        clear_frame();
        mult_name.clear();
        return false;
    }
    frame = anim_frame_of(*resolved, placement, source->palette());
    // A frame counts as bound only when it has packed pixel data and a palette.
    has_frame = frame.packed_size != 0 && frame.palette_count != 0;
    if (!has_frame) return false;
    update_rect();
    return true;
}

bool Hero::frame_current() const {
    if (!has_frame) return false;
    const std::shared_ptr<mult::MultReader> source = reader.lock();
    // Returns false once the reader is released or reloaded under a new generation.
    return source && source->generation() == reader_generation;
}

void Hero::refresh_frame(ResourceManager& resources) {
    if (mult_name.empty()) return;
    // The copy keeps the view passed to set_frame from pointing into mult_name, which set_frame
    // reassigns.
    const std::string current = mult_name;
    set_frame(resources, current, chunk, entry);
}

void Hero::update_rect(std::int32_t reference_width, std::int32_t reference_height) {
    if (!has_frame) {
        rect = {};
        return;
    }
    const double w = frame.width;
    const double h = frame.height;
    // Equal trailer values mark an ordinary sprite, scaled by the hero's scale and bottom-centred
    // on (x, y). Example: width 41 at scale 0.5 gives sw 20, so left is x - 10 and right is x +
    // 10.
    if (frame.offset_x == frame.offset_y) {
        const std::int32_t sw = floor_to_int(w * scale);
        const std::int32_t sh = floor_to_int(h * scale);
        rect.left = x - sw / 2;
        rect.top = y - sh;
        rect.right = rect.left + sw;
        rect.bottom = y;
        return;
    }
    // Such frames carry their own placement and are never scaled by the perspective.
    scale = 1.0f;
    const std::int32_t sw = floor_to_int(w + 0.5);
    const std::int32_t sh = floor_to_int(h + 0.5);
    // Without a scene size, the unscaled frame is still bottom-centred on (x, y).
    if (reference_width < 1 || reference_height < 1) {
        rect.left = x - sw / 2;
        rect.top = y - sh;
        rect.right = rect.left + sw;
        rect.bottom = y;
        return;
    }
    // Otherwise the trailer gives an offset from the scene's centre, with y pointing up. Example:
    // a 640x480 scene, offset (10, 20) and a 41x31 frame give left floor(320 + 10 - 20 + 0.5) =
    // 310 and top floor(240 - 20 - 16 + 0.5) = 204.
    rect.left = floor_to_int(reference_width / 2.0 + frame.offset_x - std::floor(w / 2) + 0.5);
    rect.top = floor_to_int(reference_height / 2.0 - frame.offset_y - std::ceil(h / 2) + 0.5);
    rect.right = rect.left + sw;
    rect.bottom = rect.top + sh;
}

void Hero::clear_frame() {
    frame = AnimFrame{};
    has_frame = false;
}

void Hero::move_to(ResourceManager& resources, std::int32_t z_, std::int32_t x_, std::int32_t y_,
                   float scale_) {
    x = x_;
    y = y_;
    scale = scale_;
    // When there are no path points, the hero shows chunk 1 of its stop animation.
    if (point_count == 0 && !stop_anim.empty()) set_frame(resources, stop_anim, 1, 0);
    z = z_;
    // Still needed during a walk, because set_frame is not called here then.
    update_rect();
}

void Hero::place_at(ResourceManager& resources, const Perspective& perspective, const SceneMask& mask,
                    std::int32_t x_, std::int32_t y_) {
    const Perspective::DepthAndScale at = perspective.depth_and_scale_at(mask, x_, y_);
    move_to(resources, at.z, x_, y_, at.scale);
}

void Hero::clear_path() {
    path.clear();
    pending_name.clear();
    pending_x = 0;
    pending_y = 0;
    point_count = 0;
    point_index = 0;
    step_fraction = 0.0f;
    last_step_ms = 0;
    // walk_frame returns to 1, the first chunk.
    walk_frame = 1;
}

void Hero::stop(ResourceManager& resources) {
    clear_path();
    show_stop_frame(resources);
}

bool Hero::show_stop_frame(ResourceManager& resources) {
    if (stop_anim.empty()) return false;
    return set_frame(resources, stop_anim, 1, 0);
}

std::int32_t Hero::frame_count(ResourceManager& resources, std::string_view mult) const {
    if (mult.empty()) return 0;
    const std::shared_ptr<mult::MultReader> source = resources.load_mult(backslashed(mult));
    if (!source || (!source->is_open() && !source->open())) return 0;
    // Returns the chunk count capped at INT32_MAX, or 0 when the file cannot be opened.
    return static_cast<std::int32_t>(std::min<std::uint32_t>(source->chunk_count(), INT32_MAX));
}

void Hero::walk_step(ResourceManager& resources, const Perspective& perspective, const SceneMask& mask,
                     std::uint32_t clock_ms, std::int32_t speed,
                     const std::vector<std::vector<std::string>>& step_sounds, std::int32_t surface) {
    if (point_count < 1) return;
    // A point_index of 0 means the walk has not started; it begins at the path's last point and
    // counts down toward index 0.
    if (point_index == 0) {
        // A follower keeps its distance: it starts once its own path is longer than what is left of its
        // leader's by more than 200 x its scale.
        if (leader != nullptr && leader->point_count > 0) {
            if (leader->point_index <= 0) return;
            // Example: at scale 0.5, the follower waits until its point_count exceeds the leader's
            // point_index by more than 100.
            if (200.0f * scale >= static_cast<float>(point_count - leader->point_index)) return;
        }
        walk_frame = 0;
        point_index = point_count - 1;
    }
    // A broken index or direction ends the walk at the stop frame.
    if (point_index < 0 || static_cast<std::size_t>(point_index) >= path.size()) {
        stop(resources);
        return;
    }
    const PathPoint here = path[static_cast<std::size_t>(point_index)];
    if (here.direction < 0 || here.direction >= kHeroDirections) {
        stop(resources);
        return;
    }
    const auto d = static_cast<std::size_t>(here.direction);

    // The frame delay is scaled by speed as a percentage: 80 ms at speed 200 gives 40 ms. A speed
    // below 1 counts as 1, and the interval is at least 1 ms.
    const std::int64_t interval =
        std::max<std::int64_t>(std::int64_t{frame_delay_ms[d]} * 100 / std::max(speed, 1), 1);
    // A clock of 0 skips the timing check, so every call takes a step.
    if (clock_ms != 0) {
        // Unsigned subtraction keeps elapsed right across a clock wrap. Example with interval 40
        // and last 1000: clock 1050 moves last to 1040, while clock 1090 resets it to 1090.
        const std::uint32_t elapsed = clock_ms - last_step_ms;
        if (elapsed < interval) return;
        // A steady cadence while on time; after a pause the cadence starts again from now.
        if (last_step_ms != 0 && elapsed < 2 * interval)
            last_step_ms += static_cast<std::uint32_t>(interval);
        else
            last_step_ms = clock_ms;
    }

    const Perspective::DepthAndScale at = perspective.depth_and_scale_at(mask, here.x, here.y);
    const std::int32_t frames = frame_count(resources, walk_anims[d]);
    // walk_frame cycles through 1..frames: with 8 chunks, 8 goes to 1, and a fresh start at 0 also
    // goes to 1.
    walk_frame = frames >= 1 ? walk_frame % frames + 1 : 1;
    if (!set_frame(resources, walk_anims[d], walk_frame, 0)) return;

    // The frame's first trailer value is its stride in path points at scale 1.
    float advance = at.scale * frame.offset_x;
    // Odd direction indices stride only 0.8 times as far.
    if (d % 2 == 1) advance /= 1.25f;
    // The fractional remainder carries over, so a stride of 2.5 alternates steps of 2 and 3
    // points.
    advance += step_fraction;
    if (!std::isfinite(advance)) advance = 0.0f;
    const double whole = std::clamp(std::floor(static_cast<double>(advance)), -1e9, 1e9);
    step_fraction = static_cast<float>(advance - whole);
    const std::int64_t next = std::int64_t{point_index} - static_cast<std::int64_t>(whole);

    // Reaching index 0 or below ends the walk; with follow set, the hero is put on the path's
    // first point.
    if (next < 1) {
        point_count = 0;
        point_index = 0;
        step_fraction = 0.0f;
        if (follow && !path.empty()) move_to(resources, at.z, path.front().x, path.front().y, at.scale);
        return;
    }
    if (static_cast<std::uint64_t>(next) >= path.size()) {
        stop(resources);
        return;
    }
    point_index = static_cast<std::int32_t>(next);
    const PathPoint& to = path[static_cast<std::size_t>(point_index)];
    move_to(resources, at.z, to.x, to.y, at.scale);

    // Only the first cue that matches the current walk frame is used. Its sound plays only when
    // both the surface and the sound index fall inside step_sounds.
    const std::int32_t cues = std::clamp(step_cue_count[d], 0, kMaxStepCues);
    for (std::int32_t i = 0; i < cues; ++i) {
        const StepCue& cue = step_cues[d][static_cast<std::size_t>(i)];
        if (cue.frame != walk_frame) continue;
        if (surface < 0 || static_cast<std::size_t>(surface) >= step_sounds.size()) return;
        const std::vector<std::string>& set = step_sounds[static_cast<std::size_t>(surface)];
        if (cue.sound < 0 || static_cast<std::size_t>(cue.sound) >= set.size()) return;
        const std::string& sound = set[static_cast<std::size_t>(cue.sound)];
        if (!sound.empty()) SoundManager::instance().play(sound, false);
        return;
    }
}

void Hero::set_pending_goal(std::string_view goal_name, std::int32_t goal_x, std::int32_t goal_y) {
    pending_name.assign(goal_name);
    pending_x = goal_x;
    pending_y = goal_y;
}

// The name is moved out and the goal reset, so each goal is taken at most once; an empty name
// means there is no goal.
std::optional<Hero::PendingGoal> Hero::take_pending_goal() {
    if (pending_name.empty()) return std::nullopt;
    PendingGoal goal{std::move(pending_name), pending_x, pending_y};
    pending_name.clear();
    pending_x = 0;
    pending_y = 0;
    return goal;
}

void Hero::save(velkoran::WriteStream& out, bool wide_cursor_flag) const {
    using namespace save_io;
    write_string(out, name);
    write_rect_z_cursor(out, rect, z, cursor);
    write_byte(out, present ? 1 : 0);
    // This byte exists only in the wide-cursor format; load reads it and throws it away.
    if (wide_cursor_flag) write_byte(out, cursor > 4 ? 1 : 0);
    write_string(out, mult_name);
    write_int32(out, chunk);
    write_int32(out, entry);
    write_float32(out, scale);
    write_int32(out, radius);
    write_string(out, stop_anim);
    for (const std::string& walk : walk_anims)
        write_string(out, walk);
    for (std::int32_t delay : frame_delay_ms)
        write_int32(out, delay);
    write_string(out, scene);
    write_int32(out, x);
    write_int32(out, y);
    for (std::int32_t count : step_cue_count)
        write_int32(out, count);
    for (const auto& cues : step_cues) {
        for (const StepCue& cue : cues) {
            write_int32(out, cue.frame);
            write_int32(out, cue.sound);
        }
    }
}

// Reads fields in exactly the order save writes them, so the flag must match the one the stream
// was saved with.
void Hero::load(velkoran::ReadStream& in, bool wide_cursor_flag) {
    using namespace save_io;
    name = read_string(in, "Hero name");
    read_rect_z_cursor(in, rect, z, cursor);
    present = read_byte(in) != 0;
    if (wide_cursor_flag) read_byte(in);
    mult_name = read_string(in, "Hero mult name");
    chunk = read_int32(in);
    entry = read_int32(in);
    scale = read_float32(in);
    radius = read_int32(in);
    stop_anim = read_string(in, "Hero stop animation");
    for (std::string& walk : walk_anims)
        walk = read_string(in, "Hero walk animation");
    for (std::int32_t& delay : frame_delay_ms)
        delay = read_int32(in);
    scene = read_string(in, "Hero scene");
    x = read_int32(in);
    y = read_int32(in);
    // A count outside 0..5 would index past the cue table.
    for (std::int32_t& count : step_cue_count)
        count = std::clamp(read_int32(in), 0, kMaxStepCues);
    for (auto& cues : step_cues) {
        for (StepCue& cue : cues) {
            cue.frame = read_int32(in);
            cue.sound = read_int32(in);
        }
    }
    // The path, the pending goal and the follow state are not saved, so they start cleared.
    clear_path();
    destination_x = 0;
    destination_y = 0;
    follow = false;
}

// Drops the frame and the reader so the next refresh_frame rebinds by mult_name, and marks the
// hero present.
void Hero::reset_after_load() {
    clear_frame();
    reader.reset();
    reader_generation = 0;
    rect = {};
    present = true;
}

// Counts the object's own size plus the capacities of its strings and path.
std::size_t Hero::memory_estimate() const {
    std::size_t bytes = sizeof(*this) + name.capacity() + stop_anim.capacity() + pending_name.capacity() +
                        scene.capacity() + mult_name.capacity() + path.capacity() * sizeof(PathPoint);
    for (const std::string& walk : walk_anims)
        bytes += walk.capacity();
    return bytes;
}

}  // namespace tamrel
