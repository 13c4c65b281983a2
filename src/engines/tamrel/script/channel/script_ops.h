#pragma once

#include <cstdint>

namespace tamrel::script::channel {

// What the program asks of a game's script process. Each is a request with one reply, unless it says
// it is a notice. The arguments and the reply's values, in order, are listed beside each.
enum class ScriptOp : std::uint32_t {
    // The interpreter is up and waits for its game (the process's first message; a notice).
    Ready = 1,
    // (game folder, scripts folder, compiled-script cache on, memory limit in MiB, tuples in saves,
    //  floats in saves, the modules of ours game code may import: list of str, the compiled files the
    //  program wrote: list of [file name, SHA-256]) -> (ok, error text)
    Begin = 2,
    // () -> (the compiled files the program may trust now: list of [file name, SHA-256])
    CompileCache = 3,
    // (text: bytes, file name) -> (outcome: 0 compiled, 1 syntax error, 2 memory limit, 3 failed, message)
    CheckCompile = 4,
    // (module name) -> (0 imported, 1 no such module, 2 failed; error text; read from the scripts folder)
    Import = 5,
    // (module name) -> ()   the module the next calls look functions up in first ("init" after it)
    SetCurrent = 6,
    // (function name, args list, what is wanted: 0 nothing, 1 its str, 2 itself kept) -> (result)
    // Script errors, a game's end asked for, and the aborted walk travel as notices before the reply.
    Call = 7,
    // (function name, own module only) -> (bool)
    HasCallable = 8,
    // () -> (list of module names read from script files, in import order)
    LoadedModules = 9,
    // () -> (the saved modules' globals: list of [module name, list of [name, value]])
    CollectGlobals = 10,
    // (the same list) -> ()
    ApplyGlobals = 11,
    // () -> ()   "init" and the level modules run again from their sources
    Reload = 12,
    // (handle, what: 0 length, 1 item at index, 2 whole copy; index) -> (answer)
    Inspect = 13,
    // (handles...)   a notice: the program holds these no more
    Release = 14,
    // (value) -> (a kept copy of it, as an object)
    Keep = 15,
    // (source text) -> (ok, error text)   code run in the main module, as game code (tools and tests)
    ExecSource = 16,
    // () -> ()   the game ends: files its scripts left open are written out, then the process ends
    End = 17,

    // What the script process asks of the program.
    // (function number, args...) -> (result, handles of the arguments the program keeps)
    EngineCall = 100,
    // (level, text)   a notice: a log line of the script process
    Log = 101,
    // (text)   a notice: what the game's scripts printed
    Print = 102,
    // (text)   a notice: a script error's traceback, reported after the work ends
    ScriptError = 103,
    // (how)   a notice: the game's scripts asked for the game's end (sys.exit and the like)
    GameExit = 104,
};

// The status a script process ends with when the system refused its game code memory: the process ran
// out of what its bound lets it have.
inline constexpr int kExitMemoryExhausted = 86;

// The errors an engine call may raise in the script, as its error reply's first value.
enum class RaisedError : std::int64_t { Type = 1, Runtime = 2, Memory = 3, Value = 4, Abort = 5 };

}  // namespace tamrel::script::channel
