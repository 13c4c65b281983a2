/*
 * Checks DispatchInputEvent and VirtualKeyFor. DispatchInputEvent routes one backend input event
 * to the game state, the input state, an optional VideoControl and the graphics backend.
 * VirtualKeyFor maps backend keys to the game's key codes. The fixture starts in play with arrows
 * enabled and a VideoControl over EndlessVideo, a backend that plays until stopped, so a skip
 * shows only through what dispatch itself does. WarpRecorder records every pointer warp. Each test
 * dispatches hand-built events, then reads the queued codes, button bits, scroll, warps and game
 * mode. A last test repeats the skip over a real FFmpeg video and SDL mixer.
 */
#include "engines/vrlenk/engine/input_dispatch.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "backends/audio/mixer_audio_backend.h"
#include "backends/graphics/sdl_graphics_backend.h"
#include "backends/input/input_backend.h"
#include "engines/vrlenk/data/game_paths.h"
#include "engines/vrlenk/data/game_state.h"
#include "engines/vrlenk/engine/input_state.h"
#include "engines/vrlenk/media/ffmpeg_video_backend.h"
#include "engines/vrlenk/media/video_control.h"
#include "format_writers/avi_writer.h"
#include "support/env_guard.h"
#include "support/null_graphics_backend.h"
#include "support/temp_dir.h"
#include "support/vrlenk_log_capture.h"

namespace vrlenk::input_dispatch {
namespace {

using velkoran::InputEvent;
using velkoran::InputEventType;
using velkoran::Key;
using velkoran::MouseButton;

// Keeps every warp_mouse request in order, so tests can check that a key press served a pending
// warp and that other events did not.
class WarpRecorder final : public velkoran::test::NullGraphicsBackend {
  public:
    std::vector<std::pair<int, int>> warps;
    void warp_mouse(int x, int y) override { warps.emplace_back(x, y); }
};

// A video that plays until stopped.
class EndlessVideo final : public IVideoBackend {
  public:
    // Play always succeeds and marks the video playing; Update returns false and nothing but Stop
    // clears the flag, so only a skip ends it.
    bool Play(std::string_view) override { return playing = true; }
    bool Update() override { return false; }
    void Stop() override { playing = false; }
    bool IsPlaying() override { return playing; }
    bool playing = false;
};

// Stores the second argument as key for KeyDown and KeyUp and as button for every other type, so
// one helper builds both kinds.
InputEvent Event(std::int32_t type, std::int32_t key_or_button = 0, std::int32_t x = 0, std::int32_t y = 0) {
    InputEvent event;
    event.type = type;
    event.x = x;
    event.y = y;
    if (type == InputEventType::KeyDown || type == InputEventType::KeyUp) {
        event.key = key_or_button;
    } else {
        event.button = key_or_button;
    }
    return event;
}

class InputDispatchTest : public ::testing::Test {
  protected:
    // Starts in play with input active and arrows enabled, so arrows scroll and F1 can open the
    // panel; control_ is wired to video_ before any test plays.
    InputDispatchTest() {
        state_.running = true;
        state_.mode = GameMode::Play;
        input_.active = true;
        input_.arrows_enabled = true;
        control_.Init(&paths_, &state_, &video_);
    }
    void Dispatch(const InputEvent& event) {
        DispatchInputEvent(state_, input_, &control_, graphics_, event);
    }
    // Plays INTRO.AVI with ChapterStart as the mode a skip moves to, capturing its log lines, and
    // asserts that the endless backend took it.
    void StartVideo() {
        velkoran::test::VrlenkLogCapture quiet;
        control_.Play("INTRO.AVI", GameMode::ChapterStart);
        ASSERT_TRUE(control_.IsPlaying());
    }
    // Pops the whole key ring, returning the codes in queue order and leaving the ring empty.
    std::vector<std::int32_t> Queued() {
        std::vector<std::int32_t> keys;
        InputState::Key key;
        while (input_.PopKey(&key))
            keys.push_back(key.code);
        return keys;
    }

    GamePaths paths_;
    GameState state_;
    InputState input_;
    EndlessVideo video_;
    VideoControl control_;
    WarpRecorder graphics_;
};

// Escape and Back both give 27, F1 to F3 give 112 to 114 and the arrows 37 to 40; every other key,
// F4, letters, Return and out-of-range codes included, gives 0, which dispatch does not queue.
TEST(VirtualKeyTest, TheMappedKeys) {
    struct Case {
        std::int32_t key;
        std::int32_t code;
    };
    const Case cases[] = {
        {Key::Escape, 27}, {Key::Back, 27},  {Key::F1, 112},   {Key::F1 + 1, 113}, {Key::F1 + 2, 114},
        {Key::Left, 37},   {Key::Up, 38},    {Key::Right, 39}, {Key::Down, 40},    {Key::Return, 0},
        {Key::Space, 0},   {Key::F1 + 3, 0}, {Key::A, 0},      {Key::None, 0},     {Key::KeypadEnter, 0},
        {-1, 0},           {1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(VirtualKeyFor(c.key), c.code);
    }
}

TEST_F(InputDispatchTest, QuitStopsTheMainLoop) {
    Dispatch(Event(InputEventType::Quit));
    EXPECT_FALSE(state_.running);
    // Finger events and the unknown type 42 are ignored: none of them marks the input state
    // changed.
    for (const std::int32_t type : {InputEventType::FingerDown, InputEventType::FingerUp, 42}) {
        Dispatch(Event(type, 1, 10, 10));
    }
    EXPECT_FALSE(input_.changed);
}

// F12 leaves the game as a close does, also while a video plays, and reaches the game as no key.
TEST_F(InputDispatchTest, F12StopsTheMainLoop) {
    for (const bool video : {false, true}) {
        SCOPED_TRACE(video ? "during a video" : "in play");
        state_.running = true;
        // Each round starts from a fresh input state, so the empty queue check sees only this F12.
        input_ = InputState{};
        if (video) StartVideo();
        Dispatch(Event(InputEventType::KeyDown, Key::F12));
        EXPECT_FALSE(state_.running);
        EXPECT_EQ(control_.IsPlaying(), video) << "the video goes on to the end of the loop";
        EXPECT_TRUE(Queued().empty());
    }
}

TEST_F(InputDispatchTest, ButtonsMovesAndKeysReachTheInputState) {
    Dispatch(Event(InputEventType::Move, 0, 500, 100));
    input_.ApplyMotion();
    EXPECT_EQ(input_.cursor_x, 500);
    EXPECT_EQ(input_.cursor_y, 100);

    struct Case {
        std::int32_t button;
        std::uint8_t bits;
    };
    // Middle and the unknown button 7 count as left; a press at (510, 90) against the cursor at
    // (500, 100) leaves a motion_dx of 10.
    for (const Case c : {Case{MouseButton::Left, ButtonBit::Left}, Case{MouseButton::Right, ButtonBit::Right},
                         Case{MouseButton::Middle, ButtonBit::Left}, Case{7, ButtonBit::Left}}) {
        SCOPED_TRACE(c.button);
        // Both bit sets are cleared so each case sees only its own press.
        input_.buttons = input_.held = 0;
        Dispatch(Event(InputEventType::ButtonDown, c.button, 510, 90));
        EXPECT_EQ(input_.held, c.bits);
        EXPECT_EQ(input_.motion_dx, 10);
        Dispatch(Event(InputEventType::ButtonUp, c.button));
        EXPECT_EQ(input_.held, 0);
    }

    Dispatch(Event(InputEventType::KeyDown, Key::Escape));
    Dispatch(Event(InputEventType::KeyDown, Key::Up));
    Dispatch(Event(InputEventType::KeyDown, Key::Return));  // not passed on
    Dispatch(Event(InputEventType::KeyDown, Key::F1 + 2));
    Dispatch(Event(InputEventType::KeyDown, Key::Back));
    // Return maps to 0 and is dropped, so four codes come out: Escape 27, Up 38, F3 114, Back 27.
    EXPECT_EQ(Queued(), (std::vector<std::int32_t>{27, 38, 114, 27}));
    // Left is never queued; it sets scroll to -1 while held, and its release puts scroll back to
    // 0.
    Dispatch(Event(InputEventType::KeyDown, Key::Left));
    EXPECT_EQ(input_.scroll, -1);
    Dispatch(Event(InputEventType::KeyUp, Key::Left));
    EXPECT_EQ(input_.scroll, 0);
    // No event here found a warp request, so the pointer never moved.
    EXPECT_TRUE(graphics_.warps.empty());
}

TEST_F(InputDispatchTest, AKeyPressMovesThePointerTheInputStateAsksFor) {
    input_.cursor_x = 123;
    // With the cursor at (123, 300), F1 opens the panel and dispatch warps at once to the panel's
    // y of 552, keeping x.
    Dispatch(Event(InputEventType::KeyDown, Key::F1));
    EXPECT_TRUE(input_.panel_flag);
    EXPECT_EQ(graphics_.warps, (std::vector<std::pair<int, int>>{{123, 552}}));

    // A request left pending is served by the next key press, mapped or not.
    input_.warp_x = 7;
    input_.warp_y = 8;
    input_.warp_pending = true;
    // A key release and a button press leave the pending warp alone; only the next key press
    // serves it, even Return, which maps to no code.
    Dispatch(Event(InputEventType::KeyUp, Key::Return));
    Dispatch(Event(InputEventType::ButtonDown, MouseButton::Left, 1, 1));
    EXPECT_EQ(graphics_.warps.size(), 1u);
    Dispatch(Event(InputEventType::KeyDown, Key::Return));
    EXPECT_EQ(graphics_.warps.back(), std::make_pair(7, 8));
    // The Return press took the request, so Space warps nothing.
    Dispatch(Event(InputEventType::KeyDown, Key::Space));
    EXPECT_EQ(graphics_.warps.size(), 2u);
}

TEST_F(InputDispatchTest, DuringAVideoALeftPressOrAKeySkipsItAndGoesNoFurther) {
    struct Case {
        const char* name;
        InputEvent event;
        bool skips;
    };
    const Case cases[] = {
        {"left press", Event(InputEventType::ButtonDown, MouseButton::Left, 50, 60), true},
        {"key press", Event(InputEventType::KeyDown, Key::Escape), true},
        {"unmapped key press", Event(InputEventType::KeyDown, Key::Return), true},
        {"right press", Event(InputEventType::ButtonDown, MouseButton::Right, 50, 60), false},
        {"middle press", Event(InputEventType::ButtonDown, MouseButton::Middle, 50, 60), false},
        {"key release", Event(InputEventType::KeyUp, Key::Right), false},
        {"button release", Event(InputEventType::ButtonUp, MouseButton::Left), false},
        {"move", Event(InputEventType::Move, 0, 70, 80), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Scroll and warp_pending are set first so a skipping event can be shown to reach neither:
        // no warp is served and the input state stays unchanged.
        input_ = InputState{};
        input_.scroll = 1;
        input_.warp_pending = true;
        graphics_.warps.clear();
        state_.mode = GameMode::BeforeIntro;
        StartVideo();
        Dispatch(c.event);
        // A skip stops the video and moves the mode to the ChapterStart given to Play; any other
        // event leaves the video playing and the mode at BeforeIntro.
        EXPECT_EQ(control_.IsPlaying(), !c.skips);
        EXPECT_EQ(state_.mode, c.skips ? GameMode::ChapterStart : GameMode::BeforeIntro);
        if (c.skips) {
            EXPECT_EQ(input_.buttons, 0);
            EXPECT_TRUE(Queued().empty());
            EXPECT_TRUE(graphics_.warps.empty());
            EXPECT_FALSE(input_.changed);
        }
    }
    // What went on reached the input state: the right press as right, the middle one as left, the
    // release of a key.
    input_ = InputState{};
    StartVideo();
    Dispatch(Event(InputEventType::ButtonDown, MouseButton::Right, 1, 1));
    Dispatch(Event(InputEventType::ButtonDown, MouseButton::Middle, 1, 1));
    // Events that do not skip reach the input state as they would outside a video: right sets the
    // right bit, middle the left.
    EXPECT_EQ(input_.held, ButtonBit::Left | ButtonBit::Right);
    input_.scroll = 1;
    Dispatch(Event(InputEventType::KeyUp, Key::Right));
    EXPECT_EQ(input_.scroll, 0);
    EXPECT_TRUE(control_.IsPlaying());
}

TEST_F(InputDispatchTest, WithoutVideoControlNothingIsSkipped) {
    // With no VideoControl, dispatch skips nothing and Escape is queued as usual.
    DispatchInputEvent(state_, input_, nullptr, graphics_, Event(InputEventType::KeyDown, Key::Escape));
    EXPECT_EQ(Queued(), (std::vector<std::int32_t>{27}));
}

// A real video (FFmpeg, the SDL graphics backend on the offscreen driver, the mixer on the dummy driver)
// ended by a left click.
TEST(InputDispatchRealVideoTest, ALeftClickSkipsAPlayingVideo) {
    // Fifty frames at ten per second with PCM audio make five seconds of video, so it is still
    // playing when the click comes.
    velkoran::test::TempDir dir("velkoran-vrlenk-skip");
    velkoran::test::AviSpec spec;
    spec.fps = 10;
    spec.frames = 50;  // 5 s: far longer than the test
    spec.audio = velkoran::test::AviAudioCodec::PcmS16;
    std::filesystem::create_directories(dir / "AVI");
    ASSERT_TRUE(velkoran::test::write_avi(dir / "AVI" / "INTRO.AVI", spec));

    // Holds the variable at 0 for the whole test; if the mixer or window cannot start on SDL's
    // dummy and offscreen drivers, the test is skipped rather than failed.
    velkoran::test::EnvGuard plain_surface("SDL_FRAMEBUFFER_ACCELERATION", "0");
    velkoran::MixerAudioBackend mixer;
    if (!mixer.init(false, 22050, 8)) GTEST_SKIP() << "SDL's dummy audio driver is not available";
    velkoran::SdlGraphicsBackend graphics;
    if (!graphics.create_window("Velkoran video", 200, 150, "software")) {
        // The mixer is shut down before skipping, as the end of the test would otherwise do.
        mixer.shutdown();
        GTEST_SKIP() << "no window on the offscreen video driver: " << SDL_GetError();
    }
    const GamePaths paths = GamePaths::FromFolder(dir.path());
    GameState state;
    InputState input;
    FfmpegVideoBackend video(&graphics, &mixer);
    VideoControl control;
    control.Init(&paths, &state, &video);
    velkoran::test::VrlenkLogCapture log;
    control.Play("INTRO.AVI", GameMode::ChapterStart);
    ASSERT_TRUE(control.IsPlaying()) << log.text();
    // The soundtrack's mixer voice is kept so the test can show that the click stops the audio
    // too.
    const int voice = video.Voice();
    ASSERT_NE(voice, 0);
    // Two ticks advance playback; before the click the mode is still BeforeIntro and the voice
    // still plays.
    control.Tick();
    control.Tick();
    EXPECT_EQ(state.mode, GameMode::BeforeIntro);
    EXPECT_TRUE(mixer.is_playing(voice));
    // The left click is the skip: it ends the video and its voice, switches to ChapterStart and
    // sets no button bit.
    DispatchInputEvent(state, input, &control, graphics,
                       Event(InputEventType::ButtonDown, MouseButton::Left, 5, 5));
    EXPECT_FALSE(control.IsPlaying());
    EXPECT_EQ(state.mode, GameMode::ChapterStart);
    EXPECT_EQ(input.buttons, 0);
    EXPECT_FALSE(mixer.is_playing(voice)) << "the soundtrack stopped with it";
    mixer.shutdown();
    graphics.destroy_window();
}

}  // namespace
}  // namespace vrlenk::input_dispatch
