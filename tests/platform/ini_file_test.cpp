/*
 * Tests IniFile by parsing text and checking what serialize writes back, a byte-exact dump of the
 * sections, and the typed getters and setters against fixed expectations. parse takes the text
 * plus two optional outputs: a list that receives repeated sections kept apart, and a count of
 * damaged lines. Every serialize checked here starts with a UTF-8 byte-order mark, so expected
 * texts are compared with kBom in front. The last two tests feed enormous, binary and mutated
 * input, checking that parsing stays linear and that parse and serialize reach a fixed point after
 * one round.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace velkoran {
namespace {

using namespace std::string_literals;

// The UTF-8 byte-order mark: parse skips one at the start of its input, and serialize writes one
// first, even for an empty document.
const std::string kBom = "\xEF\xBB\xBF";

// A representation that shows every byte boundary, for comparing documents structurally.
std::string dump(const IniFile& ini) {
    std::string out;
    for (const IniFile::Section& section : ini.sections) {
        // Each name, key and value is preceded by its byte length, so blanks, zero bytes or
        // brackets inside them cannot make two different documents dump alike; section "a" holding
        // k=1 dumps as "[1:a]{1:k=1:1}".
        out += "[" + std::to_string(section.name.size()) + ":" + section.name + "]";
        for (const IniFile::Entry& entry : section.entries)
            out += "{" + std::to_string(entry.key.size()) + ":" + entry.key + "=" +
                   std::to_string(entry.value.size()) + ":" + entry.value + "}";
    }
    return out;
}

struct ParseCase {
    const char* name;
    std::string text;
    std::string written;  // serialize(parse(text)) without the leading byte-order mark
    // How many lines parse must report as damage; cases that leave it out expect none.
    std::size_t damaged_lines = 0;
};

TEST(IniFileTest, ParsesAndWritesBackInDocumentOrder) {
    // In the written texts, sections are parted by one blank line, entries come out as "key =
    // value", and a value with a zero byte or one that would not read back as it stands is written
    // quoted with escapes.
    const std::vector<ParseCase> cases = {
        {"empty text", "", ""},
        {"byte-order mark only", kBom, ""},
        {"blank lines and comments only", "\n\n  # note\n; other\n\t\n", ""},
        {"keys before the first header are damage, kept in the unnamed section", "x=1\n[a]\ny=2\n",
         "[]\nx = 1\n\n[a]\ny = 2\n", 1},
        {"repeated header continues the first section, last value wins",
         "[a]\nk = 1\n[b]\n[a]\nk = 2\nj = 3\n", "[a]\nk = 2\nj = 3\n\n[b]\n"},
        {"empty section keeps its header and the next its blank line", "[a]\n[b]\nx=1",
         "[a]\n\n[b]\nx = 1\n"},
        {"trimmed header; a header cut short and a bracketed key are damage",
         "  [ main ]  \n[main\n[a] = 1\n", "[main]\n", 2},
        {"the keys of a header cut short never join the section above",
         "[game:a]\nengine = e\npath = /a\n[game:broken-1\nengine = tamr",
         "[game:a]\nengine = e\npath = /a\n", 2},
        {"a whole header after one cut short opens its section again", "[a]\nk=1\n[b\nk=2\n[c]\nk=3\n",
         "[a]\nk = 1\n\n[c]\nk = 3\n", 2},
        {"key and value forms", "[s]\nkey=value\nk2 = v2\n  k3   =   v3  \nurl = a=b\nempty =\n",
         "[s]\nkey = value\nk2 = v2\nk3 = v3\nurl = a=b\nempty = \n"},
        {"no comments after a value; empty key and no '=' are damage",
         "[s]\nvolume = 5 ; loud\n= 5\njust text\n", "[s]\nvolume = 5 ; loud\n", 2},
        {"CR LF reads like LF", "[a]\r\nk = v\r\n\r\n[b]\r\nx=1\r\n", "[a]\nk = v\n\n[b]\nx = 1\n"},
        {"CR alone does not end a line: a header cut short", "[a]\rk=v\r", "", 1},
        {"byte-order mark skipped once", kBom + "[a]\nk=1\n", "[a]\nk = 1\n"},
        {"a second byte-order mark stays part of the key", kBom + kBom + "k=1\n", "[]\n" + kBom + "k = 1\n",
         1},
        {"'[]' reopens the unnamed section", "y=1\n[a]\nx=1\n[ ]\nz=2\n", "[]\ny = 1\nz = 2\n\n[a]\nx = 1\n",
         1},
        {"'[]' appends the unnamed section, written as '[]'", "[a]\nx=1\n[]\ny=2\n",
         "[a]\nx = 1\n\n[]\ny = 2\n"},
        {"keys after a blank-named header go to the unnamed section", "[a]\n[  ]\nk=1\n",
         "[a]\n\n[]\nk = 1\n"},
        {"an empty unnamed section first leaves no empty line", "[]\n[a]\nx=1\n", "[a]\nx = 1\n"},
        {"UTF-8 names and values kept byte for byte", "[игра]\nназвание = Бренко 4 \n",
         "[игра]\nназвание = Бренко 4\n"},
        {"zero bytes are ordinary bytes; a value holding one is quoted", "[a\0b]\nk=v\0w\n"s,
         "[a\0b]\nk = \"v\\x00w\"\n"s},
        {"quoted values are unquoted; blanks inside the quotes stay",
         "[s]\na = \" x \"\nb = \"l1\\nl2\\\\\"\nc = \"\\\"q\\\"\"\n",
         "[s]\na = \" x \"\nb = \"l1\\nl2\\\\\"\nc = \"\\\"q\\\"\"\n"},
        {"a value that is no well-formed quoted text is taken as it stands",
         "[s]\na = \"x\nb = \"bad \\q\"\nc = \"in\"ner\"\nd = \"\\x4\"\n",
         "[s]\na = \"\\\"x\"\nb = \"\\\"bad \\\\q\\\"\"\nc = \"\\\"in\\\"ner\\\"\"\nd = "
         "\"\\\"\\\\x4\\\"\"\n"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at 99 so that a parse which never writes the count fails every case, including
        // those expecting zero.
        std::size_t damaged = 99;
        // With no list for repeated sections, a header seen again continues its first section.
        const IniFile ini = IniFile::parse(c.text, nullptr, &damaged);
        EXPECT_EQ(ini.serialize(), kBom + c.written);
        EXPECT_EQ(damaged, c.damaged_lines);
    }
}

// A caller that must keep the first of two sections of one name gets the later ones apart, each with the
// last value of its own keys; the document then holds only what the first sections said.
TEST(IniFileTest, RepeatedSectionsCanBeKeptApart) {
    // The unnamed section, [a] and [b] each appear more than once; [a] appears three times, the
    // last time empty.
    const std::string text = "x=0\n[a]\nk = 1\n[b]\ny=1\n[a]\nk = 2\nj = 3\nk = 4\n[]\nx=5\n[a]\n[b]\ny=2\n";
    std::vector<IniFile::Section> repeated;
    const IniFile ini = IniFile::parse(text, &repeated);
    // Only the first occurrence of each name reaches the document, so x stays 0, k stays 1 and y
    // stays 1.
    EXPECT_EQ(dump(ini), "[0:]{1:x=1:0}[1:a]{1:k=1:1}[1:b]{1:y=1:1}");
    IniFile apart;
    apart.sections = repeated;
    // The later occurrences come back in text order, even the empty third [a], each keeping the
    // last value of a key repeated within it (k=4, not 2).
    EXPECT_EQ(dump(apart), "[1:a]{1:k=1:4}{1:j=1:3}[0:]{1:x=1:5}[1:a][1:b]{1:y=1:2}");
    // Without the list the same text merges as always.
    EXPECT_EQ(dump(IniFile::parse(text)), "[0:]{1:x=1:5}[1:a]{1:k=1:4}{1:j=1:3}[1:b]{1:y=1:2}");
}

TEST(IniFileTest, WritesTheDocumentByteExactly) {
    IniFile ini;
    // Even an empty document writes its byte-order mark.
    EXPECT_EQ(ini.serialize(), kBom);
    ini.set("a", "x", "1");
    ini.set("a", "y", "");
    ini.set("b", "z", "2");
    // An empty value still gets the blank after "=", and section_names follows the order in which
    // set first created each section.
    EXPECT_EQ(ini.serialize(), kBom + "[a]\nx = 1\ny = \n\n[b]\nz = 2\n");
    EXPECT_EQ(ini.section_names(), (std::vector<std::string>{"a", "b"}));
}

TEST(IniFileTest, GetReturnsTheFirstSectionsValueOrTheFallback) {
    const IniFile ini = IniFile::parse("[s]\nempty =\nk = v\nn = -7\n[t]\nk = other\n");
    EXPECT_EQ(ini.get("s", "k", "fb"), "v");
    EXPECT_EQ(ini.get("s", "empty", "fb"), "");
    EXPECT_EQ(ini.get("s", "missing", "fb"), "fb");
    EXPECT_EQ(ini.get("missing", "k", "fb"), "fb");
    EXPECT_EQ(ini.get("S", "k", "fb"), "fb");  // names compare case-sensitively
    EXPECT_EQ(ini.get("s", "K", "fb"), "fb");
    EXPECT_TRUE(ini.has_section("t"));
    EXPECT_FALSE(ini.has_section("T"));
    // Checked first so that the dereference below cannot crash the test.
    ASSERT_NE(ini.find_section("t"), nullptr);
    EXPECT_EQ(ini.find_section("t")->entries.size(), 1u);
    EXPECT_EQ(ini.find_section("u"), nullptr);
}

TEST(IniFileTest, GetIntReadsALeadingNumberOrGivesTheFallback) {
    // get_int reads an optional sign and leading decimal digits, stopping at the first other byte
    // ("12px" gives 12, "1e3" gives 1, "0x10" gives 0). It falls back when no digit comes first or
    // the number leaves the int range: "2147483648" is one past the largest int. The smallest int
    // is written as -2147483647 - 1 because the literal 2147483648 does not fit an int.
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 42},
        {"abc", 42},
        {"99999999999", 42},
        {"2147483648", 42},
        {"-2147483649", 42},
        {"-7", -7},
        {"12px", 12},
        {"0x10", 0},
        {"+5", 5},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"007", 7},
        {"-", 42},
        {"1e3", 1},
    };
    for (const auto& [value, expected] : cases) {
        IniFile ini;
        ini.set("s", "n", value);
        EXPECT_EQ(ini.get_int("s", "n", 42), expected) << "value '" << value << "'";
    }
    // A missing key gives the fallback too.
    EXPECT_EQ(IniFile{}.get_int("s", "n", 42), 42);
}

TEST(IniFileTest, GetBoolAcceptsWholeWordsInAnyCase) {
    // The number is the expected reading: 1 true, 0 false, -1 for text that is no bool word, where
    // the fallback must come back.
    const std::vector<std::pair<std::string, int>> cases = {
        {"TRUE", 1},  {"On", 1}, {"1", 1},  {"yes", 1},      {"No", 0},    {"0", 0},   {"OFF", 0},
        {"false", 0}, {"", -1},  {"2", -1}, {"enabled", -1}, {"yes.", -1}, {"ye", -1}, {"tru e", -1},
    };
    for (const auto& [value, expected] : cases) {
        IniFile ini;
        ini.set("s", "b", value);
        SCOPED_TRACE("value '" + value + "'");
        // Both fallbacks are tried, so a rejected word cannot pass by chance by matching one of
        // them.
        if (expected < 0) {
            EXPECT_TRUE(ini.get_bool("s", "b", true));
            EXPECT_FALSE(ini.get_bool("s", "b", false));
        } else {
            // The fallback is the opposite of the expected value, so a getter that only returned
            // the fallback would fail.
            EXPECT_EQ(ini.get_bool("s", "b", expected == 0), expected == 1);
        }
    }
}

TEST(IniFileTest, SetKeepsPlacesAndAppendsNewKeysAndSections) {
    IniFile ini = IniFile::parse("[a]\nx = 1\ny = 2\n[b]\nz = 3\n");
    ini.set("a", "x", "10");  // in place
    ini.set("a", "w", "4");   // end of section a
    ini.set("c", "v", "5");   // new section at the end
    ini.set_int("b", "n", -12);
    ini.set_int("b", "m", 0);
    ini.set_bool("b", "t", true);
    ini.set_bool("b", "f", false);
    EXPECT_EQ(ini.serialize(),
              kBom +
                  "[a]\nx = 10\ny = 2\nw = 4\n\n[b]\nz = 3\nn = -12\nm = 0\nt = true\nf = false\n"
                  "\n[c]\nv = 5\n");
    // section returns the existing section by reference rather than adding another of the same
    // name.
    IniFile::Section& again = ini.section("b");
    EXPECT_EQ(&again, &ini.sections[1]);
    // An unknown name makes a new, empty section at the end.
    ini.section("d");
    EXPECT_EQ(ini.section_names(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(IniFileTest, RemovesSectionsByNameAndByPrefix) {
    IniFile ini = IniFile::parse("[velkoran]\n[game:a]\n[games]\n[game:]\n[Game:a]\n[x]\n[game:b]\n");
    // The prefix is matched byte for byte and case-sensitively: "game:" itself goes, "games" and
    // "Game:a" stay.
    ini.remove_sections_with_prefix("game:");
    EXPECT_EQ(ini.section_names(), (std::vector<std::string>{"velkoran", "games", "Game:a", "x"}));
    EXPECT_TRUE(ini.remove_section("games"));
    EXPECT_FALSE(ini.remove_section("games"));
    EXPECT_FALSE(ini.remove_section("GAME:A"));
    EXPECT_EQ(ini.section_names(), (std::vector<std::string>{"velkoran", "Game:a", "x"}));
    // Every name starts with the empty prefix, so this clears the document.
    ini.remove_sections_with_prefix("");
    EXPECT_TRUE(ini.sections.empty());
}

// Values read back as they were set, whatever bytes they hold; what the form cannot carry is a key
// with blanks at its ends or an "=".
TEST(IniFileTest, ValuesReadBackAsSetKeysAsFarAsTheFormCarries) {
    // Each value holds something the line form would otherwise read differently: blanks at the
    // ends, "=", quotes, backslashes, comment marks, a header, line breaks and control bytes.
    const std::vector<std::string> values = {
        " value ", "line1\nline2=x", "\"quoted\"",      "\"",  "a\\nb",           "\t",
        "\r\n",    "\x01\x7F",       "; not a comment", "[s]", "# not a comment", "=",
        "end\\",   "\xD0\x96 ",
    };
    IniFile ini;
    for (std::size_t i = 0; i < values.size(); ++i)
        ini.set("s", "k" + std::to_string(i), values[i]);
    // Blanks at a key's ends are trimmed when read back, so this key returns as "padded".
    ini.set("s", " padded ", "p");
    // Read back, this line splits at the first "=", giving key "a" and value "b = c".
    ini.set("s", "a=b", "c");
    std::size_t damaged = 99;
    const IniFile back = IniFile::parse(ini.serialize(), nullptr, &damaged);
    // Nothing set above may make a line that parse calls damage.
    EXPECT_EQ(damaged, 0u);
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(back.get("s", "k" + std::to_string(i), "-"), values[i])
            << testing::PrintToString(values[i]);
    EXPECT_EQ(back.get("s", "padded", "-"), "p");
    EXPECT_EQ(back.get("s", "a", "-"), "b = c");
}

TEST(IniFileTest, TrimRemovesOnlyAsciiWhitespace) {
    EXPECT_EQ(ini_trim(" \t\n\v\f\rtext \t\n\v\f\r"), "text");
    EXPECT_EQ(ini_trim("  a b  "), "a b");
    EXPECT_EQ(ini_trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // no-break space is not whitespace
    EXPECT_EQ(ini_trim("   "), "");
}

// Damaged, truncated, binary and enormous files parse to some document without crashing or slowing to
// a crawl; a quadratic parser would take hours on the long lines and minutes on the many-keys cases.
TEST(IniFileTest, HostileTextParsesInLinearTime) {
    // 4 MiB of input for each case.
    constexpr std::size_t kSize = 4u << 20;
    // A fixed seed makes every run see the same bytes.
    std::mt19937 rng(20250303);

    std::string binary(kSize, '\0');
    // kSize is a multiple of 4, so every byte is overwritten.
    for (std::size_t i = 0; i + 4 <= binary.size(); i += 4) {
        const std::uint32_t word = rng();
        std::memcpy(&binary[i], &word, 4);
    }
    const IniFile from_binary = IniFile::parse(binary);
    // Mainly checks that parse survives; the byte-order mark alone makes the written text
    // non-empty.
    EXPECT_FALSE(from_binary.serialize().empty());

    std::string one_line = "key = ";
    one_line.append(kSize, 'v');
    // A key before any header lands in the unnamed section, read back by the empty name.
    EXPECT_EQ(IniFile::parse(one_line).get("", "key", "").size(), kSize);

    // Megabytes of one key repeated read as one key; many distinct keys in one section and many distinct
    // sections (enough that a quadratic parser would run for minutes) read in linear time.
    std::string repeated = "key = value\n";
    // Doubling from 12 bytes passes 1 MiB after 17 rounds, at 1,572,864 bytes.
    while (repeated.size() < kSize / 4)
        repeated += repeated;
    repeated = "[s]\n" + repeated;
    // Every line sets the same key, so one entry remains.
    EXPECT_EQ(IniFile::parse(repeated).serialize(), kBom + "[s]\nkey = value\n");

    std::string many_keys = "[s]\n";
    // Lines grow from 5 to 10 bytes as the numbers widen; 2 MiB holds a little over 220,000 of
    // them.
    for (unsigned i = 0; many_keys.size() < (2u << 20); ++i)
        many_keys += "k" + std::to_string(i) + "=v\n";
    const IniFile keys = IniFile::parse(many_keys);
    ASSERT_EQ(keys.sections.size(), 1u);
    EXPECT_GT(keys.sections[0].entries.size(), 200'000u);

    std::string many_sections;
    for (unsigned i = 0; many_sections.size() < (2u << 20); ++i)
        many_sections += "[game:" + std::to_string(i) + "]\nengine=e\n";
    EXPECT_GT(IniFile::parse(many_sections).sections.size(), 75'000u);

    // The same file cut at every length within its first lines reads without trouble.
    const std::string sample = "[velkoran]\r\nfullscreen = true\r\nupscale=fsr\r\n[game:a]\r\npath=/x\r\n";
    // Every prefix, from the empty text to the whole sample, including cuts between CR and LF.
    for (std::size_t n = 0; n <= sample.size(); ++n)
        IniFile::parse(sample.substr(0, n)).serialize();
}

// Random and mutated inputs: whatever the parser makes of them writes back to text that reads as the
// same document, and writing that again gives the same bytes.
TEST(IniFileTest, FuzzedInputsRoundTrip) {
    // Fixed seed so that a failing input recurs on every run.
    std::mt19937 rng(1234567);
    // The syntax bytes, every whitespace byte, the three byte-order-mark bytes and some high
    // bytes.
    const std::string alphabet = "[]=#; \t\r\n\v\fab\xEF\xBB\xBF\x80\xFFz0";
    const std::vector<std::string> seeds = {
        kBom +
            "[velkoran]\nfullscreen = true\nupscale = fsr\nlast_played = "
            "demo-290f1041\n\n[game:demo-290f1041]\n"
            "engine = tamrel_engine\npath = /Games/Demo\n",
        "x=1\n[a]\n[]\ny=2\n[ b ]\r\nk = v ; c\n# c\n= 5\n[a\n",
    };
    // Even rounds build random text; odd rounds mutate a seed document.
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        if (round % 2 == 0) {
            const std::size_t length = rng() % 200;
            for (std::size_t i = 0; i < length; ++i)
                text += (rng() % 4 == 0) ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
        } else {
            text = seeds[rng() % seeds.size()];
            const int edits = 1 + static_cast<int>(rng() % 8);
            // Stops when the text is empty, since the position below is taken modulo its size.
            for (int e = 0; e < edits && !text.empty(); ++e) {
                const std::size_t at = rng() % text.size();
                switch (rng() % 3) {
                    case 0:
                        text[at] = alphabet[rng() % alphabet.size()];
                        break;
                    case 1:
                        // std::string::erase clamps the count at the end of the text.
                        text.erase(at, 1 + rng() % 4);
                        break;
                    default:
                        text.insert(at, 1, static_cast<char>(rng()));
                        break;
                }
            }
        }
        // Not const, since an empty leading unnamed section is removed from it below.
        IniFile first = IniFile::parse(text);
        const IniFile second = IniFile::parse(first.serialize());
        // An empty unnamed section standing first leaves no trace in the text.
        if (!first.sections.empty() && first.sections[0].name.empty() && first.sections[0].entries.empty())
            first.sections.erase(first.sections.begin());
        // The second parse must give the same structure as the first.
        ASSERT_EQ(dump(second), dump(first)) << "input: " << testing::PrintToString(text);
        // And writing it again must give the same bytes: serialize reaches a fixed point after one
        // round.
        ASSERT_EQ(second.serialize(), first.serialize());
    }
}

}  // namespace
}  // namespace velkoran
