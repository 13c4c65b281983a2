/*
 * Checks the Backend bundle: building it starts no SDL part and opens no mixer, each member has
 * the expected concrete type, and destroying it shuts a running mixer and SDL audio down.
 * ProbeAudioBackend takes the audio member's place and, from its destructor, checks which other
 * members and SDL parts are already gone, which proves the audio backend is destroyed last.
 * BackendWithWindow opens a real software window through the bundle's graphics backend, so the
 * input backend can be seen forwarding keys to that same graphics backend and SDL video can be
 * seen stopping before audio.
 */
#include "backends/backend.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <functional>

#include "backends/audio/audio_backend.h"
#include "backends/audio/mixer_plugin.h"
#include "backends/graphics/graphics_backend.h"
#include "backends/graphics/sdl_graphics_backend.h"
#include "backends/input/input_backend.h"
#include "backends/input/sdl_input_backend.h"
#include "platform/file_system.h"
#include "platform/system_backend.h"
#include "support/env_guard.h"
#include "support/offscreen.h"

namespace velkoran {
namespace {

// Mix_QuerySpec returns nonzero only while an audio device is open, so this reports whether
// anything has opened the mixer; the three out-values are discarded.
bool mixer_open() {
    int rate = 0;
    Uint16 format = 0;
    int channels = 0;
    return Mix_QuerySpec(&rate, &format, &channels) != 0;
}

TEST(Backend, BuildingAndDestroyingStartsNothing) {
    // A nonzero SDL_WasInit(0) here would mean an earlier test left SDL running, and the checks
    // below would prove nothing.
    ASSERT_EQ(SDL_WasInit(0), 0u);
    {
        Backend backend;
        ASSERT_NE(backend.audio, nullptr);
        ASSERT_NE(backend.system, nullptr);
        ASSERT_NE(backend.fs, nullptr);
        ASSERT_NE(backend.graphics, nullptr);
        ASSERT_NE(backend.input, nullptr);
        // Each dynamic_cast pins the concrete type the bundle builds for one member; a null result
        // means another implementation was put in.
        EXPECT_NE(dynamic_cast<MixerPluginAudioBackend*>(backend.audio.get()), nullptr);
        EXPECT_NE(dynamic_cast<SdlGraphicsBackend*>(backend.graphics.get()), nullptr);
        EXPECT_NE(dynamic_cast<SdlInputBackend*>(backend.input.get()), nullptr);
        EXPECT_NE(dynamic_cast<NativeSystemBackend*>(backend.system.get()), nullptr);
        EXPECT_NE(dynamic_cast<StdFileSystem*>(backend.fs.get()), nullptr);
        // Taken together, these checks show that building the bundle only constructs objects: no
        // audio init, no window, no SDL subsystem, no mixer device.
        EXPECT_FALSE(backend.audio->is_initialized());
        EXPECT_EQ(backend.audio->description(), "disabled");
        EXPECT_FALSE(backend.graphics->is_ready()) << "no window";
        EXPECT_EQ(SDL_WasInit(0), 0u) << "no SDL part was started";
        EXPECT_FALSE(mixer_open());
    }
    EXPECT_EQ(SDL_WasInit(0), 0u);
    EXPECT_FALSE(mixer_open());
}

TEST(Backend, DestroyingItShutsARunningMixerDown) {
    {
        Backend backend;
        // The audio backend initialises on demand; from here SDL audio and the mixer must both be
        // running until the bundle is destroyed.
        ASSERT_TRUE(backend.audio->init(false, 22050, 4));
        // The mixer opens at the first use that needs it.
        EXPECT_NE(backend.audio->description(), "disabled");
        EXPECT_TRUE(mixer_open());
        EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    }
    // Both checks run after the block's closing brace, so they see the state left by Backend's
    // destructor alone.
    EXPECT_FALSE(mixer_open());
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

// Runs `on_destroy` from its destructor; everything else is inert.
class ProbeAudioBackend final : public IAudioBackend {
  public:
    // The callback is moved in and runs exactly once, from the destructor, which lets a test
    // observe the rest of the bundle at the moment audio goes.
    explicit ProbeAudioBackend(std::function<void()> on_destroy) : on_destroy_(std::move(on_destroy)) {}
    // Every other override returns a neutral value, so the probe never touches SDL or the mixer.
    ~ProbeAudioBackend() override { on_destroy_(); }
    bool init(bool, int, int) override { return false; }
    void shutdown() override {}
    void update() override {}
    bool is_initialized() const override { return false; }
    std::string description() const override { return "disabled"; }
    AudioClip* open_clip(const void*, std::uint32_t, bool, AudioEndCallback, void*) override {
        return nullptr;
    }
    int play(AudioClip*, int) override { return 0; }
    void set_volume(int, int) override {}
    void set_paused(int, bool) override {}
    void set_pan(int, float) override {}
    bool is_playing(int) override { return false; }
    void stop(AudioClip*) override {}
    void close_clip(AudioClip*) override {}
    int position_ms(AudioClip*, int) override { return -1; }
    int length_ms(AudioClip*) override { return 0; }
    int min_reverb_delay() override { return 0; }
    void add_reverb_tap(ReverbTap*, int) override {}
    void set_reverb_enabled(ReverbTap*, bool) override {}
    void remove_reverb_tap(ReverbTap*) override {}

  private:
    std::function<void()> on_destroy_;
};

// Replacing backend.audio destroys the original mixer-plugin backend at once; only the probe is
// left to be destroyed with the bundle.
TEST(Backend, AudioIsDestroyedLast) {
    bool destroyed = false;
    {
        Backend backend;
        // The lambda captures the bundle by reference and runs during its destruction, so it can
        // see that the other members are already null when audio goes.
        backend.audio = std::make_unique<ProbeAudioBackend>([&backend, &destroyed] {
            destroyed = true;
            EXPECT_EQ(backend.input, nullptr);
            EXPECT_EQ(backend.graphics, nullptr);
            EXPECT_EQ(backend.fs, nullptr) << "the file system goes before the audio backend";
            EXPECT_EQ(backend.system, nullptr) << "the system backend goes before the audio backend";
        });
    }
    EXPECT_TRUE(destroyed);
}

// A real window on the offscreen driver, opened through the bundle's graphics backend.
class BackendWithWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // A machine without the software offscreen window skips the whole fixture rather than
        // failing it.
        if (auto reason = test::window_unavailable("software")) GTEST_SKIP() << *reason;
        backend_ = std::make_unique<Backend>();
        ASSERT_TRUE(backend_->graphics->create_window("bundle", 320, 200, "software"));
    }

    // Holds the plain-window-surface variable at "0" for each test's lifetime; as a member it is
    // set before SetUp runs and restored after the fixture ends.
    test::EnvGuard plain_surface_{test::kPlainWindowSurface, "0"};
    std::unique_ptr<Backend> backend_;
};

TEST_F(BackendWithWindow, InputForwardsTheSwitchKeysToItsGraphicsBackend) {
    auto* graphics = dynamic_cast<SdlGraphicsBackend*>(backend_->graphics.get());
    ASSERT_NE(graphics, nullptr);
    InputEvent event;
    // Drains any events queued by window creation, so the next poll sees only the pushed key.
    while (backend_->input->poll(&event)) {
    }
    // The filter kind before the key, to show the key changed it.
    const int filter = backend_->graphics->filter_kind();
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    // The key must carry this window's ID for it to count as input to the bundle's window.
    key.key.windowID = SDL_GetWindowID(graphics->window());
    key.key.state = SDL_PRESSED;
    key.key.keysym.sym = SDLK_F9;
    key.key.keysym.scancode = SDL_SCANCODE_F9;
    ASSERT_EQ(SDL_PushEvent(&key), 1) << SDL_GetError();
    // The input backend consumes F9 itself: poll returns false and the graphics backend's filter
    // kind changes.
    EXPECT_FALSE(backend_->input->poll(&event)) << "F9 is handled, not passed on";
    EXPECT_NE(backend_->graphics->filter_kind(), filter) << "the bundle's own graphics backend switched";
}

TEST_F(BackendWithWindow, WindowAndSdlAreGoneBeforeTheAudioBackend) {
    ASSERT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    bool destroyed = false;
    // By now SDL video is running from SetUp; the probe records whether the graphics backend has
    // stopped it before the audio backend goes.
    backend_->audio = std::make_unique<ProbeAudioBackend>([&destroyed] {
        destroyed = true;
        EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "the graphics backend shut SDL's video down first";
    });
    // Destroying the whole bundle here runs the probe's callback within this test.
    backend_.reset();
    EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace velkoran
