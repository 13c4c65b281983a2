/*
 * Turns embedded files into GL textures and keeps them in one map, keyed by the source text for
 * pictures and by source, size and mode for SVG drawings, each entry noting the frame it was last
 * asked for. Pictures are decoded either at once by `picture` or on the PictureReader through
 * `load_picture`, and both paths end in `store_picture`, which first removes every other version
 * of the same file (the same text before '?') from the map and from the reader's queue. SVG
 * drawings come from KeptIcons when it has them, and otherwise from `rasterize_svg`. An entry
 * without a texture records a failure, and `drop_unused` never removes one. `erase_if` is the only
 * place that deletes GL names; `forget` drops entries without deleting them.
 */
#include "gui/texture_cache.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "backends/graphics/gl_functions.h"
#include "gui/embedded_file_interface.h"
#include "gui/kept_icons.h"
#include "gui/svg_rasterizer.h"

namespace velkoran::gui {

namespace {

// The text before the first '?': "cover.png?v=2" and "cover.png?v=3" share the base "cover.png".
// With no '?', find gives npos and substr keeps the whole text.
std::string_view base_of(std::string_view source) {
    return source.substr(0, source.find('?'));
}

}  // namespace

namespace {

// The one-channel 8-bit internal format and the matching upload format used for coverage textures.
constexpr GLenum kR8 = 0x8229;
constexpr GLenum kRed = 0x1903;
constexpr GLenum kSwizzleR = 0x8E42;  // then G, B, A

// A new linear-filtered, edge-clamped texture of the pixels; `coverage`: one byte a pixel, sampled as
// white with that alpha. The texture bound before stays bound.
std::uint32_t upload_texture(const GlFunctions& gl, const std::uint8_t* pixels, std::int32_t width,
                             std::int32_t height, bool coverage) {
    // Null pixels or a zero or negative size give 0, the same answer as a GL refusal, so callers
    // test a single value.
    if (pixels == nullptr || width <= 0 || height <= 0) return 0;
    // The binding is read before anything is bound, so the last step can restore it and leave the
    // caller's drawing state as it was.
    GLint previous = 0;
    gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint name = 0;
    gl.glGenTextures(1, &name);
    // Nothing is bound yet at this point, so returning here needs no restore.
    if (name == 0) return 0;
    gl.glBindTexture(GL_TEXTURE_2D, name);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // A coverage row is one byte per pixel, so a 13-pixel-wide row is 13 bytes and not 4-aligned;
    // alignment 1 reads the rows packed. RGBA rows are always a multiple of 4 bytes. Row length 0
    // means each row is `width` pixels.
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, coverage ? 1 : 4);
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (coverage) {
        // With this swizzle, sampling gives (1, 1, 1, coverage): the colour channels read as one,
        // and alpha reads the red channel that holds the byte.
        gl.glTexParameteri(GL_TEXTURE_2D, kSwizzleR, GL_ONE);
        gl.glTexParameteri(GL_TEXTURE_2D, kSwizzleR + 1, GL_ONE);
        gl.glTexParameteri(GL_TEXTURE_2D, kSwizzleR + 2, GL_ONE);
        gl.glTexParameteri(GL_TEXTURE_2D, kSwizzleR + 3, static_cast<GLint>(kRed));
        gl.glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(kR8), width, height, 0, kRed, GL_UNSIGNED_BYTE,
                        pixels);
        // The alignment goes back to 4 so later uploads that expect that value are not read with
        // alignment 1.
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    } else {
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    }
    gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return name;
}

}  // namespace

std::uint32_t upload_rgba_texture(const GlFunctions& gl, const std::uint8_t* rgba, std::int32_t width,
                                  std::int32_t height) {
    return upload_texture(gl, rgba, width, height, false);
}

std::uint32_t upload_coverage_texture(const GlFunctions& gl, const std::uint8_t* alpha, std::int32_t width,
                                      std::int32_t height) {
    return upload_texture(gl, alpha, width, height, true);
}

bool coverage_textures_supported(const GlFunctions& gl) {
    const auto* text = reinterpret_cast<const char*>(gl.glGetString(GL_VERSION));
    if (text == nullptr) return false;
    const std::string_view version(text);
    const bool es = version.rfind("OpenGL ES", 0) == 0;
    int major = 0;
    int minor = 0;
    // An ES string is read past its 9-character "OpenGL ES" prefix. " %d.%d" skips spaces, so
    // "3.3.0 ..." gives 3 and 3, and "OpenGL ES 3.0" gives 3 and 0. A string that does not parse
    // counts as unsupported.
    if (std::sscanf(es ? text + 9 : text, " %d.%d", &major, &minor) != 2) return false;
    // ES needs 3.0 or later and desktop GL 3.3 or later: "2.1" and "3.2" give false, "4.0" gives
    // true.
    return es ? major >= 3 : major > 3 || (major == 3 && minor >= 3);
}

TextureCache::TextureCache(const GlFunctions& gl, const EmbeddedFileInterface& files)
    : gl_(gl), files_(files), reader_(std::make_unique<PictureReader>(files)) {}

TextureCache::~TextureCache() {
    // The reader first: a decoding in hand is waited for and thrown away.
    reader_.reset();
    // reader_ is null by now, so clear skips give_up_picture_loads and only deletes the textures.
    clear();
}

// A missing picture or a refused upload leaves the entry without a texture; that is how a failure
// is remembered, so it is not read again.
const GuiTexture* TextureCache::store(std::string key, std::string source, bool is_picture,
                                      std::optional<Picture> picture) {
    Entry entry;
    entry.source = std::move(source);
    entry.picture = is_picture;
    entry.last_used = frame_;
    if (picture) {
        const std::uint32_t name =
            upload_rgba_texture(gl_, picture->rgba.data(), picture->width, picture->height);
        if (name != 0) entry.texture = GuiTexture{name, picture->width, picture->height};
    }
    // insert_or_assign replaces any entry under the same key. The returned pointer points into a
    // std::map node, which stays put through other inserts, so it is valid until that entry is
    // erased or forgotten.
    const auto [it, added] = entries_.insert_or_assign(std::move(key), std::move(entry));
    return it->second.texture ? &*it->second.texture : nullptr;
}

const GuiTexture* TextureCache::store_picture(std::string_view source, std::optional<Picture> picture) {
    // A picture of the same file under another version is out of date now.
    const std::string_view base = base_of(source);
    // The test also matches this exact source, so an earlier entry of the same text has its
    // texture deleted before the new one is stored.
    erase_if([base](const Entry& entry) { return entry.picture && base_of(entry.source) == base; });
    if (reader_) reader_->discard_if([base](std::string_view other) { return base_of(other) == base; });
    return store(std::string(source), std::string(source), true, std::move(picture));
}

const GuiTexture* TextureCache::picture(std::string_view source) {
    const auto found = entries_.find(source);
    // A hit includes remembered failures: they answer null without the file being opened again.
    if (found != entries_.end()) return used(found->second);

    std::optional<Picture> picture;
    if (std::unique_ptr<EmbeddedFile> file = files_.open(source)) {
        // Decoded on the calling thread and kept within picture_fit_. A file that fails to open or
        // decode stores nullopt, which is recorded as a failure.
        picture = decode_picture(file->bytes(), source, picture_fit_);
    }
    return store_picture(source, std::move(picture));
}

TextureCache::PictureLoad TextureCache::load_picture(std::string_view source, bool may_take) {
    const auto found = entries_.find(source);
    // Only picture entries count as loaded; otherwise the reader is asked.
    if (found != entries_.end() && found->second.picture) {
        used(found->second);
        return PictureLoad::there;
    }
    // The outer optional is empty while the reader is still working or waiting for a frame that
    // may take it. An inner nullopt is a failed decode, stored as a failure so the next call
    // answers `there`. frame_ tells the reader which frame asked.
    std::optional<std::optional<Picture>> decoded = reader_->take(source, picture_fit_, frame_, may_take);
    if (!decoded) return PictureLoad::waiting;
    store_picture(source, std::move(*decoded));
    return PictureLoad::taken;
}

void TextureCache::fit_pictures_within(std::int32_t width_px, std::int32_t height_px) {
    // Each side is kept at its maximum: fitting 1280x720 and then 1920x600 leaves a 1920x720 box.
    picture_fit_.width = std::max(picture_fit_.width, width_px);
    picture_fit_.height = std::max(picture_fit_.height, height_px);
}

bool TextureCache::has_picture(std::string_view source) const {
    const auto found = entries_.find(source);
    return found != entries_.end() && found->second.picture;
}

bool TextureCache::failed_picture(std::string_view source) const {
    const auto found = entries_.find(source);
    return found != entries_.end() && found->second.picture && !found->second.texture;
}

const GuiTexture* TextureCache::svg(std::string_view source, std::int32_t width_px, std::int32_t height_px,
                                    bool mask) {
    std::string key(source);
    key += '#';
    key += std::to_string(width_px);
    key += 'x';
    key += std::to_string(height_px);
    // For "a.svg" at 24 by 24 as a mask, the key is "a.svg#24x24m", so each size and mode has its
    // own entry. Entry.source keeps the plain source, so `release` finds every size.
    key += mask ? 'm' : 'c';
    const auto found = entries_.find(key);
    if (found != entries_.end()) return used(found->second);

    std::optional<Picture> picture;
    if (std::unique_ptr<EmbeddedFile> file = files_.open(source)) {
        if (kept_ != nullptr) picture = kept_->take(file->bytes(), width_px, height_px);
        if (!picture) {
            // Only on frame 0, and only when a readiness check is set and says no: nothing is
            // stored, so the next ask tries again. set_frame clears the flag.
            if (frame_ == 0 && svg_ready_ && !svg_ready_()) {
                svg_deferred_ = true;
                return nullptr;
            }
            picture = rasterize_svg(file->bytes(), width_px, height_px, source);
            // The kept copy is taken before masking, so it holds the drawing's own colours. The
            // mask is applied afterwards on both paths.
            if (picture && kept_ != nullptr) kept_->keep(file->bytes(), *picture);
        }
        if (picture && mask) make_alpha_mask(*picture);
    }
    return store(std::move(key), std::string(source), false, std::move(picture));
}

void TextureCache::erase_if(const std::function<bool(const Entry&)>& match) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (!match(it->second)) {
            ++it;
            continue;
        }
        if (it->second.texture) {
            const GLuint name = it->second.texture->gl_name;
            gl_.glDeleteTextures(1, &name);
        }
        // erase returns the next iterator, so the loop goes on without touching the removed node.
        // The GL name is deleted before its entry goes.
        it = entries_.erase(it);
    }
}

const GuiTexture* TextureCache::used(Entry& entry) {
    entry.last_used = frame_;
    return entry.texture ? &*entry.texture : nullptr;
}

void TextureCache::drop_unused(std::uint64_t keep_frames) {
    // The guard stops unsigned wrap-around: up to frame 8, nothing is trimmed. The reader's list
    // of asked sources is trimmed even when textures are not.
    if (frame_ > kKeepAskedFrames) reader_->drop_asked_before(frame_ - kKeepAskedFrames);
    if (frame_ <= keep_frames) return;
    // At frame 1000 with keep_frames 300, oldest is 700: textured entries last used at frame 699
    // or earlier are deleted.
    const std::uint64_t oldest = frame_ - keep_frames;
    // A failure holds no texture: it stays, or a damaged cover would be read and logged again each time it
    // comes back into view.
    erase_if([oldest](const Entry& entry) { return entry.texture && entry.last_used < oldest; });
}

void TextureCache::release(std::string_view source) {
    // An exact match, unlike store_picture's comparison by base, so only this version of a picture
    // goes, along with every SVG entry made from this source.
    erase_if([source](const Entry& entry) { return entry.source == source; });
    reader_->discard_if([source](std::string_view other) { return other == source; });
}

void TextureCache::clear() {
    erase_if([](const Entry&) { return true; });
    if (reader_) give_up_picture_loads();
}

void TextureCache::forget() {
    // No glDeleteTextures here, since the names went with the lost context. The reader's queue is
    // left as it is.
    entries_.clear();
}

}  // namespace velkoran::gui
