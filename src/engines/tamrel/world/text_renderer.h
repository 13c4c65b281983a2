#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backends/graphics/text_rasterizer.h"
#include "engines/tamrel/world/text_image.h"

namespace tamrel {

// A font opened by a text renderer at one point size. Owned by the renderer that opened it and valid as
// long as that renderer; the font behind `handle` lives as long as the rasterizer.
struct FontRecord {
    velkoran::FontHandle handle = nullptr;
    std::string path;             // of the file it was opened from: the one asked for, or a fallback
    std::int32_t ascent = 0;      // above the baseline, as the rasterizer reports it
    std::int32_t box_ascent = 0;  // above the baseline of the font's bounding box; 0 when unknown
    std::int32_t box_height = 0;  // height of the font's bounding box; 0 when unknown
};

// One laid-out text: the image of every line and the box they are composed into. Belongs to whoever asked
// for it; handed back to ITextRenderer::release of the same renderer before it is dropped or replaced.
struct TextLayout {
    std::vector<TextImage> lines;  // an empty image for a line that could not be rendered
    TextImage picture;             // all lines on the translucent background
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The background of a text box: black at half opacity.
inline constexpr std::uint32_t kTextBoxBackground = 0x80000000u;

// Turns UTF-16 texts into text boxes: one line per line feed, each line rendered once and kept, so the
// line under the pointer can be tinted later without rendering again.
class ITextRenderer {
  public:
    virtual ~ITextRenderer() = default;
    // Null when no font can be opened.
    virtual const FontRecord* open_font(const std::string& path, int point_size) = 0;
    // `colour` holds red in its lowest byte, then green, then blue; higher bytes are ignored. A minimum
    // size of 0 or less lets the renderer size the box.
    virtual TextLayout layout_text(std::u16string_view text, const FontRecord* font, std::uint64_t colour,
                                   int min_width, int min_height) = 0;
    // Frees everything the layout holds; it is empty afterwards.
    virtual void release(TextLayout& layout);
    // Draws `restore_line` normally again and tints `tint_line` green (-1: none).
    virtual void highlight(TextLayout& layout, int restore_line, int tint_line, int line_count) = 0;
};

// Lays texts out through the platform's text rasterizer, which the caller keeps alive longer than this
// renderer.
class ComposeTextRenderer final : public ITextRenderer {
  public:
    explicit ComposeTextRenderer(velkoran::TextRasterizer* rasterizer,
                                 std::vector<std::string> fallback_fonts = fallback_text_fonts());
    ~ComposeTextRenderer() override;
    ComposeTextRenderer(const ComposeTextRenderer&) = delete;
    ComposeTextRenderer& operator=(const ComposeTextRenderer&) = delete;

    // The font at `path`, when it is one the rasterizer draws with; else the first of the fallback fonts
    // that is, with one log line naming what is wrong with the font asked for (once per file), so that
    // texts never go invisible for a damaged font file.
    const FontRecord* open_font(const std::string& path, int point_size) override;
    // Opens the font at `path` ahead of its first use, on a thread of its own before the renderer is
    // used on any other: open_font then gives it without opening it again. Logs nothing and tries no
    // fallback: a font that cannot be drawn with is named, and stood in for, when open_font asks for it.
    void open_ahead(const std::string& path, int point_size);
    TextLayout layout_text(std::u16string_view text, const FontRecord* font, std::uint64_t colour,
                           int min_width, int min_height) override;
    void highlight(TextLayout& layout, int restore_line, int tint_line, int line_count) override;

    std::size_t font_count() const { return fonts_.size(); }

    // Readable fonts for texts whose own font cannot be drawn with: Liberation Sans (Arial's metrics)
    // where it is installed, else DejaVu Sans, which the program's set-up installs.
    static std::vector<std::string> fallback_text_fonts();

  private:
    const FontRecord* open_drawable(const std::string& path, int point_size);

    velkoran::TextRasterizer* rasterizer_;
    std::vector<std::string> fallback_fonts_;
    std::vector<std::unique_ptr<FontRecord>> fonts_;
    // The fonts opened ahead and not yet asked for, by file and size.
    struct Ahead {
        std::string path;
        int point_size = 0;
        const FontRecord* font = nullptr;
    };
    std::vector<Ahead> ahead_;
    // Font files refused for what they are: asked for again at another size, they are not tried again.
    std::vector<std::string> refused_;
    // Font files asked for and refused that the log has named already.
    std::vector<std::string> reported_;
};

// Measures texts as a box would hold them, drawing nothing; opens no fonts.
class NullTextRenderer final : public ITextRenderer {
  public:
    const FontRecord* open_font(const std::string& path, int point_size) override { return nullptr; }
    TextLayout layout_text(std::u16string_view text, const FontRecord* font, std::uint64_t colour,
                           int min_width, int min_height) override;
    void highlight(TextLayout& layout, int restore_line, int tint_line, int line_count) override {}
};

// The largest box side, in pixels, a text is laid out to. Far beyond any screen; a text that would need
// more (a subtitle of thousands of line feeds, say) gives an empty layout instead of a huge picture.
inline constexpr std::int32_t kMaxTextBoxSide = 8192;

// The font of on-screen texts: "arial.ttf" in the game folder; none (empty, with the refusal's log line)
// when a link the folder ships takes it out of the folder.
std::filesystem::path text_font_path(const std::filesystem::path& game_dir);

struct FontBoxMetrics {
    std::int32_t box_ascent = 0;
    std::int32_t box_height = 0;
    bool operator==(const FontBoxMetrics&) const = default;
};

// The font's bounding box at a point size, in whole pixels rounded up, from the TrueType header table
// of the file; none for a size of 0 or less, or a file without a usable header table.
std::optional<FontBoxMetrics> font_box_metrics(const std::filesystem::path& path, int point_size);
// The same over the file's bytes.
std::optional<FontBoxMetrics> font_box_metrics_of(const std::vector<std::uint8_t>& font_file, int point_size);

// Blends `rows` rows of `columns` pixels of a line image, from its row `first_source_row`, onto the picture
// from its row `first_picture_row`, column 0. The band is clipped to both images.
void blend_line(const TextImage& line, int first_source_row, int columns, int rows, TextImage& picture,
                int first_picture_row);

// The text's lines: split at every line feed, so a text ending in one has an empty last line.
std::vector<std::u16string_view> split_text_lines(std::u16string_view text);

}  // namespace tamrel
