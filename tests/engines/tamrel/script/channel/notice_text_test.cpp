// The text one notice of the script process carries: whole within its bound, else its lines cut and, if
// that is not enough, its first and last lines kept; printed text in pieces that put together give it back.
#include "engines/tamrel/script/channel/notice_text.h"

#include <gtest/gtest.h>

#include "platform/utf8.h"

#include <algorithm>
#include <string>

namespace tamrel::script::channel::notice_text_test {
namespace {

std::string lines_of(std::size_t count, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += std::to_string(i) + ":" + std::string(length, 'l') + "\n";
    return text;
}

bool well_formed(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const velkoran::Utf8Char c = velkoran::decode_utf8(text, pos);
        if (!c.valid) return false;
        pos += c.size_bytes;
    }
    return true;
}

std::size_t line_count(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(NoticeTextTest, AnOversizedTextIsCutLineByLineThenToItsFirstAndLastLines) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t max_bytes;
        std::size_t lines;      // in what is sent
        const char* contains;   // some of what is sent
    };
    const Case cases[] = {
        {"within the bound: whole", lines_of(100, 100), 1 << 20, 100, "99:lll"},
        {"one line of megabytes: cut with its length", "ValueError: " + std::string(20 << 20, 'e'), 1 << 20, 0,
         "eee... (cut: 20971532 bytes)"},
        {"long lines in a text just past the bound: each cut", lines_of(220, 5000), 1 << 20, 220,
         "219:llll"},
        {"many lines still past it once cut: the first and the last", lines_of(40000, 30), 1 << 20 >> 4, 51,
         "  ... (39950 lines left out)\n39960:lll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sent = notice_text(c.text, c.max_bytes);
        EXPECT_LE(sent.size(), std::max(c.max_bytes, std::size_t{256} << 10));
        EXPECT_EQ(line_count(sent), c.lines);
        EXPECT_NE(sent.find(c.contains), std::string::npos) << sent.substr(0, 300);
        if (c.text.size() <= c.max_bytes) {
            EXPECT_EQ(sent, c.text);
        }
    }
}

TEST(NoticeTextTest, PrintedTextGoesInPiecesThatGiveItBack) {
    const std::string text = std::string(5 << 20, 'p') + "\nend";
    std::string joined;
    for (const std::string_view piece : printed_pieces(text)) {
        EXPECT_LE(piece.size(), kNoticeTextBytes);
        joined += piece;
    }
    EXPECT_EQ(joined, text);
    EXPECT_TRUE(printed_pieces("").empty());
}

// A notice's text crosses as UTF-8: a piece or a line cut inside a letter would reach the log as
// replacement characters in place of that letter.
TEST(NoticeTextTest, CutsFallAtACharactersEnd) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t piece_bytes;
    };
    std::string cyrillic = "a";  // one byte first, so that 2-byte letters straddle every even bound
    for (int i = 0; i < 3000; ++i) cyrillic += "\xd0\xaf";
    std::string wide = "ab";
    for (int i = 0; i < 3000; ++i) wide += "\xe2\x82\xac\xf0\x9f\x98\x80";  // 3- and 4-byte letters
    const Case cases[] = {
        {"2-byte letters, an even piece", cyrillic, 1000},
        {"3- and 4-byte letters, pieces of every remainder", wide, 1001},
        {"pieces smaller than a letter", wide, 3},
        {"pieces of one byte", cyrillic, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string joined;
        for (const std::string_view piece : printed_pieces(c.text, c.piece_bytes)) {
            ASSERT_FALSE(piece.empty());
            EXPECT_LE(piece.size(), c.piece_bytes);
            if (c.piece_bytes >= velkoran::kUtf8MaxBytes) {
                EXPECT_TRUE(well_formed(piece));
            }
            joined += piece;
        }
        EXPECT_EQ(joined, c.text);
    }
    // A log line far past the line bound, cut with its letters whole.
    const std::string line = cyrillic + cyrillic;  // 4096 falls inside a letter
    const std::string sent = notice_text(line + "\n" + lines_of(60, 20000), 1 << 20);
    const std::string first = sent.substr(0, sent.find('\n'));
    EXPECT_EQ(first.find("... (cut: " + std::to_string(line.size()) + " bytes)"), kNoticeLineBytes - 1) << first;
    EXPECT_TRUE(well_formed(sent));
}

}  // namespace
}  // namespace tamrel::script::channel::notice_text_test
