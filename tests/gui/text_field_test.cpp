/*
 * Tests TextField against UTF-8 text: caret moves and deletions step over whole multi-byte
 * characters, typed text drops control characters and stays within kMaxBytes, and Shift and Ctrl
 * keys build and consume a selection. Ctrl+C, Ctrl+X and Ctrl+V go through SDL's clipboard. on_key
 * reports through KeyResult whether a key moved the caret, changed the text, submitted or was
 * ignored; letters are typed only through insert. Caret and selection bounds are byte offsets into
 * text(), so expectations are written as sizes of std::string prefixes.
 */
#include "gui/text_field.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkoran::gui {
namespace {

using Key = TextField::KeyResult;

// Editing moves by whole characters: Cyrillic letters are two bytes, the euro sign three.
TEST(TextFieldTest, EditsAndMovesByWholeCharacters) {
    TextField field;
    // "Жук€" is 2+2+2+3 = 9 bytes, and insert leaves the caret after it at 9.
    EXPECT_TRUE(field.insert("Жук€"));
    EXPECT_EQ(field.caret(), field.text().size());
    EXPECT_EQ(field.on_key(SDLK_LEFT, KMOD_NONE), Key::moved);
    // One Left steps back over the three-byte euro sign, from 9 to 6.
    EXPECT_EQ(field.caret(), std::string("Жук").size());
    // Backspace takes the two-byte "к" before the caret, leaving the caret at 4 just before "€".
    EXPECT_EQ(field.on_key(SDLK_BACKSPACE, KMOD_NONE), Key::changed);
    EXPECT_EQ(field.text(), "Жу€");
    // Delete takes the character after the caret, here the euro sign.
    EXPECT_EQ(field.on_key(SDLK_DELETE, KMOD_NONE), Key::changed);
    EXPECT_EQ(field.text(), "Жу");
    EXPECT_EQ(field.on_key(SDLK_DELETE, KMOD_NONE), Key::ignored) << "nothing after the caret";
    EXPECT_EQ(field.on_key(SDLK_HOME, KMOD_NONE), Key::moved);
    EXPECT_EQ(field.on_key(SDLK_BACKSPACE, KMOD_NONE), Key::ignored) << "nothing before the caret";
    // At offset 0 Left cannot move, so it reports ignored rather than moved.
    EXPECT_EQ(field.on_key(SDLK_LEFT, KMOD_NONE), Key::ignored);
    EXPECT_TRUE(field.insert("a"));
    EXPECT_EQ(field.text(), "aЖу");
    EXPECT_EQ(field.on_key(SDLK_RIGHT, KMOD_NONE), Key::moved);
    // Right steps over the two-byte "Ж": from 1 to 3.
    EXPECT_EQ(field.caret(), std::string("aЖ").size());
    EXPECT_EQ(field.on_key(SDLK_END, KMOD_NONE), Key::moved);
    EXPECT_EQ(field.on_key(SDLK_RIGHT, KMOD_NONE), Key::ignored);
    // Both Return and keypad Enter submit, and neither changes the text.
    EXPECT_EQ(field.on_key(SDLK_RETURN, KMOD_NONE), Key::submitted);
    EXPECT_EQ(field.on_key(SDLK_KP_ENTER, KMOD_NONE), Key::submitted);
    EXPECT_EQ(field.on_key(SDLK_a, KMOD_NONE), Key::ignored) << "letters arrive as typed text";
    EXPECT_EQ(field.text(), "aЖу");
}

// Typed text loses control characters; a set text puts the caret at its end; the length is capped at a
// character boundary.
TEST(TextFieldTest, TypedTextIsCleanedAndCapped) {
    TextField field;
    // Input made only of control characters (0x7f among them) inserts nothing, so insert returns
    // false.
    EXPECT_FALSE(field.insert("\n\t\x7f"));
    // Control characters are dropped from mixed text, and insert returns true because something
    // was left.
    EXPECT_TRUE(field.insert("a\nb\tc"));
    EXPECT_EQ(field.text(), "abc");
    field.set_text("путь");
    EXPECT_EQ(field.caret(), field.text().size());

    // Two-byte "ё" repeated until just past kMaxBytes, so set_text has to shorten it.
    std::string long_text;
    while (long_text.size() < TextField::kMaxBytes + 10)
        long_text += "ё";
    field.set_text(long_text);
    // set_text keeps at most kMaxBytes, cutting between characters.
    EXPECT_LE(field.text().size(), TextField::kMaxBytes);
    EXPECT_EQ(field.text().size() % 2, 0u) << "no half character";
    EXPECT_FALSE(field.insert("x")) << "full";
    // Backspace frees two bytes, one "ё".
    field.on_key(SDLK_BACKSPACE, KMOD_NONE);
    // insert returns false here, and the room freed above is still there for the single "x" that
    // follows.
    EXPECT_FALSE(field.insert("€ё")) << "a character that does not fit whole is not typed";
    EXPECT_TRUE(field.insert("x"));
}

// The selection: keys that make, grow, drop and replace it, one case per row from "путь/к/игре" with
// the caret at its end.
TEST(TextFieldTest, SelectsAndReplacesTheSelection) {
    const std::string start = "путь/к/игре";
    // Byte offsets: the path is 8+1+2+1+8 = 20 bytes and "путь/к/" is 12.
    const std::size_t end = start.size();
    const std::size_t before_game = std::string("путь/к/").size();
    struct Step {
        SDL_Keycode key;
        Uint16 mod;
        const char* typed;  // inserted after the key when not null
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string text;
        std::size_t selection_start;
        std::size_t selection_end;
    };
    // Worked offsets: "дом" is 6 bytes, so after replacing everything the caret sits at 6 with an
    // empty selection; two Shift+Left steps back over "ре" to 16; Home then Shift+End then
    // Shift+Left leaves 0 to 18; four Shift+Left select "игре" from 12, which Backspace removes.
    // Either Shift key counts.
    const Case cases[] = {
        {"Ctrl+A selects everything", {{SDLK_a, KMOD_LCTRL, nullptr}}, start, 0, end},
        {"typing replaces the selection", {{SDLK_a, KMOD_LCTRL, "дом"}}, "дом", 6, 6},
        {"Shift+Left grows by characters",
         {{SDLK_LEFT, KMOD_LSHIFT, nullptr}, {SDLK_LEFT, KMOD_RSHIFT, nullptr}},
         start,
         end - 4,
         end},
        {"Shift+Home selects to the start", {{SDLK_HOME, KMOD_LSHIFT, nullptr}}, start, 0, end},
        {"Left without Shift drops it at its start",
         {{SDLK_HOME, KMOD_LSHIFT, nullptr}, {SDLK_LEFT, KMOD_NONE, nullptr}},
         start,
         0,
         0},
        {"Right without Shift drops it at its end",
         {{SDLK_a, KMOD_LCTRL, nullptr}, {SDLK_RIGHT, KMOD_NONE, nullptr}},
         start,
         end,
         end},
        {"Shift+Right shrinks it back",
         {{SDLK_HOME, KMOD_NONE, nullptr},
          {SDLK_END, KMOD_LSHIFT, nullptr},
          {SDLK_LEFT, KMOD_LSHIFT, nullptr}},
         start,
         0,
         end - 2},
        {"Backspace removes the selection only",
         {{SDLK_LEFT, KMOD_LSHIFT, nullptr},
          {SDLK_LEFT, KMOD_LSHIFT, nullptr},
          {SDLK_LEFT, KMOD_LSHIFT, nullptr},
          {SDLK_LEFT, KMOD_LSHIFT, nullptr},
          {SDLK_BACKSPACE, KMOD_NONE, nullptr}},
         "путь/к/",
         before_game,
         before_game},
        {"Delete removes it too",
         {{SDLK_a, KMOD_LCTRL, nullptr}, {SDLK_DELETE, KMOD_NONE, nullptr}},
         "",
         0,
         0},
        {"Ctrl+X cuts it", {{SDLK_a, KMOD_LCTRL, nullptr}, {SDLK_x, KMOD_LCTRL, nullptr}}, "", 0, 0},
        {"Ctrl+C keeps it", {{SDLK_a, KMOD_LCTRL, nullptr}, {SDLK_c, KMOD_LCTRL, nullptr}}, start, 0, end},
        {"a letter without Ctrl is typed text, not a command",
         {{SDLK_a, KMOD_NONE, nullptr}},
         start,
         end,
         end},
    };
    for (const Case& c : cases) {
        // Labels any failure in the loop with the row's name.
        SCOPED_TRACE(c.name);
        TextField field;
        // Each row starts from the same text, with the caret at its end and nothing selected.
        field.set_text(start);
        EXPECT_FALSE(field.has_selection());
        for (const Step& step : c.steps) {
            // The key's result is not checked here; only the final text and selection bounds are.
            field.on_key(step.key, step.mod);
            if (step.typed != nullptr) field.insert(step.typed);
        }
        EXPECT_EQ(field.text(), c.text);
        // With no selection both bounds equal the caret.
        EXPECT_EQ(field.selection_start(), c.selection_start);
        EXPECT_EQ(field.selection_end(), c.selection_end);
    }
}

// Ctrl+C and Ctrl+X put the selection on SDL's clipboard, Ctrl+V puts its first line over the selection;
// a pointer places the caret on a character boundary and, extending, selects.
TEST(TextFieldTest, ClipboardAndPointer) {
    // The clipboard needs SDL's video subsystem; where it cannot start, the test is skipped rather
    // than failed.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "SDL video cannot start: " << SDL_GetError();
    TextField field;
    field.set_text("/root/Игры");
    // place_caret with false moves the caret and drops any selection; with true it extends the
    // selection from where the caret was.
    field.place_caret(std::string("/root/").size(), false);
    field.place_caret(field.text().size(), true);
    EXPECT_EQ(field.selected(), "Игры");
    // Copy writes the clipboard but reports ignored, since the field itself does not change.
    EXPECT_EQ(field.on_key(SDLK_c, KMOD_LCTRL), TextField::KeyResult::ignored);
    char* copied = SDL_GetClipboardText();
    EXPECT_STREQ(copied, "Игры");
    SDL_free(copied);

    // A two-line clipboard: pasting takes only the part before the newline.
    SDL_SetClipboardText("/games/Квест\nsecond line");
    field.select_all();
    EXPECT_EQ(field.on_key(SDLK_v, KMOD_RCTRL), TextField::KeyResult::changed);
    EXPECT_EQ(field.text(), "/games/Квест");
    EXPECT_EQ(field.on_key(SDLK_x, KMOD_LCTRL), TextField::KeyResult::ignored) << "nothing selected";

    // One byte into the two-byte "К", the caret snaps back to the start of that character.
    field.place_caret(std::string("/games/К").size() - 1, false);  // inside "К"
    EXPECT_EQ(field.caret(), std::string("/games/").size());
    EXPECT_FALSE(field.has_selection());
    // An offset past the end is clamped to the text's end while extending.
    field.place_caret(1000, true);
    EXPECT_EQ(field.selected(), "Квест");
    // Cut removes the selection and reports changed; with nothing selected it was ignored above.
    EXPECT_EQ(field.on_key(SDLK_x, KMOD_LCTRL), TextField::KeyResult::changed);
    EXPECT_EQ(field.text(), "/games/");
    copied = SDL_GetClipboardText();
    EXPECT_STREQ(copied, "Квест");
    SDL_free(copied);
    // Pairs with the SDL_InitSubSystem call at the start of the test.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
}  // namespace velkoran::gui
