#include "gui/gui_host.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "backends/graphics/gl_functions.h"
#include "backends/graphics/gl_host_window.h"
#include "backends/graphics/gl_picture.h"
#include "backends/graphics/gl_program_cache.h"
#include "backends/graphics/x_error_guard.h"
#include "gui/embedded_file_interface.h"
#include "gui/imgui_compat.h"
#include "gui/imgui_gl_renderer.h"
#include "gui/kept_fonts.h"
#include "gui/kept_icons.h"
#include "gui/svg_rasterizer.h"
#include "gui/texture_cache.h"
#include "platform/heap_pages.h"
#include "platform/log.h"

namespace velkoran::gui {

namespace {

// Makes `context` current and puts the previous one back at the end of the scope.
class CurrentImGui {
  public:
    explicit CurrentImGui(ImGuiContext* context) : previous_(ImGui::GetCurrentContext()) {
        ImGui::SetCurrentContext(context);
    }
    ~CurrentImGui() { ImGui::SetCurrentContext(previous_); }
    CurrentImGui(const CurrentImGui&) = delete;
    CurrentImGui& operator=(const CurrentImGui&) = delete;

  private:
    ImGuiContext* previous_;
};

ImVec4 vec4(Color c) {
    return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
}

// A GLSL version line the context compiles: the backend picks its shader dialect from it.
std::string glsl_version_for(const GlFunctions& gl) {
    const auto* text = reinterpret_cast<const char*>(gl.glGetString(GL_VERSION));
    if (text == nullptr) return "#version 130";
    const bool es = std::strncmp(text, "OpenGL ES", 9) == 0;
    int major = 0;
    int minor = 0;
    std::sscanf(es ? text + 9 : text, " %d.%d", &major, &minor);
    if (es) return major >= 3 ? "#version 300 es" : "#version 100";
    if (major > 3 || (major == 3 && minor >= 2)) return "#version 150";
    if (major == 3) return "#version 130";
    return "#version 120";
}

// Mesa's software drivers (llvmpipe, softpipe) keep each triangle of a frame, its edges' and colours'
// slopes for every tile of the window it touches, on the heap of the thread that draws, until its pixels
// are drawn. A frame of thousands of triangles (a library's tiles, their art and shadows) asks for
// megabytes there, which the first frame gets as fresh pages, one fault at each first write.
bool draws_from_heap(const GlFunctions& gl) {
    const auto* text = reinterpret_cast<const char*>(gl.glGetString(GL_RENDERER));
    return text != nullptr &&
           (std::strstr(text, "llvmpipe") != nullptr || std::strstr(text, "softpipe") != nullptr);
}

// The heap the first frame's triangles take in such a driver, made ahead in one call: about 300 bytes a
// triangle (the launcher's 50 games: 11,700 triangles faulted 930 pages in, an empty library's 730 about
// 230), with some room, and the driver's own start.
std::size_t first_frame_heap_bytes(int indices) {
    constexpr std::size_t kBase = 512 * 1024;
    constexpr std::size_t kPerTriangle = 320;
    constexpr std::size_t kMost = 64u << 20;
    const std::size_t triangles = indices > 0 ? static_cast<std::size_t>(indices) / 3 : 0;
    return std::min(kBase + triangles * kPerTriangle, kMost);
}

// librsvg loaded on a thread of its own; none where no thread can be had: the first icon drawn loads it
// on the window's thread then.
std::unique_ptr<SvgPluginPreload> start_svg_preload() {
    try {
        return std::make_unique<SvgPluginPreload>();
    } catch (const std::system_error& error) {
        log(LogLevel::Warning, "gui-host: librsvg loads with the first icon: no thread for its load (%s)",
            error.what());
        return nullptr;
    }
}

}  // namespace

// --- GuiContext ----------------------------------------------------------------------------------------

GuiContext::GuiContext(Key, GuiHost& host, std::string name, int width, int height)
    : host_(host), name_(std::move(name)), width_(width), height_(height) {
    host_.fonts().pin_ratio(dp_ratio_);
}

GuiContext::~GuiContext() {
    if (imgui_ != nullptr && in_frame_) {
        CurrentImGui current(imgui_);
        if (!ended_) {
            ImGui::End();
            ImGui::EndFrame();
        }
        --host_.frames_in_progress_;
    }
    stop_backends();
    host_.fonts().unpin_ratio(dp_ratio_);
}

bool GuiContext::start_backends(const char* glsl_version, ImGuiContext* drawn) {
    imgui_ = drawn != nullptr ? drawn : ImGui::CreateContext(&host_.fonts().atlas());
    CurrentImGui current(imgui_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // The launcher chooses the mouse cursor, not ImGui.
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    sdl_backend_ = ImGui_ImplSDL2_InitForOpenGL(host_.window(), SDL_GL_GetCurrentContext());
    if (drawn != nullptr) {
        gl_backend_ = sdl_backend_;
        if (!gl_backend_) gl_renderer_shutdown();
    } else {
        gl_backend_ = sdl_backend_ && gl_renderer_init(*host_.gl_, glsl_version);
        if (gl_backend_) host_.create_device_objects();
    }
    apply_style();
    return gl_backend_;
}

void GuiContext::stop_backends() {
    if (imgui_ == nullptr) return;
    {
        CurrentImGui current(imgui_);
        if (gl_backend_) gl_renderer_shutdown();
        if (sdl_backend_) ImGui_ImplSDL2_Shutdown();
        gl_backend_ = false;
        sdl_backend_ = false;
    }
    if (ImGui::GetCurrentContext() == imgui_) ImGui::SetCurrentContext(nullptr);
    ImGui::DestroyContext(imgui_);
    imgui_ = nullptr;
}

void GuiContext::apply_style() {
    if (imgui_ == nullptr) return;
    CurrentImGui current(imgui_);
    const Theme& t = tokens();
    ImGuiStyle style;
    if (theme_ == ThemeKind::light) {
        ImGui::StyleColorsLight(&style);
    } else {
        ImGui::StyleColorsDark(&style);
    }
    style.WindowPadding = ImVec2(0.0f, 0.0f);
    style.WindowBorderSize = 0.0f;
    style.WindowRounding = 0.0f;
    style.FramePadding = ImVec2(14.0f, 12.0f);
    style.FrameBorderSize = 1.0f;
    style.FrameRounding = t.r_md_dp;
    style.ScrollbarSize = 10.0f;
    style.ScrollbarRounding = 3.0f;
    style.GrabMinSize = 40.0f;
    style.ScaleAllSizes(dp_ratio_);
    ImVec4* colors = style.Colors;
    colors[ImGuiCol_Text] = vec4(t.text);
    colors[ImGuiCol_TextDisabled] = vec4(t.text_mute);
    colors[ImGuiCol_WindowBg] = vec4(t.clear);
    colors[ImGuiCol_ChildBg] = vec4(t.clear);
    colors[ImGuiCol_PopupBg] = vec4(t.surface);
    colors[ImGuiCol_Border] = vec4(t.line);
    colors[ImGuiCol_FrameBg] = vec4(t.bg_elev);
    colors[ImGuiCol_FrameBgHovered] = vec4(t.bg_elev);
    colors[ImGuiCol_FrameBgActive] = vec4(t.bg_elev);
    colors[ImGuiCol_Button] = vec4(t.surface_2);
    colors[ImGuiCol_ButtonHovered] = vec4(t.surface_3);
    colors[ImGuiCol_ButtonActive] = vec4(t.surface_3);
    colors[ImGuiCol_ScrollbarBg] = vec4(t.clear);
    colors[ImGuiCol_ScrollbarGrab] = vec4(t.surface_3);
    colors[ImGuiCol_ScrollbarGrabHovered] = vec4(t.line_strong);
    colors[ImGuiCol_ScrollbarGrabActive] = vec4(t.line_strong);
    colors[ImGuiCol_CheckMark] = vec4(t.accent);
    colors[ImGuiCol_SliderGrab] = vec4(t.accent);
    colors[ImGuiCol_SliderGrabActive] = vec4(t.accent_hi);
    colors[ImGuiCol_Header] = vec4(t.accent_soft);
    colors[ImGuiCol_HeaderHovered] = vec4(t.surface_2);
    colors[ImGuiCol_HeaderActive] = vec4(t.accent_soft);
    colors[ImGuiCol_TextSelectedBg] = vec4(t.accent_soft);
    colors[ImGuiCol_NavHighlight] = vec4(t.accent);
    ImGui::GetStyle() = style;
}

void GuiContext::set_dimensions(int width, int height) {
    width_ = width > 0 ? width : 0;
    height_ = height > 0 ? height : 0;
}

void GuiContext::set_dp_ratio(float ratio) {
    if (!(ratio > 0.0f)) ratio = 1.0f;
    if (ratio == dp_ratio_) return;
    host_.fonts().pin_ratio(ratio);
    host_.fonts().unpin_ratio(dp_ratio_);
    dp_ratio_ = ratio;
    apply_style();
}

void GuiContext::set_theme(ThemeKind kind) {
    if (kind == theme_) return;
    theme_ = kind;
    apply_style();
}

void GuiContext::set_lite(bool lite) {
    if (lite == lite_) return;
    lite_ = lite;
    apply_style();
}

// The SDL backend measures in window units; views lay out in drawable pixels.
ImVec2 GuiContext::window_to_pixels() const {
    int window_w = 0;
    int window_h = 0;
    SDL_GetWindowSize(host_.window(), &window_w, &window_h);
    int drawable_w = width_;
    int drawable_h = height_;
    if (drawable_w <= 0 || drawable_h <= 0) SDL_GL_GetDrawableSize(host_.window(), &drawable_w, &drawable_h);
    if (window_w <= 0 || window_h <= 0) return ImVec2(1.0f, 1.0f);
    return ImVec2(static_cast<float>(drawable_w) / static_cast<float>(window_w),
                  static_cast<float>(drawable_h) / static_cast<float>(window_h));
}

bool GuiContext::process_event(const SDL_Event& event) {
    if (imgui_ == nullptr || !sdl_backend_) return false;
    CurrentImGui current(imgui_);
    process_sdl_event(event, window_to_pixels());
    const ImGuiIO& io = ImGui::GetIO();
    // ImGui publishes its wishes at the next NewFrame; a text field active in the last frame counts now.
    const int next = imgui_->WantTextInputNextFrame;
    const bool text_field = next != -1 ? next != 0 : io.WantTextInput;
    switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            return io.WantCaptureKeyboard || text_field;
        case SDL_TEXTINPUT:
        case SDL_TEXTEDITING:
            return text_field;
        default:
            return false;
    }
}

void GuiContext::clear(Color color) {
    if (!host_.gl_ready_) return;
    const GlFunctions& gl = *host_.gl_;
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glViewport(0, 0, width_, height_);
    gl.glClearColor(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f);
    gl.glClear(GL_COLOR_BUFFER_BIT);
}

void GuiContext::pointer_move(float x, float y) {
    if (imgui_ == nullptr) return;
    CurrentImGui current(imgui_);
    ImGui::GetIO().MousePos = ImVec2(x, y);
    own_pointer_ = true;
}

void GuiContext::pointer_button(int button, bool down) {
    if (imgui_ == nullptr || button < 0 || button > 2) return;
    CurrentImGui current(imgui_);
    ImGui::GetIO().MouseDown[button] = down;
    own_pointer_ = true;
}

GuiContext::Pointer GuiContext::pointer() const {
    Pointer state;
    if (imgui_ == nullptr) return state;
    CurrentImGui current(imgui_);
    const ImGuiIO& io = ImGui::GetIO();
    state.x = io.MousePos.x;
    state.y = io.MousePos.y;
    for (int i = 0; i < 3; ++i)
        state.down[i] = io.MouseDown[i];
    return state;
}

Painter& GuiContext::begin_frame(double time_s) {
    if (in_frame_) return *painter_;
    host_.before_frame();
    ImGui::SetCurrentContext(imgui_);
    if (gl_backend_) gl_renderer_new_frame();

    ImGuiIO& io = ImGui::GetIO();
    int drawable_w = width_;
    int drawable_h = height_;
    if (drawable_w <= 0 || drawable_h <= 0) SDL_GL_GetDrawableSize(host_.window(), &drawable_w, &drawable_h);
    // The SDL backend reads SDL's own mouse at each frame; a pointer handed in stays.
    new_sdl_backend_frame(io, own_pointer_, window_to_pixels());
    io.DisplaySize =
        ImVec2(static_cast<float>(std::max(drawable_w, 0)), static_cast<float>(std::max(drawable_h, 0)));
    if (host_.textures_) host_.textures_->fit_pictures_within(drawable_w, drawable_h);
    io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
    io.FontDefault = host_.fonts().get(FontFace::inter_regular, 15.0f * dp_ratio_).font;
    ImGui::NewFrame();

    // One window over the whole context holds the view's drawing and any ImGui widgets it places.
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##view", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoScrollWithMouse);
    painter_.emplace(*ImGui::GetWindowDrawList(), host_, tokens(), dp_ratio_, time_s);
    if (traced_ != nullptr) {
        traced_->clear();
        painter_->trace_texts(traced_);
    }
    in_frame_ = true;
    ++host_.frames_in_progress_;
    return *painter_;
}

bool GuiContext::render_to_picture(Color backdrop, std::vector<std::uint32_t>& picture) {
    if (!in_frame_ || !gl_backend_ || !host_.gl_ready_ || width_ <= 0 || height_ <= 0) return false;
    const GlFunctions& gl = *host_.gl_;
    if (!gl.has_framebuffers()) return false;
    ImGui::SetCurrentContext(imgui_);
    if (!ended_) {
        ImGui::End();
        ImGui::Render();
        ended_ = true;
    }
    return draw_to_picture(
        gl, width_, height_,
        [&] {
            clear(backdrop);
            gl_renderer_render(ImGui::GetDrawData());
        },
        picture);
}

bool GuiContext::read_rendered_picture(std::vector<std::uint32_t>& picture) const {
    if (in_frame_ || !gl_backend_ || !host_.gl_ready_ || width_ <= 0 || height_ <= 0) return false;
    read_picture(*host_.gl_, width_, height_, picture);
    return true;
}

void GuiContext::render() {
    if (!in_frame_) return;
    ImGui::SetCurrentContext(imgui_);
    if (!std::exchange(ended_, false)) {
        ImGui::End();
        ImGui::Render();
    }
    // A backend that did not come back after a device reset draws nothing.
    if (gl_backend_) {
        ImDrawData* data = ImGui::GetDrawData();
        // Given back once the frame's triangles are in: what they did not take goes back to the system.
        std::optional<WarmHeap> warm;
        if (host_.frame_ == 0 && host_.heap_drawing_driver_ && data != nullptr)
            warm.emplace(first_frame_heap_bytes(data->TotalIdxCount));
        gl_renderer_render(data);
    }
    painter_.reset();
    in_frame_ = false;
    --host_.frames_in_progress_;
    host_.after_frame();
}

bool GuiContext::wants_redraw() const {
    return host_.fonts().pending() || host_.textures().svg_deferred();
}

// --- GuiHostPrep ---------------------------------------------------------------------------------------

GuiHostPrep::Parts::Parts() = default;
GuiHostPrep::Parts::Parts(Parts&&) noexcept = default;
GuiHostPrep::Parts& GuiHostPrep::Parts::operator=(Parts&&) noexcept = default;
GuiHostPrep::Parts::~Parts() = default;

GuiHostPrep::GuiHostPrep(std::vector<std::string> fallback_candidates) {
    std::promise<Parts> made;
    parts_ = made.get_future();
    try {
        thread_ =
            std::thread(&GuiHostPrep::prepare, ratio_.get_future(), std::move(made), fallback_candidates);
    } catch (const std::system_error& error) {
        // No thread to be had: the fonts are loaded when the host takes them, on its own thread.
        log(LogLevel::Warning,
            "gui-host: the fonts are loaded on the window's thread: no thread for them (%s)", error.what());
        parts_ = std::async(std::launch::deferred,
                            [candidates = std::move(fallback_candidates)] { return make_parts(candidates); });
    }
}

void GuiHostPrep::prepare(std::future<float> ratio, std::promise<Parts> made,
                          std::vector<std::string> fallback_candidates) {
    std::unique_ptr<KeptFontAtlas> kept;
    try {
        Parts parts = make_parts(fallback_candidates);
        const float expected = ratio.get();
        if (expected > 0.0f) {
            parts.fonts->pin_ratio(expected);
            parts.pinned_ratio = expected;
        }
        const std::filesystem::path kept_folder = kept_fonts_folder();
        // The display sizes the last start's first frame drew (its covers' letters) are built with them.
        parts.fonts->expect_display(read_kept_display(kept_folder));
        parts.fonts->keep_ahead_in(std::make_unique<KeptFontAtlas>(kept_folder, font_builder_identity()));
        parts.kept_folder = kept_folder;
        parts.fonts->build_ahead();
        kept = parts.fonts->release_kept();
        made.set_value(std::move(parts));
    } catch (...) {
        made.set_exception(std::current_exception());
        return;
    }
    // An atlas built here is kept for the next start once the host has the fonts: off the first frame's way.
    try {
        if (kept != nullptr) kept->write();
    } catch (const std::exception& error) {
        log(LogLevel::Warning, "gui-host: the font atlas is not kept: %s", error.what());
    }
}

GuiHostPrep::~GuiHostPrep() {
    expect_dp_ratio(0.0f);
    if (thread_.joinable()) thread_.join();
}

void GuiHostPrep::expect_dp_ratio(float ratio) {
    if (std::exchange(ratio_given_, true)) return;
    ratio_.set_value(ratio > 0.0f ? ratio : 0.0f);
}

GuiHostPrep::Parts GuiHostPrep::make_parts(const std::vector<std::string>& fallback_candidates) {
    Parts parts;
    parts.files = std::make_unique<EmbeddedFileInterface>();
    parts.fonts = std::make_unique<GuiFonts>(*parts.files);
    parts.fonts->load(fallback_candidates);
    return parts;
}

GuiHostPrep::Parts GuiHostPrep::take() {
    expect_dp_ratio(0.0f);
    return parts_.get();
}

// --- GuiHost -------------------------------------------------------------------------------------------

void GuiHost::swap() {
    // A window another client destroyed is not shown again: Mesa's software driver, asked to, draws into
    // a drawable it can no longer size.
    if (window_ == nullptr || XErrorGuard::window_gone()) return;
    SDL_GL_SwapWindow(window_);
    if (!swap_waits_ && gl_ready_) gl_->glFinish();
}

GuiHost::GuiHost(SDL_Window* window, GlContextHandle context) : GuiHost(window, context, nullptr) {}

GuiHost::GuiHost(SDL_Window* window, GlContextHandle context, GuiHostPrep* prep) : window_(window) {
    if (window == nullptr || context == nullptr) {
        files_ = std::make_unique<EmbeddedFileInterface>();
        log(LogLevel::Error, "%s", "gui-host: нет окна/GL-контекста (GlHostWindow не поднялся)");
        return;
    }
    SDL_GL_MakeCurrent(window, static_cast<SDL_GLContext>(context));
    const char* driver = SDL_GetCurrentVideoDriver();
    swap_waits_ = driver == nullptr || std::string_view(driver) != "offscreen";
    gl_ = std::make_unique<GlFunctions>();
    if (!gl_->load()) {
        files_ = std::make_unique<EmbeddedFileInterface>();
        log(LogLevel::Error, "gui-host: ImGui_ImplOpenGL3_Init failed: %s",
            "OpenGL 2.0 entry points are missing");
        return;
    }
    gl_ready_ = true;
    heap_drawing_driver_ = draws_from_heap(*gl_);
    kept_icons_ = std::make_unique<KeptIcons>(kept_icons_folder(), svg_library_identity());
    glsl_version_ = glsl_version_for(*gl_);
    coverage_atlas_ = coverage_textures_supported(*gl_);

    // The shaders are built and drawn once before the fonts are needed: a start that made its fonts on a
    // thread has them by then.
    // The stand-in only lends the backends a texture to upload and drop: one glyph is enough.
    static const ImWchar kStandInRange[] = {0x20, 0x20, 0};
    ImFontConfig stand_in;
    stand_in.GlyphRanges = kStandInRange;
    stand_in_atlas_ = std::make_unique<ImFontAtlas>();
    stand_in_atlas_->AddFontDefault(&stand_in);
    stand_in_atlas_->Build();
    // The driver draws the probe's square on its own threads (the window's buffer the first time) while
    // this one waits for the fonts: its pixel is read back once they are here.
    const ProbeDraw probe_draw = start_probe();

    GuiHostPrep::Parts parts =
        prep != nullptr ? prep->take() : GuiHostPrep::make_parts(fallback_font_candidates());
    // ImGui's own small font until the first context asks for sizes.
    if (prep == nullptr) parts.fonts->build();
    files_ = std::move(parts.files);
    fonts_ = std::move(parts.fonts);
    prepared_ratio_ = parts.pinned_ratio;
    display_folder_ = std::move(parts.kept_folder);
    textures_ = std::make_unique<TextureCache>(*gl_, *files_);
    // Without a preload (the GL set-up stopped before it) an icon loads librsvg itself when drawn.
    textures_->set_svg_ready([this] { return svg_preload_ == nullptr || svg_preload_->done(); });
    textures_->set_kept_icons(kept_icons_.get());
    ProbeResult probe = finish_probe(probe_draw);
    if (probe == ProbeResult::nothing_drawn) {
        // A kept program that draws nothing here (a driver's binary it takes but runs wrongly) would fail
        // every later start too: it goes, and the program is built from its texts and tried once more.
        const auto [vertex, fragment] = gl_renderer_program_texts(glsl_version_);
        const std::filesystem::path kept =
            gl_program_cache_file(*gl_, gl_program_cache_folder(), vertex.c_str(), fragment.c_str());
        std::error_code error;
        if (!kept.empty() && std::filesystem::remove(kept, error)) {
            log(LogLevel::Warning, "gui-host: the kept interface program draws nothing: built anew");
            probe = finish_probe(start_probe());
        }
    }
    const bool uploaded = probe == ProbeResult::drawn && upload_font_atlas();
    if (probe == ProbeResult::nothing_drawn || (probe == ProbeResult::drawn && !uploaded)) {
        log(LogLevel::Error, "%s", "gui-host: OpenGL3 render interface failed to construct");
    }
    if (!uploaded) {
        drop_probe_context();
        return;
    }
    {
        // The probe's context becomes the first context asked for: it draws with the shared atlas.
        CurrentImGui current(probe_context_);
        ImGui::GetIO().Fonts = &fonts_->atlas();
    }
    renderer_ready_ = true;

    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window, &width, &height);
    log(LogLevel::Info, "gui-host: единый ImGui-core поднят (%dx%d)", width, height);
}

GuiHost::GuiHost(const GlHostWindow& host_window) : GuiHost(host_window.window(), host_window.context()) {}

GuiHost::GuiHost(const GlHostWindow& host_window, GuiHostPrep& prep)
    : GuiHost(host_window.window(), host_window.context(), &prep) {}

void GuiHost::keep_first_frame_display() {
    if (display_folder_.empty()) return;
    std::vector<DisplaySize> drawn = fonts_->display_drawn();
    if (drawn == fonts_->expected_display()) return;
    // A file written through to the disk: on a thread of its own, off the frames' way.
    try {
        display_keeper_ = std::thread([folder = std::move(display_folder_), sizes = std::move(drawn)] {
            if (!write_kept_display(folder, sizes))
                log(LogLevel::Warning, "gui-host: the first frame's display sizes cannot be kept in '%s'",
                    folder.c_str());
        });
    } catch (const std::system_error& error) {
        log(LogLevel::Warning, "gui-host: the first frame's display sizes are not kept: %s", error.what());
    }
    display_folder_.clear();
}

GuiHost::~GuiHost() {
    if (display_keeper_.joinable()) display_keeper_.join();
    contexts_.clear();
    drop_probe_context();
    stand_in_atlas_.reset();
    textures_.reset();
    if (font_texture_ != 0 && gl_ready_) {
        const GLuint name = font_texture_;
        gl_->glDeleteTextures(1, &name);
    }
    fonts_.reset();
    svg_preload_.reset();
}

bool GuiHost::ok() const {
    return gl_ready_ && renderer_ready_;
}

std::vector<std::string> GuiHost::fallback_font_candidates() {
    return {
        "C:/Windows/Fonts/segoeui.ttf",
        "C:/Windows/Fonts/arial.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
        "/Library/Fonts/Arial Unicode.ttf",
    };
}

std::uint32_t GuiHost::upload_atlas_texture(ImFontAtlas& atlas) {
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    if (coverage_atlas_) {
        atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
        return upload_coverage_texture(*gl_, pixels, width, height);
    }
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    return upload_rgba_texture(*gl_, pixels, width, height);
}

bool GuiHost::upload_font_atlas() {
    ImFontAtlas& atlas = fonts_->atlas();
    if (font_texture_ != 0) {
        const GLuint name = font_texture_;
        gl_->glDeleteTextures(1, &name);
    }
    font_texture_ = upload_atlas_texture(atlas);
    // The texture holds the glyphs now; the atlas builds its pixels again if they are asked for (after a
    // device reset).
    atlas.ClearTexData();
    bind_atlas_texture();
    return font_texture_ != 0;
}

// A renderer whose program builds may still not draw here: one white square drawn through it into a
// corner of the window's back buffer (cleared before any frame is shown) and read back tells. The
// context that drew it, its program built and run once on the window's own buffer, becomes the first
// context asked for; building it again there would cost as much as the probe.
GuiHost::ProbeDraw GuiHost::start_probe() {
    ProbeDraw draw;
    draw.context = ImGui::CreateContext(stand_in_atlas_.get());
    CurrentImGui current(draw.context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(8.0f, 8.0f);
    io.DeltaTime = 1.0f / 60.0f;
    draw.backend = gl_renderer_init(*gl_, glsl_version_);
    if (!draw.backend) {
        log(LogLevel::Error, "gui-host: ImGui_ImplOpenGL3_Init failed: %s", "no OpenGL loader");
        return draw;
    }
    create_device_objects();
    // The stand-in's glyphs in a texture of the shared atlas's kind: the first frame's text and
    // shapes draw in the state this square is drawn in.
    draw.texture = upload_atlas_texture(*stand_in_atlas_);
    stand_in_atlas_->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(draw.texture)));
    gl_->glDisable(GL_SCISSOR_TEST);
    gl_->glViewport(0, 0, 8, 8);
    gl_->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    gl_->glClear(GL_COLOR_BUFFER_BIT);

    ImGui::NewFrame();
    // The atlas drawn as a picture, under the square: text and shapes are drawn with two ways of
    // reading the atlas, each made ready here.
    ImGui::GetForegroundDrawList()->AddImage(stand_in_atlas_->TexID, ImVec2(0.0f, 0.0f), ImVec2(8.0f, 8.0f));
    ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0.0f, 0.0f), ImVec2(8.0f, 8.0f),
                                                  IM_COL32(255, 255, 255, 255));
    ImGui::Render();
    gl_renderer_render(ImGui::GetDrawData());
    // The driver starts on it now, not when the pixel is asked for.
    gl_->glFlush();
    // Only now: librsvg's libraries load under the dynamic loader's lock, which the window's and the
    // context's set-up would have waited for, and so would this first draw: llvmpipe's code generation
    // opens the process's own symbols (dlopen) for each shader it makes. The pixel's read-back and the
    // launcher's set-up go on beside the load; the first frame waits for it. With icons kept from
    // earlier starts the first frame may need none of librsvg: its load waits until that frame is drawn.
    if (svg_preload_ == nullptr && !svg_load_put_off_) {
        svg_load_put_off_ = kept_icons_->any();
        if (!svg_load_put_off_) svg_preload_ = start_svg_preload();
    }
    return draw;
}

GuiHost::ProbeResult GuiHost::finish_probe(const ProbeDraw& draw) {
    ProbeResult result = ProbeResult::no_loader;
    if (draw.backend) {
        CurrentImGui current(draw.context);
        std::uint8_t pixel[4] = {};
        gl_->glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        const bool drew = pixel[0] == 255 && pixel[1] == 255 && pixel[2] == 255;
        result = drew ? ProbeResult::drawn : ProbeResult::nothing_drawn;
        gl_->glClear(GL_COLOR_BUFFER_BIT);
        stand_in_atlas_->SetTexID(ImTextureID{});
        if (draw.texture != 0) {
            const GLuint name = draw.texture;
            gl_->glDeleteTextures(1, &name);
        }
    }
    if (result == ProbeResult::drawn) {
        probe_context_ = draw.context;
        return result;
    }
    if (draw.backend) {
        CurrentImGui current(draw.context);
        gl_renderer_shutdown();
    }
    ImGui::DestroyContext(draw.context);
    return result;
}

void GuiHost::drop_probe_context() {
    if (probe_context_ == nullptr) return;
    {
        CurrentImGui current(probe_context_);
        gl_renderer_shutdown();
    }
    if (ImGui::GetCurrentContext() == probe_context_) ImGui::SetCurrentContext(nullptr);
    ImGui::DestroyContext(probe_context_);
    probe_context_ = nullptr;
}

void GuiHost::bind_atlas_texture() {
    fonts_->atlas().SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(font_texture_)));
}

void GuiHost::create_device_objects() {
    // The renderer makes no font texture: the host uploads the shared atlas itself.
    gl_renderer_create_device_objects();
}

void GuiHost::before_frame() {
    // The first context has pinned its own ratio by now: sizes built beforehand for another one may go.
    if (prepared_ratio_ > 0.0f) fonts_->unpin_ratio(std::exchange(prepared_ratio_, 0.0f));
    fonts_->set_frame(frame_);
    textures_->set_frame(frame_);
    // The first frame has its icons: it waits for librsvg's load rather than show without them.
    if (frame_ == 0 && svg_preload_ != nullptr) svg_preload_->wait();
    // The first frame is out: librsvg loads now for the icons later frames may draw at new sizes.
    if (frame_ == 1 && svg_load_put_off_ && svg_preload_ == nullptr) svg_preload_ = start_svg_preload();
    if (frame_ == 1) keep_first_frame_display();
    if (frames_in_progress_ == 0) {
        if (fonts_->pending() && fonts_->build()) upload_font_atlas();
        // No frame in progress can still be drawing with them.
        textures_->drop_unused(kKeepTextureFrames);
    }
    // A backend that had to make its device objects inside NewFrame would have put its own font
    // texture there.
    bind_atlas_texture();
}

GuiContext* GuiHost::create_context(const char* name, int width, int height) {
    if (!ok()) return nullptr;
    auto context =
        std::make_unique<GuiContext>(GuiContext::Key{}, *this, name != nullptr ? name : "", width, height);
    if (!context->start_backends(glsl_version_.c_str(), std::exchange(probe_context_, nullptr))) {
        log(LogLevel::Warning, "gui-host: ImGui::CreateContext('%s') failed", name != nullptr ? name : "");
        return nullptr;
    }
    contexts_.push_back(std::move(context));
    return contexts_.back().get();
}

void GuiHost::remove_context(GuiContext* context) {
    if (context == nullptr) return;
    for (auto it = contexts_.begin(); it != contexts_.end(); ++it) {
        if (it->get() == context) {
            contexts_.erase(it);
            return;
        }
    }
}

void GuiHost::rebuild_gl_objects() {
    if (!ok()) return;
    SDL_GLContext current = SDL_GL_GetCurrentContext();
    if (current == nullptr) return;
    SDL_GL_MakeCurrent(window_, current);

    // Every name of the lost context is forgotten, none deleted. The GL renderers are shut down and
    // started again (a restart of its device objects alone keeps its old buffer sizes); its shutdown
    // deletes its names, so a throwaway context takes those deletes, where they cannot hit objects of
    // the new context that happen to have the same names.
    SDL_GLContext scratch = SDL_GL_CreateContext(window_);
    drop_probe_context();
    for (const auto& context : contexts_) {
        CurrentImGui imgui(context->imgui_);
        if (context->gl_backend_) gl_renderer_shutdown();
    }
    if (scratch != nullptr) {
        SDL_GL_MakeCurrent(window_, current);
        SDL_GL_DeleteContext(scratch);
    }
    gl_->load();
    font_texture_ = 0;
    textures_->forget();
    upload_font_atlas();
    for (const auto& context : contexts_) {
        if (!context->gl_backend_) continue;
        CurrentImGui imgui(context->imgui_);
        context->gl_backend_ = gl_renderer_init(*gl_, glsl_version_);
        if (!context->gl_backend_) {
            renderer_ready_ = false;
            continue;
        }
        create_device_objects();
    }
    if (!renderer_ready_) {
        log(LogLevel::Error, "%s", "gui-host: OpenGL3 render interface failed to construct");
        return;
    }
    log(LogLevel::Info, "%s", "gui-host: GL-объекты ImGui пересобраны после device-reset");
}

}  // namespace velkoran::gui
