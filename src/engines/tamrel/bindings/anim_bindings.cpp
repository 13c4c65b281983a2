// Animations: creating, starting, waiting for, stopping and steering them, and their cue lists.
#include "engines/tamrel/bindings/binding_support.h"
#include "engines/tamrel/bindings/engine_module.h"
#include "engines/tamrel/script/dialog/dialog_script.h"

namespace tamrel::bindings::functions {

using namespace detail;
using World = EngineWorld;
using Text = std::string;
using Number = std::int64_t;

// AddAnim takes a name, a mult, an integer rate and an optional script list. A script is converted
// with to_dialog_value before the world is looked at, so a script it rejects gives the same type
// error with or without a world. The converted value is used only when the call is recorded.
Value add_anim(const Args& args) {
    if (cancelled()) return {};
    if (args.size() != 3 && args.size() != 4) return type_error("AddAnim() expects (str, str, int[, list])");
    if (!is_str(args[0]) || !is_str(args[1]) || !is_int(args[2])) {
        return type_error("AddAnim(): expects (str, str, int[, list])");
    }
    count_call();
    const std::string name = str_arg(args[0]);
    const std::string mult = str_arg(args[1]);
    const std::int64_t rate = int_arg(args[2]);
    // A none fourth argument counts as no script: script stays null, and it is neither converted
    // nor recorded.
    const Value* script = args.size() == 4 && !is_none(args[3]) ? &args[3] : nullptr;
    DialogValue converted;
    if (script && !EngineModule::to_dialog_value(*script, converted)) {
        return type_error("AddAnim: script must be a list");
    }
    if (World* w = world()) {
        // The list as it came, not a copy of it: it may hold 262,144 values.
        const Value none;
        // `none` lives until the function returns, so the reference captured by the lambda stays
        // valid while act runs it. With no script, the world is handed an empty Value.
        const Value& kept = script ? *script : none;
        act("AddAnim", [&] { w->add_anim(name, mult, low32(rate), kept); });
        return {};
    }
    // With no world the call is recorded as three values, or four when a script was given.
    std::vector<DialogValue> recorded{rec(name), rec(mult), rec(rate)};
    if (script) recorded.push_back(std::move(converted));
    record("AddAnim", std::move(recorded));
    return {};
}

// AStart takes a start, a name, a loop flag, an optional click handler and an optional end frame.
// Any nonzero loop means true. A missing end frame becomes -1.
Value a_start(const Args& args) {
    if (cancelled()) return {};
    if (args.size() < 3 || args.size() > 5) return type_error("AStart() expects (int, str, int[, str, int])");
    if (!is_int(args[0]) || !is_str(args[1]) || !is_int(args[2])) {
        return type_error("AStart(): expects (int, str, int[, str, int])");
    }
    if (args.size() >= 4 && !is_str(args[3])) return type_error("AStart(): click_handler must be str");
    if (args.size() == 5 && !is_int(args[4])) return type_error("AStart(): end_frame must be int");
    count_call();
    const std::int64_t start = int_arg(args[0]);
    const std::string name = str_arg(args[1]);
    const std::int64_t loop = int_arg(args[2]);
    const std::string handler = args.size() >= 4 ? str_arg(args[3]) : std::string();
    const std::int64_t end_frame = args.size() == 5 ? int_arg(args[4]) : -1;
    if (World* w = world()) {
        act("AStart", [&] {
            // An empty handler, given or not, reaches the world as nullopt. AStart(1, "door", 0,
            // "") therefore starts with no click handler.
            const std::optional<std::string_view> click =
                handler.empty() ? std::nullopt : std::optional<std::string_view>(handler);
            w->a_start(low32(start), name, loop != 0, low32(end_frame), click);
        });
    } else {
        // Defaults are always filled in, so a record has five values: AStart(1, "door", 0) records
        // 1, "door", 0, "", -1.
        record("AStart", {rec(start), rec(name), rec(loop), rec(handler), rec(end_frame)});
    }
    return {};
}

// AStartW's first argument is either the name or, as an int, the start frame, and then a name must
// follow. AStartW("door") starts "door" at 1; AStartW(5, "door") starts it at 5.
Value a_start_w(const Args& args) {
    if (cancelled()) return {};
    if (args.size() < 1 || args.size() > 3) return type_error("AStartW() expects (str|int[, str, int])");
    std::string name;
    std::int64_t start = 1;
    std::int64_t end_frame = -1;
    if (args.size() >= 2) {
        if (!is_str(args[1])) return type_error("AStartW(): name must be str");
        name = str_arg(args[1]);
    }
    if (args.size() == 3) {
        if (!is_int(args[2])) return type_error("AStartW(): end_frame must be int");
        end_frame = int_arg(args[2]);
    }
    // The second argument was read first, so a str first argument overwrites it: AStartW("a", "b")
    // starts "a".
    if (is_str(args[0])) {
        name = str_arg(args[0]);
    } else if (is_int(args[0])) {
        if (args.size() < 2) return type_error("AStartW: name required when first arg is int");
        start = int_arg(args[0]);
    } else {
        return type_error("AStartW: first arg must be str or int");
    }
    count_call();
    World* w = world();
    if (!w) {
        record("AStartW", {rec(name), rec(start), rec(end_frame)});
        return {};
    }
    // The world is blocked before the animation starts and unblocked only after the wait. This
    // holds also when the loop breaks early.
    act("AStartW", [&] { w->block(true); });
    act("AStartW", [&] { w->start_anim(name, low32(start), low32(end_frame)); });
    // Only the animation's end (or a stop of the worker) ends the wait; a click does not.
    while (act("AStartW", false, [&] { return w->anim_running(name); })) {
        if (!wait_one_frame()) break;
    }
    // finish_wait runs before the unblock on both ways out of the loop.
    finish_wait();
    act("AStartW", [&] { w->block(false); });
    return {};
}

Value a_stop(const Args& args) {
    return run_int<Str>(args, {"AStop", "AStop() expects (str)"}, -1,
                        [](World& w, const Text& name) { return w.a_stop(name); });
}

Value anim_pause(const Args& args) {
    // Any nonzero second argument pauses; zero resumes.
    return run_void<Str, Int>(
        args, {"AnimPause", "AnimPause() expects (str, int)"},
        [](World& w, const Text& name, Number paused) { w.anim_pause(name, paused != 0); });
}

Value set_anim_fps(const Args& args) {
    return run_void<Str, Int>(
        args, {"SetAnimFPS", "SetAnimFPS() expects (str, int)"},
        [](World& w, const Text& name, Number rate) { w.set_anim_fps(name, low32(rate)); });
}

Value set_mult(const Args& args) {
    return run_void<Str, Str>(args, {"SetMult", "SetMult() expects (str, str)"},
                              [](World& w, const Text& name, const Text& mult) { w.set_mult(name, mult); });
}

// Connect needs a list. A none second argument is refused before conversion is tried.
Value connect(const Args& args) {
    if (cancelled()) return {};
    if (args.size() != 2 || !is_str(args[0])) return type_error("Connect() expects (str, list)");
    count_call();
    const std::string name = str_arg(args[0]);
    DialogValue converted;
    if (is_none(args[1]) || !EngineModule::to_dialog_value(args[1], converted)) {
        return type_error("Connect: second arg must be a list");
    }
    if (World* w = world()) {
        // With a world, the Value as given goes to connect, not the converted copy.
        const Value& script = args[1];
        act("Connect", [&] { w->connect(name, script); });
        return {};
    }
    // A record keeps lists only.
    if (converted.kind != DialogValue::Kind::List) return type_error("Connect: second arg must be a list");
    record("Connect", {rec(name), std::move(converted)});
    return {};
}

Value get_list(const Args& args) {
    if (cancelled()) return {};
    const auto values = expect<Str>(args, "GetList() expects (str)");
    if (!values) return {};
    count_call();
    const std::string& name = std::get<0>(*values);
    // With a world, the world's get_list answer is returned. Without one, the call is recorded and
    // the list is built from the recorder's int_list_result.
    if (World* w = world()) return act("GetList", Value(), [&] { return w->get_list(name); });
    record("GetList", {rec(name)});
    std::vector<Value> items;
    // Without a recorder in the context, the result is an empty list.
    if (const ScriptCallRecorder* recorder = context().recorder) {
        for (const std::int32_t value : recorder->int_list_result)
            items.push_back(Value::integer(value));
    }
    return Value::list(items);
}

Value change_z(const Args& args) {
    // Every argument is checked by run_void before the lambda runs. Both ints are narrowed through
    // low32 on the way to the world.
    return run_void<Str, Int, Str, Int>(
        args, {"ChangeZ", "ChangeZ() expects (str, int, str, int)"},
        [](World& w, const Text& name, Number frame, const Text& object, Number z) {
            // The animation's cue list counts the cue it keeps, for as long as it keeps it.
            w.change_z(name, low32(frame), object, low32(z));
        });
}

Value get_col_num(const Args& args) {
    // The chunk and the entry are narrowed through low32 before the world's get_col_num sees them.
    return run_int<Str, Int, Int>(args, {"GetColNum", "GetColNum() expects (str, int, int)"}, -1,
                                  [](World& w, const Text& name, Number chunk, Number entry) {
                                      return w.get_col_num(name, low32(chunk), low32(entry));
                                  });
}

}  // namespace tamrel::bindings::functions
