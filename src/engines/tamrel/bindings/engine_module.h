#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/bindings/engine_world.h"
#include "engines/tamrel/bindings/script_call_recorder.h"
#include "engines/tamrel/script/channel/channel_message.h"
#include "engines/tamrel/script/channel/script_messages.h"
#include "engines/tamrel/script/channel/script_value.h"
#include "engines/tamrel/script/dialog/dialog_value.h"

namespace tamrel::bindings {

// The native module "engine" through which game scripts drive the engine: 79 functions in a fixed
// order. Every function first answers None while the script host's `cancel` is set (before any check,
// so a cancelled script never raises from here); then holds its arguments to their rules
// (kEngineArgumentRules) and checks them by exact type, raising TypeError with its own text; then counts the
// call in the host's `api_calls` (nine functions never count); then acts on the world, or, while the module
// records, appends a ScriptCallRecord and answers the recorder's canned result. Integers are read as their
// low 64 bits and reach the world as their low 32 bits. Walks, waited animations and videos keep the script
// suspended, yielding once per turn.
//
// The module is registered after each set-up of the interpreter (which drops it) and is imported by
// scripts as `engine`. Its context is process-wide, as the native functions get no data of their own;
// a registration replaces it, and it is forgotten when its script host goes away.
class EngineModule {
  public:
    static constexpr int kFunctionCount = 79;

    // The engine's registration: the module acts on the world built over these references.
    static void register_module(ResourceManager& resources, RuntimeConfig& config, SceneRegistry& registry,
                                HeroScene& heroes, GameOptions& options, script::IScriptHost& host,
                                SceneHost& scene_host, ScriptTimers& timers);
    // The module acting on a world given whole; `world` must outlive the registration.
    static void register_world_module(script::IScriptHost& host, EngineWorld& world);
    // No world: every call that passes its checks is recorded (when a recorder is given) and answered
    // from the recorder's canned results.
    static void register_recording_module(script::IScriptHost& host, ScriptCallRecorder* recorder);
    // Every function answers None at once until the next registration.
    static void unregister_module();

    // The function names in table order.
    static const std::vector<std::string_view>& function_names();
    // One call of a script's: the function's number and its arguments; the reply (its result) or the
    // error the script raises. What the call does while no module is registered: nothing (None).
    static script::channel::EngineAnswer call(std::size_t function, const script::channel::Args& args);

    // Converters from script arguments. Each answers false on a shape mismatch and raises nothing.
    // An int, a str or a list of these nested at most kMaxDialogValueDepth lists deep (at most
    // kMaxDialogValueCount values in all); the target is replaced on success and untouched on failure.
    static bool to_dialog_value(const script::channel::ScriptValue& value, DialogValue& target);
    // A list of ints, each cut to its low 32 bits. On failure the target holds the ints before it.
    static bool to_int_list(const script::channel::ScriptValue& value, std::vector<std::int32_t>& target);
    // A list of exactly 8 lists of ints.
    static bool to_eight_int_lists(const script::channel::ScriptValue& value,
                                   std::vector<std::vector<std::int32_t>>& target);
    // A list of lists of str. On failure the target holds the rows completed before it.
    static bool to_string_lists(const script::channel::ScriptValue& value,
                                std::vector<std::vector<std::string>>& target);
};

}  // namespace tamrel::bindings
