#include "gui/gui_fonts.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gui/embedded_file_interface.h"
#include "platform/plugin_loader.h"
#include "platform/utf8.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace velkoran::gui {
namespace {

using velkoran::test::LogRecorder;

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

bool has_glyph(const FontRef& font, ImWchar c) {
    return font.font != nullptr && font.font->FindGlyphNoFallback(c) != nullptr;
}

class GuiFontsTest : public ::testing::Test {
  protected:
    void load(std::vector<std::string> candidates) {
        fonts_.load(candidates);
        fonts_.build();
    }

    LogRecorder log_;
    EmbeddedFileInterface files_;
    GuiFonts fonts_{files_};
};

TEST_F(GuiFontsTest, BuildsTheAskedSizesWithTheUsualRanges) {
    load({"/nonexistent/font.ttf", kDejaVu});
    for (int f = 0; f < kFontFaceCount; ++f)
        EXPECT_TRUE(fonts_.face_loaded(static_cast<FontFace>(f)))
            << font_asset_name(static_cast<FontFace>(f));

    // Not built yet: a stand-in for this frame, the size for the next.
    const FontRef first = fonts_.get(FontFace::inter_bold, 20.0f);
    EXPECT_FALSE(first.exact);
    fonts_.get(FontFace::mono_regular, 13.0f);
    fonts_.get(FontFace::inter_regular, 20.0f);
    EXPECT_TRUE(fonts_.pending());
    // The first build is quick, for the first frame: the sizes drawn, with ASCII and the Russian letters.
    ASSERT_TRUE(fonts_.build());
    EXPECT_TRUE(fonts_.pending()) << "the whole atlas follows";
    const FontRef quick = fonts_.get(FontFace::inter_bold, 20.0f);
    ASSERT_TRUE(quick.exact);
    for (const ImWchar c : {ImWchar('A'), ImWchar('~'), ImWchar(0x0416), ImWchar(0x0401), ImWchar(0x0451)})
        EXPECT_TRUE(has_glyph(quick, c)) << std::hex << c;
    EXPECT_FALSE(has_glyph(quick, 0x2026));
    ASSERT_TRUE(fonts_.build());
    EXPECT_FALSE(fonts_.pending());

    const FontRef bold = fonts_.get(FontFace::inter_bold, 20.0f);
    ASSERT_TRUE(bold.exact);
    // FreeType sizes ImGui's fonts by their ascent-to-descent height, which for Inter is 1.21 em (ImGui
    // 1.90 builds it in whole pixels, rounded down).
    EXPECT_GT(bold.size, 20.0f * 1.21f - 1.0f);
    EXPECT_LT(bold.size, 20.0f * 1.21f + 0.2f);
    EXPECT_FLOAT_EQ(bold.font->FontSize, bold.size);
    for (const ImWchar c :
         {ImWchar('A'), ImWchar(0x00E9), ImWchar(0x0416), ImWchar(0x0451), ImWchar(0x2026), ImWchar(0x2039),
          ImWchar(0x203A), ImWchar(0x2116), ImWchar(0x2190), ImWchar(0x2193)}) {
        EXPECT_TRUE(has_glyph(bold, c)) << std::hex << c;
    }
    const FontRef mono = fonts_.get(FontFace::mono_regular, 13.0f);
    ASSERT_TRUE(mono.exact);
    for (const ImWchar c : {ImWchar('/'), ImWchar(0x0436), ImWchar(0x2502), ImWchar(0x254B)})
        EXPECT_TRUE(has_glyph(mono, c)) << std::hex << c;
    // The weights differ: the bold face is wider than the regular one at the same size.
    const FontRef regular = fonts_.get(FontFace::inter_regular, 20.0f);
    ASSERT_TRUE(regular.exact);
    EXPECT_LT(regular.font->CalcTextSizeA(regular.size, 1e9f, 0.0f, "Библиотека").x,
              bold.font->CalcTextSizeA(bold.size, 1e9f, 0.0f, "Библиотека").x);
    EXPECT_TRUE(log_.entries().empty()) << log_.dump();
}

// Built ahead of the first frame, the library screen's body sizes hold the quick build's characters and
// the usual punctuation, arrows and quotation marks, and nothing else of the usual ranges; characters a
// frame then shows come with the next, quick, build.
TEST_F(GuiFontsTest, ABuildAheadHoldsTheQuickCharactersAndTheUsualPunctuation) {
    fonts_.load({kDejaVu});
    fonts_.pin_ratio(1.0f);
    ASSERT_TRUE(fonts_.build_ahead());
    const FontRef ahead = fonts_.get(FontFace::inter_bold, 20.0f);
    ASSERT_TRUE(ahead.exact);
    const struct {
        ImWchar c;
        bool built;
    } kAhead[] = {
        {' ', true},     {'A', true},     {'~', true},     {0x0401, true},  {0x0410, true},  {0x044F, true},
        {0x0451, true},  {0x00A0, true},  {0x00AB, true},  {0x00BB, true},  {0x2013, true},  {0x201E, true},
        {0x2026, true},  {0x2116, true},  {0x2193, true},  {0x007F, false}, {0x00E9, false}, {0x0400, false},
        {0x0452, false}, {0x04FF, false}, {0x2012, false}, {0x2194, false},
    };
    for (const auto& row : kAhead)
        EXPECT_EQ(has_glyph(ahead, row.c), row.built) << std::hex << row.c;

    fonts_.need_text(FontFace::inter_bold, 20.0f, "café");
    ASSERT_TRUE(fonts_.build());
    const FontRef quick = fonts_.get(FontFace::inter_bold, 20.0f);
    ASSERT_TRUE(quick.exact);
    for (const ImWchar c : {ImWchar('c'), ImWchar(0x00E9), ImWchar(0x0416)})
        EXPECT_TRUE(has_glyph(quick, c)) << std::hex << c;
    EXPECT_FALSE(has_glyph(quick, 0x00E8)) << "a quick build holds what was shown, not its neighbours";
}

// Characters outside the usual ranges come at the next build: from the face when it has them, else from
// the fallback face. Characters no face has are asked for once, not at every frame.
TEST_F(GuiFontsTest, AddsCharactersOnDemandFromTheFaceOrTheFallback) {
    if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << "DejaVu Sans is not installed (fonts-dejavu-core)";
    load({kDejaVu});
    fonts_.get(FontFace::inter_regular, 15.0f);
    fonts_.build();
    EXPECT_TRUE(fonts_.fallback_path().empty()) << "the quick build goes without the fallback";

    // "ğ" (Latin Extended-A, in Inter), "☃" (only in DejaVu), "中" (in neither).
    const std::string text = "Ağ ☃ 中";
    EXPECT_FALSE(fonts_.need_text(FontFace::inter_regular, 15.0f, text));
    EXPECT_TRUE(fonts_.pending());
    fonts_.build();
    EXPECT_EQ(fonts_.fallback_path(), kDejaVu);
    const FontRef font = fonts_.get(FontFace::inter_regular, 15.0f);
    EXPECT_TRUE(has_glyph(font, 0x011F));
    EXPECT_TRUE(has_glyph(font, 0x2603));
    EXPECT_FALSE(has_glyph(font, 0x4E2D));
    EXPECT_TRUE(fonts_.need_text(FontFace::inter_regular, 15.0f, text));
    EXPECT_FALSE(fonts_.pending()) << "a character no face has must not rebuild the atlas at every frame";

    // Another face asks on its own.
    EXPECT_FALSE(fonts_.need_text(FontFace::mono_regular, 12.0f, "ğ"));
}

TEST_F(GuiFontsTest, DisplaySizesHoldOnlyTheirCharacters) {
    load({kDejaVu});
    EXPECT_FALSE(fonts_.need_text(FontFace::inter_extrabold, 150.0f, "Ж"));
    fonts_.build();
    const FontRef glyph = fonts_.get(FontFace::inter_extrabold, 150.0f);
    ASSERT_TRUE(glyph.exact);
    EXPECT_TRUE(has_glyph(glyph, 0x0416));
    EXPECT_FALSE(has_glyph(glyph, 'A'));
    EXPECT_TRUE(fonts_.need_text(FontFace::inter_extrabold, 150.0f, "Ж"));
    EXPECT_FALSE(fonts_.need_text(FontFace::inter_extrabold, 150.0f, "ЖA"));
    fonts_.build();
    EXPECT_TRUE(has_glyph(fonts_.get(FontFace::inter_extrabold, 150.0f), 'A'));
    EXPECT_LE(fonts_.atlas().TexHeight, 1024) << "a display size must not bake whole ranges";

    // The game page's glyph at ratio 2 is baked at the largest size the builder takes and drawn larger.
    EXPECT_FALSE(fonts_.need_text(FontFace::inter_extrabold, 480.0f, "ЖЩW@"));
    fonts_.build();
    const FontRef huge = fonts_.get(FontFace::inter_extrabold, 480.0f);
    ASSERT_TRUE(huge.exact);
    EXPECT_TRUE(has_glyph(huge, 0x0429));
    EXPECT_NEAR(huge.size, 480.0f * 1.21f, 2.0f);
    EXPECT_LT(huge.font->FontSize, huge.size);
}

// A display size an earlier start's first frame drew (a cover's letter) is built ahead with the body text
// sizes, so that the first frame draws it at its own size, not scaled up from the nearest text size; sizes
// and characters out of bounds are left out.
TEST_F(GuiFontsTest, ExpectedDisplaySizesAreBuiltAheadForTheFirstFrame) {
    fonts_.load({kDejaVu});
    fonts_.pin_ratio(1.0f);
    const std::vector<DisplaySize> asked = {
        {FontFace::inter_extrabold, 150, {0x0412, 0x0422, 0x0412}},
        {FontFace::inter_bold, 64, {'A'}},                        // a text size
        {FontFace::inter_bold, GuiFonts::kMaxSizePx + 1, {'A'}},  // beyond the builder
        {static_cast<FontFace>(kFontFaceCount), 100, {'A'}},
        {FontFace::inter_regular, 100, {}},
        {FontFace::inter_regular, 100, std::vector<std::uint16_t>(GuiFonts::kMaxExpectedGlyphs + 1, 'A')},
    };
    fonts_.expect_display(asked);
    const std::vector<DisplaySize> kept = {{FontFace::inter_extrabold, 150, {0x0412, 0x0422}}};
    EXPECT_EQ(fonts_.expected_display(), kept);
    ASSERT_TRUE(fonts_.build_ahead());

    // The first frame: the letter at its own size, nothing asked for that the atlas lacks.
    const FontRef letter = fonts_.get(FontFace::inter_extrabold, 150.0f);
    ASSERT_TRUE(letter.exact);
    EXPECT_TRUE(has_glyph(letter, 0x0412));
    EXPECT_TRUE(has_glyph(letter, 0x0422));
    EXPECT_TRUE(fonts_.need_text(FontFace::inter_extrabold, 150.0f, "В"));
    EXPECT_TRUE(fonts_.get(FontFace::inter_bold, 20.0f).exact) << "the body text sizes are built as before";
    EXPECT_FALSE(fonts_.build()) << "the first frame drew nothing the atlas built ahead lacks";
    EXPECT_FALSE(fonts_.get(FontFace::inter_extrabold, 100.0f).exact);
    EXPECT_EQ(fonts_.display_drawn(), kept);

    // Without them the first frame's letter is a stand-in drawn scaled.
    GuiFonts plain(files_);
    plain.load({kDejaVu});
    plain.pin_ratio(1.0f);
    ASSERT_TRUE(plain.build_ahead());
    EXPECT_FALSE(plain.get(FontFace::inter_extrabold, 150.0f).exact);
}

TEST_F(GuiFontsTest, KeepsThePinnedRatiosAndDropsSizesNobodyDraws) {
    load({kDejaVu});
    fonts_.pin_ratio(2.0f);
    fonts_.get(FontFace::inter_regular, 37.0f);
    fonts_.build();
    fonts_.build();  // the first was quick
    EXPECT_TRUE(fonts_.get(FontFace::inter_semibold, 30.0f).exact) << "15dp semibold at ratio 2";
    EXPECT_TRUE(fonts_.get(FontFace::inter_regular, 37.0f).exact);

    // Long after, a build for another reason drops the unused size but keeps the pinned ones.
    fonts_.set_frame(5000);
    fonts_.get(FontFace::inter_bold, 11.0f);
    fonts_.build();
    const std::size_t kept = fonts_.font_count();
    EXPECT_TRUE(fonts_.get(FontFace::inter_semibold, 30.0f).exact);
    EXPECT_TRUE(fonts_.get(FontFace::inter_bold, 11.0f).exact);
    EXPECT_FALSE(fonts_.get(FontFace::inter_regular, 37.0f).exact);
    EXPECT_GT(kept, 10u);

    // Unpinned, the usual sizes of ratio 2 go too.
    fonts_.unpin_ratio(2.0f);
    fonts_.set_frame(10000);
    fonts_.get(FontFace::inter_bold, 11.0f);
    fonts_.build(true);
    EXPECT_FALSE(fonts_.get(FontFace::inter_semibold, 30.0f).exact);
}

TEST_F(GuiFontsTest, WarnsOnceWithoutAFallbackAndStillDraws) {
    load({"/nonexistent/a.ttf", "/nonexistent/b.ttf"});
    fonts_.get(FontFace::inter_regular, 15.0f);
    fonts_.build();
    fonts_.build();  // the first was quick, without the fallback
    EXPECT_TRUE(log_.contains(LogLevel::Warning,
                              "gui-host: no Cyrillic fallback font found — non-Latin text may not render"))
        << log_.dump();
    EXPECT_EQ(log_.entries().size(), 1u) << log_.dump();
    EXPECT_TRUE(fonts_.fallback_path().empty());
    fonts_.build(true);
    EXPECT_TRUE(has_glyph(fonts_.get(FontFace::inter_regular, 15.0f), 0x0416));
}

// FreeType comes with its plugin: when it cannot be loaded, one line says so and the interface still draws,
// with ImGui's own font; with the plugin back the faces build.
TEST(GuiFontsWithoutFreetype, DrawWithImGuisOwnFont) {
    const velkoran::test::TempDir folder("velkoran-no-freetype");
    set_plugin_folders_for_testing({folder.path()});
    {
        LogRecorder log;
        EmbeddedFileInterface files;
        GuiFonts fonts{files};
        fonts.load({kDejaVu});
        fonts.get(FontFace::inter_regular, 15.0f);
        fonts.build();
        fonts.build();
        const FontRef font = fonts.get(FontFace::inter_regular, 15.0f);
        ASSERT_NE(font.font, nullptr);
        EXPECT_NE(font.font->FindGlyphNoFallback('A'), nullptr);
        EXPECT_EQ(log.count_starting_with(LogLevel::Warning, "plugins: velkoran-freetype cannot be loaded ("), 1)
            << log.dump();
    }
    set_plugin_folders_for_testing({});
    LogRecorder log;
    EmbeddedFileInterface files;
    GuiFonts fonts{files};
    fonts.load({kDejaVu});
    fonts.get(FontFace::inter_regular, 15.0f);
    ASSERT_TRUE(fonts.build()) << log.dump();
    const FontRef font = fonts.get(FontFace::inter_regular, 15.0f);
    EXPECT_TRUE(font.exact);
    EXPECT_TRUE(has_glyph(font, 0x0416));
}

TEST(Utf8, DecodesAndReplacesMalformedBytes) {
    const std::string text = "aЖ€\xF0\x9F\x98\x80\xFF\xC3";
    std::vector<std::uint32_t> decoded;
    for (std::size_t pos = 0; pos < text.size();)
        decoded.push_back(next_utf8(text, pos));
    EXPECT_EQ(decoded, (std::vector<std::uint32_t>{'a', 0x0416, 0x20AC, 0x1F600, 0xFFFD, 0xFFFD}));
    EXPECT_EQ(inter_face(400), FontFace::inter_regular);
    EXPECT_EQ(inter_face(500), FontFace::inter_regular);
    EXPECT_EQ(inter_face(600), FontFace::inter_semibold);
    EXPECT_EQ(inter_face(700), FontFace::inter_bold);
    EXPECT_EQ(inter_face(800), FontFace::inter_extrabold);
    EXPECT_EQ(inter_face(900), FontFace::inter_extrabold);
}

}  // namespace
}  // namespace velkoran::gui
