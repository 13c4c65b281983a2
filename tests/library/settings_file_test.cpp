#include "library/settings_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "library/app_settings.h"
#include "library/game_library.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "support/faulty_file_system.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace velkoran::settings_file {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every file in the folder by name, with its bytes.
std::map<std::string, std::string> folder_files(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = read_file(entry.path());
    return files;
}

std::vector<std::string> problems(const test::LogRecorder& log) {
    std::vector<std::string> lines;
    for (const auto& entry : log.entries())
        if (entry.level >= LogLevel::Warning) lines.push_back(entry.text);
    return lines;
}

// 48 KB of noise, as a damaged disk leaves.
std::string noise() {
    std::string bytes(48u << 10, '\0');
    std::uint32_t x = 7;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

const std::string kGame = "[game:a-1]\nengine = fake\ngame_id = a\ntitle = A\npath = /games/a\n";
const std::string kSettings =
    "[velkoran]\nfullscreen = true\nupscale = fsr\nuse_system_file_browser = false\nui_theme = dark\n"
    "download_covers = true\nlibrary_sort = recent\nlast_browse_dir = \n";

// A damaged settings file is kept aside once and replaced by what could be read; the next start finds a
// clean file and says nothing. An intact file is only read.
TEST(SettingsFileTest, StartKeepsADamagedFileOnceAndLeavesACleanOne) {
    const std::string noisy = noise();
    const std::string readable_head = "[velkoran]\nfullscreen = true\n" + kGame + "\0\x01\x02garbage=\x03\n"s;
    const std::string repeated = "[velkoran]\nui_theme = light\n" + kGame + "[mine]\nkey = kept\n" +
                                 "[game:a-1]\nengine = fake\npath = /games/other\n";
    const std::string partial = kGame + "[game:b-2]\npath = /games/b\n";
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
        test::TempDir dir;
        const fs::path ini = dir / "velkoran.ini";
        if (c.file) dir.write("velkoran.ini", *c.file);
        std::string bad_name = "velkoran.ini.bad";
        for (std::size_t i = 0; i < c.earlier.size(); ++i)
            dir.write(i == 0 ? bad_name : bad_name + "." + std::to_string(i), c.earlier[i]);
        const auto before = folder_files(dir.path());
        test::FaultyFileSystem fs;

        AppSettings settings;
        GameLibrary library;
        {
            test::LogRecorder log;
            const SettingsFileLoad load = load_settings_file(fs, ini, settings, library);
            std::vector<std::string> expected;
            for (std::string line : c.warnings) {
                for (std::size_t at; (at = line.find("{path}")) != std::string::npos;)
                    line.replace(at, 6, ini.string());
                expected.push_back(line);
            }
            EXPECT_EQ(problems(log), expected) << log.dump();
            EXPECT_EQ(load.damaged, !c.warnings.empty());
            EXPECT_EQ(load.set_aside, !c.warnings.empty());
            EXPECT_FALSE(load.write_failed);
        }
        std::vector<std::string> ids;
        for (const GameLibrary::Entry& entry : library.entries)
            ids.push_back(entry.id);
        EXPECT_EQ(ids, c.games);
        if (!library.entries.empty()) {
            EXPECT_EQ(library.entries[0].candidate.game_dir, c.first_folder);
        }
        EXPECT_EQ(settings.fullscreen, c.fullscreen);

        const auto after = folder_files(dir.path());
        const std::string text = read_file(ini);
        EXPECT_TRUE(is_settings_text(text));
        for (const std::string& line : c.kept_lines)
            EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << " in\n" << text;
        if (c.warnings.empty()) {
            if (c.file) {
                EXPECT_EQ(after, before) << "nothing to mend, nothing written";
            }
        } else {
            EXPECT_EQ(after.at("velkoran.ini.bad"), *c.file) << "the damaged file, whole";
            EXPECT_LT(text.size(), 1024u) << "none of the damage stays";
            // Numbered copies stay; the last ".bad" takes the next number.
            for (std::size_t i = 1; i < c.earlier.size(); ++i)
                EXPECT_EQ(after.at(bad_name + "." + std::to_string(i)), c.earlier[i]);
            if (!c.earlier.empty()) {
                EXPECT_EQ(after.at(bad_name + "." + std::to_string(c.earlier.size())), c.earlier[0]);
            }
            EXPECT_EQ(after.size(), 2 + c.earlier.size());
        }

        // The next start finds a clean file: not a word, not a write.
        test::LogRecorder log;
        fs.writes = 0;
        AppSettings again;
        GameLibrary library_again;
        const SettingsFileLoad load = load_settings_file(fs, ini, again, library_again);
        EXPECT_FALSE(load.damaged);
        EXPECT_TRUE(problems(log).empty()) << log.dump();
        EXPECT_EQ(fs.writes, 0);
        EXPECT_EQ(folder_files(dir.path()), after);
        EXPECT_EQ(again, settings);
        EXPECT_EQ(library_again.entries.size(), library.entries.size());
    }
}

// A damaged file that cannot be kept aside is not replaced: the next writes stay away from it too.
TEST(SettingsFileTest, ADamagedFileThatCannotBeKeptStays) {
    test::TempDir dir;
    const fs::path ini = dir.write("velkoran.ini", "[game:x]\npath = /x\n");
    test::FaultyFileSystem fs;
    fs.fail_writes = true;
    AppSettings settings;
    GameLibrary library;
    test::LogRecorder log;
    const SettingsFileLoad load = load_settings_file(fs, ini, settings, library);
    EXPECT_TRUE(load.damaged);
    EXPECT_FALSE(load.set_aside);
    EXPECT_FALSE(load.written);
    EXPECT_TRUE(log.contains(LogLevel::Error,
                             "launcher: cannot keep " + ini.string() + " as " + ini.string() + ".bad"))
        << log.dump();
    EXPECT_EQ(folder_files(dir.path()),
              (std::map<std::string, std::string>{{"velkoran.ini", "[game:x]\npath = /x\n"}}));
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
    fs::resize_file(ini, std::uint64_t{3} << 30);
    StdFileSystem files;
    AppSettings settings;
    settings.library_sort = "title";
    GameLibrary library;
    test::LogRecorder log;
    const SettingsFileLoad load = load_settings_file(files, ini, settings, library);
    EXPECT_FALSE(load.damaged);
    EXPECT_FALSE(load.written);
    EXPECT_EQ(settings.library_sort, AppSettings{}.library_sort);
    EXPECT_TRUE(log.contains(LogLevel::Warning, "files: " + ini.string() +
                                                    " holds 3221225472 bytes, more than a settings file may "
                                                    "(16777216): not read"))
        << log.dump();
    EXPECT_EQ(fs::file_size(ini), std::uint64_t{3} << 30);
    EXPECT_FALSE(fs::exists(dir / "velkoran.ini.bad"));
}

// The launcher writes the settings and the library together; a failure leaves the file as it was.
TEST(SettingsFileTest, SavesSettingsAndLibraryTogether) {
    test::TempDir dir;
    const fs::path ini =
        dir.write("velkoran.ini", "[mine]\nkey = kept\n[game:old-1]\nengine = e\npath = /o\n");
    AppSettings settings;
    settings.ui_theme = 1;
    GameLibrary library;
    GameLibrary::Entry entry;
    entry.id = "new-2";
    entry.candidate.engine_id = "e";
    entry.candidate.game_dir = "/n";
    library.entries.push_back(entry);
    test::FaultyFileSystem fs;

    fs.fail_writes = true;
    EXPECT_FALSE(save_settings_file(fs, ini, settings, library));
    EXPECT_EQ(read_file(ini), "[mine]\nkey = kept\n[game:old-1]\nengine = e\npath = /o\n");

    fs.fail_writes = false;
    EXPECT_TRUE(save_settings_file(fs, ini, settings, library));
    AppSettings read_back;
    bool needs_save = true;
    read_back.load(fs, ini, &needs_save);
    EXPECT_FALSE(needs_save);
    EXPECT_EQ(read_back, settings);
    GameLibrary library_back;
    library_back.load(fs, ini);
    ASSERT_EQ(library_back.entries.size(), 1u);
    EXPECT_EQ(library_back.entries[0].id, "new-2");
    EXPECT_NE(read_file(ini).find("[mine]\nkey = kept\n"), std::string::npos);
}

TEST(SettingsFileTest, TextIsWhatAnIniFileHolds) {
    EXPECT_TRUE(is_settings_text("[a]\r\nk = v\t\f\v\n\xD0\x96"));
    EXPECT_TRUE(is_settings_text(""));
    EXPECT_FALSE(is_settings_text("k = v\0"s));
    EXPECT_FALSE(is_settings_text("k = \x1b[0m"));
}

}  // namespace
}  // namespace velkoran::settings_file
