/*
 * Tests AppSettings, which reads the [velkoran] section of an INI file into typed fields and
 * writes them back into the same file. load replaces every field with a default or a parsed value,
 * and through an optional flag it says whether the file should be rewritten. save rereads the file
 * and sets only the settings keys inside the first [velkoran] section. Later copies of that
 * section merge into it, missing keys are appended, and other sections are kept. The new text then
 * replaces the whole file. The word parsers for filters, themes and booleans, error logging, and
 * damaged or huge input are checked as well.
 */
#include "library/app_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "library/game_library.h"
#include "platform/file_system.h"
#include "support/faulty_file_system.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace velkoran {
namespace {

namespace fs = std::filesystem;

// Every save starts the file with these bytes, and load skips them (see the byte-order mark case
// below).
const std::string kBom = "\xEF\xBB\xBF";
// The exact text a save of default settings gives when the file is missing or empty: the mark, the
// header, then ten keys in a fixed order. An empty last_browse_dir keeps the space after "=".
const std::string kDefaultFile = kBom +
                                 "[velkoran]\n"
                                 "fullscreen = false\n"
                                 "upscale = fsr\n"
                                 "use_system_file_browser = false\n"
                                 "ui_theme = dark\n"
                                 "download_covers = true\n"
                                 "library_sort = recent\n"
                                 "last_browse_dir = \n"
                                 "pad_pointer_speed = 100\n"
                                 "pad_dead_zone = 15\n"
                                 "pad_swap_ab = false\n";

// Reads in binary mode so that the mark and any CR bytes are compared byte for byte.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Each test gets a fresh temporary folder, so ini_ starts out missing, and works on the real file
// system unless it builds a FaultyFileSystem.
class AppSettingsTest : public ::testing::Test {
  protected:
    test::TempDir dir_;
    StdFileSystem fs_;
    fs::path ini_ = dir_ / "velkoran.ini";

    // The settings are filled with non-default values first, so a field the load left untouched
    // would fail the comparison with the expected settings.
    AppSettings load(const std::string& text, bool* needs_save) {
        dir_.write("velkoran.ini", text);
        AppSettings settings;
        settings.fullscreen = true;  // every field is replaced by the load
        settings.last_browse_dir = "stale";
        settings.load(fs_, ini_, needs_save);
        return settings;
    }
};

TEST_F(AppSettingsTest, FirstStartGivesDefaultsAndWritesTheFullSection) {
    // A missing file and an empty file both count as a first start: defaults, plus a request to
    // save.
    for (const bool file_exists : {false, true}) {
        if (file_exists) dir_.write("velkoran.ini", "");
        AppSettings settings;
        // A non-default theme proves that load resets fields instead of keeping what the object
        // held.
        settings.ui_theme = 1;
        bool needs_save = false;
        settings.load(fs_, ini_, &needs_save);
        EXPECT_TRUE(needs_save);
        EXPECT_EQ(settings, AppSettings{});
        ASSERT_TRUE(settings.save(fs_, ini_));
        EXPECT_EQ(read_file(ini_), kDefaultFile);
        // Once the full section has been written, a reload finds nothing to rewrite.
        settings.load(fs_, ini_, &needs_save);
        EXPECT_FALSE(needs_save);
        // Removed so that the next pass, and the flagless load after the loop, begin without a
        // file.
        fs::remove(ini_);
    }
    AppSettings settings;
    settings.load(fs_, ini_, nullptr);  // no flag wanted
    EXPECT_EQ(settings, AppSettings{});
}

TEST_F(AppSettingsTest, ReadsStoredValuesAndFlagsWhatNeedsRewriting) {
    // Seven keys with no controller keys, and boolean words such as "on" and "no" in place of true
    // and false.
    const std::string all_keys =
        "fullscreen = true\nupscale = lanczos\nuse_system_file_browser = on\nui_theme = light\n"
        "download_covers = no\nlibrary_sort = title\nlast_browse_dir = /home/a b\n";
    struct Case {
        const char* name;
        std::string text;
        std::function<void(AppSettings&)> expect;  // applied to the defaults
        bool needs_save;
    };
    // The values of `all_keys`.
    const auto all_keys_values = [](AppSettings& s) {
        s.fullscreen = true;
        // Filter 2 is lanczos and theme 1 is light, as FilterAndThemeWords checks.
        s.upscale = 2;
        s.use_system_file_browser = true;
        s.ui_theme = 1;
        s.download_covers = false;
        s.library_sort = "title";
        s.last_browse_dir = "/home/a b";
    };
    // Each case gives the file text, the edit that turns defaults into the expected result, and
    // the expected flag. A key missing from a present section asks for no rewrite. An unreadable
    // value or a missing [velkoran] section does.
    const std::vector<Case> cases = {
        {"all seven keys valid", "[velkoran]\n" + all_keys, all_keys_values, false},
        {"words in other case",
         "[velkoran]\nfullscreen = YES\nupscale = Lanczos\nuse_system_file_browser = 0\n"
         "ui_theme = LIGHT\ndownload_covers = On\nlibrary_sort = Title\n",
         [](AppSettings& s) {
             // Here "0" parses as false and "On" as true, and both equal the defaults, so only
             // four fields change.
             s.fullscreen = true;
             s.upscale = 2;
             s.ui_theme = 1;
             s.library_sort = "title";
         },
         false},
        {"no sort key asks for nothing",
         "[velkoran]\nfullscreen = false\nupscale = anime4k\nuse_system_file_browser = false\nui_theme = "
         "dark\n"
         "download_covers = true\n",
         [](AppSettings& s) { s.upscale = 4; }, false},
        {"empty last_browse_dir asks for nothing",
         "[velkoran]\nfullscreen = false\nupscale = nearest\nuse_system_file_browser = false\nui_theme = "
         "dark\n"
         "download_covers = true\nlast_browse_dir =\n",
         [](AppSettings& s) { s.upscale = 0; }, false},
        {"controller keys",
         "[velkoran]\n" + all_keys + "pad_pointer_speed = 150\npad_dead_zone = 5\npad_swap_ab = yes\n",
         [&all_keys_values](AppSettings& s) {
             // 150 and 5 are inside the controller ranges. The next case uses 1000, -3 and 2,
             // which are rejected, so those fields keep 100, 15 and false.
             all_keys_values(s);
             s.pad_pointer_speed_pct = 150;
             s.pad_dead_zone_pct = 5;
             s.pad_swap_ab = true;
         },
         false},
        {"controller values outside their range keep the defaults",
         "[velkoran]\n" + all_keys + "pad_pointer_speed = 1000\npad_dead_zone = -3\npad_swap_ab = 2\n",
         [&all_keys_values](AppSettings& s) { all_keys_values(s); }, true},
        {"unreadable boolean", "[velkoran]\nfullscreen = 2\n", [](AppSettings&) {}, true},
        {"empty boolean", "[velkoran]\nfullscreen =\n", [](AppSettings&) {}, true},
        {"unknown filter keeps fsr", "[velkoran]\nupscale = fsr1\n", [](AppSettings&) {}, true},
        {"unknown theme keeps dark", "[velkoran]\nui_theme = blue\n", [](AppSettings&) {}, true},
        {"unknown sort keeps recent", "[velkoran]\n" + all_keys + "library_sort = name\n",
         [&all_keys_values](AppSettings& s) {
             // The later, unreadable library_sort line leaves the default "recent" rather than the
             // earlier "title", so the default is kept across the edit.
             const std::string sort = s.library_sort;
             all_keys_values(s);
             s.library_sort = sort;
         },
         true},
        {"keys of another section are not read", "[launcher]\n" + all_keys, [](AppSettings&) {}, true},
        {"the first of two sections counts (they merge)",
         "[velkoran]\nfullscreen = on\n[x]\n[velkoran]\nui_theme = light\n",
         [](AppSettings& s) {
             // The keys of both [velkoran] sections are read together, yet the repetition still
             // asks for a rewrite.
             s.fullscreen = true;
             s.ui_theme = 1;
         },
         true},
        {"comments, CR LF and a byte-order mark", kBom + "# settings\r\n[velkoran]\r\n" + all_keys,
         all_keys_values, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from the opposite of the expected flag proves that load writes the flag in both
        // directions.
        bool needs_save = !c.needs_save;
        const AppSettings loaded = load(c.text, &needs_save);
        AppSettings expected;
        // The expected value starts from the defaults, and the case applies only its differences.
        c.expect(expected);
        EXPECT_EQ(loaded, expected);
        EXPECT_EQ(needs_save, c.needs_save);
    }
}

TEST_F(AppSettingsTest, SaveRewritesOnlyItsKeysInPlace) {
    // A hand-written file with a comment, keys the settings do not own, a game section and an
    // unknown section.
    dir_.write("velkoran.ini",
               "; made by hand\n"
               "[velkoran]\n"
               "last_played = demo-290f1041\n"
               "ui_theme = LIGHT\n"
               "fullscreen = YES\n"
               "extra = kept\n"
               "\n"
               "[game:demo-290f1041]\n"
               "engine = tamrel_engine\n"
               "path = /Games/Demo\n"
               "[unknown]\n"
               "x=1\n");
    AppSettings settings;
    bool needs_save = false;
    settings.load(fs_, ini_, &needs_save);
    EXPECT_TRUE(needs_save);
    settings.upscale = 7;   // out of range: written as "nearest"
    settings.ui_theme = 5;  // anything but 1: "dark"
    // Non-ASCII bytes are written back unchanged.
    settings.last_browse_dir = "/media/диск";
    ASSERT_TRUE(settings.save(fs_, ini_));
    // Keys already in the section keep their place with new values, and keys it lacked follow its
    // last line in the fixed order. Other sections stay, with one blank line between sections and
    // "x=1" respaced to "x = 1". The leading comment line is not kept.
    EXPECT_EQ(read_file(ini_), kBom +
                                   "[velkoran]\n"
                                   "last_played = demo-290f1041\n"
                                   "ui_theme = dark\n"
                                   "fullscreen = true\n"
                                   "extra = kept\n"
                                   "upscale = nearest\n"
                                   "use_system_file_browser = false\n"
                                   "download_covers = true\n"
                                   "library_sort = recent\n"
                                   "last_browse_dir = /media/диск\n"
                                   "pad_pointer_speed = 100\n"
                                   "pad_dead_zone = 15\n"
                                   "pad_swap_ab = false\n"
                                   "\n"
                                   "[game:demo-290f1041]\n"
                                   "engine = tamrel_engine\n"
                                   "path = /Games/Demo\n"
                                   "\n"
                                   "[unknown]\n"
                                   "x = 1\n");
}

// A game section written twice by hand is the library's first one only; a settings save must not merge
// the later one into it (the game would move to the other folder), while a repeated settings section
// still merges as the settings read it.
TEST_F(AppSettingsTest, SaveKeepsTheLibrarysReadingOfARepeatedGameSection) {
    // Both the game section and the settings section appear twice, interleaved.
    dir_.write("velkoran.ini",
               "[game:a-00000001]\n"
               "engine = e\n"
               "path = /first\n"
               "[velkoran]\n"
               "ui_theme = light\n"
               "[game:a-00000001]\n"
               "engine = other\n"
               "path = /second\n"
               "[velkoran]\n"
               "extra = kept\n");
    GameLibrary before;
    before.load(fs_, ini_);
    ASSERT_EQ(before.entries.size(), 1u);
    // The library keeps only the first copy of a game section.
    ASSERT_EQ(before.entries[0].candidate.game_dir, "/first");

    AppSettings settings;
    settings.load(fs_, ini_, nullptr);
    // The theme comes from the first [velkoran] section.
    EXPECT_EQ(settings.ui_theme, 1);
    ASSERT_TRUE(settings.save(fs_, ini_));

    GameLibrary after;
    after.load(fs_, ini_);
    ASSERT_EQ(after.entries.size(), 1u);
    EXPECT_EQ(after.entries[0].candidate.engine_id, "e");
    EXPECT_EQ(after.entries[0].candidate.game_dir, "/first");
    // The second game section is dropped rather than merged. The second [velkoran] section's
    // "extra" moves into the first section, and the missing settings keys follow it.
    EXPECT_EQ(read_file(ini_), kBom +
                                   "[game:a-00000001]\n"
                                   "engine = e\n"
                                   "path = /first\n"
                                   "\n"
                                   "[velkoran]\n"
                                   "ui_theme = light\n"
                                   "extra = kept\n"
                                   "fullscreen = false\n"
                                   "upscale = fsr\n"
                                   "use_system_file_browser = false\n"
                                   "download_covers = true\n"
                                   "library_sort = recent\n"
                                   "last_browse_dir = \n"
                                   "pad_pointer_speed = 100\n"
                                   "pad_dead_zone = 15\n"
                                   "pad_swap_ab = false\n");
}

TEST_F(AppSettingsTest, SaveAppendsTheSectionAfterAllOthers) {
    // The file has no [velkoran] section yet.
    dir_.write("velkoran.ini", "[game:a-00000001]\nengine = e\npath = /a\n");
    ASSERT_TRUE(AppSettings{}.save(fs_, ini_));
    // substr(3) strips the mark from kDefaultFile, because the mark belongs only at the start of
    // the file.
    EXPECT_EQ(read_file(ini_),
              kBom + "[game:a-00000001]\nengine = e\npath = /a\n\n" + kDefaultFile.substr(3));
}

TEST_F(AppSettingsTest, FilterAndThemeWords) {
    // Matching ignores case but nothing else. A leading space, a longer word or a digit gives
    // nullopt, which value_or turns into -1.
    const std::vector<std::pair<std::string, int>> filters = {
        {"nearest", 0}, {"BILINEAR", 1}, {"Lanczos", 2}, {"fsr", 3}, {"anime4K", 4},
        {"fsr1", -1},   {"", -1},        {" fsr", -1},   {"4", -1},
    };
    for (const auto& [word, kind] : filters)
        EXPECT_EQ(parse_upscale_filter(word).value_or(-1), kind) << word;
    // Any number outside 0..4 is written as "nearest".
    const std::vector<std::pair<int, std::string>> names = {{-1, "nearest"}, {0, "nearest"}, {1, "bilinear"},
                                                            {2, "lanczos"},  {3, "fsr"},     {4, "anime4k"},
                                                            {5, "nearest"}};
    for (const auto& [kind, name] : names)
        EXPECT_EQ(upscale_filter_name(kind), name) << kind;
    EXPECT_EQ(parse_ui_theme("Dark").value_or(-1), 0);
    EXPECT_EQ(parse_ui_theme("LIGHT").value_or(-1), 1);
    EXPECT_EQ(parse_ui_theme("blue").value_or(-1), -1);
    EXPECT_EQ(parse_ui_theme("").value_or(-1), -1);
    EXPECT_STREQ(ui_theme_name(1), "light");
    EXPECT_STREQ(ui_theme_name(0), "dark");
    // Any theme number other than 1 is written as "dark".
    EXPECT_STREQ(ui_theme_name(2), "dark");
    EXPECT_EQ(parse_bool_word("Yes"), true);
    EXPECT_EQ(parse_bool_word("OFF"), false);
    // Only whole words count: "y" is not read as yes.
    EXPECT_EQ(parse_bool_word("y"), std::nullopt);
}

// A failed write is reported and leaves the previous file whole.
TEST_F(AppSettingsTest, FailedSaveIsReportedAndKeepsTheOldFile) {
    const std::string old_text = "[velkoran]\nfullscreen = true\n[game:x-1]\nengine = e\npath = /x\n";
    dir_.write("velkoran.ini", old_text);
    // Its switches make reads or writes fail, and it counts write attempts.
    test::FaultyFileSystem faulty;
    AppSettings settings;
    {
        test::LogRecorder log;
        faulty.fail_writes = true;
        // The error line ends with the system's text for an I/O error.
        EXPECT_FALSE(settings.save(faulty, ini_));
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries()[0].level, LogLevel::Error);
        EXPECT_EQ(log.entries()[0].text,
                  "AppSettings: cannot write " + ini_.string() + ": Input/output error");
    }
    {
        // A file that is there but cannot be read is not overwritten with settings alone.
        test::LogRecorder log;
        faulty.fail_writes = false;
        faulty.fail_reads = true;
        faulty.writes = 0;
        // When the existing file cannot be read, save stops before any write, so the other
        // sections cannot be lost.
        EXPECT_FALSE(settings.save(faulty, ini_));
        EXPECT_EQ(faulty.writes, 0);
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries()[0].text,
                  "AppSettings: cannot read " + ini_.string() + "; leaving it unchanged");
    }
    // Neither failed save touched the real file.
    EXPECT_EQ(read_file(ini_), old_text);

    // A folder where the file should be: nothing to read, and the write fails.
    test::LogRecorder log;
    fs::create_directories(dir_ / "folder.ini" / "inner");
    // With a folder at the path, save fails with a single log line, and the folder and its
    // contents are left in place.
    EXPECT_FALSE(settings.save(fs_, dir_ / "folder.ini"));
    EXPECT_EQ(log.entries().size(), 1u);
    EXPECT_TRUE(fs::is_directory(dir_ / "folder.ini" / "inner"));
}

// The new text goes to a new file that replaces the old one: a hard link to the old file still holds
// the old bytes, and no temporary file stays behind.
TEST_F(AppSettingsTest, SaveReplacesTheFileInsteadOfWritingIntoIt) {
    dir_.write("velkoran.ini", "[velkoran]\nfullscreen = true\n");
    // The hard link shares the file's data, so writing into the file would change old.ini as well.
    ASSERT_EQ(::link(ini_.c_str(), (dir_ / "old.ini").c_str()), 0);
    ASSERT_TRUE(AppSettings{}.save(fs_, ini_));
    EXPECT_EQ(read_file(dir_ / "old.ini"), "[velkoran]\nfullscreen = true\n");
    EXPECT_EQ(read_file(ini_),
              kBom +
                  "[velkoran]\nfullscreen = false\nupscale = fsr\nuse_system_file_browser = false\n"
                  "ui_theme = dark\ndownload_covers = true\nlibrary_sort = recent\n"
                  "last_browse_dir = \n"
                  "pad_pointer_speed = 100\n"
                  "pad_dead_zone = 15\n"
                  "pad_swap_ab = false\n");
    // Only the two names remain, so the temporary file used for the write is gone.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"old.ini", "velkoran.ini"}));
}

// Damaged, truncated, binary and enormous files give defaults (asking for a rewrite), never a crash.
TEST_F(AppSettingsTest, BadFilesGiveDefaults) {
    // The fixed seed makes the 4 MB of noise the same on every run.
    std::mt19937 rng(5);
    // 4 << 20 is 4194304 bytes.
    constexpr std::size_t kHuge = 4u << 20;
    std::string binary(kHuge, '\0');
    // The size is a multiple of 4, so whole words cover every byte.
    for (std::size_t i = 0; i + 4 <= binary.size(); i += 4) {
        const std::uint32_t word = rng();
        std::memcpy(&binary[i], &word, 4);
    }
    // A value this large is still read whole, and so is the line after it.
    std::string huge_value =
        "[velkoran]\nlast_browse_dir = " + std::string(kHuge, 'd') + "\nfullscreen = on\n";
    const std::string valid =
        "[velkoran]\nfullscreen = true\nupscale = bilinear\nuse_system_file_browser = true\n"
        "ui_theme = light\ndownload_covers = false\nlibrary_sort = title\n";
    // 40 bytes: "[velkoran]\n" is 11, the fullscreen line is 18 (29), and "upscale = " is 10 (39),
    // so the text ends with "upscale = b", an unknown filter.
    const std::string truncated = valid.substr(0, 40);
    const std::string zeros(1000, '\0');
    // With no closing bracket there is no valid section, so none of its keys is read.
    const std::string damaged_header = "[velkor\nfullscreen = true\n";
    const std::vector<std::pair<const char*, const std::string*>> cases = {
        {"binary 4 MB", &binary}, {"huge value", &huge_value},         {"truncated", &truncated},
        {"zero bytes", &zeros},   {"damaged header", &damaged_header},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        bool needs_save = false;
        const AppSettings settings = load(*text, &needs_save);
        // Every case asks for a rewrite and keeps at least the defaults checked here.
        EXPECT_TRUE(needs_save);
        EXPECT_EQ(settings.use_system_file_browser, false);
        EXPECT_EQ(settings.ui_theme, 0);
        if (text == &huge_value) {
            EXPECT_EQ(settings.last_browse_dir.size(), kHuge);
            EXPECT_TRUE(settings.fullscreen);
        }
    }
    // A damaged file is rewritten with the settings; what the parser made of it stays.
    dir_.write("velkoran.ini", "[velkoran]\nfullscreen = maybe\ngarbage\n[game:x-1\n");
    // Nothing of the damaged text survives the parse, so the rewrite equals the default file
    // exactly.
    ASSERT_TRUE(AppSettings{}.save(fs_, ini_));
    EXPECT_EQ(read_file(ini_), kDefaultFile);
}

}  // namespace
}  // namespace velkoran
