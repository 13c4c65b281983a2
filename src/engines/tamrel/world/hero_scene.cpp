#include "engines/tamrel/world/hero_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "engines/tamrel/media/sound_manager.h"
#include "engines/tamrel/resources/mult_reader.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/world/scene_registry.h"

namespace tamrel {

void HeroScene::set_callbacks(WalkEndCallback walk_end, SceneChangeCallback scene_change) {
    walk_end_ = std::move(walk_end);
    scene_change_ = std::move(scene_change);
}

void HeroScene::tick(const AnimTickContext& context, std::int32_t speed) {
    // No hero walks, so no walk ends here and the speed has nothing to pace.
    anims_.tick(context);
}

std::int32_t HeroScene::add_anim(std::string_view name, std::string_view mult_path, std::int32_t fps,
                                 std::shared_ptr<DialogScript> script, ResourceManager& resources) {
    auto anim = std::make_unique<AnimObject>();
    anim->init(name, mult_path, fps, std::move(script), resources);
    anims_.add(std::move(anim));
    return 1;
}

void HeroScene::a_start(std::int32_t first, std::string_view name, bool loop,
                        std::optional<std::string_view> handler, std::int32_t last) {
    anims_.start(name, first, last, loop, handler, false);
}

bool HeroScene::start_anim(std::string_view name, std::int32_t first, std::int32_t last) {
    return anims_.start(name, first, last, false, std::nullopt, true) != 0;
}

bool HeroScene::anim_running(std::string_view name, ResourceManager* resources) const {
    return anims_.is_running(name, resources);
}

std::int32_t HeroScene::a_stop(std::string_view name, const AnimTickContext& context) {
    AnimObject* anim = anims_.find(name);
    if (anim == nullptr) return -1;
    if (anim->frame_interval <= 0) wind_up_dialog_talk(*anim, context);
    return anim->stop();
}

void HeroScene::wind_up_dialog_talk(const AnimObject& dialog, const AnimTickContext& context) {
    const std::string sound(dialog_entry_action(dialog.dialog_entry));
    if (sound.find('.') == std::string::npos) return;
    SoundManager& sounds = SoundManager::instance();
    const bool was_playing = sounds.is_playing(sound);
    if (was_playing) sounds.stop(sound);
    AnimObject* talk = anims_.find(dialog_entry_anim(dialog.dialog_entry));
    if (talk == nullptr) talk = anims_.find("Talks");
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
    if (!talk.reader && !talk.mult_path.empty()) talk.reader = resources.load_mult(talk.mult_path);
    if (!talk.reader) return false;
    const int count = talk.reader->entry_count(1);
    for (int i = 0; i < count; ++i) {
        const mult::MultEntry* entry = talk.reader->entry(1, i);
        if (entry == nullptr) break;
        const SceneObjectBase* object = registry.find(entry->name);
        if (object != nullptr && object->has_frame()) return true;
    }
    return false;
}

void HeroScene::place_scene_heroes(ResourceManager& resources, const RuntimeConfig&,
                                   const Perspective& perspective, const SceneMask& mask) {
    // set_xy empties the list when it ends, so each hero is kept clear of the one placed just before it.
    for (const auto& hero : heroes_) {
        if (!hero->present || hero->scene != current_scene_) continue;
        set_xy(hero->name, hero->x, hero->y, resources, perspective, mask, false);
        obstacles_.add_at_position(*hero, 1.0);
    }
    obstacles_.clear();
}

void HeroScene::block(bool raise, SceneRegistry* registry) {
    const std::int32_t before = block_count_;
    if (raise) {
        if (block_count_ < INT32_MAX) ++block_count_;
    } else {
        block_count_ = std::max(0, block_count_ - 1);
    }
    if (registry == nullptr) return;
    SceneObjectBase* cursor = registry->find("Cursor");
    if (cursor == nullptr) return;
    if (before == 0 && block_count_ == 1) cursor->hide();
    if (before == 1 && block_count_ == 0) cursor->show();
}

std::optional<std::int32_t> HeroScene::primary_x() const {
    if (primary_ == nullptr) return std::nullopt;
    return primary_->x;
}

std::size_t HeroScene::heroes_memory_estimate() const {
    std::size_t bytes = heroes_.capacity() * sizeof(std::unique_ptr<Hero>);
    for (const auto& hero : heroes_)
        bytes += hero->memory_estimate();
    return bytes;
}

Hero* HeroScene::add_hero(ResourceManager& resources, SceneRegistry* registry, std::string_view name,
                          std::string_view base, std::int32_t footprint,
                          const std::vector<std::int32_t>& frame_rates,
                          const std::vector<std::vector<std::int32_t>>& step_cue_lists) {
    if (name.empty() || find_hero(name) != nullptr || heroes_.size() >= kMaxHeroes) return nullptr;
    auto hero = std::make_unique<Hero>(std::string(name));
    hero->load_anim_set(resources, base, footprint, frame_rates);
    hero->set_step_cues(step_cue_lists);
    Hero* added = hero.get();
    heroes_.push_back(std::move(hero));
    if (registry != nullptr) registry->register_hero(added);
    return added;
}

bool HeroScene::reload_base(ResourceManager& resources, std::string_view name, std::string_view base,
                            std::int32_t footprint, const std::vector<std::int32_t>& frame_rates) {
    Hero* hero = find_hero(name);
    if (hero == nullptr) return false;
    hero->clear_path();
    hero->load_anim_set(resources, base, footprint, frame_rates);
    if (hero->scene == current_scene_) return hero->show_stop_frame(resources);
    return true;
}

Hero* HeroScene::find_hero(std::string_view name) const {
    for (const auto& hero : heroes_)
        if (same_object_name(hero->name, name)) return hero.get();
    return nullptr;
}

bool HeroScene::set_radius(std::string_view name, std::int32_t radius) {
    Hero* hero = find_hero(name);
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
        if (!name.empty() && !same_object_name(hero->name, name)) continue;
        if (hero->present && hero->scene == current_scene_) hero->stop(resources);
        if (!name.empty()) return;
    }
}

std::int32_t HeroScene::get_heroes(std::string_view name) const {
    const Hero* hero = find_hero(name);
    return hero != nullptr && hero->present && hero->scene == current_scene_ ? 1 : 0;
}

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
    if (primary_ != hero) {
        primary_ = hero;
        if (hero->leader != nullptr) {
            Hero* head = hero->leader;
            for (std::size_t i = 0; head->leader != nullptr && i <= kMaxHeroes; ++i)
                head = head->leader;
            const std::vector<Hero*> chain = chain_from(hero);
            Hero* tail = chain.back();
            Hero* before = hero->leader;
            before->follower = nullptr;
            hero->leader = nullptr;
            if (tail != head) {
                tail->follower = head;
                head->leader = tail;
            }
        }
    }
    if (!hero->scene.empty() && hero->scene != current_scene_ && scene_change_)
        scene_change_(hero->scene, "!");
    return true;
}

void HeroScene::detach(Hero& hero) {
    if (hero.leader != nullptr) hero.leader->follower = hero.follower;
    if (hero.follower != nullptr) hero.follower->leader = hero.leader;
    hero.leader = nullptr;
    hero.follower = nullptr;
}

bool HeroScene::link(std::string_view leader_name, std::string_view follower_name) {
    Hero* a = find_hero(leader_name);
    Hero* b = find_hero(follower_name);
    if (a == nullptr || b == nullptr || a == b) return false;
    for (Hero* at : chain_from(a->follower))
        if (at == b) return true;
    for (Hero* at : chain_from(b->follower))
        if (at == a) return true;
    // Out of its old chain first, so that chain stays whole and every walk along it ends.
    detach(*b);
    b->leader = a;
    b->follower = a->follower;
    if (a->follower != nullptr) a->follower->leader = b;
    a->follower = b;
    return true;
}

bool HeroScene::unlink(std::string_view name) {
    Hero* hero = find_hero(name);
    if (hero == nullptr) return false;
    if (hero->leader == nullptr && hero->follower != nullptr) set_primary(hero->follower->name);
    detach(*hero);
    return true;
}

bool HeroScene::in_primary_chain(const Hero& hero) const {
    for (Hero* at : chain_from(primary_))
        if (at == &hero) return true;
    return false;
}

void HeroScene::build_obstacles(const Hero* hero, bool everyone_at_position, double factor) {
    for (const auto& other : heroes_) {
        if (other.get() == hero || !other->present || !same_object_name(other->scene, current_scene_))
            continue;
        bool ahead = false;
        if (!everyone_at_position && hero != nullptr) {
            const Hero* at = hero->leader;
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
    if (hero == nullptr) hero = primary_;
    if (hero == nullptr) return false;
    hero->present = true;
    hero->scene = current_scene_;
    hero->preload_anims(resources);
    if (build) build_obstacles(hero, true, 1.0);
    std::int32_t sx = x;
    std::int32_t sy = y;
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
        if (hero->present && hero->scene == current_scene_ && hero->point_count > 0) return true;
    return false;
}

namespace {

bool frame_opaque_at(Hero& hero, std::int64_t x, std::int64_t y) {
    const double s = hero.scale > 0.0f ? hero.scale : 1.0;
    const auto fx = static_cast<std::int64_t>(std::floor(static_cast<double>(x - hero.rect.left) / s));
    const auto fy = static_cast<std::int64_t>(std::floor(static_cast<double>(y - hero.rect.top) / s));
    if (fx < 0 || fy < 0 || fx >= hero.frame.width || fy >= hero.frame.height) return false;
    const std::vector<std::uint16_t>& indices = hero.frame.indices();
    const std::size_t at = static_cast<std::size_t>(fy) * static_cast<std::size_t>(hero.frame.width) +
                           static_cast<std::size_t>(fx);
    if (at >= indices.size()) return false;
    return (palette_color_bgra(hero.frame.palette, hero.frame.palette_count, indices[at]) >> 24) != 0;
}

}  // namespace

std::optional<PickResult> HeroScene::pick_hero(ResourceManager& resources, std::int32_t screen_x,
                                               std::int32_t screen_y, std::int32_t reference_width,
                                               std::int32_t reference_height, std::int32_t canvas_width,
                                               std::int32_t canvas_height, std::int32_t camera_x,
                                               std::int32_t camera_y) {
    const std::int64_t x = std::int64_t{screen_x} + camera_x;
    const std::int64_t y = std::int64_t{screen_y} + camera_y;
    Hero* best = nullptr;
    for (const auto& owned : heroes_) {
        Hero& hero = *owned;
        if (!hero.present || !hero.has_frame) continue;
        hero.refresh_frame(resources);
        if (!hero.frame_current()) continue;
        hero.update_rect(reference_width, reference_height);
        const SceneRect& r = hero.rect;
        const bool in_view = r.right > camera_x && r.left < std::int64_t{camera_x} + canvas_width &&
                             r.bottom > camera_y && r.top < std::int64_t{camera_y} + canvas_height;
        if (!in_view || !(r.left < x && x < r.right && r.top < y && y < r.bottom)) continue;
        if (!frame_opaque_at(hero, x, y)) continue;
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
        if (!same_object_name(hero->scene, current_scene_)) hero->clear_frame();
        hero->present = true;
    }
}

void HeroScene::clear_heroes(SceneRegistry* registry) {
    for (const auto& hero : heroes_)
        if (registry != nullptr) registry->unregister_hero(hero.get());
    primary_ = nullptr;
    heroes_.clear();
}

void HeroScene::set_cursor_visible(bool visible, SceneRegistry* registry) {
    cursor_visible_ = visible;
    if (registry == nullptr) return;
    SceneObjectBase* cursor = registry->find("Cursor");
    if (cursor == nullptr) return;
    if (visible)
        cursor->show();
    else
        cursor->hide();
}

}  // namespace tamrel
