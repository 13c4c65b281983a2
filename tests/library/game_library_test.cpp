#include "library/game_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "contracts/engine_registry.h"
#include "library/app_settings.h"
#include "platform/file_system.h"
#include "platform/system_backend.h"
#include "support/faulty_file_system.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace velkoran::game_library {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string kBom = "\xEF\xBB\xBF";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

GameCandidate candidate(std::string engine, std::string game_id, std::string title, fs::path folder,
                        int confidence = 100) {
    GameCandidate c;
    c.engine_id = std::move(engine);
    c.game_id = std::move(game_id);
    c.title = std::move(title);
    c.game_dir = std::move(folder);
    c.width = 1024;
    c.height = 768;
    c.confidence = confidence;
    return c;
}

// Recognises every folder by its name, except "unknown"; a second family answers less sure.
class FolderNamePlugin final : public IEnginePlugin {
  public:
    explicit FolderNamePlugin(std::string id, int confidence) : id_(std::move(id)), confidence_(confidence) {}
    std::string id() const override { return id_; }
    std::string display_name() const override { return id_; }
    std::vector<GameCandidate> detect(const fs::path& folder, FileSystem&) override {
        const std::string name = folder.filename().string();
        if (name == "unknown") return {};
        std::string game_id = confidence_ == 100 ? name : "other";
        for (char& c : game_id)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return {
            candidate(id_, game_id, confidence_ == 100 ? "Title of " + name : "Other", folder, confidence_)};
    }
    std::unique_ptr<IGameEngine> create(const GameCandidate&, Backend&) override { return nullptr; }

  private:
    std::string id_;
    int confidence_;
};

class GameLibraryTest : public ::testing::Test {
  protected:
    test::TempDir dir_;
    StdFileSystem fs_;
    fs::path ini_ = dir_ / "velkoran.ini";
    EngineRegistry registry_;

    void SetUp() override {
        // Registered less sure first: the library takes the best candidate, not the first plugin's.
        registry_.add(std::make_unique<FolderNamePlugin>("gorvath_engine", 10));
        registry_.add(std::make_unique<FolderNamePlugin>("tamrel_engine", 100));
    }
};

TEST_F(GameLibraryTest, MakeIdHashesTheCanonicalLoweredPath) {
    EXPECT_EQ(GameLibrary::make_id("demo", "/Games/Demo"), "demo-290f1041");
    EXPECT_EQ(GameLibrary::make_id("demo", "/GAMES/DEMO"), "demo-290f1041");
    EXPECT_EQ(GameLibrary::make_id("demo", "/games/./x/../Demo"), "demo-290f1041");
    EXPECT_EQ(GameLibrary::make_id("", "/Games/Demo"), "game-290f1041");
    EXPECT_EQ(GameLibrary::make_id("demo", ""), "demo-811c9dc5");
    EXPECT_EQ(GameLibrary::make_id("", ""), "game-811c9dc5");
    EXPECT_NE(GameLibrary::make_id("demo", "/Games/Demo2"), "demo-290f1041");

    // One folder reached through a link, a relative path or a different spelling gives one id.
    fs::create_directories(dir_ / "real" / "Game");
    fs::create_symlink(dir_ / "real", dir_ / "link");
    const std::string id = GameLibrary::make_id("g", dir_ / "real" / "Game");
    EXPECT_EQ(GameLibrary::make_id("g", dir_ / "link" / "Game"), id);
    // The part that exists is resolved, the rest appended.
    EXPECT_EQ(GameLibrary::make_id("g", dir_ / "link" / "Missing" / "X"),
              GameLibrary::make_id("g", dir_ / "real" / "missing" / "x"));
    test::CurrentDirGuard cwd(dir_ / "real");
    EXPECT_EQ(GameLibrary::make_id("g", "Game"), id);
    EXPECT_EQ(GameLibrary::make_id("g", "./Game/"), GameLibrary::make_id("g", dir_ / "real" / "Game" / ""));
}

TEST_F(GameLibraryTest, LoadReadsGameSectionsAndSkipsIncompleteOnes) {
    dir_.write("velkoran.ini",
               "[velkoran]\n"
               "fullscreen = true\n"
               "last_played = gone-12345678\n"
               "[game:]\n"
               "engine = e\npath = /p\n"
               "[game:noengine]\n"
               "path = /p\n"
               "[game:nopath]\n"
               "engine = e\n"
               "[Game:upper]\n"
               "engine = e\npath = /p\n"
               "[games]\n"
               "engine = e\npath = /p\n"
               "[game:brenko4-0a1b2c3d]\n"
               "engine = tamrel_engine\n"
               "game_id = brenko4\n"
               "title = Бренко 4\n"
               "path = /Games/Brenko 4\n"
               "last_played = 2025-03-03T21:05:07\n"
               "[game:v-1]\n"
               "path = relative/Vorlenk\n"
               "engine = gorvath_engine\n"
               "[game:brenko4-0a1b2c3d]\n"
               "title = Renamed\n");
    GameLibrary library;
    library.entries.push_back({"stale", {}, "", ""});
    test::LogRecorder log;
    EXPECT_EQ(library.load(fs_, ini_), 4u);
    ASSERT_EQ(library.entries.size(), 2u);
    EXPECT_EQ(library.last_played_id, "gone-12345678");
    // One line for each section that names no game and for the repeated one.
    std::vector<std::string> warnings;
    for (const auto& entry : log.entries())
        if (entry.level == LogLevel::Warning) warnings.push_back(entry.text);
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  "GameLibrary: section [game:] lacks its id, engine or path; skipped",
                  "GameLibrary: section [game:noengine] lacks its id, engine or path; skipped",
                  "GameLibrary: section [game:nopath] lacks its id, engine or path; skipped",
                  "GameLibrary: section [game:brenko4-0a1b2c3d] appears again; the first one is kept",
              }))
        << log.dump();

    const GameLibrary::Entry& first = library.entries[0];
    EXPECT_EQ(first.id, "brenko4-0a1b2c3d");
    EXPECT_EQ(first.candidate.engine_id, "tamrel_engine");
    EXPECT_EQ(first.candidate.game_id, "brenko4");
    EXPECT_EQ(first.candidate.title, "Бренко 4");  // the first of two sections is kept whole
    EXPECT_EQ(first.display_title, "Бренко 4");
    EXPECT_EQ(first.candidate.game_dir, fs::path("/Games/Brenko 4"));
    EXPECT_EQ(first.candidate.width, 800);
    EXPECT_EQ(first.candidate.height, 600);
    EXPECT_EQ(first.candidate.confidence, 100);
    EXPECT_EQ(first.last_played, "2025-03-03T21:05:07");

    const GameLibrary::Entry& second = library.entries[1];
    EXPECT_EQ(second.id, "v-1");
    EXPECT_EQ(second.candidate.game_dir, fs::path("relative/Vorlenk"));  // as written, not normalised
    EXPECT_EQ(second.candidate.game_id, "");
    EXPECT_EQ(second.display_title, "");
    EXPECT_EQ(second.last_played, "");

    // Loading a missing file empties the library.
    library.load(fs_, dir_ / "missing.ini");
    EXPECT_TRUE(library.entries.empty());
    EXPECT_TRUE(library.last_played_id.empty());
}

// A save changes in place only what this library changed: the edited game gets its new key where it
// stands, the added game comes last, and the sections it did not change (a game section it cannot read
// included) stay as the file has them.
TEST_F(GameLibraryTest, SaveChangesOnlyItsOwnGamesInPlace) {
    dir_.write("velkoran.ini",
               "[velkoran]\n"
               "fullscreen = true\n"
               "[game:old-00000001]\n"
               "engine = tamrel_engine\n"
               "path = /old\n"
               "[game:broken]\n"
               "engine = x\n"
               "[Game:kept]\n"
               "k = v\n"
               "[games]\n"
               "k = v\n");
    GameLibrary library;
    library.load(fs_, ini_);
    ASSERT_EQ(library.entries.size(), 1u);
    const GameLibrary::AddResult added = library.add(dir_ / "Brenko", fs_, registry_);
    ASSERT_TRUE(added.added);
    ASSERT_TRUE(library.rename(added.id, "Мой Бренко"));
    ASSERT_TRUE(library.mark_played("old-00000001", "2025-01-02T03:04:05"));
    ASSERT_TRUE(library.save(fs_, ini_));
    EXPECT_EQ(read_file(ini_), kBom +
                                   "[velkoran]\n"
                                   "fullscreen = true\n"
                                   "last_played = old-00000001\n"
                                   "\n"
                                   "[game:old-00000001]\n"
                                   "engine = tamrel_engine\n"
                                   "path = /old\n"
                                   "last_played = 2025-01-02T03:04:05\n"
                                   "\n"
                                   "[game:broken]\n"
                                   "engine = x\n"
                                   "\n"
                                   "[Game:kept]\n"
                                   "k = v\n"
                                   "\n"
                                   "[games]\n"
                                   "k = v\n"
                                   "\n"
                                   "[game:" +
                                   added.id +
                                   "]\n"
                                   "engine = tamrel_engine\n"
                                   "game_id = brenko\n"
                                   "title = Мой Бренко\n"
                                   "path = " +
                                   (dir_ / "Brenko").string() + "\n");

    // What was saved reads back as the same library.
    GameLibrary again;
    again.load(fs_, ini_);
    ASSERT_EQ(again.entries.size(), 2u);
    EXPECT_EQ(again.last_played_id, "old-00000001");
    EXPECT_EQ(again.entries[1].id, added.id);
    EXPECT_EQ(again.entries[1].candidate.title, "Мой Бренко");
    EXPECT_EQ(again.entries[1].display_title, "Мой Бренко");
    // The saved title is now the candidate's own, so clearing the name no longer brings back the
    // detected one.
    ASSERT_TRUE(again.rename(added.id, ""));
    EXPECT_EQ(again.entries[1].display_title, "Мой Бренко");
}

TEST_F(GameLibraryTest, AddDetectsOnceAndNeverReplaces) {
    GameLibrary library;
    const GameLibrary::AddResult unknown = library.add(dir_ / "unknown", fs_, registry_);
    EXPECT_FALSE(unknown.recognized);
    EXPECT_FALSE(unknown.added);
    EXPECT_EQ(unknown.id, "");
    EXPECT_TRUE(library.entries.empty());

    const GameLibrary::AddResult first = library.add(dir_ / "Demo", fs_, registry_);
    EXPECT_TRUE(first.recognized);
    EXPECT_TRUE(first.added);
    EXPECT_EQ(first.id, GameLibrary::make_id("demo", dir_ / "Demo"));
    ASSERT_EQ(library.entries.size(), 1u);
    const GameLibrary::Entry& entry = library.entries[0];
    EXPECT_EQ(entry.candidate.engine_id, "tamrel_engine");  // the best candidate
    EXPECT_EQ(entry.candidate.width, 1024);                 // kept as detected until saved
    EXPECT_EQ(entry.candidate.confidence, 100);
    EXPECT_EQ(entry.display_title, "Title of Demo");
    EXPECT_EQ(entry.last_played, "");

    library.rename(first.id, "Mine");
    const GameLibrary::AddResult again = library.add(dir_ / "x" / ".." / "DEMO", fs_, registry_);
    EXPECT_TRUE(again.recognized);
    EXPECT_FALSE(again.added);
    EXPECT_EQ(again.id, first.id);
    ASSERT_EQ(library.entries.size(), 1u);
    EXPECT_EQ(library.entries[0].display_title, "Mine");
    EXPECT_FALSE(fs::exists(ini_));  // adding does not save
}

// A game its family knows is titled as the family calls it; one of which it knows only its kind of files
// is named after its folder (the family's "Unknown game" would name every such game alike), whatever way
// the folder is written; a folder of no name keeps the family's title.
TEST_F(GameLibraryTest, AGameWhoseTitleItsFamilyDoesNotKnowIsNamedAfterItsFolder) {
    struct Case {
        fs::path folder;
        int confidence;
        std::string title;
        bool holds_game;
    };
    const Case cases[] = {
        {"/games/Brenko", 100, "Family's title", true},
        {"/games/Комната деда", 40, "Комната деда", true},
        {"/games/Комната деда/", 40, "Комната деда", true},
        {"/games/./x/../Сарай", 40, "Сарай", true},
        {"/games/\xC1\xF0\xE5\xED\xEA\xEE", 40, "Бренко", true},  // named in Windows-1251
        {"/", 40, "Family's title", true},
        {"/games/empty", 10, "empty", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string());
        const GameCandidate found =
            candidate("tamrel_engine", "unknown", "Family's title", c.folder, c.confidence);
        EXPECT_EQ(GameLibrary::title_for(found), c.title);
        EXPECT_EQ(GameLibrary::holds_game(found), c.holds_game);
    }

    // Added, both its titles are the folder's name, and a rename to nothing goes back to it.
    EngineRegistry files_only;
    files_only.add(std::make_unique<FolderNamePlugin>("tamrel_engine", 40));
    GameLibrary library;
    const GameLibrary::AddResult added = library.add(dir_ / "Моя игра", fs_, files_only);
    ASSERT_TRUE(added.added);
    GameLibrary::Entry& entry = library.entries[0];
    EXPECT_EQ(entry.display_title, "Моя игра");
    EXPECT_EQ(entry.candidate.title, "Моя игра");
    library.rename(added.id, "Другое");
    library.rename(added.id, "");
    EXPECT_EQ(entry.display_title, "Моя игра");
}

// A folder named in another code page than UTF-8 is stored as text to read, and read back as the bytes
// the kernel knows it by; an edit of the readable path by hand is taken as it stands.
TEST_F(GameLibraryTest, AFolderNamedInAnotherCodePageIsStoredReadablyAndComesBackWhole) {
    const struct {
        const char* name;
        std::string folder;
        std::string path_line;
        std::string bytes_line;
    } cases[] = {
        {"Windows-1251", "/games/\xC1\xF0\xE5\xED\xEA\xEE", "path = /games/Бренко",
         "path_bytes = /games/%C1%F0%E5%ED%EA%EE"},
        {"Latin-1 with a per cent sign", "/mnt/100% Caf\xE9", "path = /mnt/100% Café",
         "path_bytes = /mnt/100%25 Caf%E9"},
        {"UTF-8", "/игры/Бренко", "path = /игры/Бренко", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(ini_);
        GameLibrary library;
        library.add(candidate("tamrel_engine", "brenko", "Бренко", c.folder));
        ASSERT_TRUE(library.save(fs_, ini_));
        const std::string text = read_file(ini_);
        EXPECT_NE(text.find(c.path_line + "\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("path_bytes"), c.bytes_line.empty() ? std::string::npos : text.find(c.bytes_line))
            << text;

        GameLibrary again;
        again.load(fs_, ini_);
        ASSERT_EQ(again.entries.size(), 1u);
        EXPECT_EQ(again.entries[0].candidate.game_dir.string(), c.folder);
        EXPECT_EQ(again.entries[0].id, library.entries[0].id);
    }

    // The readable path edited by hand names the folder now; bytes that are not an escape are ignored.
    for (const std::string& bytes : {"/games/%C1%F0%E5%ED%EA%EE"s, "/games/%C1%F"s, "/games/%ZZ"s}) {
        SCOPED_TRACE(bytes);
        const std::string edited =
            "[game:x]\nengine=tamrel_engine\npath=/games/Другая\npath_bytes=" + bytes + "\n";
        ASSERT_TRUE(fs_.write_all(ini_, edited.data(), edited.size()));
        GameLibrary library;
        library.load(fs_, ini_);
        ASSERT_EQ(library.entries.size(), 1u);
        EXPECT_EQ(library.entries[0].candidate.game_dir.string(), "/games/Другая");
    }
}

TEST_F(GameLibraryTest, FindRemoveRenameAndMarkPlayed) {
    GameLibrary library;
    const std::string a = library.add(dir_ / "A", fs_, registry_).id;
    const std::string b = library.add(dir_ / "B", fs_, registry_).id;
    const std::string c = library.add(dir_ / "C", fs_, registry_).id;
    ASSERT_NE(library.find(b), nullptr);
    EXPECT_EQ(library.find(b)->id, b);
    EXPECT_EQ(library.find("nope"), nullptr);

    EXPECT_FALSE(library.rename("nope", "x"));
    EXPECT_TRUE(library.rename(b, "Bee"));
    EXPECT_EQ(library.find(b)->display_title, "Bee");
    EXPECT_TRUE(library.rename(b, ""));
    EXPECT_EQ(library.find(b)->display_title, "Title of B");

    EXPECT_FALSE(library.mark_played("nope", "2025-01-01T00:00:00"));
    EXPECT_EQ(library.last_played_id, "");
    EXPECT_TRUE(library.mark_played(b, "2025-01-01T00:00:00"));
    EXPECT_EQ(library.last_played_id, b);
    EXPECT_EQ(library.find(b)->last_played, "2025-01-01T00:00:00");

    EXPECT_FALSE(library.remove("nope"));
    EXPECT_TRUE(library.remove(a));
    EXPECT_EQ(library.last_played_id, b);
    EXPECT_TRUE(library.remove(b));
    EXPECT_EQ(library.last_played_id, "");
    ASSERT_EQ(library.entries.size(), 1u);
    EXPECT_EQ(library.entries[0].id, c);
}

// Answers every folder, as the real families do: 100 for a folder named "known" (a title it knows), 40 for
// one named "files" (its kind of files, no title it knows), else 10 (nothing of its own).
class CertaintyPlugin final : public IEnginePlugin {
  public:
    std::string id() const override { return "family"; }
    std::string display_name() const override { return "Family"; }
    std::vector<GameCandidate> detect(const fs::path& folder, FileSystem&) override {
        const std::string name = folder.filename().string();
        const int confidence = name == "known" ? 100 : name == "files" ? 40 : 10;
        return {candidate("family", confidence == 100 ? "title" : "unknown", name, folder, confidence)};
    }
    std::unique_ptr<IGameEngine> create(const GameCandidate&, Backend&) override { return nullptr; }
};

// A game can start only from a folder that is there and that its own engine family is still as sure of
// as a library game needs: a title it knows at full certainty ("Добавить"'s rule), a game added as one of
// the family's titles it does not know (add-games) at least by the family's files.
TEST_F(GameLibraryTest, FolderStateTellsWhetherTheGameIsStillThere) {
    registry_.add(std::make_unique<CertaintyPlugin>());
    for (const char* name : {"known", "files", "emptied"})
        fs::create_directories(dir_ / name);
    dir_.write("file", "x");
    using State = GameLibrary::FolderState;
    const struct {
        const char* name;
        std::string engine;
        std::string game_id;
        fs::path folder;
        State state;
    } cases[] = {
        {"a known title, known", "family", "title", dir_ / "known", State::present},
        {"a known title, only its kind of files left", "family", "title", dir_ / "files",
         State::unrecognized},
        {"a known title, nothing left", "family", "title", dir_ / "emptied", State::unrecognized},
        {"an unknown title, its files there", "family", "unknown", dir_ / "files", State::present},
        {"an unknown title, now known", "family", "unknown", dir_ / "known", State::present},
        {"an unknown title, nothing left", "family", "unknown", dir_ / "emptied", State::unrecognized},
        {"folder gone", "family", "title", dir_ / "Gone", State::missing},
        {"no folder written", "family", "title", "", State::missing},
        {"a file where the folder was", "family", "title", dir_ / "file", State::missing},
        {"a family that answers nothing", "tamrel_engine", "title", dir_ / "unknown", State::unrecognized},
        {"its engine is not in this build", "other_engine", "title", dir_ / "known", State::unrecognized},
    };
    fs::create_directories(dir_ / "unknown");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameLibrary::Entry entry;
        entry.candidate.engine_id = c.engine;
        entry.candidate.game_id = c.game_id;
        entry.candidate.game_dir = c.folder;
        EXPECT_EQ(GameLibrary::folder_state(entry, fs_, registry_), c.state);
    }
}

TEST_F(GameLibraryTest, PlayStampsAreLocalTimeInFixedWidth) {
    std::tm time{};
    time.tm_year = 125;
    time.tm_mon = 2;
    time.tm_mday = 3;
    time.tm_hour = 21;
    time.tm_min = 5;
    time.tm_sec = 7;
    EXPECT_EQ(GameLibrary::format_play_stamp(time), "2025-03-03T21:05:07");
    time.tm_year = 99999;  // never longer than 19 characters
    EXPECT_EQ(GameLibrary::format_play_stamp(time).size(), 19u);

    GameLibrary library;
    const std::string id = library.add(dir_ / "A", fs_, registry_).id;
    const std::string before = GameLibrary::format_play_stamp(local_time(std::time(nullptr)));
    ASSERT_TRUE(library.mark_played(id, ""));
    const std::string after = GameLibrary::format_play_stamp(local_time(std::time(nullptr)));
    const std::string& stamp = library.find(id)->last_played;
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)"))) << stamp;
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(library.last_played_id, id);
}

// Removing the last played game forgets it in memory; the file keeps the key it holds.
TEST_F(GameLibraryTest, RemovingTheLastPlayedGameLeavesTheFilesKey) {
    dir_.write("velkoran.ini", "[velkoran]\nlast_played = a-1\n[game:a-1]\nengine = e\npath = /a\n");
    GameLibrary library;
    library.load(fs_, ini_);
    ASSERT_TRUE(library.remove("a-1"));
    EXPECT_EQ(library.last_played_id, "");
    ASSERT_TRUE(library.save(fs_, ini_));
    EXPECT_EQ(read_file(ini_), kBom + "[velkoran]\nlast_played = a-1\n");
}

// The settings and the library both write "velkoran.ini". Each rereads the file before it writes and
// replaces only its own part, so saves in any order lose nothing, even when the library was loaded
// before the settings were last saved.
TEST_F(GameLibraryTest, SettingsAndLibrarySavesInterleaveWithoutLoss) {
    AppSettings settings;
    bool needs_save = false;
    settings.load(fs_, ini_, &needs_save);
    ASSERT_TRUE(needs_save);
    ASSERT_TRUE(settings.save(fs_, ini_));

    GameLibrary library;
    library.load(fs_, ini_);
    const std::string a = library.add(dir_ / "A", fs_, registry_).id;
    ASSERT_TRUE(library.save(fs_, ini_));

    settings.fullscreen = true;
    settings.ui_theme = 1;
    ASSERT_TRUE(settings.save(fs_, ini_));  // the library is not reloaded after this

    const std::string b = library.add(dir_ / "B", fs_, registry_).id;
    ASSERT_TRUE(library.mark_played(b, "2025-03-03T21:05:07"));
    ASSERT_TRUE(library.save(fs_, ini_));

    settings.library_sort = "title";
    settings.last_browse_dir = "/media";
    ASSERT_TRUE(settings.save(fs_, ini_));
    ASSERT_TRUE(library.remove(a));
    ASSERT_TRUE(library.save(fs_, ini_));

    EXPECT_EQ(read_file(ini_), kBom +
                                   "[velkoran]\n"
                                   "fullscreen = true\n"
                                   "upscale = fsr\n"
                                   "use_system_file_browser = false\n"
                                   "ui_theme = light\n"
                                   "download_covers = true\n"
                                   "library_sort = title\n"
                                   "last_browse_dir = /media\n"
                                   "pad_pointer_speed = 100\n"
                                   "pad_dead_zone = 15\n"
                                   "pad_swap_ab = false\n"
                                   "last_played = " +
                                   b +
                                   "\n"
                                   "\n"
                                   "[game:" +
                                   b +
                                   "]\n"
                                   "engine = tamrel_engine\n"
                                   "game_id = b\n"
                                   "title = Title of B\n"
                                   "path = " +
                                   (dir_ / "B").string() +
                                   "\n"
                                   "last_played = 2025-03-03T21:05:07\n");

    AppSettings reloaded;
    reloaded.load(fs_, ini_, &needs_save);
    EXPECT_FALSE(needs_save);
    EXPECT_EQ(reloaded, settings);
    GameLibrary library_again;
    library_again.load(fs_, ini_);
    ASSERT_EQ(library_again.entries.size(), 1u);
    EXPECT_EQ(library_again.entries[0].id, b);
    EXPECT_EQ(library_again.last_played_id, b);
}

TEST_F(GameLibraryTest, FailedSaveIsReportedAndKeepsTheOldFile) {
    const std::string old_text = "[velkoran]\nfullscreen = true\n";
    dir_.write("velkoran.ini", old_text);
    GameLibrary library;
    library.add(dir_ / "A", fs_, registry_);
    test::FaultyFileSystem faulty;
    {
        test::LogRecorder log;
        faulty.fail_writes = true;
        EXPECT_FALSE(library.save(faulty, ini_));
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries()[0].level, LogLevel::Error);
        EXPECT_EQ(log.entries()[0].text,
                  "GameLibrary: cannot write " + ini_.string() + ": Input/output error");
    }
    {
        test::LogRecorder log;
        faulty.fail_writes = false;
        faulty.fail_reads = true;
        faulty.writes = 0;
        EXPECT_FALSE(library.save(faulty, ini_));
        EXPECT_EQ(faulty.writes, 0);
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries()[0].text,
                  "GameLibrary: cannot read " + ini_.string() + "; leaving it unchanged");
    }
    EXPECT_EQ(read_file(ini_), old_text);
    EXPECT_EQ(library.entries.size(), 1u);

    // Saving into a missing file creates it (and its folder).
    EXPECT_TRUE(library.save(fs_, dir_ / "new" / "velkoran.ini"));
    EXPECT_TRUE(fs::exists(dir_ / "new" / "velkoran.ini"));
}

TEST_F(GameLibraryTest, SaveReplacesTheFileInsteadOfWritingIntoIt) {
    dir_.write("velkoran.ini", "[velkoran]\nfullscreen = true\n");
    ASSERT_EQ(::link(ini_.c_str(), (dir_ / "old.ini").c_str()), 0);
    GameLibrary library;
    library.load(fs_, ini_);
    library.add(dir_ / "A", fs_, registry_);
    ASSERT_TRUE(library.save(fs_, ini_));
    EXPECT_EQ(read_file(dir_ / "old.ini"), "[velkoran]\nfullscreen = true\n");
    EXPECT_NE(read_file(ini_).find("[game:"), std::string::npos);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"old.ini", "velkoran.ini"}));
}

// Damaged, binary and enormous files give an empty or partial library; a large one loads and saves in
// linear time.
TEST_F(GameLibraryTest, BadAndHugeFilesNeverCrash) {
    std::string binary(4u << 20, '\0');
    std::uint32_t x = 1;
    for (char& c : binary) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    const std::string huge_engine = "[game:a-1]\nengine = " + std::string(4u << 20, 'e') + "\npath = /a\n";
    const std::string truncated = "[game:a-1]\nengine = e\npath = /a\n[game:b-2]\nengine = e\npa";
    const std::string zeros = "[game:\0-1]\nengine=\0\npath=\0\n"s;
    for (const std::string* text :
         std::vector<const std::string*>{&binary, &truncated, &zeros, &huge_engine}) {
        dir_.write("velkoran.ini", *text);
        GameLibrary library;
        library.load(fs_, ini_);
        EXPECT_LE(library.entries.size(), 1u);
        EXPECT_TRUE(library.save(fs_, ini_));
    }

    std::string many;
    for (int i = 0; i < 100000; ++i)
        many += "[game:g-" + std::to_string(i) + "]\nengine = e\npath = /g/" + std::to_string(i) + "\n";
    dir_.write("velkoran.ini", many);
    GameLibrary library;
    library.load(fs_, ini_);
    ASSERT_EQ(library.entries.size(), 100000u);
    library.entries.push_back(library.entries[5]);  // a duplicate id merges into one section
    ASSERT_TRUE(library.save(fs_, ini_));
    library.load(fs_, ini_);
    EXPECT_EQ(library.entries.size(), 100000u);
    EXPECT_EQ(library.entries[99999].candidate.game_dir, fs::path("/g/99999"));
}

}  // namespace
}  // namespace velkoran::game_library
