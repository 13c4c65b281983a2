/*
 * Holds the current animation list (current_) and routes calls to its animations by exact name.
 * find returns the first non-null animation with that name, and each call by name does nothing, or
 * returns 0, -1, false or null, when the name is unknown. tick sends dialog animations to
 * dialog_tick and framed ones to tick_mult. save_anim_list and load_anim_list write and read a
 * count followed by one record for each non-null animation.
 */
#include "engines/tamrel/world/anim_registry.h"

#include <algorithm>
#include <string>
#include <utility>

#include "engines/tamrel/world/hero_scene.h"
#include "engines/tamrel/world/save_io.h"
#include "platform/stream.h"

namespace tamrel {

namespace {

// The smallest animation record: three empty strings, three int32, three flags and the script flag.
constexpr std::uint64_t kMinAnimRecordBytes = 3 * 4 + 3 * 4 + 3 + 1;

}  // namespace

AnimObject* AnimRegistry::find(std::string_view name) const {
    // An empty name never matches, not even an animation whose name is empty.
    if (name.empty()) return nullptr;
    for (const auto& anim : *current_)
        if (anim && anim->name == name) return anim.get();
    return nullptr;
}

void AnimRegistry::add(std::unique_ptr<AnimObject> anim) {
    // A null animation, or one past kMaxAnims, is dropped, and the unique_ptr then destroys it.
    if (!anim || current_->size() >= kMaxAnims) return;
    current_->push_back(std::move(anim));
}

void AnimRegistry::tick(SceneRegistry& registry, ResourceManager& resources, const AnimTickContext& context,
                        std::uint32_t now, HeroScene* heroes) {
    // Without heroes there is no host, so tick_mult runs no completion handlers.
    DialogScriptHost* host = heroes != nullptr ? heroes->dialog_host() : nullptr;
    // By index, reading the length again each time: a completion handler run inside a step may append.
    for (std::size_t i = 0; i < current_->size(); ++i) {
        AnimObject* anim = (*current_)[i].get();
        if (anim == nullptr) continue;
        // A frame interval below 1 marks a dialog animation.
        if (anim->frame_interval < 1) {
            anim->dialog_tick(context);
        } else {
            anim->tick_mult(registry, resources, context, now, host);
        }
    }
}

void AnimRegistry::tick(const AnimTickContext& context) {
    // Without a registry or a resource manager nothing ticks. clock_ms is taken as unsigned for
    // the step timing.
    if (context.registry == nullptr || context.resources == nullptr) return;
    tick(*context.registry, *context.resources, context, static_cast<std::uint32_t>(context.clock_ms),
         context.heroes);
}

void AnimRegistry::pause_all(bool paused) {
    for (const auto& anim : *current_)
        if (anim) anim->set_paused(paused);
}

void AnimRegistry::stop_speech_all() {
    for (const auto& anim : *current_)
        if (anim) anim->stop_speech();
}

void AnimRegistry::choose_all(const AnimTickContext& context, std::int32_t line) {
    for (std::size_t i = 0; i < current_->size(); ++i)
        if (AnimObject* anim = (*current_)[i].get()) anim->dialog_choose(context, line);
}

void AnimRegistry::release_all() {
    for (const auto& anim : *current_)
        if (anim) anim->release();
}

std::int32_t AnimRegistry::start(std::string_view name, std::int32_t first, std::int32_t last, bool loop,
                                 std::optional<std::string_view> handler, bool skippable) {
    AnimObject* anim = find(name);
    // 0 for an unknown name; AnimObject::start itself always returns 1.
    return anim != nullptr ? anim->start(first, last, loop, handler, skippable) : 0;
}

bool AnimRegistry::is_running(std::string_view name, ResourceManager* resources) const {
    AnimObject* anim = find(name);
    return anim != nullptr && anim->plays(resources);
}

bool AnimRegistry::completion_pending() const {
    // True while any running animation, framed or dialog, still has a completion handler to call.
    return std::any_of(current_->begin(), current_->end(), [](const std::unique_ptr<AnimObject>& anim) {
        return anim != nullptr && anim->running && !anim->completion.empty();
    });
}

void AnimRegistry::set_paused(std::string_view name, bool paused) {
    if (AnimObject* anim = find(name)) anim->set_paused(paused);
}

void AnimRegistry::set_fps(std::string_view name, std::int32_t fps) {
    if (AnimObject* anim = find(name)) anim->set_fps(fps);
}

void AnimRegistry::set_mult(std::string_view name, std::string_view path, ResourceManager& resources) {
    if (AnimObject* anim = find(name)) anim->set_mult(path, resources);
}

void AnimRegistry::add_change_z_cue(std::string_view name, std::int32_t frame, std::string_view object,
                                    std::int32_t z) {
    if (AnimObject* anim = find(name)) anim->add_change_z_cue(frame, object, z);
}

std::shared_ptr<DialogScript> AnimRegistry::script_of(std::string_view name) const {
    const AnimObject* anim = find(name);
    return anim != nullptr ? anim->script : nullptr;
}

std::int32_t AnimRegistry::entry_number(std::string_view name, std::int32_t chunk, std::int32_t entry,
                                        ResourceManager& resources) {
    AnimObject* anim = find(name);
    return anim != nullptr ? anim->mult_entry_number(chunk, entry, resources) : -1;
}

void AnimRegistry::set_script(std::string_view name, std::shared_ptr<DialogScript> script) {
    if (AnimObject* anim = find(name)) anim->set_script(std::move(script));
}

std::size_t AnimRegistry::size() const {
    // Only non-null slots are counted, so the result can be less than the list length.
    return static_cast<std::size_t>(
        std::count_if(current_->begin(), current_->end(), [](const auto& anim) { return anim != nullptr; }));
}

std::size_t AnimRegistry::memory_estimate(const AnimList& list) {
    std::size_t bytes = 0;
    for (const auto& anim : list)
        if (anim) bytes += anim->memory_estimate();
    return bytes;
}

void save_anim_list(velkoran::WriteStream& out, const AnimList& list) {
    // Null slots are left out of both the count and the records, so a loaded list has none.
    const auto count = static_cast<std::int32_t>(
        std::count_if(list.begin(), list.end(), [](const auto& a) { return a != nullptr; }));
    save_io::write_int32(out, count);
    for (const auto& anim : list)
        if (anim) anim->save(out);
}

void load_anim_list(velkoran::ReadStream& in, ResourceManager& resources, AnimList& list,
                    const std::function<void(const AnimObject&)>& each) {
    // A count the file cannot hold, or a negative one, is refused before it costs memory or time.
    const std::uint32_t count = save_io::read_count(in, kMinAnimRecordBytes, "load_anim_list");
    // Appends to whatever the list already holds.
    list.reserve(list.size() + count);
    for (std::uint32_t i = 0; i < count; ++i) {
        auto anim = std::make_unique<AnimObject>();
        anim->load(in, resources);
        list.push_back(std::move(anim));
        // each is called right after the object is stored, so it sees the object in its final
        // slot.
        if (each) each(*list.back());
    }
}

}  // namespace tamrel
