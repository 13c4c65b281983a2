/*
 * Names the engine module's functions by position. A call carries only an index, so each entry's
 * index here is that function's number, and inserting or reordering entries renumbers every
 * function after it. The argument-rules table is laid out in the same order, and a static_assert
 * there compares it name by name against this array, so the two cannot drift apart silently.
 */
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tamrel::script::channel {

// The functions of the scripts' `engine` module, in the order scripts and tools have always seen; an
// engine call names its function by its place here.
inline constexpr std::array<std::string_view, 79> kEngineFunctions = {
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
    "Getxy",
};

// Derived from the array, so the count always matches the list; the argument-rules table is
// declared with exactly this many rows.
inline constexpr std::size_t kEngineFunctionCount = kEngineFunctions.size();

}  // namespace tamrel::script::channel
