/*
 * Tests the launcher's library view: reading the sort setting, case folding and search, the order
 * of titles and stamps, last-played texts in local time, tile art and cover sources, and the rows
 * it puts in LauncherModel. refresh_library builds every row anew on each call. LibraryRows keeps
 * rows from one refresh to the next, makes them a slice at a time through due and make_due, and
 * makes a row again after forget or a change to its entry. Several tests check that LibraryRows
 * ends with exactly the rows a fresh refresh_library makes. The fixture fixes the time zone, so
 * the date texts come out the same on every machine.
 */
#include "gui/launcher/library_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "gui/launcher/launcher_model.h"
#include "library/game_library.h"
#include "platform/file_system.h"
#include "support/env_guard.h"
#include "support/library_ini.h"
#include "support/temp_dir.h"

namespace velkoran::gui::launcher {
namespace {

using velkoran::test::LibraryGame;

// Local dates are Moscow time, which has no daylight saving; the test that needs a change of clocks sets
// its own zone.
class LibraryViewTest : public ::testing::Test {
  protected:
    // The guard is a member, so TZ is already set when SetUp calls tzset, which makes the C
    // library read TZ again before any local() or last_played_text call.
    velkoran::test::EnvGuard tz_{"TZ", "MSK-3"};
    void SetUp() override { ::tzset(); }

    // Turns local wall-clock fields into a time_t. tm_isdst = -1 lets mktime decide whether summer
    // time applies, which the test with a change of clocks relies on. For example, local(2024, 3,
    // 15, 10, 0) under MSK-3 is 07:00 UTC.
    static std::time_t local(int year, int month, int day, int hour, int minute) {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_isdst = -1;
        return std::mktime(&t);
    }
};

// Maps the indices that filter_and_sort returns back to titles, so the tests compare readable
// orders rather than index lists.
std::vector<std::string> titles_in_order(const std::vector<LibrarySortKey>& keys, const std::string& query,
                                         LibrarySort mode) {
    std::vector<std::string> titles;
    for (std::size_t index : filter_and_sort(keys, query, mode))
        titles.push_back(keys[index].title);
    return titles;
}

TEST_F(LibraryViewTest, SortModesAndTheirTexts) {
    // Only the exact text "title" chooses title order. Any other value, including a change of case
    // or an extra blank, falls back to recent.
    EXPECT_EQ(sort_mode_from_setting("title"), LibrarySort::title);
    for (const char* other : {"recent", "", "Title", "title ", "titles"})
        EXPECT_EQ(sort_mode_from_setting(other), LibrarySort::recent) << other;
    EXPECT_EQ(toggle_sort_mode(LibrarySort::recent), LibrarySort::title);
    EXPECT_EQ(toggle_sort_mode(LibrarySort::title), LibrarySort::recent);
    EXPECT_STREQ(sort_mode_label(LibrarySort::recent), "Недавние");
    EXPECT_STREQ(sort_mode_label(LibrarySort::title), "По названию");
    EXPECT_STREQ(sort_setting_value(LibrarySort::recent), "recent");
    EXPECT_STREQ(sort_setting_value(LibrarySort::title), "title");

    // entry_title prefers display_title with its outer blanks trimmed. It falls back to the
    // detected candidate title when that is empty or only blanks.
    GameLibrary::Entry entry;
    entry.candidate.title = "Detected";
    EXPECT_EQ(entry_title(entry), "Detected");
    entry.display_title = "Mine";
    EXPECT_EQ(entry_title(entry), "Mine");
    entry.display_title = "   Mine  ";
    EXPECT_EQ(entry_title(entry), "Mine") << "blanks around a title would indent it";
    entry.display_title = "   ";
    EXPECT_EQ(entry_title(entry), "Detected");
}

TEST_F(LibraryViewTest, FoldCaseLowersLatinCyrillicAndYoOnly) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"БРЕНЬКО 3: Северный Рейс", "бренько 3: северный рейс"},
        {"ЁЛКА ёлка", "ёлка ёлка"},
        {"ABCxyz", "abcxyz"},
        {"Éclair Ωμέγα", "Éclair Ωμέγα"},  // other scripts and accented letters stay
        {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
        // Bytes that make no character come out as the characters of their values.
        {"\x80", "\xC2\x80"},
        {"\xFF", "\xC3\xBF"},
        {"A\xD0", "a\xC3\x90"},
        {"\xE1\x80!", "\xC3\xA1\xC2\x80!"},            // broken after one good byte: no byte is lost
        {"\xF0\x9F\x98", "\xC3\xB0\xC2\x9F\xC2\x98"},  // cut after two good bytes
        {"\xC0\x81", "\xC3\x80\xC2\x81"},              // an overlong form makes no character
    };
    // A byte that makes no character becomes the two-byte UTF-8 form of its own value: 0xFF gives
    // C3 BF, for example. So every output here is valid UTF-8, and each broken byte still stands
    // for exactly one character.
    for (const auto& c : cases)
        EXPECT_EQ(fold_case(c.in), c.out) << c.in;
}

// Only spaces and tabs around the query are trimmed, and both sides are folded. A newline is not
// trimmed, so "\nрейс" fails. Inner blanks are kept, so a double space fails. An empty or
// blank-only query matches any title.
TEST_F(LibraryViewTest, QueriesMatchAnywhereIgnoringCaseAndOuterBlanks) {
    const std::string title = "Бренько 3: Северный рейс";
    for (const char* query :
         {" северный\t", "рейс", "БРЕНЬКО 3:", "", "   ", "\t \t", "Бренько 3: Северный рейс"})
        EXPECT_TRUE(title_matches(title, query)) << query;
    for (const char* query : {"северный  рейс", "рейсы", "Brenko", "\nрейс"})
        EXPECT_FALSE(title_matches(title, query)) << query;
    // Е and Ё fold apart, so searching "елка" does not find "Ёлка", while any case of Ё does.
    EXPECT_FALSE(title_matches("Ёлка", "елка"));
    EXPECT_TRUE(title_matches("Ёлка", "ёлка"));
    EXPECT_TRUE(title_matches("Ёлка", "ЁЛ"));
}

TEST_F(LibraryViewTest, TitleOrderPutsDigitsThenCyrillicThenLatinThenTheRest) {
    const std::vector<std::string> expected = {"12 месяцев", "Арбуз", "Ёж", "Жук", "Apple", "Éclair"};
    std::vector<LibrarySortKey> keys;
    for (const char* title : {"Жук", "Éclair", "Apple", "Ёж", "12 месяцев", "Арбуз"})
        keys.push_back({title, ""});
    // Digits come first, then Cyrillic with Ё between Е and Ж, then Latin, then other letters such
    // as É.
    EXPECT_EQ(titles_in_order(keys, "", LibrarySort::title), expected);

    EXPECT_EQ(compare_titles("Ель", "Ёж"), -1);  // Ё right after Е
    EXPECT_EQ(compare_titles("Ёж", "Жук"), -1);
    EXPECT_EQ(compare_titles("ёж", "ЁЖ"), 0);
    EXPECT_EQ(compare_titles("аб", "абв"), -1);  // a prefix first
    EXPECT_EQ(compare_titles("абв", "аб"), 1);
    EXPECT_EQ(compare_titles("Zebra", "Ящик"), 1);
    EXPECT_EQ(compare_titles("", ""), 0);
    EXPECT_EQ(compare_titles("z", "\xFF"), -1);  // a stray byte sorts with the other characters

    // Equal titles keep the library order.
    const std::vector<LibrarySortKey> same = {{"abc", ""}, {"ABC", ""}, {"Abc", ""}};
    // Titles that differ only in case compare as 0, and the sort keeps the library order for ties,
    // so the indices stay 0, 1, 2.
    EXPECT_EQ(filter_and_sort(same, "", LibrarySort::title), (std::vector<std::size_t>{0, 1, 2}));
}

TEST_F(LibraryViewTest, RecentOrderGoesByStampThenTitle) {
    const std::vector<LibrarySortKey> keys = {
        {"Жук", ""},
        {"April", "2024-04-30T23:59:59"},
        {"Арбуз", ""},
        {"May", "2024-05-01T10:00:00"},
        {"Short", "2024-05-01"},  // a prefix of a longer stamp is the smaller
        {"Same stamp B", "2024-01-01T00:00:00"},
        {"Same stamp A", "2024-01-01T00:00:00"},
    };
    // Stamps are compared as text, newest first. "2024-05-01" is a prefix of May's stamp, so it
    // lands just after May and before April. Equal stamps go by title (A before B). Empty stamps
    // come last, in title order (Арбуз before Жук).
    EXPECT_EQ(
        titles_in_order(keys, "", LibrarySort::recent),
        (std::vector<std::string>{"May", "Short", "April", "Same stamp A", "Same stamp B", "Арбуз", "Жук"}));
    // The query " a\t" is trimmed to "a" and matches the Latin a in "May", "April" and "stamp".
    // The Cyrillic А of "Арбуз" is a different letter and does not match.
    EXPECT_EQ(titles_in_order(keys, " a\t", LibrarySort::recent),
              (std::vector<std::string>{"May", "April", "Same stamp A", "Same stamp B"}));
}

TEST_F(LibraryViewTest, LastPlayedTextsAroundTheFifteenthOfMarch) {
    // Every stamp below is read relative to 10:00 on Friday 15 March.
    const std::time_t now = local(2024, 3, 15, 10, 0);
    const struct {
        const char* stamp;
        const char* text;
    } cases[] = {
        {"2024-03-15T09:05:00", "Сегодня, 09:05"},
        {"2024-03-15T23:59:59", "Сегодня, 23:59"},
        {"2024-03-14T23:59:00", "Вчера, 23:59"},
        {"2024-03-13T08:00:00", "2 дня назад"},
        {"2024-03-12T08:00:00", "3 дня назад"},
        {"2024-03-11T08:00:00", "4 дня назад"},
        {"2024-03-10T08:00:00", "5 дней назад"},
        {"2024-03-09T08:00:00", "6 дней назад"},
        {"2024-03-08T08:00:00", "8 марта"},
        {"2024-01-01T08:00:00", "1 января"},
        {"2023-12-31T08:00:00", "31 декабря 2023"},
        {"2024-03-20T08:00:00", "20 марта"},  // the future gets its date
        {"2024-03-16T00:00:00", "16 марта"},
        {"2024-02-31T10:00:00", "31 февраля"},  // shown as written
        {"2024-3-15T9:5", "Сегодня, 09:05"},
        {" 2024-03-15T09:05", "Сегодня, 09:05"},
        {"2024-03-15T-5:07", "Сегодня, -5:07"},           // hour and minute are not checked
        {"2024-03-15T123456789:05", "Сегодня, 1234567"},  // the time text is cut to 7 characters
        {"12024-03-15T10:00:00", "15 марта 12024"},
    };
    // Each stamp is checked with two fallbacks, so any readable stamp is shown to never return the
    // fallback. One to four days ago gives "дня", five and six give "дней", and seven or more give
    // the date. The year is added only when it differs from now's year. One-digit fields and a
    // leading blank are still read.
    for (const auto& c : cases) {
        EXPECT_EQ(last_played_text(c.stamp, now, "Не запускалась"), c.text) << c.stamp;
        EXPECT_EQ(last_played_text(c.stamp, now, "—"), c.text) << c.stamp;
    }
}

// The fallback comes back when a stamp lacks a time, has a month outside 1 to 12 or a day outside
// 1 to 31, uses other separators, or holds a number too large for an int. Each case is checked
// with both fallbacks.
TEST_F(LibraryViewTest, UnreadableStampsGiveTheFallback) {
    const std::time_t now = local(2024, 3, 15, 10, 0);
    for (const char* stamp : {"", "2024-03-15", "2024-13-01T10:00:00", "2024-00-01T10:00:00",
                              "2024-03-00T10:00:00", "2024-03-32T10:00:00", "garbage", "2024/03/15T10:00",
                              "2024-03-15 10:00", "2024-03-15T10", "2024-03-15T10:",
                              // Numbers that overflow an int, as a hand-edited file may hold them.
                              "99999999999999999999-03-15T10:00:00", "2024-99999999999999999999-15T10:00",
                              "2024-03-15T99999999999999999999:00", "2024-03-15T10:99999999999",
                              "2147483648-03-15T10:00", "-2147483648-03-15T10:00"}) {
        EXPECT_EQ(last_played_text(stamp, now, "Не запускалась"), "Не запускалась") << stamp;
        EXPECT_EQ(last_played_text(stamp, now, "—"), "—") << stamp;
    }
}

// Days are counted by calendar date rather than by 24-hour spans. From 30 March 10:00 to 2 April
// 10:00 is only 71 hours across the spring change, yet it reads "3 дня назад".
TEST_F(LibraryViewTest, DayCountsRoundAcrossAChangeOfClocks) {
    // This guard overrides the fixture's zone for this test. tzset must run again, or the C
    // library would keep the Moscow rules it read in SetUp.
    velkoran::test::EnvGuard cet("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");  // summer time from 31 March 2024
    ::tzset();
    const std::time_t now = local(2024, 4, 2, 10, 0);
    EXPECT_EQ(last_played_text("2024-04-01T10:00:00", now, "-"), "Вчера, 10:00");
    EXPECT_EQ(last_played_text("2024-03-31T10:00:00", now, "-"), "2 дня назад");
    EXPECT_EQ(last_played_text("2024-03-30T10:00:00", now, "-"), "3 дня назад");  // 71 hours
}

TEST_F(LibraryViewTest, TileArtFromTheTableElseFromTheHash) {
    // A known id takes its colours and glyph from a fixed table.
    TileArt art = art_for("brenko4", "Бренько 4");
    EXPECT_EQ(art.colour1, "#e8743b");
    EXPECT_EQ(art.colour2, "#7a2f6b");
    EXPECT_EQ(art.glyph, "4");
    // With an empty title, the table's glyph is kept.
    EXPECT_EQ(art_for("vorlenk2", "").glyph, "В2");
    // A known game's glyph stays while it fits the title shown, else the title's own first letter shows.
    EXPECT_EQ(art_for("vorlenk2", "Ворленк 2: Дальний путь").glyph, "В2");
    EXPECT_EQ(art_for("orvastel", "ореховый сундук").glyph, "ОС") << "letter case aside";
    EXPECT_EQ(art_for("brenko4", "Мой Бренько 4").glyph, "4") << "the part number is there";
    EXPECT_EQ(art_for("vorlenk1", "Демо Vorlenk: колокол").glyph, "Д");
    EXPECT_EQ(art_for("brenko3", "Северный рейс").glyph, "С");
    EXPECT_EQ(art_for("vorlenk1", "Демо Vorlenk: колокол").colour1, "#4f7d4a") << "the colours stay";
    EXPECT_EQ(art_for("vulmora", "x").colour2, "#24163f");

    art = art_for("abc", "Zeta");  // FNV-1a of "abc" modulo 6 is 5
    EXPECT_EQ(art.colour1, "#2fa8c9");
    EXPECT_EQ(art.colour2, "#0e2f47");
    EXPECT_EQ(art.glyph, "Z");
    art = art_for("", "");  // the empty id hashes to the offset basis: pair 1
    EXPECT_EQ(art.colour1, "#e0763a");
    EXPECT_EQ(art.glyph, "?");
    // The table is looked up by exact id, so "Brenko4" falls to the hash colours and the title's
    // own first letter.
    EXPECT_EQ(art_for("Brenko4", "Q").glyph, "Q");  // ids match exactly
    // The letter is the title's first letter or digit, a capital, whatever blanks and marks come first.
    const struct {
        const char* title;
        const char* letter;
    } letters[] = {
        {"Ёлка", "Ё"},
        {"   Лес", "Л"},
        {"\t\xC2\xA0лес", "Л"},
        {"«Кавычки»", "К"},
        {"„Кавычки“", "К"},
        {"\"Quoted\"", "Q"},
        {"ёж", "Ё"},
        {"apple", "A"},
        {"éclair", "É"},
        {"ξένος", "Ξ"},
        {"ѕ", "Ѕ"},
        {"\xE2\x82\xAC 5", "5"},
        {"...12 месяцев", "1"},
        {"\x80\x80\x80x", "X"},  // a broken title: its bytes that make no character are passed over
        {"!?", "!"},             // no letter at all: the first mark
        {"  ", "?"},
        {"", "?"},
    };
    // For an id not in the table, the glyph is the title's first letter or digit, upper-cased.
    // Blanks, no-break spaces, quotes, signs such as €, and broken bytes before it are skipped. A
    // title with only marks gives its first mark, and a blank or empty title gives "?".
    for (const auto& c : letters)
        EXPECT_EQ(art_for("abc", c.title).glyph, c.letter) << c.title;
    // The guillemet is skipped before the table's initials are compared, so "ОС" still fits the
    // shown title.
    EXPECT_EQ(art_for("orvastel", "«Ореховый сундук»").glyph, "ОС") << "the initials fit the letter";

    // Without a cover source, the background is a light radial highlight over a 135-degree
    // gradient between the art's two colours. With a source, a single cover image replaces both.
    EXPECT_EQ(
        tile_background(art_for("brenko4", ""), ""),
        "radial-gradient(circle at 78% 18%, #ffffff38, #ffffff00 50%), linear-gradient(135deg, #e8743b, "
        "#7a2f6b)");
    EXPECT_EQ(tile_background(art_for("brenko4", ""), "/c/brenko4.png?v=2"),
              "image(\"/c/brenko4.png?v=2\" cover)");
    // Exactly '#' plus six hex digits, in either case, is accepted. Any other length, a missing
    // '#', or a non-hex digit gives 0.
    EXPECT_EQ(parse_hex_colour("#e8743b"), 0xe8743bu);
    EXPECT_EQ(parse_hex_colour("#E8743B"), 0xe8743bu);
    for (const char* bad : {"", "#e8743", "e8743bb", "#e8743g", "#e8743b0"})
        EXPECT_EQ(parse_hex_colour(bad), 0u) << bad;
}

// Backslashes become slashes, and a positive version adds "?v=N" while zero or a negative one adds
// nothing. A path holding a double quote gives "", since tile_background puts the source inside a
// quoted image(...) string.
TEST_F(LibraryViewTest, CoverSources) {
    EXPECT_EQ(cover_src_for("/home/u/.config/velkoran/covers/brenko4.png", 0),
              "/home/u/.config/velkoran/covers/brenko4.png");
    EXPECT_EQ(cover_src_for("/c/brenko4.png", 2), "/c/brenko4.png?v=2");
    EXPECT_EQ(cover_src_for("C:\\covers\\a b.jpg", 1), "C:/covers/a b.jpg?v=1");
    EXPECT_EQ(cover_src_for("/c/say \"hi\".png", 0), "");
    EXPECT_EQ(cover_src_for("/c/x.png", -3), "/c/x.png");
}

TEST_F(LibraryViewTest, GameRowsCarryEveryField) {
    const std::time_t now = local(2024, 3, 15, 10, 0);
    GameLibrary::Entry entry =
        velkoran::test::library_entry({"gorvath_engine", "vorlenk1", "Ворленк", "/games/v1", ""});
    // The engine name and cover source are both empty. So the engine shows its id, there is no
    // cover, and the art is the gradient built from the table's colours.
    GameVM row = make_game_vm(entry, now, "", "");
    EXPECT_EQ(row.id, entry.id);
    EXPECT_EQ(row.title, "Ворленк");
    EXPECT_EQ(row.glyph, "В");
    EXPECT_EQ(row.engine, "gorvath_engine");  // no engine name: the id
    EXPECT_EQ(row.path, "/games/v1");
    // A game never launched shows different fallbacks in two places: "Не запускалась" under the
    // tile and "—" in the last-launch field.
    EXPECT_EQ(row.sub, "Не запускалась");
    EXPECT_EQ(row.last, "—");
    EXPECT_FALSE(row.has_cover);
    EXPECT_EQ(row.cover_src, "");
    EXPECT_EQ(row.colour1, 0x4f7d4au);
    EXPECT_EQ(row.colour2, 0x1d2f2au);
    EXPECT_TRUE(row.art.starts_with("radial-gradient("));
    EXPECT_TRUE(row.shown);

    entry.last_played = "2024-03-14T21:30:00";
    // Line breaks together with the blanks around them collapse to one space, and trailing blanks
    // go, so the title stays on one line.
    entry.display_title = "Мой \r\n Ворленк\n";
    row = make_game_vm(entry, now, "Vrlenk", "/c/vorlenk1.png");
    EXPECT_EQ(row.title, "Мой Ворленк") << "on one line";
    EXPECT_EQ(row.glyph, "М") << "the player's title, not the game's own";
    EXPECT_EQ(row.engine, "Vrlenk");
    EXPECT_EQ(row.sub, "Вчера, 21:30");
    EXPECT_EQ(row.last, "Вчера, 21:30");
    EXPECT_TRUE(row.has_cover);
    EXPECT_EQ(row.art, "image(\"/c/vorlenk1.png\" cover)");
}

TEST_F(LibraryViewTest, RefreshMarksTheQueryAndTheLabelThenSetsTheRows) {
    const GameLibrary library =
        velkoran::test::make_library({{"tamrel_engine", "brenko3", "Бренько 3", "/g/3", ""},
                                      {"tamrel_engine", "brenko4", "Бренько 4", "/g/4", ""}});
    LauncherModel model;
    // A query of only blanks still sets has_query, though it filters no game.
    model.query = "   ";
    refresh_library(library, model, LibrarySort::title, {}, local(2024, 3, 15, 10, 0));
    EXPECT_TRUE(model.has_query);  // blanks count here, though they filter nothing
    EXPECT_EQ(model.games_shown, 2);
    EXPECT_EQ(model.sort_label, "По названию");
    EXPECT_EQ(model.games[0].engine, "tamrel_engine");
    // take_dirty lists the fields that this refresh marked as changed: the query flag and the
    // label come before the rows, and the counts after them.
    EXPECT_EQ(model.take_dirty(), (std::vector<std::string>{"has_query", "sort_label", "games", "games_shown",
                                                            "lib_total", "lib_count"}));

    model.query = "4";
    // A now of 0 is harmless here, since neither game has a stamp to date.
    refresh_library(library, model, LibrarySort::recent, {}, 0);
    EXPECT_EQ(model.games_shown, 1);
    EXPECT_EQ(model.lib_total, 2);
    // lib_count counts the games the search shows, in Russian noun form, while lib_total keeps the
    // whole library.
    EXPECT_EQ(model.lib_count, "1 игра") << "the games the search shows";
    EXPECT_EQ(model.sort_label, "Недавние");
    ASSERT_EQ(model.games.size(), 1u);
    EXPECT_EQ(model.games[0].title, "Бренько 4");
}

// Twelve games as the program saves them, read back from the file and shown with a query in both orders.
// The rows kept from one refresh to the next are the same rows (not made again, not copied) until their
// entry changes, `forget` names them (their cover or folder changed), or the day turns; the order follows
// a changed title or last launch, the entries' order and the mode; a game removed takes its row along.
TEST_F(LibraryViewTest, KeptRowsAreMadeAgainOnlyForWhatChanged) {
    GameLibrary library = velkoran::test::make_library({
        {"tamrel_engine", "brenko3", "Бренько 3", "/g/3", "2024-03-14T10:00:00"},
        {"tamrel_engine", "brenko4", "Бренько 4", "/g/4", "2024-03-13T10:00:00"},
        {"gorvath_engine", "vorlenk1", "Ворленк", "/g/v", ""},
    });
    // Counts calls to cover_source, which shows which rows were made again.
    int cover_looks = 0;
    std::string vorlenk_cover;
    LibraryLookups lookups;
    lookups.cover_source = [&](const GameLibrary::Entry& entry) {
        ++cover_looks;
        return entry.candidate.game_id == "vorlenk1" ? vorlenk_cover : std::string();
    };
    LibraryRows rows;
    LauncherModel model;
    const std::time_t today = local(2024, 3, 15, 10, 0);
    // A now of 0 stands for today, so the plain refresh() calls all fall on the same day.
    const auto refresh = [&](std::time_t now = 0, LibrarySort mode = LibrarySort::recent) {
        rows.refresh(library, model, mode, lookups, now == 0 ? today : now);
    };
    const auto shown = [&] {
        std::vector<std::string> titles;
        for (const GameVM& row : model.games)
            titles.push_back(row.title + " / " + row.sub);
        return titles;
    };
    const auto row_of = [&](const std::string& title) -> const GameVM* {
        for (const GameVM& row : model.games)
            if (row.title == title) return &row;
        return nullptr;
    };

    // The first refresh asks for the cover of each of the three games once.
    refresh();
    EXPECT_EQ(cover_looks, 3);
    EXPECT_EQ(shown(), (std::vector<std::string>{"Бренько 3 / Вчера, 10:00", "Бренько 4 / 2 дня назад",
                                                 "Ворленк / Не запускалась"}));
    const GameVM* brenko3 = row_of("Бренько 3");
    const GameVM* vorlenk = row_of("Ворленк");
    // With nothing changed, no cover is asked for and the kept row keeps its address.
    refresh();
    EXPECT_EQ(cover_looks, 3) << "nothing asked again";
    EXPECT_EQ(row_of("Бренько 3"), brenko3) << "the same row";

    vorlenk_cover = "/c/vorlenk1.png";
    // The row is kept, so the changed cover source is not seen yet.
    refresh();
    EXPECT_FALSE(row_of("Ворленк")->has_cover) << "not asked until forgotten";
    // forget drops Ворленк's row. The next refresh asks for its cover once more (4 looks in all)
    // and makes a new row, while Бренько 3's row stays the same object.
    rows.forget(library.entries[2].id);
    refresh();
    EXPECT_EQ(cover_looks, 4);
    EXPECT_NE(row_of("Ворленк"), vorlenk);
    EXPECT_TRUE(row_of("Ворленк")->has_cover);
    EXPECT_EQ(row_of("Бренько 3"), brenko3);

    // Played now: its date and its place change; another title, its row and its place.
    library.entries[2].last_played = "2024-03-15T09:00:00";
    library.entries[1].display_title = "Бренько 4: Огни";
    // A new stamp moves Ворленк to the top and remakes its row, and the new title remakes Бренько
    // 4's row. Бренько 3 is untouched and keeps its row.
    refresh();
    EXPECT_EQ(shown(), (std::vector<std::string>{"Ворленк / Сегодня, 09:00", "Бренько 3 / Вчера, 10:00",
                                                 "Бренько 4: Огни / 2 дня назад"}));
    EXPECT_EQ(row_of("Бренько 3"), brenko3);
    // In title order the kept rows only move: Бренько 3 sorts before "Бренько 4: Огни" and
    // Ворленк.
    refresh(0, LibrarySort::title);
    EXPECT_EQ(shown().front(), "Бренько 3 / Вчера, 10:00");

    // The next day every date counts from it.
    refresh(local(2024, 3, 16, 9, 0));
    EXPECT_NE(row_of("Бренько 3"), brenko3);
    EXPECT_EQ(row_of("Бренько 3")->sub, "2 дня назад");

    library.remove(library.entries[0].id);
    // The removed game's row goes away, and lib_total drops to 2.
    refresh(local(2024, 3, 16, 9, 0));
    EXPECT_EQ(model.games.size(), 2u);
    EXPECT_EQ(model.lib_total, 2);
    EXPECT_EQ(row_of("Бренько 3"), nullptr);
}

// A big library's rows are made a slice at a time, the top of the grid first, while the count says the
// whole library; a row made again keeps its old self on show until the new one is made.
TEST_F(LibraryViewTest, RowsAreMadeInSlicesTopOfTheGridFirst) {
    const GameLibrary library = velkoran::test::make_library({
        {"tamrel_engine", "a", "Третья", "/g/a", "2024-03-12T10:00:00"},
        {"tamrel_engine", "b", "Первая", "/g/b", "2024-03-14T10:00:00"},
        {"tamrel_engine", "c", "Вторая", "/g/c", "2024-03-13T10:00:00"},
        {"tamrel_engine", "d", "Четвёртая", "/g/d", ""},
    });
    std::string cover;
    LibraryLookups lookups;
    lookups.cover_source = [&](const GameLibrary::Entry& entry) {
        return entry.candidate.game_id == "b" ? cover : std::string();
    };
    LibraryRows rows;
    LauncherModel model;
    const std::time_t today = local(2024, 3, 15, 10, 0);
    // A deadline already past lets each refresh or make_due make only one row. A deadline of max()
    // lets make_due make all the rest in one call.
    const LibraryRows::Clock::time_point past{};
    const auto shown = [&] {
        std::vector<std::string> titles;
        for (const GameVM& row : model.games)
            titles.push_back(row.title);
        return titles;
    };

    // Only the top row in recent order, "Первая" with the newest stamp, is made at first, while
    // lib_total already counts all four.
    rows.refresh(library, model, LibrarySort::recent, lookups, today, past);
    EXPECT_EQ(shown(), std::vector<std::string>{"Первая"});
    EXPECT_EQ(model.lib_total, 4);
    EXPECT_TRUE(rows.due());
    rows.make_due(library, model, lookups, today, past);
    EXPECT_EQ(shown(), (std::vector<std::string>{"Первая", "Вторая"}));
    rows.make_due(library, model, lookups, today, LibraryRows::Clock::time_point::max());
    EXPECT_EQ(shown(), (std::vector<std::string>{"Первая", "Вторая", "Третья", "Четвёртая"}));
    EXPECT_FALSE(rows.due());

    const GameVM* first = &model.games[0];
    cover = "/c/b.png";
    // forget only marks the row as due. The old row stays in model.games until make_due replaces
    // it.
    rows.forget(library.entries[1].id);
    EXPECT_TRUE(rows.due());
    EXPECT_EQ(&model.games[0], first) << "the old row stays until the new one is made";
    // The new row takes the old one's place, now with the cover. The order does not change.
    rows.make_due(library, model, lookups, today, past);
    EXPECT_FALSE(rows.due());
    EXPECT_NE(&model.games[0], first);
    EXPECT_TRUE(model.games[0].has_cover);
    EXPECT_EQ(shown(), (std::vector<std::string>{"Первая", "Вторая", "Третья", "Четвёртая"}));

    // Forgotten, then the library changed before the row was made: the refresh makes it.
    GameLibrary fewer = library;
    rows.forget(fewer.entries[1].id);
    fewer.remove(fewer.entries[0].id);
    // make_due runs against a library whose entries have shifted since the forget. The refresh
    // that follows must still end with each of the three rows made and nothing due.
    rows.make_due(fewer, model, lookups, today, past);
    rows.refresh(fewer, model, LibrarySort::recent, lookups, today);
    EXPECT_EQ(shown(), (std::vector<std::string>{"Первая", "Вторая", "Четвёртая"}));
    EXPECT_FALSE(rows.due());
}

// Every field a tile or the game page shows, one row a line.
std::vector<std::string> shown_rows(const LauncherModel& model) {
    std::vector<std::string> lines;
    for (const GameVM& row : model.games)
        lines.push_back(row.id + "|" + row.title + "|" + row.glyph + "|" + row.art + "|" +
                        std::to_string(row.colour1) + "|" + std::to_string(row.colour2) + "|" +
                        (row.has_cover ? "cover" : "") + "|" + row.cover_src + "|" + row.engine + "|" +
                        row.path + "|" + row.sub + "|" + row.last + "|" + row.problem);
    return lines;
}

// A table of libraries, in both orders: the kept rows made one a slice, then the looks at a scattered
// third of the games' folders answered in an order of their own (the rows they forget made again from
// the top of the grid), then a game played and the rows carried into the next refresh, are at every end
// the rows a fresh refresh makes, in the order filter_and_sort gives (compare_titles on the titles).
TEST_F(LibraryViewTest, KeptRowsMadeInSlicesAndForgottenInAnyOrderAreTheFreshRowsInTheirOrder) {
    // These titles tie when folded, repeat exactly, share stamps, hold broken bytes, or carry a
    // character outside the Basic Multilingual Plane. They exercise the tie rule and folding on
    // every path.
    std::vector<LibraryGame> tricky = {
        {"tamrel_engine", "a", "Ёж", "/g/a", "2024-03-14T10:00:00"},
        {"tamrel_engine", "b", "Еж", "/g/b", "2024-03-14T10:00:00"},
        {"tamrel_engine", "c", "ежи", "/g/c", ""},
        {"tamrel_engine", "d", "Жук", "/g/d", ""},
        {"tamrel_engine", "e", "apple", "/g/e", "2024-03-01T08:00:00"},
        {"tamrel_engine", "f", "Apple", "/g/f", "2024-03-01T08:00:00"},
        {"tamrel_engine", "g", "12 рейсов", "/g/g", ""},
        {"tamrel_engine", "h", "!", "/g/h", ""},
        {"tamrel_engine", "i", "Éclair", "/g/i", ""},
        {"tamrel_engine", "j", "\xff\xfe\x80 байты", "/g/j", ""},
        {"tamrel_engine", "k", "Рейс", "/g/k", ""},
        {"tamrel_engine", "l", "Рейс 2", "/g/l", ""},
        {"tamrel_engine", "m", "Рейс", "/g/m", ""},
        {"tamrel_engine", "n", "zebra 𝄞", "/g/n", "2023-12-31T23:59:59"},
        {"tamrel_engine", "o", "Я", "/g/o", ""},
    };
    // Five hundred games of titles from a small alphabet (many alike, some the same) and a few stamps.
    std::vector<LibraryGame> many;
    // The alphabet mixes Cyrillic е and ё, Latin letters, a digit, a blank, a hyphen and é, so
    // many titles fold or compare as equal.
    const char* const letters[] = {"а", "Б", "ё", "Е", "z", "A", "1", " ", "-", "é"};
    std::uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed, so each run gets the same 500 games. The
    // top bits are kept, because the low bits of such a generator repeat in short cycles.
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < 500; ++i) {
        std::string title;
        // Each title is 1 to 5 characters long.
        const std::uint32_t length = 1 + next() % 5;
        for (std::uint32_t c = 0; c < length; ++c)
            title += letters[next() % 10];
        const std::uint32_t day = next() % 6;
        // Day 0 leaves the game without a stamp. Days 1 to 5 give 11 to 15 March, so many stamps
        // tie.
        const std::string stamp = day == 0 ? "" : "2024-03-1" + std::to_string(day) + "T10:00:00";
        many.push_back({"tamrel_engine", "m" + std::to_string(i), title, "/g/m" + std::to_string(i), stamp});
    }
    const std::time_t today = local(2024, 3, 15, 10, 0);
    const LibraryRows::Clock::time_point past{};
    for (const std::vector<LibraryGame>* games : {&tricky, &many}) {
        for (const LibrarySort mode : {LibrarySort::recent, LibrarySort::title}) {
            SCOPED_TRACE(std::to_string(games->size()) + " games, " + sort_mode_label(mode));
            GameLibrary library = velkoran::test::make_library(*games);
            std::set<std::string> gone;
            LibraryLookups lookups;
            // A game has a folder problem exactly when its id is in gone. Filling gone and calling
            // forget thus acts as folder looks being answered.
            lookups.folder_problem = [&gone](const GameLibrary::Entry& entry) {
                return gone.contains(entry.id) ? std::string("Папка игры не найдена") : std::string();
            };
            // The reference: a fresh refresh_library with the same inputs.
            const auto fresh = [&] {
                LauncherModel model;
                refresh_library(library, model, mode, lookups, today);
                return shown_rows(model);
            };
            // The expected order is worked out straight from filter_and_sort on entry_title and
            // the stamps, independent of either refresh path.
            std::vector<LibrarySortKey> keys;
            for (const GameLibrary::Entry& entry : library.entries)
                keys.push_back({entry_title(entry), entry.last_played});
            std::vector<std::string> order;
            for (std::size_t index : filter_and_sort(keys, "", mode))
                order.push_back(library.entries[index].id);

            LibraryRows rows;
            LauncherModel model;
            rows.refresh(library, model, mode, lookups, today, past);
            int slices = 1;
            while (rows.due()) {
                rows.make_due(library, model, lookups, today, past);
                ++slices;
            }
            // The first refresh counts as one slice, and each make_due makes one row, so the
            // slices equal the number of games.
            EXPECT_EQ(slices, static_cast<int>(games->size()));
            EXPECT_EQ(shown_rows(model), fresh());
            std::vector<std::string> ids;
            for (const GameVM& row : model.games)
                ids.push_back(row.id);
            EXPECT_EQ(ids, order);

            // A third of the folders gone, their looks answered from the bottom of the library up.
            for (std::size_t i = library.entries.size(); i-- > 0;) {
                if (i % 3 != 1) continue;
                gone.insert(library.entries[i].id);
                rows.forget(library.entries[i].id);
            }
            // One make_due must already have remade the highest forgotten row in the grid,
            // whatever the order of the forget calls.
            rows.make_due(library, model, lookups, today, past);
            std::size_t first_gone = 0;
            while (!gone.contains(model.games[first_gone].id))
                ++first_gone;
            EXPECT_FALSE(model.games[first_gone].problem.empty()) << "the top of the grid first";
            while (rows.due())
                rows.make_due(library, model, lookups, today, past);
            EXPECT_EQ(shown_rows(model), fresh());

            // A game at the bottom of the grid played: the next refresh makes its row past the slice.
            GameLibrary::Entry& played = *library.find(order.back());
            played.last_played = "2024-03-15T09:30:00";
            LauncherModel next;
            // Passing the played id makes that row in this refresh, even though the past deadline
            // allows only one slice.
            rows.refresh(library, next, mode, lookups, today, past, played.id);
            EXPECT_TRUE(std::any_of(next.games.begin(), next.games.end(),
                                    [&](const GameVM& row) { return row.id == played.id; }));
            while (rows.due())
                rows.make_due(library, next, lookups, today, past);
            EXPECT_EQ(shown_rows(next), fresh());

            // The library's last game renamed and dated as its first: a tie, which goes by the library's
            // order.
            library.entries.back().display_title = entry_title(library.entries.front());
            library.entries.back().last_played = library.entries.front().last_played;
            rows.refresh(library, next, mode, lookups, today);
            EXPECT_EQ(shown_rows(next), fresh());
        }
    }
}

// A search filters the kept rows: a query matches within one title (folded as `title_matches` folds it),
// never across the end of one title into the next; the count follows, the whole library stays counted.
TEST_F(LibraryViewTest, ASearchFiltersTheKeptRowsWithinEachTitle) {
    const GameLibrary library = velkoran::test::make_library({
        {"tamrel_engine", "a", "Северный рейс", "/g/a", ""},
        {"tamrel_engine", "b", "Огни гавани", "/g/b", ""},
        {"tamrel_engine", "c", "Рейс домой", "/g/c", ""},
        {"tamrel_engine", "d", "Ёлка", "/g/d", ""},
    });
    LibraryRows rows;
    LauncherModel model;
    // Empty lookups: no engine names, no covers, no folder problems.
    rows.refresh(library, model, LibrarySort::title, {}, local(2024, 3, 15, 10, 0));
    const struct {
        const char* query;
        std::vector<std::string> titles;
    } cases[] = {
        {"рейс", {"Рейс домой", "Северный рейс"}},
        {" РЕЙС	", {"Рейс домой", "Северный рейс"}},
        {"ни гав", {"Огни гавани"}},
        {"рейс\nОгни", {}},  // would run from one title into the next
        {"гавани\nр", {}},   // likewise
        {"ёл", {"Ёлка"}},
        {"ел", {}},
        {"", {"Ёлка", "Огни гавани", "Рейс домой", "Северный рейс"}},
        {"zzz", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        model.query = c.query;
        rows.filter(model);
        std::vector<std::string> titles;
        for (const GameVM& row : model.games)
            titles.push_back(row.title);
        EXPECT_EQ(titles, c.titles);
        // Checks that the kept rows' filter agrees with title_matches for each entry, so searching
        // kept rows and a fresh search cannot drift apart.
        for (std::size_t i = 0; i < library.entries.size(); ++i)
            EXPECT_EQ(
                title_matches(library.entries[i].display_title, c.query),
                std::find(titles.begin(), titles.end(), library.entries[i].display_title) != titles.end());
        EXPECT_EQ(model.games_shown, static_cast<std::int32_t>(c.titles.size()));
        EXPECT_EQ(model.lib_total, 4);
        // has_query follows the raw query, so " РЕЙС\t" counts as a query.
        EXPECT_EQ(model.has_query, !std::string(c.query).empty());
    }
}

TEST_F(LibraryViewTest, TwelveGamesFromTheFileGiveTheReviewedRows) {
    const std::vector<LibraryGame> games = {
        {"tamrel_engine", "brenko3", "Бренько 3: Северный рейс", "/games/b3", "2024-03-15T09:05:00"},
        {"tamrel_engine", "brenko4", "Бренько 4: Огни гавани", "/games/b4", "2024-03-14T23:59:00"},
        {"tamrel_engine", "brenko5", "Бренько 5", "/games/b5", ""},
        {"gorvath_engine", "vorlenk1", "Ворленк: Ночной рейс", "/games/v1", "2023-12-31T08:00:00"},
        {"gorvath_engine", "vorlenk2", "Ворленк 2", "/games/v2", ""},
        {"tamrel_engine", "orvastel", "Ёлочный РЕЙС", "/games/ov", "2024-03-12T08:00:00"},
        {"tamrel_engine", "dremlin", "Ежи и рейсы", "/games/dr", "2024-03-08T08:00:00"},
        {"tamrel_engine", "custom12", "12 рейсов", "/games/12", ""},
        {"tamrel_engine", "nightflight", "Night flight рейс 7", "/games/nf", "2024-03-15T08:30:00"},
        {"tamrel_engine", "eclair", "Éclair рейс", "/games/ec", ""},
        {"tamrel_engine", "kavset", "Жук", "/games/kv", "2024-03-09T08:00:00"},
        {"tamrel_engine", "mirloh", "apple", "/games/ml", "2022-01-01T08:00:00"},
    };
    velkoran::test::TempDir dir;
    // The library is written as the program saves it and read back from a real file, so the rows
    // come from what the reader parsed.
    const std::string text =
        velkoran::test::library_ini_text(AppSettings{}, velkoran::test::make_library(games));
    const auto path = dir.write("velkoran.ini", text);
    StdFileSystem fs;
    GameLibrary library;
    library.load(fs, path);
    ASSERT_EQ(library.entries.size(), 12u);

    // Only tamrel_engine gets a display name, so gorvath_engine shows its id. Only dremlin has a
    // cover, and no folder has a problem.
    const LibraryLookups lookups{
        [](std::string_view engine) { return std::string(engine == "tamrel_engine" ? "Tamrel" : ""); },
        [](const GameLibrary::Entry& entry) {
            return std::string(entry.candidate.game_id == "dremlin" ? "/covers/dremlin.jpg" : "");
        },
        {}};
    struct Row {
        std::string title, glyph, sub;
        std::uint32_t colour1, colour2;
        std::string engine;
    };
    const Row b3{"Бренько 3: Северный рейс", "3", "Сегодня, 09:05", 0x3aa8c9, 0x1f3f8a, "Tamrel"};
    const Row v1{"Ворленк: Ночной рейс", "В", "31 декабря 2023", 0x4f7d4a, 0x1d2f2a, "gorvath_engine"};
    const Row ov{"Ёлочный РЕЙС", "Ё", "3 дня назад", 0xb58a3c, 0x4a2a17, "Tamrel"};
    const Row dr{"Ежи и рейсы", "Е", "8 марта", 0x5b6bd6, 0x1a1f4a, "Tamrel"};
    const Row c12{"12 рейсов", "1", "Не запускалась", 0xe0763a, 0x5a1d1a, "Tamrel"};
    const Row nf{"Night flight рейс 7", "N", "Сегодня, 08:30", 0x2fa8c9, 0x0e2f47, "Tamrel"};
    const Row ec{"Éclair рейс", "É", "Не запускалась", 0xe0763a, 0x5a1d1a, "Tamrel"};
    const struct {
        LibrarySort mode;
        std::vector<Row> rows;
    } orders[] = {
        {LibrarySort::title, {c12, b3, v1, dr, ov, nf, ec}},
        {LibrarySort::recent, {b3, nf, ov, dr, v1, c12, ec}},
    };

    LauncherModel model;
    // After trimming and folding, "рейс" matches 7 of the 12 titles, "РЕЙС" and "рейсы" among
    // them.
    model.query = " рейс\t";
    for (const auto& order : orders) {
        SCOPED_TRACE(sort_mode_label(order.mode));
        refresh_library(library, model, order.mode, lookups, local(2024, 3, 15, 10, 0));
        EXPECT_EQ(model.lib_total, 12);
        EXPECT_EQ(model.lib_count, "7 игр") << "the count follows the search";
        EXPECT_TRUE(model.has_query);
        ASSERT_EQ(model.games_shown, 7);
        for (std::size_t i = 0; i < order.rows.size(); ++i) {
            const GameVM& got = model.games[i];
            const Row& want = order.rows[i];
            SCOPED_TRACE(want.title);
            EXPECT_EQ(got.title, want.title);
            EXPECT_EQ(got.glyph, want.glyph);
            EXPECT_EQ(got.sub, want.sub);
            // The last-launch field shows "—" for a game never launched, and otherwise the same
            // text as sub.
            EXPECT_EQ(got.last, want.sub == "Не запускалась" ? "—" : want.sub);
            EXPECT_EQ(got.colour1, want.colour1);
            EXPECT_EQ(got.colour2, want.colour2);
            EXPECT_EQ(got.engine, want.engine);
            EXPECT_EQ(got.has_cover, want.title == dr.title);
        }
    }
    // After the loop the model holds recent order, in which the dremlin row sits at index 3.
    EXPECT_EQ(model.games[3].art, "image(\"/covers/dremlin.jpg\" cover)");
}

// A hand-edited or damaged file: every game that the library reads gets a row, whatever its title and
// stamp hold.
TEST_F(LibraryViewTest, DamagedFileStillGivesEveryGameARow) {
    velkoran::test::TempDir dir;
    const auto path = dir.write(
        "velkoran.ini",
        "[velkoran]\nupscale = bogus\nlibrary_sort = title\n"
        "[game:broken-1]\nengine = tamrel_engine\ngame_id = broken\n"
        "title = \xD0\x91\xD1\x80\xFF\xC0 \xE2\x82\nlast_played = 99999999999999999999-01-01T00:00\n"
        "path = /no/such/folder\n"
        "[game:empty-title]\nengine = x\npath = /p\ntitle =\nlast_played = 2024-02-30T25:61\n"
        "[game:twice]\nengine = x\npath = /a\ntitle = First\n"
        "[game:twice]\ntitle = Second\nlast_played = -1--1T-1:-1\n"
        "[game:huge-hour]\nengine = x\npath = /h\ntitle = Hour\n"
        "last_played = 2024-03-15T2147483647:2147483647\n");
    StdFileSystem fs;
    GameLibrary library;
    library.load(fs, path);
    // Four sections with distinct ids give four entries. The repeated [game:twice] section adds
    // none.
    ASSERT_EQ(library.entries.size(), 4u);
    for (const LibrarySort mode : {LibrarySort::recent, LibrarySort::title}) {
        LauncherModel model;
        refresh_library(library, model, mode, {}, local(2024, 3, 15, 10, 0));
        ASSERT_EQ(model.games_shown, 4);
        // Every row gets a glyph and a sub text, whatever its title and stamp hold.
        for (std::int32_t i = 0; i < model.games_shown; ++i) {
            EXPECT_FALSE(model.games[static_cast<std::size_t>(i)].glyph.empty());
            EXPECT_FALSE(model.games[static_cast<std::size_t>(i)].sub.empty());
        }
    }
    LauncherModel model;
    refresh_library(library, model, LibrarySort::title, {}, local(2024, 3, 15, 10, 0));
    const auto row_of = [&](const std::string& id) {
        return *std::find_if(model.games.begin(), model.games.end(),
                             [&](const GameVM& g) { return g.id == id; });
    };
    // The year overflows an int, so the stamp is unreadable and the fallback shows.
    EXPECT_EQ(row_of("broken-1").sub, "Не запускалась");
    // The first bytes D0 91 make a good character and become the glyph. The broken bytes after it
    // are not reached.
    EXPECT_EQ(row_of("broken-1").glyph, "\xD0\x91");
    // The entry has an empty title and no game id to supply one, so the glyph is "?".
    EXPECT_EQ(row_of("empty-title").glyph, "?");
    EXPECT_EQ(row_of("empty-title").sub, "30 февраля");  // shown as written; 25:61 is not checked
    // The hour 2147483647 still fits an int and so is read. The time text is then cut to 7
    // characters.
    EXPECT_EQ(row_of("huge-hour").sub, "Сегодня, 2147483");
}

}  // namespace
}  // namespace velkoran::gui::launcher
