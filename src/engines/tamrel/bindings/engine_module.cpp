/*
 * Dispatches the script process's numbered engine calls to the binding functions through a table
 * whose order is checked at compile time against the channel's name list. Every binding function
 * shares one static ModuleContext, which one of three registrations fills after resetting it: a
 * world built from the engine's parts, a world handed in, or a recorder with no world. Each call
 * clears any earlier raise and runs the argument refusal, admission and the function, unless the
 * script is cancelled. It then turns a raise or the result into the answer and measures held
 * memory to decide whether the game must end. Unregistering, or destroying the host that
 * registered, clears the context.
 */
#include "engines/tamrel/bindings/engine_module.h"

#include <iterator>

#include "engines/tamrel/bindings/binding_support.h"
#include "engines/tamrel/bindings/held_script_values.h"
#include "engines/tamrel/media/sound_manager.h"
#include "engines/tamrel/resources/mult_reader.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/script/channel/engine_argument_rules.h"
#include "engines/tamrel/script/channel/engine_functions.h"
#include "engines/tamrel/script/host/python_script_host.h"
#include "engines/tamrel/world/anim_object.h"
#include "engines/tamrel/world/cursor_toolbars.h"
#include "engines/tamrel/world/hero_scene.h"
#include "engines/tamrel/world/scene_host.h"
#include "engines/tamrel/world/scene_registry.h"
#include "engines/tamrel/world/script_timers.h"
#include "platform/game_memory_share.h"
#include "platform/log.h"

namespace tamrel::bindings {

using velkoran::LogLevel;

namespace detail {

// One context for the whole program, built on first use; every binding reads and writes this same
// object.
ModuleContext& context() {
    static ModuleContext module_context;
    return module_context;
}

// A later raise in the same call replaces the earlier one; EngineModule::call turns what is left
// into the answer.
Value raise(RaisedError kind, std::string_view text) {
    context().raised = Raised{kind, std::string(text)};
    return {};
}

// Counts through uint32 so the count wraps rather than overflowing a signed int. The guard must be
// set; the run_* helpers only get here after cancelled() has seen a non-null guard.
void count_call() {
    script::IScriptHost* guard = context().guard;
    guard->api_calls = static_cast<std::int32_t>(static_cast<std::uint32_t>(guard->api_calls) + 1u);
}

// With no recorder the call is dropped without a trace.
void record(std::string_view function, std::vector<DialogValue> args) {
    ScriptCallRecorder* recorder = context().recorder;
    if (!recorder) return;
    recorder->calls.push_back(ScriptCallRecord{std::string(function), std::move(args)});
}

std::int32_t canned_int(std::string_view function) {
    const ScriptCallRecorder* recorder = context().recorder;
    return recorder ? recorder->int_result(function) : 0;
}

// refs.host is set only by register_module and register_world_module, so under the recording
// module no frame is ever given. The stop test comes after the yield, so a stop asked for during
// that frame ends the wait.
bool wait_one_frame() {
    script::IScriptHost* host = context().refs.host;
    if (!host || !host->on_worker_thread() || host->keeps_turn()) return false;
    host->yield();
    return !host->stop_requested();
}

// Does nothing when no host is in refs.
void finish_wait() {
    if (script::IScriptHost* host = context().refs.host) host->on_work_finished();
}

DialogValue rec(const std::vector<std::int32_t>& values) {
    std::vector<DialogValue> items;
    items.reserve(values.size());
    for (const std::int32_t value : values)
        items.push_back(DialogValue::make_int(value));
    return DialogValue::make_list(std::move(items));
}

// The name is a string_view that need not end in a null, hence the explicit length in %.*s.
void report_world_failure(std::string_view function, const char* what) {
    velkoran::log(LogLevel::Error, "EngineModule: %.*s failed in the engine: %s",
                  static_cast<int>(function.size()), function.data(), what ? what : "unknown exception");
}

}  // namespace detail

namespace {

namespace fn = functions;
using detail::Args;
using detail::Value;
namespace channel = script::channel;
using detail::context;

struct TableEntry {
    std::string_view name;
    Value (*function)(const Args& args);
};

// The order scripts and tools have always seen.
constexpr TableEntry kFunctionTable[] = {
    {"IsFileExist", fn::is_file_exist},
    {"AddHero", fn::add_hero},
    {"ReloadBase", fn::reload_base},
    {"AddCursor", fn::add_cursor},
    {"LoadBack", fn::load_back},
    {"LoadMask", fn::load_mask},
    {"LoadLevel", fn::load_level},
    {"AddVisible", fn::add_visible},
    {"AddActive", fn::add_active},
    {"AddPassive", fn::add_passive},
    {"AddStable", fn::add_stable},
    {"AddAnim", fn::add_anim},
    {"AddPortal", fn::add_portal},
    {"AddToolbar", fn::add_toolbar},
    {"AddTool", fn::add_tool},
    {"Show", fn::show},
    {"Hide", fn::hide},
    {"Clear", fn::clear},
    {"AStart", fn::a_start},
    {"AStartW", fn::a_start_w},
    {"AStop", fn::a_stop},
    {"StopHero", fn::stop_hero},
    {"Goto", fn::goto_},
    {"Goto1", fn::goto1},
    {"GotoPortal", fn::goto_portal},
    {"Setxy", fn::setxy},
    {"SetFocus", fn::set_focus},
    {"SetRadius", fn::set_radius},
    {"Primary", fn::primary},
    {"Link", fn::link},
    {"Unlink", fn::unlink},
    {"Exit", fn::exit},
    {"Addtol", fn::addtol},
    {"Remtol", fn::remtol},
    {"SetCursor", fn::set_cursor},
    {"SetCursorPos", fn::set_cursor_pos},
    {"ChangeCursor", fn::change_cursor},
    {"GetTool", fn::get_tool},
    {"ChangeZ", fn::change_z},
    {"BShift", fn::b_shift},
    {"Block", fn::block},
    {"StartMusic", fn::start_music},
    {"SetStable", fn::set_stable},
    {"RetGame", fn::ret_game},
    {"CallMenu", fn::call_menu},
    {"GetToolBound", fn::get_tool_bound},
    {"IncTool", fn::inc_tool},
    {"DoScreenshot", fn::do_screenshot},
    {"Save", fn::save},
    {"Load", fn::load},
    {"NewGame", fn::new_game},
    {"GetState", fn::get_state},
    {"SetWParam", fn::set_w_param},
    {"GetOption", fn::get_option},
    {"SetOption", fn::set_option},
    {"Test", fn::test},
    {"ObjZ", fn::obj_z},
    {"Connect", fn::connect},
    {"GetList", fn::get_list},
    {"SetToolbar", fn::set_toolbar},
    {"SetReverb", fn::set_reverb},
    {"SetMult", fn::set_mult},
    {"StartAvi", fn::start_avi},
    {"PlaySound", fn::play_sound},
    {"SetLink", fn::set_link},
    {"SetSurfaces", fn::set_surfaces},
    {"SetSurface", fn::set_surface},
    {"GetColNum", fn::get_col_num},
    {"GetShift", fn::get_shift},
    {"SetCamera", fn::set_camera},
    {"GetHeroes", fn::get_heroes},
    {"AnimGamma", fn::anim_gamma},
    {"SetAnimFPS", fn::set_anim_fps},
    {"AnimPause", fn::anim_pause},
    {"DirectSetxy", fn::direct_setxy},
    {"SetTimer", fn::set_timer},
    {"KillTimer", fn::kill_timer},
    {"SetWindowSize", fn::set_window_size},
    {"Getxy", fn::getxy},
};
// Keeps the table the same size as the count the module declares.
static_assert(std::size(kFunctionTable) == EngineModule::kFunctionCount);

constexpr std::string_view kModuleName = "engine";

// Installed as the destroy listener; only the registering host's destruction resets the context.
// That reset also frees owned_world.
void forget_host(script::IScriptHost* host) {
    detail::ModuleContext& module_context = context();
    if (module_context.guard == host) module_context = detail::ModuleContext{};
}

// The table holds the functions in the order the script process numbers them.
constexpr bool table_in_order() {
    // A name out of place stops compilation, so index i always reaches the function the script
    // process means by i.
    for (std::size_t i = 0; i < std::size(kFunctionTable); ++i) {
        if (kFunctionTable[i].name != channel::kEngineFunctions[i]) return false;
    }
    return true;
}
static_assert(table_in_order());

// What the program holds for what the game's scripts made, from how many things there are (each
// counted in O(1): this runs after every engine call), the game's files it holds for them (the animations
// their objects show and the sounds they play), and what the things keep of what the game handed over
// (cue lists, outlines, texts, pictures, animations), each counted by its holder while it lives.
std::uint64_t made_bytes(const EngineWorldRefs& refs) {
    // Starts from the shared game-memory total; the parts below are added only for the references
    // that are set.
    std::uint64_t bytes = velkoran::GameMemoryShare::total();
    if (refs.registry != nullptr) {
        bytes += mult::MultReader::held_bytes_of_all() + SoundManager::instance().held_bytes();
        bytes += refs.registry->object_count() * HeldScriptValues::kObjectBytes;
        // A toolbar's and a tool's looping animation (counted as an animation) are a scene object each;
        // and each tool has a cell in every toolbar.
        const CursorToolbars& toolbars = refs.registry->cursor_toolbars;
        bytes += toolbars.perm_anims.size() * HeldScriptValues::kObjectBytes;
        // With 3 toolbars and 5 tool animations this adds 15 tool cells.
        bytes += toolbars.toolbars.size() * toolbars.perm_anims.size() * HeldScriptValues::kToolCellBytes;
        // A cursor's animation costs as a tool's does.
        bytes += toolbars.cursor_anims.size() * HeldScriptValues::kObjectBytes;
    }
    if (refs.scene_host != nullptr) bytes += refs.scene_host->portal_bytes();
    // The backgrounds and masks kept for scenes the game may go back to.
    if (refs.resources != nullptr) bytes += refs.resources->kept_pictures().held_bytes();
    if (refs.heroes != nullptr) bytes += refs.heroes->hero_count() * HeldScriptValues::kHeroBytes;
    // The timers and their queued changes, with their names, in the blocks that hold them.
    if (refs.timers != nullptr) bytes += refs.timers->held_bytes();
    return bytes;
}

// The game's engine calls reach the module from here on.
void bind_module(script::IScriptHost& host) {
    // The listener is set once per program, however many times modules are registered.
    static const bool listening = [] {
        script::IScriptHost::set_destroy_listener(forget_host);
        return true;
    }();
    static_cast<void>(listening);
    auto* python = dynamic_cast<script::PythonScriptHost*>(&host);
    // The limit in megabytes becomes bytes by a shift of 20: 64 gives 67108864. Hosts that are not
    // Python get 0.
    HeldScriptValues::start_game(python ? python->memory_limit_mb() << 20 : 0);
    // Only a Python host is handed the call entry; other hosts are just logged as registered.
    if (python) python->set_engine_calls(EngineModule::call);
    velkoran::log(LogLevel::Info, "EngineModule: registered 'engine' module (%d functions)",
                  EngineModule::kFunctionCount);
}

}  // namespace

// An index past the table answers None and raises nothing.
channel::EngineAnswer EngineModule::call(std::size_t function, const channel::Args& args) {
    if (function >= std::size(kFunctionTable)) return channel::EngineAnswer::value(Value());
    const TableEntry& entry = kFunctionTable[function];
    detail::ModuleContext& module_context = context();
    // Clears a raise left over from the previous call, so it cannot attach to this one.
    module_context.raised.reset();
    Value result;
    // A cancelled function answers None before any check.
    const bool cancelled = detail::cancelled();
    // A cancelled call skips the refusal, admission and function, and also the memory check below.
    const std::optional<std::string> refused =
        cancelled ? std::nullopt : channel::engine_argument_refusal(function, args);
    if (refused) {
        detail::type_error(*refused);
    } else if (!cancelled && HeldScriptValues::admit(entry.name, args)) {
        try {
            result = entry.function(args);
        } catch (const std::exception& e) {
            // A std::exception escaping the function is logged and becomes a RuntimeError carrying
            // its text.
            detail::report_world_failure(entry.name, e.what());
            detail::raise(channel::RaisedError::Runtime, e.what());
        }
    }
    channel::EngineAnswer answer;
    // The exchange leaves raised empty for the next call; a raise takes precedence over any
    // result.
    if (std::optional<detail::Raised> raised = std::exchange(module_context.raised, std::nullopt)) {
        answer = channel::EngineAnswer::raise(raised->kind, std::move(raised->text));
    } else {
        answer = channel::EngineAnswer::value(std::move(result));
    }
    if (!cancelled) {
        answer.ends_game = HeldScriptValues::past_limit(made_bytes(module_context.refs));
        // Kept pictures give way before the game ends for its memory: they can be decoded again.
        ResourceManager* resources = module_context.refs.resources;
        // Dropping kept pictures is tried once before ending the game, and the game ends only if
        // memory is still past the limit.
        if (answer.ends_game && resources != nullptr && resources->kept_pictures().size() > 0) {
            resources->kept_pictures().clear();
            answer.ends_game = HeldScriptValues::past_limit(made_bytes(module_context.refs));
        }
    }
    return answer;
}

void EngineModule::register_module(ResourceManager& resources, RuntimeConfig& config, SceneRegistry& registry,
                                   HeroScene& heroes, GameOptions& options, script::IScriptHost& host,
                                   SceneHost& scene_host, ScriptTimers& timers) {
    detail::ModuleContext& module_context = context();
    // Assigning a fresh context first frees any world a previous registration owned.
    module_context = detail::ModuleContext{};
    module_context.refs = {&resources, &config, &registry, &heroes, &options, &host, &scene_host, &timers};
    module_context.guard = &host;
    // The module owns this world; `world` points into it until the next reset.
    module_context.owned_world = make_engine_world(module_context.refs);
    module_context.world = module_context.owned_world.get();
    bind_module(host);
}

void EngineModule::register_world_module(script::IScriptHost& host, EngineWorld& world) {
    detail::ModuleContext& module_context = context();
    module_context = detail::ModuleContext{};
    // Only the host is in refs, so made_bytes counts just the shared game memory, while waits
    // still work.
    module_context.refs.host = &host;
    module_context.guard = &host;
    module_context.world = &world;
    bind_module(host);
}

void EngineModule::register_recording_module(script::IScriptHost& host, ScriptCallRecorder* recorder) {
    detail::ModuleContext& module_context = context();
    module_context = detail::ModuleContext{};
    // With no world and no host in refs, every function records and no wait can give a frame.
    module_context.guard = &host;
    module_context.recorder = recorder;
    bind_module(host);
}

void EngineModule::unregister_module() {
    // With the guard cleared, cancelled() is true, so every function answers None until the next
    // registration.
    context() = detail::ModuleContext{};
}

const std::vector<std::string_view>& EngineModule::function_names() {
    // Built once, in table order, which is also the script process's numbering.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> result;
        for (const TableEntry& entry : kFunctionTable)
            result.push_back(entry.name);
        return result;
    }();
    return names;
}

}  // namespace tamrel::bindings
