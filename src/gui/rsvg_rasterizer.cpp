/*
 * Draws an SVG document with librsvg onto a cairo image surface of the asked size and copies it
 * out as straight-alpha RGBA bytes. A bad size, an unparsable document, a failed surface or a
 * failed drawing each log one line through refuse and give none. The handle, surface and context
 * are held by unique_ptrs with the deleters below, so every return releases them.
 */
#include "gui/rsvg_rasterizer.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <memory>

#include "platform/log.h"

namespace velkoran::gui {

namespace {

struct GObjectUnref {
    void operator()(RsvgHandle* handle) const { g_object_unref(handle); }
};
struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDestroy {
    void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};

// Returns nullopt so each failure can be written as return refuse(...).
std::nullopt_t refuse(std::string_view source, const char* reason) {
    log(LogLevel::Error, "gui-host: SVG '%.*s' cannot be drawn: %s", static_cast<int>(source.size()),
        source.data(), reason);
    return std::nullopt;
}

}  // namespace

std::optional<Picture> rsvg_rasterize(std::span<const std::uint8_t> bytes, std::int32_t width_px,
                                      std::int32_t height_px, std::string_view source) {
    // Checked before any allocation, since the surface and the output are width times height times
    // four bytes.
    if (width_px <= 0 || height_px <= 0 || width_px > kMaxPictureSide || height_px > kMaxPictureSide) {
        return refuse(source, "size out of range");
    }
    if (bytes.empty()) return refuse(source, "empty document");
    GError* error = nullptr;
    std::unique_ptr<RsvgHandle, GObjectUnref> handle(
        rsvg_handle_new_from_data(bytes.data(), bytes.size(), &error));
    if (handle == nullptr) {
        const std::optional<Picture> none =
            refuse(source, error != nullptr ? error->message : "not an SVG document");
        // The GError is freed only after its message has been logged.
        if (error != nullptr) g_error_free(error);
        return none;
    }

    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_px, height_px));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return refuse(source, "no drawing surface");
    {
        // The context lives in this block so it is destroyed before the surface's pixels are read.
        std::unique_ptr<cairo_t, CairoDestroy> cairo(cairo_create(surface.get()));
        const RsvgRectangle viewport{0.0, 0.0, static_cast<double>(width_px), static_cast<double>(height_px)};
        if (!rsvg_handle_render_document(handle.get(), cairo.get(), &viewport, &error)) {
            const std::optional<Picture> none =
                refuse(source, error != nullptr ? error->message : "drawing failed");
            if (error != nullptr) g_error_free(error);
            return none;
        }
    }
    // Flushes cairo's pending drawing so the raw data read below is complete.
    cairo_surface_flush(surface.get());

    // Cairo keeps premultiplied alpha in native-endian 32-bit words (0xAARRGGBB).
    Picture picture;
    picture.width = width_px;
    picture.height = height_px;
    picture.rgba.resize(static_cast<std::size_t>(width_px) * static_cast<std::size_t>(height_px) * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (std::int32_t y = 0; y < height_px; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        std::uint8_t* out = picture.rgba.data() + static_cast<std::size_t>(y) * width_px * 4;
        for (std::int32_t x = 0; x < width_px; ++x, out += 4) {
            const std::uint32_t word = row[x];
            const std::uint32_t alpha = word >> 24;
            // Undoes premultiplication with rounding: channel 64 at alpha 128 gives
            // (64*255+64)/128 = 128; alpha 0 gives 0, and min caps rounding overshoot at 255.
            const auto straight = [alpha](std::uint32_t channel) {
                return static_cast<std::uint8_t>(
                    alpha == 0 ? 0 : std::min<std::uint32_t>(255, (channel * 255 + alpha / 2) / alpha));
            };
            // Shifts pick red, green and blue out of the whole word, so the machine's byte order
            // does not matter.
            out[0] = straight((word >> 16) & 0xFF);
            out[1] = straight((word >> 8) & 0xFF);
            out[2] = straight(word & 0xFF);
            out[3] = static_cast<std::uint8_t>(alpha);
        }
    }
    return picture;
}

}  // namespace velkoran::gui
