// The scene registry's text boxes: loading the subtitles file with its two log lines, the two boxes it
// makes (and keeps through loads and new games), the renderer and its fonts, the subtitle following the
// sounds, and the dialog lines with the line under the pointer, also with the scene scrolled.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/world/scene_registry.h"
#include "engines/tamrel/world/text_object.h"
#include "engines/tamrel/world/text_renderer.h"
#include "format_writers/game_folder_builder.h"
#include "format_writers/subtitles_writer.h"
#include "support/fake_text_rasterizer.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

using velkoran::LogLevel;
using velkoran::test::SubtitlesFileSpec;
using Record = SubtitlesFileSpec::Record;

// Five records: two are keyed by sound file names that the sound steps look up, and three are
// dialog keys. They serve as the table for most tests and for the "five records" log row.
SubtitlesFileSpec game_texts() {
    SubtitlesFileSpec spec;
    spec.records = {Record("intro.wav", u"Добро пожаловать"), Record("door.wav", u"Скрип"),
                    Record("ask_name", u"Как тебя зовут?"), Record("ask_way", u"Где выход?"),
                    Record("bye", u"Прощай")};
    return spec;
}

// Each test gets a fresh temporary folder, game builder, log recorder, resource manager and scene
// registry, so boxes and log lines never carry over between tests.
class SceneTextsTest : public ::testing::Test {
  protected:
    // Writes the subtitles file (none when absent) and opens the game's resources.
    void open_game(const std::optional<std::vector<std::uint8_t>>& subtitles) {
        // With no bytes, no subtitles resource is written, so a later load takes the "missing or
        // invalid" path.
        if (subtitles) game_.resource(kSubtitlesResource, *subtitles);
        game_.write_archives();
        // In a void helper, a failing ASSERT returns only from the helper, so the calling test
        // keeps running after it.
        ASSERT_TRUE(resources_.open(game_.dir()));
    }
    // The log lines name this resource as 'Sound\subtitres.SUB'.
    bool load() { return registry_.texts.load_subtitles(resources_, kSubtitlesResource); }
    void load_game_texts() {
        open_game(velkoran::test::subtitles_file_bytes(game_texts()));
        ASSERT_TRUE(load());
    }

    // dir_ must be declared before game_, because members are initialised in declaration order and
    // game_ builds its path from dir_.path().
    velkoran::test::TempDir dir_{"velkoran-scene-texts"};
    velkoran::test::GameFolderBuilder game_{dir_.path() / "game"};
    velkoran::test::LogRecorder log_;
    ResourceManager resources_;
    SceneRegistry registry_;
};

TEST_F(SceneTextsTest, LoadingLogsTheEntriesOrWhyNot) {
    // A spec with no records writes only the 4-byte count, which here is 0.
    const std::vector<std::uint8_t> empty = velkoran::test::subtitles_file_bytes({});
    // One record takes 132 bytes and its empty, unterminated text adds nothing, so the file is 136
    // bytes. The count of 2 needs 4 + 264 bytes, so the load must fail.
    SubtitlesFileSpec lying_spec;
    lying_spec.records = {Record("a", u"")};
    lying_spec.count = 2;
    lying_spec.last_text_ended = false;
    const std::vector<std::uint8_t> lying = velkoran::test::subtitles_file_bytes(lying_spec);
    ASSERT_EQ(empty.size(), 4u);
    ASSERT_EQ(lying.size(), 4u + 132u);
    struct Row {
        const char* what;
        std::optional<std::vector<std::uint8_t>> file;
        bool loads;
        std::int32_t level;
        const char* line;
    };
    const Row rows[] = {
        {"count 0 in 4 bytes", empty, true, LogLevel::Info,
         "load_subtitles: 'Sound\\subtitres.SUB' - 0 entries"},
        {"five records", velkoran::test::subtitles_file_bytes(game_texts()), true, LogLevel::Info,
         "load_subtitles: 'Sound\\subtitres.SUB' - 5 entries"},
        {"count 2 in 136 bytes", lying, false, LogLevel::Warning,
         "load_subtitles: 'Sound\\subtitres.SUB' missing or invalid"},
        {"no file", std::nullopt, false, LogLevel::Warning,
         "load_subtitles: 'Sound\\subtitres.SUB' missing or invalid"},
    };
    // Each row builds its own folder, resources and registry, so one row's table, boxes or log
    // lines cannot satisfy another row's checks. The recorder is made only after the resources are
    // opened.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        velkoran::test::TempDir dir;
        velkoran::test::GameFolderBuilder game(dir.path());
        if (row.file) game.resource(kSubtitlesResource, *row.file);
        game.write_archives();
        ResourceManager resources;
        ASSERT_TRUE(resources.open(dir.path()));
        SceneRegistry registry;
        velkoran::test::LogRecorder log;
        EXPECT_EQ(registry.texts.load_subtitles(resources, kSubtitlesResource), row.loads);
        EXPECT_TRUE(log.contains(row.level, row.line));
        // The table, the titres box and the dialog box are expected to exist exactly when the load
        // succeeds.
        EXPECT_EQ(registry.texts.subtitles.has_value(), row.loads);
        EXPECT_EQ(registry.texts.titres_object() != nullptr, row.loads) << "the boxes come with a table";
        EXPECT_EQ(registry.texts.dialog_object() != nullptr, row.loads);
    }
}

TEST_F(SceneTextsTest, AFailedLoadKeepsTheEarlierTable) {
    load_game_texts();
    // A load that fails under another name is expected to leave the earlier five-entry table in
    // place.
    EXPECT_FALSE(registry_.texts.load_subtitles(resources_, "Sound\\missing.SUB"));
    ASSERT_TRUE(registry_.texts.subtitles.has_value());
    EXPECT_EQ(registry_.texts.subtitles->size(), 5u);
}

TEST_F(SceneTextsTest, TheBoxesArePersistentAtTheirLayoutsAndOutliveLoadsAndNewGames) {
    // The layouts are set before loading because the boxes are placed at them when the load
    // creates them. Only x and y are checked here: 115,20 for titres and 40,580 for dialog.
    registry_.texts.titres_layout = {115, 20, 400, 0};
    registry_.texts.dialog_layout = {40, 580, 500, 60};
    load_game_texts();
    struct Row {
        StableObject* box;
        std::int32_t kind, x, y;
    };
    // Titres is expected as kind 3 and dialog as kind 4. Both sit at z 4, visible, persistent and
    // kept on a new game.
    for (const Row& row : {Row{registry_.texts.titres_object(), 3, 115, 20},
                           Row{registry_.texts.dialog_object(), 4, 40, 580}}) {
        ASSERT_NE(row.box, nullptr);
        EXPECT_EQ(row.box->kind(), row.kind);
        EXPECT_EQ(row.box->rect.left, row.x);
        EXPECT_EQ(row.box->rect.top, row.y);
        EXPECT_EQ(row.box->z, 4);
        EXPECT_EQ(row.box->cursor, 0);
        EXPECT_TRUE(row.box->visible);
        EXPECT_TRUE(row.box->persistent);
        EXPECT_TRUE(row.box->keep_on_new_game);
        EXPECT_EQ(row.box->renderer, nullptr) << "no renderer yet";
    }
    // A box moved since stays where it is; no second one is made.
    registry_.texts.titres_object()->rect.left = 7;
    // A second ensure call must neither move the box back to its layout nor add a third object.
    registry_.texts.ensure_text_objects();
    EXPECT_EQ(registry_.texts.titres_object()->rect.left, 7);
    EXPECT_EQ(registry_.object_count(), 2u);

    // Clearing for a load and then for a new game is expected to keep both boxes, since they are
    // persistent and kept on a new game.
    registry_.clear_for_load();
    registry_.clear_for_new_game();
    EXPECT_NE(registry_.texts.titres_object(), nullptr);
    EXPECT_NE(registry_.texts.dialog_object(), nullptr);
}

TEST_F(SceneTextsTest, TheRendererOpensBothFontsAndConfiguresBothBoxes) {
    // Only the dialog layout is set. The titres box keeps the registry's default layout, which is
    // expected to give a minimum width of 400.
    registry_.texts.dialog_layout = {40, 580, 500, 60};
    load_game_texts();
    velkoran::test::FakeTextRasterizer rasterizer;
    ComposeTextRenderer renderer(&rasterizer);
    // Two fonts are expected to open, the first at 16 points and the second at 18 from the given
    // path. The path is also remembered in font_path.
    registry_.texts.set_text_renderer(&renderer, "/games/x/arial.ttf");
    ASSERT_EQ(rasterizer.opened.size(), 2u);
    EXPECT_EQ(rasterizer.opened[0].point_size, 16);
    EXPECT_EQ(rasterizer.opened[1].point_size, 18);
    EXPECT_EQ(rasterizer.opened[1].path, "/games/x/arial.ttf");
    EXPECT_EQ(registry_.texts.font_path, "/games/x/arial.ttf");

    StableObject* titres = registry_.texts.titres_object();
    StableObject* dialog = registry_.texts.dialog_object();
    EXPECT_EQ(titres->renderer, &renderer);
    EXPECT_EQ(titres->font, registry_.texts.titres_font);
    EXPECT_FALSE(titres->bottom_anchored);
    EXPECT_EQ(titres->min_width, 400);
    EXPECT_EQ(dialog->font, registry_.texts.dialog_font);
    EXPECT_NE(registry_.texts.titres_font, registry_.texts.dialog_font);
    // The dialog box is bottom-anchored with a 500x60 minimum and white text. The titres box is
    // not anchored at the bottom.
    EXPECT_TRUE(dialog->bottom_anchored);
    EXPECT_EQ(dialog->min_width, 500);
    EXPECT_EQ(dialog->min_height, 60);
    EXPECT_EQ(dialog->colour, (std::array<std::uint8_t, 3>{255, 255, 255}));
}

// Without a subtitles file the boxes still come with the renderer, but nothing fills them.
TEST_F(SceneTextsTest, WithoutATableTheBoxesStayEmpty) {
    // No subtitles resource is written and nothing is loaded, yet setting a renderer is still
    // expected to create the boxes.
    open_game(std::nullopt);
    NullTextRenderer renderer;
    registry_.texts.set_text_renderer(&renderer, "arial.ttf");
    ASSERT_NE(registry_.texts.titres_object(), nullptr);
    registry_.texts.titres_show("Sound\\intro.wav", true);
    EXPECT_FALSE(registry_.texts.dialog_set("ask_name"));
    registry_.texts.dialog_show();
    EXPECT_TRUE(registry_.texts.titres_object()->text.empty());
    EXPECT_TRUE(registry_.texts.dialog_object()->text.empty());
    // An empty dialog box has no line under any point, and the hovered line stays at -1.
    EXPECT_FALSE(registry_.texts.dialog_line_at(50, 570));
    EXPECT_EQ(registry_.texts.dialog_hovered_line(), -1);
}

// The sound hooks' view of it: a started sound shows its subtitle, the end of the sound that selected it
// clears it, an unknown or unsubtitled sound leaves what is shown.
TEST_F(SceneTextsTest, TheSubtitleFollowsTheSounds) {
    // No renderer is set; the checks read only the box's text.
    load_game_texts();
    struct Step {
        const char* what;
        bool start;  // else the sound ends
        const char* sound;
        bool enabled;
        std::u16string shown;
    };
    // A start looks up the file name after the last backslash, ignoring case ("DOOR.WAV" finds
    // "door.wav"). An end clears only when its whole path, ignoring case, matches the sound that
    // selected the shown subtitle. With the option off, a start selects nothing and the earlier
    // subtitle stays.
    const Step steps[] = {
        {"a speech in a folder", true, "Sound\\Speech\\intro.wav", true, u"Добро пожаловать"},
        {"a sound without subtitle", true, "Sound\\steps.wav", true, u"Добро пожаловать"},
        {"overlapping: the later one", true, "Sound\\DOOR.WAV", true, u"Скрип"},
        {"the earlier one ends", false, "Sound\\Speech\\intro.wav", true, u"Скрип"},
        {"the later one ends", false, "Sound\\door.wav", true, u""},
        {"subtitles off", true, "Sound\\intro.wav", false, u""},
        {"on again", true, "Sound\\intro.wav", true, u"Добро пожаловать"},
        {"off: a new sound selects nothing", true, "Sound\\door.wav", false, u"Добро пожаловать"},
        {"its sound ends", false, "Sound\\intro.wav", true, u""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.start)
            registry_.texts.titres_show(step.sound, step.enabled);
        else
            registry_.texts.titres_clear(step.sound);
        // Each step refreshes before the box is read, because the checks expect the box to mirror
        // the table's current selection after a refresh.
        registry_.texts.titres_refresh();
        EXPECT_EQ(registry_.texts.titres_object()->text, step.shown);
    }
}

TEST_F(SceneTextsTest, AnotherObjectNamedLikeABoxIsLeftAlone) {
    // Objects already named "Titres" and "dialog" take the boxes' names. Loading is then expected
    // to create no boxes, and every text call becomes a no-op.
    ASSERT_TRUE(registry_.add_visible("Titres", 0, 10, true));
    ASSERT_TRUE(registry_.add_active("dialog", 0, 0, 10, 10, 0, 10, true));
    load_game_texts();
    EXPECT_EQ(registry_.texts.titres_object(), nullptr);
    EXPECT_EQ(registry_.texts.dialog_object(), nullptr);
    EXPECT_EQ(registry_.object_count(), 2u) << "no text box was made";
    registry_.texts.titres_show("intro.wav", true);
    EXPECT_FALSE(registry_.texts.dialog_set("ask_name"));
    EXPECT_FALSE(registry_.texts.dialog_line_at(50, 570));
    EXPECT_EQ(registry_.texts.dialog_hovered_line(), -1);
}

TEST_F(SceneTextsTest, DialogLinesAreShownAndHoveredAlsoWithTheSceneScrolled) {
    load_game_texts();
    velkoran::test::FakeTextRasterizer rasterizer;
    ComposeTextRenderer renderer(&rasterizer);
    registry_.texts.set_text_renderer(&renderer, "arial.ttf");
    StableObject* dialog = registry_.texts.dialog_object();
    // "ask_name" matches directly, and "Speech\ask_way" matches by its part after the backslash. A
    // key with no text adds no line and returns false.
    EXPECT_TRUE(registry_.texts.dialog_set("ask_name"));
    EXPECT_FALSE(registry_.texts.dialog_set("no_such_key")) << "no line for a key without a text";
    EXPECT_TRUE(registry_.texts.dialog_set("Speech\\ask_way"));
    EXPECT_TRUE(dialog->text.empty()) << "pending until shown";
    // Showing joins the pending lines with a newline. A second show with nothing pending leaves
    // the text as it was.
    registry_.texts.dialog_show();
    EXPECT_EQ(dialog->text, u"Как тебя зовут?\nГде выход?");
    registry_.texts.dialog_show();
    EXPECT_EQ(dialog->text, u"Как тебя зовут?\nГде выход?") << "nothing pending: unchanged";

    // The box grows upward from y 580 and each line owns half of it.
    const std::int32_t height = dialog->text_layout.height;
    ASSERT_GT(height, 8);
    const std::int32_t top = 580 - height;
    // Both scrolls expect the same rows, so the hit test does not shift with camera.scroll_x.
    for (const std::int32_t scroll : {0, 100}) {
        SCOPED_TRACE(scroll);
        registry_.camera.scroll_x = scroll;
        struct Row {
            std::int32_t x, y;
            bool over;
            std::int32_t line;
        };
        for (const Row& row : {Row{60, top + height / 4, true, 0}, Row{60, top + 3 * height / 4, true, 1},
                               Row{60, 590, false, -1}, Row{30, top + height / 4, false, -1},
                               Row{60, top, false, -1}, Row{60, 579, true, 1}}) {
            // A hit test also records the hovered line that is read next, and a miss resets it to
            // -1.
            EXPECT_EQ(registry_.texts.dialog_line_at(row.x, row.y), row.over) << row.x << "," << row.y;
            EXPECT_EQ(registry_.texts.dialog_hovered_line(), row.line) << row.x << "," << row.y;
        }
    }
    // Setting no key returns false and empties the box, leaving zero lines.
    EXPECT_FALSE(registry_.texts.dialog_set(std::nullopt));
    EXPECT_TRUE(dialog->text.empty());
    EXPECT_EQ(dialog->line_count, 0);
}

}  // namespace
}  // namespace tamrel
