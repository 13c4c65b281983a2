// Heroes: creating, placing, linking, querying and walking them.
#include <array>

#include "engines/tamrel/bindings/binding_support.h"
#include "engines/tamrel/bindings/engine_module.h"

namespace tamrel::bindings::functions {

using namespace detail;
using World = EngineWorld;
using Text = std::string;
using Number = std::int64_t;

namespace {

using Position = std::optional<std::pair<std::int32_t, std::int32_t>>;

// name, base, footprint and eight delays: the common head of AddHero and ReloadBase.
struct HeroHead {
    std::string name;
    std::string base;
    std::int64_t footprint = 0;
    // The script's 64-bit values are kept so that recorded() writes them unchanged; only delays32
    // narrows them for the world.
    std::array<std::int64_t, 8> delays{};

    // Narrows each of the eight delays with low32, in order.
    std::array<std::int32_t, 8> delays32() const {
        std::array<std::int32_t, 8> result{};
        for (std::size_t i = 0; i < delays.size(); ++i)
            result[i] = low32(delays[i]);
        return result;
    }
    // Eleven values, in the order the script passed them: name, base, footprint, then the eight
    // delays.
    std::vector<DialogValue> recorded() const {
        std::vector<DialogValue> values{rec(name), rec(base), rec(footprint)};
        for (const std::int64_t delay : delays)
            values.push_back(rec(delay));
        return values;
    }
};

// Reads indexes 0 to 10 without a size check, so callers must already have ensured at least 11
// arguments, as AddHero and ReloadBase do. Every int is checked before any is read. On a bad type
// the type error is raised and nullopt tells the caller to return an empty value.
std::optional<HeroHead> read_head(const Args& args, std::string_view function) {
    if (!is_str(args[0]) || !is_str(args[1])) {
        type_error(std::string(function) + "(): name and base must be str");
        return std::nullopt;
    }
    HeroHead head{str_arg(args[0]), str_arg(args[1])};
    for (std::size_t i = 2; i < 11; ++i) {
        if (!is_int(args[i])) {
            type_error(std::string(function) + "(): footprint and delays must be int");
            return std::nullopt;
        }
    }
    head.footprint = int_arg(args[2]);
    for (std::size_t i = 0; i < 8; ++i)
        head.delays[i] = int_arg(args[3 + i]);
    return head;
}

// One walk: every hero of the current scene keeps the script waiting until it stops. True when the
// player's click ended it.
bool wait_for_walks(World& w, std::string_view function) {
    // The abort check comes first, so a click ends the wait even while heroes still walk. When no
    // hero is walking, the abort is checked once more, so a click that came in the same frame the
    // walk stopped still counts. A failed frame wait returns false, the same as no click.
    for (;;) {
        if (act(function, false, [&] { return w.walk_abort(); })) return true;
        if (!act(function, false, [&] { return w.any_hero_walking(); })) {
            return act(function, false, [&] { return w.walk_abort(); });
        }
        if (!wait_one_frame()) return false;
    }
}

}  // namespace

// The optional twelfth argument may be None, which is treated like leaving it out; anything else
// must convert to eight lists of ints.
Value add_hero(const Args& args) {
    if (cancelled()) return {};
    if (args.size() != 11 && args.size() != 12) return type_error("AddHero() expects 11 or 12 args");
    const std::optional<HeroHead> head = read_head(args, "AddHero");
    if (!head) return {};
    std::vector<std::vector<std::int32_t>> lists;
    const bool has_lists = args.size() == 12 && !is_none(args[11]);
    if (has_lists && !EngineModule::to_eight_int_lists(args[11], lists)) {
        return type_error("AddHero: animList must be a list of 8 lists of int");
    }
    count_call();
    if (World* w = world()) {
        // Converted lists are moved into eight fixed slots, bounded by both sizes. Without a list
        // argument, all eight stay empty.
        std::array<std::vector<std::int32_t>, 8> walk_lists;
        for (std::size_t i = 0; i < lists.size() && i < walk_lists.size(); ++i)
            walk_lists[i] = std::move(lists[i]);
        const std::array<std::int32_t, 8> delays = head->delays32();
        act("AddHero",
            [&] { w->add_hero(head->name, head->base, low32(head->footprint), delays, walk_lists); });
        return {};
    }
    std::vector<DialogValue> recorded = head->recorded();
    // The rows are recorded as one nested list, and only when the script gave them, so a None
    // twelfth argument records like an 11-argument call.
    if (has_lists) {
        std::vector<DialogValue> rows;
        for (const std::vector<std::int32_t>& row : lists)
            rows.push_back(rec(row));
        recorded.push_back(DialogValue::make_list(std::move(rows)));
    }
    record("AddHero", std::move(recorded));
    return {};
}

// Takes exactly 11 arguments. Note that the world call takes footprint before base, unlike the
// script's order.
Value reload_base(const Args& args) {
    if (cancelled()) return {};
    if (args.size() != 11) return type_error("ReloadBase() expects 11 args");
    const std::optional<HeroHead> head = read_head(args, "ReloadBase");
    if (!head) return {};
    count_call();
    if (World* w = world()) {
        const std::array<std::int32_t, 8> delays = head->delays32();
        act("ReloadBase", [&] { w->reload_base(head->name, low32(head->footprint), head->base, delays); });
    } else {
        record("ReloadBase", head->recorded());
    }
    return {};
}

Value stop_hero(const Args& args) {
    return run_void<Str>(args, {"StopHero", "StopHero() expects (str)"},
                         [](World& w, const Text& name) { w.stop_hero(name); });
}

// Without a world, the name is recorded and the position stays empty, so the script gets (-1, -1),
// just as it does when nothing of that name is found.
Value getxy(const Args& args) {
    if (cancelled()) return {};
    const auto values = expect<Str>(args, "Getxy() expects (str)");
    if (!values) return {};
    count_call();
    const std::string& name = std::get<0>(*values);
    Position position;
    if (World* w = world()) {
        // A hero of that name (present or not), else a visible scene object.
        position = act("Getxy", Position(), [&] {
            Position found = w->hero_position(name);
            return found ? found : w->object_position(name);
        });
    } else {
        record("Getxy", {rec(name)});
    }
    // An empty position becomes (-1, -1).
    const auto [x, y] = position.value_or(std::pair<std::int32_t, std::int32_t>(-1, -1));
    return Value::tuple({Value::integer(x), Value::integer(y)});
}

Value primary(const Args& args) {
    return run_void<Str>(args, {"Primary", "Primary() expects (str)"},
                         [](World& w, const Text& name) { w.set_primary(name); });
}

Value unlink(const Args& args) {
    return run_void<Str>(args, {"Unlink", "Unlink() expects (str)"},
                         [](World& w, const Text& name) { w.unlink(name); });
}

Value get_heroes(const Args& args) {
    return run_int<Str>(args, {"GetHeroes", "GetHeroes() expects (str)"}, 0,
                        [](World& w, const Text& name) { return w.get_heroes(name); });
}

// The count is checked here first, so a wrong count gets the first message and a wrong type gets
// the second. Unlike Goto, it passes follow as true and returns without waiting for the walk.
Value goto1(const Args& args) {
    if (cancelled()) return {};
    if (args.size() != 3) return type_error("Goto1() expects (str, int, int)");
    // Same checks with the other text once the count is right.
    return run_void<Str, Int, Int>(
        args, {"Goto1", "Goto1(): expects (str, int, int)", false},
        [](World& w, const Text& name, Number x, Number y) { w.goto_point(name, low32(x), low32(y), true); });
}

Value setxy(const Args& args) {
    return run_void<Str, Int, Int>(
        args, {"Setxy", "Setxy() expects (str, int, int)"},
        [](World& w, const Text& name, Number x, Number y) { w.set_xy(name, low32(x), low32(y)); });
}

// Follow defaults to 1, and any nonzero value counts as true. For example, -1 follows here but
// does not in GotoPortal, which requires a value above 0.
Value goto_(const Args& args) {
    if (cancelled()) return {};
    if (args.size() != 3 && args.size() != 4) return type_error("Goto() expects (str, int, int[, int])");
    if (!is_str(args[0]) || !is_int(args[1]) || !is_int(args[2])) {
        return type_error("Goto(): expects (str, int, int[, int])");
    }
    if (args.size() == 4 && !is_int(args[3])) return type_error("Goto(): follow must be int");
    const std::string name = str_arg(args[0]);
    const std::int64_t x = int_arg(args[1]);
    const std::int64_t y = int_arg(args[2]);
    const std::int64_t follow = args.size() == 4 ? int_arg(args[3]) : 1;
    count_call();
    World* w = world();
    if (!w) {
        record("Goto", {rec(name), rec(x), rec(y), rec(follow)});
        return {};
    }
    // The wait runs whether or not a walk started: walks already under way are waited for too.
    act("Goto", [&] { w->goto_point(name, low32(x), low32(y), follow != 0); });
    // Blocks until no hero of the scene is walking or the player clicks. A click raises an Abort
    // in the script.
    if (wait_for_walks(*w, "Goto")) {
        // Dropped without a report: the player's click ended the walk.
        raise(RaisedError::Abort, script::channel::kAbortText);
    }
    return {};
}

Value link(const Args& args) {
    return run_void<Str, Str>(
        args, {"Link", "Link() expects (str, str)"},
        [](World& w, const Text& leader, const Text& follower) { w.link(leader, follower); });
}

Value set_link(const Args& args) {
    return run_void<Str, Str>(args, {"SetLink", "SetLink() expects (str, str)"},
                              [](World& w, const Text& name, const Text& scene) { w.set_link(name, scene); });
}

// If the portal is unknown or there is no primary hero, no walk starts, but the wait below still
// runs for walks already under way.
Value goto_portal(const Args& args) {
    if (cancelled()) return {};
    if (args.size() != 1 && args.size() != 2) return type_error("GotoPortal() expects (str[, int])");
    if (!is_str(args[0])) return type_error("GotoPortal(): name must be str");
    if (args.size() == 2 && !is_int(args[1])) return type_error("GotoPortal(): follow must be int");
    const std::string name = str_arg(args[0]);
    const std::int64_t follow = args.size() == 2 ? int_arg(args[1]) : 1;
    count_call();
    World* w = world();
    if (!w) {
        record("GotoPortal", {rec(name), rec(follow)});
        return {};
    }
    act("GotoPortal", [&] {
        const Position portal = w->find_portal(name);
        // The primary hero walks, with its followers; only a follow above 0 counts as true here.
        if (portal && w->has_primary_hero()) w->goto_point("", portal->first, portal->second, follow > 0);
    });
    // A click ends this wait quietly.
    wait_for_walks(*w, "GotoPortal");
    return {};
}

// The radius passes through low32 before reaching the world.
Value set_radius(const Args& args) {
    return run_void<Str, Int>(
        args, {"SetRadius", "SetRadius() expects (str, int)"},
        [](World& w, const Text& name, Number radius) { w.set_radius(name, low32(radius)); });
}

}  // namespace tamrel::bindings::functions
