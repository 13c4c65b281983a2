#include "backends/graphics/sdl_ttf_rasterizer.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/file_system.h"
#include "platform/plugin_loader.h"
#include "platform/read_limit.h"
#include "platform/thread_end.h"

namespace velkoran {

namespace {

TTF_Font* ttf(FontHandle font) {
    return reinterpret_cast<TTF_Font*>(font);
}

// SDL keeps data of each thread that calls it (the text of its last error: a damaged font's, say), which a
// thread it did not start gives back as it ends. Fonts are opened and drawn on the thread that prepares a
// game's first frame, which ends once it is ready, and on others.
void release_sdl_data_at_thread_end() {
    release_at_thread_end(SDL_TLSCleanup);
}

class SdlTtfRasterizer final : public TextRasterizer {
  public:
    // SDL_ttf counts its starts, so each rasterizer holding one of its own may be destroyed in any order.
    SdlTtfRasterizer() {
        release_sdl_data_at_thread_end();
        started_ttf_ = TTF_Init() == 0;
    }

    ~SdlTtfRasterizer() override {
        for (TTF_Font* font : fonts_) {
            if (font != nullptr) TTF_CloseFont(font);
        }
        fonts_.clear();
        if (started_ttf_) TTF_Quit();
    }

    SdlTtfRasterizer(const SdlTtfRasterizer&) = delete;
    SdlTtfRasterizer& operator=(const SdlTtfRasterizer&) = delete;

    // The font file is read whole and drawn from memory: a font opened on one thread is drawn on others,
    // and a confined script thread has a descriptor table of its own, where a descriptor kept open for
    // the font would not be the same file.
    FontHandle open_font(const char* path, int point_size) override {
        if (path == nullptr) return nullptr;
        // A regular file within a font's bound only: no FIFO blocks the open, no huge file is read.
        std::optional<std::vector<std::uint8_t>> read = disk::read_all(path, kFontReadLimit);
        if (!read || read->empty()) return nullptr;
        release_sdl_data_at_thread_end();
        auto bytes = std::make_unique<std::vector<std::uint8_t>>(std::move(*read));
        SDL_RWops* source = SDL_RWFromConstMem(bytes->data(), static_cast<int>(bytes->size()));
        TTF_Font* font = source != nullptr ? TTF_OpenFontRW(source, 1, point_size) : nullptr;
        if (font == nullptr) return nullptr;
        fonts_.push_back(font);
        font_bytes_.push_back(std::move(bytes));
        return reinterpret_cast<FontHandle>(font);
    }

    int ascent(FontHandle font) override { return font != nullptr ? TTF_FontAscent(ttf(font)) : 0; }

    bool render_text(FontHandle font, std::u16string_view text, int red, int green, int blue,
                     std::vector<std::uint32_t>& pixels, int& width, int& height) override {
        pixels.clear();
        width = 0;
        height = 0;
        if (font == nullptr) return false;
        release_sdl_data_at_thread_end();

        std::vector<Uint16> units;
        if (text.empty()) {
            units.push_back(u' ');
        } else {
            units.assign(text.begin(), text.end());
        }
        units.push_back(0);

        // The colour's alpha is irrelevant to blended rendering here: the coverage lands in the alpha
        // channel at full strength.
        // Measured before anything is drawn: the image is as wide as the text and as tall as the font.
        int measured_width = 0;
        int measured_height = 0;
        if (TTF_SizeUNICODE(ttf(font), units.data(), &measured_width, &measured_height) != 0 ||
            measured_width > kMaxTextSide || measured_height > kMaxTextSide ||
            std::int64_t{measured_width} * measured_height > kMaxTextPixels)
            return false;

        const SDL_Color color{static_cast<Uint8>(red & 0xff), static_cast<Uint8>(green & 0xff),
                              static_cast<Uint8>(blue & 0xff), 0};
        SDL_Surface* surface = TTF_RenderUNICODE_Blended(ttf(font), units.data(), color);
        if (surface == nullptr) return false;
        if (surface->format->format != SDL_PIXELFORMAT_ARGB8888) {
            SDL_Surface* converted = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0);
            SDL_FreeSurface(surface);
            if (converted == nullptr) return false;
            surface = converted;
        }

        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) {
            SDL_FreeSurface(surface);
            return false;
        }
        width = surface->w;
        height = surface->h;
        pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        const auto* source = static_cast<const std::uint8_t*>(surface->pixels);
        for (int y = 0; y < height; ++y) {
            std::memcpy(pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
                        source + static_cast<std::size_t>(y) * static_cast<std::size_t>(surface->pitch),
                        static_cast<std::size_t>(width) * 4);
        }
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        SDL_FreeSurface(surface);
        return true;
    }

  private:
    std::vector<TTF_Font*> fonts_;
    // What each font is drawn from; kept until the fonts are closed.
    std::vector<std::unique_ptr<std::vector<std::uint8_t>>> font_bytes_;
    bool started_ttf_ = false;
};

}  // namespace

PluginPtr<TextRasterizer> create_sdl_ttf_rasterizer() {
    return hand_out<TextRasterizer>(std::make_unique<SdlTtfRasterizer>());
}

}  // namespace velkoran
