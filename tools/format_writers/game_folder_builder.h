#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format_writers/mult_writer.h"
#include "format_writers/rss_archive_writer.h"
#include "format_writers/script_folder_writer.h"
#include "format_writers/wav_writer.h"

namespace velkoran::test {

// Where a resource of a game folder lives: in a block archive, or as a loose file of the folder (its
// '\' separators made into sub-folders).
enum class Stored { archive, loose };

// Builds a first-family game folder the way the games ship: Python 1.5 scripts (init.py and Scripts/),
// block archives, and pictures, masks, mult animations and sounds in the archives or loose. Loose files
// and scripts are written at once; archives when write_archives is called.
class GameFolderBuilder {
  public:
    explicit GameFolderBuilder(std::filesystem::path game_dir);
    GameFolderBuilder(const GameFolderBuilder&) = delete;
    GameFolderBuilder& operator=(const GameFolderBuilder&) = delete;

    const std::filesystem::path& dir() const { return scripts_.game_dir(); }
    const ScriptFolderWriter& scripts() const { return scripts_; }

    // Python 1.5 text (UTF-8 here; tabs and old syntax as the games have them).
    GameFolderBuilder& init_script(std::string_view python15);
    GameFolderBuilder& module(std::string_view file_name, std::string_view python15);

    // Any bytes under a resource name ("Pics\\back.tif"), in the archive of a block or loose.
    GameFolderBuilder& resource(std::string_view name, std::span<const std::uint8_t> bytes,
                                Stored stored = Stored::archive, std::int32_t block = 0);
    // A TIFF picture of RGBA pixels (width x height x 4 bytes).
    GameFolderBuilder& picture(std::string_view name, std::uint32_t width, std::uint32_t height,
                               std::vector<std::uint8_t> rgba, Stored stored = Stored::archive);
    // A picture of one colour.
    GameFolderBuilder& solid_picture(std::string_view name, std::uint32_t width, std::uint32_t height,
                                     std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                     Stored stored = Stored::archive);
    // An 8-bit grey TIFF walk mask (255 is not walkable).
    GameFolderBuilder& mask(std::string_view name, std::uint32_t width, std::uint32_t height,
                            std::vector<std::uint8_t> values, Stored stored = Stored::archive);
    GameFolderBuilder& mult(std::string_view name, const MultFileWriter& mult,
                            Stored stored = Stored::archive);
    // A hero's animation set under a base folder: stop.mult (one frame) and walk0.mult .. walk7.mult
    // of spec.walk_frames frames each.
    GameFolderBuilder& hero_anim_set(std::string_view base, const HeroAnimSpec& spec = {},
                                     Stored stored = Stored::archive);
    // A WAV file of 16-bit samples in the encoding the WavSpec names.
    GameFolderBuilder& sound(std::string_view name, std::span<const std::int16_t> samples,
                             const WavSpec& spec = {}, Stored stored = Stored::archive);
    // A file with these bytes at a path relative to the folder, such as a profile's marker file.
    GameFolderBuilder& file(std::string_view relative, std::string_view bytes = "x");

    // Writes every block archive with what was added to it so far ("block0.rss", "block1.rss", ...);
    // the builder keeps the records, so a later call writes them again with the new ones.
    void write_archives();
    std::filesystem::path archive_path(std::int32_t block) const;

  private:
    std::map<std::int32_t, std::vector<RssRecord>> archives_;
    ScriptFolderWriter scripts_;
};

}  // namespace velkoran::test
