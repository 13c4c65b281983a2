// Scene building: backgrounds, masks, sprites, hotspots, visibility and depth.
#include "engines/tamrel/bindings/binding_support.h"
#include "engines/tamrel/bindings/engine_module.h"

namespace tamrel::bindings::functions {

using namespace detail;
using World = EngineWorld;
using Text = std::string;
using Number = std::int64_t;

// Stores the name as the level's background first, then loads the background by that same name.
Value load_back(const Args& args) {
    return run_void<Str>(args, {"LoadBack", "LoadBack() expects (str)"}, [](World& w, const Text& name) {
        w.set_level_back(name);
        w.load_back(name);
    });
}

// Stores the name as the level's mask and loads it; place_scene_heroes runs only after load_mask,
// so the heroes are placed once the new mask is in.
Value load_mask(const Args& args) {
    return run_void<Str>(args, {"LoadMask", "LoadMask() expects (str)"}, [](World& w, const Text& name) {
        w.set_level_mask(name);
        w.load_mask(name);
        w.place_scene_heroes();
    });
}

// The cursor and z values are passed through low32, and any nonzero shown flag counts as true, so
// 2 shows the object just as 1 does.
Value add_visible(const Args& args) {
    return run_void<Str, Int, Int, Int>(
        args, {"AddVisible", "AddVisible() expects (str, int, int, int)"},
        [](World& w, const Text& name, Number cursor, Number z, Number shown) {
            w.add_visible(name, low32(cursor), low32(z), shown != 0);
        });
}

// Takes the same arguments and conversions as AddVisible, but hands them to add_stable.
Value add_stable(const Args& args) {
    return run_void<Str, Int, Int, Int>(
        args, {"AddStable", "AddStable() expects (str, int, int, int)"},
        [](World& w, const Text& name, Number cursor, Number z, Number shown) {
            w.add_stable(name, low32(cursor), low32(z), shown != 0);
        });
}

Value add_active(const Args& args) {
    // A cancelled call returns an empty value before any argument is checked.
    if (cancelled()) return {};
    // Exactly eight arguments: a name followed by seven ints.
    if (args.size() != 8 || !is_str(args[0])) return type_error("AddActive() expects (str, 7×int)");
    std::int64_t values[7];
    // All seven ints are checked before any action is taken, so a single non-int (say the fifth
    // argument) returns the error with nothing counted, done or recorded.
    for (std::size_t i = 0; i < 7; ++i) {
        if (!is_int(args[i + 1])) return type_error("AddActive(): args 2-8 must be int");
        values[i] = int_arg(args[i + 1]);
    }
    // The call is counted only once every check has passed.
    count_call();
    const std::string name = str_arg(args[0]);
    // With a world, the first six values pass through low32 and the seventh becomes a flag that is
    // true when nonzero.
    if (World* w = world()) {
        act("AddActive", [&] {
            w->add_active(name, low32(values[0]), low32(values[1]), low32(values[2]), low32(values[3]),
                          low32(values[4]), low32(values[5]), values[6] != 0);
        });
    } else {
        // Without a world, the name and all seven values are recorded as given, as 64-bit numbers
        // with no low32 step and no conversion to a flag.
        std::vector<DialogValue> recorded{rec(name)};
        for (const std::int64_t value : values)
            recorded.push_back(rec(value));
        record("AddActive", std::move(recorded));
    }
    return {};
}

Value add_passive(const Args& args) {
    if (cancelled()) return {};
    constexpr std::string_view usage = "AddPassive() expects (str, list, int, int, int)";
    // The coords list (the second argument) is checked apart from the others, so it gets its own
    // error message.
    if (args.size() != 5 || !is_str(args[0]) || !is_int(args[2]) || !is_int(args[3]) || !is_int(args[4])) {
        return type_error(usage);
    }
    std::vector<std::int32_t> coords;
    // to_int_list fills coords; a list holding anything other than ints is refused here.
    if (!EngineModule::to_int_list(args[1], coords))
        return type_error("AddPassive: coords must be a list of ints");
    count_call();
    const std::string name = str_arg(args[0]);
    const std::int64_t cursor = int_arg(args[2]);
    const std::int64_t z = int_arg(args[3]);
    const std::int64_t shown = int_arg(args[4]);
    if (World* w = world()) {
        act("AddPassive", [&] { w->add_passive(name, coords, low32(cursor), low32(z), shown != 0); });
    } else {
        // The recording keeps cursor, z and shown as the raw 64-bit values, with no low32 step and
        // no conversion to a flag.
        record("AddPassive", {rec(name), rec(coords), rec(cursor), rec(z), rec(shown)});
    }
    return {};
}

// The script passes (name, mult, chunk, entry), while the world takes (name, chunk, mult, entry);
// the two strings are not swapped by position.
Value set_stable(const Args& args) {
    return run_void<Str, Str, Int, Int>(
        args, {"SetStable", "SetStable() expects (str, str, int, int)"},
        [](World& w, const Text& name, const Text& mult, Number chunk, Number entry) {
            w.set_object_mult_frame(name, low32(chunk), mult, low32(entry));
        });
}

Value show(const Args& args) {
    return run_void<Str>(args, {"Show", "Show() expects (str)"},
                         [](World& w, const Text& name) { w.show(name); });
}

Value hide(const Args& args) {
    return run_void<Str>(args, {"Hide", "Hide() expects (str)"},
                         [](World& w, const Text& name) { w.hide(name); });
}

Value clear(const Args& args) {
    return run_void<Str>(args, {"Clear", "Clear() expects (str)"},
                         [](World& w, const Text& name) { w.clear(name); });
}

Value obj_z(const Args& args) {
    return run_void<Str, Int>(args, {"ObjZ", "ObjZ() expects (str, int)", false},
                              [](World& w, const Text& name, Number z) { w.set_z(name, low32(z)); });
}

// Both coordinates are passed through low32 before they reach the world.
Value direct_setxy(const Args& args) {
    return run_void<Str, Int, Int>(
        args, {"DirectSetxy", "DirectSetxy() expects (str, int, int)"},
        [](World& w, const Text& name, Number x, Number y) { w.direct_setxy(name, low32(x), low32(y)); });
}

}  // namespace tamrel::bindings::functions
