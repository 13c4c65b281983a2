#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engines/tamrel/script/channel/channel_message.h"
#include "engines/tamrel/script/channel/script_ops.h"
#include "engines/tamrel/script/channel/script_value.h"

namespace tamrel::script::channel {

// Every message of the channel, defined once: both processes write a message from its definition and read
// it back into one, by its fields' names, each of a checked kind. A message whose kind, operation, number
// of values or any field's kind differs from its definition is not read (read_message says which field).
//
// A field is one of these C++ types, each travelling as one script value:
//   bool           Bool
//   std::int64_t   Int                      std::uint64_t  Int, not negative (handles)
//   std::string    Str                      Bytes          Bytes
//   ScriptValue    any value, as it is      std::vector<T> List of T
//   a struct with fields() of its own       List of its fields' values, in order
// Plain fields must be exact values: no subclass's name and no handle.

struct Bytes {
    std::string data;
    bool operator==(const Bytes&) const = default;
};

// A member of a message and its name, as a log line names the field.
template <typename Owner, typename Type>
struct Field {
    std::string_view name;
    Type Owner::*member;
};

template <typename Owner, typename Type>
constexpr Field<Owner, Type> field(std::string_view name, Type Owner::*member) {
    return {name, member};
}

// A compiled script the program wrote and trusts: its file name and SHA-256.
struct CompiledFile {
    std::string name;
    std::string sha256;
    static constexpr auto fields() {
        return std::tuple{field("name", &CompiledFile::name), field("SHA-256", &CompiledFile::sha256)};
    }
    bool operator==(const CompiledFile&) const = default;
};

// --- What the program asks of a game's script process, each with its reply ---------------------------

// The interpreter is up and waits for its game: the process's first message.
struct Ready {
    static constexpr MessageKind kKind = MessageKind::Notice;
    static constexpr ScriptOp kOp = ScriptOp::Ready;
    static constexpr std::string_view kName = "Ready";
    static constexpr auto fields() { return std::tuple{}; }
};

struct BeginReply {
    static constexpr MessageKind kKind = MessageKind::Reply;
    static constexpr ScriptOp kOp = ScriptOp::Begin;
    static constexpr std::string_view kName = "the reply to Begin";
    // The process's version of this channel (kProtocolVersion of its build).
    std::int64_t protocol = 0;
    bool ok = false;
    std::string error;
    static constexpr auto fields() {
        return std::tuple{field("protocol", &BeginReply::protocol), field("ok", &BeginReply::ok),
                          field("error", &BeginReply::error)};
    }
};

// The game the process runs. The channel's version comes first, where every build reads it: a process of
// another build refuses the game, naming both versions.
struct Begin {
    static constexpr MessageKind kKind = MessageKind::Request;
    static constexpr ScriptOp kOp = ScriptOp::Begin;
    static constexpr std::string_view kName = "Begin";
    using Reply = BeginReply;
    std::int64_t protocol = 0;
    // Paths as the kernel names them: a folder's name need not be UTF-8 (an old disc's CP1251, say).
    Bytes game_folder;
    // The game folder the program holds open since the game's start (its device and inode; 0 and 0 when
    // it holds none): the folder the process is confined to must be that one, whatever the path names by
    // then.
    std::int64_t game_folder_device = 0;
    std::int64_t game_folder_inode = 0;
    Bytes scripts_folder;
    bool compiled_cache = false;
    std::int64_t memory_limit_mb = 0;
    // The save format of the game's script values.
    bool floats_in_saves = false;
    bool tuples_in_saves = false;
    // The modules of ours game code may import.
    std::vector<std::string> modules;
    // The compiled files of the scripts folder the program wrote; only those stand in for their sources.
    std::vector<CompiledFile> trusted_compiled;
    static constexpr auto fields() {
        return std::tuple{field("protocol", &Begin::protocol),
                          field("game folder", &Begin::game_folder),
                          field("game folder device", &Begin::game_folder_device),
                          field("game folder inode", &Begin::game_folder_inode),
                          field("scripts folder", &Begin::scripts_folder),
                          field("compiled cache", &Begin::compiled_cache),
                          field("memory limit", &Begin::memory_limit_mb),
                          field("floats in saves", &Begin::floats_in_saves),
                          field("tuples in saves", &Begin::tuples_in_saves),
                          field("modules", &Begin::modules),
                          field("trusted compiled", &Begin::trusted_compiled)};
    }
};

// A compiled script the process made for the program to write: its file name and its bytes.
struct MadeFile {
    std::string name;
    Bytes bytes;
    static constexpr auto fields() {
        return std::tuple{field("name", &MadeFile::name), field("bytes", &MadeFile::bytes)};
    }
    bool operator==(const MadeFile&) const = default;
};

struct CompileCacheReply {
    static constexpr MessageKind kKind = MessageKind::Reply;
    static constexpr ScriptOp kOp = ScriptOp::CompileCache;
    static constexpr std::string_view kName = "the reply to CompileCache";
    // The compiled files the program may trust now.
    std::vector<CompiledFile> trusted;
    // Handed over, the files made and not written (in `trusted` once the program has written them).
    std::vector<MadeFile> made;
    static constexpr auto fields() {
        return std::tuple{field("trusted", &CompileCacheReply::trusted),
                          field("made", &CompileCacheReply::made)};
    }
};

// The scripts folder compiled, before any game code runs. `hand_over`: the process may not write in the
// scripts folder (the player's cache), so the files it makes come back in the reply, for the program to
// write.
struct CompileCache {
    static constexpr MessageKind kKind = MessageKind::Request;
    static constexpr ScriptOp kOp = ScriptOp::CompileCache;
    static constexpr std::string_view kName = "CompileCache";
    using Reply = CompileCacheReply;
    bool hand_over = false;
    static constexpr auto fields() { return std::tuple{field("hand over", &CompileCache::hand_over)}; }
};

struct CheckCompileReply {
    static constexpr MessageKind kKind = MessageKind::Reply;
    static constexpr ScriptOp kOp = ScriptOp::CheckCompile;
    static constexpr std::string_view kName = "the reply to CheckCompile";
    std::int64_t verdict = 2;  // 0 compiled, 1 failed, 2 unavailable
    std::int64_t line = 0;
    std::int64_t column = 0;
    std::string message;
    bool reached_memory_limit = false;
    std::int64_t memory_limit_mb = 0;
    static constexpr auto fields() {
        return std::tuple{field("verdict", &CheckCompileReply::verdict),
                          field("line", &CheckCompileReply::line),
                          field("column", &CheckCompileReply::column),
                          field("message", &CheckCompileReply::message),
                          field("reached memory limit", &CheckCompileReply::reached_memory_limit),
                          field("memory limit", &CheckCompileReply::memory_limit_mb)};
    }
};

// A script's text compiled, not run.
struct CheckCompile {
    static constexpr MessageKind kKind = MessageKind::Request;
    static constexpr ScriptOp kOp = ScriptOp::CheckCompile;
    static constexpr std::string_view kName = "CheckCompile";
    using Reply = CheckCompileReply;
    Bytes text;
    std::string file;
    static constexpr auto fields() {
        return std::tuple{field("text", &CheckCompile::text), field("file", &CheckCompile::file)};
    }
};

struct ImportReply {
    static constexpr MessageKind kKind = MessageKind::Reply;
    static constexpr ScriptOp kOp = ScriptOp::Import;
    static constexpr std::string_view kName = "the reply to Import";
    enum Status : std::int64_t { kImported = 0, kNoSuchModule = 1, kFailed = 2 };
    std::int64_t status = kNoSuchModule;
    std::string error;
    std::uint64_t handle = 0;  // of the module, when imported
    static constexpr auto fields() {
        return std::tuple{field("status", &ImportReply::status), field("error", &ImportReply::error),
                          field("handle", &ImportReply::handle)};
    }
};

// A module read from the scripts folder, made current.
struct Import {
    static constexpr MessageKind kKind = MessageKind::Request;
    static constexpr ScriptOp kOp = ScriptOp::Import;
    static constexpr std::string_view kName = "Import";
    using Reply = ImportReply;
    std::string module;
    static constexpr auto fields() { return std::tuple{field("module", &Import::module)}; }
};

struct SetCurrentReply {
    static constexpr MessageKind kKind = MessageKind::Reply;
    static constexpr ScriptOp kOp = ScriptOp::SetCurrent;
    static constexpr std::string_view kName = "the reply to SetCurrent";
    static constexpr auto fields() { return std::tuple{}; }
};

// The module the next calls look functions up in first ("init" after it).
struct SetCurrent {
    static constexpr MessageKind kKind = MessageKind::Request;
    static constexpr ScriptOp kOp = ScriptOp::SetCurrent;
    static constexpr std::string_view kName = "SetCurrent";
    using Reply = SetCurrentReply;
    std::uint64_t module = 0;
    static constexpr auto fields() { return std::tuple{field("module", &SetCurrent::module)}; }
};

struct CallReply {
    static constexpr MessageKind kKind = MessageKind::Reply;
    static constexpr ScriptOp kOp = ScriptOp::Call;
    static constexpr std::string_view kName = "the reply to Call";
    ScriptValue result;
    static constexpr auto fields() { return std::tuple{field("result", &CallReply::result)}; }
};

// A game function called. Script errors, a game's end asked for and the aborted walk travel as notices
// before the reply.
struct Call {
    static constexpr MessageKind kKind = MessageKind::Request;
    static constexpr ScriptOp kOp = ScriptOp::Call;
    static constexpr std::string_view kName = "Call";
    using Reply = CallReply;
    enum Wanted : std::int64_t { kNothing = 0, kItsText = 1, kItselfKept = 2 };
    std::string function;
    std::vector<ScriptValue> arguments;
    std::int64_t wanted = kNothing;
    static constexpr auto fields() {
        return std::tuple{field("function", &Call::function), field("arguments", &Call::arguments),
                          field("wanted", &Call::wanted)};
    }
};

struct HasCallableReply {
    static constexpr MessageKind kKind = MessageKind::Reply;
    static constexpr ScriptOp kOp = ScriptOp::HasCallable;
    static constexpr std::string_view kName = "the reply to HasCallable";
    bool found = false;
    static constexpr auto fields() { return std::tuple{field("found", &HasCallableReply::found)}; }
};

struct HasCallable {
    static constexpr MessageKind kKind = MessageKind::Request;
    static constexpr ScriptOp kOp = ScriptOp::HasCallable;
    static constexpr std::string_view kName = "HasCallable";
    using Reply = HasCallableReply;
    std::string name;
    bool own_module_only = false;
    static constexpr auto fields() {
        return std::tuple{field("name", &HasCallable::name),
                          field("own module only", &HasCallable::own_module_only)};
    }
};

struct LoadedModulesReply {
    static constexpr MessageKind kKind = MessageKind::Reply;
    static constexpr ScriptOp kOp = ScriptOp::LoadedModules;
    static constexpr std::string_view kName = "the reply to LoadedModules";
    // Read from script files, in import order.
    std::vector<std::string> modules;
    static constexpr auto fields() { return std::tuple{field("modules", &LoadedModulesReply::modules)}; }
};

struct LoadedModules {
    static constexpr MessageKind kKind = MessageKind::Request;
    static constexpr ScriptOp kOp = ScriptOp::LoadedModules;
    static constexpr std::string_view kName = "LoadedModules";
    using Reply = LoadedModulesReply;
    static constexpr auto fields() { return std::tuple{}; }
};

struct CollectGlobalsReply {
    static constexpr MessageKind kKind = MessageKind::Reply;
    static constexpr ScriptOp kOp = ScriptOp::CollectGlobals;
    static constexpr std::string_view kName = "the reply to CollectGlobals";
    // The saved modules' globals: a list of [module name, list of [name, value]].
    ScriptValue globals;
    static constexpr auto fields() { return std::tuple{field("globals", &CollectGlobalsReply::globals)}; }
};

struct CollectGlobals {
    static constexpr MessageKind kKind = MessageKind::Request;
    static constexpr ScriptOp kOp = ScriptOp::CollectGlobals;
    static constexpr std::string_view kName = "CollectGlobals";
    using Reply = CollectGlobalsReply;
    static constexpr auto fields() { return std::tuple{}; }
};

struct ApplyGlobalsReply {
    static constexpr MessageKind kKind = MessageKind::Reply;
    static constexpr ScriptOp kOp = ScriptOp::ApplyGlobals;
    static constexpr std::string_view kName = "the reply to ApplyGlobals";
    static constexpr auto fields() { return std::tuple{}; }
};

struct ApplyGlobals {
    static constexpr MessageKind kKind = MessageKind::Request;
    static constexpr ScriptOp kOp = ScriptOp::ApplyGlobals;
    static constexpr std::string_view kName = "ApplyGlobals";
    using Reply = ApplyGlobalsReply;
    ScriptValue globals;  // as CollectGlobals answers them
    static constexpr auto fields() { return std::tuple{field("globals", &ApplyGlobals::globals)}; }
};

struct ReloadReply {
    static constexpr MessageKind kKind = MessageKind::Reply;
    static constexpr ScriptOp kOp = ScriptOp::Reload;
    static constexpr std::string_view kName = "the reply to Reload";
    static constexpr auto fields() { return std::tuple{}; }
};

// "init" and the level modules run again from their sources.
struct Reload {
    static constexpr MessageKind kKind = MessageKind::Request;
    static constexpr ScriptOp kOp = ScriptOp::Reload;
    static constexpr std::string_view kName = "Reload";
    using Reply = ReloadReply;
    static constexpr auto fields() { return std::tuple{}; }
};

struct InspectReply {
    static constexpr MessageKind kKind = MessageKind::Reply;
    static constexpr ScriptOp kOp = ScriptOp::Inspect;
    static constexpr std::string_view kName = "the reply to Inspect";
    ScriptValue answer;
    static constexpr auto fields() { return std::tuple{field("answer", &InspectReply::answer)}; }
};

// A look at a value the process keeps for the program.
struct Inspect {
    static constexpr MessageKind kKind = MessageKind::Request;
    static constexpr ScriptOp kOp = ScriptOp::Inspect;
    static constexpr std::string_view kName = "Inspect";
    using Reply = InspectReply;
    enum What : std::int64_t { kLength = 0, kItem = 1, kWholeCopy = 2 };
    std::uint64_t handle = 0;
    std::int64_t what = kLength;
    std::int64_t index = 0;
    static constexpr auto fields() {
        return std::tuple{field("handle", &Inspect::handle), field("what", &Inspect::what),
                          field("index", &Inspect::index)};
    }
};

// The program holds these values no more.
struct Release {
    static constexpr MessageKind kKind = MessageKind::Notice;
    static constexpr ScriptOp kOp = ScriptOp::Release;
    static constexpr std::string_view kName = "Release";
    std::vector<std::uint64_t> handles;
    static constexpr auto fields() { return std::tuple{field("handles", &Release::handles)}; }
};

struct KeepReply {
    static constexpr MessageKind kKind = MessageKind::Reply;
    static constexpr ScriptOp kOp = ScriptOp::Keep;
    static constexpr std::string_view kName = "the reply to Keep";
    ScriptValue kept;  // an object, or None
    static constexpr auto fields() { return std::tuple{field("kept", &KeepReply::kept)}; }
};

// A copy of the value kept in the process, as an object.
struct Keep {
    static constexpr MessageKind kKind = MessageKind::Request;
    static constexpr ScriptOp kOp = ScriptOp::Keep;
    static constexpr std::string_view kName = "Keep";
    using Reply = KeepReply;
    ScriptValue value;
    static constexpr auto fields() { return std::tuple{field("value", &Keep::value)}; }
};

struct ExecSourceReply {
    static constexpr MessageKind kKind = MessageKind::Reply;
    static constexpr ScriptOp kOp = ScriptOp::ExecSource;
    static constexpr std::string_view kName = "the reply to ExecSource";
    bool ok = false;
    std::string error;
    static constexpr auto fields() {
        return std::tuple{field("ok", &ExecSourceReply::ok), field("error", &ExecSourceReply::error)};
    }
};

// Code run in the main module, as game code (tools and tests).
struct ExecSource {
    static constexpr MessageKind kKind = MessageKind::Request;
    static constexpr ScriptOp kOp = ScriptOp::ExecSource;
    static constexpr std::string_view kName = "ExecSource";
    using Reply = ExecSourceReply;
    std::string source;
    static constexpr auto fields() { return std::tuple{field("source", &ExecSource::source)}; }
};

struct EndReply {
    static constexpr MessageKind kKind = MessageKind::Reply;
    static constexpr ScriptOp kOp = ScriptOp::End;
    static constexpr std::string_view kName = "the reply to End";
    static constexpr auto fields() { return std::tuple{}; }
};

// The game ends: files its scripts left open are written out, then the process ends.
struct End {
    static constexpr MessageKind kKind = MessageKind::Request;
    static constexpr ScriptOp kOp = ScriptOp::End;
    static constexpr std::string_view kName = "End";
    using Reply = EndReply;
    static constexpr auto fields() { return std::tuple{}; }
};

// A request the other side does not take, refused (the operation is the request's).
struct Refused {
    static constexpr MessageKind kKind = MessageKind::Error;
    static constexpr std::string_view kName = "a refusal";
    std::string why;
    static constexpr auto fields() { return std::tuple{field("why", &Refused::why)}; }
};

// --- What the script process asks of the program ---------------------------------------------------------

struct EngineCallReply {
    static constexpr MessageKind kKind = MessageKind::Reply;
    static constexpr ScriptOp kOp = ScriptOp::EngineCall;
    static constexpr std::string_view kName = "the reply to an engine call";
    ScriptValue result;
    // The handles of the call's arguments the program keeps.
    std::vector<std::uint64_t> kept;
    static constexpr auto fields() {
        return std::tuple{field("result", &EngineCallReply::result), field("kept", &EngineCallReply::kept)};
    }
};

// The error an engine call raises in the script.
struct EngineCallError {
    static constexpr MessageKind kKind = MessageKind::Error;
    static constexpr ScriptOp kOp = ScriptOp::EngineCall;
    static constexpr std::string_view kName = "an engine call's error";
    std::int64_t raised = static_cast<std::int64_t>(RaisedError::Runtime);  // a RaisedError
    std::string text;
    static constexpr auto fields() {
        return std::tuple{field("raised", &EngineCallError::raised), field("text", &EngineCallError::text)};
    }
};

// What the program's engine answers an engine call: its result, or the error the script raises.
struct EngineAnswer {
    ScriptValue result;
    std::optional<EngineCallError> error;
    // Set when what the call made takes the game past what the program holds for it: the game ends,
    // and this says why, as the line that ends it does.
    std::optional<std::string> ends_game;

    static EngineAnswer value(ScriptValue result) { return {std::move(result), std::nullopt, std::nullopt}; }
    static EngineAnswer raise(RaisedError kind, std::string text) {
        return {ScriptValue::none(), EngineCallError{static_cast<std::int64_t>(kind), std::move(text)},
                std::nullopt};
    }
};

// A function of the scripts' `engine` module, by its place in kEngineFunctions.
struct EngineCall {
    static constexpr MessageKind kKind = MessageKind::Request;
    static constexpr ScriptOp kOp = ScriptOp::EngineCall;
    static constexpr std::string_view kName = "EngineCall";
    using Reply = EngineCallReply;
    std::int64_t function = 0;
    std::vector<ScriptValue> arguments;
    static constexpr auto fields() {
        return std::tuple{field("function", &EngineCall::function),
                          field("arguments", &EngineCall::arguments)};
    }
};

// A log line of the script process.
struct Log {
    static constexpr MessageKind kKind = MessageKind::Notice;
    static constexpr ScriptOp kOp = ScriptOp::Log;
    static constexpr std::string_view kName = "Log";
    std::int64_t level = 0;
    std::string text;
    static constexpr auto fields() {
        return std::tuple{field("level", &Log::level), field("text", &Log::text)};
    }
};

// What the game's scripts printed.
struct Print {
    static constexpr MessageKind kKind = MessageKind::Notice;
    static constexpr ScriptOp kOp = ScriptOp::Print;
    static constexpr std::string_view kName = "Print";
    std::string text;
    static constexpr auto fields() { return std::tuple{field("text", &Print::text)}; }
};

// A script error's traceback, reported after the work ends.
struct ScriptError {
    static constexpr MessageKind kKind = MessageKind::Notice;
    static constexpr ScriptOp kOp = ScriptOp::ScriptError;
    static constexpr std::string_view kName = "ScriptError";
    std::string traceback;
    static constexpr auto fields() { return std::tuple{field("traceback", &ScriptError::traceback)}; }
};

// The game's scripts asked for the game's end (sys.exit and the like).
struct GameExit {
    static constexpr MessageKind kKind = MessageKind::Notice;
    static constexpr ScriptOp kOp = ScriptOp::GameExit;
    static constexpr std::string_view kName = "GameExit";
    std::string how;
    static constexpr auto fields() { return std::tuple{field("how", &GameExit::how)}; }
};

// --- Writing and reading -----------------------------------------------------------------------------------

namespace message_detail {

template <typename T>
concept HasFields = requires {
    T::fields();
};

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {
    using Item = T;
};

template <typename T>
ScriptValue to_value(const T& value);

template <typename T>
ScriptValue to_value(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return ScriptValue::boolean(value);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return ScriptValue::integer(value);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return ScriptValue::integer(static_cast<std::int64_t>(value));
    } else if constexpr (std::is_same_v<T, std::string>) {
        return ScriptValue::str(value);
    } else if constexpr (std::is_same_v<T, Bytes>) {
        return ScriptValue::bytes(value.data);
    } else if constexpr (std::is_same_v<T, ScriptValue>) {
        return value;
    } else if constexpr (IsVector<T>::value) {
        std::vector<ScriptValue> items;
        items.reserve(value.size());
        for (const auto& item : value)
            items.push_back(to_value(item));
        return ScriptValue::list(std::move(items));
    } else {
        static_assert(HasFields<T>, "a field of a kind the channel does not carry");
        std::vector<ScriptValue> items;
        std::apply([&](const auto&... f) { (items.push_back(to_value(value.*(f.member))), ...); },
                   T::fields());
        return ScriptValue::list(std::move(items));
    }
}

// What the value should have been, when it is not: "a str", "a list of str", "a list of [name, SHA-256]"...
template <typename T>
std::string kind_name() {
    if constexpr (std::is_same_v<T, bool>) {
        return "a bool";
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return "an int";
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return "an int of at least 0";
    } else if constexpr (std::is_same_v<T, std::string>) {
        return "a str";
    } else if constexpr (std::is_same_v<T, Bytes>) {
        return "bytes";
    } else if constexpr (std::is_same_v<T, ScriptValue>) {
        return "a value";
    } else if constexpr (IsVector<T>::value) {
        std::string item = kind_name<typename IsVector<T>::Item>();
        if (item.starts_with("a ")) item.erase(0, 2);
        if (item.starts_with("an ")) item.erase(0, 3);
        return "a list of " + item;
    } else {
        static_assert(HasFields<T>, "a field of a kind the channel does not carry");
        std::string names;
        std::apply(
            [&](const auto&... f) { ((names += (names.empty() ? "" : ", ") + std::string(f.name)), ...); },
            T::fields());
        return "[" + names + "]";
    }
}

bool plain(const ScriptValue& value, ScriptValue::Kind kind);

// Reads `value` into `out`; false when its kind is not the field's.
template <typename T>
bool from_value(const ScriptValue& value, T& out) {
    using Kind = ScriptValue::Kind;
    if constexpr (std::is_same_v<T, bool>) {
        if (!plain(value, Kind::Bool)) return false;
        out = value.int_value != 0;
        return true;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        if (!plain(value, Kind::Int)) return false;
        out = value.int_value;
        return true;
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        if (!plain(value, Kind::Int) || value.int_value < 0) return false;
        out = static_cast<std::uint64_t>(value.int_value);
        return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!plain(value, Kind::Str)) return false;
        out = value.text;
        return true;
    } else if constexpr (std::is_same_v<T, Bytes>) {
        if (!plain(value, Kind::Bytes)) return false;
        out.data = value.text;
        return true;
    } else if constexpr (std::is_same_v<T, ScriptValue>) {
        out = value;
        return true;
    } else if constexpr (IsVector<T>::value) {
        if (!plain(value, Kind::List)) return false;
        out.clear();
        out.reserve(value.items.size());
        for (const ScriptValue& item : value.items) {
            typename IsVector<T>::Item read{};
            if (!from_value(item, read)) return false;
            out.push_back(std::move(read));
        }
        return true;
    } else {
        static_assert(HasFields<T>, "a field of a kind the channel does not carry");
        constexpr std::size_t count = std::tuple_size_v<decltype(T::fields())>;
        if (!plain(value, Kind::List) || value.items.size() != count) return false;
        bool ok = true;
        std::size_t index = 0;
        std::apply(
            [&](const auto&... f) { ((ok = ok && from_value(value.items[index++], out.*(f.member))), ...); },
            T::fields());
        return ok;
    }
}

std::string count_mismatch(std::string_view message, std::size_t got, std::size_t wanted);
std::string field_mismatch(std::string_view message, std::string_view field, std::string_view wanted,
                           const ScriptValue& got);

}  // namespace message_detail

// The message as its definition writes it. A Refused takes the operation of the request it refuses.
template <typename Definition>
Message to_message(const Definition& definition, std::uint32_t op = 0) {
    Message message;
    message.kind = Definition::kKind;
    if constexpr (requires { Definition::kOp; }) {
        message.op = static_cast<std::uint32_t>(Definition::kOp);
    } else {
        message.op = op;
    }
    std::apply(
        [&](const auto&... f) {
            (message.args.push_back(message_detail::to_value(definition.*(f.member))), ...);
        },
        Definition::fields());
    return message;
}

// The message read by its definition; nothing, with the reason in `error` ("Import's 'module' is an int,
// not a str"), when it is not one.
template <typename Definition>
std::optional<Definition> read_message(const Message& message, std::string* error = nullptr) {
    const auto fail = [error](std::string why) {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    if (message.kind != Definition::kKind) return fail(std::string(Definition::kName) + " of another kind");
    if constexpr (requires { Definition::kOp; }) {
        if (message.op != static_cast<std::uint32_t>(Definition::kOp))
            return fail(std::string(Definition::kName) + " for another operation");
    }
    constexpr std::size_t count = std::tuple_size_v<decltype(Definition::fields())>;
    if (message.args.size() != count)
        return fail(message_detail::count_mismatch(Definition::kName, message.args.size(), count));
    Definition read{};
    std::string mismatch;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
            [[maybe_unused]] const auto one = [&](const auto& each) {
                if (!mismatch.empty()) return;
                using Type = std::remove_cvref_t<decltype(read.*(each.member))>;
                const ScriptValue& value = message.args[index++];
                if (!message_detail::from_value(value, read.*(each.member)))
                    mismatch = message_detail::field_mismatch(Definition::kName, each.name,
                                                              message_detail::kind_name<Type>(), value);
            };
            (one(f), ...);
        },
        Definition::fields());
    if (!mismatch.empty()) return fail(std::move(mismatch));
    return read;
}

// The channel's version: a digest of every definition above (operations, kinds, fields' names and kinds),
// so that a change to any of them is a new version of its own. Begin carries it.
std::int64_t protocol_version();

}  // namespace tamrel::script::channel
