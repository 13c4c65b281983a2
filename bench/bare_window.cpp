// The reference process_start_bench measures the program against: an 800 x 600 SDL window, OpenGL
// ("gl", the default) or SDL's software renderer ("software"), cleared and shown; with a rate in frames
// per second it goes on showing frames at that rate, otherwise it shows one and waits for its end.
//
//     bare_window [gl|software] [frames_per_second]
#include <SDL.h>
#include <SDL_opengl.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const bool software = argc > 1 && std::strcmp(argv[1], "software") == 0;
    const int rate = argc > 2 ? std::atoi(argv[2]) : 0;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 800, 600,
                                          SDL_WINDOW_SHOWN | (software ? 0 : SDL_WINDOW_OPENGL));
    if (window == nullptr) return 1;
    SDL_Renderer* renderer = nullptr;
    SDL_GLContext context = nullptr;
    using Clear = void(APIENTRY*)(GLbitfield);
    using ClearColor = void(APIENTRY*)(GLfloat, GLfloat, GLfloat, GLfloat);
    Clear clear = nullptr;
    ClearColor clear_color = nullptr;
    if (software) {
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
        if (renderer == nullptr) return 1;
    } else {
        context = SDL_GL_CreateContext(window);
        if (context == nullptr) return 1;
        SDL_GL_SetSwapInterval(1);
        clear = reinterpret_cast<Clear>(SDL_GL_GetProcAddress("glClear"));
        clear_color = reinterpret_cast<ClearColor>(SDL_GL_GetProcAddress("glClearColor"));
        if (clear == nullptr || clear_color == nullptr) return 1;
    }
    const auto show = [&] {
        if (software) {
            SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
            SDL_RenderClear(renderer);
            SDL_RenderPresent(renderer);
        } else {
            clear_color(0.0f, 0.0f, 0.0f, 1.0f);
            clear(GL_COLOR_BUFFER_BIT);
            SDL_GL_SwapWindow(window);
        }
    };
    show();
    const Uint64 frequency = SDL_GetPerformanceFrequency();
    Uint64 due = SDL_GetPerformanceCounter();
    for (bool running = true; running;) {
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0)
            if (event.type == SDL_QUIT) running = false;
        if (rate <= 0) {
            SDL_WaitEventTimeout(nullptr, 100);
            continue;
        }
        due += frequency / static_cast<Uint64>(rate);
        const Uint64 now = SDL_GetPerformanceCounter();
        if (due > now) SDL_Delay(static_cast<Uint32>((due - now) * 1000 / frequency));
        show();
    }
    if (context != nullptr) SDL_GL_DeleteContext(context);
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
