#include "gui/text_field.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

namespace velkoran::gui {
namespace {

using Key = TextField::KeyResult;

// Editing moves by whole characters: Cyrillic letters are two bytes, the euro sign three.
TEST(TextFieldTest, EditsAndMovesByWholeCharacters) {
    TextField field;
    EXPECT_TRUE(field.insert("Жук€"));
    EXPECT_EQ(field.caret(), field.text().size());
    EXPECT_EQ(field.on_key(SDLK_LEFT, KMOD_NONE), Key::moved);
    EXPECT_EQ(field.caret(), std::string("Жук").size());
    EXPECT_EQ(field.on_key(SDLK_BACKSPACE, KMOD_NONE), Key::changed);
    EXPECT_EQ(field.text(), "Жу€");
    EXPECT_EQ(field.on_key(SDLK_DELETE, KMOD_NONE), Key::changed);
    EXPECT_EQ(field.text(), "Жу");
    EXPECT_EQ(field.on_key(SDLK_DELETE, KMOD_NONE), Key::ignored) << "nothing after the caret";
    EXPECT_EQ(field.on_key(SDLK_HOME, KMOD_NONE), Key::moved);
    EXPECT_EQ(field.on_key(SDLK_BACKSPACE, KMOD_NONE), Key::ignored) << "nothing before the caret";
    EXPECT_EQ(field.on_key(SDLK_LEFT, KMOD_NONE), Key::ignored);
    EXPECT_TRUE(field.insert("a"));
    EXPECT_EQ(field.text(), "aЖу");
    EXPECT_EQ(field.on_key(SDLK_RIGHT, KMOD_NONE), Key::moved);
    EXPECT_EQ(field.caret(), std::string("aЖ").size());
    EXPECT_EQ(field.on_key(SDLK_END, KMOD_NONE), Key::moved);
    EXPECT_EQ(field.on_key(SDLK_RIGHT, KMOD_NONE), Key::ignored);
    EXPECT_EQ(field.on_key(SDLK_RETURN, KMOD_NONE), Key::submitted);
    EXPECT_EQ(field.on_key(SDLK_KP_ENTER, KMOD_NONE), Key::submitted);
    EXPECT_EQ(field.on_key(SDLK_a, KMOD_NONE), Key::ignored) << "letters arrive as typed text";
    EXPECT_EQ(field.text(), "aЖу");
}

// Typed text loses control characters; a set text puts the caret at its end; the length is capped at a
// character boundary.
TEST(TextFieldTest, TypedTextIsCleanedAndCapped) {
    TextField field;
    EXPECT_FALSE(field.insert("\n\t\x7f"));
    EXPECT_TRUE(field.insert("a\nb\tc"));
    EXPECT_EQ(field.text(), "abc");
    field.set_text("путь");
    EXPECT_EQ(field.caret(), field.text().size());

    std::string long_text;
    while (long_text.size() < TextField::kMaxBytes + 10)
        long_text += "ё";
    field.set_text(long_text);
    EXPECT_LE(field.text().size(), TextField::kMaxBytes);
    EXPECT_EQ(field.text().size() % 2, 0u) << "no half character";
    EXPECT_FALSE(field.insert("x")) << "full";
    field.on_key(SDLK_BACKSPACE, KMOD_NONE);
    EXPECT_FALSE(field.insert("€ё")) << "a character that does not fit whole is not typed";
    EXPECT_TRUE(field.insert("x"));
}

}  // namespace
}  // namespace velkoran::gui
