/*
 * Interprets the scene's bytecode. Execute walks scene.code word by word and applies each opcode
 * either to the scene's registers and objects (normal mode, Run) or to one target object and its
 * local position (object mode, RunForObject). Conditions are chains of terms in scene.conditions,
 * linked by AND or OR and read strictly left to right. FindRule walks the rule table under a word
 * budget and a link limit, so a looping table still ends. Starting a resource in normal mode can
 * suspend the list: status is set and the resume index returned. A restart request set during a
 * call sends the list to the restart rule.
 */
#include "engines/vrlenk/script/script_vm.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <utility>
#include <vector>

#include "engines/vrlenk/log/engine_log.h"

namespace vrlenk {

namespace {

// The object flags a newly started resource leaves alone: bit 7, active, pooled frame and perspective.
constexpr std::uint8_t kFlagsKeptByStart = 0xD8;

// An out-of-range read answers kScriptEnd, so a list running off its table simply ends.
std::uint32_t WordAt(const std::vector<std::uint32_t>& table, std::int64_t index) {
    if (index < 0 || index >= static_cast<std::int64_t>(table.size())) return kScriptEnd;
    return table[static_cast<std::size_t>(index)];
}

bool IsEnd(std::int32_t condition) {
    return static_cast<std::uint32_t>(condition) == kScriptEnd;
}

// Indices run as int64 inside the VM and are capped at INT_MAX when returned.
std::int32_t ResultIndex(std::int64_t index) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(index, INT_MAX));
}

void PlaceStarted(Object& object, std::uint32_t resource, std::uint8_t kind, std::int32_t layer,
                  std::int32_t x, std::int32_t y) {
    // The resource, layer and position are narrowed to the object's field widths.
    object.flags = static_cast<std::uint8_t>((object.flags & kFlagsKeptByStart) | kind);
    object.resource = static_cast<std::int16_t>(resource);
    object.layer = static_cast<std::int8_t>(layer);
    object.x = static_cast<std::int16_t>(x);
    object.y = static_cast<std::int16_t>(y);
}

}  // namespace

ScriptVM::ScriptVM(Scene& bound, ScriptHooks script_hooks) : scene(bound), hooks(std::move(script_hooks)) {}

Object* ScriptVM::ObjectAt(std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= scene.objects.size()) return nullptr;
    return &scene.objects[static_cast<std::size_t>(index)];
}

std::int32_t ScriptVM::IndexOf(const Object& object) const {
    const std::vector<Object>& objects = scene.objects;
    // std::less gives a total order on pointers, so an object outside the vector can be compared
    // and answers -1.
    const std::less<const Object*> before;
    if (objects.empty() || before(&object, objects.data()) ||
        !before(&object, objects.data() + objects.size()))
        return -1;
    return static_cast<std::int32_t>(&object - objects.data());
}

std::uint8_t* ScriptVM::HoldCounter() {
    Object* object = ObjectAt(hold_index);
    // The hold counter is that of the object the object-mode run is for; -1 or a stale index gives
    // null.
    return object != nullptr ? &object->hold : nullptr;
}

bool ScriptVM::ActionDone() {
    const Object* object = ActionObject();
    return object == nullptr || object->Ended();
}

void ScriptVM::SceneRebuilt() {
    // The stored indices may point at different objects after a rebuild, so all three are
    // forgotten.
    hold_index = -1;
    sync_index = -1;
    action_index = -1;
}

bool ScriptVM::EvalTerm(std::uint32_t word) {
    const std::uint32_t n = ScriptOperand(word);
    switch (ScriptOpcode(word)) {
        case kOpFlag:
            // A flag past the table reads false.
            return n < scene.script_flags.size() && scene.script_flags[n] != 0;
        case kOpCall:
            // Without call_function a call term is false.
            return call_function && call_function(n) != 0;
        case kOpItem: {
            if (n >= scene.items.size()) return false;
            const SceneItem& item = scene.items[n];
            // Without the item test the term asks whether the item is carried. With it, the item
            // must be on the pointer (route_state 2) and be the held item.
            if (scene.item_test_held == 0) return (item.state & kItemCarried) != 0;
            return scene.route_state == 2 && item.id == static_cast<std::uint32_t>(scene.held_item);
        }
        case kOpSelect: {
            const Object* object = ObjectAt(static_cast<std::int32_t>(n));
            return object != nullptr && object->Active();
        }
        default:
            return false;
    }
}

bool ScriptVM::EvalCondition(std::int32_t index) {
    std::int64_t unbounded = INT64_MAX;  // one list reads at most the whole table
    return *Condition(index, unbounded);
}

std::optional<bool> ScriptVM::Condition(std::int32_t index, std::int64_t& budget) {
    bool value = true;
    for (std::int64_t i = index;; ++i) {
        // Every word read costs one unit of the caller's budget; running out answers nullopt.
        if (--budget < 0) return std::nullopt;
        const std::uint32_t word = WordAt(scene.conditions, i);
        if (word == kScriptEnd) return value;
        const bool and_link = (word & kScriptAnd) != 0;
        // The AND bit links a term to the value so far, and a term is evaluated only when that bit
        // equals the value. Example: the value is true and an OR word comes next, so it is
        // skipped; had the value been false, it would be evaluated.
        if (and_link != value) continue;  // false AND x, true OR x: the value stands
        // The sign bit negates the term.
        value = EvalTerm(word) != ScriptSigned(word);
    }
}

const QuestRule* ScriptVM::FindRule(std::int32_t index) {
    std::int64_t r = index;
    // One budget covers the whole search, rule words and condition words alike.
    std::int64_t budget = kRuleSearchWords;
    const auto inside = [this](std::int64_t at) {
        return at >= 0 && at < static_cast<std::int64_t>(scene.rules.size());
    };
    for (int links = kRuleLinks;;) {
        for (;;) {
            if (!inside(r) || --budget < 0) return nullptr;
            const QuestRule rule = scene.rules[static_cast<std::size_t>(r)];
            // An end condition has no test, so this rule is taken.
            if (IsEnd(rule.condition)) break;
            const std::optional<bool> holds = Condition(rule.condition, budget);
            if (!holds) return nullptr;
            if (*holds) break;
            // A failing rule with a code target ends the search; only a negative target lets the
            // next rule be tried.
            if (rule.target >= 0) return nullptr;
            ++r;
        }
        // Read again: the condition's functions may have changed the table.
        if (!inside(r)) return nullptr;
        const QuestRule& rule = scene.rules[static_cast<std::size_t>(r)];
        // A taken rule with target 0 or more names a code index. A negative target links to rule
        // -target, except INT_MIN, which ends the search.
        if (rule.target >= 0) return &rule;
        if (rule.target == INT_MIN) return nullptr;
        r = -static_cast<std::int64_t>(rule.target);
        // At most kRuleLinks rules are entered through links, which bounds a cycle of linked
        // rules.
        if (--links == 0) return nullptr;
    }
}

std::int32_t ScriptVM::Run(std::int32_t index) {
    return Execute(index, nullptr);
}

std::int32_t ScriptVM::RunForObject(Object& object, std::int32_t index) {
    const std::int32_t at = IndexOf(object);
    // An object outside scene.objects is carried by pointer instead of by index.
    const Target target = at >= 0 ? Target{at, nullptr} : Target{-1, &object};
    return Execute(index, &target);
}

void ScriptVM::Select(std::uint32_t operand, bool show, bool object_mode, Target& local, std::int32_t& x,
                      std::int32_t& y, std::int32_t& layer) {
    const auto n = static_cast<std::int32_t>(operand);
    Object* object = ObjectAt(n);
    if (object == nullptr) return;
    // In object mode the selected object becomes the local target and its position the local
    // registers; in normal mode it becomes the current object and fills the scene registers.
    if (object_mode) {
        local = Target{n, nullptr};
        x = object->x;
        y = object->y;
        layer = object->layer;
    } else {
        current_index = n;
        // While an AwaitSync is pending, the selected object also becomes the sync object.
        if (sync_pending) sync_index = n;
        scene.reg_layer = object->layer;
        scene.reg_x = object->x;
        scene.reg_y = object->y;
    }
    // The perspective bit follows the scale selection at the time of the select.
    if (scale_selected) {
        object->flags |= kObjectPerspective;
    } else {
        object->flags &= static_cast<std::uint8_t>(~kObjectPerspective);
    }
    if (show) {
        object->flags |= kObjectActive;
        return;
    }
    object->flags &= static_cast<std::uint8_t>(~kObjectActive);
    // Hiding the focused object also clears the focus.
    if (scene.focus_object == object) {
        scene.focus_object = nullptr;
        scene.focus_index = -1;
    }
}

ScriptVM::Flow ScriptVM::StartAction(std::uint32_t operand, std::int64_t at, std::int64_t& result) {
    // An unknown resource is ignored.
    if (operand >= scene.resources.size()) return Flow::kContinue;
    const SceneResource& resource = scene.resources[operand];
    const std::uint8_t kind = resource.kind;
    const WaveBlock block{resource.offset, resource.size};
    const bool sound = (kind & kResourceTypeMask) == kResourceSound;

    Object* current = CurrentObject();
    // Recorded for ActionDone, which tests this object's animation.
    action_index = current != nullptr ? current_index : -1;
    // With no current object only a sound can start, so anything else drops a pending sync.
    if (current == nullptr && !sound) {
        sync_pending = false;
        return Flow::kContinue;
    }
    if (current != nullptr) {
        // The current object is still busy: result is this word, so the start is retried on
        // resume.
        if (current->hold == 0 && !current->Ended()) {
            // Runs again on resume, once the animation has ended.
            status = kWaitObject;
            result = at;
            return Flow::kSuspend;
        }
        if (!sound) {
            PlaceStarted(*current, operand, kind, scene.reg_layer, scene.reg_x, scene.reg_y);
            current->hold = 0;
            // An action the hook refuses also drops the sync.
            if (hooks.object_action && !hooks.object_action(*current)) {
                sync_pending = false;
                return Flow::kContinue;
            }
            if (sync_pending) {
                // The deferred wave (saved by an earlier sound start, or the empty block) plays
                // with the animation. A nonzero answer means a wave plays, and the list waits for
                // it.
                wave_result = hooks.play_wave ? hooks.play_wave(deferred_wave.offset, deferred_wave.size) : 0;
                if (wave_result != 0) {
                    status = kWaitWave;
                    sync_index = CurrentObject() != nullptr ? current_index : -1;
                    result = at + 1;
                    return Flow::kSuspend;
                }
                sync_pending = false;
            }
            // Otherwise the list waits for the animation and resumes after this word.
            status = kWaitObject;
            result = at + 1;
            return Flow::kSuspend;
        }
    }

    // The streaming hook runs whenever the streamed bit is set, whether or not the wave is
    // deferred.
    if ((kind & kResourceStreamed) != 0 && hooks.stream_wave) hooks.stream_wave(block.offset, block.size);
    if (sync_pending) {
        // During a sync the sound is saved to play with the next animation start instead of now.
        deferred_wave = block;
        return Flow::kContinue;
    }
    wave_result = hooks.play_wave ? hooks.play_wave(block.offset, block.size) : 0;
    if (wave_result == 0) return Flow::kContinue;
    status = kWaitWave;
    result = at + 1;
    return Flow::kSuspend;
}

std::int32_t ScriptVM::Execute(std::int32_t start, const Target* run_for) {
    const bool object_mode = run_for != nullptr;
    std::int64_t i = start;
    int restarts = 0;
    for (;;) {
        // Normal mode clears restart on each pass; object mode leaves it alone.
        if (!object_mode) restart = false;
        Target local;
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::int32_t layer = 0;
        if (object_mode) {
            local = *run_for;
            // The Hold functions called in this run add to the target's counter.
            hold_index = run_for->index;
            if (const Object* object = Resolve(local)) {
                x = object->x;
                y = object->y;
                layer = object->layer;
            }
        }

        bool restarting = false;
        while (!restarting) {
            const std::uint32_t word = WordAt(scene.code, i);
            // The list's end, or a read past the code, answers -1: the list ran to completion.
            if (word == kScriptEnd) return -1;
            const std::uint32_t n = ScriptOperand(word);
            const bool s = ScriptSigned(word);
            switch (ScriptOpcode(word)) {
                case kOpFlag:
                    if (n < scene.script_flags.size()) scene.script_flags[n] = s ? 1 : 0;
                    break;
                case kOpHeading:
                    scene.reg_heading = static_cast<std::int32_t>(n);
                    break;
                case kOpCall: {
                    // Reset before each call, so only this call's skip is applied, clamped to the
                    // code's size.
                    skip_count = 0;
                    if (call_function) {
                        call_function(n);
                        i += std::clamp<std::int64_t>(skip_count, 0,
                                                      static_cast<std::int64_t>(scene.code.size()));
                    }
                    if (object_mode) {
                        const Object* object = Resolve(*run_for);
                        if (object == nullptr) return -1;  // the scene lost the object during the call
                        // A hold set during the call ends the object run, answering the index to
                        // continue from.
                        if (object->hold != 0) return ResultIndex(i + 1);
                    } else if (restart) {
                        if (scene.restart_rule < 0) return -1;
                        // More than kRunRestarts restarts in one run are logged and end it.
                        if (++restarts > kRunRestarts) {
                            Log("[warn] script: list %d restarted more than %d times; it ends there\n", start,
                                kRunRestarts);
                            return -1;
                        }
                        const QuestRule* rule = FindRule(scene.restart_rule);
                        if (rule == nullptr) return -1;
                        i = rule->target;
                        restarting = true;
                        break;
                    } else if (status != kWaitNone) {
                        // A call that set a wait suspends the list, which resumes at the next
                        // word.
                        return ResultIndex(i + 1);
                    }
                    break;
                }
                case kOpItem:
                    if (n < scene.items.size()) {
                        std::uint8_t& state = scene.items[n].state;
                        state = static_cast<std::uint8_t>(s ? state | kItemCarried : state & ~kItemCarried);
                    }
                    break;
                case kOpLayer:
                    scene.reg_layer = static_cast<std::int32_t>(n);
                    break;
                case kOpSelect:
                    Select(n, s, object_mode, local, x, y, layer);
                    break;
                case kOpStart:
                    if (!object_mode) {
                        std::int64_t result = -1;
                        if (StartAction(n, i, result) == Flow::kSuspend) return ResultIndex(result);
                    } else if (Object* target = Resolve(local);
                               target != nullptr && n < scene.resources.size()) {
                        // Object mode places the target at the local registers and never waits.
                        PlaceStarted(*target, n, scene.resources[n].kind, layer, x, y);
                        if (hooks.object_action) (void)hooks.object_action(*target);
                    }
                    break;
                case kOpInteraction: {
                    const auto key = static_cast<std::int32_t>(n);
                    std::int32_t k = FindInteraction(scene.interactions, key);
                    // The entry is found by the key or its negation; the sign of the stored key
                    // records the switch.
                    if (k < 0) k = FindInteraction(scene.interactions, -key);
                    if (k >= 0) {
                        std::int32_t& found = scene.interactions[static_cast<std::size_t>(k)].key;
                        const std::int32_t magnitude = found < 0 ? -found : found;  // found is +-key
                        found = s ? magnitude : -magnitude;
                    }
                    break;
                }
                case kOpX:
                case kOpY: {
                    const bool horizontal = ScriptOpcode(word) == kOpX;
                    if (object_mode) {
                        std::int32_t& local_at = horizontal ? x : y;
                        // A signed word sets the position, an unsigned one subtracts from it. The
                        // object-mode result is cut to int16 (local x 10 and n 30 give -20), while
                        // a scene register wraps as uint32.
                        local_at = s ? static_cast<std::int32_t>(n)
                                     : static_cast<std::int16_t>(local_at - static_cast<std::int16_t>(n));
                    } else {
                        std::int32_t& reg = horizontal ? scene.reg_x : scene.reg_y;
                        reg = s ? static_cast<std::int32_t>(n)
                                : static_cast<std::int32_t>(static_cast<std::uint32_t>(reg) - n);
                    }
                    break;
                }
                default:
                    break;
            }
            // After a restart, i already points at the rule's target and must not be advanced.
            if (!restarting) ++i;
        }
    }
}

}  // namespace vrlenk
