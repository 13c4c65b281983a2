#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/game_candidate.h"
#include "platform/ini_file.h"

namespace velkoran {

class EngineRegistry;
class FileSystem;

// The games the user added in the launcher, kept in "velkoran.ini" beside the application settings: one
// section "game:<id>" per game and the key "last_played" of the section "velkoran".
class GameLibrary {
  public:
    // What a game section's name starts with.
    static constexpr std::string_view kSectionPrefix = "game:";

    struct Entry {
        std::string id;  // game id, "-", FNV-1a 32 of the folder (see make_id)
        GameCandidate candidate;
        std::string display_title;  // starts as the candidate's title
        std::string last_played;    // local "YYYY-MM-DDTHH:MM:SS", empty when never started
    };

    // Whether an entry's game is still where the library says it is.
    enum class FolderState { present, missing, unrecognized };
    // A family's certainty for a folder: a game whose title it knows, or only its kind of files there.
    static constexpr std::int32_t kKnownGameConfidence = 100;
    static constexpr std::int32_t kFamilyFilesConfidence = 40;
    // The game id a family gives a game whose title it does not know.
    static constexpr std::string_view kUnknownGameId = "unknown";

    struct AddResult {
        bool recognized = false;
        bool added = false;
        std::string id;
    };

    // File order, then the games added since in the order they were added; never reordered.
    std::vector<Entry> entries;
    // The game played last; may name no entry.
    std::string last_played_id;

    // The games and the last-played id as this library last read them from the file or wrote them there
    // (empty for a library never read): what a save compares with to find this library's own changes.
    std::vector<Entry> entries_on_file;
    std::string last_played_id_on_file;

    // Replaces the whole library by the file's content; an absent, empty or unreadable file gives an
    // empty library. Answers how many game sections it could not keep (see from_ini).
    std::size_t load(FileSystem& fs, const std::filesystem::path& path);
    // Rereads the file and applies only this library's own changes (apply_changes), so whatever another
    // writer saved since the last load survives (see update_settings_file); then takes in the other
    // writers' games (adopt). False, with a log line, when the file could not be written; the previous
    // file is then left as it was.
    bool save(FileSystem& fs, const std::filesystem::path& path);

    // Replaces the whole library by the document's game sections. `repeated` holds the sections the
    // parser kept apart (IniFile::parse): a game section met again is dropped, so the first one stays.
    // A repeated section or one that names no game (no id, engine or path) gives one warning line each;
    // answers how many there were.
    std::size_t from_ini(const IniFile& ini, const std::vector<IniFile::Section>& repeated);
    // Replaces the document's game sections by one per entry, in entry order after everything else, and
    // sets "last_played" of the section "velkoran" when a game was played. For a clean copy of a file
    // whose game sections were damaged.
    void to_ini(IniFile& ini) const;
    // Applies to the document only what changed since `entries_on_file`: the sections of games removed
    // here go, games added here get their section (at the end), and of a game edited here only the keys
    // that changed are set. Every other section, another writer's games included, stays as it is.
    void apply_changes(IniFile& ini) const;
    // After a write of `written`: the library becomes the games it holds, in its order, keeping what this
    // library knows of each game it already had, and they are what the file holds now. True when another
    // writer's change came in with it (a game added, removed or edited elsewhere).
    bool adopt(const IniFile& written);

    // Whether a family's answer for a folder is a game to add: one whose title it knows, or at least its
    // kind of files.
    static bool holds_game(const GameCandidate& candidate) {
        return candidate.confidence >= kFamilyFilesConfidence;
    }
    // The title a game gets in the library: its family's, when the family knows the game; else the name
    // of its folder, so two such games never share one made-up title.
    static std::string title_for(const GameCandidate& candidate);

    // Detects the folder and appends its best candidate, titled by title_for, unless a game of that id is
    // already here. Does not save.
    AddResult add(const std::filesystem::path& folder, FileSystem& fs, const EngineRegistry& registry);
    // The same for a candidate the families found already.
    AddResult add(const GameCandidate& best);

    // Valid until the entries change.
    Entry* find(std::string_view id);
    const Entry* find(std::string_view id) const;
    bool remove(std::string_view id);
    // An empty title goes back to the candidate's title.
    bool rename(std::string_view id, std::string_view title);
    // An empty stamp means now, in local time.
    bool mark_played(std::string_view id, std::string_view stamp);

    // Present while the folder is there and the entry's engine family is as sure of it as a library
    // game needs: a title it knows at the certainty of a known game, else its files at least; a folder
    // moved, deleted, emptied or holding something else, or an engine this build lacks, leaves the game
    // unplayable.
    static FolderState folder_state(const Entry& entry, FileSystem& fs, const EngineRegistry& registry);

    // game_folder_id: "<game id or 'game'>-<8 hex digits>", the same for different spellings of one folder.
    static std::string make_id(std::string_view game_id, const std::filesystem::path& folder);
    // "%04d-%02d-%02dT%02d:%02d:%02d" of a broken-down local time.
    static std::string format_play_stamp(const std::tm& time);
};

}  // namespace velkoran
