/*
 * Runs a dialog on an animation. A dialog is a script list of entries, each a list or tuple
 * holding an integer flag, an action text, and an animation name or sub-list. dialog_step walks
 * from dialog_index until an entry plays: a "$" action asks the script host for another list, an
 * action with a dot plays a sound with a synced talk animation, other text opens a choice menu,
 * and an empty action plays an unsynced talk animation. dialog_tick waits for the sound or the
 * talk animation and then advances, and dialog_choose takes the picked line and resumes. The
 * runtime comes from the tick context's hero scene.
 */
#include "engines/tamrel/world/dialog_runtime.h"

#include <string>

#include "engines/tamrel/media/sound_manager.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/script/dialog/dialog_script_host.h"
#include "engines/tamrel/world/anim_object.h"
#include "engines/tamrel/world/hero_scene.h"
#include "engines/tamrel/world/scene_registry.h"
#include "platform/log.h"

namespace tamrel {

using velkoran::LogLevel;

namespace {

// The talk animation a host's mult file is put on when a dialog names one the scene does not have.
constexpr std::string_view kSharedTalkAnim = "Talks";
// The frame interval set by set_talk_mult. Any positive interval also makes dialog_tick skip the
// object as a dialog.
constexpr std::int32_t kTalkFrameMs = 83;
// "$" functions that answer with further lists, one after another, before a step gives up: a pair of
// functions answering each other's place would otherwise call each other for good.
constexpr int kMaxCallsPerStep = 1000;

bool is_sequence(const DialogValueRef& value) {
    const DialogValue::Kind kind = value.kind();
    return value.complete() && (kind == DialogValue::Kind::List || kind == DialogValue::Kind::Tuple);
}

std::string_view entry_text(const DialogValueRef& entry, std::uint32_t index) {
    // An out-of-range index and a non-text item both give an empty view, which callers read as no
    // action or no animation.
    if (!is_sequence(entry) || entry.length() <= static_cast<std::int32_t>(index)) return {};
    const DialogValueRef item = entry.item(index);
    if (!item.complete() || item.kind() != DialogValue::Kind::Text) return {};
    return item.as_string();
}

// An entry that plays: a list or tuple whose item 0 is a non-zero integer.
bool entry_acts(const DialogValueRef& entry) {
    if (!is_sequence(entry) || entry.length() < 1) return false;
    const DialogValueRef flag = entry.item(0);
    return flag.complete() && flag.kind() == DialogValue::Kind::Int && flag.as_int() != 0;
}

// The hero scene passed in the tick context serves as the dialog runtime. When it is null, no talk
// animation and no host are found.
DialogRuntime* runtime_of(const AnimTickContext& context) {
    return context.heroes;
}

DialogScriptHost* host_of(const AnimTickContext& context) {
    DialogRuntime* runtime = runtime_of(context);
    return runtime != nullptr ? runtime->dialog_host() : nullptr;
}

DialogValueRef item_at(const DialogValueRef& list, std::int32_t index) {
    // A negative index gives an empty reference on the same backend instead of wrapping to a huge
    // unsigned index.
    if (index < 0) return {list.backend, nullptr};
    return list.item(static_cast<std::uint32_t>(index));
}

}  // namespace

std::string_view dialog_entry_action(const DialogValueRef& entry) {
    return entry_text(entry, 1);
}

std::string_view dialog_entry_anim(const DialogValueRef& entry) {
    return entry_text(entry, 2);
}

void AnimObject::set_dialog_list(const DialogValueRef& list, std::int32_t index) {
    // The new list is held before the old one goes: it may be an item of the old one.
    std::shared_ptr<void> held = list.hold();
    dialog_list = list;
    dialog_list_hold = std::move(held);
    dialog_index = index;
}

void AnimObject::set_dialog_entry(const DialogValueRef& entry) {
    dialog_entry = entry;
    dialog_entry_hold = entry.hold();
}

void AnimObject::set_talk_mult(std::string_view path, ResourceManager& resources) {
    // The script goes and the reader is reset before loading, so an empty path leaves the
    // animation with no mult at all.
    script.reset();
    frame_interval = kTalkFrameMs;
    mult_path.assign(path);
    reader.reset();
    if (!mult_path.empty()) reader = resources.load_mult(mult_path);
}

void AnimObject::start_talk(std::string_view anim, bool synced, const AnimTickContext& context) {
    DialogRuntime* runtime = runtime_of(context);
    if (runtime == nullptr) return;
    // A scene animation of that name is used as it is. Otherwise the host's base_search maps the
    // name to a mult path, which is loaded into the shared "Talks" animation.
    AnimObject* talk = runtime->find_anim(anim);
    if (talk == nullptr) {
        DialogScriptHost* host = runtime->dialog_host();
        if (host == nullptr) return;
        const std::string mult = host->base_search(anim);
        if (mult.empty()) return;
        talk = runtime->find_anim(kSharedTalkAnim);
        // A dialog cannot be its own talk animation: that would end it as a dialog.
        if (talk == nullptr || talk == this || context.resources == nullptr) return;
        talk->set_talk_mult(mult, *context.resources);
    }
    // A talk animation found by name may also be this dialog itself; starting it would restart
    // this object.
    if (talk == this) return;
    // synced is passed as the loop flag. With a sound, the talk animation loops until dialog_tick
    // stops it when the sound ends; without one, it plays once and dialog_tick waits for it to
    // stop.
    talk->start(1, -1, synced, std::nullopt, false);
    talk->talk_synced = synced;
}

void AnimObject::finish_dialog(const AnimTickContext& context) {
    stop();
    // The host may run a script that adds, starts or stops animations: nothing of this object after it.
    call_completion(host_of(context));
}

void AnimObject::dialog_step(const AnimTickContext& context) {
    DialogRuntime* runtime = runtime_of(context);
    SceneRegistry* registry = context.registry;
    // Entries looked at since the step began (or since a "$" answer moved it) without one that plays.
    std::int64_t passed = 0;
    int calls = 0;
    const auto pass_over = [&] {
        ++dialog_index;
        ++passed;
    };
    for (;;) {
        // An incomplete list stops the animation without a completion call, unlike finish_dialog.
        if (!dialog_list.complete()) {
            stop();
            return;
        }
        const std::int32_t length = dialog_list.length();
        // Example: three entries, none playing, loop on, starting at 1. Indexes 1, 2, 0 and 1 are
        // passed over, passed reaches 4, which is more than 3, and the dialog finishes.
        if (passed > length) {
            velkoran::log(
                LogLevel::Warning,
                "AnimObject::dialog_step: %s: a whole pass over the dialog list found nothing to play",
                name.c_str());
            finish_dialog(context);
            return;
        }
        // Past the end, a one-shot dialog completes. A looping one wraps without resetting passed,
        // so the wrap counts toward the whole-pass check.
        if (dialog_index >= length) {
            if (!loop) {
                finish_dialog(context);
                return;
            }
            dialog_index = 0;
            // An empty list that loops has nothing to pass over.
            if (length == 0) passed = 1;
            continue;
        }
        set_dialog_entry(item_at(dialog_list, dialog_index));
        if (!entry_acts(dialog_entry)) {
            pass_over();
            continue;
        }
        const std::string action(dialog_entry_action(dialog_entry));
        // A "$" action names a host dialog function (the text after the "$"). The function gets
        // the script's value and the entry's item 2, and it may answer with a list and a start
        // index to continue from.
        if (!action.empty() && action.front() == '$') {
            DialogScriptHost* host = host_of(context);
            if (host == nullptr) {
                pass_over();
                continue;
            }
            // The calling place is kept so that an answer pointing straight back at it is caught;
            // otherwise the same function would be called again forever.
            const DialogValueRef called_list = dialog_list;
            const std::int32_t called_index = dialog_index;
            const DialogValueRef arguments = script ? script->value_ref() : DialogValueRef{};
            const std::optional<DialogCallResult> answer =
                host->call_dialog(std::string_view(action).substr(1), arguments, dialog_entry.item(2));
            // The function may have stopped this dialog.
            if (!running) return;
            if (!answer || !answer->list.complete()) {
                pass_over();
                continue;
            }
            if (answer->list == called_list && answer->start == called_index) {
                velkoran::log(LogLevel::Warning,
                              "AnimObject::dialog_step: %s: '%s' answered the place it was called from",
                              name.c_str(), action.c_str());
                finish_dialog(context);
                return;
            }
            if (++calls > kMaxCallsPerStep) {
                velkoran::log(
                    LogLevel::Warning,
                    "AnimObject::dialog_step: %s: %d dialog functions answered in a row, nothing played",
                    name.c_str(), kMaxCallsPerStep);
                finish_dialog(context);
                return;
            }
            // A fresh list resets passed, but calls keeps counting across answers within this
            // step, which bounds chains at kMaxCallsPerStep.
            set_dialog_list(answer->list, answer->start);
            passed = 0;
            continue;
        }
        // An action with a dot is a sound file that plays once. The entry stays current, so
        // dialog_tick waits for the sound before moving on.
        if (action.find('.') != std::string::npos) {
            SoundManager::instance().play(action, false);
            const std::string anim(dialog_entry_anim(dialog_entry));
            if (!anim.empty()) start_talk(anim, true, context);
            return;
        }
        if (!action.empty()) {
            // Any other text opens a choice menu. A choice_start other than -1 marks the menu open
            // and makes dialog_tick wait for dialog_choose.
            choice_start = dialog_index;
            if (runtime != nullptr) runtime->set_cursor_visible(true, registry);
            choice_entries.clear();
            bool show = true;
            // The menu block runs over the following entries while each has a non-text item 0 and
            // a list as item 2. choice_entries collects the list index of each shown line. The
            // first line is always offered, since entry_acts required a non-zero flag; later lines
            // are offered only when their flag is non-zero. dialog_index ends on the first entry
            // outside the block.
            for (;;) {
                if (show && registry != nullptr) {
                    // A key without a text adds no line, so it answers for no line either.
                    if (registry->texts.dialog_set(dialog_entry_action(dialog_entry)))
                        choice_entries.push_back(dialog_index);
                }
                ++dialog_index;
                if (dialog_index >= length) break;
                set_dialog_entry(item_at(dialog_list, dialog_index));
                const DialogValueRef flag = dialog_entry.item(0);
                const DialogValueRef more = dialog_entry.item(2);
                if (!flag.complete() || flag.kind() == DialogValue::Kind::Text || !more.complete() ||
                    more.kind() != DialogValue::Kind::List) {
                    break;
                }
                show = flag.as_int() != 0;
            }
            if (registry != nullptr) registry->texts.dialog_show();
            return;
        }
        const std::string anim(dialog_entry_anim(dialog_entry));
        // An empty action with no animation plays nothing and is passed over.
        if (anim.empty()) {
            pass_over();
            continue;
        }
        // An empty action with an animation starts an unsynced talk that plays once, and
        // dialog_tick waits for it to stop.
        start_talk(anim, false, context);
        return;
    }
}

void AnimObject::dialog_tick(const AnimTickContext& context) {
    // Does nothing while stopped, paused, waiting on a choice, or while the object plays frames (a
    // positive frame_interval).
    if (!running || paused || frame_interval > 0 || choice_start != -1) return;
    // With no current entry, the step looks for the first entry that plays. That step may already
    // end the dialog, open a choice, or leave no entry.
    if (!dialog_entry.complete()) {
        dialog_step(context);
        if (choice_start != -1 || !running || !dialog_entry.complete()) return;
    }
    DialogRuntime* runtime = runtime_of(context);
    const std::string sound(dialog_entry_action(dialog_entry));
    const std::string anim(dialog_entry_anim(dialog_entry));
    const auto talk_anim = [&]() -> AnimObject* {
        if (runtime == nullptr) return nullptr;
        AnimObject* found = runtime->find_anim(anim);
        if (found == nullptr) found = runtime->find_anim(kSharedTalkAnim);
        return found != this ? found : nullptr;
    };
    if (!sound.empty()) {
        // Waits while the sound plays. Then the talk animation goes back to frame 1, is stepped
        // once at time 0 to show that frame, and is stopped.
        if (SoundManager::instance().is_playing(sound)) return;
        AnimObject* talk = anim.empty() ? nullptr : talk_anim();
        if (talk != nullptr) {
            // Rests on its first frame until the next speech.
            talk->talk_synced = false;
            talk->set_frame(1);
            if (context.registry != nullptr && context.resources != nullptr)
                talk->tick_mult(*context.registry, *context.resources, context, 0, host_of(context));
            talk->stop();
        }
    } else {
        // Without a sound, the dialog waits while its talk animation (or "Talks") is running.
        AnimObject* talk = talk_anim();
        if (talk == nullptr || talk->running) return;
    }
    // Moves past the finished entry and looks for the next one that plays.
    ++dialog_index;
    dialog_step(context);
}

void AnimObject::dialog_choose(const AnimTickContext& context, std::int32_t line) {
    // Acts only while a menu is open, and the menu's text lines are cleared first.
    if (choice_start == -1) return;
    SceneRegistry* registry = context.registry;
    if (registry != nullptr) registry->texts.dialog_set(std::nullopt);
    if (line >= 0 && static_cast<std::size_t>(line) < choice_entries.size()) {
        const std::int32_t chosen = choice_entries[static_cast<std::size_t>(line)];
        const DialogValueRef more = item_at(dialog_list, chosen).item(2);
        if (chosen < dialog_list.length() && more.complete() && more.kind() == DialogValue::Kind::List)
            set_dialog_list(more, 0);
    }
    choice_start = -1;
    if (DialogRuntime* runtime = runtime_of(context)) runtime->set_cursor_visible(false, registry);
    // The cursor is hidden before the step, which may open another menu and show it again.
    dialog_step(context);
}

}  // namespace tamrel
