#pragma once

#include <cstdint>

namespace tamrel::script::channel {

// The operations of the channel, by number. What each message carries, and its reply, is defined once in
// script_messages.h.
enum class ScriptOp : std::uint32_t {
    // What the program asks of a game's script process (Ready and Release are notices).
    Ready = 1,
    Begin = 2,
    CompileCache = 3,
    CheckCompile = 4,
    Import = 5,
    SetCurrent = 6,
    Call = 7,
    HasCallable = 8,
    LoadedModules = 9,
    CollectGlobals = 10,
    ApplyGlobals = 11,
    Reload = 12,
    Inspect = 13,
    Release = 14,
    Keep = 15,
    ExecSource = 16,
    End = 17,

    // What the script process asks of the program (all but EngineCall are notices).
    EngineCall = 100,
    Log = 101,
    Print = 102,
    ScriptError = 103,
    GameExit = 104,
};

// The status a script process ends with when the system refused its game code memory: the process ran
// out of what its bound lets it have.
inline constexpr int kExitMemoryExhausted = 86;

// The errors an engine call may raise in the script, as its error reply's first value.
enum class RaisedError : std::int64_t { Type = 1, Runtime = 2, Memory = 3, Value = 4, Abort = 5 };
// What an Abort is raised as in the script: the player's click ended a walk the script waited for. The
// script process drops it without an error report, told from any other by its kind and this text.
inline constexpr const char* kAbortText = "Goto aborted";

}  // namespace tamrel::script::channel
