#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace tamrel {

// Which compiled scripts of a game's ScriptsPy3 the program wrote itself: file name -> SHA-256 of the
// file as written. Kept in the player's own folders, one file per game folder, out of every game's reach:
// a compiled file a game shipped, or its scripts wrote, is in no record and never stands in for its
// source.
class CompiledScriptRecord {
  public:
    // `folder`: where the records live (the program's settings folder's "compiled-scripts").
    CompiledScriptRecord(std::filesystem::path folder, const std::filesystem::path& game_dir);

    // Empty when there is no record, or it cannot be read.
    std::map<std::string, std::string> load() const;
    // Replaced as the launcher's other files are; false (with a log line) when it could not be written.
    bool save(const std::map<std::string, std::string>& digests) const;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace tamrel
