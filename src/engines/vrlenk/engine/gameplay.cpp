/*
 * Runs one scene's gameplay: it owns the hero, the walk grid and the stored per-scene world, and
 * remakes every per-scene part on each build. The main path is enterScene. It rebuilds the parts
 * while keeping the VM's current index, loads the record's grid, perspective and zones, and
 * restores the remembered object and interaction states. It then places the hero and may run the
 * entry rule. Every cross-part call goes through a lambda that captures this, so each call reaches
 * whichever part is current at call time. The walk grid's level is set again from the scene state
 * before each hero step and pointer update.
 */
#include "engines/vrlenk/engine/gameplay.h"

#include <algorithm>
#include <utility>

#include "engines/vrlenk/log/engine_log.h"
#include "engines/vrlenk/world/scene_builder.h"

namespace vrlenk {

namespace {

// Game 1's hero entries {direction, x, y}, one per chapter: the places of chapters a profile has none for.
const std::vector<std::int32_t>& BuiltInEntries() {
    // Built once, on first use, from game 1's profile; the returned reference to the static stays
    // valid for the rest of the program.
    static const std::vector<std::int32_t> entries = MakeGameProfile(1).hero_entries;
    return entries;
}

// Row `y` of a per-row table, 0 outside it.
std::int32_t RowValue(const std::vector<std::int32_t>& table, std::int32_t y) {
    // Negative rows and rows past the end both read 0, so callers need no bounds check of their
    // own.
    if (y < 0 || static_cast<std::size_t>(y) >= table.size()) return 0;
    return table[static_cast<std::size_t>(y)];
}

}  // namespace

// The parts are built right away, so the part pointers and hooks are usable before the first scene
// entry; ui_layout here is always game 1's.
Gameplay::Gameplay(Scene& scene_ref, InputState& input_ref, const GameRules* game_rules)
    : scene(&scene_ref), input(&input_ref), rules(game_rules), ui_layout(MakeGameProfile(1).ui_layout) {
    resetHero();
    build();
}

void Gameplay::build() {
    // The parts refer to each other; the newest go first.
    sync.reset();
    pointer.reset();
    route.reset();
    panel.reset();
    walker.reset();
    objects.reset();

    // The finder can be replaced safely here because the walker and route resolver that take it by
    // reference were destroyed above.
    finder = std::make_unique<PathFinder>(walk);
    finder->Reset();

    objects = std::make_unique<ObjectAnimator>(*scene);
    ObjectHooks object_hooks = makeObjectHooks();
    objects->SetRunScriptHook(std::move(object_hooks.run_script));
    objects->SetPlayWaveHook(std::move(object_hooks.play_wave));

    // The old functions refer to the old VM: they go only once the new ones are stored.
    std::unique_ptr<ScriptFunctions> old_functions = std::move(functions);
    vm = std::make_unique<ScriptVM>(*scene, makeScriptHooks());
    functions = rules != nullptr ? rules->MakeScriptFunctions(*scene, hero, *vm, makeScriptFnHooks())
                                 : std::make_unique<ScriptFunctions>(*scene, hero, *vm, makeScriptFnHooks(),
                                                                     ScriptFunctions::DefaultRandom());
    old_functions.reset();
    // The lambda reads the functions member at each call instead of capturing the new object, so
    // the VM always reaches the current functions; with none it answers 0.
    vm->call_function = [this](std::uint32_t index) {
        return functions ? functions->Call(static_cast<int>(index)) : 0;
    };

    // The walker must exist before the route resolver, which takes it by reference; the pointer
    // and sync parts come last, the reverse of the reset order at the top.
    walker = std::make_unique<HeroWalker>(hero, *finder, scene->perspective, makeHeroHooks());
    panel = std::make_unique<InterfacePanel>(makeUiSystemHooks());
    route = std::make_unique<RouteResolver>(*scene, hero, *walker, *finder, walk, scene->perspective,
                                            makeSectionHooks());
    pointer = std::make_unique<PointerResolver>(*scene, hero, makeResolverHooks());
    sync = std::make_unique<ScriptSync>(makeSyncHooks());
}

void Gameplay::rebuild() {
    resetHero();
    build();
}

void Gameplay::resetHero() {
    hero = Hero{};
    if (hero_models != nullptr) hero.animation_table = hero_models->Table();
}

void Gameplay::setSavedHeroPosition(int direction, int x, int y, int model) {
    saved_entry = HeroPlacement{direction, x, y, model};
}

void Gameplay::enterScene(const SceneRecord& record, int chapter, int number) {
    // Both pending placements are taken and cleared together, so each one applies to exactly one
    // scene entry.
    const std::optional<HeroPlacement> scripted = std::exchange(scripted_entry, std::nullopt);
    const std::optional<HeroPlacement> saved = std::exchange(saved_entry, std::nullopt);
    scene_number = number;

    resetHero();
    // build replaces the VM, so the current index is saved first and written onto the new VM
    // before SceneRebuilt.
    const std::int32_t current_rule = vm->current_index;
    build();
    vm->current_index = current_rule;
    vm->SceneRebuilt();

    walk.Load(record.walk_grid);
    // The scene's remembered state sets both the scene and the walk grid's level.
    const int state = SceneStateOf(world, number);
    scene->scene_state = state;
    walk.level = state;

    scene->perspective.Build(record.grid_params[0], record.grid_params[1], record.grid_params[2]);
    scene->zone_rows = record.zone_rows;
    scene->zone_map = record.zone_map;

    // The stored object and interaction states are applied before the objects restart, so the
    // restart begins from the remembered states.
    ApplyObjectStates(world, number, scene->objects, scene->resources);
    ApplyInteractionSwitches(world, number, scene->interactions);
    RestartSceneObjects(*scene, *objects);
    finder->Reset();

    placeHero(chapter, scripted, saved);

    // A saved position skips the entry rule. A scripted or default entry runs the rule's target,
    // and that run may suspend into a script wait.
    if (!saved) {
        if (const QuestRule* entry = vm->FindRule(record.entry_rule)) {
            const std::int32_t target = entry->target;
            hero.target_id = runScript(target);
        }
    }
    // The entry script may have changed the scene state, so the grid level is set again.
    walk.level = scene->scene_state;
}

void Gameplay::placeHero(int chapter, const std::optional<HeroPlacement>& scripted,
                         const std::optional<HeroPlacement>& saved) {
    hero.flags |= kHeroVisible;
    hero.target_id = -1;

    HeroPlacement place;
    // A saved position wins over a scripted one, and a scripted one wins over the chapter's
    // default entry.
    if (saved) {
        place = *saved;
    } else if (scripted) {
        place = *scripted;
    } else {
        // Chapter 3 gives i = 2 and reads the values at 6, 7 and 8; chapter 0 or below clamps to
        // the first triple.
        std::size_t i = static_cast<std::size_t>(std::max(chapter - 1, 0));
        const std::vector<std::int32_t>* entries = &hero_entries;
        // When the profile's list is too short for this chapter, game 1's built-in list is used
        // and i is clamped to its last triple: with 21 values, chapter 9 clamps i from 8 to 6.
        if (hero_entries.size() < 3 * (i + 1)) {
            entries = &BuiltInEntries();
            i = std::min<std::size_t>(i, entries->size() / 3 - 1);
        }
        // The default entry always takes model 0.
        place = {(*entries)[3 * i], (*entries)[3 * i + 1], (*entries)[3 * i + 2], 0};
    }
    hero.variant = place.model;
    hero.heading = place.direction;
    hero.x = place.x;
    hero.top = place.y;
    // A saved position gets the placement that also recovers from a spot off the grid or on a
    // closed cell.
    if (saved) {
        placeSavedHero();
    } else {
        snapHeroToGrid();
    }
    walker->SetAction(kHeroStanding);
    updateHeroFrame();
}

void Gameplay::snapHeroToGrid() {
    const PerspectiveTable& perspective = scene->perspective;
    // A negative top reads the row-0 table entries. The cell is taken from the sprite's bottom
    // (top plus the row's height offset) and its horizontal centre (x plus half the row's width).
    const std::int32_t r = std::max(hero.top, 0);
    std::int32_t offset = RowValue(perspective.Height(), r);
    std::int32_t width = RowValue(perspective.Width(), r);
    const std::int32_t row = (hero.top + offset) / kCellHeightPx;
    const std::int32_t column = (hero.x + width / 2) / kCellWidthPx;
    hero.cell_row = row;
    hero.cell_column = column;
    // On an open cell the hero keeps its exact pixel position.
    if (walk.IsOpen(row, column)) return;

    // The search for an open cell starts from the hero's own cell.
    const GridCell found = finder->NearestOpen({row, column}, {row, column});
    hero.cell_row = found.row;
    hero.target_column = found.column;
    hero.x = column * kCellWidthPx + kCellWidthPx / 2;
    // top is recomputed from the found row, and the perspective tables are read again at that new
    // row for the drawn height and width.
    hero.top = perspective.RowForCell(found.row);
    offset = RowValue(perspective.Height(), hero.top);
    width = RowValue(perspective.Width(), hero.top);
    hero.x -= width / 2;
    hero.drawn_height = offset;
    hero.width = width;
}

void Gameplay::placeSavedHero() {
    const PerspectiveTable& perspective = scene->perspective;
    // The cell as snapHeroToGrid finds it, without its overflow for a position far off the scene.
    const std::int32_t r = std::max(hero.top, 0);
    // The sums are 64-bit so that the feet position of a saved spot far off the scene cannot
    // overflow.
    const std::int64_t feet_x = std::int64_t{hero.x} + RowValue(perspective.Width(), r) / 2;
    const std::int64_t feet_y = std::int64_t{hero.top} + RowValue(perspective.Height(), r);
    const std::int64_t row = feet_y / kCellHeightPx;
    const std::int64_t column = feet_x / kCellWidthPx;
    // A position inside the grid on an open cell takes the normal snap, which leaves its pixel
    // position unchanged.
    if (InsideGrid(row, column) &&
        walk.IsOpen(static_cast<std::int32_t>(row), static_cast<std::int32_t>(column))) {
        snapHeroToGrid();
        return;
    }
    // Off the grid or on a closed cell, the hero could never walk again: it stands on the nearest open
    // cell of the whole grid, all its fields on that cell.
    const std::optional<GridCell> found = walk.NearestOpenCell(feet_x, feet_y);
    // With no open cell anywhere in the grid, only the normal snap is left.
    if (!found) {
        snapHeroToGrid();
        return;
    }
    Log("[warn] save load: hero at (%d, %d) is off the walk grid's open cells, moved to cell %d,%d\n", hero.x,
        hero.top, found->row, found->column);
    // The current and target cells are both set to the found cell, so they agree.
    hero.cell_row = hero.target_row = found->row;
    hero.cell_column = hero.target_column = found->column;
    hero.top = perspective.RowForCell(found->row);
    const std::int32_t offset = RowValue(perspective.Height(), hero.top);
    const std::int32_t width = RowValue(perspective.Width(), hero.top);
    // x is the cell's centre minus half the sprite's width at the new row, which puts the sprite's
    // middle on the cell.
    hero.x = found->column * kCellWidthPx + kCellWidthPx / 2 - width / 2;
    hero.drawn_height = offset;
    hero.width = width;
}

void Gameplay::updateHeroFrame() {
    hero_frame = HeroFrame{};
    // Only variants 0 and 1 have a blob; any other variant, or no models, leaves an empty frame.
    if (hero_models == nullptr || hero.variant < 0 || hero.variant > 1) return;
    const HeroBlob& blob = hero_models->Blob(hero.variant);
    // heading & 7 keeps the direction in 0..7; a heading of 9, for example, becomes 1.
    hero_frame.frame = blob.Frame(hero.action, hero.heading & 7, hero.frame);
    hero_frame.palette = blob.PaletteColours();
    hero_frame.x = hero.x;
    hero_frame.drawn_height = hero.drawn_height;
    hero_frame.top = hero.top;
    hero_frame.flags = (hero.flags & kHeroVisible) != 0 ? kHeroFrameVisible : 0;
}

std::int32_t Gameplay::runScript(std::int32_t index) {
    const std::int32_t result = vm->Run(index);
    // A non-zero wait status passes the status and the result to the sync part, which later
    // resumes the run through its resume hook.
    if (vm->status != kWaitNone) sync->Suspend(vm->status, result);
    return result;
}

std::int32_t Gameplay::runRule(std::int32_t rule) {
    const QuestRule* found = vm->FindRule(rule);
    // A missing rule leaves the hero's target id unchanged.
    if (found == nullptr) return 0;
    const std::int32_t target = found->target;
    hero.target_id = runScript(target);
    return hero.target_id;
}

std::int32_t Gameplay::selectedObjectIndex() const {
    const std::int32_t index = vm->current_index;
    // Negative and out-of-range indices both become -1.
    if (index < 0 || static_cast<std::size_t>(index) >= scene->objects.size()) return -1;
    return index;
}

void Gameplay::publishHeroState() {
    scene->pan_center = hero.x;
    // rewind_armed mirrors sync_pending as 1 or 0.
    scene->rewind_armed = vm->sync_pending ? 1 : 0;
    scene->rewind_object = selectedObjectIndex();
    ++scene->tick;
    objects->Tick();
}

void Gameplay::tickHero(std::int32_t tick) {
    // The level is set again before each step because scripts may have changed the scene state.
    walk.level = scene->scene_state;
    walker->Step(tick);
}

void Gameplay::updatePointer() {
    walk.level = scene->scene_state;
    const std::int32_t target = pointer->Target();
    scene->focus_index = target;
    // The pointer target packs two values, passed as its high and low 16 bits: 0x00030005 gives 3
    // and 5.
    route->Dispatch(input->buttons, target >> 16, target & 0xFFFF, input->cursor_x, input->cursor_y);
}

ScriptHooks Gameplay::makeScriptHooks() {
    ScriptHooks hooks;
    hooks.object_action = [this](Object& object) {
        // With no animator, the action reports false.
        return objects != nullptr && objects->InitObject(object);
    };
    hooks.play_wave = [this](std::uint32_t offset, std::uint32_t size) {
        return sounds != nullptr ? sounds->PlayScriptWave(scene->res_path, offset, size) : 0;
    };
    // Script wave streaming does nothing here.
    hooks.stream_wave = [](std::uint32_t, std::uint32_t) {};
    return hooks;
}

ScriptFnHooks Gameplay::makeScriptFnHooks() {
    ScriptFnHooks hooks;
    hooks.play_video = [this](const char* name) {
        if (engine.playVideo) engine.playVideo(name);
    };
    hooks.plugin_feature = [this](int number) {
        if (engine.runScenePlugin) engine.runScenePlugin(number);
    };
    hooks.select_hero_variant = [this](int model) {
        hero.variant = model;
        if (hero_models != nullptr) hero.animation_table = hero_models->Table();
    };
    hooks.hero_animation = [this](int action) { walker->SetAction(action); };
    hooks.place_hero = [this] { snapHeroToGrid(); };
    hooks.scene_state_changed = [this] { walk.level = scene->scene_state; };
    hooks.leave_scene = [this] {
        // Leaving stores this scene's objects, interactions and state under its number and queues
        // the script's registered position as the next scripted entry. A non-positive exit target
        // only stores them.
        world.Capture(scene_number, scene->objects, scene->interactions, scene->scene_state);
        scripted_entry = HeroPlacement{scene->reg_heading, scene->reg_x, scene->reg_y, hero.variant};
        if (scene->exit_target > 0 && engine.gotoScene) engine.gotoScene(scene->exit_target);
    };
    hooks.next_chapter = [this] {
        // The stored per-scene memory is dropped before the engine switches chapter.
        world.Clear();
        if (engine.nextChapter) engine.nextChapter();
    };
    hooks.group_sound = [this] {
        if (sounds != nullptr) sounds->PlayGroup(1);
    };
    return hooks;
}

ObjectHooks Gameplay::makeObjectHooks() {
    ObjectHooks hooks;
    hooks.run_script = [this](Object& object, std::int16_t script) -> std::int16_t {
        // The VM's result is narrowed to 16 bits for the animator.
        return static_cast<std::int16_t>(vm->RunForObject(object, script));
    };
    hooks.play_wave = [this](std::span<const std::uint8_t> wave, int volume, int pan) {
        if (sounds != nullptr)
            sounds->PlayMemory(wave.data(), static_cast<std::uint32_t>(wave.size()), volume, pan);
    };
    return hooks;
}

HeroWalker::Hooks Gameplay::makeHeroHooks() {
    HeroWalker::Hooks hooks;
    hooks.arrival_notice = [this](std::int32_t target_id) { return runScript(target_id); };
    hooks.action_notice = [this](std::int32_t action) {
        if (sounds != nullptr) sounds->PlayGroup(action);
    };
    hooks.arrival_done = [this] { scene->focus_index = pointer->Target(); };
    return hooks;
}

RouteResolver::Hooks Gameplay::makeSectionHooks() {
    RouteResolver::Hooks hooks;
    hooks.arrival_notice = [this](std::int32_t target_id) { return runScript(target_id); };
    hooks.target_lookup = [this](std::int32_t rule) { return vm->FindRule(rule); };
    hooks.arrival_index = [this] { return pointer->Target(); };
    // The click is consumed before the walk: the buttons read 0 for the rest of this step.
    hooks.pre_walk = [this](const QuestRule&) { input->buttons = 0; };
    hooks.ui_action = [this](std::int32_t code, std::int32_t value) { panel->Act(code, value); };
    return hooks;
}

PointerResolver::Hooks Gameplay::makeResolverHooks() {
    PointerResolver::Hooks hooks;
    hooks.pointer_x = [this] { return input->cursor_x; };
    hooks.pointer_y = [this] { return input->cursor_y; };
    hooks.busy = [this] { return vm->status != kWaitNone; };
    // Never reports suspended.
    hooks.suspended = [] { return false; };
    hooks.panel_test = [this](std::int32_t x, std::int32_t y) -> std::optional<std::int32_t> {
        // Panel hits count only while the input's panel flag is set; otherwise the result is
        // empty.
        if (!input->panel_flag) return std::nullopt;
        return panel->HitTest(x, y, PanelHitAreasFrom(ui_layout));
    };
    return hooks;
}

InterfacePanel::Hooks Gameplay::makeUiSystemHooks() {
    InterfacePanel::Hooks hooks;
    hooks.volume = [this](std::int32_t level) {
        if (sounds != nullptr) sounds->SetLevel(level);
    };
    hooks.first_extra = [this] {
        if (engine.openMainMenu) engine.openMainMenu();
    };
    hooks.second_extra = [this] {
        if (engine.openLoadMenu) engine.openLoadMenu();
    };
    hooks.third_extra = [this] {
        if (engine.openSaveMenu) engine.openSaveMenu();
    };
    hooks.slot_chosen = [this](std::int32_t position) { route->SelectItem(position); };
    return hooks;
}

SyncHooks Gameplay::makeSyncHooks() {
    SyncHooks hooks;
    // The wait status is cleared first, so runScript records a new wait only if the resumed run
    // suspends again.
    hooks.resume = [this](int index) {
        vm->status = kWaitNone;
        return runScript(index);
    };
    hooks.hit_test = [this] { return pointer->Target(); };
    hooks.action_done = [this] { return vm->ActionDone(); };
    hooks.finish_action = [this] {
        if (Object* object = vm->ActionObject()) objects->SkipToEnd(*object);
    };
    hooks.blinds_done = [this] { return scene->blinds == 0; };
    // Done once the action is at or past walking, or the frame has passed 4.
    hooks.hero_anim_done = [this] { return hero.action >= kHeroWalking || hero.frame > 4; };
    hooks.wave_done = [this] {
        IAudioBackend* audio = sounds != nullptr ? sounds->Audio() : nullptr;
        if (audio == nullptr) return true;
        const int wave = audio->ScriptWave();
        // No script wave (0) and a wave that has stopped both count as done.
        return wave == 0 || !audio->IsPlaying(wave);
    };
    hooks.skip_requested = [this] { return input->buttons != 0; };
    hooks.stop_wave = [this] {
        IAudioBackend* audio = sounds != nullptr ? sounds->Audio() : nullptr;
        if (audio != nullptr && audio->ScriptWave() != 0) audio->Stop(audio->ScriptWave());
    };
    // The script wave is always cleared, but the sync object is skipped to its end only while a
    // sync is pending, once per pending sync.
    hooks.sync_done = [this] {
        IAudioBackend* audio = sounds != nullptr ? sounds->Audio() : nullptr;
        if (audio != nullptr) audio->SetScriptWave(0);
        if (!vm->sync_pending) return;
        vm->sync_pending = false;
        if (Object* object = vm->SyncObject()) objects->SkipToEnd(*object);
    };
    return hooks;
}

}  // namespace vrlenk
