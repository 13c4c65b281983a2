/*
 * Runs the heroes of the hero scene: adding them, linking them into leader/follower chains,
 * placing them, planning their walks around each other and picking them under the mouse. It also
 * holds the scene's animation set, which `tick` advances after every walking hero has taken its
 * step. Walk planning goes through `obstacles_`, a scratch list of the other heroes' boxes: it is
 * filled by `build_obstacles` or `add_at_position`, used for `snap` and `find_path`, and cleared
 * again before the calling method returns. Each walk, placement and visibility test goes by
 * `current_scene_`, and `primary_` heads the chain that moves when a walk names no one. A failed
 * plan leaves its reason in `walk_failure_`.
 */
#include "engines/tamrel/world/hero_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "engines/tamrel/media/sound_manager.h"
#include "engines/tamrel/resources/mult_reader.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/scene_mask.h"
#include "engines/tamrel/world/scene_registry.h"

namespace tamrel {

namespace {

// Path searches per hero and plan, each with boxes 0.1 smaller.
constexpr int kWalkSearches = 10;

}  // namespace

// `walk_end_` runs from `tick` when a walk ends and no pending goal starts a new one;
// `scene_change_` runs from `set_primary` when the new primary stands in another scene.
void HeroScene::set_callbacks(WalkEndCallback walk_end, SceneChangeCallback scene_change) {
    walk_end_ = std::move(walk_end);
    scene_change_ = std::move(scene_change);
}

// Heroes walk only when both the resources and the registry are given; the animations are ticked
// either way.
void HeroScene::tick(const AnimTickContext& context, std::int32_t speed) {
    if (context.resources != nullptr && context.registry != nullptr) {
        ResourceManager& resources = *context.resources;
        const SceneMask& mask = context.registry->mask;
        const auto clock_ms = static_cast<std::uint32_t>(context.clock_ms);
        // By index: a walk that ends may start another, but never adds or removes a hero.
        for (std::size_t i = 0; i < heroes_.size(); ++i) {
            Hero& hero = *heroes_[i];
            if (hero.point_count <= 0) continue;
            hero.walk_step(resources, context.registry->perspective, mask, clock_ms, speed, surfaces_,
                           current_surface_);
            // A walk that has not ended yet takes its next step on a later tick.
            if (hero.point_count != 0) continue;
            // A pending goal (set by a sidestep) is walked first, and the end callback runs only
            // when there was none or it could not be planned.
            if (!continue_pending_walk(resources, hero, mask) && walk_end_) walk_end_();
        }
    }
    anims_.tick(context);
}

std::int32_t HeroScene::add_anim(std::string_view name, std::string_view mult_path, std::int32_t fps,
                                 std::shared_ptr<DialogScript> script, ResourceManager& resources) {
    // The result of `init` is not checked, and 1 is returned for every call.
    auto anim = std::make_unique<AnimObject>();
    anim->init(name, mult_path, fps, std::move(script), resources);
    anims_.add(std::move(anim));
    return 1;
}

void HeroScene::a_start(std::int32_t first, std::string_view name, bool loop,
                        std::optional<std::string_view> handler, std::int32_t last) {
    // The first frame comes before the name here, unlike in `start_anim`; this path passes no
    // final flag.
    anims_.start(name, first, last, loop, handler, false);
}

bool HeroScene::start_anim(std::string_view name, std::int32_t first, std::int32_t last) {
    // Never loops and has no handler; true when `start` returns anything but 0.
    return anims_.start(name, first, last, false, std::nullopt, true) != 0;
}

bool HeroScene::anim_running(std::string_view name, ResourceManager* resources) const {
    return anims_.is_running(name, resources);
}

std::int32_t HeroScene::a_stop(std::string_view name, const AnimTickContext& context) {
    AnimObject* anim = anims_.find(name);
    // -1 for an unknown name; otherwise the result of `stop`.
    if (anim == nullptr) return -1;
    // An animation without a frame interval is wound up as a dialog before it stops.
    if (anim->frame_interval <= 0) wind_up_dialog_talk(*anim, context);
    return anim->stop();
}

void HeroScene::wind_up_dialog_talk(const AnimObject& dialog, const AnimTickContext& context) {
    const std::string sound(dialog_entry_action(dialog.dialog_entry));
    // Only a dialog entry whose action contains a '.' is treated as a sound, so entries without
    // one leave the talk animation alone.
    if (sound.find('.') == std::string::npos) return;
    SoundManager& sounds = SoundManager::instance();
    const bool was_playing = sounds.is_playing(sound);
    if (was_playing) sounds.stop(sound);
    // The talk animation named by the entry is preferred, with "Talks" as the fallback.
    AnimObject* talk = anims_.find(dialog_entry_anim(dialog.dialog_entry));
    if (talk == nullptr) talk = anims_.find("Talks");
    // Nothing is wound up when there is no talk animation, when it is the dialog itself, or when
    // it is not running.
    if (talk == nullptr || talk == &dialog || !talk->running) return;
    talk->talk_synced = false;
    if (context.registry != nullptr && context.resources != nullptr &&
        (was_playing || first_chunk_shows_object(*talk, *context.registry, *context.resources))) {
        talk->set_frame(1);
        // Its end may call a script function, on whichever thread stops the dialog.
        talk->tick_mult(*context.registry, *context.resources, context,
                        static_cast<std::uint32_t>(context.clock_ms), dialog_host_);
    }
    talk->stop();
}

bool HeroScene::first_chunk_shows_object(AnimObject& talk, SceneRegistry& registry,
                                         ResourceManager& resources) {
    // The reader is loaded lazily and kept on the animation for later calls.
    if (!talk.reader && !talk.mult_path.empty()) talk.reader = resources.load_mult(talk.mult_path);
    if (!talk.reader) return false;
    const int count = talk.reader->entry_count(1);
    // Scans only chunk 1 and stops at the first entry the reader cannot give.
    for (int i = 0; i < count; ++i) {
        const mult::MultEntry* entry = talk.reader->entry(1, i);
        if (entry == nullptr) break;
        const SceneObjectBase* object = registry.find(entry->name);
        // True as soon as one entry names a registry object that currently has a frame.
        if (object != nullptr && object->has_frame()) return true;
    }
    return false;
}

void HeroScene::place_scene_heroes(ResourceManager& resources, const RuntimeConfig&,
                                   const Perspective& perspective, const SceneMask& mask) {
    // set_xy empties the list when it ends, so each hero is kept clear of the one placed just before it.
    for (const auto& hero : heroes_) {
        // Heroes are placed at their stored coordinates; `build` is false, so the list holds only
        // heroes added by this loop.
        if (!hero->present || hero->scene != current_scene_) continue;
        set_xy(hero->name, hero->x, hero->y, resources, perspective, mask, false);
        obstacles_.add_at_position(*hero, 1.0);
    }
    obstacles_.clear();
}

// Blocks nest: the count never goes below 0 and saturates at INT32_MAX.
void HeroScene::block(bool raise, SceneRegistry* registry) {
    const std::int32_t before = block_count_;
    if (raise) {
        if (block_count_ < INT32_MAX) ++block_count_;
    } else {
        block_count_ = std::max(0, block_count_ - 1);
    }
    // The count still changes when there is no registry or cursor; only the cursor is left
    // untouched.
    if (registry == nullptr) return;
    SceneObjectBase* cursor = registry->find("Cursor");
    if (cursor == nullptr) return;
    // The cursor changes only on the 0 to 1 and 1 to 0 transitions. Two raises and one lowering
    // take the count 0, 1, 2, 1, so it stays hidden.
    if (before == 0 && block_count_ == 1) cursor->hide();
    if (before == 1 && block_count_ == 0) cursor->show();
}

std::optional<std::int32_t> HeroScene::primary_x() const {
    if (primary_ == nullptr) return std::nullopt;
    return primary_->x;
}

std::size_t HeroScene::heroes_memory_estimate() const {
    // Counts the slots of the vector by capacity, not size, plus each hero's own estimate.
    std::size_t bytes = heroes_.capacity() * sizeof(std::unique_ptr<Hero>);
    for (const auto& hero : heroes_)
        bytes += hero->memory_estimate();
    return bytes;
}

Hero* HeroScene::add_hero(ResourceManager& resources, SceneRegistry* registry, std::string_view name,
                          std::string_view base, std::int32_t footprint,
                          const std::vector<std::int32_t>& frame_rates,
                          const std::vector<std::vector<std::int32_t>>& step_cue_lists) {
    // nullptr for an empty name, a name that `same_object_name` matches to an existing hero, or a
    // full list.
    if (name.empty() || find_hero(name) != nullptr || heroes_.size() >= kMaxHeroes) return nullptr;
    auto hero = std::make_unique<Hero>(std::string(name));
    hero->load_anim_set(resources, base, footprint, frame_rates);
    hero->set_step_cues(step_cue_lists);
    Hero* added = hero.get();
    // Heroes are owned through `unique_ptr`, so the pointer handed to the registry stays valid
    // while the vector grows, until `clear_heroes`.
    heroes_.push_back(std::move(hero));
    if (registry != nullptr) registry->register_hero(added);
    return added;
}

bool HeroScene::reload_base(ResourceManager& resources, std::string_view name, std::string_view base,
                            std::int32_t footprint, const std::vector<std::int32_t>& frame_rates) {
    Hero* hero = find_hero(name);
    if (hero == nullptr) return false;
    // The walk is dropped before the animation set changes.
    hero->clear_path();
    hero->load_anim_set(resources, base, footprint, frame_rates);
    // Only a hero in the current scene shows its new stop frame, and the result is whether that
    // frame could be shown; elsewhere the answer is always true.
    if (hero->scene == current_scene_) return hero->show_stop_frame(resources);
    return true;
}

Hero* HeroScene::find_hero(std::string_view name) const {
    // Linear search; the first hero whose name matches wins.
    for (const auto& hero : heroes_)
        if (same_object_name(hero->name, name)) return hero.get();
    return nullptr;
}

bool HeroScene::set_radius(std::string_view name, std::int32_t radius) {
    Hero* hero = find_hero(name);
    // A radius of 0 or less is refused and the old one kept.
    if (hero == nullptr || radius <= 0) return false;
    hero->radius = radius;
    return true;
}

bool HeroScene::change_cursor(std::string_view name, std::int32_t cursor) {
    Hero* hero = find_hero(name);
    if (hero == nullptr) return false;
    hero->cursor = cursor;
    return true;
}

bool HeroScene::set_link(std::string_view name, std::string_view scene) {
    Hero* hero = find_hero(name);
    if (hero == nullptr) return false;
    hero->scene.assign(scene);
    return true;
}

void HeroScene::stop_hero(ResourceManager& resources, std::string_view name) {
    for (const auto& hero : heroes_) {
        // An empty name stops every present hero of the current scene.
        if (!name.empty() && !same_object_name(hero->name, name)) continue;
        if (hero->present && hero->scene == current_scene_) hero->stop(resources);
        // A name stops at its first match, whether or not that hero could be stopped.
        if (!name.empty()) return;
    }
}

std::int32_t HeroScene::get_heroes(std::string_view name) const {
    const Hero* hero = find_hero(name);
    // 1 only for a present hero whose scene matches the current one, otherwise 0.
    return hero != nullptr && hero->present && same_object_name(hero->scene, current_scene_) ? 1 : 0;
}

// The head and then each follower in order; an empty vector for a null head.
std::vector<Hero*> HeroScene::chain_from(Hero* head) {
    std::vector<Hero*> chain;
    // A chain holds each hero once; the bound guards against a damaged one that loops.
    for (Hero* at = head; at != nullptr && chain.size() <= kMaxHeroes; at = at->follower)
        chain.push_back(at);
    return chain;
}

bool HeroScene::set_primary(std::string_view name) {
    Hero* hero = find_hero(name);
    if (hero == nullptr) return false;
    // Making the current primary primary again leaves the chain as it is, but the scene check
    // below still runs.
    if (primary_ != hero) {
        primary_ = hero;
        // A hero that has a leader is rotated to the head: the run from it to the tail is cut off
        // and the old head is hung after that tail. Chain A→B→C with B made primary gives B→C→A.
        if (hero->leader != nullptr) {
            Hero* head = hero->leader;
            // Walks up to the head, with the same bound as `chain_from` so a looping chain cannot
            // hold it.
            for (std::size_t i = 0; head->leader != nullptr && i <= kMaxHeroes; ++i)
                head = head->leader;
            const std::vector<Hero*> chain = chain_from(hero);
            Hero* tail = chain.back();
            Hero* before = hero->leader;
            before->follower = nullptr;
            hero->leader = nullptr;
            // When the tail is the head itself, no link is added, so no hero becomes its own
            // follower.
            if (tail != head) {
                tail->follower = head;
                head->leader = tail;
            }
        }
    }
    // A primary in another scene asks for that scene, with "!" passed as given.
    if (!hero->scene.empty() && hero->scene != current_scene_ && scene_change_)
        scene_change_(hero->scene, "!");
    return true;
}

// Splices the hero out and joins its neighbours: A→B→C with B detached gives A→C, and B stands
// alone.
void HeroScene::detach(Hero& hero) {
    if (hero.leader != nullptr) hero.leader->follower = hero.follower;
    if (hero.follower != nullptr) hero.follower->leader = hero.leader;
    hero.leader = nullptr;
    hero.follower = nullptr;
}

bool HeroScene::link(std::string_view leader_name, std::string_view follower_name) {
    Hero* a = find_hero(leader_name);
    Hero* b = find_hero(follower_name);
    // False when either hero is unknown or both names find the same hero.
    if (a == nullptr || b == nullptr || a == b) return false;
    // Already in the same chain, in either order, counts as linked, and nothing changes.
    for (Hero* at : chain_from(a->follower))
        if (at == b) return true;
    for (Hero* at : chain_from(b->follower))
        if (at == a) return true;
    // Out of its old chain first, so that chain stays whole and every walk along it ends.
    detach(*b);
    // Inserts `b` right after `a`: A→C with B linked to A gives A→B→C.
    b->leader = a;
    b->follower = a->follower;
    if (a->follower != nullptr) a->follower->leader = b;
    a->follower = b;
    return true;
}

bool HeroScene::unlink(std::string_view name) {
    Hero* hero = find_hero(name);
    if (hero == nullptr) return false;
    // A chain head with followers hands primary to its follower first. The rotation in
    // `set_primary` moves the head to the tail (A→B→C becomes B→C→A), and `detach` then leaves
    // B→C.
    if (hero->leader == nullptr && hero->follower != nullptr) set_primary(hero->follower->name);
    detach(*hero);
    return true;
}

bool HeroScene::in_primary_chain(const Hero& hero) const {
    for (Hero* at : chain_from(primary_))
        if (at == &hero) return true;
    return false;
}

// Adds every present hero of the current scene except `hero`, each box scaled by `factor`. Heroes
// ahead of `hero` in its leader chain are added at their destination, because that is where they
// will be. All others, or everyone when `everyone_at_position` is set, are added where they stand.
void HeroScene::build_obstacles(const Hero* hero, bool everyone_at_position, double factor) {
    for (const auto& other : heroes_) {
        if (other.get() == hero || !other->present || !same_object_name(other->scene, current_scene_))
            continue;
        bool ahead = false;
        if (!everyone_at_position && hero != nullptr) {
            const Hero* at = hero->leader;
            // Bounded like `chain_from`, so a looping leader chain still ends.
            for (std::size_t i = 0; at != nullptr && i <= kMaxHeroes && !ahead; ++i, at = at->leader)
                ahead = at == other.get();
        }
        if (ahead)
            obstacles_.add_at_destination(*other, factor);
        else
            obstacles_.add_at_position(*other, factor);
    }
}

bool HeroScene::set_xy(std::string_view name, std::int32_t x, std::int32_t y, ResourceManager& resources,
                       const Perspective& perspective, const SceneMask& mask, bool build) {
    Hero* hero = find_hero(name);
    // An unknown name moves the primary hero instead, and false only when there is none.
    if (hero == nullptr) hero = primary_;
    if (hero == nullptr) return false;
    // Placing always makes the hero present and moves it into the current scene.
    hero->present = true;
    hero->scene = current_scene_;
    hero->preload_anims(resources);
    if (build) build_obstacles(hero, true, 1.0);
    std::int32_t sx = x;
    std::int32_t sy = y;
    // Normally the point is snapped to a free walkable spot and placed with perspective depth and
    // scale. While the scene loads, or when no spot is found, only the raw coordinates are stored.
    if (!scene_loading_ && obstacles_.snap(mask, sx, sy, 0)) {
        hero->place_at(resources, perspective, mask, sx, sy);
    } else {
        hero->x = x;
        hero->y = y;
    }
    obstacles_.clear();
    return true;
}

bool HeroScene::any_hero_walking() const {
    for (const auto& hero : heroes_)
        if (hero->present && same_object_name(hero->scene, current_scene_) && hero->point_count > 0)
            return true;
    return false;
}

namespace {

// Maps a scene point into the hero's frame by undoing the scale, with a scale of 0 or less taken
// as 1. With rect.left 100, scale 0.5 and x 150, the frame column is 100.
bool frame_opaque_at(Hero& hero, std::int64_t x, std::int64_t y) {
    const double s = hero.scale > 0.0f ? hero.scale : 1.0;
    const auto fx = static_cast<std::int64_t>(std::floor(static_cast<double>(x - hero.rect.left) / s));
    const auto fy = static_cast<std::int64_t>(std::floor(static_cast<double>(y - hero.rect.top) / s));
    if (fx < 0 || fy < 0 || fx >= hero.frame.width || fy >= hero.frame.height) return false;
    const std::vector<std::uint16_t>& indices = hero.frame.indices();
    const std::size_t at = static_cast<std::size_t>(fy) * static_cast<std::size_t>(hero.frame.width) +
                           static_cast<std::size_t>(fx);
    if (at >= indices.size()) return false;
    // A pixel counts as hit when the alpha byte of its palette colour is not 0.
    return (palette_color_bgra(hero.frame.palette, hero.frame.palette_count, indices[at]) >> 24) != 0;
}

}  // namespace

std::optional<PickResult> HeroScene::pick_hero(ResourceManager& resources, std::int32_t screen_x,
                                               std::int32_t screen_y, std::int32_t reference_width,
                                               std::int32_t reference_height, std::int32_t canvas_width,
                                               std::int32_t canvas_height, std::int32_t camera_x,
                                               std::int32_t camera_y) {
    // Scene coordinates are taken in 64 bits so that adding the camera cannot overflow.
    const std::int64_t x = std::int64_t{screen_x} + camera_x;
    const std::int64_t y = std::int64_t{screen_y} + camera_y;
    Hero* best = nullptr;
    for (const auto& owned : heroes_) {
        Hero& hero = *owned;
        if (!hero.present || !hero.has_frame) continue;
        // Frames that were dropped are fetched again, and heroes whose frame is still not current
        // are skipped.
        hero.refresh_frame(resources);
        if (!hero.frame_current()) continue;
        hero.update_rect(reference_width, reference_height);
        const SceneRect& r = hero.rect;
        const bool in_view = r.right > camera_x && r.left < std::int64_t{camera_x} + canvas_width &&
                             r.bottom > camera_y && r.top < std::int64_t{camera_y} + canvas_height;
        // The rectangle must overlap the canvas and hold the point strictly inside its edges.
        if (!in_view || !(r.left < x && x < r.right && r.top < y && y < r.bottom)) continue;
        if (!frame_opaque_at(hero, x, y)) continue;
        // The lowest z wins; on a tie the earlier hero in the list stays.
        if (best == nullptr || hero.z < best->z) best = &hero;
    }
    if (best == nullptr) return std::nullopt;
    return PickResult{best->name,     6,          best->z, best->cursor, true, best->rect.left,
                      best->rect.top, best->scale};
}

void HeroScene::mark_all_absent() {
    for (const auto& hero : heroes_)
        hero->present = false;
}

void HeroScene::restore_after_menu() {
    for (const auto& hero : heroes_) {
        // Heroes of other scenes lose their frame, and all of them become present again.
        if (!same_object_name(hero->scene, current_scene_)) hero->clear_frame();
        hero->present = true;
    }
}

void HeroScene::clear_heroes(SceneRegistry* registry) {
    // Each hero leaves the registry's index before it is destroyed, so the index keeps no pointer
    // to a freed hero.
    for (const auto& hero : heroes_)
        if (registry != nullptr) registry->unregister_hero(hero.get());
    primary_ = nullptr;
    heroes_.clear();
}

void HeroScene::set_cursor_visible(bool visible, SceneRegistry* registry) {
    // The flag is stored even when there is no registry or cursor to change.
    cursor_visible_ = visible;
    if (registry == nullptr) return;
    SceneObjectBase* cursor = registry->find("Cursor");
    if (cursor == nullptr) return;
    if (visible)
        cursor->show();
    else
        cursor->hide();
}

bool HeroScene::fail(std::string_view text) {
    // Returns false so planners can write `return fail(...)` and still leave the reason behind.
    walk_failure_.assign(text);
    return false;
}

bool HeroScene::walk_to(ResourceManager& resources, std::string_view name, std::int32_t x, std::int32_t y,
                        const SceneMask& mask) {
    return goto_point(resources, name, x, y, mask, true);
}

bool HeroScene::goto_point(ResourceManager& resources, std::string_view name, std::int32_t x, std::int32_t y,
                           const SceneMask& mask, bool follow) {
    // A present named hero walks alone with sidestepping on. An empty, unknown or absent name
    // moves the primary and its chain, without sidestepping.
    Hero* named = name.empty() ? nullptr : find_hero(name);
    if (named != nullptr && named->present) {
        const bool planned = plan_walk(resources, *named, mask, {x, y, named->name, true});
        // `follow` is set only when a path was found.
        if (planned) named->follow = follow;
        return planned;
    }
    if (primary_ == nullptr || !primary_->present) return false;
    if (!plan_walk(resources, *primary_, mask, {x, y, std::string(), false})) return false;
    primary_->follow = follow;
    plan_followers(resources, mask, follow);
    return true;
}

void HeroScene::plan_followers(ResourceManager& resources, const SceneMask& mask, bool follow) {
    // Each present follower whose leader has a path is sent toward a point on that path. Because
    // the path runs from the destination (index 0) back, `path[e]` lies e points short of the
    // leader's destination.
    for (Hero* hero : chain_from(primary_)) {
        const Hero* leader = hero->leader;
        if (!hero->present || leader == nullptr || leader->point_count == 0) continue;
        // About 200 x the leader's scale path points short of the leader's destination.
        const double scaled = std::floor(static_cast<double>(leader->scale) * 200.0 + 0.5);
        // A non-finite product counts as 0, and the clamp keeps the cast in range.
        const auto e = static_cast<std::int32_t>(std::isfinite(scaled) ? std::clamp(scaled, -1e9, 1e9) : 0.0);
        std::int32_t target_x = leader->x;
        std::int32_t target_y = leader->y;
        std::int64_t trim = 0;
        // With scale 0.5, e is 100, and a leader with 300 points gives the follower `path[100]` as
        // its target.
        if (e >= 0 && e < leader->point_count && static_cast<std::size_t>(e) < leader->path.size()) {
            target_x = leader->path[static_cast<std::size_t>(e)].x;
            target_y = leader->path[static_cast<std::size_t>(e)].y;
        } else {
            if (!leader->path.empty()) {
                target_x = leader->path.back().x;
                target_y = leader->path.back().y;
            }
            // A shorter path, say 60 points, targets its far end and gives a trim of 60 - 100 =
            // -40, so the follower's planned path loses 40 points from its destination end.
            trim = std::int64_t{leader->point_count} - e;
        }
        if (!plan_walk(resources, *hero, mask, {target_x, target_y, hero->name, false})) continue;
        trim_path(*hero, static_cast<std::int32_t>(std::clamp<std::int64_t>(trim, INT32_MIN, INT32_MAX)));
        hero->follow = follow;
    }
}

// Drops |n| points from the destination end of the path, so the hero stops short. A negative n at
// least as large as the count clears the path; for example, count 50 and n -20 leave 30 points. A
// drop of the whole count or more, or past the path's size, also clears it.
void HeroScene::trim_path(Hero& hero, std::int32_t n) {
    const std::int64_t count = hero.point_count;
    if (count + n <= 0) {
        hero.clear_path();
        return;
    }
    if (n == 0 || hero.path.empty()) return;
    const std::int64_t drop = std::llabs(std::int64_t{n});
    if (drop >= count || static_cast<std::uint64_t>(drop) >= hero.path.size()) {
        hero.clear_path();
        return;
    }
    hero.path.erase(hero.path.begin(), hero.path.begin() + static_cast<std::ptrdiff_t>(drop));
    // Walking starts again at index 0 of what is left.
    hero.point_index = 0;
    hero.point_count = static_cast<std::int32_t>(hero.path.size());
}

bool HeroScene::plan_walk(ResourceManager& resources, Hero& hero, const SceneMask& mask,
                          const WalkRequest& request) {
    // Whatever the outcome, the list is scratch again afterwards.
    struct ClearObstacles {
        ObstacleList& list;
        ~ClearObstacles() { list.clear(); }
    } clear_obstacles{obstacles_};

    walk_failure_.clear();
    if (!mask.valid()) return fail("no mask");
    build_obstacles(&hero, request.sidestep, 1.0);

    if (request.sidestep) {
        // With sidestepping on, a target inside another hero's box moves that hero aside first.
        Hero* blocker = obstacles_.find(request.x, request.y);
        if (blocker != nullptr && blocker != &hero) {
            std::int32_t aside_x = request.x;
            std::int32_t aside_y = request.y;
            // The blocker goes to a free spot within twice its radius of the target.
            const std::int64_t reach =
                std::clamp<std::int64_t>(2 * std::int64_t{blocker->radius}, 0, INT32_MAX);
            if (!obstacles_.snap(mask, aside_x, aside_y, static_cast<std::int32_t>(reach)))
                return fail("sidestep snap failed");
            // The list is rebuilt around the blocker in place of the asking hero.
            obstacles_.clear();
            build_obstacles(blocker, true, 1.0);
            float factor = 1.0f;
            // Up to ten searches, with box factors 1.0, 0.9 and so on down to 0.1.
            for (int attempt = 0; attempt < kWalkSearches; ++attempt) {
                if (obstacles_.find_path(*blocker, mask, aside_x, aside_y, resources)) {
                    blocker->follow = true;
                    // The asking hero walks when the blocker has arrived.
                    blocker->set_pending_goal(request.name, request.x, request.y);
                    // Returns false even on success: the asking hero's walk is started from `tick`
                    // once the blocker arrives and its pending goal is taken.
                    return fail("sidestep");
                }
                factor -= 0.1f;
                build_obstacles(blocker, true, factor);
            }
            return fail("sidestep no path");
        }
    }

    // Asking for the point the hero already stands on fails.
    if (hero.x == request.x && hero.y == request.y) return fail("same point");
    std::int32_t target_x = request.x;
    std::int32_t target_y = request.y;
    // The destination is moved to the nearest free walkable point, with no extra reach.
    if (!obstacles_.snap(mask, target_x, target_y, 0)) return fail("dest unwalkable");
    float factor = 1.0f;
    for (int attempt = 0; attempt < kWalkSearches; ++attempt) {
        if (obstacles_.find_path(hero, mask, target_x, target_y, resources)) return true;
        // Smaller boxes each time, so heroes close together can still pass each other.
        factor -= 0.1f;
        build_obstacles(&hero, request.sidestep, factor);
    }
    // A depth of 0 under the hero tells an off-mask start apart from a plain lack of path.
    return fail(mask.depth_at(hero.x, hero.y) != 0 ? "no path" : "hero off mask");
}

bool HeroScene::continue_pending_walk(ResourceManager& resources, Hero& hero, const SceneMask& mask) {
    // Taking the goal empties it, so it is walked at most once.
    std::optional<Hero::PendingGoal> goal = hero.take_pending_goal();
    if (!goal) return false;
    // An empty goal name sends the primary's chain, as in `goto_point`.
    return goto_point(resources, goal->name, goal->x, goal->y, mask, true);
}

void HeroScene::set_surfaces(std::vector<std::vector<std::string>> rows) {
    surfaces_ = std::move(rows);
    // Rows are taken by surface, each with its sound names. The estimate counts capacities, plus
    // one byte per name for the terminator, and reports them to `surfaces_held_`.
    std::uint64_t bytes = surfaces_.capacity() * sizeof(std::vector<std::string>);
    for (const std::vector<std::string>& row : surfaces_) {
        bytes += row.capacity() * sizeof(std::string);
        for (const std::string& name : row)
            bytes += name.capacity() + 1;
    }
    surfaces_held_.set(bytes);
}

}  // namespace tamrel
