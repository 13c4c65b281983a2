#include "engines/tamrel/world/scene_host.h"

#include <algorithm>
#include <utility>

#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/world/anim_registry.h"
#include "engines/tamrel/world/hero_scene.h"
#include "engines/tamrel/world/scene_registry.h"
#include "platform/log.h"

namespace tamrel {

using velkoran::LogLevel;

namespace {

int length_of(std::string_view text) {
    return static_cast<int>(std::min<std::size_t>(text.size(), 0x7fffffff));
}

}  // namespace

void SceneHost::set_request(std::string_view request) {
    request_.assign(request);
    request_portal_.clear();
}

void SceneHost::request_level(std::string_view level, std::string_view portal) {
    request_.assign(level);
    request_portal_.assign(portal);
}

void SceneHost::request_return(std::string_view level, std::string_view portal) {
    request_ = "%";
    request_.append(level);
    request_portal_.assign(portal);
}

void SceneHost::request_load(std::string_view save_name) {
    request_ = "$";
    request_.append(save_name);
    request_portal_.clear();
}

SceneRequestResult SceneHost::process_request(script::IScriptHost* host, ResourceManager& resources,
                                              RuntimeConfig& config, SceneRegistry& registry,
                                              HeroScene& heroes, GameOptions& options) {
    if (request_.empty()) return SceneRequestResult::none;
    const std::string request = std::exchange(request_, {});
    const std::string portal = std::exchange(request_portal_, {});
    if (request.front() == '@') return SceneRequestResult::exit;
    if (host == nullptr) {
        // Every other request runs the scripts of a level or the menu; without them the scene stays.
        velkoran::log(LogLevel::Warning, "SceneHost: scripting is off — request '%.*s' dropped",
                      length_of(request), request.data());
        return SceneRequestResult::none;
    }
    velkoran::log(LogLevel::Warning,
                  "SceneHost: request '%.*s' (portal '%.*s') not carried out: no level can be loaded",
                  length_of(request), request.data(), length_of(portal), portal.data());
    return SceneRequestResult::none;
}

void SceneHost::set_level_back(std::string_view name) {
    if (LevelRecord* level = settings_level()) level->background = normalise_resource_name(name);
}

void SceneHost::set_level_mask(std::string_view name) {
    if (LevelRecord* level = settings_level()) level->mask = normalise_resource_name(name);
}

void SceneHost::set_focus(float focus, float depth_factor, float max_scale) {
    if (LevelRecord* level = settings_level()) level->focus = {focus, depth_factor, max_scale};
}

LevelRecord* SceneHost::find_level(std::string_view name) {
    for (const auto& level : levels_)
        if (level->name == name) return level.get();
    return nullptr;
}

LevelRecord* SceneHost::append_level(std::unique_ptr<LevelRecord> level) {
    if (!level) return nullptr;
    levels_.push_back(std::move(level));
    return levels_.back().get();
}

void SceneHost::set_current_level(LevelRecord* level, script::IScriptHost* host, SceneRegistry& registry,
                                  HeroScene& heroes) {
    current_ = level;
    bind_level(level, registry, heroes);
    if (level != nullptr && level->module && host != nullptr) host->set_current_module(level->module);
}

void SceneHost::bind_level(LevelRecord* level, SceneRegistry& registry, HeroScene& heroes) {
    registry.current_level = level;
    heroes.anims().set_current(level != nullptr ? &level->anims : nullptr);
}

void SceneHost::set_window_size(std::int32_t width, std::int32_t height) {
    pending_width_ = width;
    pending_height_ = height;
}

bool SceneHost::take_pending_window_size(std::int32_t& width, std::int32_t& height) {
    if (pending_width_ < 0) return false;
    width = std::exchange(pending_width_, -1);
    height = std::exchange(pending_height_, -1);
    return true;
}

std::string SceneHost::current_level_name() const {
    return current_ != nullptr ? current_->name : std::string();
}

std::size_t SceneHost::level_anims_memory() const {
    std::size_t bytes = 0;
    for (const auto& level : levels_)
        bytes += AnimRegistry::memory_estimate(level->anims);
    return bytes;
}

}  // namespace tamrel
