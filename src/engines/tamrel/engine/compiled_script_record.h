#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engines/tamrel/script/channel/script_messages.h"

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

// Writes the compiled scripts a game's process made for a scripts folder it may only read (the player's
// cache) into that folder, each beside its translation, as the program's own files; answers those written,
// by file name, with the SHA-256 of each as written. A name that is no "<name>.pyc" of a translation there
// is not written (one log line each): the process's answer is no more trusted than anything else it says.
std::map<std::string, std::string> write_compiled_scripts(const std::filesystem::path& scripts,
                                                          const std::vector<script::channel::MadeFile>& made);

}  // namespace tamrel
