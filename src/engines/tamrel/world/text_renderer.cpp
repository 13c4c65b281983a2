/*
 * Lays UTF-16 texts out into boxes of line images, reads a font's bounding box from its TrueType
 * header, and picks a font the rasterizer can actually draw with. open_font first takes an entry
 * that open_ahead queued, then tries open_drawable, which probes the file by rendering a few
 * letters, remembers refused paths in refused_ and owns the records in fonts_. When those fail, it
 * walks the fallback list and logs each failing path once. layout_text renders every line once,
 * pads it onto the font box when box metrics are known, and blends each line into a translucent
 * picture at a fixed step. highlight later repaints one line and tints another in place.
 * NullTextRenderer only measures.
 */
#include "engines/tamrel/world/text_renderer.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <system_error>
#include <utility>

#include "platform/file_lookup.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/readable_text.h"
#include "platform/regular_file.h"
#include "platform/wait_keeper.h"

namespace tamrel {

namespace {

using velkoran::LogLevel;

// A failed render yields a default TextImage, which fails this test and is then skipped when
// blending.
bool has_pixels(const TextImage& image) {
    return !image.pixels.empty() && image.width > 0 && image.height > 0;
}

// The distance between lines for a first line `first_height` pixels high.
std::int32_t line_step(std::int32_t first_height) {
    // Truncated toward zero, so lines overlap their neighbours' images. For example, a height of
    // 25 gives a step of 20, and 31 gives 24.
    return static_cast<std::int32_t>(static_cast<double>(first_height) * 0.8);
}

TextImage solid_image(std::int32_t width, std::int32_t height, std::uint32_t pixel) {
    TextImage image;
    image.width = width;
    image.height = height;
    // The pixel count is multiplied in size_t, so two int32 sides cannot overflow int.
    image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), pixel);
    return image;
}

// Puts a rendered line into an image `box_height` rows high with its baseline at `box_ascent`, so every
// line of a layout has the same height.
TextImage on_font_box(const TextImage& rendered, const FontRecord& font) {
    // The background is 0, fully transparent, so blend_line leaves the rows outside the glyphs
    // untouched. For example, box_ascent 18 and ascent 15 give a shift of 3, which moves rendered
    // row 0 to row 3. Rows pushed outside the box are dropped, and the width stays the rendered
    // width.
    TextImage boxed = solid_image(rendered.width, font.box_height, 0);
    const std::int64_t shift = static_cast<std::int64_t>(font.box_ascent) - font.ascent;
    for (std::int64_t k = 0; k < rendered.height; ++k) {
        const std::int64_t row = k + shift;
        if (row < 0 || row >= boxed.height) continue;
        std::copy_n(rendered.pixels.begin() + static_cast<std::ptrdiff_t>(k * rendered.width), rendered.width,
                    boxed.pixels.begin() + static_cast<std::ptrdiff_t>(row * boxed.width));
    }
    return boxed;
}

}  // namespace

// The views point into `text`, which must outlive them. "a\nb\n" gives "a", "b" and "", and an
// empty text gives one empty line.
std::vector<std::u16string_view> split_text_lines(std::u16string_view text) {
    std::vector<std::u16string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(u'\n', start);
        if (end == std::u16string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::filesystem::path text_font_path(const std::filesystem::path& game_dir) {
    // The folder may ship it as a link: one that leads out of the folder is a font that is not there.
    return velkoran::path_in_game_dir(game_dir, "arial.ttf");
}

// TrueType, big-endian:
//   0: u32 version | u16 table count | u16 search range, entry selector, range shift
//   12 + 16 i: table record: tag[4] | u32 checksum | u32 offset | u32 length
// The "head" table at its offset: +18 u16 units per em | +38 i16 y_min | +42 i16 y_max
namespace {

// `count` bytes at `offset` of a font file; none when the file has not that many there.
using FontBytesAt = std::function<std::optional<std::vector<std::uint8_t>>(std::uint64_t, std::size_t)>;

// Reads up to four bytes most significant first, so the bytes 01 00 give 256. A range running past
// the end gives none.
std::optional<std::uint32_t> be_at(const std::vector<std::uint8_t>& bytes, std::size_t offset,
                                   std::size_t size) {
    if (offset + size > bytes.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value = value << 8 | bytes[offset + i];
    return value;
}

// Reads only the table directory and the head table: a font file is large, the box needs 44 bytes of it.
std::optional<FontBoxMetrics> box_metrics(std::uint64_t file_size, const FontBytesAt& bytes_at,
                                          int point_size) {
    if (point_size <= 0) return std::nullopt;
    if (file_size < 12) return std::nullopt;
    const auto header = bytes_at(0, 12);
    if (!header || header->size() != 12) return std::nullopt;
    // The dereference cannot fail, because the header was checked to hold 12 bytes. A file under
    // 28 bytes cannot hold even one 16-byte record after the 12-byte header.
    const std::uint32_t table_count = *be_at(*header, 4, 2);
    if (table_count == 0 || file_size < 28) return std::nullopt;

    // The records that end inside the file.
    const std::uint64_t records = std::min<std::uint64_t>(table_count, (file_size - 12) / 16);
    const auto directory = bytes_at(12, static_cast<std::size_t>(records * 16));
    if (!directory || directory->size() != records * 16) return std::nullopt;
    std::optional<std::uint32_t> head_offset;
    // The first record tagged "head" wins; std::equal compares exactly its four characters.
    for (std::size_t record = 0; record < directory->size(); record += 16) {
        if (std::equal(directory->begin() + static_cast<std::ptrdiff_t>(record),
                       directory->begin() + static_cast<std::ptrdiff_t>(record) + 4, "head")) {
            head_offset = be_at(*directory, record + 8, 4);
            break;
        }
    }
    // Offset 0 would be the header itself. The 44 bytes reach through y_max at offsets 42 and 43.
    if (!head_offset || *head_offset == 0 || std::uint64_t{*head_offset} + 44 > file_size)
        return std::nullopt;
    const auto head = bytes_at(*head_offset, 44);
    if (!head || head->size() != 44) return std::nullopt;

    // A zero unit count would divide by zero in the scale below.
    const std::uint32_t units_per_em = *be_at(*head, 18, 2);
    if (units_per_em == 0) return std::nullopt;
    const auto y_max = static_cast<std::int16_t>(*be_at(*head, 42, 2));
    const auto y_min = static_cast<std::int16_t>(*be_at(*head, 38, 2));

    // A 16.16 factor from font units to 1/64 pixels, then whole pixels going up.
    const std::int64_t scale =
        (static_cast<std::int64_t>(point_size) * 64 * 65536 + units_per_em / 2) / units_per_em;
    bool overflow = false;
    // Scales the magnitude with rounding, restores the sign, then rounds 1/64 pixels up toward
    // positive. With the scale of 24576, y_max 1854 gives 695 sixty-fourths and thus 11 pixels,
    // and y_min -434 gives -163 and thus -2. Any product past 64 bits sets the flag, and the whole
    // result is refused.
    const auto pixels = [&](std::int64_t v) -> std::int64_t {
        std::uint64_t product = 0;
        if (__builtin_mul_overflow(static_cast<std::uint64_t>(std::llabs(v)),
                                   static_cast<std::uint64_t>(scale), &product) ||
            product > std::numeric_limits<std::uint64_t>::max() - 32768) {
            overflow = true;
            return 0;
        }
        const auto magnitude = static_cast<std::int64_t>((product + 32768) >> 16);
        const std::int64_t scaled = v < 0 ? -magnitude : magnitude;
        return (scaled + 63) >> 6;
    };
    const std::int64_t box_ascent = pixels(y_max);
    // The +1 counts both end rows. For the example above, 11 - (-2) + 1 = 14.
    const std::int64_t box_height = box_ascent - pixels(y_min) + 1;
    // A height of 0 or less comes from a y_max below y_min.
    if (overflow || box_height <= 0) return std::nullopt;
    // Every line image of a layout is this tall: a box far taller than the font's size means a broken
    // header, not a font.
    if (box_height > std::int64_t{16} * point_size || box_height > kMaxTextBoxSide) {
        velkoran::log(LogLevel::Warning, "font_box_metrics: bounding box of %lld pixels at %d points ignored",
                      static_cast<long long>(box_height), point_size);
        return std::nullopt;
    }
    return FontBoxMetrics{static_cast<std::int32_t>(box_ascent), static_cast<std::int32_t>(box_height)};
}

}  // namespace

std::optional<FontBoxMetrics> font_box_metrics_of(const std::vector<std::uint8_t>& font_file,
                                                  int point_size) {
    return box_metrics(
        font_file.size(),
        [&](std::uint64_t offset, std::size_t count) -> std::optional<std::vector<std::uint8_t>> {
            // The test is written as count > size - offset, so offset + count is never formed and
            // cannot wrap.
            if (offset > font_file.size() || count > font_file.size() - offset) return std::nullopt;
            const auto first = font_file.begin() + static_cast<std::ptrdiff_t>(offset);
            return std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(count));
        },
        point_size);
}

std::optional<FontBoxMetrics> font_box_metrics(const std::filesystem::path& path, int point_size) {
    // The point size is checked first, so a bad size never touches the disk.
    if (point_size <= 0 || !velkoran::disk::is_nonempty_file(path)) return std::nullopt;
    return box_metrics(
        velkoran::disk::file_size(path),
        [&](std::uint64_t offset, std::size_t count) {
            return velkoran::disk::read_range(path, offset, count);
        },
        point_size);
}

void blend_line(const TextImage& line, int first_source_row, int columns, int rows, TextImage& picture,
                int first_picture_row) {
    // A negative start row blends nothing. Both images clip the band, as do `columns` and `rows`.
    if (first_source_row < 0 || first_picture_row < 0) return;
    const std::int64_t cols = std::min<std::int64_t>({columns, picture.width, line.width});
    const std::int64_t count = std::min<std::int64_t>({rows, std::int64_t{picture.height} - first_picture_row,
                                                       std::int64_t{line.height} - first_source_row});
    if (cols <= 0 || count <= 0) return;
    for (std::int64_t k = 0; k < count; ++k) {
        const std::uint32_t* source = line.pixels.data() + (first_source_row + k) * line.width;
        std::uint32_t* target = picture.pixels.data() + (first_picture_row + k) * picture.width;
        for (std::int64_t j = 0; j < cols; ++j) {
            const std::uint32_t s = source[j];
            // Pixels are ARGB with alpha in the top byte. Alpha 253 or more copies the source, and
            // 2 or less keeps the target.
            const std::uint32_t a = s >> 24;
            if (a >= 253) {
                target[j] = s;
                continue;
            }
            if (a <= 2) continue;
            const std::uint32_t d = target[j];
            const std::uint32_t d_alpha = d >> 24;
            // Each channel moves from the target toward the source by a/256. Red and blue are
            // computed together in one masked word, and green separately.
            const std::uint32_t green =
                ((d & 0xFF00u) + ((((s & 0xFF00u) - (d & 0xFF00u)) * a) >> 8)) & 0xFF00u;
            const std::uint32_t red_blue =
                ((d & 0xFF00FFu) + ((((s & 0xFF00FFu) - (d & 0xFF00FFu)) * a) >> 8)) & 0xFF00FFu;
            // Alpha is combined as a + d - a*d/256, capped at 255. For example, 128 over 128 gives
            // 192.
            const std::uint32_t alpha = std::min<std::uint32_t>(255, a + d_alpha - ((a * d_alpha) >> 8));
            target[j] = alpha << 24 | red_blue | green;
        }
    }
}

void ITextRenderer::release(TextLayout& layout) {
    // Swapping with empty vectors frees their capacity; clear() would keep the memory held.
    std::vector<TextImage>().swap(layout.lines);
    std::vector<std::uint32_t>().swap(layout.picture.pixels);
    layout.picture.width = 0;
    layout.picture.height = 0;
    layout.width = 0;
    layout.height = 0;
}

ComposeTextRenderer::ComposeTextRenderer(velkoran::TextRasterizer* rasterizer,
                                         std::vector<std::string> fallback_fonts)
    : rasterizer_(rasterizer), fallback_fonts_(std::move(fallback_fonts)) {}

ComposeTextRenderer::~ComposeTextRenderer() = default;

std::vector<std::string> ComposeTextRenderer::fallback_text_fonts() {
    return {"/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
            "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
            "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
}

namespace {

// What is wrong with a font file the rasterizer cannot draw with, for the log.
std::string font_file_fault(const std::string& path) {
    // The checks run in order, so the last answer is reached only by a readable file of allowed
    // size that failed the drawing probe.
    if (path.empty()) return "is not there";
    if (std::optional<std::string> why = velkoran::RegularFile::why_unreadable(path)) return *why;
    if (velkoran::disk::file_size(path) == 0) return "is empty";
    if (velkoran::disk::file_size(path) > velkoran::kFontReadLimit.max_bytes)
        return "is larger than a font may be";
    return "is no font that can be drawn with (damaged)";
}

}  // namespace

void ComposeTextRenderer::open_ahead(const std::string& path, int point_size) {
    if (rasterizer_ == nullptr) return;
    // Even a null result is queued. open_font then erases the entry and falls through to
    // open_drawable, which answers at once from refused_ before the fallbacks are tried and the
    // log line is written.
    const FontRecord* font = open_drawable(path, point_size);
    // A read given up as the game is left says nothing of the font: open_font tries it again.
    if (font == nullptr && velkoran::wait_given_up_here()) {
        // open_drawable has just added the path to refused_. Removing it lets the next request
        // open the file again, and no entry is queued.
        std::erase(refused_, path);
        return;
    }
    ahead_.push_back(Ahead{path, point_size, font});
}

const FontRecord* ComposeTextRenderer::open_font(const std::string& path, int point_size) {
    if (rasterizer_ == nullptr) return nullptr;
    // Each queued entry serves one call, since it is erased whether or not it held a font.
    const auto ahead = std::find_if(ahead_.begin(), ahead_.end(), [&](const Ahead& font) {
        return font.path == path && font.point_size == point_size;
    });
    if (ahead != ahead_.end()) {
        const FontRecord* const font = ahead->font;
        ahead_.erase(ahead);
        if (font != nullptr) return font;
    }
    if (const FontRecord* font = open_drawable(path, point_size)) return font;
    // A read given up as the game is left says nothing of the font.
    if (velkoran::wait_given_up_here()) return nullptr;
    // Only the first failure of a path writes a log line, but the fallbacks are searched again on
    // every failing call.
    const bool report = std::find(reported_.begin(), reported_.end(), path) == reported_.end();
    if (report) reported_.push_back(path);
    // An empty path reads "the font of the game" in the log sentence.
    const std::string shown = path.empty() ? std::string("of the game") : velkoran::loggable_name(path);
    for (const std::string& fallback : fallback_fonts_) {
        // A fallback equal to the asked path has just failed, so it is not tried again.
        if (fallback == path) continue;
        if (const FontRecord* font = open_drawable(fallback, point_size)) {
            if (report)
                velkoran::log(LogLevel::Warning, "ComposeTextRenderer: the font %s %s: texts are drawn in %s",
                              shown.c_str(), font_file_fault(path).c_str(), fallback.c_str());
            return font;
        }
    }
    if (report)
        velkoran::log(
            LogLevel::Warning,
            "ComposeTextRenderer: the font %s %s, and no other font can be drawn with: texts stay empty",
            shown.c_str(), font_file_fault(path).c_str());
    return nullptr;
}

const FontRecord* ComposeTextRenderer::open_drawable(const std::string& path, int point_size) {
    // A refused or empty path returns without touching the disk or the rasterizer.
    if (path.empty() || std::find(refused_.begin(), refused_.end(), path) != refused_.end()) return nullptr;
    // Looked at before anything opens it, so that a FIFO or a device in the font's place is never opened;
    // a missing font is the rasterizer's to fail.
    const bool file_or_none = !velkoran::disk::exists(path) || velkoran::disk::is_regular_file(path);
    const velkoran::FontHandle handle =
        file_or_none ? rasterizer_->open_font(path.c_str(), point_size) : nullptr;
    // A font file cut short may still open and then draw nothing: a few letters of both alphabets must
    // show some ink.
    std::vector<std::uint32_t> probe;
    int width = 0;
    int height = 0;
    // Cyrillic and Latin letters must both leave at least one pixel with nonzero alpha.
    const bool draws =
        handle != nullptr &&
        rasterizer_->render_text(handle, u"Аа Aa", 255, 255, 255, probe, width, height) &&
        std::any_of(probe.begin(), probe.end(), [](std::uint32_t pixel) { return pixel >> 24 != 0; });
    if (!draws) {
        refused_.push_back(path);
        return nullptr;
    }
    auto record = std::make_unique<FontRecord>();
    record->handle = handle;
    record->path = path;
    record->ascent = rasterizer_->ascent(handle);
    // Without box metrics, box_height stays 0, and layout_text uses each line's rendered height as
    // it is.
    if (const auto box = font_box_metrics(path, point_size)) {
        record->box_ascent = box->box_ascent;
        record->box_height = box->box_height;
    }
    fonts_.push_back(std::move(record));
    return fonts_.back().get();
}

TextLayout ComposeTextRenderer::layout_text(std::u16string_view text, const FontRecord* font,
                                            std::uint64_t colour, int min_width, int min_height) {
    TextLayout layout;
    if (text.empty() || font == nullptr || rasterizer_ == nullptr) return layout;

    const std::vector<std::u16string_view> texts = split_text_lines(text);
    // Only the low three bytes of `colour` are used, red lowest.
    const int red = static_cast<int>(colour & 0xFF);
    const int green = static_cast<int>((colour >> 8) & 0xFF);
    const int blue = static_cast<int>((colour >> 16) & 0xFF);
    const auto render = [&](std::u16string_view line) {
        TextImage image;
        int width = 0;
        int height = 0;
        // A line of more units than the box may be wide is not rendered; no glyph is narrower than
        // a pixel, whatever the rasterizer would make of it.
        if (line.size() > static_cast<std::size_t>(kMaxTextBoxSide) ||
            !rasterizer_->render_text(font->handle, line, red, green, blue, image.pixels, width, height) ||
            width <= 0 || height <= 0 || width > kMaxTextBoxSide ||
            image.pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
            return TextImage{};
        image.width = width;
        image.height = height;
        return font->box_height > 0 ? on_font_box(image, *font) : image;
    };

    // The reservation is capped, so a text of many line feeds reserves at most kMaxTextBoxSide
    // entries.
    layout.lines.reserve(std::min<std::size_t>(texts.size(), kMaxTextBoxSide));
    layout.lines.push_back(render(texts.front()));
    // The step comes from the first line's height, so a first line without pixels empties the
    // whole layout, whatever the other lines hold.
    if (!has_pixels(layout.lines.front())) {
        release(layout);
        return layout;
    }
    const std::int32_t h0 = layout.lines.front().height;
    const std::int32_t step = line_step(h0);
    const auto line_count = static_cast<std::int64_t>(texts.size());
    // Checked before the remaining lines are rendered, so a text of too many lines costs one
    // render. With a step of 20, 409 lines give 8180 and pass, while 410 give 8200 and are
    // refused.
    if (line_count * step > kMaxTextBoxSide) {
        velkoran::log(LogLevel::Warning, "ComposeTextRenderer: %lld lines of %d pixels exceed a text box",
                      static_cast<long long>(line_count), step);
        release(layout);
        return layout;
    }
    for (std::size_t i = 1; i < texts.size(); ++i)
        layout.lines.push_back(render(texts[i]));

    std::int32_t width = 0;
    for (const TextImage& line : layout.lines)
        width = std::max(width, line.width);
    // A minimum of 0 or less means a width of at least 400 and a height of at least two steps. For
    // example, one line with a step of 20 gives a box 40 high.
    width = std::max(width, min_width > 0 ? min_width : 400);
    std::int32_t height = static_cast<std::int32_t>(step * line_count);
    height = std::max(height, min_height > 0 ? min_height : 2 * step);
    if (width > kMaxTextBoxSide || height > kMaxTextBoxSide) {
        velkoran::log(LogLevel::Warning, "ComposeTextRenderer: a text box of %d x %d pixels refused", width,
                      height);
        release(layout);
        return layout;
    }

    layout.picture = solid_image(width, height, kTextBoxBackground);
    // Line i goes to picture rows from i * step and takes the step-high middle band of its image.
    // With h0 25 and step 20, that is source rows 2 to 21. A line that failed to render keeps its
    // band of plain background.
    for (std::size_t i = 0; i < layout.lines.size(); ++i) {
        const TextImage& line = layout.lines[i];
        if (has_pixels(line))
            blend_line(line, (h0 - step) / 2, line.width, step, layout.picture, static_cast<int>(i) * step);
    }
    layout.width = width;
    layout.height = height;
    return layout;
}

// Restoring clears the line's band to the background across min(picture.width, layout.width)
// columns and blends the line again. Tinting keeps only alpha and green in each pixel of its band.
// Tinting is idempotent, so tinting the same line again changes nothing, and a line both restored
// and tinted is only tinted.
void ComposeTextRenderer::highlight(TextLayout& layout, int restore_line, int tint_line, int line_count) {
    TextImage& picture = layout.picture;
    if (!has_pixels(picture) || line_count <= 0 || layout.lines.empty() || !has_pixels(layout.lines.front()))
        return;
    // Every call that gets past the checks gives the picture a new version, so whoever caches it
    // sees the change.
    picture.version = next_text_image_version();
    const std::int32_t h0 = layout.lines.front().height;
    const std::int32_t step = line_step(h0);

    if (restore_line >= 0 && restore_line != tint_line &&
        static_cast<std::size_t>(restore_line) < layout.lines.size() &&
        has_pixels(layout.lines[static_cast<std::size_t>(restore_line)])) {
        const TextImage& line = layout.lines[static_cast<std::size_t>(restore_line)];
        const std::int64_t y0 = std::int64_t{restore_line} * step;
        const std::int64_t first = std::max<std::int64_t>(0, y0);
        const std::int64_t last = std::min<std::int64_t>(picture.height, y0 + step);
        const std::int64_t columns = std::min(picture.width, layout.width);
        for (std::int64_t y = first; y < last; ++y)
            std::fill_n(picture.pixels.begin() + static_cast<std::ptrdiff_t>(y * picture.width),
                        std::max<std::int64_t>(0, columns), kTextBoxBackground);
        if (y0 <= std::numeric_limits<int>::max())
            blend_line(line, (h0 - step) / 2, line.width, step, picture, static_cast<int>(y0));
    }

    if (tint_line >= 0) {
        // The tint band is the layout's height divided by the caller's line count, not the step.
        // For example, one line in a 40-high box tints all 40 rows.
        const std::int64_t per = layout.height / line_count;
        if (per > 0) {
            const std::int64_t first = std::int64_t{tint_line} * per;
            const std::int64_t last = std::min<std::int64_t>(picture.height, first + per);
            for (std::int64_t y = first; y < last; ++y) {
                const auto row = picture.pixels.begin() + static_cast<std::ptrdiff_t>(y * picture.width);
                std::for_each(row, row + picture.width, [](std::uint32_t& pixel) { pixel &= 0xFF00FF00u; });
            }
        }
    }
}

// Gives one empty image per line, so line indices match a drawn layout. For example, "a\nb\nc"
// gives 3 lines and a 400 x 60 box, and min_width or min_height enlarge it. The height is capped
// at the int32 maximum before it is narrowed.
TextLayout NullTextRenderer::layout_text(std::u16string_view text, const FontRecord* font,
                                         std::uint64_t colour, int min_width, int min_height) {
    TextLayout layout;
    if (text.empty()) return layout;
    const std::size_t line_count = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), u'\n'));
    layout.lines.resize(line_count);
    layout.width = std::max(400, min_width);
    const std::int64_t lines_height = std::min<std::int64_t>(
        std::int64_t{20} * static_cast<std::int64_t>(line_count), std::numeric_limits<std::int32_t>::max());
    layout.height = static_cast<std::int32_t>(std::max<std::int64_t>(lines_height, std::max(40, min_height)));
    return layout;
}

}  // namespace tamrel
