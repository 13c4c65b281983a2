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
#include "engines/tamrel/script/dialog/dialog_value.h"
#include "engines/tamrel/script/host/script_host.h"
#include "engines/tamrel/script/python/python_adapter.h"

namespace tamrel::bindings::detail {

namespace py = script::py;

struct ModuleContext {
    EngineWorldRefs refs;
    // The owner of `cancel` and `api_calls`, set by every registration.
    script::IScriptHost* guard = nullptr;
    ScriptCallRecorder* recorder = nullptr;
    // Null while the module records.
    EngineWorld* world = nullptr;
    std::unique_ptr<EngineWorld> owned_world;
};

ModuleContext& context();

// Step 1: the function answers None at once (the script is being cancelled, or no host is registered).
inline bool cancelled() {
    const script::IScriptHost* guard = context().guard;
    return !guard || guard->cancel != 0;
}

// Raises TypeError with the text; the function then returns the empty result.
py::Ref type_error(std::string_view text);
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
inline bool is_int(PyObject* value) {
    return py::is_exact_int(value);
}
inline bool is_str(PyObject* value) {
    return py::is_exact_str(value);
}
inline bool is_number(PyObject* value) {
    return py::is_exact_int(value) || py::is_exact_float(value);
}
// Readers for arguments that passed their check.
inline std::int64_t int_arg(PyObject* value) {
    return py::to_int(value).value_or(0);
}
inline std::string str_arg(PyObject* value) {
    return py::to_str(value).value_or(std::string());
}
// An int as its low 64 bits, so that no int is too large for it.
inline double float_arg(PyObject* value) {
    if (py::is_exact_int(value)) return static_cast<double>(int_arg(value));
    return py::to_float(value).value_or(0.0);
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
    static bool check(PyObject* value) { return is_str(value); }
    static type read(PyObject* value) { return str_arg(value); }
};
struct Int {
    using type = std::int64_t;
    static bool check(PyObject* value) { return is_int(value); }
    static type read(PyObject* value) { return int_arg(value); }
};
struct Float {
    using type = double;
    static bool check(PyObject* value) { return is_number(value); }
    static type read(PyObject* value) { return float_arg(value); }
};

template <class... Ts, std::size_t... I>
std::optional<std::tuple<typename Ts::type...>> expect_at(const py::Args& args, std::string_view usage,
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
std::optional<std::tuple<typename Ts::type...>> expect(const py::Args& args, std::string_view usage) {
    return expect_at<Ts...>(args, usage, std::index_sequence_for<Ts...>{});
}

struct Signature {
    std::string_view name;
    std::string_view usage;
    bool counted = true;
};

// A function of a fixed signature that returns None: `action` (world, values...) acts on the world.
template <class... Ts, class Action>
py::Ref run_void(const py::Args& args, const Signature& signature, Action&& action) {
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
py::Ref run_int(const py::Args& args, const Signature& signature, std::int32_t not_found, Action&& action) {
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
        return py::make_int(result);
    }
    std::apply([&](auto&... v) { record(signature.name, {rec(std::move(v))...}); }, *values);
    return py::make_int(canned_int(signature.name));
}

}  // namespace tamrel::bindings::detail

// The 79 functions, defined by domain.
namespace tamrel::bindings::functions {

namespace py = script::py;

// Scene building.
py::Ref load_back(const py::Args& args);
py::Ref load_mask(const py::Args& args);
py::Ref add_visible(const py::Args& args);
py::Ref add_stable(const py::Args& args);
py::Ref add_active(const py::Args& args);
py::Ref add_passive(const py::Args& args);
py::Ref set_stable(const py::Args& args);
py::Ref show(const py::Args& args);
py::Ref hide(const py::Args& args);
py::Ref clear(const py::Args& args);
py::Ref obj_z(const py::Args& args);
py::Ref direct_setxy(const py::Args& args);

// Cursor, tools and toolbars.
py::Ref add_cursor(const py::Args& args);
py::Ref set_cursor(const py::Args& args);
py::Ref set_cursor_pos(const py::Args& args);
py::Ref change_cursor(const py::Args& args);
py::Ref add_toolbar(const py::Args& args);
py::Ref set_toolbar(const py::Args& args);
py::Ref add_tool(const py::Args& args);
py::Ref addtol(const py::Args& args);
py::Ref remtol(const py::Args& args);
py::Ref inc_tool(const py::Args& args);
py::Ref get_tool_bound(const py::Args& args);
py::Ref get_tool(const py::Args& args);

// Sound, video, timers and options.
py::Ref start_music(const py::Args& args);
py::Ref play_sound(const py::Args& args);
py::Ref set_reverb(const py::Args& args);
py::Ref start_avi(const py::Args& args);
py::Ref set_timer(const py::Args& args);
py::Ref kill_timer(const py::Args& args);
py::Ref get_option(const py::Args& args);
py::Ref set_option(const py::Args& args);

// View, input block and window.
py::Ref set_focus(const py::Args& args);
py::Ref b_shift(const py::Args& args);
py::Ref get_shift(const py::Args& args);
py::Ref anim_gamma(const py::Args& args);
py::Ref block(const py::Args& args);
py::Ref set_window_size(const py::Args& args);
py::Ref set_surface(const py::Args& args);
py::Ref set_surfaces(const py::Args& args);
py::Ref set_camera(const py::Args& args);

// Heroes and walking.
py::Ref add_hero(const py::Args& args);
py::Ref reload_base(const py::Args& args);
py::Ref stop_hero(const py::Args& args);
py::Ref getxy(const py::Args& args);
py::Ref primary(const py::Args& args);
py::Ref unlink(const py::Args& args);
py::Ref get_heroes(const py::Args& args);
py::Ref goto1(const py::Args& args);
py::Ref setxy(const py::Args& args);
py::Ref goto_(const py::Args& args);
py::Ref link(const py::Args& args);
py::Ref set_link(const py::Args& args);
py::Ref goto_portal(const py::Args& args);
py::Ref set_radius(const py::Args& args);

// Animations.
py::Ref add_anim(const py::Args& args);
py::Ref a_start(const py::Args& args);
py::Ref a_start_w(const py::Args& args);
py::Ref a_stop(const py::Args& args);
py::Ref anim_pause(const py::Args& args);
py::Ref set_anim_fps(const py::Args& args);
py::Ref set_mult(const py::Args& args);
py::Ref connect(const py::Args& args);
py::Ref get_list(const py::Args& args);
py::Ref change_z(const py::Args& args);
py::Ref get_col_num(const py::Args& args);

// Game flow.
py::Ref is_file_exist(const py::Args& args);
py::Ref exit(const py::Args& args);
py::Ref call_menu(const py::Args& args);
py::Ref new_game(const py::Args& args);
py::Ref get_state(const py::Args& args);
py::Ref save(const py::Args& args);
py::Ref load(const py::Args& args);
py::Ref add_portal(const py::Args& args);
py::Ref load_level(const py::Args& args);
py::Ref set_w_param(const py::Args& args);
py::Ref ret_game(const py::Args& args);
py::Ref test(const py::Args& args);
py::Ref do_screenshot(const py::Args& args);

}  // namespace tamrel::bindings::functions
