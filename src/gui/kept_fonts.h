#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "gui/gui_fonts.h"

struct ImFontAtlas;

namespace velkoran::gui {

// "$XDG_CACHE_HOME/Velkoran/fonts", else "~/.cache/Velkoran/fonts"; empty without either variable.
std::filesystem::path kept_fonts_folder();

// What a build of the atlas depends on besides its fonts' own settings: ImGui's version and layout,
// FreeType's version and its library file as `stat` sees it, and the program's version.
std::string font_builder_identity();

// The display sizes an earlier start's first frame drew (a cover's letter, say) with their characters, kept
// beside the atlas in "first-frame.display": the next start builds them ahead with the body text sizes
// (GuiFonts::expect_display), and they are then part of the atlas' key. A file that is not whole and in
// bounds counts as none (one log line).
std::vector<DisplaySize> read_kept_display(const std::filesystem::path& folder);
// Writes them over the kept ones; false when that fails.
bool write_kept_display(const std::filesystem::path& folder, const std::vector<DisplaySize>& sizes);

// The font atlas built ahead of the first frame, kept in the user's cache as one file, so that the next
// start whose atlas would be the same takes it instead of building it: the atlas' pixels (one byte of
// coverage each), its white pixel's and lines' texture coordinates and every font's metrics and glyphs.
// The file is taken only whole, of the same key (the faces' bytes, each font's settings and characters,
// the builder's flags, `builder`) and with every number in bounds; any other is left for a new build,
// which replaces it. It is written to a temporary file renamed over the kept one; a write that fails
// costs one log line a run.
class KeptFontAtlas {
  public:
    KeptFontAtlas(std::filesystem::path folder, std::string builder)
        : folder_(std::move(folder)), builder_(std::move(builder)) {}

    // Fills `atlas`, whose fonts are added and not built yet, as a build of it would: true when the
    // kept file was taken, else false with the atlas as it was (at most one log line says why a file
    // there was not taken).
    bool take(ImFontAtlas& atlas);
    // Copies what a file of `atlas` would hold, right after its build (before its pixels are dropped);
    // `write` puts it into the folder later, off the first frame's way. Nothing is kept from an atlas
    // that was taken from the file or is not built.
    void hold(const ImFontAtlas& atlas);
    bool holding() const { return !held_.empty(); }
    // Writes what `hold` copied, once.
    void write();

    // The file's name in the folder.
    static constexpr const char* kFileName = "first-frame.atlas";
    // The file begins with its magic, the key's digest (64 hex digits) and the check (16 hex digits) of
    // all that follows them, which is this.
    static std::string check_of(std::string_view rest);
    static constexpr std::size_t kHeaderBytes = 8 + 64 + 16;

  private:
    std::string key_digest(const ImFontAtlas& atlas) const;

    std::filesystem::path folder_;
    std::string builder_;
    // The key of the atlas the last take looked at, when it was worked out.
    std::string key_;
    std::string held_key_;
    std::string held_;
    bool write_failed_ = false;
};

}  // namespace velkoran::gui
