#include "engines/vrlenk/log/engine_log.h"

#include <gtest/gtest.h>

#include <string>

#include "support/vrlenk_log_capture.h"

namespace vrlenk {
namespace {

// The standard output as the log writes it: formatted text only, no level, prefix or added line end,
// long messages cut to 1023 characters.
TEST(EngineLogTest, WritesExactlyTheFormattedTextToStandardOutput) {
    const std::string long_text(2000, 'x');
    testing::internal::CaptureStdout();
    Log("[info] scene %d_%d: RES catalog <%s> @offset %ld\n", 3, 12, "SC3_.RES", 88000L);
    Log("[warn] no line end");
    Log(", continued\n");
    Log("%s", long_text.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "[info] scene 3_12: RES catalog <SC3_.RES> @offset 88000\n"
              "[warn] no line end, continued\n" +
                  std::string(1023, 'x'));
}

TEST(EngineLogTest, SinkTakesTheMessagesUntilItIsRemoved) {
    {
        velkoran::test::VrlenkLogCapture capture;
        testing::internal::CaptureStdout();
        Log("[error] GfxPresenter::Initialize: %s\n", "gfx not ready");
        Log("%s", std::string(1500, 'y').c_str());
        Log("%s", "");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a sink replaces the standard output";
        ASSERT_EQ(capture.messages().size(), 3u);
        EXPECT_EQ(capture.messages()[0], "[error] GfxPresenter::Initialize: gfx not ready\n");
        EXPECT_EQ(capture.messages()[1], std::string(1023, 'y'));
        EXPECT_EQ(capture.messages()[2], "");
    }
    testing::internal::CaptureStdout();
    Log("[stub] back on stdout\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[stub] back on stdout\n");
}

// A game folder's name goes into the family's lines as it stands: its control characters are written
// escaped, the line end the caller gave stays.
TEST(EngineLogTest, ControlCharactersOfANameAreWrittenEscaped) {
    const std::string folder =
        "/games/v\x1b]0;title\x07\x1b[2J\r\xc2\x9b"
        "1m";
    const std::string shown = "/games/v\\x1b]0;title\\x07\\x1b[2J\\r\\u009b1m";
    testing::internal::CaptureStdout();
    Log("[warn] scene %d_%d: %s %s\n", 1, 1, "cannot read", (folder + "/SC1_1.QST").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[warn] scene 1_1: cannot read " + shown + "/SC1_1.QST\n");
    velkoran::test::VrlenkLogCapture capture;
    Log("[video] play %s\n", folder.c_str());
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0], "[video] play " + shown + "\n");
}

}  // namespace
}  // namespace vrlenk
