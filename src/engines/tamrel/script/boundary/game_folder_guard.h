#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "engines/tamrel/script/boundary/boundary_refusal.h"
#include "engines/tamrel/script/boundary/path_argument.h"

namespace tamrel::script::boundary {

// The folder game scripts may write in, and the check of every write at a path argument.
class GameFolderGuard {
  public:
    // An empty path allows writing nowhere.
    static void set_folder(const std::filesystem::path& folder);
    static const std::filesystem::path& folder();

    // Whether an operation at the path (relative to the working folder) stays in the game folder: judged
    // by the kernel's walk beneath the folder, every link on the way (and at the end, with
    // `follow_last`) by where it leads now, a dangling one too.
    static bool stays_inside(const std::string& bytes, bool follow_last);

    // Writing at a path argument: refused (-1, the refusal raised) unless it is text leading into the
    // game folder, or a descriptor the game opened on something there.
    static int check_write(std::string_view event, const PathArgument& path, bool follow_last, Reach reach);

    // Reading at a path argument (a file opened, a folder listed): refused (-1, the refusal raised) unless
    // it leads beneath the game folder or into one of the places the policy lets game code read (where
    // it leads now, every link followed), or is a descriptor the game opened.
    static int check_read(std::string_view event, const PathArgument& path);
};

}  // namespace tamrel::script::boundary
