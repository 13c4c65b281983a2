// The view (perspective, scrolling, fades), the input block, the window and the surface data.
#include "engines/tamrel/bindings/binding_support.h"
#include "engines/tamrel/bindings/engine_module.h"

namespace tamrel::bindings::functions {

using namespace detail;
using World = EngineWorld;
using Number = std::int64_t;

// Each double is narrowed to float once, and the same three floats go to both the registry and the
// level, so the two always agree.
Value set_focus(const Args& args) {
    return run_void<Float, Float, Float>(args, {"SetFocus", "SetFocus() expects (float, float, float)"},
                                         [](World& w, double focus, double depth_factor, double max_scale) {
                                             const auto f = static_cast<float>(focus);
                                             const auto d = static_cast<float>(depth_factor);
                                             const auto m = static_cast<float>(max_scale);
                                             w.set_registry_focus(f, d, m);
                                             w.set_level_focus(f, d, m);
                                         });
}

Value b_shift(const Args& args) {
    return run_void<Int>(args, {"BShift", "BShift() expects (int)"}, [](World& w, Number shift) {
        // Every negative value becomes -1, so -5 and -1 both set -1, while 3 stays 3.
        const std::int32_t target = low32(shift);
        // Any negative target follows the primary hero.
        w.set_shift_target(target < 0 ? -1 : target);
    });
}

Value get_shift(const Args& args) {
    // Takes no arguments and returns the world's current shift.
    return run_int<>(args, {"GetShift", "GetShift() expects no args"}, 0, [](World& w) { return w.shift(); });
}

// The script gives (target, n), but the world takes n first; the target is narrowed to float.
Value anim_gamma(const Args& args) {
    return run_void<Float, Int>(
        args, {"AnimGamma", "AnimGamma() expects (float, int)"},
        [](World& w, double target, Number n) { w.anim_gamma(low32(n), static_cast<float>(target)); });
}

Value block(const Args& args) {
    // Any nonzero value turns the block on, and 0 turns it off.
    return run_void<Int>(args, {"Block", "Block() expects (int)"},
                         [](World& w, Number on) { w.block(on != 0); });
}

Value set_window_size(const Args& args) {
    return run_void<Int, Int>(
        args, {"SetWindowSize", "SetWindowSize() expects (int, int)"},
        [](World& w, Number width, Number height) { w.set_window_size(low32(width), low32(height)); });
}

Value set_surface(const Args& args) {
    return run_void<Int>(args, {"SetSurface", "SetSurface() expects (int)"},
                         [](World& w, Number index) { w.set_surface(low32(index)); });
}

Value set_surfaces(const Args& args) {
    if (cancelled()) return {};
    // Takes one argument only, which must be a list of lists of strings.
    if (args.size() != 1) return type_error("SetSurfaces() expects (list)");
    std::vector<std::vector<std::string>> rows;
    // to_string_lists fills rows and refuses any other shape.
    if (!EngineModule::to_string_lists(args[0], rows)) {
        return type_error("SetSurfaces: expected list of list of str");
    }
    count_call();
    if (World* w = world()) {
        // The rows are moved into the world, so the call returns at once rather than going on to
        // record an emptied vector.
        act("SetSurfaces", [&] { w->set_surfaces(std::move(rows)); });
        return {};
    }
    // Without a world, each row becomes a list of recorded strings; for example, [["a","b"],["c"]]
    // is recorded as one argument, a list of two lists.
    std::vector<DialogValue> recorded_rows;
    for (std::vector<std::string>& row : rows) {
        std::vector<DialogValue> texts;
        for (std::string& text : row)
            texts.push_back(rec(std::move(text)));
        recorded_rows.push_back(DialogValue::make_list(std::move(texts)));
    }
    record("SetSurfaces", {DialogValue::make_list(std::move(recorded_rows))});
    return {};
}

Value set_camera(const Args& args) {
    // The registry keeps what was asked for; nothing moves the view by it.
    return run_void<Int, Int, Int, Int>(args, {"SetCamera", "SetCamera() expects (int, int, int, int)"},
                                        [](World& w, Number x, Number y, Number width, Number n) {
                                            // All four values are passed through low32 before they
                                            // are stored.
                                            w.set_camera(low32(x), low32(y), low32(width), low32(n));
                                        });
}

}  // namespace tamrel::bindings::functions
