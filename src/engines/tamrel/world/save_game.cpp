#include "engines/tamrel/world/save_game.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/script/channel/channel_message.h"
#include "engines/tamrel/script/channel/script_messages.h"
#include "engines/tamrel/script/dialog/module_state.h"
#include "engines/tamrel/script/dialog/script_value_conversion.h"
#include "engines/tamrel/script/host/script_host.h"
#include "engines/tamrel/world/anim_registry.h"
#include "engines/tamrel/world/hero.h"
#include "engines/tamrel/world/hero_scene.h"
#include "engines/tamrel/world/obstacle_list.h"
#include "engines/tamrel/world/save_io.h"
#include "engines/tamrel/world/save_thumbnail.h"
#include "engines/tamrel/world/scene_host.h"
#include "engines/tamrel/world/scene_registry.h"
#include "engines/tamrel/world/toolbar.h"
#include "engines/tamrel/world/visible_object.h"
#include "platform/file_system.h"
#include "platform/log.h"

namespace tamrel {

namespace {

constexpr std::size_t kPrimaryNameBytes = 20;
constexpr std::size_t kSceneNameBytes = 256;
constexpr std::size_t kPortalNameBytes = 20;
// The fewest bytes one item of a counted list can take: what a count is checked against.
constexpr std::uint64_t kMinRecordBytes = 4;
constexpr std::uint64_t kPortalBytes = kPortalNameBytes + 8;
// A game keeps one record for each of its levels it visited, one per level script: far fewer than this.
// Each level read into the running game has its module imported, a round trip to the script process,
// so a file that lists more is refused before that work, not played through for minutes.
constexpr std::uint32_t kMaxSavedLevels = 1024;

using save_io::read_count;
using save_io::read_fixed_text;
using save_io::read_int32;
using save_io::read_string;
using save_io::write_fixed_text;
using save_io::write_int32;
using save_io::write_string;

bool wide_cursor_format() {
    return object_save_format()[0] != 0;
}

bool is_saved_persistent(const SceneObjectBase& object) {
    const std::int32_t kind = object.kind();
    return object.persistent && (kind == object_kind::kFixedSprite || kind == object_kind::kToolbar);
}

void write_optional_name(velkoran::WriteStream& out, const std::string* name) {
    if (name == nullptr) {
        write_int32(out, 0);
    } else {
        write_string(out, *name);
    }
}

std::string in_quotes(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// A persistent object is read back into the object at its place: the file's tag must be its kind.
void check_stable_tag(const SceneObjectBase& object, std::int32_t tag) {
    if (tag != object.kind()) {
        throw SaveFormatError("SceneRegistry::load_header: stable tag " + std::to_string(tag) +
                              " != object kind " + std::to_string(object.kind()) + " for '" + object.name +
                              "'");
    }
}

void check_context(const SaveContext& context) {
    if (context.registry == nullptr || context.heroes == nullptr || context.scene_host == nullptr ||
        context.resources == nullptr || context.config == nullptr) {
        throw std::invalid_argument("read_save_game: the context lacks a part of the world");
    }
}

// The stream a saved game is read through. Every section of the file is written whole, so a read that
// comes up short is damage: it stops the reading with the offset and the section it happened in.
class SaveStream final : public velkoran::ReadStream {
  public:
    explicit SaveStream(velkoran::ReadStream& in) : in_(in) {}

    void enter(std::string section) { section_ = std::move(section); }

    std::size_t read(void* buffer, std::size_t count) override {
        const std::size_t got = in_.read(buffer, count);
        at_ += got;
        if (got < count) {
            throw SaveFormatError("the file ends at byte " + std::to_string(at_) + ", inside " + section_);
        }
        return got;
    }
    bool seek(std::uint64_t offset) override {
        at_ = offset;
        return in_.seek(offset);
    }
    std::uint64_t size() const override { return in_.size(); }
    std::uint64_t remaining() override { return in_.remaining(); }
    bool good() const override { return in_.good(); }

  private:
    velkoran::ReadStream& in_;
    std::string section_ = "the file";
    std::uint64_t at_ = 0;
};

// Scales and the focus are drawn with: a number that is no finite float is damage. A hero's scale is read
// before its placement sets it again, but a hero of another scene keeps it until it is placed.
void check_numbers(const SceneRegistry& registry, const HeroScene& heroes, const SceneHost& scene_host) {
    const auto finite = [](float value) { return std::isfinite(value); };
    for (const auto& object : registry.objects) {
        const auto* sprite = dynamic_cast<const VisibleObject*>(object.get());
        if (sprite != nullptr && !finite(sprite->scale)) {
            throw SaveFormatError("scene object " + in_quotes(object->name) + ": scale is not a number");
        }
    }
    for (const auto& hero : heroes.heroes()) {
        if (!finite(hero->scale))
            throw SaveFormatError("hero " + in_quotes(hero->name) + ": scale is not a number");
    }
    for (const auto& level : scene_host.levels()) {
        if (!std::ranges::all_of(level->focus, finite))
            throw SaveFormatError("level " + in_quotes(level->name) + ": focus is not a number");
    }
}

// A world of its own that a saved game is first read into, so that damage is found before the running
// world is touched: the running game's persistent sprites and toolbars (kinds in the same order, the
// names and bodies come from the file), and its resources and configuration; no script host.
class ScratchWorld {
  public:
    explicit ScratchWorld(const SaveContext& running) {
        for (const auto& object : running.registry->objects) {
            if (!is_saved_persistent(*object)) continue;
            std::unique_ptr<SceneObjectBase> copy;
            if (object->kind() == object_kind::kToolbar) {
                copy = std::make_unique<CToolbar>("toolbar", 0, 0, 0, 0, 0, 0);
            } else {
                copy = std::make_unique<StableSpriteObject>("sprite", 0, 0, true);
            }
            SceneObjectBase* added = copy.get();
            registry_.add_persistent_object(std::move(copy));
            // Its own name, empty too, for the messages of a tag that does not match.
            added->name = object->name;
        }
        context_ = SaveContext{&registry_,          &heroes_,          nullptr,
                               &scene_host_,        running.resources, running.config,
                               running.music_volume};
    }
    ~ScratchWorld() { scene_host_.delete_levels(heroes_); }
    ScratchWorld(const ScratchWorld&) = delete;
    ScratchWorld& operator=(const ScratchWorld&) = delete;

    const SaveContext& context() const { return context_; }

    // What the file left must be a game the player can go on with: numbers that can be drawn, the saved
    // scene among its levels, the level's pictures found, the heroes of the scene standing on its floor
    // with a picture, and the primary hero among them.
    void check_playable(const std::string& primary_name) {
        const std::string& scene = heroes_.current_scene();
        LevelRecord* level = scene_host_.current_level();
        if (level == nullptr)
            throw SaveFormatError("the current scene " + in_quotes(scene) + " is no level of the file");
        if (!level->background.empty() && !registry_.has_background()) {
            throw SaveFormatError("level " + in_quotes(level->name) + ": background " +
                                  in_quotes(level->background) + " cannot be loaded");
        }
        const bool has_mask = !level->mask.empty();
        if (has_mask && !registry_.mask.valid()) {
            throw SaveFormatError("level " + in_quotes(level->name) + ": mask " + in_quotes(level->mask) +
                                  " cannot be loaded");
        }
        // Without a mask the running game places no hero either.
        if (has_mask) {
            const ObstacleList floor;
            for (const auto& hero : heroes_.heroes()) {
                if (hero->scene != scene) continue;
                if (!floor.point_free(registry_.mask, hero->x, hero->y)) {
                    throw SaveFormatError("hero " + in_quotes(hero->name) + " cannot stand at (" +
                                          std::to_string(hero->x) + ", " + std::to_string(hero->y) +
                                          ") in level " + in_quotes(level->name));
                }
                if (!hero->has_frame) {
                    throw SaveFormatError("hero " + in_quotes(hero->name) + " has no picture in level " +
                                          in_quotes(level->name));
                }
            }
        }
        check_primary(primary_name, scene);
    }

  private:
    // A primary hero's name of the full 20 bytes may be a longer name cut short, which names nobody
    // once loaded; any other name must name a hero of the scene.
    void check_primary(const std::string& name, const std::string& scene) const {
        if (name.empty()) return;
        const Hero* primary = heroes_.primary();
        if (primary == nullptr) {
            const bool cut = name.size() == kPrimaryNameBytes &&
                             std::ranges::any_of(heroes_.heroes(), [&](const auto& hero) {
                                 return std::string_view(hero->name).starts_with(name);
                             });
            if (!cut)
                throw SaveFormatError("the primary hero " + in_quotes(name) +
                                      " is none of the file's heroes");
            return;
        }
        if (primary->scene != scene) {
            throw SaveFormatError("the primary hero " + in_quotes(name) + " is in scene " +
                                  in_quotes(primary->scene) + ", not in the current scene " +
                                  in_quotes(scene));
        }
    }

    SceneHost scene_host_;
    SceneRegistry registry_;
    HeroScene heroes_;
    SaveContext context_;
};

// One reading of the file into a world: the running one (which is reset first), or a scratch one. A
// memory limit (the scratch reading's) refuses a file whose world would hold more than it in the
// program, as it is read: a few bytes of the file can make hundreds in memory (an animation, a hero).
class SaveReader {
  public:
    SaveReader(velkoran::ReadStream& in, const SaveContext& context, bool live,
               std::uint64_t memory_limit = 0)
        : in_(in), context_(context), live_(live), memory_limit_(memory_limit) {}

    // The primary hero's name as the file gives it.
    const std::string& primary_name() const { return primary_name_; }

    void run() {
        SceneRegistry& registry = *context_.registry;
        HeroScene& heroes = *context_.heroes;
        if (live_) {
            context_.scene_host->clear_requests();
            heroes.clear_input_state();
            reset_world(context_);
        }
        const std::uint64_t thumbnail = thumbnail_size_bytes(canvas_size());
        if (in_.size() < thumbnail) {
            throw SaveFormatError("the file of " + std::to_string(in_.size()) +
                                  " bytes is shorter than its thumbnail of " + std::to_string(thumbnail));
        }
        in_.enter("the persistent objects");
        registry.load_header(in_);

        in_.enter("the primary hero's name");
        const std::int32_t surface = read_int32(in_);
        primary_name_ = read_fixed_text(in_, kPrimaryNameBytes);
        read_heroes();
        in_.enter("the script globals");
        read_globals();
        in_.enter("the levels");
        const std::uint32_t level_count = read_count(in_, kMinRecordBytes, "levels");
        if (level_count > kMaxSavedLevels) {
            throw SaveFormatError("levels: count " + std::to_string(level_count) +
                                  " is more than a game has (" + std::to_string(kMaxSavedLevels) + ")");
        }
        // The running game keeps one record for each name: a name that comes again is no save of it.
        std::unordered_set<std::string> level_names;
        for (std::uint32_t i = 0; i < level_count; ++i) {
            // Appended first: its objects name it, and the world it was read into goes with it.
            const LevelRecord* level = context_.scene_host->append_level(read_level());
            if (!level_names.insert(level->name).second)
                throw SaveFormatError("level " + in_quotes(level->name) + " comes twice");
        }
        in_.enter("the current scene's name");
        const std::string scene = read_fixed_text(in_, kSceneNameBytes);
        in_.enter("the music's track name");
        MusicController& music = heroes.music();
        music.load(in_);
        if (in_.remaining() != 0) {
            throw SaveFormatError(std::to_string(in_.remaining()) + " bytes follow the music's track name");
        }

        if (!live_) check_numbers(registry, heroes, *context_.scene_host);
        heroes.set_surface(surface);
        heroes.set_current_scene(scene);
        for (const auto& hero : heroes.heroes())
            hero->reset_after_load();
        SceneHost& scene_host = *context_.scene_host;
        LevelRecord* current = scene_host.find_level(scene);
        scene_host.set_current_level(current, context_.host, registry, heroes);
        if (current != nullptr) {
            registry.reload_level_objects(*context_.resources, current);
            current->resume_after_load(context_);
        }
    }

    std::unique_ptr<LevelRecord> read_level() {
        auto level = std::make_unique<LevelRecord>();
        level->name = read_string(in_, "level name");
        hold(sizeof(LevelRecord) + level->name.capacity());
        in_.enter("level " + in_quotes(level->name));
        level->background = read_string(in_, "level background");
        level->mask = read_string(in_, "level mask");
        for (float& value : level->focus)
            value = save_io::read_float32(in_);
        level->camera = read_int32(in_);
        if (save_header_format() != 0) level->extra = read_int32(in_);

        const std::uint32_t object_count = read_count(in_, kMinRecordBytes, "level objects");
        for (std::uint32_t i = 0; i < object_count; ++i) {
            std::unique_ptr<SceneObjectBase> object = load_object(in_);
            const std::size_t object_bytes = object->memory_estimate();
            context_.registry->add_level_object(std::move(object), level.get());
            hold(std::max<std::uint64_t>(object_bytes, kCountedObjectBytes));
        }
        script::IScriptHost* host = context_.host;
        if (live_ && host != nullptr && host->is_initialized()) {
            level->module = host->load_module(level->name);
            level->initialised = level->module != nullptr;
        }
        load_anim_list(in_, *context_.resources, level->anims,
                       [this](const AnimObject& anim) { hold(anim.memory_estimate()); });
        const std::uint32_t portal_count = read_count(in_, kPortalBytes, "portals");
        level->portals.reserve(portal_count);
        for (std::uint32_t i = 0; i < portal_count; ++i) {
            Portal portal;
            portal.name = read_fixed_text(in_, kPortalNameBytes);
            portal.x = read_int32(in_);
            portal.y = read_int32(in_);
            hold(sizeof(Portal) + portal.name.size());
            level->portals.push_back(std::move(portal));
        }
        return level;
    }

  private:
    void read_heroes() {
        HeroScene& heroes = *context_.heroes;
        in_.enter("the heroes");
        const std::uint32_t count = read_count(in_, kMinRecordBytes, "heroes");
        std::vector<Hero*> read;
        read.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            auto hero = std::make_unique<Hero>(std::string());
            hero->load(in_, wide_cursor_format());
            hold(std::max<std::uint64_t>(hero->memory_estimate(), kCountedHeroBytes));
            Hero* added = heroes.append_loaded_hero(std::move(hero));
            context_.registry->register_hero(added);
            read.push_back(added);
        }
        for (Hero* hero : read) {
            const std::string leader = read_string(in_, "hero leader");
            const std::string follower = read_string(in_, "hero follower");
            hero->leader = leader.empty() ? nullptr : heroes.find_hero(leader);
            hero->follower = follower.empty() ? nullptr : heroes.find_hero(follower);
        }
        heroes.set_loaded_primary(primary_name_.empty() ? nullptr : heroes.find_hero(primary_name_));
    }

    void read_globals() {
        script::IScriptHost* host = context_.host;
        if (live_ && host != nullptr) {
            host->load_modules(in_, nullptr);
            return;
        }
        // Read whole or not at all: a block the file holds only in part would be found damaged only
        // after the running world was reset.
        const script::ModuleStateBlock block = script::read_module_state_block(in_);
        if (!block.complete) throw SaveFormatError("script globals: " + block.damage);
        // The scripts are handed the block in one message: one that no message can carry would fail
        // only after the running world was reset, leaving a game with another's variables.
        if (!fits_one_message(block.list)) {
            throw SaveFormatError("script globals: more than one message to the scripts may hold (" +
                                  std::to_string(script::channel::kMaxFrameBytes >> 20) + " MiB, " +
                                  std::to_string(script::channel::kMaxValueCount) + " values)");
        }
    }

    static bool fits_one_message(const script::ModuleStateList& list) {
        namespace channel = script::channel;
        const channel::Message message = channel::to_message(channel::ApplyGlobals{to_script_value(list)});
        return channel::within_value_bounds(message) &&
               channel::encode_message(message).size() <= channel::kMaxFrameBytes;
    }

    // What the world read so far holds in the program, against the limit.
    void hold(std::uint64_t bytes) {
        if (memory_limit_ == 0) return;
        held_bytes_ += bytes;
        if (held_bytes_ > memory_limit_) {
            throw SaveFormatError("the file's world would hold more than " +
                                  std::to_string(memory_limit_ >> 20) +
                                  " MiB in the program, past the game's memory limit");
        }
    }

    SaveStream in_;
    const SaveContext& context_;
    bool live_;
    std::uint64_t memory_limit_;
    std::uint64_t held_bytes_ = 0;
    std::string primary_name_;
};

}  // namespace

void SceneRegistry::save_header(velkoran::WriteStream& out) {
    const std::size_t size = thumbnail_size_bytes(canvas_size());
    if (thumbnail.size() != size) thumbnail.assign(size, 0);
    if (!thumbnail.empty()) out.write(thumbnail.data(), thumbnail.size());
    for (const auto& object : objects) {
        if (is_saved_persistent(*object)) write_object(out, *object);
    }
    write_optional_name(
        out, cursor_toolbars.active_toolbar != nullptr ? &cursor_toolbars.active_toolbar->name : nullptr);
}

void SceneRegistry::load_header(velkoran::ReadStream& in) {
    in.seek(thumbnail_size_bytes(canvas_size()));
    cursor_toolbars.toolbars.clear();
    for (const auto& object : objects) {
        if (!is_saved_persistent(*object)) continue;
        check_stable_tag(*object, read_int32(in));
        object->load(in);
        if (object->kind() == object_kind::kToolbar)
            cursor_toolbars.toolbars.push_back(static_cast<CToolbar*>(object.get()));
    }
    const std::string active = read_string(in, "active toolbar");
    SceneObjectBase* found = active.empty() ? nullptr : find(active);
    cursor_toolbars.active_toolbar =
        found != nullptr && found->kind() == object_kind::kToolbar ? static_cast<CToolbar*>(found) : nullptr;
}

void LevelRecord::resume_after_load(const SaveContext& context) {
    SceneRegistry& registry = *context.registry;
    ResourceManager& resources = *context.resources;
    const RuntimeConfig& config = *context.config;
    if (!background.empty()) registry.load_back(resources, config, background);
    registry.camera.camera_x = camera;
    registry.set_focus(focus[0], focus[1], focus[2]);
    if (!mask.empty()) registry.load_mask(resources, config, mask);
    context.heroes->place_scene_heroes(resources, config, registry.perspective, registry.mask);
    if (context.host != nullptr) {
        context.host->set_current_module(module);
        context.host->call_python("OnLoad");
    }
}

void write_object(velkoran::WriteStream& out, const SceneObjectBase& object) {
    write_int32(out, object.kind());
    object.save(out);
}

std::unique_ptr<SceneObjectBase> load_object(velkoran::ReadStream& in) {
    const std::int32_t tag = read_int32(in);
    std::unique_ptr<SceneObjectBase> object;
    switch (tag) {
        case object_kind::kSprite:
            object = std::make_unique<VisibleObject>(std::string(), 0, 0, true);
            break;
        case object_kind::kFixedSprite:
            object = std::make_unique<StableSpriteObject>(std::string(), 0, 0, true);
            break;
        case object_kind::kRectHotspot:
            object = std::make_unique<ActiveObject>(std::string(), 0, 0, 0, 0, 0, 0, true);
            break;
        case object_kind::kPolygonHotspot:
            object = std::make_unique<PassiveObject>(std::string(), std::vector<std::int32_t>(), 0, 0, true);
            break;
        default:
            throw SaveFormatError("load_object: unsupported scene object tag " + std::to_string(tag));
    }
    object->load(in);
    return object;
}

void write_level_record(velkoran::WriteStream& out, const LevelRecord& level, const SceneRegistry& registry,
                        const HeroScene& heroes) {
    static_cast<void>(heroes);
    write_string(out, level.name);
    write_string(out, level.background);
    write_string(out, level.mask);
    for (const float value : level.focus)
        save_io::write_float32(out, value);
    write_int32(out, level.camera);
    if (save_header_format() != 0) write_int32(out, level.extra);
    std::vector<const SceneObjectBase*> owned;
    for (const auto& object : registry.objects) {
        if (object->level == &level) owned.push_back(object.get());
    }
    write_int32(out, static_cast<std::int32_t>(owned.size()));
    for (const SceneObjectBase* object : owned)
        write_object(out, *object);
    save_anim_list(out, level.anims);
    write_int32(out, static_cast<std::int32_t>(level.portals.size()));
    for (const Portal& portal : level.portals) {
        write_fixed_text(out, portal.name, kPortalNameBytes);
        write_int32(out, portal.x);
        write_int32(out, portal.y);
    }
}

std::unique_ptr<LevelRecord> read_level_record(velkoran::ReadStream& in, const SaveContext& context) {
    check_context(context);
    return SaveReader(in, context, true).read_level();
}

bool write_save_game(velkoran::WriteStream& out, const SaveContext& context) {
    SceneRegistry& registry = *context.registry;
    HeroScene& heroes = *context.heroes;
    registry.save_header(out);
    write_int32(out, heroes.current_surface());
    write_fixed_text(out, heroes.primary() != nullptr ? heroes.primary()->name : std::string(),
                     kPrimaryNameBytes);

    write_int32(out, static_cast<std::int32_t>(heroes.heroes().size()));
    for (const auto& hero : heroes.heroes())
        hero->save(out, wide_cursor_format());
    for (const auto& hero : heroes.heroes()) {
        write_optional_name(out, hero->leader != nullptr ? &hero->leader->name : nullptr);
        write_optional_name(out, hero->follower != nullptr ? &hero->follower->name : nullptr);
    }

    bool whole = true;
    if (context.host != nullptr) {
        whole = context.host->save_module_globals(out, nullptr);
    } else {
        write_int32(out, 0);
    }

    SceneHost* scene_host = context.scene_host;
    if (scene_host != nullptr) {
        scene_host->store_camera(registry.camera.camera_x);
        write_int32(out, static_cast<std::int32_t>(scene_host->levels().size()));
        for (const auto& level : scene_host->levels())
            write_level_record(out, *level, registry, heroes);
    } else {
        write_int32(out, 0);
    }
    write_fixed_text(out, heroes.current_scene(), kSceneNameBytes);
    heroes.music().save(out);
    return whole;
}

void read_save_game(velkoran::ReadStream& in, const SaveContext& context) {
    check_context(context);
    {
        ScratchWorld scratch(context);
        SaveReader staging(in, scratch.context(), false,
                           context.host != nullptr ? context.host->memory_limit_bytes() : 0);
        staging.run();
        scratch.check_playable(staging.primary_name());
    }
    in.seek(0);
    SaveReader(in, context, true).run();
}

velkoran::GameFolder::Outcome save_game_file(const velkoran::GameFolder& folder, std::string_view name,
                                             const SaveContext& context, bool* state_missing) {
    using Outcome = velkoran::GameFolder::Outcome;
    if (state_missing != nullptr) *state_missing = false;
    Outcome outcome = Outcome::failed;
    std::unique_ptr<velkoran::GameFolder::Replacement> out =
        folder.replace(name, &outcome, velkoran::GameFolder::Owner::player);
    if (out == nullptr) return outcome;
    // A save without the scripts' variables would load as a game other than the one saved: it is not
    // kept, and the save of that name from before stays. A write that failed is left to the commit,
    // which names the system's reason.
    const bool whole = write_save_game(*out, context);
    if (!whole && out->good()) {
        if (state_missing != nullptr) *state_missing = true;
        return Outcome::failed;
    }
    return out->commit() ? Outcome::done : Outcome::failed;
}

bool load_game_file(const std::filesystem::path& path, const SaveContext& context) {
    if (path.empty()) return false;
    std::unique_ptr<velkoran::ReadStream> in = velkoran::disk::open_read(path, velkoran::kSaveReadLimit);
    if (in == nullptr) return false;
    read_save_game(*in, context);
    return true;
}

}  // namespace tamrel
