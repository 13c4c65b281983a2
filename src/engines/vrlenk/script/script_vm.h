#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "engines/vrlenk/data/scene_record.h"
#include "engines/vrlenk/world/object.h"
#include "engines/vrlenk/world/scene.h"

// The scenes' bytecode: condition lists, rule chains and instruction lists of 32-bit words, read from the
// scene's quest file.
//
// Word layout:
//   bit 31     S: in an instruction it selects set, assign, show or enable; in a condition term it
//              negates the term
//   bit 30     L, condition terms only: 1 ANDs the term with the value so far, 0 ORs it
//   bits 24-29 opcode
//   bits 0-23  operand, unsigned
// The word 0x7FFFFFFF ends every list and marks a rule without condition. Indexes count words; a list
// that runs off the end of its table ends there as at an end word.
namespace vrlenk {

inline constexpr std::uint32_t kScriptEnd = 0x7FFFFFFF;
inline constexpr std::uint32_t kScriptSign = 0x80000000u;
inline constexpr std::uint32_t kScriptAnd = 0x40000000u;

constexpr std::uint32_t ScriptOpcode(std::uint32_t word) {
    return (word >> 24) & 0x3F;
}
constexpr std::uint32_t ScriptOperand(std::uint32_t word) {
    return word & 0xFFFFFF;
}
constexpr bool ScriptSigned(std::uint32_t word) {
    return (word & kScriptSign) != 0;
}

// Opcodes of instructions; condition terms use 0x01, 0x03, 0x04 and 0x06 with the same meaning of the
// operand (flag, function, item, object).
enum ScriptOpcodes : std::uint32_t {
    kOpFlag = 0x01,
    kOpHeading = 0x02,
    kOpCall = 0x03,
    kOpItem = 0x04,
    kOpLayer = 0x05,
    kOpSelect = 0x06,
    kOpStart = 0x07,
    kOpInteraction = 0x08,
    kOpX = 0x09,
    kOpY = 0x0A,
};

// Why the last normal-mode run suspended.
enum ScriptWait : std::int32_t {
    kWaitNone = 0,
    kWaitObject = 1,  // an object's animation
    kWaitBlinds = 2,  // the blinds transition
    kWaitHero = 3,    // the hero's one-shot animation
    kWaitWave = 4,    // a script wave
};

// A rule chain follows at most this many links less one.
inline constexpr int kRuleLinks = 1000;
// A rule search reads at most this many condition words and records in all. The games' chains read a few
// dozen; without the bound, a file of long failing conditions linked in a ring would keep one search busy
// for seconds.
inline constexpr std::int64_t kRuleSearchWords = 100000;

// A normal-mode run goes back to the restart rule's list at most this many times; a list that leads back
// into itself (a restart rule whose list restarts again) would otherwise never end.
inline constexpr int kRunRestarts = 100;

// What the VM asks of the world; any may be empty.
struct ScriptHooks {
    // Starts the object's current resource; whether it started.
    std::function<bool(Object& object)> object_action;
    // Plays the bytes at offset and size of the scene's RES file; a non-zero handle while it plays.
    std::function<int(std::uint32_t offset, std::uint32_t size)> play_wave;
    // Told of a sound resource that is read from the RES file when needed.
    std::function<void(std::uint32_t offset, std::uint32_t size)> stream_wave;
};

struct WaveBlock {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;

    bool operator==(const WaveBlock&) const = default;
};

// Runs the scene's bytecode on the engine thread. One per game: the scene it is bound to is rebuilt in
// place at every scene entry. The objects it remembers are kept as indexes into the scene's object list
// and looked up afresh at every use, so none of them can outlive the list they point into.
class ScriptVM {
  public:
    explicit ScriptVM(Scene& scene, ScriptHooks hooks = {});

    // One condition term (0x01 flag set, 0x03 function answers non-zero, 0x04 item carried or held,
    // 0x06 object active), without its sign. False for any other opcode and for an operand past its table.
    bool EvalTerm(std::uint32_t word);
    // The condition list at `index`: strictly left to right, an AND term skipped while the value is false
    // and an OR term while it is true. An empty list is true.
    bool EvalCondition(std::int32_t index);
    // The rule that answers the chain starting at rule `index`, or none: a failing condition ends the
    // search unless the record's target is a negative link to the next record; a true (or absent)
    // condition on a link continues at rule -target. None past 999 links or kRuleSearchWords words read,
    // for an index outside the table and for a link that cannot be negated. The record lies in the scene's
    // rule table: callers copy it before they run anything.
    const QuestRule* FindRule(std::int32_t index);
    // Executes the instruction list at `index` in normal mode: -1 when it ran to its end (or a restart found
    // no rule, or it restarted kRunRestarts times: then with one warning line), else the index to resume
    // it at, with `status` telling why it waits.
    std::int32_t Run(std::int32_t index);
    // Executes the list at `index` for `object` (the object's own script): -1 at its end, else the index to
    // resume at once the object's hold has counted down.
    std::int32_t RunForObject(Object& object, std::int32_t index);

    // The remembered objects, looked up in the scene's current list; null when none or gone.
    Object* CurrentObject() { return ObjectAt(current_index); }
    Object* SyncObject() { return ObjectAt(sync_index); }
    Object* ActionObject() { return ObjectAt(action_index); }
    // The hold byte the script functions' waits add to: that of the object of the last object-mode run.
    std::uint8_t* HoldCounter();
    // No action object, or its animation has reached its last frame.
    bool ActionDone();
    // The scene was rebuilt: the hold, sync and action objects belonged to the old one. The current object
    // stays the one of `current_index` in the new scene.
    void SceneRebuilt();

    Scene& scene;
    std::function<int(std::uint32_t index)> call_function;
    ScriptHooks hooks;
    std::int32_t skip_count = 0;  // set by script functions: instructions to pass over after a call
    std::int32_t status = kWaitNone;
    bool restart = false;          // set by script functions 2 and 20
    std::int32_t hold_index = -1;  // the object of the last object-mode run
    std::int32_t current_index = -1;
    std::int32_t sync_index = -1;    // the object whose animation started together with a deferred wave
    std::int32_t action_index = -1;  // the current object at the last normal-mode start action
    bool sync_pending = false;       // the next sound is deferred and started with the next animation
    bool scale_selected = false;     // the perspective bit that select instructions give their object
    std::int32_t wave_result = 0;
    WaveBlock deferred_wave;

  private:
    // Whom an object-mode run acts on: an object of the scene by index, or a caller's own object.
    struct Target {
        std::int32_t index = -1;
        Object* loose = nullptr;
    };
    enum class Flow { kContinue, kSuspend };

    Object* ObjectAt(std::int32_t index);
    Object* Resolve(const Target& target) {
        return target.index >= 0 ? ObjectAt(target.index) : target.loose;
    }
    std::int32_t IndexOf(const Object& object) const;
    // The condition at `index`, counting the words read against `budget`; none once it runs out.
    std::optional<bool> Condition(std::int32_t index, std::int64_t& budget);
    std::int32_t Execute(std::int32_t index, const Target* object);
    Flow StartAction(std::uint32_t operand, std::int64_t at, std::int64_t& result);
    void Select(std::uint32_t operand, bool show, bool object_mode, Target& local, std::int32_t& x,
                std::int32_t& y, std::int32_t& layer);
};

}  // namespace vrlenk
