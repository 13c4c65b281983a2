/*
 * Tests DialogScript, which turns a list of four-item lists into FrameCue records, saves itself
 * and loads itself back. When saving, it writes its cues if it has any, else a snapshot of its
 * live value, else the value it stores. Loading reads one DialogValue, leaves the cues empty and
 * then runs a static load hook that the whole program shares. The fixture clears that hook and the
 * profile's format state after each test, so neither carries over into the next test.
 */
#include "engines/tamrel/script/dialog/dialog_script.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"
#include "support/dialog_values.h"
#include "support/memory_read_stream.h"
#include "support/memory_write_stream.h"

namespace tamrel {
namespace {

using tamrel::test::I;
using tamrel::test::L;
using tamrel::test::S;

using velkoran::test::MemoryReadStream;
using velkoran::test::MemoryWriteStream;

class DialogScriptTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // The hook is static and shared by every DialogScript::load call, so a hook left set by
        // one test would run during the tests after it.
        DialogScript::set_load_hook({});
        reset_profile_state_for_testing();
    }

    // Saves the script and reads the bytes back as one DialogValue. Leftover bytes fail the test,
    // which catches a save that writes more than one value.
    static DialogValue saved(const DialogScript& script) {
        MemoryWriteStream out;
        EXPECT_TRUE(script.save(out));
        MemoryReadStream in(out.bytes);
        DialogValue value = DialogValue::load(in);
        EXPECT_EQ(in.remaining(), 0u) << "exactly one value";
        return value;
    }
};

TEST_F(DialogScriptTest, CuesFromAListOfFourItemLists) {
    struct Case {
        const char* what;
        DialogValue item;
        std::vector<FrameCue> cues;
    };
    const Case cases[] = {
        {"int-carrying mode", L({I(10), I(-1), S("x"), I(5)}), {{10, -1, "x", "", 5}}},
        {"text-carrying mode", L({I(10), I(2), S("x"), S("y")}), {{10, 2, "x", "y", 0}}},
        {"-10 carries a text; an int there is none",
         L({I(10), I(-10), S("x"), I(5)}),
         {{10, -10, "x", "", 0}}},
        {"-9 carries an int", L({I(1), I(-9), S("n"), I(-3)}), {{1, -9, "n", "", -3}}},
        {"three items give nothing", L({I(10), I(2), S("x")}), {}},
        {"a tuple gives nothing", DialogValue::make_tuple({I(10), I(2), S("x"), S("y")}), {}},
        {"wrong kinds read as 0 and empty", L({S("a"), S("b"), I(3), S("t"), I(99)}), {{0, 0, "", "t", 0}}},
        {"ints keep their low 32 bits",
         L({I((1ll << 32) + 7), I(-1), S("z"), I(1ll << 33)}),
         {{7, -1, "z", "", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // cues_from_value takes the list of items, not a single item, which is why the case's item
        // is wrapped here.
        EXPECT_EQ(DialogScript::cues_from_value(L({c.item})), c.cues);
    }
    // The outer container must itself be a list: a tuple holding a valid item, or a bare int,
    // gives no cues.
    EXPECT_TRUE(
        DialogScript::cues_from_value(DialogValue::make_tuple({L({I(1), I(2), S("a"), S("b")})})).empty());
    EXPECT_TRUE(DialogScript::cues_from_value(I(3)).empty());
}

TEST_F(DialogScriptTest, SaveWritesCuesElseTheLiveValueElseTheStoredOne) {
    // With cues: the cues as 4-item lists; items that made no cue are lost.
    DialogScript with_cues;
    const DialogValue source =
        L({L({I(1), I(-2), S("a"), I(4)}), S("junk"), L({I(3), I(7), S("b"), S("c"), I(9)})});
    // S("junk") is not a list, so it makes no cue. The five-item list does make one, and its fifth
    // item is dropped when saved.
    with_cues.cues = DialogScript::cues_from_value(source);
    // This value is ignored because there are cues, and cues win.
    with_cues.value = I(123);
    const DialogValue cue_list = L({L({I(1), I(-2), S("a"), I(4)}), L({I(3), I(7), S("b"), S("c")})});
    EXPECT_EQ(DialogScript::to_value(with_cues), cue_list);
    EXPECT_EQ(saved(with_cues), cue_list);

    // Without cues: a snapshot of the live value (a float in it becomes 0).
    const DialogValue live_value = L({S("line"), DialogValue::make_float(1.5f)});
    DialogScript live;
    live.value = S("stored");
    // value_ref prefers a complete live reference over the stored value, so the live list is saved
    // and "stored" is not.
    live.live = NativeDialogBackend::ref(live_value);
    EXPECT_EQ(live.value_ref(), live.live);
    EXPECT_EQ(saved(live), L({S("line"), I(0)}));

    DialogScript stored;
    stored.value = DialogValue::make_dict({{S("k"), DialogValue::make_float(0.5f)}});
    // With no live reference, value_ref points at the stored value through the native backend, and
    // save writes the dict back equal.
    EXPECT_EQ(stored.value_ref(), NativeDialogBackend::ref(stored.value));
    EXPECT_EQ(saved(stored), stored.value);

    // Half a live reference is none.
    stored.live.backend = &NativeDialogBackend::instance();
    EXPECT_EQ(stored.value_ref(), NativeDialogBackend::ref(stored.value));
}

TEST_F(DialogScriptTest, LoadReadsOneValueAndRunsTheHook) {
    set_script_value_format({0, 0});
    DialogScript original;
    original.value = L({L({I(5), I(1), S("snd"), S("x.wav")})});
    MemoryWriteStream out;
    ASSERT_TRUE(original.save(out));
    out.bytes.push_back(0xAB);  // whatever follows stays for the next reader

    std::vector<DialogValue> seen;
    // The hook sees the value exactly as it was read, before load returns. What the hook assigns
    // is what the caller gets.
    DialogScript::set_load_hook([&](DialogScript& script) {
        seen.push_back(script.value);
        script.value = S("hooked");
    });
    MemoryReadStream in(out.bytes);
    std::shared_ptr<DialogScript> loaded = DialogScript::load(in);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(seen, std::vector<DialogValue>{original.value});
    EXPECT_EQ(loaded->value, S("hooked"));
    EXPECT_TRUE(loaded->cues.empty()) << "the loader's caller rebuilds them";
    // A loaded script starts with no live reference and with keep_alive off.
    EXPECT_FALSE(loaded->live.complete());
    EXPECT_FALSE(loaded->keep_alive);
    // load consumes exactly one value and leaves the 0xAB byte unread.
    EXPECT_EQ(in.remaining(), 1u);

    // A new hook replaces the old one; an empty one removes it.
    int second = 0;
    // This replaces the first hook, so seen stays at one entry and only this counter moves.
    DialogScript::set_load_hook([&](DialogScript&) { ++second; });
    MemoryReadStream again(out.bytes);
    DialogScript::load(again);
    DialogScript::set_load_hook({});
    MemoryReadStream third(out.bytes);
    // With no hook, the value comes back exactly as it was saved.
    EXPECT_EQ(DialogScript::load(third)->value, original.value);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(DialogScriptTest, MemoryCountsCuesTheirTextsAndTheValue) {
    DialogScript script;
    script.cues = {{1, 2, std::string(100, 'n'), std::string(200, 't'), 0}, {3, -1, "x", "", 4}};
    script.value = S(std::string(50, 'v'));
    // memory_bytes is the cue vector's capacity times sizeof(FrameCue), plus each cue's name and
    // text capacity, plus value.heap_bytes().
    std::size_t expected = script.cues.capacity() * sizeof(FrameCue) + script.value.heap_bytes();
    for (const FrameCue& cue : script.cues)
        expected += cue.name.capacity() + cue.text.capacity();
    EXPECT_EQ(script.memory_bytes(), expected);
    // 100 + 200 + 50 characters of text give a floor of 350 bytes, whatever capacities the library
    // picks.
    EXPECT_GE(script.memory_bytes(), 350u);
}

}  // namespace
}  // namespace tamrel
