// The data events of the launcher document and the operations they share with the keys.

#include "app/core/engine_registry.h"
#include "backends/backend.h"
#include "covers/cover_store.h"
#include "gui/focus_nav.h"
#include "gui/launcher/launcher_run.h"
#include "platform/file_system.h"
#include "platform/log.h"

namespace velkoran::gui::launcher {
namespace {

std::string tile_selector(const std::string& game_id) {
    return ".tile[game-id=\"" + game_id + "\"]";
}

}  // namespace

void LauncherRun::register_handlers() {
    model_.on("back", [this](UiEvent&, const std::vector<EventArg>&) {
        if (!go_back()) requests_.quit_requested = true;
    });
    model_.on("search_changed", [this](UiEvent& event, const std::vector<EventArg>&) {
        model_.query = event.value;
        refresh_library();
    });
    model_.on("search_clear", [this](UiEvent& event, const std::vector<EventArg>&) {
        event.stop_propagation();
        model_.query.clear();
        model_.dirty("query");
        refresh_library();
        if (UiElement* search = document_.get_element_by_id("search")) {
            search->focus(false);
            search_typing_ = true;
        }
    });
    model_.on("search_box_click", [this](UiEvent& event, const std::vector<EventArg>&) {
        UiElement* search = document_.get_element_by_id("search");
        if (search == nullptr || event.target == "search") return;
        search->focus(false);
        search_typing_ = true;
    });
    model_.on("search_focus", [this](UiEvent&, const std::vector<EventArg>& args) {
        const bool focused = arg_bool(args, 0);
        model_.search_focused = focused;
        if (!focused) search_typing_ = false;
        model_.dirty("search_focused");
    });
    model_.on("sort_toggle", [this](UiEvent&, const std::vector<EventArg>&) {
        sort_mode_ = toggle_sort_mode(sort_mode_);
        settings_.library_sort = sort_setting_value(sort_mode_);
        save_settings();
        refresh_library();
    });
    model_.on("open_game",
              [this](UiEvent&, const std::vector<EventArg>& args) { open_game_page(arg_text(args)); });
    model_.on("play_game", [this](UiEvent& event, const std::vector<EventArg>& args) {
        event.stop_propagation();
        pending_play_id_ = arg_text(args);
    });
    model_.on("add_game", [this](UiEvent& event, const std::vector<EventArg>&) {
        event.stop_propagation();
        requests_.add_requested = true;
    });
    model_.on("remove_game", [this](UiEvent&, const std::vector<EventArg>&) { ask_remove(); });
    model_.on("confirm_ok",
              [this](UiEvent&, const std::vector<EventArg>&) { requests_.remove_confirmed = true; });
    model_.on("theme_toggle",
              [this](UiEvent&, const std::vector<EventArg>&) { requests_.theme_toggle_requested = true; });
    // The settings screen's and the folder browser's twelve events (open_settings to browse_add) are
    // registered with those screens.
}

bool LauncherRun::go_back() {
    if (router_.has_modal()) {
        close_modal();
        return true;
    }
    const std::string previous = router_.current();
    const bool result = router_.back();
    if (result && previous == "screen-game" && router_.current() == "screen-library") {
        const std::string selector = tile_selector(model_.game.id);
        deferred_action_ = [this, selector] { FocusNav::focus(document_.query_selector(selector)); };
    }
    return result;
}

void LauncherRun::open_game_page(const std::string& id) {
    const GameLibrary::Entry* entry = library_.find(id);
    if (entry == nullptr) return;
    model_.game = game_vm_for(*entry, std::time(nullptr));
    model_.dirty("game");
    router_.open("screen-game");
    focus_later("btn-play");
}

void LauncherRun::ask_remove() {
    model_.confirm_title = "Удалить игру из библиотеки?";
    model_.confirm_text = "«" + model_.game.title + "» пропадёт из списка. Файлы игры на диске останутся.";
    model_.confirm_label = "Удалить";
    model_.dirty("confirm_title");
    model_.dirty("confirm_text");
    model_.dirty("confirm_label");
    open_modal("modal-confirm");
    focus_later("confirm-cancel");
}

bool LauncherRun::step_setting(const std::string& key, std::int32_t direction) {
    const std::int32_t changed = settings_page_.step(key, direction);
    if (changed == 1) sync_settings();
    return changed != 0;
}

void LauncherRun::hints_changed() {
    std::vector<HintVM> rows;
    for (const Router::Hint& hint : router_.hints())
        rows.push_back({hint.key, hint.label, true});
    model_.set_hints(std::move(rows));
    keep_drawing();
}

LauncherRun::CoverSource& LauncherRun::cover_source(const std::string& game_id) {
    auto found = cover_sources_.find(game_id);
    if (found == cover_sources_.end()) {
        CoverSource source;
        if (const std::optional<std::filesystem::path> path = covers_.find_cover(*backend_.fs, game_id))
            source.src = cover_src_for(*path, 0);
        found = cover_sources_.emplace(game_id, std::move(source)).first;
    }
    return found->second;
}

GameVM LauncherRun::game_vm_for(const GameLibrary::Entry& entry, std::time_t now) {
    const std::string src = cover_source(entry.candidate.game_id).src;
    const IEnginePlugin* plugin = registry_.find(entry.candidate.engine_id);
    const std::string engine = plugin != nullptr ? plugin->display_name() : entry.candidate.engine_id;
    return make_game_vm(entry, now, engine, src);
}

void LauncherRun::update_covers(const std::vector<std::string>& ids, bool bump) {
    bool changed = false;
    for (const std::string& id : ids) {
        const auto found = cover_sources_.find(id);
        if (found == cover_sources_.end()) continue;
        CoverSource& cache = found->second;
        const std::int32_t version = bump ? cache.version + 1 : cache.version;
        std::string src;
        if (const std::optional<std::filesystem::path> path = covers_.find_cover(*backend_.fs, id))
            src = cover_src_for(*path, version);
        if (!bump && src == cache.src) continue;
        if (!cache.src.empty() && view_) view_->release_cover(cache.src);
        log(LogLevel::Info, "launcher: cover for %s %s", id.c_str(), src.empty() ? "removed" : src.c_str());
        cache.src = std::move(src);
        cache.version = version;
        changed = true;
    }
    if (!changed) return;
    refresh_library();
    if (const GameLibrary::Entry* entry = library_.find(model_.game.id)) {
        model_.game = game_vm_for(*entry, std::time(nullptr));
        model_.dirty("game");
    }
    keep_drawing();
}

}  // namespace velkoran::gui::launcher
