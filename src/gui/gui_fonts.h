#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct ImFont;
struct ImFontAtlas;

namespace velkoran::gui {

class EmbeddedFileInterface;
class KeptFontAtlas;

// The five embedded faces. Inter's weights 400, 600, 700 and 800; other weights take the nearest the way
// style sheets match them (up to 500 takes 400).
enum class FontFace : std::int32_t {
    inter_regular = 0,
    inter_semibold,
    inter_bold,
    inter_extrabold,
    mono_regular
};
inline constexpr int kFontFaceCount = 5;

FontFace inter_face(int weight);
// The asset path of a face, such as "fonts/Inter-Bold.ttf".
const char* font_asset_name(FontFace face);

// A baked font ready to draw with. `size` is the ImGui size to pass to the draw calls: the line's
// ascent-to-descent height at the requested em size, which is how FreeType sizes ImGui's fonts. When
// the requested size is not baked yet, `font` is the nearest one of the face and `exact` is false: the
// text is then drawn scaled for a frame, until the atlas is rebuilt. Sizes above
// GuiFonts::kMaxSizePx are always drawn scaled from that size.
struct FontRef {
    ImFont* font = nullptr;
    float size = 0.0f;
    float em_px = 0.0f;
    bool exact = false;
};

// A display size (above the text sizes, such as a cover's letter) and the characters drawn at it, sorted.
struct DisplaySize {
    FontFace face = FontFace::inter_regular;
    int px = 0;
    std::vector<std::uint16_t> glyphs;
    bool operator==(const DisplaySize&) const = default;
};

// The fonts of the interface: one ImGui font atlas shared by every context of the host, built with
// ImGui's FreeType builder. Each font is one face at one pixel size. Text sizes (up to 64 px) get the
// usual ranges (Basic Latin, Latin-1, Cyrillic and the punctuation and arrows the interface writes; the
// monospaced face: Latin, Latin-1, the Russian letters and box drawing); larger display sizes (cover
// glyphs) only the characters drawn with them. Characters drawn outside those ranges are added at the
// next build, from the face when it has them, else from the fallback face (DejaVu Sans) merged into
// every font.
//
// Sizes are asked for as they are drawn (`get`, `need_text`) and built between frames (`build`). The
// usual sizes of each pinned dp ratio stay built; other sizes unused for a while are dropped at the next
// build. ImFont pointers are valid until the next build: ask again each frame.
//
// The first build that has sizes asked for by a drawing is quick, so the first frame comes up soon: only
// those sizes, with printable ASCII, the Russian letters and the characters asked for so far, from the
// embedded faces alone; the whole atlas, with the fallback face, follows at the next build (pending()
// stays true, so the caller draws again).
class GuiFonts {
  public:
    explicit GuiFonts(const EmbeddedFileInterface& files);
    ~GuiFonts();
    GuiFonts(const GuiFonts&) = delete;
    GuiFonts& operator=(const GuiFonts&) = delete;

    // Loads the embedded faces (a face that fails logs "gui-host: embedded font %s failed to load" and is
    // stood in for by another). The first fallback candidate that loads is read at the first whole build
    // of some fonts (none logs "gui-host: no Cyrillic fallback font found — non-Latin text may not
    // render").
    void load(const std::vector<std::string>& fallback_candidates);
    bool face_loaded(FontFace face) const { return faces_[static_cast<int>(face)].loaded; }
    // The path of the fallback face in use; empty without one (or before it was read).
    const std::string& fallback_path() const { return fallback_path_; }

    ImFontAtlas& atlas() { return *atlas_; }

    FontRef get(FontFace face, float em_px);
    // Asks for the characters of `text` (UTF-8) in that font; true when it already has them all.
    bool need_text(FontFace face, float em_px, std::string_view text);

    // Keeps the usual sizes at this dp ratio built; pins count, so each pin wants one unpin.
    void pin_ratio(float dp_ratio);
    void unpin_ratio(float dp_ratio);

    // A size or characters were asked for that the atlas lacks.
    bool pending() const { return pending_; }
    // The host's frame count, for dropping sizes nobody draws any more.
    void set_frame(std::uint64_t frame) { frame_ = frame; }
    // Rebuilds the atlas when pending (or `force`). True when the atlas changed: its texture must be
    // uploaded again.
    bool build(bool force = false);
    // Before any frame, with no text asked for yet: builds the body text sizes kept for the pinned ratios
    // with the characters of a quick build (printable ASCII and the Russian letters) and the usual
    // punctuation, which is what a first frame most likely draws. The next build is then skipped unless
    // something the atlas lacks was asked for meanwhile (it is then the quick one it would have been); the
    // whole atlas follows at the build after. Else the same as `build`.
    bool build_ahead();
    // Where the atlas built ahead is kept: a build ahead takes a kept one of the same key instead of
    // building, and holds a copy of one it built, to be written (KeptFontAtlas::write) once out of the way.
    void keep_ahead_in(std::unique_ptr<KeptFontAtlas> kept);
    // Before `build_ahead`: display sizes the first frame is likely to draw (the ones an earlier start's
    // first frame drew), built ahead with the body text sizes so that the first frame draws them at their
    // own size rather than scaled up from a smaller one. Sizes or characters out of bounds are left out.
    void expect_display(const std::vector<DisplaySize>& sizes);
    const std::vector<DisplaySize>& expected_display() const { return expected_display_; }
    // The display sizes drawn since the atlas was made, with the characters drawn at each.
    std::vector<DisplaySize> display_drawn() const;
    std::unique_ptr<KeptFontAtlas> release_kept();
    // Counts the builds.
    std::uint64_t generation() const { return generation_; }
    std::size_t font_count() const { return entries_.size(); }

    // Text sizes (em px) up to this get the whole ranges; larger ones only what is drawn with them.
    static constexpr int kTextSizeLimitPx = 64;
    // Larger sizes are drawn scaled up from this one: ImGui's FreeType builder (1.86) overruns its
    // 256 KiB glyph buffer with a glyph of more than 256 x 256 pixels.
    static constexpr int kMaxSizePx = 160;
    // What `expect_display` takes at most: sizes, and characters of each.
    static constexpr std::size_t kMaxExpectedSizes = 8;
    static constexpr std::size_t kMaxExpectedGlyphs = 64;

  private:
    struct Face {
        bool loaded = false;
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        float height_per_em = 1.0f;  // (ascender - descender) / units per em
    };
    struct Key {
        FontFace face;
        int px;
        auto operator<=>(const Key&) const = default;
    };
    struct Entry {
        ImFont* font = nullptr;
        std::uint64_t last_used = 0;
        bool drawn = false;                         // asked for by a drawing, not only kept for a ratio
        bool expected = false;                      // a display size built ahead of the first frame
        std::vector<std::uint16_t> display_glyphs;  // display sizes: the characters drawn, sorted
    };

    static int pixel_size(float em_px);
    Entry& entry_for(FontFace face, int px);
    const Face& face_data(FontFace face) const;
    // `ahead`: only the sizes built ahead of the first frame count.
    bool pinned(const Key& key, bool ahead = false) const;
    // `ahead`: a quick build made ahead, with the usual punctuation.
    std::vector<std::uint16_t> ranges_for(const Key& key, const Entry& entry, bool quick, bool ahead) const;
    // The ranges of a quick build of that face's text sizes.
    std::vector<std::uint16_t> quick_ranges(FontFace face, bool ahead) const;
    void load_fallback();
    // Clears the atlas and builds it again: a quick build only the drawn sizes, or the sizes built ahead
    // when made `ahead`. False when ImGui's own small font had to stand in.
    bool fill_atlas(bool quick, bool ahead);
    bool shown_any() const;

    const EmbeddedFileInterface& files_;
    std::unique_ptr<ImFontAtlas> atlas_;
    std::array<Face, kFontFaceCount> faces_{};
    Face fallback_;
    std::vector<std::string> fallback_candidates_;
    bool fallback_looked_ = false;
    std::vector<std::uint8_t> fallback_bytes_;
    std::string fallback_path_;
    std::map<Key, Entry> entries_;
    std::map<int, int> pinned_ratios_;  // dp ratio in 1/1000 -> pin count
    // Characters outside the usual ranges asked for at text sizes, per face, and those already asked.
    std::array<std::vector<std::uint16_t>, kFontFaceCount> extra_;
    std::array<std::bitset<65536>, kFontFaceCount> asked_;
    // Every character asked for at text sizes, per face, for the quick build.
    std::array<std::bitset<65536>, kFontFaceCount> shown_;
    bool quick_due_ = true;
    // The atlas was built ahead and holds everything asked for since.
    bool ahead_covers_ = false;
    std::deque<std::vector<std::uint16_t>> range_storage_;  // alive as long as the atlas' fonts
    std::unique_ptr<KeptFontAtlas> kept_;
    std::vector<DisplaySize> expected_display_;
    bool pending_ = true;
    std::uint64_t frame_ = 0;
    std::uint64_t generation_ = 0;
};

}  // namespace velkoran::gui
