#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "gui/picture_decoder.h"

namespace velkoran::gui {

// "$XDG_CACHE_HOME/Velkoran/icons", else "~/.cache/Velkoran/icons"; empty without either variable.
std::filesystem::path kept_icons_folder();

// What the drawings depend on besides a document and its size: the SVG plugin's and librsvg's files as
// `stat` sees them (device, inode, size, modification time), found without loading them, and the
// program's version. Another librsvg, or another build, draws anew.
std::string svg_library_identity();

// A system library's file (such as "librsvg-2.so.2") as `stat` sees it, found as the dynamic loader would
// look for it (LD_LIBRARY_PATH, then the system's folders) without loading it; "-" when none is found.
std::string system_library_identity(const char* name);

// Icons drawn by librsvg, kept in the user's cache: one file a document and size, named by a digest of
// its key (the document's bytes, the size, `library`), so a start whose icons are all kept draws them
// without loading librsvg. A file that is not whole, not of that key or not of that size is not taken
// (and is replaced when the icon is drawn again). Writes go to a temporary file renamed over the kept
// one; a write that fails costs that icon only, with one log line for the whole run.
class KeptIcons {
  public:
    KeptIcons(std::filesystem::path folder, std::string library)
        : folder_(std::move(folder)), library_(std::move(library)) {}

    // The picture kept for that document at exactly that size.
    std::optional<Picture> take(std::span<const std::uint8_t> document, std::int32_t width_px,
                                std::int32_t height_px) const;
    void keep(std::span<const std::uint8_t> document, const Picture& picture);
    // Whether anything is kept at all (one look at the folder): a start with nothing kept draws every
    // icon through librsvg.
    bool any() const;

  private:
    std::string key_digest(std::span<const std::uint8_t> document, std::int32_t width_px,
                           std::int32_t height_px) const;

    std::filesystem::path folder_;
    std::string library_;
    bool write_failed_ = false;
};

}  // namespace velkoran::gui
