/*
 * Makes the save thumbnail, stamps it, and paints it back into the background. A composed frame is
 * checked against the canvas and pitch, then averaged in 4 x 4 blocks into the registry's
 * thumbnail buffer. The local time is then drawn on it through a text rasterizer made for that one
 * call. do_screenshot copies the first T bytes of a game-folder file into the background with
 * clipping; an empty name only raises the registry's capture request. Each copy first checks with
 * holds_rows that the buffer it reads holds the rows it touches.
 */
#include "engines/tamrel/world/save_thumbnail.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "backends/graphics/text_rasterizer.h"
#include "engines/tamrel/world/scene_registry.h"
#include "platform/file_lookup.h"
#include "platform/log.h"
#include "platform/system_backend.h"

namespace tamrel {

namespace {

// The stamp's point size, and its gap above the thumbnail's bottom edge in thumbnail pixels.
constexpr int kStampPointSize = 18;
constexpr std::int32_t kStampBottomMarginPx = 5;

struct ThumbnailSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

ThumbnailSize thumbnail_dimensions(CanvasSize canvas) {
    // A canvas under 4 pixels on a side gets no thumbnail: both sides are 0, so T is 0 too.
    if (canvas.width < 4 || canvas.height < 4) return {};
    // Integer division drops the remainder: a 642 x 481 canvas gives a 160 x 120 thumbnail.
    return {canvas.width / 4, canvas.height / 4};
}

// Whether `size` bytes hold `height` rows of `row_bytes` bytes, `pitch` bytes apart.
bool holds_rows(std::size_t size, std::int64_t pitch, std::int64_t row_bytes, std::int64_t height) {
    // Zero rows need no bytes, whatever the pitch.
    if (height <= 0) return true;
    if (pitch < row_bytes) return false;
    // The last row need not be padded out to a full pitch: 3 rows of 40 bytes at pitch 48 need 2 *
    // 48 + 40 = 136 bytes.
    const std::int64_t needed = (height - 1) * pitch + row_bytes;
    return static_cast<std::uint64_t>(needed) <= size;
}

std::uint8_t blend_channel(std::uint32_t text, std::uint32_t under, std::uint32_t alpha) {
    // The + 127 rounds to nearest: text 255 over 0 at alpha 128 gives (32640 + 127) / 255 = 128.
    return static_cast<std::uint8_t>((text * alpha + under * (255 - alpha) + 127) / 255);
}

}  // namespace

std::tm current_local_time() {
    return velkoran::local_time(std::time(nullptr));
}

std::size_t thumbnail_size_bytes(CanvasSize canvas) {
    const ThumbnailSize size = thumbnail_dimensions(canvas);
    return static_cast<std::size_t>(size.width * size.height * 4);
}

void capture_thumbnail(SceneRegistry& registry, std::span<const std::uint8_t> frame, std::int32_t pitch_bytes,
                       const LocalTimeNow& now) {
    const CanvasSize canvas = canvas_size();
    if (canvas.width < 1 || canvas.height < 1) return;
    if (!holds_rows(frame.size(), pitch_bytes, std::int64_t{canvas.width} * 4, canvas.height)) {
        velkoran::log(velkoran::LogLevel::Warning,
                      "capture_thumbnail: a frame of %zu bytes at pitch %d does not hold %dx%d pixels",
                      frame.size(), pitch_bytes, canvas.width, canvas.height);
        return;
    }
    const std::size_t size = thumbnail_size_bytes(canvas);
    // The buffer is remade, zeroed, only when the canvas size changed; otherwise the old bytes are
    // overwritten in place.
    if (registry.thumbnail.size() != size) registry.thumbnail.assign(size, 0);
    downscale_box4(frame, pitch_bytes, canvas, registry.thumbnail);
    // An empty `now` falls back to the real clock.
    stamp_thumbnail_time(registry.thumbnail, canvas, registry.texts.font_path,
                         now ? now() : current_local_time());
}

void downscale_box4(std::span<const std::uint8_t> frame, std::int32_t pitch_bytes, CanvasSize canvas,
                    std::span<std::uint8_t> thumbnail) {
    const ThumbnailSize size = thumbnail_dimensions(canvas);
    if (size.width == 0 || size.height == 0) return;
    if (thumbnail.size() < thumbnail_size_bytes(canvas)) return;
    // Only whole blocks are read: the last 1 to 3 columns or rows of an odd canvas are never touched.
    if (!holds_rows(frame.size(), pitch_bytes, size.width * 16, size.height * 4)) return;
    const auto pitch = static_cast<std::size_t>(pitch_bytes);
    std::uint8_t* out = thumbnail.data();
    for (std::int64_t ty = 0; ty < size.height; ++ty) {
        // Each thumbnail row starts 4 frame rows further down.
        const std::uint8_t* block_row = frame.data() + static_cast<std::size_t>(ty) * 4 * pitch;
        for (std::int64_t tx = 0; tx < size.width; ++tx) {
            std::uint32_t sums[4] = {};
            for (std::size_t j = 0; j < 4; ++j) {
                // 16 bytes are 4 pixels of 4 bytes, and i % 4 picks the channel, so the sums hold
                // blue, green, red and alpha.
                const std::uint8_t* pixel = block_row + j * pitch + static_cast<std::size_t>(tx) * 16;
                for (std::size_t i = 0; i < 16; ++i)
                    sums[i % 4] += pixel[i];
            }
            for (const std::uint32_t sum : sums)
                *out++ = static_cast<std::uint8_t>(sum >> 4);
        }
    }
}

std::string thumbnail_time_text(const std::tm& when) {
    char text[64];
    // snprintf bounds the write, and tm_mon counts from 0, hence the + 1. Example: 9:05 on the 3rd
    // of March gives "09:05 03.03".
    std::snprintf(text, sizeof text, "%02d:%02d %02d.%02d", when.tm_hour, when.tm_min, when.tm_mday,
                  when.tm_mon + 1);
    return text;
}

void stamp_thumbnail_time(std::span<std::uint8_t> thumbnail, CanvasSize canvas, const std::string& font_path,
                          const std::tm& when) {
    if (font_path.empty()) return;
    const velkoran::PluginPtr<velkoran::TextRasterizer> rasterizer = velkoran::create_text_rasterizer();
    if (!rasterizer) return;
    const velkoran::FontHandle font = rasterizer->open_font(font_path.c_str(), kStampPointSize);
    if (font == nullptr) return;
    const std::string text = thumbnail_time_text(when);
    // The text is ASCII, so each char widens to a single UTF-16 unit.
    const std::u16string units(text.begin(), text.end());
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
    // A failed render leaves the thumbnail without a stamp.
    if (!rasterizer->render_text(font, units, 0, 255, 0, pixels, width, height)) return;
    draw_thumbnail_text(thumbnail, canvas, pixels, width, height);
}

void draw_thumbnail_text(std::span<std::uint8_t> thumbnail, CanvasSize canvas,
                         std::span<const std::uint32_t> pixels, std::int32_t width, std::int32_t height) {
    const ThumbnailSize size = thumbnail_dimensions(canvas);
    if (size.width == 0 || thumbnail.size() < thumbnail_size_bytes(canvas)) return;
    if (width <= 0 || height <= 0 ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > pixels.size()) {
        return;
    }
    // Negative when the text is wider than the thumbnail; those columns are skipped in the loop
    // below.
    const std::int64_t left = (size.width - width) / 2;
    // Example: in a thumbnail 120 high, a text 22 high starts at row 120 - 22 - 5 = 93.
    const std::int64_t top = size.height - height - kStampBottomMarginPx;
    for (std::int64_t row = 0; row < height; ++row) {
        const std::int64_t y = top + row;
        if (y < 0 || y >= size.height) continue;
        for (std::int64_t col = 0; col < width; ++col) {
            const std::int64_t x = left + col;
            if (x < 0 || x >= size.width) continue;
            const std::uint32_t word = pixels[static_cast<std::size_t>(row * width + col)];
            const std::uint32_t alpha = word >> 24;
            if (alpha == 0) continue;
            std::uint8_t* out = thumbnail.data() + static_cast<std::size_t>((y * size.width + x) * 4);
            // In an ARGB word the low bytes are blue, green and red, the same order as the
            // thumbnail's bytes.
            const std::uint32_t text[3] = {word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF};
            for (int k = 0; k < 3; ++k)
                out[k] =
                    alpha == 255 ? static_cast<std::uint8_t>(text[k]) : blend_channel(text[k], out[k], alpha);
            // Every pixel the text touches becomes opaque.
            out[3] = 255;
        }
    }
}

std::int32_t do_screenshot(SceneRegistry& registry, velkoran::FileSystem& fs,
                           const std::filesystem::path& game_dir, std::string_view name, std::int32_t x,
                           std::int32_t y) {
    // An empty name reads no file.
    if (name.empty()) {
        registry.capture_requested = true;
        return 0;
    }
    // A refused name must not fall through as an empty path, which would ask for a capture instead.
    const std::filesystem::path path = velkoran::path_in_game_dir(game_dir, name);
    if (path.empty()) return 0;
    const CanvasSize canvas = canvas_size();
    const std::size_t size = thumbnail_size_bytes(canvas);
    const std::optional<std::vector<std::uint8_t>> thumbnail = fs.read_range(path, 0, size);
    // A size of 0 (a canvas too small for a thumbnail) answers 0, like a missing or short file.
    if (!thumbnail || thumbnail->size() < size || size == 0) return 0;

    BackgroundImage& background = registry.background;
    // The background must be packed at exactly width x 4 bytes per row. Otherwise the answer is 1,
    // with nothing drawn and neither flag raised.
    if (!registry.has_background() ||
        !holds_rows(background.pixels.size(), std::int64_t{background.width} * 4,
                    std::int64_t{background.width} * 4, background.height)) {
        return 1;
    }
    const ThumbnailSize thumb = thumbnail_dimensions(canvas);
    // A negative x or y skips the thumbnail's first -x columns or -y rows and draws them at 0.
    // Example: x = -10 on a 160-wide thumbnail copies columns 10 to 159 into background columns 0
    // to 149.
    const std::int64_t source_x = x < 0 ? -std::int64_t{x} : 0;
    const std::int64_t source_y = y < 0 ? -std::int64_t{y} : 0;
    const std::int64_t dest_x = x < 0 ? 0 : x;
    const std::int64_t dest_y = y < 0 ? 0 : y;
    // Clipped to whichever of the two pictures ends first, counting from the two start points.
    const std::int64_t columns = std::min(background.width - dest_x, thumb.width - source_x);
    const std::int64_t rows = std::min(background.height - dest_y, thumb.height - source_y);
    if (columns > 0 && rows > 0) {
        for (std::int64_t r = 0; r < rows; ++r) {
            const std::uint8_t* from =
                thumbnail->data() + static_cast<std::size_t>(((source_y + r) * thumb.width + source_x) * 4);
            std::uint8_t* to = background.pixels.data() +
                               static_cast<std::size_t>(((dest_y + r) * background.width + dest_x) * 4);
            for (std::int64_t c = 0; c < columns; ++c, from += 4, to += 4) {
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
                // Alpha is set to 255 instead of the thumbnail's averaged alpha.
                to[3] = 255;
            }
        }
    }
    // Raised even when the clip left nothing to copy.
    background.painted = true;
    registry.background_loaded = true;
    return 1;
}

void SceneRegistry::capture_thumbnail(const std::uint8_t* pixels, std::int32_t pitch_bytes) {
    // The frame is a canvas of rows `pitch_bytes` apart; its size is checked again by the capture.
    const std::int64_t size = std::int64_t{pitch_bytes} * canvas_size().height;
    if (pixels == nullptr || pitch_bytes <= 0 || size <= 0) {
        // A missing or bad frame is passed on empty, so the capture's own size check refuses it
        // and logs it when the canvas has pixels.
        tamrel::capture_thumbnail(*this, {}, pitch_bytes);
        return;
    }
    tamrel::capture_thumbnail(*this, std::span(pixels, static_cast<std::size_t>(size)), pitch_bytes);
}

}  // namespace tamrel
