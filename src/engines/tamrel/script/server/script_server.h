#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engines/tamrel/script/channel/channel_peer.h"
#include "engines/tamrel/script/channel/script_messages.h"
#include "engines/tamrel/script/python/python_adapter.h"
#include "engines/tamrel/script/server/python_host.h"
#include "engines/tamrel/script/server/script_objects.h"

namespace tamrel::script {

// A game's script process at work: it answers the program's requests over its channel (script_ops.h)
// with the game's interpreter, and its `engine` module asks the program for every engine call. The
// game's functions are looked up in the current module, else in "init"; a name the current module
// binds to something that is not callable hides the one in "init". Script errors travel to the program
// as text, once each; the exception that ends an aborted walk is dropped silently.
class ScriptServer {
  public:
    explicit ScriptServer(channel::ChannelPeer& peer);
    ~ScriptServer();
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    // Before the first request: the interpreter is started (false when it cannot be).
    bool start();
    // Serves until the program ends the game or goes; the process's exit status.
    int serve();

    // Where the process ends its game on its own: confines itself once its game is known. Given by
    // the process's entry; answers an empty text on success, else why the game cannot start.
    using Confine = std::string (*)(const std::string& game_folder, const std::string& scripts_folder,
                                    std::uint64_t memory_bytes);
    void set_confine(Confine confine) { confine_ = confine; }

    // The `engine` module's functions, as the module forwards them.
    py::Ref engine_call(std::size_t function, const py::Args& args);

  private:
    channel::Message on_request(const channel::Message& request);
    bool on_notice(const channel::Message& notice);
    const channel::ChannelPeer::Handlers& handlers() const { return handlers_; }

    channel::Message begin(const channel::Message& request);
    channel::Message call(const channel::Call& request);
    channel::Message import(const std::string& name);
    channel::Message check_compile(const channel::CheckCompile& request);
    channel::ScriptValue collect_globals();
    void apply_globals(const channel::ScriptValue& list);
    void reload();

    // Game code may run (its engine calls reach the program): counted, as work nests.
    class GameWork;
    // What game code left: a script error, a game's end asked for; told to the program.
    void take_call_error();
    void report_pending();
    void release_queued();
    py::Ref lookup(std::string_view name) const;
    bool register_engine_module();

    channel::ChannelPeer& peer_;
    channel::ChannelPeer::Handlers handlers_;
    PythonHost python_;
    ScriptObjects objects_;
    py::Ref current_module_;
    py::Ref init_module_;
    // The handle each imported module was given, by name: the same module imported again is the same
    // handle, so that the program's handles of it compare equal.
    std::map<std::string, std::uint64_t, std::less<>> module_handles_;
    std::vector<std::uint64_t> release_queue_;
    int game_work_ = 0;
    bool abort_reported_ = false;
    bool ended_ = false;
    Confine confine_ = nullptr;
};

}  // namespace tamrel::script
