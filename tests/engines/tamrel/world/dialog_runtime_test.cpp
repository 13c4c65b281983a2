// The dialog runtime: speech entries with their talk animations, animation-only entries, answer blocks
// in the "Dialog" box and the player's pick, "$" entries answered by the script side, the shared "Talks"
// animation, the end of a list, AStop in the middle of a speech, and the walks that must end: a looping
// list with nothing to play, a function answering its own place, keys without texts.
#include "engines/tamrel/world/dialog_runtime.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/tamrel/world/anim_world.h"
#include "engines/tamrel/world/hero_scene.h"
#include "engines/tamrel/world/text_object.h"
#include "format_writers/subtitles_writer.h"
#include "support/dialog_values.h"

namespace tamrel {
namespace {

using test::I;
using test::L;
using test::S;
using velkoran::LogLevel;
using velkoran::test::SubtitlesFileSpec;

// Sounds that speech entries play; sounds_ reports them as playing until end_sound is called.
constexpr const char* kKnock = "Sound\\ef_knock.wav";
constexpr const char* kLoop = "Sound\\ef_loop.wav";
constexpr const char* kHello = "Sound\\hello.wav";

// A script side that answers "$" calls with the test's function and talk animations from a table.
class FakeDialogHost final : public DialogScriptHost {
  public:
    // One record per call_dialog, with extra stored as a snapshot so it can be compared after the
    // step.
    struct DialogCall {
        std::string name;
        DialogValueRef arguments;
        DialogValue extra;
    };
    std::optional<DialogCallResult> call_dialog(std::string_view name, DialogValueRef arguments,
                                                DialogValueRef extra) override {
        dialog_calls.push_back({std::string(name), arguments, extra.snapshot()});
        // With no answer function the reply is std::nullopt, which the runtime treats as passing
        // over the "$" entry.
        return answer ? answer(name) : std::nullopt;
    }
    // Records each looked-up talk name and answers its mapped mult path, or an empty string for an
    // unknown name.
    std::string base_search(std::string_view name) override {
        searched.emplace_back(name);
        const auto found = mults.find(std::string(name));
        return found != mults.end() ? found->second : std::string();
    }
    // Receives the end-of-list notice: "" without a handler, or "Click_" plus the handler name.
    void call(std::string_view name) override { calls.emplace_back(name); }

    std::function<std::optional<DialogCallResult>(std::string_view)> answer;
    std::map<std::string, std::string> mults;
    std::vector<DialogCall> dialog_calls;
    std::vector<std::string> searched;
    std::vector<std::string> calls;
};

// Over AnimWorld, adds subtitles a1..a3, a hidden "Cursor" object, the fake host, and a "talk"
// animation built from the walk mult.
class DialogRuntimeTest : public test::AnimWorld {
  protected:
    void SetUp() override {
        SubtitlesFileSpec texts;
        for (const char* key : {"a1", "a2", "a3"})
            texts.records.emplace_back(key, std::u16string(u"answer ") + static_cast<char16_t>(key[1]));
        game_.resource(kSubtitlesResource, velkoran::test::subtitles_file_bytes(texts));
        test::AnimWorld::SetUp();
        ASSERT_TRUE(registry_.texts.load_subtitles(resources_, kSubtitlesResource));
        // The "Cursor" object starts hidden; answer blocks show it and a pick hides it again,
        // which cursor_shown reads.
        ASSERT_TRUE(registry_.add_stable("Cursor", 0, 0, false));
        heroes_.set_dialog_host(&host_);
        // Its walk mult has 14 chunks (see the animation-entry test), and it is the talk animation
        // that speech entries name.
        heroes_.add_anim("talk", test::kWalkMult, 10, nullptr, resources_);
    }

    AnimTickContext dialog_context() {
        return AnimTickContext{&heroes_, &registry_, &resources_, nullptr, clock_ms_};
    }
    // The dialog animation "dlg" over `list`, started; the same animation each time.
    AnimObject& start_dialog(DialogValue list, bool loop = false,
                             std::optional<std::string_view> handler = {}) {
        // The same "dlg" animation is reused across rows. A second call connects the new list
        // instead of adding "dlg" again, so the AnimObject& returned stays the same object.
        auto script = std::make_shared<DialogScript>();
        script->value = std::move(list);
        if (heroes_.find_anim("dlg") != nullptr)
            heroes_.connect("dlg", script);
        else
            heroes_.add_anim("dlg", "", 0, script, resources_);
        AnimObject* dialog = heroes_.find_anim("dlg");
        EXPECT_NE(dialog, nullptr);
        // Starts "dlg" with the given loop and end handler; the handler decides the name the host
        // is told at the end.
        heroes_.a_start(1, "dlg", loop, handler, -1);
        return *dialog;
    }
    // One frame, 100 ms after the last.
    void frame() {
        // Each frame advances the clock 100 ms before ticking, so intervals of 10 ms pass on every
        // frame.
        clock_ms_ += 100;
        heroes_.anims().tick(dialog_context());
    }
    // Hands the picked line to every animation waiting on an answer block; -1 is a click beside
    // the lines.
    void choose(std::int32_t line) { heroes_.anims().choose_all(dialog_context(), line); }
    AnimObject& talk() { return *heroes_.find_anim("talk"); }
    std::u16string dialog_text() { return registry_.texts.dialog_object()->text; }
    bool cursor_shown() { return registry_.find("Cursor")->visible; }

    FakeDialogHost host_;
    HeroScene heroes_;
    std::int32_t clock_ms_ = 1000;
};

TEST_F(DialogRuntimeTest, AListWithNothingToPlayEndsAtTheFirstTickAndTellsTheHost) {
    struct Row {
        const char* what;
        DialogValue list;
        std::optional<std::string_view> handler;
        std::vector<std::string> told;
    };
    // Entries with flag 0, entries that are not lists, empty entries, string flags and entries
    // with neither sound nor talk name all play nothing. A single tick therefore reaches the end
    // and tells the host "" or "Click_Done".
    const Row rows[] = {
        {"flags 0", L({L({I(0), S(kKnock)}), L({I(0), S("a1"), L({})})}), std::nullopt, {""}},
        {"no lists, an empty one, a text flag",
         L({I(5), S("x"), L({}), L({S("1"), S(kKnock)})}),
         "Done",
         {"Click_Done"}},
        {"an empty list", L({}), std::nullopt, {""}},
        {"entries without action or talk animation",
         L({L({I(1)}), L({I(1), S(""), S("")}), L({I(1), I(7)})}),
         std::nullopt,
         {""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        host_.calls.clear();
        AnimObject& dialog = start_dialog(row.list, false, row.handler);
        frame();
        EXPECT_FALSE(dialog.running);
        EXPECT_EQ(host_.calls, row.told);
        // Running out of entries is a normal end and must not log a dialog_step warning.
        EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "AnimObject::dialog_step"), 0)
            << "a list played out is no fault";
    }
}

TEST_F(DialogRuntimeTest, ASpeechRunsItsTalkAnimationLoopedUntilTheSoundEndsThenLeavesItOnFrameOne) {
    AnimObject& dialog = start_dialog(L({L({I(1), S(kKnock), S("talk")}), L({I(1), S(kLoop)})}));
    frame();
    EXPECT_TRUE(sounds_.is_playing(kKnock));
    EXPECT_TRUE(talk().running);
    EXPECT_TRUE(talk().loop);
    EXPECT_TRUE(talk().talk_synced);
    for (int i = 0; i < 20; ++i)
        frame();
    // The dialog stays on entry 0 for as long as kKnock plays, whatever the talk animation does.
    EXPECT_EQ(dialog.dialog_index, 0) << "waits while the sound plays";
    EXPECT_TRUE(talk().running) << "looped past its 14 chunks";

    // Once the sound ends, the next frame stops the talk animation on its first frame and moves to
    // entry 1. Entry 1 has no talk name, so only kLoop plays.
    end_sound(kKnock);
    frame();
    EXPECT_FALSE(talk().running);
    EXPECT_FALSE(talk().talk_synced);
    EXPECT_EQ(shown("left"), 1) << "rests on its first frame";
    EXPECT_EQ(dialog.dialog_index, 1);
    EXPECT_TRUE(sounds_.is_playing(kLoop)) << "a speech without talk animation";
    frame();
    EXPECT_TRUE(dialog.running);
    end_sound(kLoop);
    EXPECT_TRUE(host_.calls.empty());
    // The host is told only on the frame after the last speech's sound has ended.
    frame();
    EXPECT_FALSE(dialog.running);
    EXPECT_EQ(host_.calls, std::vector<std::string>{""});
}

TEST_F(DialogRuntimeTest, AnAnimationEntryWaitsUntilItsAnimationStopsByItself) {
    // An empty sound with a talk name makes an animation entry. The animation runs once, not
    // looped, and the dialog waits for it to stop.
    AnimObject& dialog = start_dialog(L({L({I(1), S(""), S("talk")}), L({I(1), S(kKnock)})}));
    frame();
    EXPECT_TRUE(talk().running);
    EXPECT_FALSE(talk().loop);
    int frames = 1;
    while (talk().running && frames < 100) {
        EXPECT_EQ(dialog.dialog_index, 0);
        frame();
        ++frames;
    }
    // Frame 1 started it; 14 chunks at one per 100 ms frame plus the ending frame make 15.
    EXPECT_EQ(frames, 15) << "its 14 chunks, one a frame, then the end";
    frame();
    EXPECT_EQ(dialog.dialog_index, 1);
    EXPECT_TRUE(sounds_.is_playing(kKnock));
}

TEST_F(DialogRuntimeTest, AnUnknownTalkAnimationPlaysOnTalksWithTheHostsMult) {
    heroes_.add_anim("Talks", "", 12, std::make_shared<DialogScript>(), resources_);
    host_.mults["hero_talk"] = test::kWalkMult;
    // "hero_talk" is no animation, so the host's base_search supplies a mult that plays on the
    // shared "Talks" animation.
    start_dialog(L({L({I(1), S(kKnock), S("hero_talk")})}));
    frame();
    EXPECT_EQ(host_.searched, std::vector<std::string>{"hero_talk"});
    AnimObject& talks = *heroes_.find_anim("Talks");
    EXPECT_TRUE(talks.running);
    EXPECT_EQ(talks.mult_path, test::kWalkMult);
    // 83 is 1000 / 12 rounded down, with 12 the number "Talks" was added with. Running from a mult
    // leaves it with a reader and no script.
    EXPECT_EQ(talks.frame_interval, 83);
    EXPECT_EQ(talks.script, nullptr);
    EXPECT_NE(talks.reader, nullptr);

    // Without a host nothing is searched, but the speech plays.
    heroes_.set_dialog_host(nullptr);
    talks.stop();
    end_sound(kKnock);
    start_dialog(L({L({I(1), S(kHello), S("other_talk")})}));
    frame();
    EXPECT_EQ(host_.searched.size(), 1u);
    EXPECT_FALSE(talks.running);
    EXPECT_TRUE(sounds_.is_playing(kHello));
}

// Three answer entries flagged 1, 0 and 1 show two lines; each pick plays its own continuation, a click
// beside the lines goes on after the block.
TEST_F(DialogRuntimeTest, AnAnswerBlockShowsItsLinesAndThePickPlaysItsContinuation) {
    const DialogValue list =
        L({L({I(1), S("a1"), L({L({I(1), S(kKnock)})})}), L({I(0), S("a2"), L({L({I(1), S(kHello)})})}),
           L({I(1), S("a3"), L({L({I(1), S(kLoop)})})}), L({I(1), S(kHello)})});
    struct Row {
        std::int32_t line;
        const char* plays;
    };
    for (const Row& row : {Row{1, kLoop}, Row{0, kKnock}, Row{-1, kHello}, Row{2, kHello}}) {
        SCOPED_TRACE(row.line);
        sounds_.stop_all();
        EXPECT_FALSE(heroes_.cursor_visible()) << "no answers wait";
        AnimObject& dialog = start_dialog(list);
        frame();
        EXPECT_EQ(dialog_text(), u"answer 1\nanswer 3");
        EXPECT_EQ(dialog.choice_start, 0);
        EXPECT_EQ(dialog.choice_entries, (std::vector<std::int32_t>{0, 2}));
        EXPECT_TRUE(heroes_.cursor_visible());
        EXPECT_TRUE(cursor_shown());
        frame();
        // While the block waits, dialog_index already points past it at entry 3 and ticks do not
        // move it.
        EXPECT_EQ(dialog.dialog_index, 3) << "ticks wait for the pick";

        // A pick clears the "Dialog" text, hides the cursor and ends the block (choice_start -1)
        // before the continuation starts.
        choose(row.line);
        EXPECT_EQ(dialog_text(), u"");
        EXPECT_FALSE(cursor_shown());
        EXPECT_FALSE(heroes_.cursor_visible());
        EXPECT_EQ(dialog.choice_start, -1);
        EXPECT_TRUE(sounds_.is_playing(row.plays));
        EXPECT_TRUE(dialog.running);
    }
}

TEST_F(DialogRuntimeTest, ABlockEndsAtAnEntryThatIsNoAnswer) {
    struct Row {
        const char* what;
        DialogValue after;
        const char* plays;           // after a click beside the lines
        std::u16string lines_after;  // or the block that follows
    };
    // A string flag is no answer and plays nothing. A speech entry ends the block and plays after
    // the click. An entry whose item 2 is no list ends the first block, and after the click it is
    // shown as a block of its own.
    const Row rows[] = {
        {"item 0 a text", L({S("1"), S("a2"), L({})}), nullptr, u""},
        {"no item 2", L({I(1), S(kKnock)}), kKnock, u""},
        {"item 2 not a list", L({I(1), S("a2"), I(5)}), nullptr, u"answer 2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sounds_.stop_all();
        AnimObject& dialog = start_dialog(L({L({I(1), S("a1"), L({})}), row.after}));
        frame();
        EXPECT_EQ(dialog_text(), u"answer 1");
        EXPECT_EQ(dialog.dialog_index, 1);
        choose(-1);
        if (row.plays != nullptr) {
            EXPECT_TRUE(sounds_.is_playing(row.plays));
        }
        EXPECT_EQ(dialog_text(), row.lines_after);
    }
}

// A key without a text shows no line and answers for none: the lines after it keep their own entries.
TEST_F(DialogRuntimeTest, AnAnswerWithoutTextIsLeftOutOfTheChoices) {
    // "no_text" has no subtitle, so it gets no line, and choice_entries skips index 1.
    AnimObject& dialog = start_dialog(
        L({L({I(1), S("a1"), L({L({I(1), S(kKnock)})})}), L({I(1), S("no_text"), L({L({I(1), S(kHello)})})}),
           L({I(1), S("a3"), L({L({I(1), S(kLoop)})})})}));
    frame();
    EXPECT_EQ(dialog_text(), u"answer 1\nanswer 3");
    EXPECT_EQ(dialog.choice_entries, (std::vector<std::int32_t>{0, 2}));
    choose(1);
    EXPECT_TRUE(sounds_.is_playing(kLoop)) << "the second line is the third entry's";
    EXPECT_FALSE(sounds_.is_playing(kHello));
}

TEST_F(DialogRuntimeTest, ADollarEntryCallsTheFunctionAndGoesOnWhereItAnswers) {
    // Item 3 of this list is kLoop; items 1 and 2 are plain numbers.
    const DialogValue other = L({L({I(1), S(kHello)}), I(0), I(0), L({I(1), S(kLoop)})});
    host_.answer = [&](std::string_view name) -> std::optional<DialogCallResult> {
        if (name != "answer") return std::nullopt;
        // The answer sends the dialog on to index 3 of `other`.
        return DialogCallResult{NativeDialogBackend::ref(other), 3};
    };
    // The name after "$" goes to the host. arguments is the dialog's own list, and extra is the
    // entry's item 2.
    AnimObject& dialog = start_dialog(L({L({I(1), S("$answer"), L({I(7), S("x")})}), L({I(1), S(kKnock)})}));
    frame();
    ASSERT_EQ(host_.dialog_calls.size(), 1u);
    EXPECT_EQ(host_.dialog_calls[0].name, "answer");
    EXPECT_EQ(host_.dialog_calls[0].arguments, dialog.script->value_ref());
    EXPECT_EQ(host_.dialog_calls[0].extra, L({I(7), S("x")}));
    EXPECT_TRUE(sounds_.is_playing(kLoop)) << "item 3 of the answered list";
    EXPECT_EQ(dialog.dialog_index, 3);

    // An answer that is no list and index passes over the entry, as does a "$" entry without a host.
    for (DialogScriptHost* host :
         {static_cast<DialogScriptHost*>(&host_), static_cast<DialogScriptHost*>(nullptr)}) {
        heroes_.set_dialog_host(host);
        sounds_.stop_all();
        host_.dialog_calls.clear();
        AnimObject& passed = start_dialog(L({L({I(1), S("$nothing")}), L({I(1), S(kKnock)})}));
        frame();
        EXPECT_EQ(host_.dialog_calls.size(), host != nullptr ? 1u : 0u);
        EXPECT_TRUE(sounds_.is_playing(kKnock));
        EXPECT_EQ(passed.dialog_index, 1);
    }
}

// Walks that would never end inside one step: each ends with one warning, stopped, the host told.
TEST_F(DialogRuntimeTest, AStepThatCannotFindAnythingToPlayEnds) {
    DialogValue cycle = L({L({I(1), S("$first")}), L({I(1), S("$second")})});
    // "self" answers the exact list and index it was called from. "first" and "second" send each
    // other back and forth within `cycle`.
    host_.answer = [&](std::string_view name) -> std::optional<DialogCallResult> {
        const AnimObject* dialog = heroes_.find_anim("dlg");
        if (name == "self") return DialogCallResult{dialog->dialog_list, dialog->dialog_index};
        if (name == "first") return DialogCallResult{NativeDialogBackend::ref(cycle), 1};
        if (name == "second") return DialogCallResult{NativeDialogBackend::ref(cycle), 0};
        return std::nullopt;
    };
    struct Row {
        const char* what;
        DialogValue list;
        bool loop;
        const char* warning;
    };
    // A looping list that plays nothing in a whole pass, a function answering its own place, and
    // an endless chain of function answers. Each ends the step with exactly one warning, the
    // animation stops, and the host is told "".
    const Row rows[] = {
        {"a looping empty list", L({}), true, "a whole pass over the dialog list found nothing to play"},
        {"a looping list of flags 0", L({L({I(0), S(kKnock)}), L({I(1)}), I(3)}), true,
         "a whole pass over the dialog list found nothing to play"},
        {"a function answering its own place", L({L({I(0)}), L({I(1), S("$self")})}), false,
         "'$self' answered the place it was called from"},
        {"two functions answering each other", L({L({I(1), S("$first")})}), true,
         "1000 dialog functions answered in a row, nothing played"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        host_.calls.clear();
        // A recorder made per row keeps each row's warning count to that row only.
        velkoran::test::LogRecorder log;
        AnimObject& dialog = start_dialog(row.list, row.loop);
        frame();
        EXPECT_FALSE(dialog.running);
        EXPECT_EQ(host_.calls, std::vector<std::string>{""});
        EXPECT_EQ(log.count_starting_with(LogLevel::Warning, "AnimObject::dialog_step: dlg: "), 1)
            << log.dump();
        EXPECT_GE(log.find(LogLevel::Warning, row.warning), 0) << log.dump();
    }
}

TEST_F(DialogRuntimeTest, ALoopingDialogStartsItsListAgain) {
    // Entry 0 has flag 0, so each pass plays only entry 1.
    AnimObject& dialog = start_dialog(L({L({I(0)}), L({I(1), S(kKnock)})}), true);
    frame();
    end_sound(kKnock);
    // After kKnock ends, a looping dialog wraps to the start, skips entry 0 and plays entry 1
    // again. It is not the end of the list, so the host hears nothing.
    frame();
    EXPECT_TRUE(dialog.running);
    EXPECT_EQ(dialog.dialog_index, 1) << "round again to the one entry that plays";
    EXPECT_TRUE(sounds_.is_playing(kKnock));
    EXPECT_TRUE(host_.calls.empty());
}

TEST_F(DialogRuntimeTest, AStopInASpeechStopsTheSoundAndWindsTheTalkAnimationUp) {
    AnimObject& dialog = start_dialog(L({L({I(1), S(kKnock), S("talk")}), L({I(1), S(kLoop)})}));
    for (int i = 0; i < 5; ++i)
        frame();
    ASSERT_TRUE(talk().running);
    // Stopping mid-speech silences kKnock and stops the talk animation on its first frame. It is
    // no end of the list, so no entry follows and the host is not told.
    EXPECT_EQ(heroes_.a_stop("dlg", dialog_context()), 1);
    EXPECT_FALSE(dialog.running);
    EXPECT_FALSE(sounds_.is_playing(kKnock));
    EXPECT_FALSE(talk().running);
    EXPECT_EQ(shown("left"), 1) << "wound up onto its first frame";
    frame();
    EXPECT_FALSE(sounds_.is_playing(kLoop)) << "the dialog goes no further";
    EXPECT_TRUE(host_.calls.empty()) << "a stop is no end of the list";

    // Stopped in an answer block, the talk animation is not the dialog's to stop.
    heroes_.a_start(1, "talk", true, std::nullopt, -1);
    start_dialog(L({L({I(1), S("a1"), L({})})}));
    frame();
    heroes_.a_stop("dlg", dialog_context());
    EXPECT_TRUE(talk().running);
}

}  // namespace
}  // namespace tamrel
