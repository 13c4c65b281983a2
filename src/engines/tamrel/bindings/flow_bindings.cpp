// The game as a whole: leaving, the menu, new games, levels, saves, thumbnails, portals and files.
// Scene changes are requests the engine carries out in its tick, after the script has returned.
#include "engines/tamrel/bindings/binding_support.h"
#include "platform/log.h"
#include "platform/write_meter.h"

namespace tamrel::bindings::functions {

using namespace detail;
using World = EngineWorld;
using Text = std::string;
using Number = std::int64_t;

// Returns 1 when the world reports a file of that name, else 0.
Value is_file_exist(const Args& args) {
    return run_int<Str>(args, {"IsFileExist", "IsFileExist() expects (str)"}, 0,
                        [](World& w, const Text& name) { return w.file_exists(name) ? 1 : 0; });
}

Value exit(const Args& args) {
    return run_void<>(args, {"Exit", "Exit() expects no args"}, [](World& w) { w.request_exit(); });
}

Value call_menu(const Args& args) {
    return run_void<>(args, {"CallMenu", "CallMenu() expects no args"}, [](World& w) { w.request_menu(); });
}

Value new_game(const Args& args) {
    return run_void<>(args, {"NewGame", "NewGame() expects no args", false},
                      [](World& w) { w.request_new_game(); });
}

// The world's game_started() value goes back to the script as its integer result.
Value get_state(const Args& args) {
    return run_int<>(args, {"GetState", "GetState() expects no args"}, 0,
                     [](World& w) { return w.game_started(); });
}

// 1 when the file was written, else 0: a game can tell its player that nothing was saved. Scripts that
// take no notice of the result are not concerned.
Value save(const Args& args) {
    // Three outcomes reach the script as 1 only for written. unsaved_state is always logged.
    // failed is logged only when no write meter is active or the meter did not refuse, because a
    // refusal is reported later by the budget. For example, a failed save under a refusing meter
    // logs nothing here and returns 0.
    return run_int<Str>(args, {"Save", "Save() expects (str)", false}, 0, [](World& w, const Text& name) {
        // A save the game's write budget refused is told as the game ends, by the budget.
        const velkoran::WriteMeter* meter = velkoran::current_write_meter();
        const World::SaveOutcome outcome = w.save_game(name);
        if (outcome == World::SaveOutcome::unsaved_state) {
            velkoran::log(velkoran::LogLevel::Error,
                          "engine.Save('%s'): игра не сохранена: не удалось собрать её состояние; прежнее "
                          "сохранение осталось",
                          name.c_str());
        } else if (outcome == World::SaveOutcome::failed && (meter == nullptr || !meter->refused())) {
            velkoran::log(velkoran::LogLevel::Error, "engine.Save('%s'): не удалось открыть файл для записи",
                          name.c_str());
        }
        return outcome == World::SaveOutcome::written ? 1 : 0;
    });
}

// Only queues the load and returns nothing, so unlike Save a script cannot learn from this call
// whether a file was loaded.
Value load(const Args& args) {
    return run_void<Str>(args, {"Load", "Load() expects (str)", false},
                         [](World& w, const Text& name) { w.request_load(name); });
}

// Both coordinates pass through low32 before the world takes them as 32-bit values.
Value add_portal(const Args& args) {
    return run_void<Str, Int, Int>(
        args, {"AddPortal", "AddPortal() expects (str, int, int)"},
        [](World& w, const Text& name, Number x, Number y) { w.add_portal(name, low32(x), low32(y)); });
}

// The level and the portal name travel together in one request, carried out later in the engine's
// tick.
Value load_level(const Args& args) {
    return run_void<Str, Str>(
        args, {"LoadLevel", "LoadLevel() expects (str, str)"},
        [](World& w, const Text& level, const Text& portal) { w.request_level(level, portal); });
}

Value set_w_param(const Args& args) {
    // Its texts are checked; nothing in the engine uses them.
    return run_void<Str, Str>(args, {"SetWParam", "SetWParam() expects (str, str)", false},
                              [](World&, const Text&, const Text&) {});
}

// Takes zero, one or two texts. Each one given is type-checked before count_call, so a rejected
// call is not counted. A missing level or portal becomes an empty string, both for the request and
// for the record made when there is no world.
Value ret_game(const Args& args) {
    if (cancelled()) return {};
    if (args.size() > 2) return type_error("RetGame() expects ([str, str])");
    if (args.size() >= 1 && !is_str(args[0])) return type_error("RetGame(): level must be str");
    if (args.size() == 2 && !is_str(args[1])) return type_error("RetGame(): portal must be str");
    count_call();
    const std::string level = args.size() >= 1 ? str_arg(args[0]) : std::string();
    const std::string portal = args.size() == 2 ? str_arg(args[1]) : std::string();
    if (World* w = world()) {
        act("RetGame", [&] { w->request_return(level, portal); });
    } else {
        record("RetGame", {rec(level), rec(portal)});
    }
    return {};
}

// Checks for one int and then discards it; the world is never touched.
Value test(const Args& args) {
    return run_void<Int>(args, {"Test", "Test() expects (int)"}, [](World&, Number) {});
}

// Takes a path and optional x and y. A missing coordinate becomes -1; for example,
// DoScreenshot("a") sends (a, -1, -1) through low32. With a world, its do_screenshot result is
// returned, with 0 handed to act. Without one, all three values are recorded and the canned result
// is returned.
Value do_screenshot(const Args& args) {
    if (cancelled()) return {};
    if (args.size() < 1 || args.size() > 3 || !is_str(args[0])) {
        return type_error("DoScreenshot() expects (str[, int, int])");
    }
    if (args.size() >= 2 && !is_int(args[1])) return type_error("DoScreenshot(): x must be int");
    if (args.size() == 3 && !is_int(args[2])) return type_error("DoScreenshot(): y must be int");
    const std::string path = str_arg(args[0]);
    const std::int64_t x = args.size() >= 2 ? int_arg(args[1]) : -1;
    const std::int64_t y = args.size() == 3 ? int_arg(args[2]) : -1;
    if (World* w = world()) {
        return Value::integer(
            act("DoScreenshot", 0, [&] { return w->do_screenshot(path, low32(x), low32(y)); }));
    }
    record("DoScreenshot", {rec(path), rec(x), rec(y)});
    return Value::integer(canned_int("DoScreenshot"));
}

}  // namespace tamrel::bindings::functions
