#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engines/tamrel/script/host/script_thread_sync.h"

namespace velkoran {
class LogMeter;
class ReadStream;
class WriteStream;
}  // namespace velkoran

namespace tamrel::script {

struct ModuleStateList;
class RemoteValues;

// A loaded script module as the host's callers hold it: kept, compared and given back to
// set_current_module. What it holds is the host's business.
class ScriptModule;
using ModuleHandle = std::shared_ptr<const ScriptModule>;

// What the engine, the scene host, the input controller and the engine module ask of the game's
// scripts. Every call of a script function is one work item on the script worker thread (see
// ScriptThreadSync); a function that does not exist is no error, the call does nothing. Called on the
// engine thread.
class IScriptHost : public ScriptThreadSync {
  public:
    ~IScriptHost() override;

    virtual bool is_initialized() const = 0;
    virtual void shutdown() = 0;
    // The number of modules read from script files since the interpreter was set up for this game.
    virtual int loaded_module_count() const = 0;

    // Imports the module (running its top-level code the first time, on this thread) and makes it
    // current; the module named "init" is also searched when the current one lacks a name. Empty on
    // failure, the current module unchanged.
    virtual ModuleHandle load_module(std::string_view name) = 0;
    // An empty handle changes nothing.
    virtual void set_current_module(const ModuleHandle& module) = 0;

    virtual void call_python(std::string_view name) = 0;
    virtual void call_python(std::string_view name, int a, int b) = 0;
    virtual void call_python(std::string_view name, std::string_view s) = 0;
    virtual void call_python(std::string_view name, std::string_view s, int a, int b) = 0;
    // The function's result when it is a str and the function ended within the call, else "".
    virtual std::string call_python_string(std::string_view name, std::string_view s) = 0;
    virtual bool has_callable(std::string_view name) = 0;
    // Whether the current module itself holds a function of that name, "init" not searched: a level's
    // "Init" and "Start" are its own, never the game's start.
    virtual bool has_own_callable(std::string_view name) = 0;

    // The player's events, as the game's handlers are named.
    // "Click_" + name (x, y); then "Unhandled" (name) when the handler made no counted engine call.
    virtual void click_object(std::string_view name, int x, int y) = 0;
    // "GotoHeroes" ("", x, y).
    virtual void goto_heroes(int x, int y) = 0;
    // "Unclick" (x, y).
    virtual void unclick(int x, int y) = 0;
    // "Click_Keypress" (char_code, key_code).
    virtual void click_keypress(int char_code, int key_code) = 0;
    // "Leave_" + name and "Enter_" + name, without arguments.
    virtual void leave_object(std::string_view name) = 0;
    virtual void enter_object(std::string_view name) = 0;

    // The scripts' globals in a save game (see module_state.h). Writing runs inside the script function
    // that saves, on the worker thread; `saved`, when given, is written unchanged. False when a write
    // failed.
    virtual bool save_module_globals(velkoran::WriteStream& out, const ModuleStateList* saved) = 0;
    // Reads one block, always whole when it is intact (also without an interpreter), and applies it when
    // initialised; `copy`, when given, gets what was read. A damaged block is logged once and changes
    // nothing (neither the scripts nor `copy`): false, the stream left where the damage was found.
    virtual bool load_modules(velkoran::ReadStream& in, ModuleStateList* copy) = 0;

    // Runs "init" and the modules whose names begin with "level" again from their sources, into the
    // same module objects.
    virtual void reload_game_modules() = 0;

    // The values of the game's scripts the engine holds, where the scripts run in a process of their
    // own; null for a host without one.
    virtual RemoteValues* remote_values() { return nullptr; }

    // The bytes the program may hold for what the game made (its scripts' memory limit); 0: no limit.
    virtual std::uint64_t memory_limit_bytes() const { return 0; }
    // A new frame of the game begins (see GameLogBudget::start_frame); a game past its log's budget ends.
    virtual void start_frame() {}

    // One listener, process-wide, told when a host goes away (the engine module forgets it then, so
    // that no script left behind can reach a destroyed host). Run by ~IScriptHost.
    using DestroyListener = void (*)(IScriptHost* host);
    static void set_destroy_listener(DestroyListener listener);
};

}  // namespace tamrel::script
