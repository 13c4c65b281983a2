#pragma once

// The steps every engine-module function shares: the cancel test, argument checks, counting, the
// choice between acting and recording, guarded world calls and results. Used by the binding files
// only.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engines/tamrel/bindings/engine_world.h"
#include "engines/tamrel/bindings/script_call_recorder.h"
#include "engines/tamrel/script/channel/script_ops.h"
#include "engines/tamrel/script/channel/script_value.h"
#include "engines/tamrel/script/dialog/dialog_value.h"
#include "engines/tamrel/script/host/script_host.h"

namespace tamrel::bindings::detail {

using Value = script::channel::ScriptValue;
using Args = script::channel::Args;
using RaisedError = script::channel::RaisedError;

// What the function raises in the script, once it returns.
struct Raised {
    RaisedError kind = RaisedError::Runtime;
    std::string text;
};

struct ModuleContext {
    EngineWorldRefs refs;
    // The owner of `cancel` and `api_calls`, set by every registration.
    script::IScriptHost* guard = nullptr;
    ScriptCallRecorder* recorder = nullptr;
    // Null while the module records.
    EngineWorld* world = nullptr;
    std::unique_ptr<EngineWorld> owned_world;
    // Set by a function that raises.
    std::optional<Raised> raised;
};

ModuleContext& context();

// Step 1: the function answers None at once (the script is being cancelled, or no host is registered).
inline bool cancelled() {
    const script::IScriptHost* guard = context().guard;
    return !guard || guard->cancel != 0;
}

// Raises an error of that kind with the text in the script; the function then returns None.
Value raise(RaisedError kind, std::string_view text);
// Raises TypeError with the text; the function then returns None.
inline Value type_error(std::string_view text) {
    return raise(RaisedError::Type, text);
}
void count_call();
inline EngineWorld* world() {
    return context().world;
}
void record(std::string_view function, std::vector<DialogValue> args);
std::int32_t canned_int(std::string_view function);

// Gives the turn to the engine for one frame of a wait; false when the wait must end (the worker is
// being stopped, or the call runs where no turn can be given, as in module code run by an import).
bool wait_one_frame();
// The host's end-of-item step: clears `cancel`, so a handler goes on normally after its wait.
void finish_wait();

inline std::int32_t low32(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

// Exact interpreter types, as the checks want them.
inline bool is_none(const Value& value) {
    return value.is(Value::Kind::None);
}
inline bool is_int(const Value& value) {
    return value.is_exact(Value::Kind::Int);
}
inline bool is_str(const Value& value) {
    return value.is_exact(Value::Kind::Str);
}
inline bool is_number(const Value& value) {
    return value.is_exact(Value::Kind::Int) || value.is_exact(Value::Kind::Float);
}
// Readers for arguments that passed their check.
inline std::int64_t int_arg(const Value& value) {
    return value.int_value;
}
inline std::string str_arg(const Value& value) {
    return value.text;
}
// An int as its low 64 bits, so that no int is too large for it.
inline double float_arg(const Value& value) {
    if (value.is(Value::Kind::Int)) return static_cast<double>(int_arg(value));
    return value.float_value;
}

// Recorded argument values: an int as the 32 bits the world gets, a float narrowed to 32 bits.
inline DialogValue rec(std::int64_t value) {
    return DialogValue::make_int(low32(value));
}
inline DialogValue rec(double value) {
    return DialogValue::make_float(static_cast<float>(value));
}
inline DialogValue rec(std::string value) {
    return DialogValue::make_text(std::move(value));
}
DialogValue rec(const std::vector<std::int32_t>& values);

// A C++ exception out of the world: one log line naming the function.
void report_world_failure(std::string_view function, const char* what);

// Runs a world operation; when it throws, logs and answers `not_found`.
template <class R, class F>
R act(std::string_view function, R not_found, F&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        report_world_failure(function, e.what());
    } catch (...) {
        report_world_failure(function, nullptr);
    }
    return not_found;
}

template <class F>
void act(std::string_view function, F&& body) {
    act(function, 0, [&] {
        body();
        return 0;
    });
}

// Argument kinds of a fixed signature.
struct Str {
    using type = std::string;
    static bool check(const Value& value) { return is_str(value); }
    static type read(const Value& value) { return str_arg(value); }
};
struct Int {
    using type = std::int64_t;
    static bool check(const Value& value) { return is_int(value); }
    static type read(const Value& value) { return int_arg(value); }
};
struct Float {
    using type = double;
    static bool check(const Value& value) { return is_number(value); }
    static type read(const Value& value) { return float_arg(value); }
};

template <class... Ts, std::size_t... I>
std::optional<std::tuple<typename Ts::type...>> expect_at(const Args& args, std::string_view usage,
                                                          std::index_sequence<I...>) {
    if (args.size() != sizeof...(Ts) || !(Ts::check(args[I]) && ...)) {
        type_error(usage);
        return std::nullopt;
    }
    return std::tuple<typename Ts::type...>{Ts::read(args[I])...};
}

// Step 2 for a fixed signature with one text for a wrong count and any wrong type: the count first,
// then the types from left to right.
template <class... Ts>
std::optional<std::tuple<typename Ts::type...>> expect(const Args& args, std::string_view usage) {
    return expect_at<Ts...>(args, usage, std::index_sequence_for<Ts...>{});
}

struct Signature {
    std::string_view name;
    std::string_view usage;
    bool counted = true;
};

// A function of a fixed signature that returns None: `action` (world, values...) acts on the world.
template <class... Ts, class Action>
Value run_void(const Args& args, const Signature& signature, Action&& action) {
    if (cancelled()) return {};
    auto values = expect<Ts...>(args, signature.usage);
    if (!values) return {};
    if (signature.counted) count_call();
    if (EngineWorld* target = world()) {
        std::apply([&](const auto&... v) { act(signature.name, [&] { action(*target, v...); }); }, *values);
    } else {
        std::apply([&](auto&... v) { record(signature.name, {rec(std::move(v))...}); }, *values);
    }
    return {};
}

// A function of a fixed signature that returns an int: the world's answer (`not_found` when it
// throws), or the canned result while recording.
template <class... Ts, class Action>
Value run_int(const Args& args, const Signature& signature, std::int32_t not_found, Action&& action) {
    if (cancelled()) return {};
    auto values = expect<Ts...>(args, signature.usage);
    if (!values) return {};
    if (signature.counted) count_call();
    if (EngineWorld* target = world()) {
        const std::int32_t result = std::apply(
            [&](const auto&... v) {
                return act(signature.name, not_found,
                           [&] { return static_cast<std::int32_t>(action(*target, v...)); });
            },
            *values);
        return Value::integer(result);
    }
    std::apply([&](auto&... v) { record(signature.name, {rec(std::move(v))...}); }, *values);
    return Value::integer(canned_int(signature.name));
}

}  // namespace tamrel::bindings::detail

// The 79 functions, defined by domain.
namespace tamrel::bindings::functions {

using detail::Args;
using detail::Value;

// Scene building.
Value load_back(const Args& args);
Value load_mask(const Args& args);
Value add_visible(const Args& args);
Value add_stable(const Args& args);
Value add_active(const Args& args);
Value add_passive(const Args& args);
Value set_stable(const Args& args);
Value show(const Args& args);
Value hide(const Args& args);
Value clear(const Args& args);
Value obj_z(const Args& args);
Value direct_setxy(const Args& args);

// Cursor, tools and toolbars.
Value add_cursor(const Args& args);
Value set_cursor(const Args& args);
Value set_cursor_pos(const Args& args);
Value change_cursor(const Args& args);
Value add_toolbar(const Args& args);
Value set_toolbar(const Args& args);
Value add_tool(const Args& args);
Value addtol(const Args& args);
Value remtol(const Args& args);
Value inc_tool(const Args& args);
Value get_tool_bound(const Args& args);
Value get_tool(const Args& args);

// Sound, video, timers and options.
Value start_music(const Args& args);
Value play_sound(const Args& args);
Value set_reverb(const Args& args);
Value start_avi(const Args& args);
Value set_timer(const Args& args);
Value kill_timer(const Args& args);
Value get_option(const Args& args);
Value set_option(const Args& args);

// View, input block and window.
Value set_focus(const Args& args);
Value b_shift(const Args& args);
Value get_shift(const Args& args);
Value anim_gamma(const Args& args);
Value block(const Args& args);
Value set_window_size(const Args& args);
Value set_surface(const Args& args);
Value set_surfaces(const Args& args);
Value set_camera(const Args& args);

// Heroes and walking.
Value add_hero(const Args& args);
Value reload_base(const Args& args);
Value stop_hero(const Args& args);
Value getxy(const Args& args);
Value primary(const Args& args);
Value unlink(const Args& args);
Value get_heroes(const Args& args);
Value goto1(const Args& args);
Value setxy(const Args& args);
Value goto_(const Args& args);
Value link(const Args& args);
Value set_link(const Args& args);
Value goto_portal(const Args& args);
Value set_radius(const Args& args);

// Animations.
Value add_anim(const Args& args);
Value a_start(const Args& args);
Value a_start_w(const Args& args);
Value a_stop(const Args& args);
Value anim_pause(const Args& args);
Value set_anim_fps(const Args& args);
Value set_mult(const Args& args);
Value connect(const Args& args);
Value get_list(const Args& args);
Value change_z(const Args& args);
Value get_col_num(const Args& args);

// Game flow.
Value is_file_exist(const Args& args);
Value exit(const Args& args);
Value call_menu(const Args& args);
Value new_game(const Args& args);
Value get_state(const Args& args);
Value save(const Args& args);
Value load(const Args& args);
Value add_portal(const Args& args);
Value load_level(const Args& args);
Value set_w_param(const Args& args);
Value ret_game(const Args& args);
Value test(const Args& args);
Value do_screenshot(const Args& args);

}  // namespace tamrel::bindings::functions
