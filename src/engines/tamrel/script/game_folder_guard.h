#pragma once

#include <filesystem>
#include <string_view>

#include "engines/tamrel/script/boundary_refusal.h"
#include "engines/tamrel/script/path_argument.h"

namespace tamrel::script::boundary {

// The folder game scripts may write in, and the check of every write at a path argument.
class GameFolderGuard {
  public:
    // An empty path allows writing nowhere.
    static void set_folder(const std::filesystem::path& folder);
    static const std::filesystem::path& folder();

    // Writing at a path argument: refused (-1, the refusal raised) unless it is text leading into the
    // game folder, or a descriptor the game opened on something there. A relative path is taken from
    // `base` when given.
    static int check_write(std::string_view event, const PathArgument& path, bool follow_last, Reach reach,
                           const std::filesystem::path* base = nullptr);
};

}  // namespace tamrel::script::boundary
