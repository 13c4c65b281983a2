#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "engines/tamrel/script/channel/engine_functions.h"
#include "engines/tamrel/script/channel/script_value.h"

namespace tamrel::script::channel {

// What each argument of each engine function may hold: the rule the program holds every engine call to
// where it arrives, before the engine acts. A call that breaks a rule is refused as an argument of the
// wrong type is, with a TypeError of the function's own: "Show(): name must be ...". Values the engine
// takes whole (flags, cursor numbers, depths, frames, options) and values it already holds to their
// range itself (volumes, frame rates, times, window sizes, see below) are any int; the rules bound what
// would cost the program: the length of names the engine keeps and logs, positions far outside any scene,
// lists the engine keeps, numbers that are no numbers. The type of each argument is the function's own
// check (its TypeError texts are the game's to rely on): a rule judges only a value of the type it names.

// Names of things of the game (objects, heroes, animations, timers, levels, portals, handlers) and of
// its files: the file systems games come on allow 255 bytes for a file's name.
inline constexpr std::size_t kMaxNameBytes = 255;
// Positions and sizes in pixels: far past any scene, well inside the 32 bits the engine counts in.
inline constexpr std::int64_t kMaxCoordinatePx = 1'000'000;
// The perspective's and the fade's factors.
inline constexpr double kMaxFactor = 1'000'000.0;
// A hotspot's outline: x and y of up to 2048 corners.
inline constexpr std::size_t kMaxOutlineInts = 4096;
// Each list of SetReverb; the sound layer plays the first 16 taps.
inline constexpr std::size_t kMaxReverbInts = 256;
// Each walk direction's list of step cues.
inline constexpr std::size_t kMaxWalkCueInts = 4096;
// SetSurfaces: rows of step-sound names.
inline constexpr std::size_t kMaxSurfaceRows = 256;
inline constexpr std::size_t kMaxSurfaceNames = 256;
// AddHero has the most arguments.
inline constexpr std::size_t kMaxEngineArguments = 12;

enum class ArgumentKind : std::uint8_t {
    Absent,      // no argument at this place
    Name,        // str: a name of the game's, at most kMaxNameBytes, no control characters
    File,        // str: a file of the game folder, named as Name; read only from beneath the folder
    Text,        // str: any text (the engine keeps none of it)
    Int,         // int from `min` to `max`, as the engine gets it: its low 32 bits
    Real,        // int or float: a finite number from `min` to `max`
    NameOrInt,   // a Name, or an Int
    IntList,     // list of at most `items` Ints
    EightLists,  // None, or a list of 8 lists of at most `items` ints
    NameRows,    // list of at most `items` lists of at most kMaxSurfaceNames Files
    Cues,        // a cue list: as deep and as long as the engine takes a script value
};

struct ArgumentRule {
    std::string_view name;
    ArgumentKind kind = ArgumentKind::Absent;
    std::int64_t min = 0;
    std::int64_t max = 0;
    std::size_t items = 0;
};

struct EngineFunctionRules {
    std::string_view function;
    std::array<ArgumentRule, kMaxEngineArguments> arguments{};
};

namespace argument {

inline constexpr std::int64_t kLowest = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int64_t kHighest = std::numeric_limits<std::int32_t>::max();

constexpr ArgumentRule name(std::string_view n) {
    return {n, ArgumentKind::Name};
}
constexpr ArgumentRule file(std::string_view n) {
    return {n, ArgumentKind::File};
}
constexpr ArgumentRule text(std::string_view n) {
    return {n, ArgumentKind::Text};
}
constexpr ArgumentRule any_int(std::string_view n) {
    return {n, ArgumentKind::Int, kLowest, kHighest};
}
// A position in pixels, or a size: the engine ignores sizes below 1.
constexpr ArgumentRule pixels(std::string_view n) {
    return {n, ArgumentKind::Int, -kMaxCoordinatePx, kMaxCoordinatePx};
}
// Numbers the engine takes whole: flags, cursor numbers, depths, frames, chunks, indexes, options.
constexpr ArgumentRule number(std::string_view n) {
    return any_int(n);
}
// 0 to 255 as the mixer plays it, which holds any other value to that range.
constexpr ArgumentRule volume(std::string_view n) {
    return any_int(n);
}
// Frames per second: below 1, or past 1000, the animation stands still.
constexpr ArgumentRule rate(std::string_view n) {
    return any_int(n);
}
// Steps of 10 ms, counted in 32 bits as the games' own engine counted them.
constexpr ArgumentRule time(std::string_view n) {
    return any_int(n);
}
// A window's side: one below 1 is dropped, a larger one than the display shows is kept within it, when
// the next frame applies it.
constexpr ArgumentRule window_side(std::string_view n) {
    return any_int(n);
}
constexpr ArgumentRule factor(std::string_view n) {
    return {n, ArgumentKind::Real, -static_cast<std::int64_t>(kMaxFactor),
            static_cast<std::int64_t>(kMaxFactor)};
}
constexpr ArgumentRule name_or_frame(std::string_view n) {
    return {n, ArgumentKind::NameOrInt, kLowest, kHighest};
}
constexpr ArgumentRule outline(std::string_view n) {
    return {n, ArgumentKind::IntList, -kMaxCoordinatePx, kMaxCoordinatePx, kMaxOutlineInts};
}
constexpr ArgumentRule reverb_list(std::string_view n) {
    return {n, ArgumentKind::IntList, kLowest, kHighest, kMaxReverbInts};
}
constexpr ArgumentRule walk_cues(std::string_view n) {
    return {n, ArgumentKind::EightLists, kLowest, kHighest, kMaxWalkCueInts};
}
constexpr ArgumentRule surface_rows(std::string_view n) {
    return {n, ArgumentKind::NameRows, 0, 0, kMaxSurfaceRows};
}
constexpr ArgumentRule cues(std::string_view n) {
    return {n, ArgumentKind::Cues};
}

}  // namespace argument

// The rules, one row per engine function in the order of kEngineFunctions; an optional argument has its
// rule at its place, for when it is given.
// clang-format off
inline constexpr std::array<EngineFunctionRules, kEngineFunctionCount> kEngineArgumentRules = [] {
    using namespace argument;
    const ArgumentRule delays = rate("delays");
    return std::array<EngineFunctionRules, kEngineFunctionCount>{{
        {"IsFileExist",   {file("name")}},
        {"AddHero",       {name("name"), file("base"), pixels("footprint"), delays, delays, delays, delays,
                           delays, delays, delays, delays, walk_cues("animList")}},
        {"ReloadBase",    {name("name"), file("base"), pixels("footprint"), delays, delays, delays, delays,
                           delays, delays, delays, delays}},
        {"AddCursor",     {name("name"), file("mult"), rate("rate")}},
        {"LoadBack",      {file("name")}},
        {"LoadMask",      {file("name")}},
        {"LoadLevel",     {name("level"), name("portal")}},
        {"AddVisible",    {name("name"), number("cursor"), number("z"), number("shown")}},
        {"AddActive",     {name("name"), pixels("left"), pixels("top"), pixels("right"), pixels("bottom"),
                           number("cursor"), number("z"), number("shown")}},
        {"AddPassive",    {name("name"), outline("coords"), number("cursor"), number("z"), number("shown")}},
        {"AddStable",     {name("name"), number("cursor"), number("z"), number("shown")}},
        {"AddAnim",       {name("name"), file("mult"), rate("rate"), cues("script")}},
        {"AddPortal",     {name("name"), pixels("x"), pixels("y")}},
        {"AddToolbar",    {name("name"), pixels("columns"), pixels("rows"), pixels("cell_w"), pixels("cell_h"),
                           pixels("offset_x"), pixels("offset_y"), file("mult"), rate("rate")}},
        {"AddTool",       {name("name"), file("mult"), rate("rate")}},
        {"Show",          {name("name")}},
        {"Hide",          {name("name")}},
        {"Clear",         {name("name")}},
        {"AStart",        {number("start"), name("name"), number("loop"), name("click_handler"),
                           number("end_frame")}},
        {"AStartW",       {name_or_frame("name"), name("name"), number("end_frame")}},
        {"AStop",         {name("name")}},
        {"StopHero",      {name("name")}},
        {"Goto",          {name("name"), pixels("x"), pixels("y"), number("follow")}},
        {"Goto1",         {name("name"), pixels("x"), pixels("y")}},
        {"GotoPortal",    {name("name"), number("follow")}},
        {"Setxy",         {name("name"), pixels("x"), pixels("y")}},
        {"SetFocus",      {factor("focus"), factor("depth_factor"), factor("max_scale")}},
        {"SetRadius",     {name("name"), pixels("radius")}},
        {"Primary",       {name("name")}},
        {"Link",          {name("leader"), name("follower")}},
        {"Unlink",        {name("name")}},
        {"Exit",          {}},
        {"Addtol",        {name("name")}},
        {"Remtol",        {name("name")}},
        {"SetCursor",     {name("name")}},
        {"SetCursorPos",  {pixels("x"), pixels("y")}},
        {"ChangeCursor",  {name("name"), number("cursor")}},
        {"GetTool",       {pixels("x"), pixels("y")}},
        {"ChangeZ",       {name("name"), number("frame"), name("object"), number("z")}},
        {"BShift",        {pixels("shift")}},
        {"Block",         {number("on")}},
        {"StartMusic",    {file("track")}},
        {"SetStable",     {name("name"), file("mult"), number("chunk"), number("entry")}},
        {"RetGame",       {name("level"), name("portal")}},
        {"CallMenu",      {}},
        {"GetToolBound",  {number("n")}},
        {"IncTool",       {number("n")}},
        {"DoScreenshot",  {file("path"), pixels("x"), pixels("y")}},
        {"Save",          {file("name")}},
        {"Load",          {file("name")}},
        {"NewGame",       {}},
        {"GetState",      {}},
        {"SetWParam",     {text("a"), text("b")}},
        {"GetOption",     {number("index")}},
        {"SetOption",     {number("index"), number("value")}},
        {"Test",          {number("value")}},
        {"ObjZ",          {name("name"), number("z")}},
        {"Connect",       {name("name"), cues("script")}},
        {"GetList",       {name("name")}},
        {"SetToolbar",    {name("name")}},
        {"SetReverb",     {reverb_list("delays"), reverb_list("volA"), reverb_list("volB")}},
        {"SetMult",       {name("name"), file("mult")}},
        {"StartAvi",      {file("video"), file("sound")}},
        {"PlaySound",     {file("name"), volume("volume")}},
        {"SetLink",       {name("name"), name("scene")}},
        {"SetSurfaces",   {surface_rows("rows")}},
        {"SetSurface",    {number("index")}},
        {"GetColNum",     {name("name"), number("chunk"), number("entry")}},
        {"GetShift",      {}},
        {"SetCamera",     {pixels("x"), pixels("y"), pixels("width"), time("n")}},
        {"GetHeroes",     {name("name")}},
        {"AnimGamma",     {factor("target"), time("n")}},
        {"SetAnimFPS",    {name("name"), rate("rate")}},
        {"AnimPause",     {name("name"), number("paused")}},
        {"DirectSetxy",   {name("name"), pixels("x"), pixels("y")}},
        {"SetTimer",      {name("name"), time("n")}},
        {"KillTimer",     {name("name")}},
        {"SetWindowSize", {window_side("width"), window_side("height")}},
        {"Getxy",         {name("name")}},
    }};
}();
// clang-format on

// The rows in the order of the functions' numbers.
constexpr bool argument_rules_in_order() {
    for (std::size_t i = 0; i < kEngineFunctionCount; ++i) {
        if (kEngineArgumentRules[i].function != kEngineFunctions[i]) return false;
    }
    return true;
}
static_assert(argument_rules_in_order());

// The TypeError text for the first argument of the call that breaks its rule; none when the call keeps
// every rule (or names no function of the table).
std::optional<std::string> engine_argument_refusal(std::size_t function, const Args& args);

}  // namespace tamrel::script::channel
