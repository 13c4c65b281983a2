#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stream.h"
#include "platform/write_meter.h"

namespace velkoran {

// A game's folder, held open, as the one place through which the program writes into it. A game folder
// comes from anywhere, and may ship symbolic links: every file or folder made, replaced or removed in it
// is reached from the folder's descriptor with the kernel's beneath-resolution (openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS; where the kernel lacks it, one name at a time with
// O_NOFOLLOW, each link read and walked the same way), so no link, "..", or link swapped meanwhile takes
// a write outside. A link that stays inside is followed; one that leads out is refused with one log line
// naming the file. Names are relative to the folder, '/' separating their components.
class GameFolder {
  public:
    enum class Outcome { done, refused, failed };
    // Whose file a write replaces. The program's own files (options, translations) are replaced whatever
    // their permissions, as the program made them. A player's file (a save) is replaced only while it is
    // theirs to change: owned by the user the program runs as (its effective uid, so also when that is
    // root) and writable by its owner. One the player made read-only, or another user's, is kept: the
    // write fails as it does in a read-only folder.
    enum class Owner { program, player };

    // A new copy of one file, written to a fresh name beside it; commit() puts it in the file's place
    // once it is whole and on the disk, so a failed write, a crash or a power loss leaves the old copy or
    // the new one. Dropped uncommitted, it is removed. The new copy is made with the old one's
    // permissions from the start (less what the umask takes, as for any new file): it needs no change of
    // mode, which a confined script thread may not make. What is written counts toward the write meter of
    // the thread that asked for the replacement (current_write_meter); a write the meter refuses fails as
    // over a quota (EDQUOT), without a line of its own.
    class Replacement final : public WriteStream {
      public:
        Replacement(int folder, int file, std::string temporary, std::string leaf, std::string shown);
        ~Replacement() override;
        Replacement(const Replacement&) = delete;
        Replacement& operator=(const Replacement&) = delete;

        std::size_t write(const void* buffer, std::size_t count) override;
        bool good() const override { return !failed_; }
        void flush() override;
        // False (and the old copy kept) when anything written failed or the file cannot be put in place,
        // with one log line naming the system's reason.
        bool commit();

      private:
        bool write_through(const std::uint8_t* bytes, std::size_t count);
        void fail(int error);
        void discard();

        int folder_ = -1;
        int file_ = -1;
        std::string temporary_;
        std::string leaf_;
        std::string shown_;
        std::vector<std::uint8_t> buffer_;
        WriteMeter* meter_ = current_write_meter();
        bool metered_out_ = false;  // the meter refused it, and says so itself
        bool failed_ = false;
        int error_ = 0;  // of the first failure
    };

    // New copies of many files of one folder, put in place together: each is written whole to a fresh name
    // beside its file at once, and commit() has every copy on the disk with one sync of the file system
    // (a few files, each synced on its own), then renames each over its file and syncs the folder once. A crash or a power loss at any point
    // leaves each file as its old copy or its new one, whole, and the fresh names that were not renamed,
    // which the first replacement in the folder after ten minutes removes (see replace). What is dropped
    // uncommitted is removed. What is written counts toward the write meter of the thread that made the
    // batch. Names are of the folder's own entries ('/' nowhere in them); an entry in a file's place that
    // is no folder (a link, a pipe) is replaced by the file, never written through.
    class Batch final {
      public:
        Batch(int folder, std::filesystem::path path);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

        // Writes the new copy of `name` beside it; failed (with a log line naming the file and the system's
        // reason, errno at it) when it cannot be written whole, the old copy then staying as it is.
        Outcome write(std::string_view name, const void* data, std::size_t size);
        // Puts every copy written in place, and answers the names of those it could not put in place (each
        // with a log line; their old copies stay). After it the batch is empty.
        std::vector<std::string> commit();
        // Removes every copy written and not yet in place.
        void discard();
        std::size_t size() const { return written_.size(); }

      private:
        struct Written {
            std::string temporary;
            std::string leaf;
        };
        Outcome fail(std::string_view name, int error);
        // Syncs the copy on its own (the file system's sync said not all are on the disk): 0, or the error.
        int sync_alone(const Written& written) const;

        int folder_ = -1;
        std::filesystem::path path_;
        std::vector<Written> written_;
        WriteMeter* meter_ = current_write_meter();
        bool swept_ = false;  // what earlier writers left here is removed
    };

    // The folder at `root`, which the player chose (links on the way to it are followed). A folder that
    // cannot be opened gives a closed GameFolder, on which every operation fails. A folder of a game that
    // plays, or one beneath it, is opened from the game's folder held since its start (game_files.h),
    // whatever its path has come to name meanwhile.
    explicit GameFolder(const std::filesystem::path& root);
    ~GameFolder();
    GameFolder(GameFolder&& other) noexcept;
    GameFolder& operator=(GameFolder&& other) noexcept;
    GameFolder(const GameFolder&) = delete;
    GameFolder& operator=(const GameFolder&) = delete;

    bool is_open() const { return descriptor_ >= 0; }
    const std::filesystem::path& path() const { return path_; }

    // A folder beneath this one, as a GameFolder of its own; closed when it is missing, or refused (with
    // the log line) when it leads out.
    GameFolder folder(std::string_view name) const;
    // The bytes as the whole file `name`, replaced as Replacement does. The folder the file goes in must
    // exist. A failure is logged with the system's reason.
    Outcome write_file(std::string_view name, const void* data, std::size_t size,
                       Owner owner = Owner::program) const;
    // The replacement of `name`, to be written and committed; null when refused or failed (`outcome`
    // says which, errno the reason; a failure is logged once, with the system's reason). A pipe, a socket
    // or a device in the file's place is replaced by the new copy as an old file is. Once a wait of the
    // calling thread was
    // given up (its game is being left, wait_keeper.h), nothing is written: replace, or a commit after
    // it, fails (ECANCELED) with a line saying so. The first replacement in a folder in a process removes
    // what writers that ended before their commit (a crash, a kill) left there: regular files of this
    // user named as temporary_name names them, unchanged for ten minutes; no other entry is touched.
    std::unique_ptr<Replacement> replace(std::string_view name, Outcome* outcome = nullptr,
                                         Owner owner = Owner::program) const;
    // A batch of new copies of files of this folder itself (see Batch); one on a closed folder fails every
    // write.
    Batch batch() const;
    // Removes the entry `name` itself (a link, not what it points to); done when there is none (nor a
    // folder for it to be in). A failure is logged once, with the system's reason, which errno keeps.
    Outcome remove(std::string_view name) const;
    // Makes `name` a folder, and every folder on the way to it. A failure is logged once, with the
    // system's reason, which errno keeps (ENOTDIR: a file stands where a folder is to be).
    Outcome make_folders(std::string_view name) const;
    // Whether an operation at `name` would stay in the folder: its folder and, with `follow_last`, what a
    // link at its last component leads to, judged as the operations above judge them. Logs nothing: for
    // callers that check a path someone else then uses.
    Outcome check(std::string_view name, bool follow_last) const;
    // The file or folder `name` opened for reading (`flags`: O_RDONLY with O_NONBLOCK, O_NOCTTY or
    // O_DIRECTORY, or O_PATH), walked as the writes walk it: a link is followed while it stays inside, so
    // what is opened is always beneath the folder. The descriptor, or -errno: -EXDEV when the name leads
    // out (through a link, "..", or an absolute link), the system's own error otherwise. Logs nothing.
    int open_inside(std::string_view name, int flags) const;

    // Tests walk names one at a time, as on a kernel without openat2.
    static void set_step_by_step(bool on);

  private:
    struct Place;
    GameFolder(int descriptor, std::filesystem::path path, int open_error);
    Outcome place_of(std::string_view name, bool follow_last, Place& place) const;
    Outcome report(Outcome outcome, std::string_view name) const;
    void report_failure(std::string_view name, std::string_view reason) const;
    // Logs that `doing` (a verb: "remove") at `name` failed for `error`, leaves errno at it, and answers
    // failed.
    Outcome fail_at(std::string_view doing, std::string_view name, int error) const;

    int descriptor_ = -1;
    std::filesystem::path path_;
    int open_error_ = 0;  // why a closed folder could not be opened
};

// The id a game goes by in the player's folders, its library id: "<game id or 'game'>-<8 hex digits>", FNV-1a
// 32 of the folder's weakly canonical generic path with ASCII letters lowered, so different spellings of
// one folder give one id.
std::string game_folder_id(std::string_view game_id, const std::filesystem::path& folder);

}  // namespace velkoran
