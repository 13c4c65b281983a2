#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "engines/tamrel/world/anim_object.h"

namespace velkoran {
class ReadStream;
class WriteStream;
}  // namespace velkoran

namespace tamrel {

// The animations of the scene being played. It points at the current list: the current level's, or
// its own while no level is current. Names are matched exactly; the first animation of a name wins.
class AnimRegistry {
  public:
    static constexpr std::size_t kMaxAnims = 300;

    AnimRegistry() = default;
    AnimRegistry(const AnimRegistry&) = delete;
    AnimRegistry& operator=(const AnimRegistry&) = delete;

    AnimList& own() { return own_; }
    AnimList& current() { return *current_; }
    const AnimList& current() const { return *current_; }
    // Null points the registry back at its own list.
    void set_current(AnimList* list) { current_ = list != nullptr ? list : &own_; }

    // Null for an empty name or none of that name.
    AnimObject* find(std::string_view name) const;
    // Appends unless the list is full (the animation is then destroyed); null is ignored.
    void add(std::unique_ptr<AnimObject> anim);

    // One step of every animation of the current list, those appended meanwhile included. The hero scene
    // gives the dialog script host.
    void tick(SceneRegistry& registry, ResourceManager& resources, const AnimTickContext& context,
              std::uint32_t now, HeroScene* heroes);
    // The same with everything taken from the context (its clock as `now`).
    void tick(const AnimTickContext& context);

    void pause_all(bool paused);
    void stop_speech_all();
    void choose_all(const AnimTickContext& context, std::int32_t line);
    void release_all();

    // By name; each does nothing for a name not found.
    std::int32_t start(std::string_view name, std::int32_t first, std::int32_t last, bool loop,
                       std::optional<std::string_view> handler, bool skippable);
    // Whether the animation plays as far as a waiting script is concerned (AnimObject::plays).
    bool is_running(std::string_view name, ResourceManager* resources = nullptr) const;
    void set_paused(std::string_view name, bool paused);
    void set_fps(std::string_view name, std::int32_t fps);
    void set_mult(std::string_view name, std::string_view path, ResourceManager& resources);
    void add_change_z_cue(std::string_view name, std::int32_t frame, std::string_view object, std::int32_t z);
    std::shared_ptr<DialogScript> script_of(std::string_view name) const;
    std::int32_t entry_number(std::string_view name, std::int32_t chunk, std::int32_t entry,
                              ResourceManager& resources);
    void set_script(std::string_view name, std::shared_ptr<DialogScript> script);

    // Whether an animation of the current list still runs toward its completion handler.
    bool completion_pending() const;
    // Animations in the current list (null slots not counted).
    std::size_t size() const;
    std::size_t memory_estimate() const { return memory_estimate(*current_); }
    static std::size_t memory_estimate(const AnimList& list);

  private:
    AnimList own_;
    AnimList* current_ = &own_;
};

// int32 count, then one animation record per animation in list order.
void save_anim_list(velkoran::WriteStream& out, const AnimList& list);
// Appends the animations of a saved list (no limit); throws SaveFormatError when the count cannot fit
// in what is left of the file or a record is malformed.
// `each` (when given) sees every animation as it is read, and may stop the reading by throwing.
void load_anim_list(velkoran::ReadStream& in, ResourceManager& resources, AnimList& list,
                    const std::function<void(const AnimObject&)>& each = {});

}  // namespace tamrel
