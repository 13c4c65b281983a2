// The engine module acting on a world: what each function hands the world, what it answers, the
// waiting functions, cancellation and failures inside the engine.
#include "engines/tamrel/bindings/engine_module.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engines/tamrel/script/channel/engine_functions.h"
#include "engines/tamrel/script/host/python_script_host.h"
#include "engines/tamrel/script/host/remote_values.h"
#include "support/deadline.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace tamrel::bindings {
namespace {

using script::channel::ScriptValue;
using namespace std::chrono_literals;
using velkoran::LogLevel;
using velkoran::test::LogRecorder;
using velkoran::test::run_with_deadline;
using velkoran::test::TempDir;

// Formats values as "[a,b,c]" with no spaces, for example {10,20} gives "[10,20]". An empty span
// gives "[]".
std::string join(std::span<const std::int32_t> values) {
    std::string text;
    for (const std::int32_t value : values)
        text += (text.empty() ? "" : ",") + std::to_string(value);
    return "[" + text + "]";
}

// A world that writes down what it is asked and answers what a test sets.
class FakeWorld final : public EngineWorld {
  public:
    void note(std::string line) { calls.push_back(std::move(line)); }
    template <class... T>
    void note(std::string_view op, const T&... values) {
        std::string line(op);
        ((line += " " + text_of(values)), ...);
        note(std::move(line));
    }

    void set_level_back(std::string_view name) override { note("set_level_back", name); }
    void load_back(std::string_view name) override { note("load_back", name); }
    void set_level_mask(std::string_view name) override { note("set_level_mask", name); }
    bool load_mask(std::string_view name) override {
        note("load_mask", name);
        return true;
    }
    void place_scene_heroes() override { note("place_scene_heroes"); }
    bool add_visible(std::string_view name, std::int32_t cursor, std::int32_t z, bool shown) override {
        note("add_visible", name, cursor, z, shown);
        return true;
    }
    bool add_stable(std::string_view name, std::int32_t cursor, std::int32_t z, bool shown) override {
        note("add_stable", name, cursor, z, shown);
        return true;
    }
    bool add_active(std::string_view name, std::int32_t left, std::int32_t top, std::int32_t right,
                    std::int32_t bottom, std::int32_t cursor, std::int32_t z, bool shown) override {
        note("add_active", name, left, top, right, bottom, cursor, z, shown);
        return true;
    }
    bool add_passive(std::string_view name, std::span<const std::int32_t> coords, std::int32_t cursor,
                     std::int32_t z, bool shown) override {
        note("add_passive", name, join(coords), cursor, z, shown);
        return true;
    }
    bool set_object_mult_frame(std::string_view name, std::int32_t chunk, std::string_view mult,
                               std::int32_t entry) override {
        note("set_object_mult_frame", name, chunk, mult, entry);
        return true;
    }
    bool show(std::string_view name) override {
        // The exception is thrown before note, so a failed show leaves calls unchanged.
        if (throw_on_show) throw std::runtime_error("no such sprite table");
        note("show", name);
        return true;
    }
    bool hide(std::string_view name) override {
        note("hide", name);
        return true;
    }
    bool clear(std::string_view name) override {
        note("clear", name);
        return true;
    }
    bool set_z(std::string_view name, std::int32_t z) override {
        note("set_z", name, z);
        return true;
    }
    bool direct_setxy(std::string_view name, std::int32_t x, std::int32_t y) override {
        note("direct_setxy", name, x, y);
        return true;
    }
    std::optional<std::pair<std::int32_t, std::int32_t>> object_position(std::string_view name) override {
        // Only "sprite" has an object position. The Getxy rows rely on it alongside hero_position.
        if (name == "sprite") return std::pair(-400, 12);
        return std::nullopt;
    }
    void add_cursor(std::string_view name, std::string_view mult, std::int32_t rate) override {
        note("add_cursor", name, mult, rate);
    }
    void set_cursor(std::string_view name) override { note("set_cursor", name); }
    void set_cursor_pos(std::int32_t x, std::int32_t y) override { note("set_cursor_pos", x, y); }
    bool change_object_cursor(std::string_view name, std::int32_t cursor) override {
        note("change_object_cursor", name, cursor);
        // Only "object" succeeds. In the ChangeCursor('hero', 4) row, the module then calls
        // change_hero_cursor after this false answer.
        return name == "object";
    }
    bool change_hero_cursor(std::string_view name, std::int32_t cursor) override {
        note("change_hero_cursor", name, cursor);
        return true;
    }
    void add_toolbar(std::string_view name, std::int32_t columns, std::int32_t rows, std::int32_t cell_w,
                     std::int32_t cell_h, std::int32_t offset_x, std::int32_t offset_y, std::string_view mult,
                     std::int32_t rate) override {
        note("add_toolbar", name, columns, rows, cell_w, cell_h, offset_x, offset_y, mult, rate);
    }
    void set_toolbar(std::string_view name) override { note("set_toolbar", name); }
    void add_tool(std::string_view name, std::string_view mult, std::int32_t rate) override {
        note("add_tool", name, mult, rate);
    }
    void set_tool_enabled(std::string_view name, bool enabled) override {
        note("set_tool_enabled", name, enabled);
    }
    void inc_tool(std::int32_t n) override { note("inc_tool", n); }
    bool has_active_toolbar() override { return toolbar; }
    // 1 for any n of 0 or more, otherwise 0. This is only asked once has_active_toolbar is true.
    std::int32_t get_tool_bound(std::int32_t n) override { return n >= 0 ? 1 : 0; }
    std::string get_tool(std::int32_t x, std::int32_t y) override {
        return x == 400 && y == 300 ? "key" : "";
    }
    void set_registry_focus(float focus, float depth_factor, float max_scale) override {
        note("set_registry_focus", focus, depth_factor, max_scale);
    }
    void set_level_focus(float focus, float depth_factor, float max_scale) override {
        note("set_level_focus", focus, depth_factor, max_scale);
    }
    void set_shift_target(std::int32_t target) override { note("set_shift_target", target); }
    std::int32_t shift() override { return 800; }
    void anim_gamma(std::int32_t n, float target) override { note("anim_gamma", n, target); }
    void set_window_size(std::int32_t width, std::int32_t height) override {
        note("set_window_size", width, height);
    }
    void set_camera(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t n) override {
        note("set_camera", x, y, width, n);
    }
    std::int32_t do_screenshot(std::string_view name, std::int32_t x, std::int32_t y) override {
        note("do_screenshot", name, x, y);
        // Answers 0 for an empty name and 1 otherwise, which is what DoScreenshot returns to the
        // script.
        return name.empty() ? 0 : 1;
    }
    void set_next_track(std::string_view track) override { note("set_next_track", track); }
    void play_sound(std::string_view name, bool loop) override { note("play_sound", name, loop); }
    void set_sound_volume(std::string_view name, std::int32_t volume) override {
        note("set_sound_volume", name, volume);
    }
    void set_reverb_taps(std::span<const std::int32_t> delays, std::span<const std::int32_t> gains,
                         std::span<const std::int32_t> pans) override {
        note("set_reverb_taps", join(delays), join(gains), join(pans));
    }
    bool start_avi(std::string_view video, std::string_view sound) override {
        note("start_avi", video, sound);
        // Only "intro.avi" starts. The missing.avi row shows the module then calling
        // set_video_playing(false).
        return video == "intro.avi";
    }
    void set_timer(std::string_view name, std::int32_t interval_ms) override {
        note("set_timer", name, interval_ms);
    }
    void kill_timer(std::string_view name) override { note("kill_timer", name); }
    std::int32_t get_option(std::int32_t index) override { return index * 10; }
    void set_option(std::int32_t index, std::int32_t value) override { note("set_option", index, value); }
    bool add_hero(std::string_view name, std::string_view base, std::int32_t footprint,
                  std::span<const std::int32_t, 8> delays,
                  const std::array<std::vector<std::int32_t>, 8>& walk_lists) override {
        std::string lists;
        for (const std::vector<std::int32_t>& list : walk_lists)
            lists += join(list);
        note("add_hero", name, base, footprint, join(delays), lists);
        return true;
    }
    void reload_base(std::string_view name, std::int32_t footprint, std::string_view base,
                     std::span<const std::int32_t, 8> delays) override {
        note("reload_base", name, footprint, base, join(delays));
    }
    void stop_hero(std::string_view name) override { note("stop_hero", name); }
    std::optional<std::pair<std::int32_t, std::int32_t>> hero_position(std::string_view name) override {
        if (name == "hero") return std::pair(120, 340);
        return std::nullopt;
    }
    bool set_primary(std::string_view name) override {
        note("set_primary", name);
        return true;
    }
    bool has_primary_hero() override { return primary; }
    void unlink(std::string_view name) override { note("unlink", name); }
    void link(std::string_view leader, std::string_view follower) override { note("link", leader, follower); }
    void set_link(std::string_view name, std::string_view scene) override { note("set_link", name, scene); }
    std::int32_t get_heroes(std::string_view name) override { return name == "hero" ? 1 : 0; }
    bool goto_point(std::string_view name, std::int32_t x, std::int32_t y, bool follow) override {
        note("goto_point", name, x, y, follow);
        // A positive walk_frames_on_goto starts a walk of that many frames. Tests end it by
        // lowering walking one step per frame, and the true answer is what makes the module wait.
        if (walk_frames_on_goto > 0) walking = walk_frames_on_goto;
        return walking > 0;
    }
    void set_xy(std::string_view name, std::int32_t x, std::int32_t y) override {
        note("set_xy", name, x, y);
    }
    bool set_radius(std::string_view name, std::int32_t radius) override {
        note("set_radius", name, radius);
        return true;
    }
    bool any_hero_walking() override { return walking > 0; }
    // Read by the module while a walk is waiting. Together with cancel, true makes Goto end with
    // its abort.
    bool walk_abort() override { return abort; }
    void block(bool raise) override {
        // Counts raises minus lowers, so 0 after a test means each Block(true) was matched by a
        // Block(false).
        blocks += raise ? 1 : -1;
        note("block", raise);
    }
    void set_surface(std::int32_t index) override { note("set_surface", index); }
    void set_surfaces(std::vector<std::vector<std::string>> rows) override {
        std::string text;
        for (const auto& row : rows) {
            text += "[";
            for (const auto& item : row)
                text += item + ";";
            text += "]";
        }
        note("set_surfaces", text);
    }
    bool video_playing() override { return video; }
    void set_video_playing(bool playing) override {
        video = playing;
        note("set_video_playing", playing);
    }
    std::int32_t game_started() override { return 1; }
    void add_anim(std::string_view name, std::string_view mult, std::int32_t rate,
                  const ScriptValue& script) override {
        // Ends with "none" or "script" depending on whether a cue value was given, then keeps the
        // value so GetList can hand it back.
        note("add_anim", name, mult, rate, script.is(ScriptValue::Kind::None) ? "none" : "script");
        keep(script);
    }
    void a_start(std::int32_t start, std::string_view name, bool loop, std::int32_t end_frame,
                 std::optional<std::string_view> click_handler) override {
        note("a_start", start, name, loop, end_frame, click_handler.value_or("none"));
    }
    bool start_anim(std::string_view name, std::int32_t start, std::int32_t end_frame) override {
        note("start_anim", name, start, end_frame);
        // Succeeds only for "known" and sets anim. AStartW's wait then lasts until a test clears
        // anim.
        if (name != "known") return false;
        anim = true;
        return true;
    }
    bool anim_running(std::string_view name) override {
        if (throw_on_running) throw std::runtime_error("animation table damaged");
        return name == "known" && anim;
    }
    std::int32_t a_stop(std::string_view name) override {
        note("a_stop", name);
        // The hook runs between recording the call and answering, which lets a test run script
        // code from inside an engine action.
        if (on_a_stop) on_a_stop();
        return name == "known" ? 7 : -1;
    }
    void anim_pause(std::string_view name, bool paused) override { note("anim_pause", name, paused); }
    void set_anim_fps(std::string_view name, std::int32_t rate) override { note("set_anim_fps", name, rate); }
    void set_mult(std::string_view name, std::string_view mult) override { note("set_mult", name, mult); }
    void connect(std::string_view name, const ScriptValue& script) override {
        note("connect", name);
        keep(script);
    }
    ScriptValue get_list(std::string_view name) override {
        // An empty ScriptValue for any other name, or when no cue list was kept or values was
        // never set.
        if (name != "known" || !kept_script || !values) return {};
        return values->list_value(*kept_script);
    }
    void change_z(std::string_view name, std::int32_t frame, std::string_view object,
                  std::int32_t z) override {
        note("change_z", name, frame, object, z);
    }
    std::int32_t get_col_num(std::string_view name, std::int32_t chunk, std::int32_t entry) override {
        return name == "known" ? 12 : -1;
    }
    void add_portal(std::string_view name, std::int32_t x, std::int32_t y) override {
        note("add_portal", name, x, y);
    }
    std::optional<std::pair<std::int32_t, std::int32_t>> find_portal(std::string_view name) override {
        if (name == "door") return std::pair(50, 60);
        return std::nullopt;
    }
    void request_exit() override { note("request_exit"); }
    void request_menu() override { note("request_menu"); }
    void request_new_game() override { note("request_new_game"); }
    void request_load(std::string_view name) override { note("request_load", name); }
    void request_level(std::string_view level, std::string_view portal) override {
        note("request_level", level, portal);
    }
    void request_return(std::string_view level, std::string_view portal) override {
        note("request_return", level, portal);
    }
    bool file_exists(std::string_view name) override { return name == "init.py"; }
    SaveOutcome save_game(std::string_view name) override {
        note("save_game", name);
        // Three outcomes: "../slot.sav" is refused, "missing/slot.sav" fails, and any other name
        // is written.
        if (name == "../slot.sav") return SaveOutcome::refused;
        return name != "missing/slot.sav" ? SaveOutcome::written : SaveOutcome::failed;
    }

    // The fields below are set by the tests to steer answers, or are read back by them.
    std::vector<std::string> calls;
    // Frames left in the current walk. 0 means no hero is walking.
    int walking = 0;
    int walk_frames_on_goto = 0;
    bool abort = false;
    bool anim = false;
    bool video = false;
    bool toolbar = false;
    bool primary = true;
    int blocks = 0;
    bool throw_on_show = false;
    bool throw_on_running = false;
    // When set, a_stop calls it before answering.
    std::function<void()> on_a_stop;
    // Where the scripts' values live: a kept cue list is held there, as the engine's animations hold it.
    script::RemoteValues* values = nullptr;
    // The cue list kept by the latest AddAnim or Connect, as a dialog script made through values.
    std::shared_ptr<DialogScript> kept_script;

  private:
    // None, or values not being set yet, clears kept_script. A later GetList then answers an empty
    // value.
    void keep(const ScriptValue& script) {
        kept_script =
            values && !script.is(ScriptValue::Kind::None) ? values->make_dialog_script(script) : nullptr;
    }
    // string_view arguments (the names) are quoted. std::string and const char* are written as
    // they are, so join results and literals such as "none" appear without quotes.
    static std::string text_of(std::string_view value) { return "'" + std::string(value) + "'"; }
    static std::string text_of(const std::string& value) { return value; }
    static std::string text_of(const char* value) { return value; }
    static std::string text_of(bool value) { return value ? "true" : "false"; }
    static std::string text_of(std::int32_t value) { return std::to_string(value); }
    static std::string text_of(float value) {
        // std::to_string prints six decimals, and trailing zeros are trimmed. For example, 2.5
        // becomes "2.500000" and then "2.5", and 1 becomes "1.000000" and then "1.".
        std::string text = std::to_string(value);
        text.erase(text.find_last_not_of('0') + 1);
        return text;
    }
};

// Game code for these tests, Python 3 as the translator leaves it.
constexpr const char* kInit = R"PY(import engine

log = []
cues = [1]

def Log(s):
    return '\n'.join(log)

def Call(expr):
    eval(expr)

def Value(expr):
    return repr(eval(expr))

def Refusal(expr):
    try:
        eval(expr)
    except TypeError as e:
        return str(e)
    return 'taken'

def Click_floor(x, y):
    log.append('walk')
    engine.Goto('hero', x, y)
    log.append('arrived')
    engine.Show('after walk')

def Click_floor_caught(x, y):
    try:
        engine.Goto('hero', x, y)
    except RuntimeError as e:
        log.append(str(e))
    log.append(repr(engine.Show('after abort')))

def Click_portal(x, y):
    engine.GotoPortal('door')
    log.append('portal done')
    log.append(repr(engine.GetOption(2)))

def Click_anim(x, y):
    engine.AStartW('known')
    log.append('anim done')
    engine.Show('after anim')

def Click_video(x, y):
    engine.StartAvi('intro.avi', 'intro.wav')
    log.append('video done')

def Click_talk(x, y):
    log.append('stop ' + repr(engine.AStop('known')))

def Talk_done():
    log.append('talk done')

def Ask(s):
    engine.AStartW('known')
    return 'late'
)PY";

// host_ is declared after dir_, log_ and world_, so it is destroyed before them, and the world it
// calls outlives it.
class EngineModuleTest : public ::testing::Test {
  protected:
    // The order matters. The engine module is registered before init is loaded so its "import
    // engine" finds it, and world_.values is set before any script can hand over a cue list to
    // keep.
    void SetUp() override {
        dir_.write("ScriptsPy3/init.py", kInit);
        ASSERT_TRUE(host_.init((dir_.path() / "ScriptsPy3").string(), false));
        EngineModule::register_world_module(host_, world_);
        world_.values = &host_.values();
        ASSERT_TRUE(host_.load_module("init"));
    }
    void TearDown() override { host_.stop_worker(); }

    // Runs init's Call, which evaluates "engine." plus expr and discards the result.
    void call(const std::string& expr) { host_.call_python("Call", "engine." + expr); }
    // Runs init's Value, which returns repr of the result, for example "(120, 340)" or "None".
    std::string value(const std::string& expr) { return host_.call_python_string("Value", "engine." + expr); }
    // What the handlers wrote into init's log; read while a script waits too.
    std::vector<std::string> script_log() {
        std::vector<std::string> lines;
        const std::string text = host_.call_python_string("Log", "");
        // find gives npos past the last line, and min limits it to the size. For "a\nb" this gives
        // "a" then "b", and empty text gives no lines.
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }
    // Counts the error lines the host writes for a script exception. Each test uses this to check
    // whether anything leaked out of a script.
    int script_errors() const { return log_.count_starting_with(LogLevel::Error, "CPython script error:\n"); }
    // Runs frames as the engine does while a script waits: the world moves on, then the script resumes.
    int run_frames(const std::function<void()>& frame) {
        int frames = 0;
        // The 100-frame cap ends the loop if a wait never finishes. The returned count lets a test
        // check exactly how many frames a wait took.
        while (host_.busy() && frames < 100) {
            frame();
            host_.resume_script();
            ++frames;
        }
        return frames;
    }

    TempDir dir_;
    LogRecorder log_;
    FakeWorld world_;
    script::PythonScriptHost host_;
};

TEST_F(EngineModuleTest, RegistrationBindsTheFunctionsInTableOrder) {
    // The log line gives the count, 79, and the list below has the same 79 names.
    EXPECT_TRUE(log_.contains(LogLevel::Info, "EngineModule: registered 'engine' module (79 functions)"));
    const std::vector<std::string_view> expected = {
        "IsFileExist",  "AddHero",    "ReloadBase",  "AddCursor",    "LoadBack",  "LoadMask",
        "LoadLevel",    "AddVisible", "AddActive",   "AddPassive",   "AddStable", "AddAnim",
        "AddPortal",    "AddToolbar", "AddTool",     "Show",         "Hide",      "Clear",
        "AStart",       "AStartW",    "AStop",       "StopHero",     "Goto",      "Goto1",
        "GotoPortal",   "Setxy",      "SetFocus",    "SetRadius",    "Primary",   "Link",
        "Unlink",       "Exit",       "Addtol",      "Remtol",       "SetCursor", "SetCursorPos",
        "ChangeCursor", "GetTool",    "ChangeZ",     "BShift",       "Block",     "StartMusic",
        "SetStable",    "RetGame",    "CallMenu",    "GetToolBound", "IncTool",   "DoScreenshot",
        "Save",         "Load",       "NewGame",     "GetState",     "SetWParam", "GetOption",
        "SetOption",    "Test",       "ObjZ",        "Connect",      "GetList",   "SetToolbar",
        "SetReverb",    "SetMult",    "StartAvi",    "PlaySound",    "SetLink",   "SetSurfaces",
        "SetSurface",   "GetColNum",  "GetShift",    "SetCamera",    "GetHeroes", "AnimGamma",
        "SetAnimFPS",   "AnimPause",  "DirectSetxy", "SetTimer",     "KillTimer", "SetWindowSize",
        "Getxy"};
    EXPECT_EQ(EngineModule::function_names(), expected);
    // The scripts' module has them in the same order.
    std::string listed;
    // Builds the repr of a Python list of names, for example "['IsFileExist', 'AddHero', ...]".
    // This compares against the module's callable members in dict insertion order.
    for (const std::string_view name : expected)
        listed += std::string(listed.empty() ? "" : ", ") + "'" + std::string(name) + "'";
    EXPECT_EQ(host_.call_python_string("Value", "[n for n, f in vars(engine).items() if callable(f)]"),
              "[" + listed + "]");
}

// Each row is a script call and the exact lines the world recorded for it. An empty list means the
// call reached no world method.
TEST_F(EngineModuleTest, FunctionsHandTheWorldWhatThePartsSay) {
    struct Row {
        std::string call;
        std::vector<std::string> world;
    };
    // Some rows show how values are converted. 2**32 + 3 arrives as its low 32 bits, 3, yet 2**40
    // counts as true even though its low 32 bits are zero. SetTimer multiplies by ten, for example
    // 50 becomes 500. SetReverb cuts gains to the number of delays and fills missing gains and
    // pans with zeros.
    const std::vector<Row> rows = {
        {"LoadBack('lev/back.tif')", {"set_level_back 'lev/back.tif'", "load_back 'lev/back.tif'"}},
        {"LoadMask('m')", {"set_level_mask 'm'", "load_mask 'm'", "place_scene_heroes"}},
        {"AddVisible('v', 2**32 + 3, -1, 2**40)", {"add_visible 'v' 3 -1 true"}},
        {"AddStable('s', 0, 1, 0)", {"add_stable 's' 0 1 false"}},
        {"AddActive('a', 0, 0, 100, 50, 2, 3, 1)", {"add_active 'a' 0 0 100 50 2 3 true"}},
        {"AddPassive('p', [10, 10, 50, 10, 30], 0, 1, 1)", {"add_passive 'p' [10,10,50,10,30] 0 1 true"}},
        {"SetStable('s', 'm.mult', 2, 3)", {"set_object_mult_frame 's' 2 'm.mult' 3"}},
        {"Show('a')", {"show 'a'"}},
        {"Hide('a')", {"hide 'a'"}},
        {"Clear('a')", {"clear 'a'"}},
        {"ObjZ('hero', 9)", {"set_z 'hero' 9"}},
        {"DirectSetxy('v', 400, 300)", {"direct_setxy 'v' 400 300"}},
        {"AddCursor('c', 'c.mult', 12)", {"add_cursor 'c' 'c.mult' 12"}},
        {"SetCursor('c')", {"set_cursor 'c'"}},
        {"SetCursorPos(10, 20)", {"set_cursor_pos 10 20"}},
        {"ChangeCursor('object', 3)", {"change_object_cursor 'object' 3"}},
        {"ChangeCursor('hero', 4)", {"change_object_cursor 'hero' 4", "change_hero_cursor 'hero' 4"}},
        {"AddToolbar('t', 2, 1, 40, 30, 5, 6, 'm', 5)", {"add_toolbar 't' 2 1 40 30 5 6 'm' 5"}},
        {"SetToolbar('t')", {"set_toolbar 't'"}},
        {"AddTool('k', 'k.mult', 5)", {"add_tool 'k' 'k.mult' 5"}},
        {"Addtol('k')", {"set_tool_enabled 'k' true"}},
        {"Remtol('k')", {"set_tool_enabled 'k' false"}},
        {"IncTool(-5)", {"inc_tool -5"}},
        {"StartMusic('theme')", {"set_next_track 'theme'"}},
        {"PlaySound('s', 200)", {"play_sound 's' false", "set_sound_volume 's' 200"}},
        {"SetReverb([50], [200, 100])", {"set_reverb_taps [50] [200] [0]"}},
        {"SetReverb([10, 20])", {"set_reverb_taps [10,20] [0,0] [0,0]"}},
        {"SetReverb([])", {"set_reverb_taps [] [] []"}},
        {"StartAvi('missing.avi', 's')", {"start_avi 'missing.avi' 's'", "set_video_playing false"}},
        {"SetTimer('T', 50)", {"set_timer 'T' 500"}},
        {"SetTimer('T', -1)", {"set_timer 'T' -10"}},
        {"KillTimer('T')", {"kill_timer 'T'"}},
        {"SetOption(5, 2)", {"set_option 5 2"}},
        {"SetFocus(1, 2.5, 3)", {"set_registry_focus 1. 2.5 3.", "set_level_focus 1. 2.5 3."}},
        {"BShift(-5)", {"set_shift_target -1"}},
        {"BShift(10000)", {"set_shift_target 10000"}},
        {"AnimGamma(0.5, 100)", {"anim_gamma 100 0.5"}},
        {"Block(1)", {"block true"}},
        {"Block(0)", {"block false"}},
        {"SetWindowSize(1024, 768)", {"set_window_size 1024 768"}},
        {"SetSurface(2)", {"set_surface 2"}},
        {"SetSurfaces([['a'], []])", {"set_surfaces [a;][]"}},
        {"SetCamera(1, 2, 3, 4)", {"set_camera 1 2 3 4"}},
        {"AddHero('h', 'base', 40, 0, 12, 1, 1, 1, 1, 1, 1)",
         {"add_hero 'h' 'base' 40 [0,12,1,1,1,1,1,1] [][][][][][][][]"}},
        {"AddHero('h', 'base', 40, 1, 1, 1, 1, 1, 1, 1, 1, [[1, 2], [], [], [], [], [], [], [2**32 + 3]])",
         {"add_hero 'h' 'base' 40 [1,1,1,1,1,1,1,1] [1,2][][][][][][][3]"}},
        {"ReloadBase('h', 'b2', 30, 1, 2, 3, 4, 5, 6, 7, 8)", {"reload_base 'h' 30 'b2' [1,2,3,4,5,6,7,8]"}},
        {"StopHero('')", {"stop_hero ''"}},
        {"Primary('h')", {"set_primary 'h'"}},
        {"Unlink('h')", {"unlink 'h'"}},
        {"Link('a', 'b')", {"link 'a' 'b'"}},
        {"SetLink('h', 'level2')", {"set_link 'h' 'level2'"}},
        {"Setxy('h', 1, 2)", {"set_xy 'h' 1 2"}},
        {"SetRadius('h', 0)", {"set_radius 'h' 0"}},
        {"Goto1('h', 5, 6)", {"goto_point 'h' 5 6 true"}},
        {"Goto('h', 5, 6, -1)", {"goto_point 'h' 5 6 true"}},
        {"Goto('h', 5, 6, 0)", {"goto_point 'h' 5 6 false"}},
        {"GotoPortal('door', -1)", {"goto_point '' 50 60 false"}},
        {"GotoPortal('door')", {"goto_point '' 50 60 true"}},
        {"GotoPortal('nowhere')", {}},
        {"AddAnim('a', 'a.mult', 10)", {"add_anim 'a' 'a.mult' 10 none"}},
        {"AddAnim('a', 'a.mult', 10, None)", {"add_anim 'a' 'a.mult' 10 none"}},
        {"AddAnim('a', 'a.mult', 10, 7)", {"add_anim 'a' 'a.mult' 10 script"}},
        {"AStart(1, 'a', 0, '', 7)", {"a_start 1 'a' false 7 'none'"}},
        {"AStart(1, 'a', 1, 'h')", {"a_start 1 'a' true -1 'h'"}},
        {"AnimPause('a', 2)", {"anim_pause 'a' true"}},
        {"SetAnimFPS('a', 3)", {"set_anim_fps 'a' 3"}},
        {"SetMult('a', 'b.mult')", {"set_mult 'a' 'b.mult'"}},
        {"Connect('a', 'text')", {"connect 'a'"}},
        {"ChangeZ('b', 3, 'x', 9)", {"change_z 'b' 3 'x' 9"}},
        {"AddPortal('p', 1, 2)", {"add_portal 'p' 1 2"}},
        {"Exit()", {"request_exit"}},
        {"CallMenu()", {"request_menu"}},
        {"NewGame()", {"request_new_game"}},
        {"Load('s.sav')", {"request_load 's.sav'"}},
        {"LoadLevel('l', 'p')", {"request_level 'l' 'p'"}},
        {"RetGame()", {"request_return '' ''"}},
        {"RetGame('l')", {"request_return 'l' ''"}},
        {"Save('slot.sav')", {"save_game 'slot.sav'"}},
        {"SetWParam('a', 'b')", {}},
        {"Test(0)", {}},
    };
    // The log is cleared before each row, so every row is compared only with what its own call
    // produced.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        world_.calls.clear();
        call(row.call);
        EXPECT_EQ(world_.calls, row.world);
    }
    EXPECT_EQ(script_errors(), 0) << log_.dump();
    // Block(1) and Block(0) appear in the rows in that order, so the raise count must be back to
    // 0.
    EXPECT_EQ(world_.blocks, 0);
}

// Arguments past their rules are refused as arguments of a wrong type are, before the world hears of the
// call: the script gets the TypeError and may catch it.
TEST_F(EngineModuleTest, ArgumentsPastTheirRulesRaiseTypeErrorBeforeTheWorldActs) {
    const std::string name_rule = "must be a name of at most 255 bytes without control characters";
    const std::string names_rule = "names of at most 255 bytes without control characters";
    // Each row is an out-of-bounds call and the exact TypeError text that Refusal returns for it.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Show('x' * 256)", "Show(): name " + name_rule},
        {"LoadBack('\\x1b[2J.tif')", "LoadBack(): name " + name_rule},
        {"Save('s' * 5000)", "Save(): name " + name_rule},
        {"IsFileExist('a\\nb')", "IsFileExist(): name " + name_rule},
        {"Setxy('h', 10 ** 7, 0)", "Setxy(): x must be an int from -1000000 to 1000000"},
        // Judged as the engine gets it: its low 32 bits.
        {"Setxy('h', 2 ** 32 + 10 ** 7, 0)", "Setxy(): x must be an int from -1000000 to 1000000"},
        {"SetFocus(float('nan'), 1, 1)",
         "SetFocus(): focus must be a finite number from -1000000 to 1000000"},
        {"AddPassive('p', [0] * 5000, 0, 1, 1)",
         "AddPassive(): coords must be a list of at most 4096 ints from -1000000 to 1000000"},
        {"SetSurfaces([['s'] * 300])",
         "SetSurfaces(): rows must be a list of at most 256 lists of at most 256 " + names_rule},
    };
    // Refusal returns the TypeError message, or "taken" if the call went through. An empty calls
    // list afterwards shows the refusal came before the world was asked.
    for (const auto& [call_text, refusal] : rows) {
        SCOPED_TRACE(call_text);
        world_.calls.clear();
        EXPECT_EQ(host_.call_python_string("Refusal", "engine." + call_text), refusal);
        EXPECT_TRUE(world_.calls.empty());
    }
    // Sizes the frame keeps within the display are the world's to have.
    world_.calls.clear();
    // 2**31 - 1 is the largest 32-bit int, and it reaches set_window_size unchanged.
    EXPECT_EQ(host_.call_python_string("Refusal", "engine.SetWindowSize(65535, 2 ** 31 - 1)"), "taken");
    EXPECT_EQ(world_.calls, std::vector<std::string>{"set_window_size 65535 2147483647"});
    EXPECT_EQ(script_errors(), 0) << log_.dump();
}

TEST_F(EngineModuleTest, ValueFunctionsAnswerTheWorld) {
    // The answers come from the fake world. Getxy falls back to (-1, -1) when neither a hero nor
    // an object matches the name. IsFileExist matches case exactly, so 'Init.py' gives 0. Show
    // answers None even when it succeeds.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"GetToolBound(1)", "None"},  // no active toolbar
        {"GetTool(400, 300)", "'key'"},
        {"GetTool(0, 0)", "''"},
        {"Getxy('hero')", "(120, 340)"},
        {"Getxy('sprite')", "(-400, 12)"},
        {"Getxy('nobody')", "(-1, -1)"},
        {"AStop('known')", "7"},
        {"AStop('other')", "-1"},
        {"GetColNum('known', 1, 2)", "12"},
        {"GetColNum('other', 1, 2)", "-1"},
        {"GetList('other')", "None"},
        {"GetHeroes('hero')", "1"},
        {"GetState()", "1"},
        {"GetShift()", "800"},
        {"GetOption(2)", "20"},
        {"IsFileExist('init.py')", "1"},
        {"IsFileExist('Init.py')", "0"},
        {"DoScreenshot('')", "0"},
        {"DoScreenshot('save1.sav', 3)", "1"},
        {"Show('a')", "None"},
    };
    for (const auto& [expr, expected] : rows)
        EXPECT_EQ(value(expr), expected) << expr;
    // With a toolbar active, the bound is handed through: 1 for 1, and 0 for -1.
    world_.toolbar = true;
    EXPECT_EQ(value("GetToolBound(1)"), "1");
    EXPECT_EQ(value("GetToolBound(-1)"), "0");
    // The cue list given to AddAnim or Connect comes back as the same object.
    call("AddAnim('known', 'k.mult', 5, [[1, -1, 'o', 5]])");
    EXPECT_EQ(value("GetList('known')"), "[[1, -1, 'o', 5]]");
    call("Connect('known', cues)");
    // Connect keeps the script's own list object, so the identity test comes back true.
    EXPECT_EQ(host_.call_python_string("Value", "engine.GetList('known') is cues"), "1");
    EXPECT_EQ(script_errors(), 0) << log_.dump();
}

TEST_F(EngineModuleTest, GotoWaitsFrameByFrameUntilEveryWalkEnds) {
    // Goto starts a three-frame walk. Each frame lowers walking by one before the script is
    // resumed, so the wait ends after exactly three frames.
    world_.walk_frames_on_goto = 3;
    run_with_deadline(10s, [&] {
        host_.click_object("floor", 7, 8);
        EXPECT_TRUE(host_.busy());
        EXPECT_EQ(script_log(), (std::vector<std::string>{"walk"}));
        EXPECT_EQ(run_frames([&] { --world_.walking; }), 3);
    });
    EXPECT_EQ(script_log(), (std::vector<std::string>{"walk", "arrived"}));
    EXPECT_EQ(world_.calls.back(), "show 'after walk'");
    // Counted: Goto and Show; so no "Unhandled".
    EXPECT_EQ(host_.api_calls, 2);
}

TEST_F(EngineModuleTest, AClickDuringGotoEndsItWithGotoAbortedNeverLogged) {
    // The 100-frame walk cannot end by itself during the test, so only the abort can end this
    // wait.
    world_.walk_frames_on_goto = 100;
    run_with_deadline(10s, [&] {
        host_.click_object("floor", 1, 2);
        ASSERT_TRUE(host_.busy());
        // The input controller: abort flag and cancel around one resume.
        world_.abort = true;
        host_.cancel = 1;
        host_.resume_script();
        world_.abort = false;
        EXPECT_FALSE(host_.busy());
    });
    // The uncaught abort ends the handler before "arrived" without logging a script error. The
    // host also clears cancel afterwards.
    EXPECT_EQ(script_log(), (std::vector<std::string>{"walk"}));
    EXPECT_EQ(script_errors(), 0) << log_.dump();
    EXPECT_EQ(host_.cancel, 0);

    // Caught by the script: its further engine calls in that item return None without acting.
    world_.calls.clear();
    // Floor_caught catches the RuntimeError. While cancel is still in effect, its later Show
    // answers None and never reaches the world.
    run_with_deadline(10s, [&] {
        host_.click_object("floor_caught", 1, 2);
        world_.abort = true;
        host_.cancel = 1;
        host_.resume_script();
        world_.abort = false;
    });
    EXPECT_EQ(script_log(), (std::vector<std::string>{"walk", "Goto aborted", "None"}));
    EXPECT_EQ(world_.calls, (std::vector<std::string>{"goto_point 'hero' 1 2 true"}));
    // The next item acts again; a real error after the silent one is reported.
    call("Show('later')");
    EXPECT_EQ(world_.calls.back(), "show 'later'");
    // Dividing by zero raises a normal exception, which shows the earlier abort did not turn off
    // error reporting.
    host_.call_python("Call", "1 / 0");
    EXPECT_EQ(script_errors(), 1);
}

TEST_F(EngineModuleTest, AClickDuringGotoPortalEndsTheWaitQuietly) {
    // Unlike Goto, the abort here raises nothing. The handler goes on, and GetOption(2), which
    // would otherwise answer 20, answers None.
    world_.walk_frames_on_goto = 100;
    run_with_deadline(10s, [&] {
        host_.click_object("portal", 1, 2);
        ASSERT_TRUE(host_.busy());
        world_.abort = true;
        host_.cancel = 1;
        host_.resume_script();
        world_.abort = false;
    });
    // The handler went on; its later engine call returned None at once.
    EXPECT_EQ(script_log(), (std::vector<std::string>{"portal done", "None"}));
    EXPECT_EQ(script_errors(), 0) << log_.dump();
}

TEST_F(EngineModuleTest, AStartWBlocksInputAndOnlyTheAnimationsEndEndsTheWait) {
    // AStartW raises the input block before waiting. Cancel does not end the wait, only clearing
    // anim does, and the block is lowered when the wait ends.
    run_with_deadline(10s, [&] {
        host_.click_object("anim", 0, 0);
        ASSERT_TRUE(host_.busy());
        EXPECT_EQ(world_.blocks, 1);
        // A click cancels the script, yet the wait goes on.
        host_.cancel = 1;
        host_.resume_script();
        EXPECT_TRUE(host_.busy());
        host_.resume_script();
        EXPECT_TRUE(host_.busy());
        world_.anim = false;
        host_.resume_script();
        EXPECT_FALSE(host_.busy());
    });
    EXPECT_EQ(world_.blocks, 0);
    // The wait's end cleared cancel: the rest of the handler acted.
    EXPECT_EQ(world_.calls.back(), "show 'after anim'");
    EXPECT_EQ(script_log(), (std::vector<std::string>{"anim done"}));

    world_.calls.clear();
    // The unknown name fails at start_anim, which gets the default frames 1 and -1. The block is
    // raised and lowered around the call, with no wait in between.
    call("AStartW('unknown')");
    EXPECT_FALSE(host_.busy());
    EXPECT_EQ(world_.calls,
              (std::vector<std::string>{"block true", "start_anim 'unknown' 1 -1", "block false"}));
    EXPECT_EQ(world_.blocks, 0);
}

TEST_F(EngineModuleTest, StartAviWaitsForTheVideoWithInputBlocked) {
    // StartAvi waits only because start_avi succeeded for intro.avi. Input stays blocked until
    // video is cleared, and cancel does not end the wait.
    run_with_deadline(10s, [&] {
        host_.click_object("video", 0, 0);
        ASSERT_TRUE(host_.busy());
        EXPECT_EQ(world_.blocks, 1);
        host_.cancel = 1;  // a click during the video does not raise
        host_.resume_script();
        EXPECT_TRUE(host_.busy());
        world_.video = false;
        host_.resume_script();
        EXPECT_FALSE(host_.busy());
    });
    EXPECT_EQ(world_.blocks, 0);
    EXPECT_EQ(script_log(), (std::vector<std::string>{"video done"}));
    EXPECT_EQ(script_errors(), 0);
}

TEST_F(EngineModuleTest, StoppingTheWorkerEndsEveryWait) {
    // The 1000-frame walk could not end within the test. Stopping the worker ends the wait, and
    // the handler runs to the end and logs "arrived".
    world_.walk_frames_on_goto = 1000;
    run_with_deadline(10s, [&] {
        host_.click_object("floor", 1, 2);
        ASSERT_TRUE(host_.busy());
        host_.stop_worker();
    });
    EXPECT_EQ(script_log(), (std::vector<std::string>{"walk", "arrived"}));
    EXPECT_EQ(script_errors(), 0);
}

// The walk and the animation are both set to run, yet loading the module finishes. Waiting calls
// in module-level code return without waiting.
TEST_F(EngineModuleTest, WaitingFunctionsInModuleCodeDoNotWait) {
    world_.walk_frames_on_goto = 1000;
    world_.anim = true;
    dir_.write("ScriptsPy3/level_wait.py",
               "import engine\nengine.Goto('hero', 1, 2)\nengine.AStartW('known')\nreached = 1\n");
    run_with_deadline(10s, [&] { ASSERT_TRUE(host_.load_module("level_wait")); });
    // reached is set only by the module's last line, so "1" shows both waiting calls returned.
    EXPECT_EQ(host_.call_python_string("Value", "__import__('level_wait').reached"), "1");
    EXPECT_EQ(world_.blocks, 0);
}

TEST_F(EngineModuleTest, AFailureInsideTheEngineIsLoggedAndAnsweredAsNotFound) {
    // The world's exception is caught inside the module, logged with the function name, and the
    // script gets None instead of an error.
    world_.throw_on_show = true;
    EXPECT_EQ(value("Show('a')"), "None");
    EXPECT_GE(log_.find(LogLevel::Error, "EngineModule: Show failed in the engine: no such sprite table"), 0)
        << log_.dump();
    // An exception from anim_running ends AStartW without waiting, and the input block is still
    // lowered.
    world_.throw_on_running = true;
    world_.calls.clear();
    call("AStartW('known')");
    EXPECT_FALSE(host_.busy());
    EXPECT_EQ(world_.blocks, 0);
    EXPECT_GE(
        log_.find(LogLevel::Error, "EngineModule: AStartW failed in the engine: animation table damaged"), 0);
    EXPECT_EQ(script_errors(), 0) << log_.dump();
}

TEST_F(EngineModuleTest, AHandlerReachedFromAnEngineActionRunsInline) {
    // Talk_done runs inline from inside AStop, and the resume comes while nothing is waiting. The
    // log therefore shows "talk done" before AStop's answer.
    world_.on_a_stop = [this] {
        // A talk animation winding up: its completion handler runs, then "the" script is resumed.
        host_.call_python("Talk_done");
        host_.resume_script();
    };
    run_with_deadline(10s, [&] { host_.click_object("talk", 0, 0); });
    EXPECT_EQ(script_log(), (std::vector<std::string>{"talk done", "stop 7"}));
    EXPECT_FALSE(host_.busy());
}

TEST_F(EngineModuleTest, StringCallThatWaitsAnswersEmpty) {
    // Ask waits in AStartW, so the string call answers "" at once. Clearing anim and resuming
    // finishes the suspended script.
    world_.anim = true;
    run_with_deadline(10s, [&] {
        EXPECT_EQ(host_.call_python_string("Ask", "x"), "");
        world_.anim = false;
        host_.resume_script();
    });
    EXPECT_FALSE(host_.busy());
}

// Save answers whether the file was written, so a game can tell its player; a failure is logged with the
// script's name.
TEST_F(EngineModuleTest, SaveAnswersWhetherItWroteAndAFailureLogsTheScriptsName) {
    // Save answers 1 only when the world reports the file as written. A failure and a refusal both
    // answer 0.
    const struct {
        const char* call;
        const char* answer;
    } answers[] = {{"Save('slot.sav')", "1"}, {"Save('missing/slot.sav')", "0"}, {"Save('../slot.sav')", "0"}};
    for (const auto& row : answers)
        EXPECT_EQ(value(row.call), row.answer) << row.call;
    log_.clear();
    // The error line names the call with its argument, so a failing save can be traced to the
    // script.
    call("Save('missing/slot.sav')");
    EXPECT_TRUE(log_.contains(LogLevel::Error,
                              "engine.Save('missing/slot.sav'): не удалось открыть файл для записи"));
    EXPECT_EQ(host_.api_calls, 0);  // Save is not counted
    // A name refused for leaving the game folder was logged where it was refused: no second line.
    call("Save('../slot.sav')");
    // Only the failed save is logged here. A refused save writes no line of its own at this point.
    EXPECT_EQ(log_.find(LogLevel::Error, "engine.Save('../slot.sav')"), -1);
}

TEST_F(EngineModuleTest, AGoneHostOrAnUnregisteredModuleMakesEveryFunctionAnswerNone) {
    // The index is fixed to Show's place in kEngineFunctions, and the ASSERT stops the test if the
    // table order changes.
    constexpr std::size_t kShow = 15;
    ASSERT_EQ(script::channel::kEngineFunctions[kShow], "Show");
    EngineModule::unregister_module();
    // What a script gets: None, and no TypeError for the wrong argument.
    EXPECT_EQ(value("Show(1)"), "None");
    EXPECT_EQ(script_errors(), 0) << log_.dump();
    const script::channel::EngineAnswer unregistered =
        EngineModule::call(kShow, script::channel::Args({ScriptValue::integer(1)}));
    EXPECT_FALSE(unregistered.error);
    EXPECT_EQ(unregistered.result, ScriptValue::none());

    {
        // Registering on another host, then destroying that host when the block ends, leaves the
        // module with no host. Calls after that answer None and reach nothing.
        script::PythonScriptHost other;
        EngineModule::register_world_module(other, world_);
    }
    // The module forgot the destroyed host: nothing reaches the world.
    world_.calls.clear();
    const script::channel::EngineAnswer forgotten =
        EngineModule::call(kShow, script::channel::Args({ScriptValue::str("a")}));
    EXPECT_FALSE(forgotten.error);
    EXPECT_EQ(forgotten.result, ScriptValue::none());
    EXPECT_TRUE(world_.calls.empty());
}

}  // namespace
}  // namespace tamrel::bindings
