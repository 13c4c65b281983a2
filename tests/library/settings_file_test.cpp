/*
 * Checks how the launcher reads and writes its one settings file, which holds the app settings,
 * the game-library sections and any other sections found in it. Each test builds a temporary
 * folder, writes bytes into it, calls load_settings_file or save_settings_file through a file
 * system wrapper, and then compares the folder's files, the log's warnings and the loaded objects
 * with what each case expects. FaultyFileSystem can fail writes, counts them and reports each
 * access. StdFileSystem is used where the operating system itself must refuse or size a file.
 * Writers models two launchers and an add-games tool sharing one file, so that merging and the
 * folder lock can be checked.
 */
#include "library/settings_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "library/app_settings.h"
#include "library/game_library.h"
#include "platform/file_system.h"
#include "platform/folder_lock.h"
#include "platform/log.h"
#include "support/faulty_file_system.h"
#include "support/file_size_limit.h"
#include "support/library_ini.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace velkoran::settings_file {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Reads in binary mode, so NULs, "\r" and any other byte compare exactly with what was written.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every file in the folder by name, with its bytes.
std::map<std::string, std::string> folder_files(const fs::path& folder) {
    // The map is ordered by name, so two snapshots compared with == match only if the same names
    // hold the same bytes. The iterator does not enter subfolders, and a link is read through to
    // its target.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = read_file(entry.path());
    return files;
}

// Keeps only the text of entries at Warning or above, so lower-level lines never disturb a case's
// expected list.
std::vector<std::string> problems(const test::LogRecorder& log) {
    std::vector<std::string> lines;
    for (const auto& entry : log.entries())
        if (entry.level >= LogLevel::Warning) lines.push_back(entry.text);
    return lines;
}

// 48 KB of noise, as a damaged disk leaves.
std::string noise() {
    // 48u << 10 is 49152 bytes. A fixed seed makes every run produce the same noise, and only the
    // generator's top byte is used because the low bits of this kind of generator repeat quickly.
    std::string bytes(48u << 10, '\0');
    std::uint32_t x = 7;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

// One complete game section, with its id in the header plus an engine, a game id, a title and a
// path. A section lacking its id, engine or path is skipped, as a case below shows.
const std::string kGame = "[game:a-1]\nengine = fake\ngame_id = a\ntitle = A\npath = /games/a\n";
// A [velkoran] section that sets every app setting, with fullscreen on, so a file holding it is
// intact and needs no write.
const std::string kSettings =
    "[velkoran]\nfullscreen = true\nupscale = fsr\nuse_system_file_browser = false\nui_theme = dark\n"
    "download_covers = true\nlibrary_sort = recent\nlast_browse_dir = \n";

// A damaged settings file is kept aside once and replaced by what could be read; the next start finds a
// clean file and says nothing. An intact file is only read.
TEST(SettingsFileTest, StartKeepsADamagedFileOnceAndLeavesACleanOne) {
    // Built once and shared by the cases that need noise.
    const std::string noisy = noise();
    // The s suffix makes the whole literal a std::string, so the embedded "\0" does not cut it
    // short. Everything before the control bytes is readable.
    const std::string readable_head = "[velkoran]\nfullscreen = true\n" + kGame + "\0\x01\x02garbage=\x03\n"s;
    // The second [game:a-1] points elsewhere. Because the first section wins, the expected folder
    // is "/games/a".
    const std::string repeated = "[velkoran]\nui_theme = light\n" + kGame + "[mine]\nkey = kept\n" +
                                 "[game:a-1]\nengine = fake\npath = /games/other\n";
    // The b-2 section has no engine, so it cannot become a library entry.
    const std::string partial = kGame + "[game:b-2]\npath = /games/b\n";
    // The cases use positional initialisers, so a field added here must be added in the same place
    // in every case below.
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::vector<std::string> earlier;   // "velkoran.ini.bad", then ".bad.1", ... before the start
        std::vector<std::string> warnings;  // {path} stands for the file's path
        std::vector<std::string> games;     // library ids, then the folder of the first
        std::string first_folder;
        bool fullscreen = false;
        std::vector<std::string> kept_lines;  // found in the file afterwards
    };
    // Each entry gives, in order: name, file bytes (nullopt means no file), earlier copies,
    // warnings, game ids, first folder, fullscreen and kept lines. The stray-key case expects the
    // key above every header to be kept under an empty "[]" header. The cut-short case expects the
    // intact a-1 section to be kept word for word, because "engine = tamr" must not join it.
    const std::vector<Case> cases = {
        {"no file: the defaults are written", std::nullopt, {}, {}, {}, "", false, {"ui_theme = dark"}},
        {"an intact file is left alone", kSettings + kGame, {}, {}, {"a-1"}, "/games/a", true, {}},
        {"noise: kept, replaced by the defaults",
         noisy,
         {},
         {"launcher: {path} is not a settings file; kept as {path}.bad"},
         {},
         "",
         false,
         {"fullscreen = false"}},
        {"what stands before the damage is read",
         readable_head,
         {},
         {"launcher: {path} is not a settings file; kept as {path}.bad"},
         {"a-1"},
         "/games/a",
         true,
         {"fullscreen = true", "path = /games/a"}},
        {"an earlier copy is kept under the next free number",
         noisy,
         {"first", "second"},
         {"launcher: {path} is not a settings file; kept as {path}.bad"},
         {},
         "",
         false,
         {}},
        {"a repeated game section: the first is kept, other sections too",
         repeated,
         {},
         {"GameLibrary: section [game:a-1] appears again; the first one is kept",
          "launcher: {path} holds game sections the library cannot keep; kept as {path}.bad"},
         {"a-1"},
         "/games/a",
         false,
         {"ui_theme = light", "[mine]", "key = kept"}},
        {"a last section cut short: its key does not join the game above",
         kSettings + kGame + "[game:broken-1\nengine = tamr",
         {},
         {"launcher: {path} holds lines cut short or garbage; kept as {path}.bad"},
         {"a-1"},
         "/games/a",
         true,
         {"[game:a-1]\nengine = fake\ngame_id = a\ntitle = A\npath = /games/a"}},
        {"garbage lines and a key above every header",
         "stray = 1\n" + kSettings + "just text\n= 5\n" + kGame,
         {},
         {"launcher: {path} holds lines cut short or garbage; kept as {path}.bad"},
         {"a-1"},
         "/games/a",
         true,
         {"[]\nstray = 1", "fullscreen = true", "path = /games/a"}},
        {"a section without an engine is dropped",
         partial,
         {},
         {"GameLibrary: section [game:b-2] lacks its id, engine or path; skipped",
          "launcher: {path} holds game sections the library cannot keep; kept as {path}.bad"},
         {"a-1"},
         "/games/a",
         false,
         {"path = /games/a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so no file carries over from one case to the next.
        test::TempDir dir;
        const fs::path ini = dir / "velkoran.ini";
        if (c.file) dir.write("velkoran.ini", *c.file);
        std::string bad_name = "velkoran.ini.bad";
        // earlier[0] becomes ".bad" and earlier[i] becomes ".bad.i". For example, {"first",
        // "second"} gives .bad = "first" and .bad.1 = "second".
        for (std::size_t i = 0; i < c.earlier.size(); ++i)
            dir.write(i == 0 ? bad_name : bad_name + "." + std::to_string(i), c.earlier[i]);
        // Snapshot used to prove that an intact file is neither rewritten nor joined by new files.
        const auto before = folder_files(dir.path());
        test::FaultyFileSystem fs;

        AppSettings settings;
        GameLibrary library;
        {
            // This recorder lives only in this block, so it holds the first load's lines alone.
            // The second start below gets its own recorder.
            test::LogRecorder log;
            const SettingsFileLoad load = load_settings_file(fs, ini, settings, library);
            std::vector<std::string> expected;
            for (std::string line : c.warnings) {
                // Six is the length of "{path}". The search restarts from the beginning after each
                // replacement, and the loop ends once no "{path}" remains.
                for (std::size_t at; (at = line.find("{path}")) != std::string::npos;)
                    line.replace(at, 6, ini.string());
                expected.push_back(line);
            }
            EXPECT_EQ(problems(log), expected) << log.dump();
            // Every case with an expected warning must count as damaged and as set aside, and no
            // case may fail its write.
            EXPECT_EQ(load.damaged, !c.warnings.empty());
            EXPECT_EQ(load.set_aside, !c.warnings.empty());
            EXPECT_FALSE(load.write_failed);
        }
        std::vector<std::string> ids;
        for (const GameLibrary::Entry& entry : library.entries)
            ids.push_back(entry.id);
        EXPECT_EQ(ids, c.games);
        // Cases that expect no games leave first_folder empty, so it is checked only when entries
        // exist.
        if (!library.entries.empty()) {
            EXPECT_EQ(library.entries[0].candidate.game_dir, c.first_folder);
        }
        EXPECT_EQ(settings.fullscreen, c.fullscreen);

        const auto after = folder_files(dir.path());
        const std::string text = read_file(ini);
        // Holds in every case, including "no file", because a missing or damaged file is replaced
        // by one that is written out.
        EXPECT_TRUE(is_settings_text(text));
        for (const std::string& line : c.kept_lines)
            EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << " in\n" << text;
        if (c.warnings.empty()) {
            if (c.file) {
                // The "no file" case is skipped here, since its folder gains the written defaults.
                EXPECT_EQ(after, before) << "nothing to mend, nothing written";
            }
        } else {
            // The set-aside copy must be the original bytes exactly, noise included.
            EXPECT_EQ(after.at("velkoran.ini.bad"), *c.file) << "the damaged file, whole";
            // 48 KB of noise set aside must leave a rewritten file under 1 KB.
            EXPECT_LT(text.size(), 1024u) << "none of the damage stays";
            // Numbered copies stay; the last ".bad" takes the next number.
            for (std::size_t i = 1; i < c.earlier.size(); ++i)
                EXPECT_EQ(after.at(bad_name + "." + std::to_string(i)), c.earlier[i]);
            if (!c.earlier.empty()) {
                // With two earlier copies, the old ".bad" moves to ".bad.2", and the damaged file
                // takes ".bad".
                EXPECT_EQ(after.at(bad_name + "." + std::to_string(c.earlier.size())), c.earlier[0]);
            }
            // The settings file, the new ".bad" and one file per earlier copy. For two earlier
            // copies that gives 4.
            EXPECT_EQ(after.size(), 2 + c.earlier.size());
        }

        // The next start finds a clean file: not a word, not a write.
        test::LogRecorder log;
        // Reset so that only writes made by the second start are counted.
        fs.writes = 0;
        AppSettings again;
        GameLibrary library_again;
        const SettingsFileLoad load = load_settings_file(fs, ini, again, library_again);
        EXPECT_FALSE(load.damaged);
        EXPECT_TRUE(problems(log).empty()) << log.dump();
        EXPECT_EQ(fs.writes, 0);
        EXPECT_EQ(folder_files(dir.path()), after);
        // The second start must rebuild exactly the settings the first start ended with.
        EXPECT_EQ(again, settings);
        EXPECT_EQ(library_again.entries.size(), library.entries.size());
    }
}

// A damaged file that cannot be kept aside is not replaced: the next writes stay away from it too.
TEST(SettingsFileTest, ADamagedFileThatCannotBeKeptStays) {
    test::TempDir dir;
    // This game section lacks an engine, so the load treats the file as damaged.
    const fs::path ini = dir.write("velkoran.ini", "[game:x]\npath = /x\n");
    test::FaultyFileSystem fs;
    // Every write fails, so neither the copy aside nor the replacement can be made. The error text
    // carries the reason of the injected failure.
    fs.fail_writes = true;
    AppSettings settings;
    GameLibrary library;
    test::LogRecorder log;
    const SettingsFileLoad load = load_settings_file(fs, ini, settings, library);
    EXPECT_TRUE(load.damaged);
    EXPECT_FALSE(load.set_aside);
    EXPECT_FALSE(load.written);
    EXPECT_TRUE(log.contains(LogLevel::Error, "launcher: cannot keep " + ini.string() + " as " +
                                                  ini.string() + ".bad: Input/output error"))
        << log.dump();
    // Only the original file remains: no ".bad" and no replacement.
    EXPECT_EQ(folder_files(dir.path()),
              (std::map<std::string, std::string>{{"velkoran.ini", "[game:x]\npath = /x\n"}}));
}

// A write the file-size limit refuses (as a full disk would) is said with its reason; the file stays as it
// was and the settings are still to be written.
TEST(SettingsFileTest, AWritePastTheFileSizeLimitSaysWhy) {
    test::TempDir dir;
    const fs::path ini = dir.write("velkoran.ini", "[velkoran]\nui_theme = dark\n");
    // The size limit is applied by the operating system to real writes, so the real file system is
    // used here.
    StdFileSystem fs;
    AppSettings settings;
    AppSettings on_file;
    GameLibrary library;
    // A hundred entries with Cyrillic titles make the text far larger than the 512-byte limit.
    for (int i = 0; i < 100; ++i)
        library.entries.push_back(
            test::library_entry({"tamrel_engine", "g" + std::to_string(i), "Игра " + std::to_string(i),
                                 "/games/" + std::to_string(i), ""}));
    test::LogRecorder log;
    LauncherSave save;
    {
        // The limit holds only inside this block. Once it ends, the save at the bottom runs
        // without it.
        const test::FileSizeLimit limit(512);
        // If the limit cannot be set, the test stops, because the failure below would prove
        // nothing.
        ASSERT_TRUE(limit.ok());
        save = save_settings_file(fs, ini, settings, on_file, library);
    }
    EXPECT_FALSE(save.written);
    EXPECT_TRUE(log.contains(LogLevel::Error, "launcher: cannot write " + ini.string() + ": File too large"))
        << log.dump();
    // The refused write must not leave the file cut short or changed.
    EXPECT_EQ(folder_files(dir.path()),
              (std::map<std::string, std::string>{{"velkoran.ini", "[velkoran]\nui_theme = dark\n"}}));
    // The same call with the same settings and baseline succeeds once the limit is gone.
    EXPECT_TRUE(save_settings_file(fs, ini, settings, on_file, library).written)
        << "the next write makes it good";
}

// Links among the launcher's files, to a file elsewhere or to nothing: a damaged start sets the file
// aside and writes a clean one without writing or making anything the links lead to. A link in the
// settings file's place is replaced by the file (one line says so); an earlier ".bad" is moved aside as the
// link it is; a numbered copy that is a link stays one.
TEST(SettingsFileTest, NoLauncherFileIsWrittenThroughALink) {
    // The noise is used both as the damaged settings and as the bytes of the file the links lead
    // to.
    const std::string noisy = noise();
    struct Link {
        const char* name;  // in the settings folder
        const char* to;    // in the folder elsewhere
    };
    struct Case {
        const char* name;
        std::vector<Link> links;
        std::map<std::string, std::string> files;  // in the settings folder before the start
        // Expected sorted, since the folder listing is sorted before comparison.
        std::vector<std::string> links_after;      // names that are still (or now) links afterwards
        std::map<std::string, std::string> after;  // the regular files' bytes afterwards
        bool link_replaced = false;                // the settings file was a link
    };
    // Case 1: the settings file is a link to noise; its bytes are copied into a regular ".bad" and
    // the link is replaced. Cases 2 and 3: a ".bad" link moves to ".bad.1" unchanged. Case 4: a
    // dangling ".bad.1" occupies its number, so ".bad" moves on to ".bad.2".
    const std::vector<Case> cases = {
        {"the settings file leads to a damaged file",
         {{"velkoran.ini", "victim"}},
         {},
         {},
         {{"velkoran.ini.bad", noisy}},
         true},
        {"the earlier copy leads to a file",
         {{"velkoran.ini.bad", "victim"}},
         {{"velkoran.ini", noisy}},
         {"velkoran.ini.bad.1"},
         {{"velkoran.ini.bad", noisy}}},
        {"the earlier copy leads to nothing",
         {{"velkoran.ini.bad", "none"}},
         {{"velkoran.ini", noisy}},
         {"velkoran.ini.bad.1"},
         {{"velkoran.ini.bad", noisy}}},
        {"the first free number leads to nothing",
         {{"velkoran.ini.bad.1", "none"}},
         {{"velkoran.ini", noisy}, {"velkoran.ini.bad", "first"}},
         {"velkoran.ini.bad.1"},
         {{"velkoran.ini.bad", noisy}, {"velkoran.ini.bad.2", "first"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path settings = dir / "settings";
        const fs::path elsewhere = dir / "elsewhere";
        // The settings folder is made even for cases that write no file into it, so links can be
        // created there.
        fs::create_directories(settings);
        dir.write("elsewhere/victim", noisy);
        for (const auto& [name, bytes] : c.files)
            dir.write("settings/" + name, bytes);
        for (const Link& link : c.links)
            fs::create_symlink(elsewhere / link.to, settings / link.name);
        const fs::path ini = settings / "velkoran.ini";

        test::LogRecorder log;
        test::FaultyFileSystem files;
        AppSettings app_settings;
        GameLibrary library;
        const SettingsFileLoad load = load_settings_file(files, ini, app_settings, library);
        EXPECT_TRUE(load.set_aside);
        EXPECT_TRUE(load.written);

        // The victim's bytes are unchanged, and no file was created where a dangling link pointed.
        EXPECT_EQ(folder_files(elsewhere), (std::map<std::string, std::string>{{"victim", noisy}}))
            << "nothing elsewhere written or made";
        std::vector<std::string> links;
        std::map<std::string, std::string> regular;
        for (const auto& entry : fs::directory_iterator(settings)) {
            const std::string name = entry.path().filename().string();
            // The directory entry's link test does not follow the link, so a dangling link is
            // counted too. The settings file is left out of the regular files and checked on its
            // own below.
            if (entry.is_symlink()) {
                links.push_back(name);
            } else if (name != "velkoran.ini") {
                regular[name] = read_file(entry.path());
            }
        }
        // Directory order is unspecified, so the names are sorted before comparison.
        std::sort(links.begin(), links.end());
        EXPECT_EQ(links, c.links_after);
        for (const Link& link : c.links) {
            if (std::find(c.links_after.begin(), c.links_after.end(), link.name) != c.links_after.end()) {
                // A link kept or moved must still lead exactly where it did.
                EXPECT_EQ(fs::read_symlink(settings / link.name), elsewhere / link.to)
                    << "moved, not changed";
            }
        }
        EXPECT_EQ(regular, c.after);
        // symlink_status does not follow links, so this fails if the settings file is still a
        // link.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(ini)));
        EXPECT_TRUE(is_settings_text(read_file(ini)));
        // Exactly one such warning when the settings file was a link, and none otherwise.
        EXPECT_EQ(log.count_starting_with(LogLevel::Warning, "files: " + ini.string() + " was a link"),
                  c.link_replaced ? 1 : 0)
            << log.dump();
    }
}

// A settings file of gigabytes (a sparse tail of zeros) is never read whole nor copied aside as a dense
// copy: it is refused by its size, left as it is, and the launcher goes on with the defaults.
TEST(SettingsFileTest, AHugeFileIsNeitherReadNorCopied) {
    test::TempDir dir;
    const fs::path ini = dir / "velkoran.ini";
    {
        std::ofstream out(ini, std::ios::binary);
        out << "[launcher]\nui_theme = light\n";
    }
    // 3 << 30 is 3221225472 bytes. The file is extended with a tail of zeros beyond the short text
    // written above.
    fs::resize_file(ini, std::uint64_t{3} << 30);
    StdFileSystem files;
    AppSettings settings;
    // Set away from the default so it shows that the load falls back to the defaults.
    settings.library_sort = "title";
    GameLibrary library;
    test::LogRecorder log;
    const SettingsFileLoad load = load_settings_file(files, ini, settings, library);
    // A refused file counts as neither damaged nor written. The message names the 16777216-byte
    // (16 MiB) limit.
    EXPECT_FALSE(load.damaged);
    EXPECT_FALSE(load.written);
    EXPECT_EQ(settings.library_sort, AppSettings{}.library_sort);
    EXPECT_TRUE(log.contains(LogLevel::Warning, "files: " + ini.string() +
                                                    " holds 3221225472 bytes, more than a settings file may "
                                                    "(16777216): not read"))
        << log.dump();
    // The file keeps its full size, and no ".bad" copy was made.
    EXPECT_EQ(fs::file_size(ini), std::uint64_t{3} << 30);
    EXPECT_FALSE(fs::exists(dir / "velkoran.ini.bad"));
}

// The launcher writes the settings and the library together; a failure leaves the file as it was.
TEST(SettingsFileTest, SavesSettingsAndLibraryTogether) {
    test::TempDir dir;
    // A foreign section and one old game, both of which must survive the save.
    const fs::path ini =
        dir.write("velkoran.ini", "[mine]\nkey = kept\n[game:old-1]\nengine = e\npath = /o\n");
    test::FaultyFileSystem fs;
    AppSettings settings;
    GameLibrary library;
    // The load may write the file, so only a failure of that write stops the test.
    ASSERT_FALSE(load_settings_file(fs, ini, settings, library).write_failed);
    // The baseline the save compares against to find which settings this launcher changed.
    AppSettings on_file = settings;
    settings.ui_theme = 1;
    GameLibrary::Entry entry;
    entry.id = "new-2";
    entry.candidate.engine_id = "e";
    entry.candidate.game_dir = "/n";
    library.entries.push_back(entry);
    const std::string before = read_file(ini);

    // With writes failing, the save reports nothing written, and the file keeps its bytes.
    fs.fail_writes = true;
    EXPECT_FALSE(save_settings_file(fs, ini, settings, on_file, library).written);
    EXPECT_EQ(read_file(ini), before);

    fs.fail_writes = false;
    EXPECT_TRUE(save_settings_file(fs, ini, settings, on_file, library).written);
    // A successful save moves the baseline up to the saved settings.
    EXPECT_EQ(on_file, settings);
    AppSettings read_back;
    bool needs_save = true;
    // needs_save starts true, so the false below proves the load cleared it.
    read_back.load(fs, ini, &needs_save);
    EXPECT_FALSE(needs_save);
    EXPECT_EQ(read_back, settings);
    GameLibrary library_back;
    library_back.load(fs, ini);
    // The old game comes first and the new one second, in the order they were added.
    ASSERT_EQ(library_back.entries.size(), 2u);
    EXPECT_EQ(library_back.entries[0].id, "old-1");
    EXPECT_EQ(library_back.entries[1].id, "new-2");
    EXPECT_NE(read_file(ini).find("[mine]\nkey = kept\n"), std::string::npos);
}

// The writers of one file, as the program has them: launchers (settings and library saved together)
// and the add-games tool (loads the library, adds, saves).
struct Launcher {
    AppSettings settings;
    AppSettings on_file;
    GameLibrary library;
};

// All writers share one folder and one FaultyFileSystem, so failures, counts and access hooks
// apply to every one of them.
struct Writers {
    test::TempDir dir;
    fs::path ini = dir / "velkoran.ini";
    test::FaultyFileSystem fs;
    Launcher first;
    Launcher second;

    // Returns void because ASSERT may only be used in a function returning void. The baseline is
    // taken right after the load.
    void start(Launcher& launcher) {
        ASSERT_FALSE(load_settings_file(fs, ini, launcher.settings, launcher.library).write_failed);
        launcher.on_file = launcher.settings;
    }
    // Passing on_file lets the save tell this launcher's own changes from those another writer
    // made in the file.
    LauncherSave save(Launcher& launcher) {
        return save_settings_file(fs, ini, launcher.settings, launcher.on_file, launcher.library);
    }
    // A fresh library each time, like a separate tool that keeps nothing between runs.
    void add_games(const GameLibrary::Entry& game) {
        GameLibrary tool;
        tool.load(fs, ini);
        tool.entries.push_back(game);
        EXPECT_TRUE(tool.save(fs, ini));
    }
    // Another program's hand in the file: text appended to it.
    void append(const std::string& text) { dir.write("velkoran.ini", read_file(ini) + text); }
};

// The title defaults to "Title " followed by the id. The display title matches the candidate's
// title.
GameLibrary::Entry game(const std::string& id, const std::string& title = "") {
    GameLibrary::Entry entry;
    entry.id = id;
    entry.candidate.engine_id = "tamrel_engine";
    entry.candidate.game_id = id;
    entry.candidate.title = title.empty() ? "Title " + id : title;
    entry.candidate.game_dir = "/games/" + id;
    entry.display_title = entry.candidate.title;
    return entry;
}

std::vector<std::string> ids_of(const GameLibrary& library) {
    std::vector<std::string> ids;
    for (const GameLibrary::Entry& entry : library.entries)
        ids.push_back(entry.id);
    return ids;
}

// No writer removes or changes what another one saved unless it changed that itself since it last read
// or wrote the file; each launcher's view then holds the others' games too.
TEST(SettingsFileTest, WritersKeepEachOthersChanges) {
    // Positional initialisers again: name, steps, games, lines, fullscreen, ui_theme.
    struct Case {
        const char* name;
        std::function<void(Writers&)> steps;
        std::vector<std::string> games;  // in the file afterwards, in order
        std::vector<std::string> lines;  // found in the file afterwards
        bool fullscreen = false;
        std::int32_t ui_theme = 0;
    };
    const std::vector<Case> cases = {
        {"add-games adds a game while a launcher runs; the launcher's theme save keeps it",
         [](Writers& w) {
             w.start(w.first);
             w.add_games(game("b"));
             w.first.settings.ui_theme = 1;
             // The save must both keep game b and report that the launcher's library changed.
             const LauncherSave save = w.save(w.first);
             EXPECT_TRUE(save.written);
             EXPECT_TRUE(save.library_changed);
             EXPECT_EQ(ids_of(w.first.library), (std::vector<std::string>{"a", "b"}));
         },
         {"a", "b"},
         {"path = /games/b"},
         false,
         1},
        {"two launchers: the games each one added or removed stay so",
         [](Writers& w) {
             w.start(w.first);
             w.start(w.second);
             w.first.library.remove("a");
             EXPECT_TRUE(w.save(w.first).written);
             w.second.library.entries.push_back(game("c"));
             EXPECT_TRUE(w.save(w.second).written);
             // The second launcher's view drops a, which the first removed, and keeps the c it
             // added.
             EXPECT_EQ(ids_of(w.second.library), (std::vector<std::string>{"c"}));
             w.first.settings.fullscreen = true;
             EXPECT_TRUE(w.save(w.first).written);
             EXPECT_EQ(ids_of(w.first.library), (std::vector<std::string>{"c"}));
         },
         {"c"},
         {},
         true,
         0},
        {"two launchers edit one game: each keeps the keys it changed",
         [](Writers& w) {
             w.start(w.first);
             w.start(w.second);
             // Rename by one launcher and mark as played by the other. Both keys must survive in
             // the one section, along with "last_played = a".
             w.first.library.rename("a", "Мой Бренко");
             EXPECT_TRUE(w.save(w.first).written);
             w.second.library.mark_played("a", "2025-03-03T21:05:07");
             EXPECT_TRUE(w.save(w.second).written);
             EXPECT_EQ(w.second.library.find("a")->display_title, "Мой Бренко");
         },
         {"a"},
         {"title = Мой Бренко", "last_played = 2025-03-03T21:05:07", "last_played = a"},
         false,
         0},
        {"a setting another launcher changed stays until this one changes it",
         [](Writers& w) {
             w.start(w.first);
             w.start(w.second);
             // The first launcher changes only ui_theme, so the fullscreen the second saved must
             // stay true.
             w.second.settings.fullscreen = true;
             EXPECT_TRUE(w.save(w.second).written);
             w.first.settings.ui_theme = 1;
             EXPECT_TRUE(w.save(w.first).written);
         },
         {"a"},
         {"fullscreen = true", "ui_theme = light"},
         true,
         1},
        {"another program's sections, a game section this launcher cannot read among them, stay",
         [](Writers& w) {
             w.start(w.first);
             // A foreign section and a game section without an engine, appended behind the
             // launcher's back. The checks below expect both to be kept as text, with no ".bad".
             w.append("\n[mine]\nkey = kept\n\n[game:draft]\ntitle = half\n");
             w.first.library.entries.push_back(game("c"));
             EXPECT_TRUE(w.save(w.first).written);
         },
         {"a", "c"},
         {"[mine]\nkey = kept\n", "[game:draft]\ntitle = half\n"},
         false,
         0},
        {"a game another writer removed comes back only when this launcher changed it meanwhile",
         [](Writers& w) {
             w.add_games(game("b"));
             w.start(w.first);
             w.start(w.second);
             // a and b are both removed. Afterwards only b returns, because the first launcher
             // marked it played; a stays gone.
             w.second.library.remove("a");
             w.second.library.remove("b");
             EXPECT_TRUE(w.save(w.second).written);
             w.first.library.mark_played("b", "2025-01-01T00:00:00");
             EXPECT_TRUE(w.save(w.first).written);
         },
         {"b"},
         {"engine = tamrel_engine\ngame_id = b\ntitle = Title b\npath = /games/b\n"
          "last_played = 2025-01-01T00:00:00\n"},
         false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Writers w;
        // Every case starts from a file holding game a, written by the tool.
        w.add_games(game("a"));
        c.steps(w);
        GameLibrary file_games;
        file_games.load(w.fs, w.ini);
        EXPECT_EQ(ids_of(file_games), c.games);
        AppSettings file_settings;
        // nullptr: no flag is needed on whether a save is due.
        file_settings.load(w.fs, w.ini, nullptr);
        EXPECT_EQ(file_settings.fullscreen, c.fullscreen);
        EXPECT_EQ(file_settings.ui_theme, c.ui_theme);
        const std::string text = read_file(w.ini);
        for (const std::string& line : c.lines)
            EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
        // No case here may set the file aside.
        EXPECT_FALSE(fs::exists(w.ini.string() + ".bad"));
    }
}

// Each writer holds the lock on the file's folder from its read to its write, so no other writer's
// read-modify-write falls in between.
TEST(SettingsFileTest, WritersHoldTheFolderLockFromReadToWrite) {
    Writers w;
    std::vector<std::string> seen;
    // Runs before each access to a path through the shared file system. Only accesses to the
    // settings file are probed.
    w.fs.before_access = [&](const fs::path& path) {
        if (path != w.ini) return;
        // The probe tries to take the folder's lock. If it cannot, the access happened while a
        // writer held the lock.
        const FolderLock other(w.dir.path(), 0);
        seen.push_back(other.held() ? "free" : "locked");
    };
    test::LogRecorder log;
    w.start(w.first);  // a first start writes the settings
    w.first.settings.ui_theme = 1;
    EXPECT_TRUE(w.save(w.first).written);
    GameLibrary tool;
    tool.entries.push_back(game("a"));
    EXPECT_TRUE(tool.save(w.fs, w.ini));
    EXPECT_EQ(seen, std::vector<std::string>(seen.size(), "locked"));
    // The first start, the launcher's save and the tool's save together must touch the file at
    // least six times.
    EXPECT_GE(seen.size(), 6u);
    // The only complaints are the probe's own, refused each time.
    for (const std::string& line : problems(log))
        EXPECT_TRUE(line.starts_with("FolderLock: cannot lock ")) << line;
    // Once every writer is done, the lock is free to take.
    const FolderLock after(w.dir.path(), 0);
    EXPECT_TRUE(after.held()) << "let go after the write";
}

// A file damaged while the launcher runs (edited by hand, cut short by another program) is kept as
// ".bad" before the save writes what could be read of it with the launcher's changes; no key of a
// header cut short lands in the section above it.
TEST(SettingsFileTest, SaveKeepsAFileDamagedMeanwhileAsBad) {
    Writers w;
    w.add_games(game("a"));
    w.start(w.first);
    // A header with no closing bracket and a key cut off partway through, as a truncated write
    // leaves.
    w.append("[game:broken-1\nengine = tamr");
    const std::string damaged = read_file(w.ini);
    w.first.settings.ui_theme = 1;
    test::LogRecorder log;
    const LauncherSave save = w.save(w.first);
    EXPECT_TRUE(save.written);
    EXPECT_TRUE(save.set_aside);
    EXPECT_TRUE(log.contains(LogLevel::Warning, "launcher: " + w.ini.string() + " was damaged; kept as " +
                                                    w.ini.string() + ".bad"))
        << log.dump();
    // The copy aside holds the file as damaged, appended text included.
    EXPECT_EQ(read_file(w.ini.string() + ".bad"), damaged);
    const std::string text = read_file(w.ini);
    EXPECT_EQ(text.find("tamr\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("broken"), std::string::npos) << text;
    ASSERT_NE(w.first.library.find("a"), nullptr);
    // The cut key "engine = tamr" must not have overwritten a's engine.
    EXPECT_EQ(w.first.library.find("a")->candidate.engine_id, "tamrel_engine");

    // The next save finds a clean file.
    w.first.settings.fullscreen = true;
    // The save just made left a file that needs no setting aside.
    EXPECT_FALSE(w.save(w.first).set_aside);
}

// Folders and titles with blanks at either end, line breaks, "=", ";" or quotes read back as they were
// saved; a library saved today keeps its games after a restart.
TEST(SettingsFileTest, FoldersAndTitlesReadBackAsSaved) {
    // Each text becomes both a folder and a title, so blanks, line breaks, "=", ";", quotes,
    // backslashes and brackets are all written and read back.
    const std::vector<std::string> texts = {
        " /games/leading blank",
        "/games/trailing blank ",
        "/games/two\nlines",
        "/games/a=b;c",
        "; starts like a comment",
        "\"quoted\"",
        "\"",
        "back\\slash\\n",
        "tab\tand\rcr",
        "# hash",
        "  ",
        "[bracketed]",
    };
    Writers w;
    w.start(w.first);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        GameLibrary::Entry entry = game("g" + std::to_string(i), texts[i]);
        entry.candidate.game_dir = texts[i];
        w.first.library.entries.push_back(entry);
    }
    ASSERT_TRUE(w.save(w.first).written);
    // Saved in a second save, so the values already written must survive a save that changes only
    // a setting.
    w.first.settings.last_browse_dir = " /media/usb \n";
    ASSERT_TRUE(w.save(w.first).written);

    Launcher restarted;
    test::LogRecorder log;
    // A fresh launcher reading the file as at a restart.
    const SettingsFileLoad load = load_settings_file(w.fs, w.ini, restarted.settings, restarted.library);
    EXPECT_FALSE(load.damaged) << log.dump();
    EXPECT_EQ(restarted.settings.last_browse_dir, " /media/usb \n");
    ASSERT_EQ(restarted.library.entries.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(restarted.library.entries[i].candidate.game_dir.string(), texts[i]);
        EXPECT_EQ(restarted.library.entries[i].display_title, texts[i]);
    }
}

// What files written before values were quoted hold reads as it always did.
TEST(SettingsFileTest, FilesWrittenBeforeReadTheSame) {
    // Each pair is a raw line and the folder it must give. Unquoted values read literally, and a
    // value that is not a complete quoted string keeps its quotes and backslashes as written.
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"path = /games/Бренко 4", "/games/Бренко 4"},
        {"path = /games/a = b ; c", "/games/a = b ; c"},
        {"path = \"/games/only a leading quote", "\"/games/only a leading quote"},
        {"path = /games/a\\nb", "/games/a\\nb"},
        {"path = \"/games/bad escape \\q\"", "\"/games/bad escape \\q\""},
        {"path = \"/games/inner \" quote\"", "\"/games/inner \" quote\""},
        {"path = /games/x \"y\"", "/games/x \"y\""},
    };
    for (const auto& [line, folder] : lines) {
        SCOPED_TRACE(line);
        test::TempDir dir;
        const fs::path ini =
            dir.write("velkoran.ini", kSettings + "[game:a-1]\nengine = fake\n" + line + "\n");
        test::FaultyFileSystem fs;
        AppSettings settings;
        GameLibrary library;
        const SettingsFileLoad load = load_settings_file(fs, ini, settings, library);
        EXPECT_FALSE(load.damaged);
        ASSERT_EQ(library.entries.size(), 1u);
        EXPECT_EQ(library.entries[0].candidate.game_dir.string(), folder);
    }
}

TEST(SettingsFileTest, TextIsWhatAnIniFileHolds) {
    // CRLF, tab, form feed, vertical tab and UTF-8 bytes pass, and so does empty text. A NUL (kept
    // by the s suffix) or an escape byte fails.
    EXPECT_TRUE(is_settings_text("[a]\r\nk = v\t\f\v\n\xD0\x96"));
    EXPECT_TRUE(is_settings_text(""));
    EXPECT_FALSE(is_settings_text("k = v\0"s));
    EXPECT_FALSE(is_settings_text("k = \x1b[0m"));
}

}  // namespace
}  // namespace velkoran::settings_file
