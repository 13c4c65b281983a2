// The cursor and the inventory toolbars.
#include "engines/tamrel/bindings/binding_support.h"

namespace tamrel::bindings::functions {

using namespace detail;
using World = EngineWorld;
using Text = std::string;
using Number = std::int64_t;

// Follows the shared run_void path: cancel test, type check, count, then the world call or a
// record holding the name, mult text and the rate's low 32 bits.
Value add_cursor(const Args& args) {
    return run_void<Str, Str, Int>(args, {"AddCursor", "AddCursor() expects (str, str, int)"},
                                   [](World& w, const Text& name, const Text& mult, Number rate) {
                                       w.add_cursor(name, mult, low32(rate));
                                   });
}

Value set_cursor(const Args& args) {
    return run_void<Str>(args, {"SetCursor", "SetCursor() expects (str)"},
                         [](World& w, const Text& name) { w.set_cursor(name); });
}

Value set_cursor_pos(const Args& args) {
    return run_void<Int, Int>(args, {"SetCursorPos", "SetCursorPos() expects (int, int)"},
                              [](World& w, Number x, Number y) { w.set_cursor_pos(low32(x), low32(y)); });
}

// A wrong count or type gives the single usage text as TypeError; the cursor number reaches either
// world call as its low 32 bits.
Value change_cursor(const Args& args) {
    return run_void<Str, Int>(args, {"ChangeCursor", "ChangeCursor() expects (str, int)"},
                              [](World& w, const Text& name, Number cursor) {
                                  // Scene objects first; a hero only when no object has that name.
                                  if (!w.change_object_cursor(name, low32(cursor)))
                                      w.change_hero_cursor(name, low32(cursor));
                              });
}

// Nine arguments checked against one usage text; a wrong count is caught before any type is looked
// at.
Value add_toolbar(const Args& args) {
    return run_void<Str, Int, Int, Int, Int, Int, Int, Str, Int>(
        args, {"AddToolbar", "AddToolbar() expects (str, 6×int, str, int)"},
        [](World& w, const Text& name, Number columns, Number rows, Number cell_w, Number cell_h,
           Number offset_x, Number offset_y, const Text& mult, Number rate) {
            w.add_toolbar(name, low32(columns), low32(rows), low32(cell_w), low32(cell_h), low32(offset_x),
                          low32(offset_y), mult, low32(rate));
        });
}

Value set_toolbar(const Args& args) {
    return run_void<Str>(args, {"SetToolbar", "SetToolbar() expects (str)"},
                         [](World& w, const Text& name) { w.set_toolbar(name); });
}

Value add_tool(const Args& args) {
    return run_void<Str, Str, Int>(args, {"AddTool", "AddTool() expects (str, str, int)"},
                                   [](World& w, const Text& name, const Text& mult, Number rate) {
                                       w.add_tool(name, mult, low32(rate));
                                   });
}

// Addtol and Remtol reach the same world call, differing only in the flag passed.
Value addtol(const Args& args) {
    return run_void<Str>(args, {"Addtol", "Addtol() expects (str)"},
                         [](World& w, const Text& name) { w.set_tool_enabled(name, true); });
}

Value remtol(const Args& args) {
    return run_void<Str>(args, {"Remtol", "Remtol() expects (str)"},
                         [](World& w, const Text& name) { w.set_tool_enabled(name, false); });
}

Value inc_tool(const Args& args) {
    return run_void<Int>(args, {"IncTool", "IncTool() expects (int)"},
                         [](World& w, Number n) { w.inc_tool(low32(n)); });
}

// Written out by hand because the answer can be None, which run_int cannot express.
Value get_tool_bound(const Args& args) {
    if (cancelled()) return {};
    const auto values = expect<Int>(args, "GetToolBound() expects (int)");
    if (!values) return {};
    count_call();
    const std::int64_t n = std::get<0>(*values);
    World* w = world();
    if (!w) {
        // While recording, the answer is the recorder's canned int for this name, or 0 when no
        // recorder is set.
        record("GetToolBound", {rec(n)});
        return Value::integer(canned_int("GetToolBound"));
    }
    // None, not 0, while no toolbar is active.
    const std::optional<std::int32_t> bound = act("GetToolBound", std::optional<std::int32_t>(), [&] {
        // If the world throws, act hands back the empty optional, so the script also sees None,
        // not 0.
        return w->has_active_toolbar() ? std::optional<std::int32_t>(w->get_tool_bound(low32(n)))
                                       : std::nullopt;
    });
    return bound ? Value::integer(*bound) : Value();
}

Value get_tool(const Args& args) {
    if (cancelled()) return {};
    const auto values = expect<Int, Int>(args, "GetTool() expects (int, int)");
    if (!values) return {};
    count_call();
    const std::int64_t x = std::get<0>(*values);
    const std::int64_t y = std::get<1>(*values);
    World* w = world();
    if (!w) {
        record("GetTool", {rec(x), rec(y)});
        // Recording answers the recorder's text_result, or an empty str with no recorder.
        return Value::str(context().recorder ? context().recorder->text_result : std::string());
    }
    // A throw from the world gives an empty str here, not None.
    return Value::str(act("GetTool", std::string(), [&] { return w->get_tool(low32(x), low32(y)); }));
}

}  // namespace tamrel::bindings::functions
