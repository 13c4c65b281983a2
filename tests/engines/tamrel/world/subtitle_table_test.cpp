// The subtitles file and its table: records and the UTF-16 text area, truncated files and lying counts,
// the key order with only 'A'-'Z' folded, lookups by a sound's path, and the selection that follows the
// sounds as they start and stop.
#include "engines/tamrel/world/subtitle_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/tamrel/resources/resource_manager.h"
#include "format_writers/game_folder_builder.h"
#include "format_writers/le_bytes.h"
#include "format_writers/subtitles_writer.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

using velkoran::test::subtitles_file_bytes;
using velkoran::test::SubtitlesFileSpec;
using Bytes = std::vector<std::uint8_t>;
using Text = std::optional<std::u16string_view>;

using Record = SubtitlesFileSpec::Record;

SubtitlesFileSpec file_of(std::vector<SubtitlesFileSpec::Record> records) {
    SubtitlesFileSpec spec;
    spec.records = std::move(records);
    return spec;
}

SubtitleTable parsed(const SubtitlesFileSpec& spec) {
    auto table = parse_subtitles(subtitles_file_bytes(spec));
    EXPECT_TRUE(table.has_value());
    return table.value_or(SubtitleTable{});
}

std::vector<std::string> keys_of(const SubtitleTable& table) {
    std::vector<std::string> keys;
    for (const SubtitleEntry& entry : table.entries())
        keys.push_back(entry.key);
    return keys;
}

TEST(SubtitleKeys, OnlyAsciiCapitalsFold) {
    const struct {
        std::string a, b;
        bool less, equal;
    } cases[] = {
        {"HELLO.WAV", "hello.wav", false, true},
        {"abc", "abcd", true, false},  // a key sorts before a longer one it begins
        {"a_", "aZ", true, false},     // 'Z' folds to 'z' (0x7A), above '_' (0x5F)
        {"aZ", "a_", false, false},
        {"A", "b", true, false},
        {"z", "\x80", true, false},     // bytes compare unsigned
        {"\xC0", "\xE0", true, false},  // Cyrillic capitals are not folded
        {"", "", false, true},
        {"", "a", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(subtitle_key_less(c.a, c.b), c.less);
        EXPECT_EQ(subtitle_key_equal(c.a, c.b), c.equal);
        EXPECT_EQ(subtitle_key_equal(c.b, c.a), c.equal);
    }
}

TEST(ParseSubtitles, RecordsSortedByKeyWithTheirTexts) {
    SubtitlesFileSpec spec;
    spec.records = {Record("speech2.wav", u"Второй"),
                    Record("B_key", u"Line B"),
                    Record("aZ", u"zed"),
                    Record("a_", u"under"),
                    Record("Speech1.WAV", u"Первый\nи ещё"),
                    Record("", u"empty key")};
    const SubtitleTable table = parsed(spec);
    EXPECT_EQ(keys_of(table),
              (std::vector<std::string>{"", "a_", "aZ", "B_key", "Speech1.WAV", "speech2.wav"}));
    EXPECT_EQ(table.find("speech1.wav"), Text(u"Первый\nи ещё"));
    EXPECT_EQ(table.find("SPEECH2.WAV"), Text(u"Второй"));
    EXPECT_EQ(table.find("b_key"), Text(u"Line B"));
    EXPECT_EQ(table.find(""), Text(u"empty key"));
    EXPECT_EQ(table.find("speech"), std::nullopt);
    EXPECT_EQ(table.find("speech1.wav2"), std::nullopt);
    EXPECT_FALSE(table.current().has_value());
    EXPECT_TRUE(table.current_key().empty());

    // Copies share the text area: the texts outlive the table they came from.
    std::optional<SubtitleTable> copy;
    {
        const SubtitleTable original = parsed(spec);
        copy = original;
    }
    EXPECT_EQ(copy->find("a_"), Text(u"under"));
}

TEST(ParseSubtitles, KeyFieldsAndTextArea) {
    const std::string full_key(128, 'k');
    SubtitlesFileSpec spec;
    spec.records = {
        Record(full_key, u"a key without its 0 byte"),
        Record("shared", u"", 0),   // the first text again
        Record("past", u"", 1000),  // an index past the area
        Record("last", u"no final zero"),
    };
    spec.last_text_ended = false;
    spec.area_tail = {0x41};  // half a unit
    const SubtitleTable table = parsed(spec);
    EXPECT_EQ(table.find(full_key), Text(u"a key without its 0 byte"));
    EXPECT_EQ(table.find("shared"), Text(u"a key without its 0 byte"));
    EXPECT_EQ(table.find("past"), Text(u""));
    EXPECT_EQ(table.find("last"), Text(u"no final zero")) << "ends at the area's last whole unit";

    // An index at the last byte of the area, half a unit, is an empty text.
    SubtitlesFileSpec half;
    half.records = {Record("x", u"", 0)};
    half.area_tail = {0x41};
    EXPECT_EQ(parsed(half).find("x"), Text(u""));

    // A key cut at its first 0 byte, whatever follows in the field.
    Bytes bytes = subtitles_file_bytes(file_of({Record("ab", u"t")}));
    bytes[4 + 3] = 'z';
    const auto table_with_tail = parse_subtitles(bytes);
    ASSERT_TRUE(table_with_tail.has_value());
    EXPECT_EQ(keys_of(*table_with_tail), std::vector<std::string>{"ab"});
}

TEST(ParseSubtitles, TruncatedFilesAndLyingCounts) {
    // Exactly 4 bytes with count 0: an empty table where every lookup gives none.
    const auto empty = parse_subtitles(subtitles_file_bytes({}));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(empty->find(""), std::nullopt);
    EXPECT_EQ(empty->find_by_name("Sound\\"), std::nullopt);

    SubtitlesFileSpec two;
    two.records = {Record("one.wav", u"One"), Record("two.wav", u"Two")};
    const Bytes whole = subtitles_file_bytes(two);
    for (std::size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        const auto table = parse_subtitles(std::span<const std::uint8_t>(whole.data(), size));
        // The records need 4 + 264 bytes; below that nothing, above it texts cut at the end of the area.
        ASSERT_EQ(table.has_value(), size >= 4 + 2 * 132);
        if (table) {
            EXPECT_EQ(table->size(), 2u);
        }
    }

    SubtitlesFileSpec lying = two;
    lying.count = 3;
    EXPECT_EQ(parse_subtitles(subtitles_file_bytes(lying)), std::nullopt);
    lying.count = 0xFFFFFFFF;  // 132 x count overflows 32 bits
    EXPECT_EQ(parse_subtitles(subtitles_file_bytes(lying)), std::nullopt);
    lying.count = 0x40000000;  // 132 x count is 0 in 32 bits
    EXPECT_EQ(parse_subtitles(subtitles_file_bytes(lying)), std::nullopt);
    lying.count = 1;  // fewer records than written: the rest is read as text area
    const auto fewer = parse_subtitles(subtitles_file_bytes(lying));
    ASSERT_TRUE(fewer.has_value());
    EXPECT_EQ(keys_of(*fewer), std::vector<std::string>{"one.wav"});

    // A count of 2 with only 4 + 132 bytes.
    Bytes short_file = subtitles_file_bytes(file_of({Record("one.wav", u"")}));
    short_file.resize(4 + 132);
    velkoran::test::set_le32(short_file, 0, 2);
    EXPECT_EQ(parse_subtitles(short_file), std::nullopt);
}

TEST(SubtitleTable, FindByNameTriesTheFileNameFirst) {
    SubtitlesFileSpec spec;
    spec.records = {Record("hello.wav", u"Hello"), Record("Sound\\Other\\hello.wav", u"whole"),
                    Record("", u"empty"), Record("Voice\\", u"folder")};
    const SubtitleTable table = parsed(spec);
    const struct {
        const char* name;
        Text expected;
    } cases[] = {
        {"Sound\\Speech\\HELLO.wav", u"Hello"},
        {"Sound\\Other\\hello.wav", u"Hello"},  // the file name wins over a whole-name key
        {"hello.wav", u"Hello"},
        {"Sound/Speech/hello.wav", std::nullopt},  // a slash does not separate
        {"Voice\\", u"empty"},                     // the empty part after the backslash first
        {"Sound\\missing.wav", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(table.find_by_name(c.name), c.expected) << c.name;

    SubtitlesFileSpec without_empty;
    without_empty.records = {Record("Voice\\", u"folder")};
    EXPECT_EQ(parsed(without_empty).find_by_name("voice\\"), Text(u"folder")) << "then the whole name";
}

// The selection as the sounds drive it: started (with the subtitles option) and stopped.
TEST(SubtitleTable, SelectionFollowsTheSounds) {
    SubtitlesFileSpec spec;
    spec.records = {Record("a.wav", u"A"), Record("b.wav", u"B")};
    SubtitleTable table = parsed(spec);

    // A sound without a subtitle leaves the shown one; the end of the earlier sound clears it.
    table.select("Sound\\a.wav", true);
    EXPECT_EQ(table.current(), Text(u"A"));
    EXPECT_EQ(table.current_key(), "Sound\\a.wav");
    table.select("Sound\\music.wav", true);
    EXPECT_EQ(table.current(), Text(u"A"));
    table.clear_if_current("Sound\\music.wav");
    EXPECT_EQ(table.current(), Text(u"A"));
    table.clear_if_current("SOUND\\A.WAV");
    EXPECT_EQ(table.current(), std::nullopt);
    EXPECT_EQ(table.current_key(), "Sound\\a.wav") << "the key stays";

    // Two overlapping sounds: the later shows; the earlier's end leaves it, the later's end clears it.
    table.select("Sound\\a.wav", true);
    table.select("Sound\\b.wav", true);
    EXPECT_EQ(table.current(), Text(u"B"));
    table.clear_if_current("Sound\\a.wav");
    EXPECT_EQ(table.current(), Text(u"B"));
    table.clear_if_current("Sound\\b.wav");
    EXPECT_EQ(table.current(), std::nullopt);

    // The subtitles option off: nothing is selected, and an earlier subtitle stays until its sound ends.
    table.select("Sound\\a.wav", true);
    table.select("Sound\\b.wav", false);
    EXPECT_EQ(table.current(), Text(u"A"));
    table.clear_if_current("Sound\\b.wav");
    EXPECT_EQ(table.current(), Text(u"A"));
    table.clear_if_current("Sound\\a.wav");
    EXPECT_EQ(table.current(), std::nullopt);

    // The same file name under another path is another sound.
    table.select("Sound\\a.wav", true);
    table.clear_if_current("Voice\\a.wav");
    EXPECT_EQ(table.current(), Text(u"A"));
}

TEST(ReadSubtitles, FromTheArchivesOrALooseFile) {
    SubtitlesFileSpec spec;
    spec.records = {Record("intro.wav", u"Добро пожаловать")};
    const Bytes file = subtitles_file_bytes(spec);
    for (const auto stored : {velkoran::test::Stored::archive, velkoran::test::Stored::loose}) {
        velkoran::test::TempDir dir;
        velkoran::test::GameFolderBuilder game(dir.path());
        game.resource(kSubtitlesResource, file, stored);
        game.write_archives();
        ResourceManager resources;
        ASSERT_TRUE(resources.open(dir.path()));
        const auto table = read_subtitles(resources, kSubtitlesResource);
        ASSERT_TRUE(table.has_value());
        EXPECT_EQ(table->find_by_name("Sound\\Speech\\INTRO.WAV"), Text(u"Добро пожаловать"));
        EXPECT_EQ(read_subtitles(resources, "Sound\\missing.SUB"), std::nullopt);
    }
}

}  // namespace
}  // namespace tamrel
