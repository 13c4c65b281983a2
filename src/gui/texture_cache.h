#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "gui/picture_decoder.h"
#include "gui/picture_reader.h"

namespace velkoran {
struct GlFunctions;
}

namespace velkoran::gui {

class EmbeddedFileInterface;
class KeptIcons;

// A GL texture with straight alpha, ready for ImGui's draw calls (its ImTextureID is the GL name).
struct GuiTexture {
    std::uint32_t gl_name = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    void* id() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(gl_name)); }
};

// Uploads RGBA pixels as a new linear-filtered, edge-clamped texture; 0 when GL refuses.
std::uint32_t upload_rgba_texture(const GlFunctions& gl, const std::uint8_t* rgba, std::int32_t width,
                                  std::int32_t height);

// Uploads one byte of coverage per pixel as a texture sampled as white with that alpha (a swizzle, which
// OpenGL 3.3 and OpenGL ES 3.0 have), a quarter of the RGBA one; 0 when GL refuses.
std::uint32_t upload_coverage_texture(const GlFunctions& gl, const std::uint8_t* alpha, std::int32_t width,
                                      std::int32_t height);
// Whether the current context samples such a texture as it should.
bool coverage_textures_supported(const GlFunctions& gl);

// The interface's textures: pictures (covers; PNG, JPEG or TGA) and SVG drawings (icons, the logo, the
// add-tile frame) rasterised at the pixel size they are drawn at. Pictures are keyed by their source
// text, so a new "?v=N" after the same path loads the file again, and the texture of the path's previous
// source is released then. A source that fails is remembered, so it logs once and is not read again
// until it is released. Textures nobody drew for a while are dropped (`drop_unused`), so covers scrolled
// past or of games no longer in the library do not stay in memory; the failures, which hold none, stay.
//
// `load_picture` reads and decodes pictures on the cache's reader thread (covers: a large one takes a
// good part of a second), so only the upload of the finished pixels is left to the window's thread.
class TextureCache {
  public:
    TextureCache(const GlFunctions& gl, const EmbeddedFileInterface& files);
    ~TextureCache();
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // Read and decoded now, on the calling thread, unless loaded before. Null when the source cannot be
    // read or decoded.
    const GuiTexture* picture(std::string_view source);

    enum class PictureLoad {
        there,    // loaded (or failed) before: `picture` answers it
        taken,    // its decoding ended and was taken now (uploaded, or remembered as failed)
        waiting,  // being read and decoded, or decoded and waiting for a frame that may take it
    };
    // The picture read and decoded off this thread. Asked for in each frame it is wanted, it is decoded
    // in its turn (the latest frame's first); `may_take` lets its finished decoding become its texture
    // now. A source no frame asked for in the last kKeepAskedFrames frames is given up.
    PictureLoad load_picture(std::string_view source, bool may_take);
    static constexpr std::uint64_t kKeepAskedFrames = 8;
    // Gives up every picture `load_picture` still reads or holds decoded (the covers' view goes while a
    // game runs); the one in hand is thrown away once decoded, without being waited for.
    void give_up_picture_loads() {
        reader_->discard_if([](std::string_view) { return true; });
    }
    // Whether a picture is being read, or decoded and waiting to be taken.
    bool loading_pictures() const { return reader_->busy(); }
    // For tests: the reader thread decodes with this instead.
    void set_picture_decode(PictureReader::Decode decode) { reader_->set_decode(std::move(decode)); }
    // Pictures read from now on are kept no larger than it takes to fill a box of this size (covers fill
    // at most the window). The box only grows: it is the largest drawable size seen so far.
    void fit_pictures_within(std::int32_t width_px, std::int32_t height_px);
    // Whether `picture` would answer without reading anything: the source was loaded, or failed, before.
    bool has_picture(std::string_view source) const;
    // Whether the source was asked for as a picture and failed.
    bool failed_picture(std::string_view source) const;
    // The SVG document at `source` drawn at exactly width by height pixels. A `mask` keeps only the
    // coverage (white with alpha), for icons that are drawn in a tint colour; otherwise the drawing
    // keeps its own colours (the logo).
    const GuiTexture* svg(std::string_view source, std::int32_t width_px, std::int32_t height_px, bool mask);

    // The host's frame count: what `picture` and `svg` answer from now on counts as drawn in that frame.
    void set_frame(std::uint64_t frame) {
        frame_ = frame;
        svg_deferred_ = false;
    }
    // With `ready` set (whether librsvg is loaded: SvgPluginPreload::done), the first frame (frame 0) does
    // not wait for librsvg: `svg` answers none while it is still loading, and `svg_deferred` tells that
    // frame to be drawn again. Later frames wait.
    void set_svg_ready(std::function<bool()> ready) { svg_ready_ = std::move(ready); }
    bool svg_deferred() const { return svg_deferred_; }
    // SVG drawings are taken from `kept` when it holds them, and kept there when librsvg draws them
    // (null: always drawn). It outlives the cache.
    void set_kept_icons(KeptIcons* kept) { kept_ = kept; }
    // Deletes the textures not asked for in the last `keep_frames` frames; the failures stay remembered.
    void drop_unused(std::uint64_t keep_frames);

    // Deletes the textures of that source (pictures and every size of an SVG).
    void release(std::string_view source);
    // Deletes every texture.
    void clear();
    // Forgets every texture without deleting it, after a device reset took the names with the lost
    // context; everything is loaded again on demand.
    void forget();

    std::size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        std::string source;  // the source text as asked for
        bool picture = false;
        std::optional<GuiTexture> texture;
        std::uint64_t last_used = 0;  // the frame it was last asked for in
    };

    const GuiTexture* store(std::string key, std::string source, bool is_picture,
                            std::optional<Picture> picture);
    // Stores a picture of the source, in place of any other version of its file.
    const GuiTexture* store_picture(std::string_view source, std::optional<Picture> picture);
    // The entry's texture, marked drawn in this frame.
    const GuiTexture* used(Entry& entry);
    void erase_if(const std::function<bool(const Entry&)>& match);

    const GlFunctions& gl_;
    const EmbeddedFileInterface& files_;
    PictureFit picture_fit_;
    std::map<std::string, Entry, std::less<>> entries_;
    std::uint64_t frame_ = 0;
    std::function<bool()> svg_ready_;
    bool svg_deferred_ = false;
    std::unique_ptr<PictureReader> reader_;
    KeptIcons* kept_ = nullptr;
};

}  // namespace velkoran::gui
