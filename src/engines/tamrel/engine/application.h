#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "backends/backend.h"
#include "backends/graphics/graphics_backend.h"
#include "backends/graphics/text_rasterizer.h"
#include "backends/input/input_backend.h"
#include "backends/input/pad_pointer.h"
#include "engines/tamrel/engine/debug_overlay.h"
#include "engines/tamrel/engine/engine.h"
#include "engines/tamrel/engine/frame_pacer.h"
#include "engines/tamrel/engine/input_controller.h"
#include "engines/tamrel/render/background_layer.h"
#include "engines/tamrel/render/frame_changes.h"
#include "engines/tamrel/render/frame_compositor.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/world/draw_entry.h"
#include "engines/tamrel/world/text_renderer.h"

namespace velkoran {
class IFrameHook;
struct CliOptions;
}  // namespace velkoran

namespace tamrel {

// One running first-family game: its configuration, window, engine, input and frame. The frame loop
// updates the engine and draws the frame, then hands every input event to the frame hook and, unless
// the hook takes it, to the input controller. While the hook holds the game paused the engine stands
// still and the frame is redrawn only for a while after input. A frame in which nothing on screen changed
// is not composed, drawn or presented; one in which something did composes only the parts that changed.
class Application {
  public:
    static constexpr std::uint32_t kClearColor = velkoran::color_word(0, 0, 0);
    // The outline shown 40 px inside the canvas while the scene has nothing to draw.
    static constexpr std::uint32_t kPlaceholderColor = velkoran::color_word(0xaa, 0x6e, 0x46);
    static constexpr std::int32_t kPlaceholderInsetPx = 40;
    static constexpr int kPausedWaitMs = 200;
    // How long the window's start waits for the game's plugins to be loaded first.
    static constexpr std::chrono::milliseconds kPluginsWait{50};
    // What the GL driver's start and the first frame take from the window's thread's heap at 800x600 (Mesa's
    // software driver: its context about 3.5 MB, the window's buffer and the frame's texture 2 MB each).
    static constexpr std::size_t kHeapAhead = std::size_t{8} << 20;
    // Paused, between the pictures the window wants: a display frame.
    static constexpr int kPausedPictureWaitMs = 16;
    static constexpr std::uint64_t kRedrawAfterInputMs = 300;
    static constexpr std::uint64_t kFpsIntervalMs = 500;
    // The longest the loop sleeps while the world is at rest and the window shows what it should.
    static constexpr std::uint32_t kMaxRestMs = 250;

    // The bundle is not owned and outlives the application.
    explicit Application(velkoran::Backend& backend);
    // Shuts down when that has not happened yet.
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Configuration, window, engine and text, in that order. False when the window cannot be made or the
    // game cannot start (Engine::start_failure); the engine's other failures are warnings.
    bool init(const std::filesystem::path& game_dir, const velkoran::CliOptions& options);
    // As init, for a run that follows at once: the game's start and its first tick run on a thread of
    // their own while the window comes up. A refused window stops that start at its next step (a script
    // already starting is left as when the window closes) and waits for it.
    bool start(const std::filesystem::path& game_dir, const velkoran::CliOptions& options);
    // The frame loop, until the player, the scripts or the frame hook end the game: 0, or 1 when the
    // first scene the scripts asked for after a video did not load.
    int run();
    // Not owned; null for none. The hook's game-menu action opens the game's own menu.
    void set_frame_hook(velkoran::IFrameHook* hook);
    // The game's name in the window title, as the launcher's library has it; empty: the profile's title.
    void set_game_title(std::string title) { game_title_ = std::move(title); }
    // Closes the window and lets go of the hook; runs once.
    void shutdown();

    RuntimeConfig& config() { return config_; }
    Engine& engine() { return engine_; }
    const Engine& engine() const { return engine_; }
    DebugOverlay& overlay() { return overlay_; }
    InputController& input() { return input_; }
    // Frames per second, measured over half-second spans; 0 until the first span ends.
    std::int32_t fps() const { return fps_; }

  private:
    bool open_window();
    // The text rasterizer and a renderer on it with the game's font opened at the text boxes' sizes;
    // needs nothing of the game but its folder, so it is made alongside the scripts' start.
    struct TextParts {
        velkoran::PluginPtr<velkoran::TextRasterizer> rasterizer;
        std::unique_ptr<ComposeTextRenderer> renderer;
        std::string font;  // the game's font file, looked for once
    };
    static TextParts make_text_parts(const std::filesystem::path& game_dir);
    void init_text_renderer(TextParts parts);
    // What the first frame needs from the game and not from the window: the world, the scripts' start,
    // the text renderer and the first tick. Runs on a thread of its own while the window comes up.
    bool configure(const std::filesystem::path& game_dir, const velkoran::CliOptions& options);
    void prepare_first_frame(bool archives_open, std::future<TextParts> text_parts);
    // The default options, when the options file was missing or damaged.
    void write_pending_options();
    // The archives did not open: says that loose files may still do, unless the start has failed.
    void warn_archives_incomplete();
    // Milliseconds until the next frame is due: at the display's rate when presents do not wait for it,
    // later while the world rests and the window wants no new picture.
    std::uint32_t pace(std::uint64_t now_ms);
    // After a frame: how long the game may be left alone, input aside (0: it moves at every frame).
    std::uint32_t rest_ms() const;
    void update(std::uint64_t now_ms);
    // The scene's new background, once a fade has ended, becomes the one drawn.
    void take_background();
    // Builds the scene's draw list and takes this frame's copy of it.
    void refresh_draw_list();
    // Draws and presents the frame when something on screen changed or the window wants a picture; false
    // when nothing was presented.
    bool render();
    // `parts` of the canvas composed again (all of it: null), the rest kept from the frame before.
    void compose_frame(std::span<const velkoran::Rect> parts = {}, bool whole = true);
    // Debug drawings that change on their own (the status bar's figures) or go over the frame.
    bool debug_drawn() const;
    void count_frame();
    // Holds the game controllers' start back (until the first picture is out), or lets it go.
    void hold_pads(bool held);
    void apply_window_size();
    // Returns after the hook, or else the input controller, handled the event.
    void dispatch(const velkoran::InputEvent& event);
    // The controllers' pointer moves, scroll and menu request of this frame.
    void tick_pad(std::uint64_t now_ms);
    void handle_pad_events();

    velkoran::GraphicsBackend& graphics() { return *backend_.graphics; }

    RuntimeConfig config_;
    std::string game_title_;
    velkoran::Backend& backend_;
    velkoran::PluginPtr<velkoran::TextRasterizer> rasterizer_;
    // Declared before the engine, so the registry's text boxes let go of it first.
    std::unique_ptr<ITextRenderer> text_renderer_;
    Engine engine_;
    DebugOverlay overlay_;
    InputController input_;
    velkoran::PadPointer pad_;
    std::vector<velkoran::InputEvent> pad_events_;
    BackgroundLayer background_;
    FrameCompositor compositor_;
    FrameChanges changes_;
    std::uint64_t background_uploads_ = 0;  // a new number for every new background picture
    bool hook_drew_ = false;                // the frame hook drew over the frame last presented
    bool debug_drew_ = false;               // so did the debug overlays
    FramePacer pacer_;
    std::uint64_t rest_until_ms_ = 0;  // no frame is due before then unless input or the window asks
    std::vector<DrawEntry> draw_list_;
    bool draw_list_stale_ = false;  // a scene request was carried out since the copy was taken
    bool pads_held_ = false;        // by hold_pads, on the window's thread
    bool first_tick_done_ = false;  // by prepare_first_frame; the first update only starts the clock
    std::atomic<bool> window_refused_ = false;  // while the game's start runs beside the window's
    std::vector<std::uint8_t> capture_buffer_;
    std::int32_t fps_ = 0;
    std::int32_t frame_count_ = 0;
    std::uint64_t fps_since_ms_ = 0;
    bool window_open_ = false;
    bool shut_down_ = false;
    // The pause menu's "Меню игры" was chosen while a script held the world; the loop asks for it.
    bool game_menu_asked_ = false;
    velkoran::IFrameHook* frame_hook_ = nullptr;
};

}  // namespace tamrel
