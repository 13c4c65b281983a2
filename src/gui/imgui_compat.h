#pragma once

// Dear ImGui as Debian 12 (1.86) and Debian 13 (1.90) ship it: what differs between the two for the GUI
// host, in one place.

#include <imgui.h>

// 1.89 renamed the SDL2 backend's files after SDL3 came.
#if __has_include(<backends/imgui_impl_sdl2.h>)
#include <backends/imgui_impl_sdl2.h>
#else
#include <backends/imgui_impl_sdl.h>
#endif

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>

namespace velkoran::gui {

namespace imgui_compat_detail {

// From 1.87 on the SDL backend queues input events, which the frame applies in order at its start; 1.86's
// writes the mouse into `io` as the frame starts. Where the queue ends now, 0 without one.
inline int queued_input_count() {
#if IMGUI_VERSION_NUM >= 18700
    return ImGui::GetCurrentContext()->InputEventsQueue.Size;
#else
    return 0;
#endif
}

// The pointer positions queued from `from` on, brought from window units to drawable pixels.
inline void scale_queued_pointer(int from, ImVec2 window_to_pixels) {
#if IMGUI_VERSION_NUM >= 18700
    ImVector<ImGuiInputEvent>& queue = ImGui::GetCurrentContext()->InputEventsQueue;
    for (int i = from; i < queue.Size; ++i) {
        ImGuiInputEvent& event = queue[i];
        if (event.Type != ImGuiInputEventType_MousePos || event.MousePos.PosX == -FLT_MAX) continue;
        event.MousePos.PosX *= window_to_pixels.x;
        event.MousePos.PosY *= window_to_pixels.y;
    }
#else
    (void)from;
    (void)window_to_pixels;
#endif
}

}  // namespace imgui_compat_detail

// The size a font of `size_px` is built at: 1.90 builds whole pixels (rounded down), so a font drawn at the
// size it was asked for would be stretched by the fraction.
inline float built_font_size(float size_px) {
#if IMGUI_VERSION_NUM >= 19000
    return std::floor(size_px);
#else
    return size_px;
#endif
}

// An SDL event handed to the backend; a pointer position it carries becomes drawable pixels.
inline void process_sdl_event(const SDL_Event& event, ImVec2 window_to_pixels) {
    const int from = imgui_compat_detail::queued_input_count();
    ImGui_ImplSDL2_ProcessEvent(&event);
    imgui_compat_detail::scale_queued_pointer(from, window_to_pixels);
}

// The SDL backend's frame start: it reads SDL's mouse, in window units, which become drawable pixels
// (`window_to_pixels`); with `own_pointer` the pointer a view handed in (`io.MousePos`, `io.MouseDown`)
// stays instead, queued after what the backend queued.
inline void new_sdl_backend_frame(ImGuiIO& io, bool own_pointer, ImVec2 window_to_pixels) {
    const ImVec2 own_position = io.MousePos;
    bool own_buttons[IM_ARRAYSIZE(io.MouseDown)];
    std::copy(std::begin(io.MouseDown), std::end(io.MouseDown), own_buttons);
    const int from = imgui_compat_detail::queued_input_count();
    ImGui_ImplSDL2_NewFrame();
#if IMGUI_VERSION_NUM >= 18700
    if (own_pointer) {
        io.AddMousePosEvent(own_position.x, own_position.y);
        for (int i = 0; i < IM_ARRAYSIZE(own_buttons); ++i)
            io.AddMouseButtonEvent(i, own_buttons[i]);
        return;
    }
    imgui_compat_detail::scale_queued_pointer(from, window_to_pixels);
#else
    (void)from;
    if (own_pointer) {
        io.MousePos = own_position;
        std::copy(std::begin(own_buttons), std::end(own_buttons), io.MouseDown);
        return;
    }
    if (io.MousePos.x != -FLT_MAX) {
        io.MousePos.x *= window_to_pixels.x;
        io.MousePos.y *= window_to_pixels.y;
    }
#endif
}

}  // namespace velkoran::gui
