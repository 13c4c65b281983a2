#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velkoran {

// The game folders the program holds open while their games play. A game folder comes from anywhere and
// may ship symbolic links: every read of a file beneath a held folder (RegularFile, the disk:: readers,
// listings and sizes) opens it from the folder's descriptor, walked as GameFolder walks the writes, so no
// link the folder ships takes a read outside: a name that leads out is a file that is not there. Paths
// elsewhere open by their names. A folder counts as held under each spelling a game's code gives it: as
// given, and absolute with its links resolved (as the engines keep their game folders). A game folder is
// held while its game plays and while the engine families look at it (detection, the launcher's checks);
// the launcher's covers folder, whose files come from elsewhere too, is held the same way under its own
// name (`what`, as the refusal names it). A folder is opened once, when it is held; with `anew_each_read`
// each read opens it at its path again (a folder held for long that may be missing at first, or removed
// and made again meanwhile), and then the file beneath it.
class HeldGameFolder {
  public:
    explicit HeldGameFolder(const std::filesystem::path& folder, std::string_view what = "game folder",
                            bool anew_each_read = false);
    ~HeldGameFolder();
    HeldGameFolder(const HeldGameFolder&) = delete;
    HeldGameFolder& operator=(const HeldGameFolder&) = delete;

  private:
    const void* entry_ = nullptr;
};

namespace game_files {

// `path` opened with `flags` (as GameFolder::open_inside takes them; O_CLOEXEC is added): beneath the held
// game folder it lies in, else by its name. The descriptor, or -1 with errno set: EXDEV for a name a held
// folder refuses because it leads out.
int open(const std::filesystem::path& path, int flags);
// What the held folder `path` lies in is ("game folder", "covers folder"): for the line that refuses a
// name leading out of it.
std::string held_folder_name(const std::filesystem::path& path);
// Whether `path` lies in a held folder held across games: one held with `anew_each_read` (the covers
// folder, held for the launcher's whole session).
bool held_across_games(const std::filesystem::path& path);
// `path` opened with `flags` beneath the held game folder it lies in, from the descriptor held since the
// folder was held: the descriptor, or -errno; none when no folder held that way holds it (a folder held
// with `anew_each_read` included). So a write opens the game's folder the program holds, whatever its
// path has come to name since the game began.
std::optional<int> open_in_held_folder(const std::filesystem::path& path, int flags);
// The status of what `path` names (links followed as open follows them); false with errno set when it
// cannot be looked at.
bool status(const std::filesystem::path& path, struct stat& status);

// Inside a plugin: its opens go to the program's own, which holds the game folders.
void open_through(int (*open)(const char* path, int flags));
// The program's open for its plugins: as open, -errno on failure.
int open_for_plugin(const char* path, int flags);

}  // namespace game_files

}  // namespace velkoran
