#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velkoran::gui {

// An open file: an embedded asset (data points into the table, nothing owned) or a file read whole from
// the disk (data points into `owned`).
struct EmbeddedFile {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    std::vector<std::uint8_t> owned;

    std::span<const std::uint8_t> bytes() const { return {data, static_cast<std::size_t>(size)}; }
};

// Where the interface finds its files: the assets built into the executable by name, every other path on
// the disk (cover pictures, fallback fonts).
class EmbeddedFileInterface {
  public:
    static constexpr int seek_set = 0;
    static constexpr int seek_cur = 1;
    static constexpr int seek_end = 2;

    // Embedded first: '\' counts as '/', leading "./" and '/' are dropped, and the rest must equal an
    // asset's name exactly (letter case included). Otherwise the path as given, cut at its first '?' (so
    // "cover.jpg?v=2" reads "cover.jpg"), is read whole from the disk; null when it cannot be opened. An
    // asset name followed by a query therefore goes to the disk too.
    std::unique_ptr<EmbeddedFile> open(std::string_view path) const;
    // Dropping the handle closes it; kept for callers that mirror open and close.
    void close(std::unique_ptr<EmbeddedFile> file) const { file.reset(); }

    // Copies up to `size` bytes from the position onwards and advances past them; 0 at the end.
    std::size_t read(void* buffer, std::size_t size, EmbeddedFile& file) const;
    // From the start (seek_set), the position (seek_cur) or the end (seek_end). A target below 0 or past
    // the end, or another origin, answers false and leaves the position; the end itself is allowed.
    bool seek(EmbeddedFile& file, std::int64_t offset, int origin) const;
    std::uint64_t tell(const EmbeddedFile& file) const { return file.position; }
    // The size, found by seeking to the end and back.
    std::uint64_t length(EmbeddedFile& file) const;

    // The whole contents, or none when the file cannot be opened.
    std::optional<std::vector<std::uint8_t>> load_file(std::string_view path) const;
};

}  // namespace velkoran::gui
