// Subtitles and dialogs driven by a game's own Python 1.5 "init.py", run by the real engine and CPython:
// on an offscreen window with the real text rasterizer (DejaVu Sans standing in for the game's
// "arial.ttf"), a speech's subtitle is drawn while it plays, the later of two overlapping ones wins, and a
// dialog made with AddAnim and played with AStartW shows its answers, tints the line under the pointer,
// plays the chosen continuation through a "$" function and lets AStartW return at its end. Then AStop on a
// dialog whose talk animation ends while it is wound up, called from a script.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "contracts/cli_options.h"
#include "engines/tamrel/engine/application.h"
#include "engines/tamrel/engine/engine.h"
#include "engines/tamrel/engine/runtime_config_setup.h"
#include "engines/tamrel/media/sound_manager.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/world/anim_world.h"
#include "engines/tamrel/world/subtitle_table.h"
#include "engines/tamrel/world/text_object.h"
#include "format_writers/game_folder_builder.h"
#include "format_writers/subtitles_writer.h"
#include "support/deadline.h"
#include "support/env_guard.h"
#include "support/fake_audio_backend.h"
#include "support/fake_backend_bundle.h"
#include "support/fake_frame_hook.h"
#include "support/fake_input_backend.h"
#include "support/offscreen.h"
#include "support/png_file.h"
#include "support/script_output.h"
#include "support/temp_dir.h"

namespace tamrel::scripted_texts {
namespace {

namespace fs = std::filesystem;
using velkoran::test::SubtitlesFileSpec;

// SetUp skips the whole fixture when this font file is absent, and otherwise copies it into the
// game folder under the name "arial.ttf".
const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The dialog offers four entries; the one flagged 0 is never shown, and picking "ask3" leads to
// "more", whose "$answer" entry calls answer() with the list and "extra". The [more, 2] it returns
// makes play go on at index 2 of more, so ef_loop plays while every bad.wav entry stays silent.
constexpr const char* kTextsPy = R"PY(import engine

more = [[1, "$answer", "extra"], [1, "Sound\\bad.wav"], [1, "Sound\\ef_loop.wav"]]
dlg = [[1, "ask1", [[1, "Sound\\ef_knock.wav"]]], [0, "ask2", [[1, "Sound\\bad.wav"]]], [1, "ask3", more], [1, "Sound\\bad.wav"]]

def Init():
	engine.LoadBack("Pics\\back.tif")
	engine.AddStable("Cursor", 0, 0, 1)

def Speak(s):
	engine.PlaySound("Sound\\Speech\\intro.wav", 100)
	return "intro"

def Door(s):
	engine.PlaySound("Sound\\door.wav", 100)
	return "door"

def answer(lst, extra):
	print "answer", lst is dlg, extra
	return [more, 2]

def Talk():
	engine.AddAnim("dlg", "", 0, dlg)
	engine.AStartW("dlg")
	print "dialog done"
)PY";

constexpr int kWidth = 800;
constexpr int kHeight = 600;
// The opaque ARGB word read back for the 0x40, 0x60, 0x80 background picture, which is exact
// because RGB565 rounding is turned off below.
constexpr std::uint32_t kBackground = 0xFF406080u;

// These helpers split an ARGB word into channels: 0xFF406080 gives red 0x40, green 0x60 and blue
// 0x80.
std::uint32_t red(std::uint32_t word) {
    return (word >> 16) & 0xFF;
}
std::uint32_t green(std::uint32_t word) {
    return (word >> 8) & 0xFF;
}
std::uint32_t blue(std::uint32_t word) {
    return word & 0xFF;
}

// Where near-white (or, tinted, near-green) text pixels lie inside a region of the frame.
struct Ink {
    // The bounds start inverted so that the first ink pixel sets all four of them; when nothing is
    // found they stay inverted, which is why width() checks any() first.
    int left = kWidth, top = kHeight, right = -1, bottom = -1;
    int count = 0;
    bool any() const { return count > 0; }
    int width() const { return any() ? right - left + 1 : 0; }
};

// Scans the half-open box [x0, x1) × [y0, y1), clamped to the frame and indexed row by row at
// kWidth words per row. Plain text needs all three channels above 200, and tinted text needs green
// above 200 with red and blue below 60. The background matches neither test, so only glyph pixels
// are counted.
Ink find_ink(const std::vector<std::uint32_t>& frame, int x0, int y0, int x1, int y1, bool tinted) {
    Ink ink;
    for (int y = std::max(0, y0); y < std::min(kHeight, y1); ++y) {
        for (int x = std::max(0, x0); x < std::min(kWidth, x1); ++x) {
            const std::uint32_t word =
                frame[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)];
            const bool text = tinted ? green(word) > 200 && red(word) < 60 && blue(word) < 60
                                     : red(word) > 200 && green(word) > 200 && blue(word) > 200;
            if (!text) continue;
            ++ink.count;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
        }
    }
    return ink;
}

// Fake input and audio backends are moved into backend_ and kept as raw pointers, so the test can
// move the clock, push clicks and end voices. The application draws with the real software
// renderer.
class ScriptedTextsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An offscreen software window may be unavailable; the test is then skipped rather than
        // failed.
        if (auto reason = velkoran::test::window_unavailable("software")) GTEST_SKIP() << *reason;
        if (!fs::exists(kDejaVuSans)) GTEST_SKIP() << kDejaVuSans << " is missing (fonts-dejavu-core)";
        game_.init_script(kTextsPy);
        test::add_anim_files(game_);
        // All three sounds get the same short tone; only their names matter, for the subtitle
        // lookup and for is_playing.
        const auto tone = velkoran::test::to_s16(velkoran::test::sine_wave(4410, 1, 44100, 440.0));
        for (const char* name : {"Sound\\Speech\\intro.wav", "Sound\\door.wav", "Sound\\bad.wav"})
            game_.sound(name, tone);
        SubtitlesFileSpec texts;
        // Sounds are keyed by file name and dialog answers by their entry text. The long intro
        // line and the one-word door line can be told apart just by ink width.
        texts.records = {{"intro.wav", u"Добро пожаловать в замок, путник"},
                         {"door.wav", u"Скрип"},
                         {"ask1", u"Кто ты?"},
                         {"ask2", u"Куда идти?"},
                         {"ask3", u"Прощай"}};
        game_.resource(kSubtitlesResource, velkoran::test::subtitles_file_bytes(texts));
        game_.solid_picture("Pics\\back.tif", kWidth, kHeight, 0x40, 0x60, 0x80);
        game_.write_archives();
        // The font is copied after the archives are written, as a loose file in the game folder.
        fs::copy_file(kDejaVuSans, game_.dir() / "arial.ttf");

        auto input = std::make_unique<velkoran::test::FakeInputBackend>();
        input_ = input.get();
        input_->now_ms = 1000;
        backend_.input = std::move(input);
        auto audio = std::make_unique<velkoran::test::FakeAudioBackend>();
        audio_ = audio.get();
        backend_.audio = std::move(audio);
        // The application is built only after both fakes are in backend_, so it runs on them;
        // backend_ keeps owning them.
        app_ = std::make_unique<Application>(backend_);
        app_->set_frame_hook(&hook_);
        velkoran::CliOptions options;
        options.renderer = "software";
        options.rgb565_parity = false;
        ASSERT_TRUE(app_->init(game_.dir(), options));
        ASSERT_NE(app_->engine().script_host(), nullptr);
    }
    void TearDown() override {
        // The application goes first. The SoundManager singleton then drops its backend, so
        // nothing that outlives the fixture keeps the audio fake that backend_ frees.
        app_.reset();
        SoundManager::instance().set_backend(nullptr);
    }

    // read_pixels fills one 32-bit word per pixel with a row stride of kWidth * 4 bytes, the
    // layout find_ink indexes.
    std::vector<std::uint32_t> read_frame() {
        std::vector<std::uint32_t> frame(static_cast<std::size_t>(kWidth) * kHeight, 0);
        const velkoran::Rect all{0, 0, kWidth, kHeight};
        EXPECT_TRUE(backend_.graphics->read_pixels(&all, frame.data(), kWidth * 4));
        return frame;
    }
    // With TAMREL_TEXT_SHOTS set to a folder, the frame is written there for a look.
    void shoot(const std::vector<std::uint32_t>& frame, const char* name) {
        if (const char* folder = std::getenv("TAMREL_TEXT_SHOTS"))
            velkoran::test::write_png(fs::path(folder) / name,
                                      velkoran::test::rgba_from_words(kWidth, kHeight, frame));
    }
    // Ends the named sound's voice on the fake audio as if its playback had finished; the
    // assertion requires the sound to hold a slot.
    void end_sound(std::string_view name) {
        SoundManager& sounds = SoundManager::instance();
        const int slot = sounds.find_slot(name);
        ASSERT_GE(slot, 0) << name;
        audio_->end_voice(sounds.slot(slot).voice);
    }
    bool playing(std::string_view name) { return SoundManager::instance().is_playing(name); }

    velkoran::test::TempDir dir_{"velkoran-scripted-texts"};
    velkoran::test::GameFolderBuilder game_{dir_.path() / "game"};
    velkoran::test::EnvGuard plain_surface_{velkoran::test::kPlainWindowSurface, "0"};
    velkoran::Backend backend_;
    velkoran::test::FakeInputBackend* input_ = nullptr;
    velkoran::test::FakeAudioBackend* audio_ = nullptr;
    velkoran::test::FakeFrameHook hook_;
    std::unique_ptr<Application> app_;
};

// Each rendered frame checks what the previous phase caused, then acts so that the next frame
// shows the result.
TEST_F(ScriptedTextsTest, SubtitlesFollowTheSpeechAndADialogIsShownHoveredAndChosen) {
    Engine& engine = app_->engine();
    SceneRegistry& registry = engine.scene_registry();
    script::IScriptHost& host = *engine.script_host();
    enum class Phase { start, intro, door, cleared, answers, hovered, chosen, done };
    Phase phase = Phase::start;
    int intro_width = 0;
    int line1_y = 0;

    hook_.on_render = [&](velkoran::GraphicsBackend& graphics) {
        // Each frame moves the fake clock 20 ms.
        input_->advance(20);
        const std::vector<std::uint32_t> frame = read_frame();
        // The subtitle box starts at (115, 20) and grows down; the answers grow up from (40, 580).
        const Ink titres = find_ink(frame, 115, 20, kWidth, 200, false);
        // The answers' box ends at y = 580, so its ink is sought in the 200 rows above it.
        const Ink answers = find_ink(frame, 40, 380, kWidth, 580, false);
        switch (phase) {
            case Phase::start:
                // This is pixel (400, 300), the middle of the screen.
                EXPECT_EQ(frame[300 * kWidth + 400], kBackground);
                EXPECT_FALSE(titres.any());
                EXPECT_EQ(host.call_python_string("Speak", ""), "intro");
                phase = Phase::intro;
                break;
            case Phase::intro:
                shoot(frame, "texts_subtitle.png");
                EXPECT_TRUE(titres.any()) << "the subtitle is drawn";
                EXPECT_GT(titres.width(), 200);
                EXPECT_LT(titres.top, 50);
                intro_width = titres.width();
                EXPECT_EQ(host.call_python_string("Door", ""), "door");
                phase = Phase::door;
                break;
            case Phase::door:
                EXPECT_TRUE(titres.any());
                // The door subtitle replaces the intro's while both sounds play, so far less ink
                // is seen.
                EXPECT_LT(titres.width(), intro_width / 3) << "the later sound's shorter subtitle";
                end_sound("Sound\\door.wav");
                phase = Phase::cleared;
                break;
            case Phase::cleared:
                // The intro is still playing, yet its subtitle does not come back once the later
                // one ends.
                EXPECT_FALSE(titres.any()) << "its end clears it";
                EXPECT_TRUE(playing("Sound\\Speech\\intro.wav"));
                end_sound("Sound\\Speech\\intro.wav");
                // Talk blocks in AStartW, so this call returns before its print runs, and the
                // output stays empty.
                host.call_python("Talk");
                EXPECT_EQ(velkoran::test::script_output(engine), "") << "AStartW waits";
                phase = Phase::answers;
                break;
            case Phase::answers: {
                shoot(frame, "texts_answers.png");
                const StableObject* dialog = registry.texts.dialog_object();
                ASSERT_NE(dialog, nullptr);
                // ask1 and ask3 are joined by a newline through the subtitle table; ask2 is
                // flagged 0.
                EXPECT_EQ(dialog->text, u"Кто ты?\nПрощай") << "the entry flagged 0 is left out";
                EXPECT_TRUE(answers.any());
                // With h as the box height, the two lines fill [580 - h, 580 - h/2) and [580 -
                // h/2, 580). For example, h = 40 gives the rows 540..559 and 560..579.
                const int height = dialog->text_layout.height;
                EXPECT_GE(answers.top, 580 - height);
                EXPECT_GT(answers.bottom, 580 - height / 2) << "two lines, one in each half of the box";
                EXPECT_LT(answers.top, 580 - height / 2);
                EXPECT_FALSE(find_ink(frame, 40, 380, kWidth, 580, true).any()) << "nothing tinted yet";
                // This is the middle of the second line: 580 - 40/4 = 570 when h = 40.
                line1_y = 580 - height / 4;
                // The pointer goes over the second line; the next frame's hover highlights it.
                graphics.warp_mouse(60, line1_y);
                phase = Phase::hovered;
                break;
            }
            case Phase::hovered: {
                shoot(frame, "texts_hovered.png");
                const int height = registry.texts.dialog_object()->text_layout.height;
                const Ink green_ink = find_ink(frame, 40, 380, kWidth, 580, true);
                EXPECT_TRUE(green_ink.any()) << "the hovered line turns green";
                EXPECT_GE(green_ink.top, 580 - height / 2) << "only the second line";
                EXPECT_TRUE(find_ink(frame, 40, 380, kWidth, 580 - height / 2, false).any())
                    << "the first line stays white";
                // The hovered line is counted from zero, so 1 is the second line, "Прощай".
                EXPECT_EQ(registry.texts.dialog_hovered_line(), 1);
                // The player's click picks it: input is blocked while the answers wait.
                input_->push(velkoran::test::FakeInputBackend::button(true, 60, line1_y));
                input_->push(velkoran::test::FakeInputBackend::button(false, 60, line1_y));
                phase = Phase::chosen;
                break;
            }
            case Phase::chosen:
                // In Python 1.5, "lst is dlg" prints 1: the "$" function gets the dialog list
                // itself.
                EXPECT_EQ(velkoran::test::script_output(engine), "answer 1 extra\n");
                // answer() returned [more, 2], so play went on at more[2], not at more[1].
                EXPECT_TRUE(playing("Sound\\ef_loop.wav")) << "at the index the function answered";
                EXPECT_FALSE(playing("Sound\\bad.wav"));
                EXPECT_FALSE(answers.any()) << "the answers went with the pick";
                // Checked a second time to show that the function did not run again.
                EXPECT_EQ(velkoran::test::script_output(engine), "answer 1 extra\n");
                end_sound("Sound\\ef_loop.wav");
                phase = Phase::done;
                break;
            case Phase::done:
                // AStartW returns only after ef_loop ends, so this phase waits for "dialog done"
                // before leaving.
                if (velkoran::test::script_output(engine) != "answer 1 extra\ndialog done\n") break;
                hook_.leave = true;
                break;
        }
        // This cap ends the run if some phase never moves on.
        if (hook_.renders > 200) hook_.leave = true;
    };
    // The frames after the last change on screen are not presented: the dialog's end is looked for
    // between frames too.
    hook_.on_leave_query = [&] {
        if (phase == Phase::done && velkoran::test::script_output(engine) == "answer 1 extra\ndialog done\n")
            hook_.leave = true;
    };
    // The deadline turns a hang, such as AStartW never returning, into a failure instead of a
    // stuck test.
    velkoran::test::run_with_deadline(std::chrono::seconds(60), [&] { EXPECT_EQ(app_->run(), 0); });
    EXPECT_EQ(phase, Phase::done);
    EXPECT_EQ(velkoran::test::script_output(engine), "answer 1 extra\ndialog done\n")
        << "the end of the list let AStartW return";
    EXPECT_FALSE(playing("Sound\\bad.wav"));
}

// The dialog's first entry names "talk" as a third element; the test below sees that animation
// running and talk-synced while ef_knock plays.
constexpr const char* kStopPy = R"PY(import engine

def Init():
	engine.AddAnim("talk", "Anim\\empty.mult", 10)
	engine.AddAnim("dlg", "", 0, [[1, "Sound\\ef_knock.wav", "talk"], [1, "Sound\\ef_loop.wav"]])

def Begin():
	engine.AStart(1, "dlg", 0)

def StopWithHandler():
	engine.AStart(1, "talk", 0, "TalkEnd")
	print "stopped at", engine.AStop("dlg")

def StopPlain():
	engine.AStart(1, "talk", 0)
	print "stopped at", engine.AStop("dlg")

def Click_TalkEnd(x, y):
	print "talk ended", x, y
)PY";

// The talk animation (no chunks, so its first step is its end) is made one-shot with or without a
// handler; a script then stops the dialog. Winding the talk animation up ends it, and its completion
// reaches the script host on the script's own thread: the handler runs there, a plain end resumes
// nothing, and the script goes on.
TEST(ScriptedDialogStop, AStopFromAScriptWindsTheTalkAnimationUpWithoutAHang) {
    // Each row gives the function that stops the dialog and the exact script output it must leave.
    struct Row {
        const char* function;
        const char* output;
    };
    for (const Row& row :
         {Row{"StopWithHandler", "talk ended 0 0\nstopped at 1\n"}, Row{"StopPlain", "stopped at 1\n"}}) {
        SCOPED_TRACE(row.function);
        velkoran::test::TempDir dir("velkoran-dialog-stop");
        velkoran::test::GameFolderBuilder game(dir.path() / "game");
        game.init_script(kStopPy);
        test::add_anim_files(game);
        game.write_archives();
        // The engine is driven directly, without Application, its clock moved only by tick.
        RuntimeConfig config;
        ASSERT_TRUE(configure_runtime(config, game.dir(), {}));
        velkoran::test::FakeBackendBundle bundle;
        Engine engine(config, bundle.backend);
        ASSERT_TRUE(engine.init());
        ASSERT_NE(engine.script_host(), nullptr);
        // Begin is called after the first tick, and the next tick starts the dialog's first entry:
        // the knock sound with its talk animation.
        engine.tick(50000);
        engine.script_host()->call_python("Begin");
        engine.tick(51000);
        AnimObject* talk = engine.hero_scene().find_anim("talk");
        ASSERT_NE(talk, nullptr);
        EXPECT_TRUE(talk->running && talk->talk_synced) << "the speech's talk animation";
        EXPECT_TRUE(SoundManager::instance().is_playing("Sound\\ef_knock.wav"));

        // The 20-second deadline catches a stop that would wait forever for the animation's
        // completion.
        velkoran::test::run_with_deadline(std::chrono::seconds(20),
                                          [&] { engine.script_host()->call_python(row.function); });
        // With a handler, "talk ended" is printed before AStop returns; without one, only AStop's
        // 1 is printed.
        EXPECT_EQ(velkoran::test::script_output(engine), row.output);
        EXPECT_FALSE(talk->running);
        EXPECT_FALSE(engine.hero_scene().find_anim("dlg")->running);
        EXPECT_FALSE(SoundManager::instance().is_playing("Sound\\ef_knock.wav"));
        // A later tick must not move the dialog on to its second entry.
        engine.tick(51100);
        EXPECT_FALSE(SoundManager::instance().is_playing("Sound\\ef_loop.wav"))
            << "the dialog went no further";
    }
}

}  // namespace
}  // namespace tamrel::scripted_texts
