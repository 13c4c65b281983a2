#pragma once

#include <SDL.h>

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backends/graphics/graphics_backend.h"
#include "gui/gui_fonts.h"
#include "gui/painter.h"
#include "gui/theme.h"

struct ImFontAtlas;
struct ImGuiContext;
struct ImVec2;

namespace velkoran {
class GlHostWindow;
struct GlFunctions;
}  // namespace velkoran

namespace velkoran::gui {

class EmbeddedFileInterface;
class GuiHost;
class SvgPluginPreload;
class KeptIcons;
class TextureCache;

// One interface document's drawing context ("launcher", "esc-overlay"): an ImGui context with its SDL2 and
// GL renderer (imgui_gl_renderer.h) on the host's window, its size in drawable pixels, its dp ratio and its
// theme. Views draw a frame between `begin_frame` and `render`:
//
//     Painter& p = context->begin_frame(now_s);
//     p.fill(rect, p.theme().r_md_dp, p.theme().surface);
//     p.text_in_box({FontFace::inter_semibold, 15}, rect, Align::center, p.theme().text, "Играть");
//     context->render();   // draws into the current framebuffer; the caller clears and swaps
//
// Made and removed by the host (`GuiHost::create_context`, `GuiHost::remove_context`).
class GuiContext {
  public:
    ~GuiContext();
    GuiContext(const GuiContext&) = delete;
    GuiContext& operator=(const GuiContext&) = delete;

    const std::string& name() const { return name_; }

    // Size in drawable pixels (the launcher passes the drawable size after every window change).
    void set_dimensions(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    // Density-independent pixels to pixels; the usual font sizes at this ratio are kept built.
    void set_dp_ratio(float ratio);
    float dp_ratio() const { return dp_ratio_; }
    // The size in dp, as the grid and the breakpoints want it.
    float width_dp() const { return static_cast<float>(width_) / dp_ratio_; }
    float height_dp() const { return static_cast<float>(height_) / dp_ratio_; }

    // The theme and light mode: the next frame draws with the new tokens.
    void set_theme(ThemeKind kind);
    ThemeKind theme() const { return theme_; }
    void set_lite(bool lite);
    bool lite() const { return lite_; }
    const Theme& tokens() const { return Theme::of(theme_, lite_); }

    // Hands an event to ImGui's SDL backend (text fields, wheel, buttons). True when ImGui takes the
    // keyboard or text input for a widget of this context.
    bool process_event(const SDL_Event& event);

    // Clears the drawable (its size as set) to the colour, before a frame is drawn over it.
    void clear(Color color);

    // Pointer input handed in by the owner, in context pixels, in place of SDL's mouse state: the pause
    // menu gets its pointer from the game loop's events, already placed on the game's canvas. Once a
    // position or a button was handed in, frames keep ImGui's mouse state as given.
    void pointer_move(float x, float y);
    // Buttons 0 left, 1 right, 2 middle; others are ignored.
    void pointer_button(int button, bool down);
    struct Pointer {
        float x = 0.0f;
        float y = 0.0f;
        bool down[3] = {false, false, false};
    };
    // ImGui's mouse state of this context.
    Pointer pointer() const;

    // Starts a frame at `time_s` (the clock of the transitions) and answers the painter for it.
    Painter& begin_frame(double time_s);
    // Every frame from now on notes its texts there, the last frame's replacing the one's before; none:
    // nothing is noted.
    void trace_texts(std::vector<TracedText>* into) { traced_ = into; }
    bool in_frame() const { return in_frame_; }
    // Ends the frame and draws it into the current framebuffer over what is there.
    void render();
    // Ends the frame (render then only draws it) and draws it over `backdrop` into a picture of the
    // context's size, rows top first, each pixel a 0xAARRGGBB word. False (nothing drawn) without
    // framebuffer objects or a frame in progress.
    bool render_to_picture(Color backdrop, std::vector<std::uint32_t>& picture);
    // Reads what the last render drew into the window's buffer, before it is shown, into a picture as
    // render_to_picture makes one. False without a working OpenGL or outside a frame just rendered.
    bool read_rendered_picture(std::vector<std::uint32_t>& picture) const;

    // A font size or characters were asked for, or an icon put off, that the next frame will have: draw
    // again soon.
    bool wants_redraw() const;

    ImGuiContext* imgui() const { return imgui_; }

    class Key {
        friend class GuiHost;
        Key() = default;
    };
    GuiContext(Key, GuiHost& host, std::string name, int width, int height);

  private:
    friend class GuiHost;

    // `drawn`: a context whose GL renderer already runs (the host's probe), taken over.
    bool start_backends(const char* glsl_version, ImGuiContext* drawn);
    void stop_backends();
    // Drawable pixels per window unit, across and down.
    ImVec2 window_to_pixels() const;
    void apply_style();

    GuiHost& host_;
    std::string name_;
    ImGuiContext* imgui_ = nullptr;
    bool sdl_backend_ = false;
    bool gl_backend_ = false;
    int width_ = 0;
    int height_ = 0;
    float dp_ratio_ = 1.0f;
    ThemeKind theme_ = ThemeKind::dark;
    bool lite_ = false;
    bool in_frame_ = false;
    // The frame was ended by render_to_picture: render only draws it.
    bool ended_ = false;
    bool own_pointer_ = false;
    std::optional<Painter> painter_;
    std::vector<TracedText>* traced_ = nullptr;
};

// The part of the host's set-up that needs neither GL nor SDL's video, made on a thread while the window
// comes up: the fonts (loaded, and built for the dp ratio the first frame is expected at) and the small
// atlas the backends upload in place of the shared one. No ImGui context may be made meanwhile: ImGui
// counts the thread's allocations into the current one.
class GuiHostPrep {
  public:
    // Starts the thread; the fallback faces as GuiHost::fallback_font_candidates lists them.
    explicit GuiHostPrep(std::vector<std::string> fallback_candidates);
    ~GuiHostPrep();
    GuiHostPrep(const GuiHostPrep&) = delete;
    GuiHostPrep& operator=(const GuiHostPrep&) = delete;

    // The dp ratio the first frame is expected at, once known (0: not known; the fonts are then built
    // at the first frame). Only the first call counts; the host passes 0 if nobody called.
    void expect_dp_ratio(float ratio);

  private:
    friend class GuiHost;
    struct Parts {
        std::unique_ptr<EmbeddedFileInterface> files;
        std::unique_ptr<GuiFonts> fonts;
        float pinned_ratio = 0.0f;          // a ratio the fonts keep built until the first frame
        std::filesystem::path kept_folder;  // where the fonts built ahead are kept (empty: nowhere)
        Parts();
        Parts(Parts&&) noexcept;
        Parts& operator=(Parts&&) noexcept;
        ~Parts();
    };
    // The thread's work: the parts, the fonts built once the ratio is known (or taken from the user's
    // cache), handed over through `made`; an atlas it built is then kept in the cache.
    static void prepare(std::future<float> ratio, std::promise<Parts> made,
                        std::vector<std::string> fallback_candidates);
    // The fonts loaded, not built yet.
    static Parts make_parts(const std::vector<std::string>& fallback_candidates);
    // Waits for the thread and hands over what it made.
    Parts take();

    std::promise<float> ratio_;
    bool ratio_given_ = false;
    std::future<Parts> parts_;
    std::thread thread_;
};

// The interface's drawing host on the shared GL window: the ImGui contexts of the launcher and the pause
// menu, one font atlas with the embedded fonts, the picture and icon textures, and the rebuild after a GL
// device reset. It is made once over the host window; a host that is not `ok` cannot draw (the start-up
// then gives up the launcher).
class GuiHost {
  public:
    // The window and its GL context; the context is made current and is not kept.
    GuiHost(SDL_Window* window, GlContextHandle context);
    explicit GuiHost(const GlHostWindow& host_window);
    // With the part of the set-up made beforehand (`prep` is used up).
    GuiHost(const GlHostWindow& host_window, GuiHostPrep& prep);
    ~GuiHost();
    GuiHost(const GuiHost&) = delete;
    GuiHost& operator=(const GuiHost&) = delete;

    // The GL functions, the backends and the fonts came up and a first frame drew.
    bool ok() const;
    SDL_Window* window() const { return window_; }
    // The GLSL version line the backends use, such as "#version 150".
    const std::string& glsl_version() const { return glsl_version_; }

    // Null when the host is not ok (without a log line) or the context's backends fail.
    GuiContext* create_context(const char* name, int width, int height);
    // Null is ignored.
    void remove_context(GuiContext* context);
    const std::vector<std::unique_ptr<GuiContext>>& contexts() const { return contexts_; }

    // There is no debugger: kept so the launcher's calls stay where they were.
    void attach_debugger() {}
    void toggle_debugger() {}

    // After a GL device reset, with the new context current: the backends' device objects, the font
    // atlas and every picture and icon are made again on the context current at the call. Does nothing
    // on a host that is not ok.
    void rebuild_gl_objects();

    GuiFonts& fonts() { return *fonts_; }
    TextureCache& textures() { return *textures_; }
    const EmbeddedFileInterface& files() const { return *files_; }
    // Counts the frames any context rendered.
    std::uint64_t frame() const { return frame_; }
    // Pictures and icons no frame drew for this many frames are dropped.
    static constexpr std::uint64_t kKeepTextureFrames = 600;

    // Shows the frame drawn into the window. Where the swap neither shows nor waits (SDL's offscreen
    // driver), it also waits for the frame to be drawn: a software renderer frees what a frame used,
    // deleted textures included, only once the frame is done, and unthrottled frames would pile up.
    void swap();

    // The fallback faces tried in order for characters the embedded fonts lack.
    static std::vector<std::string> fallback_font_candidates();

  private:
    friend class GuiContext;

    enum class ProbeResult { drawn, nothing_drawn, no_loader };
    // A probe's square on its way: drawn, its pixel not read back yet.
    struct ProbeDraw {
        ImGuiContext* context = nullptr;
        std::uint32_t texture = 0;
        bool backend = false;
    };
    // `prep`, when given, hands over the fonts once the shaders are built and drawn (it is used up).
    GuiHost(SDL_Window* window, GlContextHandle context, GuiHostPrep* prep);
    ProbeDraw start_probe();
    ProbeResult finish_probe(const ProbeDraw& draw);
    void drop_probe_context();
    bool upload_font_atlas();
    // The atlas's pixels in a texture of the kind the shared atlas uses; 0 when it could not be made.
    std::uint32_t upload_atlas_texture(ImFontAtlas& atlas);
    void bind_atlas_texture();
    // The GL renderer's device objects (its program and buffers) for the current ImGui context.
    void create_device_objects();
    void before_frame();
    void after_frame() { ++frame_; }
    // After the first frame: the display sizes it drew are kept for the next start when they differ from
    // those built ahead for this one.
    void keep_first_frame_display();

    SDL_Window* window_ = nullptr;
    std::unique_ptr<SvgPluginPreload> svg_preload_;
    // The icons drawn at earlier starts. With some kept, librsvg's load waits until the first frame is
    // drawn (an icon it lacks loads it then).
    std::unique_ptr<KeptIcons> kept_icons_;
    bool svg_load_put_off_ = false;
    std::unique_ptr<GlFunctions> gl_;
    std::unique_ptr<EmbeddedFileInterface> files_;
    std::unique_ptr<GuiFonts> fonts_;
    std::unique_ptr<ImFontAtlas> stand_in_atlas_;
    std::unique_ptr<TextureCache> textures_;
    // The ratio the fonts were built for beforehand, kept pinned until the first frame has pinned its own.
    float prepared_ratio_ = 0.0f;
    // Where the display sizes of the first frame are kept for the next start's fonts, until they are.
    std::filesystem::path display_folder_;
    std::thread display_keeper_;
    std::vector<std::unique_ptr<GuiContext>> contexts_;
    // The probe's context, its GL renderer running, until the first context takes it.
    ImGuiContext* probe_context_ = nullptr;
    std::string glsl_version_;
    std::uint32_t font_texture_ = 0;
    // The font atlas goes up as one byte of coverage per pixel rather than RGBA.
    bool coverage_atlas_ = false;
    std::uint64_t frame_ = 0;
    // The GL driver keeps a frame's triangles on the drawing thread's heap (Mesa's software drivers): the
    // first frame's share of it is made ahead.
    bool heap_drawing_driver_ = false;
    int frames_in_progress_ = 0;
    bool gl_ready_ = false;
    bool renderer_ready_ = false;
    bool swap_waits_ = true;
};

}  // namespace velkoran::gui
