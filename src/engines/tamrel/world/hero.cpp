#include "engines/tamrel/world/hero.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engines/tamrel/resources/mult_reader.h"
#include "engines/tamrel/resources/perspective.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/scene_mask.h"
#include "engines/tamrel/world/save_io.h"

namespace tamrel {

namespace {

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
    if (out.empty() || out.back() != '\\') out.push_back('\\');
    out += backslashed(file);
    return out;
}

void Hero::load_anim_set(ResourceManager& resources, std::string_view base, std::int32_t footprint_radius,
                         const std::vector<std::int32_t>& frame_rates) {
    if (!stop_anim.empty()) resources.evict(stop_anim);
    for (const std::string& walk : walk_anims)
        if (!walk.empty()) resources.evict(walk);
    stop_anim = join_anim_path(base, "stop.mult");
    for (std::int32_t d = 0; d < kHeroDirections; ++d) {
        char file[32];
        std::snprintf(file, sizeof file, "walk%d.mult", static_cast<int>(d));
        walk_anims[d] = join_anim_path(base, file);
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
    if (!name_.empty()) source = resources.load_mult(name_);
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
    if (resolved->width <= 0 || resolved->height <= 0) {
        clear_frame();
        rect = {};
        return true;
    }
    if (resolved->type != mult::kEntryTypeAnim) {
        clear_frame();
        mult_name.clear();
        return false;
    }
    const std::span<const std::uint8_t> payload = resolved->anim_payload();
    const std::vector<std::uint32_t>& palette = source->palette();
    frame = AnimFrame{};
    frame.packed = payload.data();
    frame.packed_size = payload.size();
    frame.palette = palette.data();
    frame.palette_count = palette.size();
    frame.width = resolved->width;
    frame.height = resolved->height;
    frame.offset_x = placement.offset_x;
    frame.offset_y = placement.offset_y;
    has_frame = !payload.empty() && !palette.empty();
    if (!has_frame) return false;
    update_rect();
    return true;
}

bool Hero::frame_current() const {
    if (!has_frame) return false;
    const std::shared_ptr<mult::MultReader> source = reader.lock();
    return source && source->generation() == reader_generation;
}

void Hero::refresh_frame(ResourceManager& resources) {
    if (mult_name.empty()) return;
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
    if (reference_width < 1 || reference_height < 1) {
        rect.left = x - sw / 2;
        rect.top = y - sh;
        rect.right = rect.left + sw;
        rect.bottom = y;
        return;
    }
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
    if (point_count == 0 && !stop_anim.empty()) set_frame(resources, stop_anim, 1, 0);
    z = z_;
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
    if (!source) return 0;
    return std::max(0, source->entry_count(1));
}

void Hero::set_pending_goal(std::string_view goal_name, std::int32_t goal_x, std::int32_t goal_y) {
    pending_name.assign(goal_name);
    pending_x = goal_x;
    pending_y = goal_y;
}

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
    write_int32(out, rect.left);
    write_int32(out, rect.top);
    write_int32(out, rect.right);
    write_int32(out, rect.bottom);
    write_int32(out, z);
    write_int32(out, cursor);
    write_byte(out, present ? 1 : 0);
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

void Hero::load(velkoran::ReadStream& in, bool wide_cursor_flag) {
    using namespace save_io;
    name = read_string(in, "Hero name");
    rect.left = read_int32(in);
    rect.top = read_int32(in);
    rect.right = read_int32(in);
    rect.bottom = read_int32(in);
    z = read_int32(in);
    cursor = read_int32(in);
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
    clear_path();
    destination_x = 0;
    destination_y = 0;
    follow = false;
}

void Hero::reset_after_load() {
    clear_frame();
    reader.reset();
    reader_generation = 0;
    rect = {};
    present = true;
}

std::size_t Hero::memory_estimate() const {
    std::size_t bytes = sizeof(*this) + name.capacity() + stop_anim.capacity() + pending_name.capacity() +
                        scene.capacity() + mult_name.capacity() + path.capacity() * sizeof(PathPoint);
    for (const std::string& walk : walk_anims)
        bytes += walk.capacity();
    return bytes;
}

}  // namespace tamrel
