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
