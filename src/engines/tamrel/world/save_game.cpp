#include "engines/tamrel/world/save_game.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/script/module_state.h"
#include "engines/tamrel/script/script_host.h"
#include "engines/tamrel/world/anim_registry.h"
#include "engines/tamrel/world/hero_scene.h"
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

// A count read from the file, refused when its items cannot fit in the bytes left.
std::uint32_t read_count(velkoran::ReadStream& in, std::uint64_t min_item_bytes, std::string_view what) {
    const auto count = static_cast<std::uint32_t>(read_int32(in));
    const std::uint64_t left = in.remaining();
    if (static_cast<std::uint64_t>(count) * min_item_bytes > left) {
        throw SaveFormatError(std::string(what) + ": count " + std::to_string(count) +
                              " does not fit in the " + std::to_string(left) + " bytes left");
    }
    return count;
}

// A fresh object of a persistent kind, for reading a body that must go nowhere.
std::unique_ptr<SceneObjectBase> make_scratch_persistent(std::int32_t kind) {
    if (kind == object_kind::kToolbar) return std::make_unique<CToolbar>(std::string(), 0, 0, 0, 0, 0, 0);
    return std::make_unique<StableSpriteObject>(std::string(), 0, 0, true);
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

// One reading of the file. Staging reads every record into scratch objects and keeps none of them, so a
// damaged file is found before the world is touched; the live reading fills the world.
class SaveReader {
  public:
    SaveReader(velkoran::ReadStream& in, const SaveContext& context, bool staging)
        : in_(in), context_(context), staging_(staging) {}

    void run() {
        SceneRegistry& registry = *context_.registry;
        HeroScene& heroes = *context_.heroes;
        if (!staging_) {
            context_.scene_host->clear_requests();
            heroes.clear_input_state();
            reset_world(context_);
        }
        read_header();

        const std::int32_t surface = read_int32(in_);
        const std::string primary_name = read_fixed_text(in_, kPrimaryNameBytes);
        read_heroes(primary_name);
        read_globals();
        const std::uint32_t level_count = read_count(in_, kMinRecordBytes, "levels");
        for (std::uint32_t i = 0; i < level_count; ++i) {
            std::unique_ptr<LevelRecord> level = read_level(staging_);
            if (!staging_) context_.scene_host->append_level(std::move(level));
        }
        const std::string scene = read_fixed_text(in_, kSceneNameBytes);
        if (staging_) {
            MusicController scratch;
            read_music(scratch);
            return;
        }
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
        read_music(heroes.music());
    }

    std::unique_ptr<LevelRecord> read_level(bool staging) {
        auto level = std::make_unique<LevelRecord>();
        level->name = read_string(in_, "level name");
        level->background = read_string(in_, "level background");
        level->mask = read_string(in_, "level mask");
        for (float& value : level->focus)
            value = save_io::read_float32(in_);
        level->camera = read_int32(in_);
        if (save_header_format() != 0) level->extra = read_int32(in_);

        const std::uint32_t object_count = read_count(in_, kMinRecordBytes, "level objects");
        for (std::uint32_t i = 0; i < object_count; ++i) {
            std::unique_ptr<SceneObjectBase> object = load_object(in_);
            if (!staging) context_.registry->add_level_object(std::move(object), level.get());
        }
        script::IScriptHost* host = context_.host;
        if (!staging && host != nullptr && host->is_initialized()) {
            level->module = host->load_module(level->name);
            level->initialised = level->module != nullptr;
        }
        load_anim_list(in_, *context_.resources, level->anims);
        const std::uint32_t portal_count = read_count(in_, kPortalBytes, "portals");
        level->portals.reserve(portal_count);
        for (std::uint32_t i = 0; i < portal_count; ++i) {
            Portal portal;
            portal.name = read_fixed_text(in_, kPortalNameBytes);
            portal.x = read_int32(in_);
            portal.y = read_int32(in_);
            level->portals.push_back(std::move(portal));
        }
        return level;
    }

  private:
    // A file that ends before the music names no track, like any other value it lacks.
    void read_music(MusicController& music) {
        if (!in_.good() || in_.remaining() == 0) {
            music.set_next_track(std::string());
            return;
        }
        music.load(in_);
    }

    void read_header() {
        SceneRegistry& registry = *context_.registry;
        in_.seek(thumbnail_size_bytes(canvas_size()));
        if (staging_) {
            for (const auto& object : registry.objects) {
                if (!is_saved_persistent(*object)) continue;
                check_stable_tag(*object, read_int32(in_));
                make_scratch_persistent(object->kind())->load(in_);
            }
            read_string(in_, "active toolbar");
            return;
        }
        registry.load_header(in_);
    }

    void read_heroes(const std::string& primary_name) {
        HeroScene& heroes = *context_.heroes;
        const std::uint32_t count = read_count(in_, kMinRecordBytes, "heroes");
        std::vector<Hero*> read;
        std::vector<std::unique_ptr<Hero>> scratch;
        read.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            auto hero = std::make_unique<Hero>(std::string());
            hero->load(in_, wide_cursor_format());
            if (staging_) {
                scratch.push_back(std::move(hero));
                read.push_back(scratch.back().get());
            } else {
                Hero* added = heroes.append_loaded_hero(std::move(hero));
                context_.registry->register_hero(added);
                read.push_back(added);
            }
        }
        for (Hero* hero : read) {
            const std::string leader = read_string(in_, "hero leader");
            const std::string follower = read_string(in_, "hero follower");
            if (staging_) continue;
            hero->leader = leader.empty() ? nullptr : heroes.find_hero(leader);
            hero->follower = follower.empty() ? nullptr : heroes.find_hero(follower);
        }
        if (!staging_)
            heroes.set_loaded_primary(primary_name.empty() ? nullptr : heroes.find_hero(primary_name));
    }

    void read_globals() {
        script::IScriptHost* host = context_.host;
        if (!staging_ && host != nullptr) {
            host->load_modules(in_, nullptr);
            return;
        }
        const script::ModuleStateBlock block = script::read_module_state_block(in_);
        // A block that stops because the file ends loads as far as it goes, like every other value.
        if (!block.complete && in_.good()) throw SaveFormatError("script globals: " + block.damage);
    }

    velkoran::ReadStream& in_;
    const SaveContext& context_;
    bool staging_;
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
    return SaveReader(in, context, false).read_level(false);
}

void write_save_game(velkoran::WriteStream& out, const SaveContext& context) {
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

    if (context.host != nullptr) {
        context.host->save_module_globals(out, nullptr);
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
}

void read_save_game(velkoran::ReadStream& in, const SaveContext& context) {
    check_context(context);
    SaveReader(in, context, true).run();
    in.seek(0);
    SaveReader(in, context, false).run();
}

bool save_game_file(const std::filesystem::path& path, const SaveContext& context) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    std::error_code error;
    if (path.empty() ||
        !std::filesystem::is_directory(path.has_parent_path() ? path.parent_path() : ".", error)) {
        return false;
    }
    bool written = false;
    {
        std::unique_ptr<velkoran::WriteStream> out = velkoran::disk::open_write(temporary);
        if (out == nullptr) return false;
        write_save_game(*out, context);
        out->flush();
        written = out->good();
    }
    if (written) {
        std::filesystem::rename(temporary, path, error);
        if (!error) return true;
        velkoran::log(velkoran::LogLevel::Error, "save_game_file: cannot replace '%s': %s",
                      path.string().c_str(), error.message().c_str());
    }
    std::filesystem::remove(temporary, error);
    return false;
}

bool load_game_file(const std::filesystem::path& path, const SaveContext& context) {
    if (path.empty()) return false;
    std::unique_ptr<velkoran::ReadStream> in = velkoran::disk::open_read(path);
    if (in == nullptr) return false;
    read_save_game(*in, context);
    return true;
}

}  // namespace tamrel
