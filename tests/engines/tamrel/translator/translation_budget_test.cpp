// What a translation may hold and how it stops: hostile scripts of a few hundred KiB, each of a shape that
// made the translator hold many times its text, fail at their memory budget with the player's line, and the
// heap the translation took (counted by this test program's own operator new) never passes that budget;
// real scripts stay far below it; a stop ends the translation wherever it is asked, and a sync between files
// or during a check leaves what it did not reach as it was.
#include "engines/tamrel/translator/translation_budget.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/tamrel/translator/script_translator.h"
#include "format_writers/script_folder_writer.h"
#include "support/replaced_operator_new.h"
#include "support/temp_dir.h"

namespace {

// The heap in use by the whole test program, and its highest mark since the last reset.
std::atomic<std::int64_t> g_heap_in_use{0};
std::atomic<std::int64_t> g_heap_peak{0};

void count_taken(void* block) {
    const auto bytes = static_cast<std::int64_t>(malloc_usable_size(block));
    const std::int64_t now = g_heap_in_use.fetch_add(bytes) + bytes;
    std::int64_t peak = g_heap_peak.load();
    while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
    }
}

void count_given_back(void* block) {
    g_heap_in_use.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)));
}

}  // namespace

// The test program's operator new counts what it takes.
const velkoran::test::HeapWatch velkoran::test::kHeapWatch{nullptr, count_taken, count_given_back};

namespace tamrel {
namespace {

namespace fs = std::filesystem;
using T = ScriptTranslator;

// The most heap `work` took beyond what was in use when it began.
template <typename Work>
std::int64_t heap_taken_by(Work&& work) {
    const std::int64_t before = g_heap_in_use.load();
    g_heap_peak.store(before);
    work();
    return g_heap_peak.load() - before;
}

std::string repeated(std::string_view head, std::string_view unit, std::string_view tail, std::size_t bytes) {
    std::string text(head);
    while (text.size() + unit.size() + tail.size() <= bytes)
        text += unit;
    text += tail;
    return text;
}

constexpr std::uint64_t kBudgetMb = 4;
constexpr std::size_t kScriptBytes = 512 * 1024;

TEST(TranslationBudgetTest, HostileShapesFailAtTheBudgetAndHoldNoMore) {
    const struct {
        const char* name;
        std::string text;
    } shapes[] = {
        {"tiny lines", repeated("", "x\n", "", kScriptBytes)},
        {"line ends alone", repeated("", "\n", "", kScriptBytes)},
        {"comparisons on one line", repeated("x = a", "<a", "\n", kScriptBytes)},
        {"a comparison a line, each with its note", repeated("", "a<b\n", "", kScriptBytes)},
        {"a bracket of commented lines", repeated("x = (", "1, # c\n", ")\n", kScriptBytes)},
        {"defs with tuple parameters", repeated("", "def f((a, b)): pass\n", "", kScriptBytes)},
        {"string exceptions caught", repeated("", "try:\n x\nexcept E, e:\n x\n", "", kScriptBytes)},
        {"globals after their use", repeated("def f():\n", " x = 1\n global x\n", "", kScriptBytes)},
    };
    T::Bounds bounds;
    bounds.memory_mb = kBudgetMb;
    T::Bounds unbounded;
    unbounded.memory_mb = 4096;
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // Unbounded, each would hold more than the budget.
        EXPECT_GT(heap_taken_by([&] { T::rewrite(shape.text, unbounded); }),
                  static_cast<std::int64_t>(kBudgetMb << 20));
        T::TranslationResult result;
        const std::int64_t taken = heap_taken_by([&] { result = T::rewrite(shape.text, bounds); });
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.reached_memory_limit);
        EXPECT_FALSE(result.stopped);
        EXPECT_EQ(result.error, "не транслируется: переводу не хватило памяти (предел 4 МиБ)");
        EXPECT_TRUE(result.text.empty());
        EXPECT_LE(taken, static_cast<std::int64_t>(kBudgetMb << 20))
            << "the translation took " << taken << " bytes";
    }
}

// Real scripts of the same size hold a small multiple of their text, and translate within twice that budget.
TEST(TranslationBudgetTest, RealScriptsHoldASmallMultipleOfTheirText) {
    std::string text;
    for (const velkoran::test::SampleScript& script : velkoran::test::python15_real_file_set(40, 7)) {
        if (text.size() + script.text.size() > kScriptBytes) break;
        text += script.text;
        text += '\n';
    }
    ASSERT_GT(text.size(), kScriptBytes / 2);
    T::Bounds bounds;
    bounds.memory_mb = 2 * kBudgetMb;
    T::TranslationResult result;
    const std::int64_t taken = heap_taken_by([&] { result = T::rewrite(text, bounds); });
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_FALSE(result.reached_memory_limit);
    EXPECT_LE(taken, static_cast<std::int64_t>(12 * text.size()))
        << text.size() << " bytes of script took " << taken;
}

// The same note made a million times costs its number each time, not its text.
TEST(TranslationBudgetTest, RepeatedNotesKeepTheirTextOnce) {
    RewriteNotes notes;
    for (int i = 0; i < 1000; ++i)
        notes.emplace_back(i % 2 == 0 ? "'<' '>' -> '_py15_compared()' (порядок Py1.5 для любых типов)"
                                      : "xrange -> range");
    ASSERT_EQ(notes.size(), 1000u);
    EXPECT_EQ(notes[998], "'<' '>' -> '_py15_compared()' (порядок Py1.5 для любых типов)");
    EXPECT_EQ(notes[999], "xrange -> range");
    EXPECT_LT(notes.held_bytes(), 8 * 1000u + 1024u);
    const RewriteNotes copy = notes;
    EXPECT_EQ(copy, notes);
    EXPECT_EQ(std::count(copy.begin(), copy.end(), "xrange -> range"), 500);
}

// A stop asked for at any of the moments the translation asks ends it there: nothing of it is kept.
TEST(TranslationBudgetTest, AStopEndsTheTranslationWhereverItIsAsked) {
    const std::string text =
        repeated("import types\n", "def f((a, b)):\n  global g\n  print a / b, `g` <> d.has_key(1), 07\n", "",
                 256 * 1024);
    int asks = 0;
    T::Bounds counted;
    counted.stop = [&asks] {
        ++asks;
        return false;
    };
    const T::TranslationResult whole = T::rewrite(text, counted);
    ASSERT_TRUE(whole.ok) << whole.error;
    ASSERT_GT(asks, 8) << "a long translation asks often";
    for (const int stop_at : {1, asks / 4, asks / 2, 3 * asks / 4, asks}) {
        SCOPED_TRACE(stop_at);
        int asked = 0;
        T::Bounds bounds;
        bounds.stop = [&asked, stop_at] { return ++asked >= stop_at; };
        const T::TranslationResult result = T::rewrite(text, bounds);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.stopped);
        EXPECT_FALSE(result.reached_memory_limit);
        EXPECT_EQ(result.error, "трансляция прервана: игру покинули");
        EXPECT_TRUE(result.text.empty());
        EXPECT_EQ(asked, stop_at) << "the translation went on asking after its stop";
    }
}

std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Stopped between files, a sync leaves every file it did not reach as it was: an earlier translation stays
// (it is looked at again at the next start), and no translation counts as an orphan.
TEST(TranslationBudgetTest, AStoppedSyncLeavesWhatItDidNotReach) {
    velkoran::test::TempDir dir("velkoran-budget-sync");
    const velkoran::test::ScriptFolderWriter writer(dir.path());
    writer.write_init("import engine\n");
    writer.write_module("a.py", "x = 1\n");
    writer.write_module("b.py", "y = 2\n");
    writer.write_raw("ScriptsPy3/b.py", "earlier = 1\n");
    writer.write_raw("ScriptsPy3/gone.py", "orphan = 1\n");
    int asks = 0;
    T::Bounds bounds;
    // Asked before init.py, then after it: the game is left there.
    bounds.stop = [&asks] { return ++asks >= 2; };
    const T::SyncReport report = T::sync(dir.path(), {}, false, nullptr, bounds);
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.error, "прервано: игру покинули");
    EXPECT_TRUE(fs::exists(dir.path() / "ScriptsPy3" / "init.py"));
    EXPECT_FALSE(fs::exists(dir.path() / "ScriptsPy3" / "a.py"));
    EXPECT_EQ(bytes_of(dir.path() / "ScriptsPy3" / "b.py"), "earlier = 1\n");
    EXPECT_EQ(bytes_of(dir.path() / "ScriptsPy3" / "gone.py"), "orphan = 1\n");
}

// A check whose game is left while it runs: whatever it answers (a check still answers when it was
// nearly done), nothing is written after the leave. The file checked stays as it was, its earlier
// translation too, and the files after it are not begun.
class LeavingCompiler final : public T::Compiler {
  public:
    LeavingCompiler(std::string leave_at, Verdict answer) : leave_at_(std::move(leave_at)), answer_(answer) {}
    Outcome compile(std::string_view, const fs::path& file) override {
        Outcome outcome;
        outcome.verdict = Verdict::compiled;
        if (file.filename() != leave_at_) return outcome;
        left = true;
        outcome.verdict = answer_;
        return outcome;
    }
    bool left = false;

  private:
    std::string leave_at_;
    Verdict answer_;
};

TEST(TranslationBudgetTest, ALeaveDuringACheckWritesNothingMore) {
    using Verdict = T::Compiler::Verdict;
    for (const Verdict answer : {Verdict::compiled, Verdict::failed, Verdict::unavailable}) {
        SCOPED_TRACE(static_cast<int>(answer));
        velkoran::test::TempDir dir("velkoran-budget-check");
        const velkoran::test::ScriptFolderWriter writer(dir.path());
        writer.write_init("import engine\n");
        writer.write_module("a.py", "x = 1\n");
        writer.write_module("b.py", "y = 2\n");
        writer.write_raw("ScriptsPy3/a.py", "earlier = 1\n");
        LeavingCompiler compiler("a.py", answer);
        T::Bounds bounds;
        bounds.stop = [&compiler] { return compiler.left; };
        const T::SyncReport report = T::sync(dir.path(), {}, false, &compiler, bounds);
        EXPECT_FALSE(report.ok);
        EXPECT_EQ(report.error, "прервано: игру покинули");
        EXPECT_TRUE(fs::exists(dir.path() / "ScriptsPy3" / "init.py"));
        EXPECT_EQ(bytes_of(dir.path() / "ScriptsPy3" / "a.py"), "earlier = 1\n");
        EXPECT_FALSE(fs::exists(dir.path() / "ScriptsPy3" / "b.py"));
    }
}

// A translation the importer could never read (larger than a script may be) is not written.
TEST(TranslationBudgetTest, ATranslationLargerThanAScriptFails) {
    velkoran::test::TempDir dir("velkoran-budget-size");
    const velkoran::test::ScriptFolderWriter writer(dir.path());
    // Each "<a" grows ninefold: two MiB of them pass the sixteen a script may hold.
    const fs::path source = writer.write_module("chain.py", repeated("x = a", "<a", "\n", 2 << 20));
    const T::FileResult result = T::translate_file(source, dir.path() / "out", false);
    EXPECT_EQ(result.status, T::FileStatus::failed);
    EXPECT_EQ(result.message, "не транслируется: перевод больше предела сценария (16 МиБ)");
    EXPECT_FALSE(result.reached_memory_limit);
    EXPECT_FALSE(fs::exists(dir.path() / "out" / "chain.py"));
}

}  // namespace
}  // namespace tamrel
