#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velkoran::test {

enum class ScriptEncoding { utf8, utf8_bom, cp1251 };
enum class LineEnding { lf, crlf };

// UTF-8 text (ASCII, Cyrillic and a few punctuation marks) as Windows-1251 bytes; anything else
// becomes '?'.
std::string to_cp1251(std::string_view utf8);
// The bytes a game would ship for a script written as UTF-8 text with line feeds.
std::string encode_script(std::string_view utf8_text, ScriptEncoding encoding, LineEnding ending);

// Writes the scripts of a first-family game folder: init.py at the top, modules in Scripts/.
class ScriptFolderWriter {
  public:
    explicit ScriptFolderWriter(std::filesystem::path game_dir) : game_dir_(std::move(game_dir)) {}

    const std::filesystem::path& game_dir() const { return game_dir_; }

    std::filesystem::path write_init(std::string_view text, ScriptEncoding encoding = ScriptEncoding::utf8,
                                     LineEnding ending = LineEnding::lf) const;
    std::filesystem::path write_module(std::string_view file_name, std::string_view text,
                                       ScriptEncoding encoding = ScriptEncoding::utf8,
                                       LineEnding ending = LineEnding::lf) const;
    // Any bytes at a path relative to the game folder (parent folders created).
    std::filesystem::path write_raw(std::string_view relative, std::string_view bytes) const;

  private:
    std::filesystem::path game_dir_;
};

// One script of the sample game: "init.py" goes to the game folder, every other name into Scripts/.
struct SampleScript {
    std::string file_name;
    std::string text;  // UTF-8, line feeds; tabs stand where the game's authors mixed them in
    ScriptEncoding encoding = ScriptEncoding::utf8;
    LineEnding ending = LineEnding::lf;
};

// Python 1.5 scripts as the games ship them, together using every construct the translator rewrites:
// Windows-1251 and UTF-8 (with and without a byte-order mark), CRLF ends, tabs mixed with spaces, print
// statements, string exceptions, backticks, <>, has_key, apply, octal and long literals, tuple
// parameters, `import types`, whrandom, a coding comment, exec, statements over several lines and after a
// colon, and the engine stub that is never translated.
std::vector<SampleScript> python15_sample_scripts();
// Writes all of python15_sample_scripts() into the folder; returns the paths written.
std::vector<std::filesystem::path> write_sample_game(const ScriptFolderWriter& writer);

// A file set shaped like real Python 1.5 code, the same for the same seed: modules of a few dozen to a few
// thousand lines mixing the idioms of the time (statements over several lines and after colons, tabs,
// string exceptions, exec, tuple parameters, names Python 3 reserves), in Windows-1251 or UTF-8 with LF or
// CRLF ends. UTF-8 text in `text`; write it through encode_script.
std::vector<SampleScript> python15_real_file_set(std::size_t module_count, std::uint32_t seed);
// The many short scripts of a large game (one scene object's or one dialog's handlers each): modules of
// the same idioms, a dozen to sixty lines each, the same for the same seed.
std::vector<SampleScript> python15_short_script_set(std::size_t module_count, std::uint32_t seed);

}  // namespace velkoran::test
