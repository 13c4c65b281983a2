// The first family's demo game: the tool that writes it, its files read back by the engine's own readers,
// and the game played as a player would, started through direct mode's launch steps.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/bootstrap.h"
#include "backends/audio/audio_backend.h"
#include "backends/backend.h"
#include "backends/graphics/sdl_graphics_backend.h"
#include "contracts/engine_registry.h"
#include "engines/tamrel/resources/anim_frame.h"
#include "engines/tamrel/resources/decoded_image.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/scene_mask.h"
#include "engines/tamrel/tamrel_engine_plugin.h"
#include "engines/tamrel/world/subtitle_table.h"
#include "engines/vrlenk/gorvath_engine_plugin.h"
#include "format_writers/audio_signals.h"
#include "format_writers/script_folder_writer.h"
#include "format_writers/tamrel_demo_game.h"
#include "platform/reading_time.h"
#include "support/deadline.h"
#include "support/env_guard.h"
#include "support/fake_frame_hook.h"
#include "support/folder_bytes.h"
#include "support/log_recorder.h"
#include "support/offscreen.h"
#include "support/png_file.h"
#include "support/script_processes.h"
#include "support/sdl_events.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"
#include "support/virtual_pad.h"

namespace {

namespace fs = std::filesystem;
namespace demo = velkoran::test::tamrel_demo;
using velkoran::test::folder_bytes;
using velkoran::test::TempDir;

std::uintmax_t file_bytes(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::path shots_dir() {
    return TAMREL_DEMO_SHOTS_DIR;
}

TEST(TamrelDemoToolTest, WritesTheGameAndTheSameBytesWhenRunAgain) {
    const auto help = velkoran::test::run_tool(TAMREL_DEMO_PATH, {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.output.find("usage: tamrel-demo OUT_DIR"), std::string::npos) << help.output;
    EXPECT_EQ(velkoran::test::run_tool(TAMREL_DEMO_PATH, {}).exit_code, 2);

    TempDir dir;
    // Installed, the tool is velkoran-tamrel-demo: its usage and its lines name that command.
    const fs::path installed_name = dir.path() / "velkoran-tamrel-demo";
    fs::create_symlink(fs::absolute(TAMREL_DEMO_PATH), installed_name);
    const auto installed_help = velkoran::test::run_tool(installed_name.string(), {"--help"});
    EXPECT_NE(installed_help.output.find("usage: velkoran-tamrel-demo OUT_DIR"), std::string::npos)
        << installed_help.output;
    EXPECT_EQ(installed_help.output.find("usage: tamrel-demo"), std::string::npos) << installed_help.output;
    const auto installed_run =
        velkoran::test::run_tool(installed_name.string(), {(dir.path() / "d").string()});
    EXPECT_NE(installed_run.output.find("velkoran-tamrel-demo: wrote the demo game"), std::string::npos)
        << installed_run.output;
    const fs::path game = dir.path() / "demo";
    const auto first = velkoran::test::run_tool(TAMREL_DEMO_PATH, {game.string()});
    ASSERT_EQ(first.exit_code, 0) << first.output;
    for (const char* name : {"init.py", "Scripts/level1.py", "Scripts/level2.py", "Scripts/Menu.py",
                             "block0.rss", "Pics/meadow.tif", "Pics/menu.tif", "Masks/meadow.tif",
                             "Masks/small/meadow.tif", demo::kMarkerFile})
        EXPECT_TRUE(fs::is_regular_file(game / name)) << name;
    // The cover the launcher shows on its tile: a picture of the cover's proportions, not of one colour.
    const std::optional<velkoran::test::RgbaImage> cover = velkoran::test::read_png(game / demo::kCoverFile);
    ASSERT_TRUE(cover.has_value());
    EXPECT_EQ(cover->width * 4, cover->height * 3);
    EXPECT_NE(std::set<std::uint8_t>(cover->rgba.begin(), cover->rgba.end()).size(), 1u);

    // The scripts are as the games ship them: Windows-1251 comments, tabs, Python 1.5 print statements.
    const std::string init = read_file(game / "init.py");
    EXPECT_NE(init.find(velkoran::test::to_cp1251("# Демо: общая часть игры")), std::string::npos);
    EXPECT_EQ(init.find("\xD0"), std::string::npos) << "no UTF-8 Cyrillic";
    EXPECT_NE(init.find("\t\tprint \"demo: arrived\", x, y\n"), std::string::npos);
    EXPECT_NE(read_file(game / "Scripts/level1.py").find("\tprint \"demo: door\"\n"), std::string::npos);

    const std::map<std::string, std::string> written = folder_bytes(game);
    const auto again = velkoran::test::run_tool(TAMREL_DEMO_PATH, {game.string()});
    ASSERT_EQ(again.exit_code, 0) << again.output;
    EXPECT_TRUE(folder_bytes(game) == written) << "a second run over its own folder writes the same bytes";
}

TEST(TamrelDemoToolTest, RefusesAFolderItDidNotMake) {
    struct Case {
        const char* name;
        const char* user_file;  // what the user has, relative to a temporary folder
        const char* target;     // where the demo is asked to go
    };
    const Case cases[] = {{"a folder with a file of the user", "demo/notes.txt", "demo"},
                          {"a folder whose only content is a game script", "demo/init.py", "demo"},
                          {"a file where the folder would go", "demo", "demo"},
                          {"a folder below a file", "demo", "demo/below"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path user = dir.write(c.user_file, "mine");
        const fs::path target = dir / c.target;
        const auto run = velkoran::test::run_tool(TAMREL_DEMO_PATH, {target.string()});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(run.output.starts_with("tamrel-demo: ")) << run.output;
        EXPECT_EQ(read_file(user), "mine") << "the user's file is left as it was";
        EXPECT_FALSE(fs::exists(target / "block0.rss"));
    }
}

// The colour of a decoded pixel (B, G, R, A bytes) as RGBA bytes.
void put_pixel(velkoran::test::RgbaImage& sheet, std::int32_t x, std::int32_t y, const std::uint8_t* bgra) {
    if (bgra[3] == 0 || x < 0 || y < 0 || x >= sheet.width || y >= sheet.height) return;
    std::uint8_t* out = &sheet.rgba[(static_cast<std::size_t>(y) * sheet.width + x) * 4];
    out[0] = bgra[2];
    out[1] = bgra[1];
    out[2] = bgra[0];
    out[3] = 255;
}

class TamrelDemoGameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(demo::write_demo_game(dir_.path(), &error)) << error;
        ASSERT_TRUE(resources_.open(dir_.path()));
    }

    std::shared_ptr<tamrel::mult::MultReader> mult(const std::string& name) {
        std::shared_ptr<tamrel::mult::MultReader> reader = resources_.load_mult(name);
        EXPECT_NE(reader, nullptr) << name;
        if (reader != nullptr) {
            EXPECT_TRUE(reader->load_all_chunks()) << name;
        }
        return reader;
    }

    TempDir dir_;
    tamrel::ResourceManager resources_;
};

TEST_F(TamrelDemoGameTest, TheEngineReadsEveryPictureMaskAndSound) {
    struct Picture {
        const char* name;
        std::int32_t width;
        std::int32_t height;
    };
    for (const Picture& p : {Picture{"Pics\\room.tif", demo::kRoomWidth, demo::kHeight},
                             Picture{"Pics\\meadow.tif", demo::kMeadowWidth, demo::kHeight},
                             Picture{"Pics\\menu.tif", demo::kRoomWidth, demo::kHeight}}) {
        SCOPED_TRACE(p.name);
        const auto bytes = resources_.LoadResource(p.name);
        ASSERT_TRUE(bytes.has_value());
        const auto image = tamrel::decode_tiff_bgra(bytes->data(), bytes->size());
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, p.width);
        EXPECT_EQ(image->height, p.height);
    }
    EXPECT_GE(resources_.find("Pics\\room.tif"), 0) << "the room is archived";
    EXPECT_LT(resources_.find("Pics\\meadow.tif"), 0) << "the meadow lies loose";

    for (const Picture& m : {Picture{"Masks\\room.tif", demo::kRoomWidth, demo::kHeight},
                             Picture{"Masks\\meadow.tif", demo::kMeadowWidth, demo::kHeight}}) {
        SCOPED_TRACE(m.name);
        const auto full_bytes = resources_.LoadResource(m.name);
        const auto small_bytes = resources_.LoadResource(tamrel::small_mask_name(m.name));
        ASSERT_TRUE(full_bytes && small_bytes);
        const auto full = tamrel::decode_mask_tiff(full_bytes->data(), full_bytes->size());
        const auto small = tamrel::decode_mask_tiff(small_bytes->data(), small_bytes->size());
        ASSERT_TRUE(full && small);
        EXPECT_EQ(full->width, m.width);
        EXPECT_EQ(small->width, m.width / 4);
        EXPECT_EQ(small->height, m.height / 4);
        auto at = [&](std::int32_t x, std::int32_t y) {
            return full->values[static_cast<std::size_t>(y) * full->width + x];
        };
        EXPECT_NE(at(demo::kStartX, demo::kStartY), 255) << "the entry point is walkable";
        EXPECT_EQ(at(demo::kStartX, 100), 255) << "the wall and the sky are not";
    }

    const auto table = tamrel::read_subtitles(resources_, "Sound\\subtitres.SUB");
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->find_by_name("Sound\\Speech\\hello.wav"),
              std::u16string_view(u"Здравствуй, внучек! Заходи, не стой в дверях."));
    EXPECT_EQ(table->find("ask2"), std::u16string_view(u"Извини, дедушка, я спешу."));

    // A notice (the game saved, loaded, or could not) is its line shown while its chime sounds: the chime
    // lasts as long as the line takes to read, by the rule of the program's own notices.
    for (const char* notice : {"saved.wav", "unsaved.wav", "loaded.wav", "nosave.wav"}) {
        SCOPED_TRACE(notice);
        const std::string name = std::string("Sound\\") + notice;
        const auto line = table->find_by_name(name);
        ASSERT_TRUE(line.has_value());
        const auto wav = resources_.LoadResource(name);
        ASSERT_TRUE(wav.has_value());
        const std::string bytes(wav->begin(), wav->end());
        const std::size_t data = bytes.find("data");
        ASSERT_NE(data, std::string::npos);
        ASSERT_LE(data + 8, bytes.size());
        const std::uint32_t data_bytes =
            static_cast<std::uint8_t>(bytes[data + 4]) | static_cast<std::uint8_t>(bytes[data + 5]) << 8 |
            static_cast<std::uint8_t>(bytes[data + 6]) << 16 |
            static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[data + 7])) << 24;
        const std::uint64_t sound_ms = std::uint64_t{data_bytes} / 2 * 1000 / 22050;  // 16-bit mono
        EXPECT_GE(sound_ms, velkoran::ReadingTime::show_ms_for(line->size())) << "long enough to read";
        EXPECT_GE(sound_ms, 2600u);
    }

    const auto speech = resources_.LoadResource("Sound\\Speech\\hello.wav");
    ASSERT_TRUE(speech.has_value());
    ASSERT_GT(speech->size(), 44u);
    EXPECT_EQ(std::string(speech->begin(), speech->begin() + 4), "RIFF");
    EXPECT_EQ((*speech)[speech->size() - 2], 0xFF) << "a lip-sync trailer ends the speech";
    EXPECT_EQ((*speech)[speech->size() - 1], 0xFE);
}

// Every animation decoded and laid out on one sheet (demo-shots/sprites.png) to look at.
TEST_F(TamrelDemoGameTest, EveryAnimationDecodesAndFeedsItsObject) {
    struct Anim {
        std::string name;
        std::uint32_t chunks;
        const char* entry;  // the object or hero its entries feed
    };
    std::vector<Anim> anims = {{"Heroes\\Brenko\\stop.mult", 1, "brenko"}};
    for (int d = 0; d < 8; ++d)
        anims.push_back({"Heroes\\Brenko\\walk" + std::to_string(d) + ".mult", demo::kWalkFrames, "brenko"});
    anims.insert(anims.end(), {{"Anim\\grandpa.mult", 4, "grandpa"},
                               {"Anim\\door.mult", 3, "door"},
                               {"Anim\\lamp.mult", 1, "lamp"},
                               {"Anim\\clock.mult", 2, "wallclock"},
                               {"Interface\\arrow.mult", 1, "Cursor"},
                               {"Interface\\hand.mult", 1, "Cursor"},
                               {"Interface\\exit.mult", 1, "Cursor"},
                               {"Interface\\toolbar.mult", 1, "bar"},
                               {"Interface\\key.mult", 1, "key"},
                               {"Interface\\apple.mult", 1, "apple"}});

    velkoran::test::RgbaImage sheet{1580, 2500, {}};
    sheet.rgba.assign(static_cast<std::size_t>(sheet.width) * sheet.height * 4, 0);
    for (std::size_t i = 0; i < sheet.rgba.size(); i += 4) {
        sheet.rgba[i] = 200;
        sheet.rgba[i + 1] = 210;
        sheet.rgba[i + 2] = 220;
        sheet.rgba[i + 3] = 255;
    }
    std::int32_t top = 8;
    for (const Anim& anim : anims) {
        SCOPED_TRACE(anim.name);
        const auto reader = mult(anim.name);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->chunk_count(), anim.chunks);
        std::int32_t column = 0;
        std::int32_t tallest = 0;
        for (std::int32_t chunk = 1; chunk <= static_cast<std::int32_t>(reader->chunk_count()); ++chunk) {
            for (int position = 0; position < reader->entry_count(chunk); ++position) {
                const tamrel::mult::MultEntry* entry = reader->entry(chunk, position);
                ASSERT_NE(entry, nullptr);
                EXPECT_EQ(entry->name, anim.entry);
                const tamrel::DecodedImage image =
                    tamrel::decode_entry_to_bgra(*entry, reader->palette().data(), reader->palette().size());
                ASSERT_EQ(image.width, entry->width);
                tallest = std::max(tallest, image.height);
                std::size_t opaque = 0;
                std::int32_t lowest = -1;
                for (std::int32_t y = 0; y < image.height; ++y)
                    for (std::int32_t x = 0; x < image.width; ++x) {
                        const std::uint8_t* px =
                            &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
                        opaque += px[3] != 0;
                        if (px[3] != 0) lowest = y;
                        put_pixel(sheet, 8 + column * 120 + x, top + y, px);
                    }
                EXPECT_GT(opaque, 0u);
                if (anim.entry == std::string("brenko")) {
                    EXPECT_LT(opaque, static_cast<std::size_t>(image.width * image.height) / 2)
                        << "a person, not a block";
                    // The engine stands a hero's frame on his feet point: the feet are its bottom rows, and
                    // a stride is both values of the pair (two different ones place the frame by itself).
                    EXPECT_GE(lowest, image.height - 5) << "feet above the frame's bottom";
                    EXPECT_EQ(entry->offset_x, entry->offset_y) << "chunk " << chunk;
                    if (anim.chunks > 1) {
                        EXPECT_EQ(entry->offset_x, demo::kWalkStride) << "chunk " << chunk;
                    }
                }
                ++column;
            }
        }
        top += tallest + 8;
    }
    EXPECT_TRUE(velkoran::test::write_review_shot(shots_dir() / "sprites.png", sheet));
}

// Which way the hero looks in a picture of him, told from his eyes and mouth (the one colour the demo
// gives only them) against the middle of his shirt, or from hair all over his head when they are hidden.
enum class Facing { Right, Left, Viewer, Away, Unknown };

const char* facing_name(Facing facing) {
    switch (facing) {
        case Facing::Right:
            return "right";
        case Facing::Left:
            return "left";
        case Facing::Viewer:
            return "towards the viewer";
        case Facing::Away:
            return "away";
        default:
            return "nowhere to tell";
    }
}

// `rgb(x, y)` gives the pixel's colour as 0xRRGGBB, or none outside the picture or where it is clear.
template <typename Pixel>
Facing facing_in(int width, int height, Pixel rgb) {
    const auto near = [](std::uint32_t colour, int r, int g, int b, int tolerance) {
        return std::abs(static_cast<int>((colour >> 16) & 0xFF) - r) <= tolerance &&
               std::abs(static_cast<int>((colour >> 8) & 0xFF) - g) <= tolerance &&
               std::abs(static_cast<int>(colour & 0xFF) - b) <= tolerance;
    };
    // The shirt's box; the head is the rows above it, as tall as the shirt is wide.
    int left = width, right = -1, top = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (const std::optional<std::uint32_t> c = rgb(x, y); c && near(*c, 200, 40, 40, 14)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
            }
    if (right < left) return Facing::Unknown;
    const int centre = (left + right) / 2;
    const int shirt = right - left + 1;
    long face_x = 0;
    int face = 0;
    int hair = 0;
    for (int y = std::max(0, top - shirt * 3 / 2); y < top; ++y)
        for (int x = std::max(0, left - shirt / 2); x < std::min(width, right + shirt / 2); ++x) {
            const std::optional<std::uint32_t> c = rgb(x, y);
            if (!c) continue;
            if (near(*c, 30, 20, 20, 10)) {
                face_x += x - centre;
                ++face;
            } else if (near(*c, 92, 56, 28, 12)) {
                ++hair;
            }
        }
    if (face == 0) return hair > 0 ? Facing::Away : Facing::Unknown;
    const double mean = static_cast<double>(face_x) / face;
    if (mean > shirt / 8.0) return Facing::Right;
    if (mean < -shirt / 8.0) return Facing::Left;
    return Facing::Viewer;
}

// The family numbers its walk sets counter-clockwise from east: walking east and the diagonals beside it
// the hero shows his right-facing profile, north his back, west his left-facing profile, south his face.
TEST_F(TamrelDemoGameTest, TheHeroFacesTheWayEachWalkSetGoes) {
    const Facing expected[8] = {Facing::Right, Facing::Right, Facing::Away,   Facing::Left,
                                Facing::Left,  Facing::Left,  Facing::Viewer, Facing::Right};
    const auto facing_of_entry = [](tamrel::mult::MultReader& reader, std::int32_t chunk) {
        const tamrel::mult::MultEntry* entry = reader.entry(chunk, 0);
        if (entry == nullptr) return Facing::Unknown;
        const tamrel::DecodedImage image =
            tamrel::decode_entry_to_bgra(*entry, reader.palette().data(), reader.palette().size());
        return facing_in(image.width, image.height, [&](int x, int y) -> std::optional<std::uint32_t> {
            const std::uint8_t* px = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
            if (px[3] == 0) return std::nullopt;
            return std::uint32_t{px[2]} << 16 | std::uint32_t{px[1]} << 8 | px[0];
        });
    };
    for (int d = 0; d < 8; ++d) {
        const auto reader = mult("Heroes\\Brenko\\walk" + std::to_string(d) + ".mult");
        ASSERT_NE(reader, nullptr);
        for (std::int32_t chunk = 1; chunk <= static_cast<std::int32_t>(reader->chunk_count()); ++chunk)
            EXPECT_STREQ(facing_name(facing_of_entry(*reader, chunk)), facing_name(expected[d]))
                << "walk set " << d << ", frame " << chunk;
    }
    const auto stop = mult("Heroes\\Brenko\\stop.mult");
    ASSERT_NE(stop, nullptr);
    EXPECT_STREQ(facing_name(facing_of_entry(*stop, 1)), facing_name(Facing::Viewer)) << "standing";
}

// The sound device as the game has it, keeping the voices it started: whether any still plays tells when
// all that was played so far has been mixed.
class VoiceKeepingAudio final : public velkoran::IAudioBackend {
  public:
    explicit VoiceKeepingAudio(std::unique_ptr<velkoran::IAudioBackend> device)
        : device_(std::move(device)) {}

    bool any_playing() {
        return std::any_of(voices_.begin(), voices_.end(),
                           [&](int voice) { return device_->is_playing(voice); });
    }

    bool init(bool audible, int sample_rate, int voices) override {
        return device_->init(audible, sample_rate, voices);
    }
    void shutdown() override { device_->shutdown(); }
    void update() override { device_->update(); }
    bool is_initialized() const override { return device_->is_initialized(); }
    std::string description() const override { return device_->description(); }
    velkoran::AudioClip* open_clip(const void* data, std::uint32_t size, bool loop,
                                   velkoran::AudioEndCallback on_end, void* user) override {
        return device_->open_clip(data, size, loop, on_end, user);
    }
    int play(velkoran::AudioClip* clip, int volume) override {
        const int voice = device_->play(clip, volume);
        if (voice != 0) voices_.push_back(voice);
        return voice;
    }
    void set_volume(int voice, int volume) override { device_->set_volume(voice, volume); }
    void set_paused(int voice, bool paused) override { device_->set_paused(voice, paused); }
    void set_pan(int voice, float pan) override { device_->set_pan(voice, pan); }
    bool is_playing(int voice) override { return device_->is_playing(voice); }
    void stop(velkoran::AudioClip* clip) override { device_->stop(clip); }
    void close_clip(velkoran::AudioClip* clip) override { device_->close_clip(clip); }
    int position_ms(velkoran::AudioClip* clip, int voice) override {
        return device_->position_ms(clip, voice);
    }
    int length_ms(velkoran::AudioClip* clip) override { return device_->length_ms(clip); }
    int min_reverb_delay() override { return device_->min_reverb_delay(); }
    void add_reverb_tap(velkoran::ReverbTap* tap, int index) override { device_->add_reverb_tap(tap, index); }
    void set_reverb_enabled(velkoran::ReverbTap* tap, bool enabled) override {
        device_->set_reverb_enabled(tap, enabled);
    }
    void remove_reverb_tap(velkoran::ReverbTap* tap) override { device_->remove_reverb_tap(tap); }

  private:
    std::unique_ptr<velkoran::IAudioBackend> device_;
    std::vector<int> voices_;  // on the game's thread, as the frame hook runs
};

// The game as a player meets it: detected and started as direct mode does, on the offscreen driver with
// the software renderer, driven by a frame hook that moves SDL's pointer and pushes clicks and keys, and
// follows the marks the scripts print.
class TamrelDemoPlayTest : public ::testing::Test {
  protected:
    struct Step {
        const char* name;
        std::function<void()> act;        // once, when the step begins
        std::function<bool()> done;       // asked after every frame
        const char* shot = nullptr;       // taken of the frame that showed it done
        std::function<bool()> gone = {};  // the step can no longer happen: no need to wait for it
    };

    void SetUp() override {
        if (auto reason = velkoran::test::window_unavailable("software")) GTEST_SKIP() << *reason;
        std::string error;
        ASSERT_TRUE(demo::write_demo_game(game_, &error)) << error;
        auto audio = std::make_unique<VoiceKeepingAudio>(std::move(backend_.audio));
        audio_ = audio.get();
        backend_.audio = std::move(audio);
    }

    // A wait, each its own: whether everything played so far is in the sound file. Every voice started
    // has played out, and the device has written to the file twice since that was first seen (the first
    // write may still be the one that ended the last voice). The device's thread runs late on a loaded
    // machine and sounds started apart in time can come out of it together, so this, not the time, says
    // what was heard.
    std::function<bool()> heard_to_the_end() {
        return [this, writes = std::optional<int>(), last_size = std::uintmax_t{0}]() mutable {
            if (audio_->any_playing()) {
                writes.reset();
                return false;
            }
            const std::uintmax_t size = file_bytes(disk_audio_);
            if (!writes) {
                writes = 0;
            } else if (size > last_size) {
                ++*writes;
            }
            last_size = size;
            return *writes >= 2;
        };
    }

    // What the scripts printed, as the program writes it out.
    std::string printed() const { return output_.text(); }
    bool printed_has(const std::string& mark) const { return printed().find(mark) != std::string::npos; }
    // The sample rate of the opened sound device, from its log line; 0 without one.
    int heard_rate() const {
        for (const auto& entry : log_.entries()) {
            const std::size_t at = entry.text.find(" output, ");
            if (entry.text.find("MixerAudioBackend: initialized") != std::string::npos &&
                at != std::string::npos)
                return std::atoi(entry.text.c_str() + at + 9);
        }
        return 0;
    }
    bool logged(const std::string& text) const { return logged_count(text) > 0; }
    std::size_t logged_count(const std::string& text) const {
        std::size_t count = 0;
        for (const auto& entry : log_.entries())
            if (entry.text.find(text) != std::string::npos) ++count;
        return count;
    }

    std::vector<std::uint32_t> frame() {
        std::vector<std::uint32_t> pixels(800 * 600, 0);
        const velkoran::Rect all{0, 0, 800, 600};
        EXPECT_TRUE(graphics_->read_pixels(&all, pixels.data(), 800 * 4));
        return pixels;
    }
    void shoot(const char* name, const std::vector<std::uint32_t>& pixels) {
        if (!velkoran::test::review_shots_asked()) return;
        EXPECT_TRUE(velkoran::test::write_review_shot(shots_dir() / name,
                                                      velkoran::test::rgba_from_words(800, 600, pixels)));
    }

    SDL_Window* window() const { return dynamic_cast<velkoran::SdlGraphicsBackend&>(*graphics_).window(); }
    void point(int x, int y) { velkoran::test::sdl::push_pointer(window(), x, y); }
    void click(int x, int y) { velkoran::test::sdl::push_click(window(), x, y); }
    void key(SDL_Keycode sym) { velkoran::test::sdl::push_key(sym); }
    void leave(int x, int y) { velkoran::test::sdl::push_pointer_leave(x, y); }

    // Runs the game through the steps; each has `step_seconds` to show it is done, a guard against a step
    // that never comes: a loaded machine gives the game fewer frames and a slower walk, never a faster one.
    // Returns the name of the first step that did not happen, or nothing.
    std::optional<std::string> play(const std::vector<Step>& steps, int* exit_code) {
        velkoran::CliOptions options;
        options.renderer = "software";
        velkoran::EngineRegistry registry;
        registry.add(std::make_unique<tamrel::TamrelEnginePlugin>(options));
        registry.add(std::make_unique<gorvath::GorvathEnginePlugin>("software"));
        const std::vector<velkoran::GameCandidate> candidates = registry.detect(game_, *backend_.fs);
        EXPECT_FALSE(candidates.empty());
        if (candidates.empty()) return "detect";
        EXPECT_EQ(candidates.front().engine_id, "tamrel_engine");

        std::error_code ec;
        fs::remove(shots_dir() / "stuck.png", ec);
        std::size_t index = 0;
        bool acted = false;
        std::optional<std::string> missing;
        auto step_start = std::chrono::steady_clock::now();
        hook_.on_attach = [&](velkoran::GraphicsBackend& graphics) { graphics_ = &graphics; };
        hook_.on_frame_leave_query = [&] {
            if (hook_.renders == 0 || hook_.leave) return;
            printed();
            if (hook_.renders == 1) shoot("01-first-frame.png", frame());
            if (index == steps.size()) {
                hook_.leave = true;
                return;
            }
            const Step& step = steps[index];
            if (!acted) {
                if (step.act) step.act();
                acted = true;
                step_start = std::chrono::steady_clock::now();
                return;
            }
            if (step.done()) {
                if (step.shot != nullptr) shoot(step.shot, frame());
                ++index;
                acted = false;
            } else if ((step.gone && step.gone()) ||
                       std::chrono::steady_clock::now() - step_start > std::chrono::seconds(step_seconds)) {
                missing = step.name;
                // What the screen showed instead, for a person to look at.
                fs::create_directories(shots_dir());
                velkoran::test::write_png(shots_dir() / "stuck.png",
                                          velkoran::test::rgba_from_words(800, 600, frame()));
                hook_.leave = true;
            }
        };
        velkoran::test::run_with_deadline(std::chrono::seconds(240), [&] {
            *exit_code = velkoran::launch_game(registry, backend_, candidates.front(), &hook_);
        });
        return missing;
    }

    TempDir dir_{"velkoran-tamrel-demo"};
    fs::path game_ = dir_.path() / "demo";
    // What is heard goes to a file, 16-bit stereo samples at the game's rate, at the pace of a sound card.
    fs::path disk_audio_ = dir_.path() / "heard.raw";
    velkoran::test::EnvGuard audio_driver_{"SDL_AUDIODRIVER", "disk"};
    velkoran::test::EnvGuard audio_file_{"SDL_DISKAUDIOFILE", disk_audio_.string()};
    velkoran::test::LogRecorder log_;
    velkoran::Backend backend_;
    velkoran::test::FakeFrameHook hook_;
    velkoran::GraphicsBackend* graphics_ = nullptr;
    VoiceKeepingAudio* audio_ = nullptr;
    int step_seconds = 30;
    velkoran::test::StdoutCapture output_;
};

// The position in a mark "demo: arrived x y".
std::optional<std::pair<int, int>> arrived_at(const std::string& printed) {
    const std::size_t at = printed.rfind("demo: arrived ");
    if (at == std::string::npos) return std::nullopt;
    std::istringstream in(printed.substr(at + 14));
    int x = 0;
    int y = 0;
    if (!(in >> x >> y)) return std::nullopt;
    return std::make_pair(x, y);
}

// Where the engine writes its texts: the subtitle of a speech at the top, the answer lines at the bottom
// left.
struct TextArea {
    int left, top, right, bottom;
};
constexpr TextArea kSubtitleArea{115, 0, 515, 200};
constexpr TextArea kAnswerArea{40, 400, 440, 600};
// The subtitle's first line, above the room's wall clock (whose moving hand would pass for text).
constexpr TextArea kFirstLineArea{115, 0, 515, 60};

// Lines of text: rows of the area where light text appeared between two frames, gathered into bands. The
// lines' dark backing changes the rows between them too, so it is the text alone that tells them apart.
std::vector<std::pair<int, int>> text_bands(const std::vector<std::uint32_t>& before,
                                            const std::vector<std::uint32_t>& after, const TextArea& area) {
    const auto light = [](std::uint32_t pixel) {
        for (int shift : {0, 8, 16})
            if (((pixel >> shift) & 0xFFu) < 0xB0u) return false;
        return true;
    };
    std::vector<std::pair<int, int>> bands;
    for (int y = area.top; y < area.bottom; ++y) {
        bool text = false;
        for (int x = area.left; x < area.right && !text; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * 800 + x;
            text = before[at] != after[at] && light(after[at]);
        }
        if (!text) continue;
        if (!bands.empty() && bands.back().second >= y - 3) {
            bands.back().second = y;
        } else {
            bands.emplace_back(y, y);
        }
    }
    return bands;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Pixels that differ between two frames.
std::size_t differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if ((a[i] & 0xFFFFFFu) != (b[i] & 0xFFFFFFu)) ++count;
    return count;
}

// Pixels that differ between two frames outside `area`.
std::size_t differing_outside(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                              const TextArea& area) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int x = static_cast<int>(i % 800);
        const int y = static_cast<int>(i / 800);
        const bool inside = x >= area.left && x < area.right && y >= area.top && y < area.bottom;
        if (!inside && (a[i] & 0xFFFFFFu) != (b[i] & 0xFFFFFFu)) ++count;
    }
    return count;
}

// Pixels of the lamp's corner of the room in the lit shade's warm yellow.
std::size_t lit_lamp_pixels(const std::vector<std::uint32_t>& pixels) {
    std::size_t count = 0;
    for (int y = 230; y < 340; ++y)
        for (int x = 460; x < 580; ++x) {
            const std::uint32_t p = pixels[static_cast<std::size_t>(y) * 800 + x];
            const std::uint32_t r = (p >> 16) & 0xFFu;
            const std::uint32_t g = (p >> 8) & 0xFFu;
            const std::uint32_t b = p & 0xFFu;
            if (r > 230 && g > 180 && b < 140) ++count;
        }
    return count;
}

// The toolbar's box on the screen: the pixels of its light brown inside in the lower part of the frame;
// empty (right < left) when it is not shown.
struct Box {
    int left = 800, top = 600, right = -1, bottom = -1;
    bool empty() const { return right < left; }
};
Box toolbar_box(const std::vector<std::uint32_t>& pixels) {
    Box box;
    for (int y = 400; y < 600; ++y)
        for (int x = 0; x < 800; ++x) {
            const std::uint32_t p = pixels[static_cast<std::size_t>(y) * 800 + x];
            // Its (150, 110, 60) as the compositor's 16-bit colours give it, apart from the floor's top rows
            // (150, 100, 60) and the lamp's foot (150, 120, 70).
            if (std::abs(static_cast<int>((p >> 16) & 0xFFu) - 153) > 6 ||
                std::abs(static_cast<int>((p >> 8) & 0xFFu) - 110) > 4 ||
                std::abs(static_cast<int>(p & 0xFFu) - 58) > 4)
                continue;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    return box;
}

// Pixels that differ between two frames inside the wall clock's face.
std::size_t clock_changes(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    std::size_t count = 0;
    for (int y = demo::kClockY - demo::kClockRadius; y <= demo::kClockY + demo::kClockRadius; ++y)
        for (int x = demo::kClockX - demo::kClockRadius; x <= demo::kClockX + demo::kClockRadius; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * 800 + x;
            if ((a[at] & 0xFFFFFFu) != (b[at] & 0xFFFFFFu)) ++count;
        }
    return count;
}

Facing facing_on_screen(const std::vector<std::uint32_t>& pixels) {
    return facing_in(800, 600, [&](int x, int y) -> std::optional<std::uint32_t> {
        return pixels[static_cast<std::size_t>(y) * 800 + x] & 0xFFFFFFu;
    });
}

constexpr const char* kLastStep = "Exit in the menu ends the game";

TEST_F(TamrelDemoPlayTest,
       FromTheFirstFrameThroughTheDialogAndTheDoorToSavesOverOneFileTheirLoadsAndTheMenu) {
    // Bare floor, clear of the toolbar at the bottom right, which would take the click.
    const int target_x = 600;
    const int target_y = 520;
    std::vector<std::uint32_t> room_frame;
    std::chrono::steady_clock::time_point walk_clicked;
    std::optional<double> walk_seconds;
    std::optional<Facing> walking_facing;
    // In the meadow, a point that keeps the house in view.
    const int meadow_x = 300;
    const int meadow_y = 450;
    std::optional<std::pair<int, int>> first_arrival;
    std::vector<std::uint32_t> before_dialog;
    std::vector<std::pair<int, int>> answer_lines;
    auto subtitle_shown_at = std::chrono::steady_clock::time_point::max();
    std::vector<std::uint32_t> menu_frame;
    Box toolbar_in_dialog;
    Box toolbar_after_menu;
    std::uintmax_t speech_from_bytes = 0;
    std::uintmax_t speech_to_bytes = 0;
    std::vector<std::uint32_t> before_save;
    std::vector<std::uint32_t> saved_frame;
    std::vector<std::uint32_t> before_load;
    std::vector<std::uint32_t> frame_after_load;
    int frames_since_loaded = 0;
    int frames_since_refused = 0;
    std::string first_save;
    std::string second_save;
    std::string third_save;
    std::tm first_save_time{};
    std::tm second_save_done{};
    const fs::path save_file = game_ / demo::kSaveName;
    // The file's identity: a save that took the old file's place is a new file under its name.
    const auto inode_of = [](const fs::path& path) -> ino_t {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
    };
    ino_t before_second_save = 0;
    bool second_save_replaced = false;
    int frames_since_last_load = 0;
    ino_t before_menu_save = 0;
    std::string menu_save;
    int frames_since_menu_load = 0;
    int confined_processes = -1;
    const auto now_local = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return local;
    };
    const std::vector<Step> steps = {
        {"the first level starts", nullptr,
         [&] {
             if (!logged("SceneHost: Start() for level 'level1'")) return false;
             room_frame = frame();
             // The game's scripts run in a process of their own, confined by the kernel.
             confined_processes = 0;
             for (const pid_t pid : velkoran::test::script_processes())
                 confined_processes += velkoran::test::runs_filtered(pid) ? 1 : 0;
             return true;
         },
         "02-room.png", [&] { return logged("not carried out: no level can be loaded"); }},
        // The level's timer, set once the room is entered, moves the clock's hand on a second later.
        {"the wall clock's timer moves its hand", nullptr,
         [&] { return printed_has("demo: clock") && clock_changes(room_frame, frame()) > 20; },
         "03-clock.png"},
        {"the hero walks to a clicked point, looking where he goes",
         [&] {
             walk_clicked = std::chrono::steady_clock::now();
             click(target_x, target_y);
         },
         [&] {
             const auto walked = std::chrono::steady_clock::now() - walk_clicked;
             if (!walking_facing && walked > std::chrono::milliseconds(1200)) {
                 const std::vector<std::uint32_t> pixels = frame();
                 walking_facing = facing_on_screen(pixels);
                 shoot("04-walking.png", pixels);
             }
             first_arrival = arrived_at(printed());
             if (!first_arrival) return false;
             walk_seconds = std::chrono::duration<double>(walked).count();
             return true;
         },
         "05-walked.png"},
        // The mark comes with the script's call; the lit frame is shown a frame or two later.
        {"the lamp's handler runs and the lamp is lit", [&] { click(demo::kLampX, demo::kLampY); },
         [&] { return printed_has("demo: lamp 1") && lit_lamp_pixels(frame()) > 400; }, "06-lamp.png"},
        // The hero's footsteps are in the sound file before the grandfather speaks, so that what is heard
        // from his click on is his voice alone.
        {"the footsteps have been heard to their end", nullptr, heard_to_the_end()},
        {"the grandfather speaks, with his subtitle",
         [&] {
             before_dialog = frame();
             speech_from_bytes = file_bytes(disk_audio_);
             click(demo::kGrandpaX, demo::kGrandpaY);
         },
         [&] {
             if (text_bands(before_dialog, frame(), kSubtitleArea).empty()) return false;
             if (subtitle_shown_at == std::chrono::steady_clock::time_point::max())
                 subtitle_shown_at = std::chrono::steady_clock::now();
             // Into the speech a little, so the mouth is open in the picture.
             return std::chrono::steady_clock::now() - subtitle_shown_at > std::chrono::milliseconds(400);
         },
         "07-speech.png"},
        // The answers come once the speech has ended.
        {"the dialog shows its answer lines", nullptr,
         [&] {
             const std::vector<std::uint32_t> pixels = frame();
             answer_lines = text_bands(before_dialog, pixels, kAnswerArea);
             if (answer_lines.size() < 2) return false;
             toolbar_in_dialog = toolbar_box(pixels);
             return true;
         },
         "08-dialog.png"},
        {"the speech has been heard to its end", nullptr,
         [&, heard = heard_to_the_end()] {
             if (!heard()) return false;
             speech_to_bytes = file_bytes(disk_audio_);
             return true;
         }},
        {"the answer clicked is the one chosen",
         [&] { click(200, (answer_lines.back().first + answer_lines.back().second) / 2); },
         [&] { return printed_has("demo: answered"); }, "09-answered.png"},
        {"the door leads to the second level", [&] { click(demo::kDoorX, demo::kDoorY); },
         [&] { return printed_has("demo: meadow"); }, "10-meadow.png"},
        {"Esc opens the menu", [&] { key(SDLK_ESCAPE); },
         [&] {
             if (!logged("SceneHost: Start() for level 'Menu'")) return false;
             menu_frame = frame();
             return true;
         },
         "11-menu.png"},
        {"Return in the menu goes back to the game", [&] { click(demo::kReturnX, demo::kReturnY); },
         [&] {
             const std::vector<std::uint32_t> pixels = frame();
             if (differing(menu_frame, pixels) <= 800u * 600u / 2) return false;
             toolbar_after_menu = toolbar_box(pixels);
             return true;
         },
         "12-returned.png"},
        // The player sees that the game was saved: a line at the top while a chime sounds.
        {"S saves the game and says so",
         [&] {
             before_save = frame();
             first_save_time = now_local();
             key(SDLK_s);
         },
         [&] {
             if (!printed_has("demo: saved")) return false;
             if (text_bands(before_save, frame(), kFirstLineArea).empty()) return false;
             first_save = read_file(save_file);
             saved_frame = frame();
             return true;
         },
         "13-saved.png"},
        {"the hero walks elsewhere in the meadow", [&] { click(meadow_x, meadow_y); },
         [&] { return count_of(printed(), "demo: arrived") == 2; }},
        {"the house leads back to the room", [&] { click(100, 400); },
         [&] {
             return count_of(printed(), "demo: meadow") == 1 &&
                    logged_count("Start() for level 'level1'") == 2;
         }},
        {"the lamp goes out", [&] { click(demo::kLampX, demo::kLampY); },
         [&] { return printed_has("demo: lamp 0") && lit_lamp_pixels(frame()) < 50; }, "14-changed.png"},
        // The save cut in half, as a full disk leaves one: L refuses it with its line, and the room goes on
        // as it was, the lamp out and the hero walking on a click.
        {"L with a damaged save leaves the room as it was",
         [&] {
             write_file(save_file, first_save.substr(0, first_save.size() / 2));
             key(SDLK_l);
         },
         [&] {
             return logged("SceneHost::handle_load_save('demo.sav'): разбор .sav провалился") &&
                    ++frames_since_refused >= 5 && lit_lamp_pixels(frame()) < 50;
         },
         "14b-damaged-load.png"},
        {"the hero walks on a click after the refusal", [&] { click(target_x, target_y); },
         [&] { return count_of(printed(), "demo: arrived") == 3; }},
        {"L loads the saved game and says so",
         [&] {
             write_file(save_file, first_save);
             // The pointer back where it was at the save, so the cursor is in the same place too.
             point(demo::kReturnX, demo::kReturnY);
             before_load = frame();
             key(SDLK_l);
         },
         [&] {
             // A few frames after the mark, so the loaded world is on the screen.
             if (!printed_has("demo: loaded") || ++frames_since_loaded < 5) return false;
             frame_after_load = frame();
             return !text_bands(before_load, frame_after_load, kFirstLineArea).empty();
         },
         "15-loaded.png"},
        // The line goes with its chime; the next save's thumbnail is the meadow alone.
        {"the line of the load goes", nullptr,
         [&] { return text_bands(before_load, frame(), kFirstLineArea).empty(); }},
        // Over the file the load read: the new save takes its place.
        {"S right after the load saves again",
         [&] {
             before_second_save = inode_of(save_file);
             key(SDLK_s);
         },
         [&] {
             if (count_of(printed(), "demo: saved") < 2) return false;
             second_save_done = now_local();
             second_save = read_file(save_file);
             second_save_replaced = inode_of(save_file) != before_second_save;
             return true;
         }},
        // The room's lamp, put out after the save, is lit again: the room's script variable and its
        // animation's frame came back with the load.
        {"the house leads to the room, where the lamp burns as saved", [&] { click(100, 400); },
         [&] { return differing(saved_frame, frame()) > 800u * 600u / 2 && lit_lamp_pixels(frame()) > 400; },
         "16-room-after-load.png"},
        // A third save to the same name, of another world (the room, the lamp out), is the one a load
        // brings back.
        {"the lamp goes out once more", [&] { click(demo::kLampX, demo::kLampY); },
         [&] { return count_of(printed(), "demo: lamp 0") == 2 && lit_lamp_pixels(frame()) < 50; }},
        {"S saves the room over the meadow's save", [&] { key(SDLK_s); },
         [&] {
             if (count_of(printed(), "demo: saved") < 3) return false;
             third_save = read_file(save_file);
             return true;
         },
         "17-saved-again.png"},
        {"the lamp is lit again", [&] { click(demo::kLampX, demo::kLampY); },
         [&] { return count_of(printed(), "demo: lamp 1") == 2 && lit_lamp_pixels(frame()) > 400; }},
        {"L loads the last save: the room, the lamp out", [&] { key(SDLK_l); },
         [&] {
             if (count_of(printed(), "demo: loaded") < 2 || ++frames_since_last_load < 5) return false;
             const std::vector<std::uint32_t> pixels = frame();
             return differing(saved_frame, pixels) > 800u * 600u / 2 && lit_lamp_pixels(pixels) < 50;
         },
         "18-loaded-again.png"},
        // The menu saves and loads too, for a player without a keyboard: its save button writes the room
        // (the lamp out) over the file and goes back to the game; after the lamp is lit, its load button
        // brings the room back with the lamp out.
        {"Esc opens the menu again", [&] { key(SDLK_ESCAPE); },
         [&] { return logged_count("SceneHost: Start() for level 'Menu'") == 2; }, "19-menu-save-load.png"},
        {"the menu's save button saves and goes back to the room",
         [&] {
             before_menu_save = inode_of(save_file);
             click(demo::kMenuSaveX, demo::kMenuSaveY);
         },
         [&] {
             if (!printed_has("demo: saved from the menu")) return false;
             const std::vector<std::uint32_t> pixels = frame();
             if (differing(menu_frame, pixels) <= 800u * 600u / 2 || lit_lamp_pixels(pixels) >= 50 ||
                 inode_of(save_file) == before_menu_save)
                 return false;
             menu_save = read_file(save_file);
             return true;
         }},
        {"the lamp is lit before the menu's load", [&] { click(demo::kLampX, demo::kLampY); },
         [&] { return count_of(printed(), "demo: lamp 1") == 3 && lit_lamp_pixels(frame()) > 400; }},
        {"Esc opens the menu a third time", [&] { key(SDLK_ESCAPE); },
         [&] { return logged_count("SceneHost: Start() for level 'Menu'") == 3; }},
        {"the menu's load button brings the saved room back, the lamp out",
         [&] { click(demo::kMenuLoadX, demo::kMenuLoadY); },
         [&] {
             if (!printed_has("demo: loading from the menu") || ++frames_since_menu_load < 5) return false;
             const std::vector<std::uint32_t> pixels = frame();
             return differing(menu_frame, pixels) > 800u * 600u / 2 && lit_lamp_pixels(pixels) < 50;
         },
         "20-menu-loaded.png"},
        {"Esc opens the menu to leave", [&] { key(SDLK_ESCAPE); },
         [&] { return logged_count("SceneHost: Start() for level 'Menu'") == 4; }},
        {kLastStep, [&] { click(demo::kExitX, demo::kExitY); }, [] { return false; }},
    };
    int exit_code = -1;
    const std::optional<std::string> missing = play(steps, &exit_code);
    EXPECT_TRUE(logged("ScriptTranslator: ScriptsPy3 sync -> " + (game_ / "ScriptsPy3").string() +
                       " (translated=4, up-to-date=0, excluded=0, failed=0)"));
    EXPECT_EQ(exit_code, 0);
    if (first_arrival) {
        EXPECT_LE(std::abs(first_arrival->first - target_x), 4) << printed();
        EXPECT_LE(std::abs(first_arrival->second - target_y), 4) << printed();
    }
    if (walk_seconds) {
        // A person's pace: the hero covers the floor at about a hundred pixels (two-thirds of his height) a
        // second, facing the way he goes. A loaded machine gives fewer frames and a slower walk, never a
        // faster one, so only the upper bound is firm (the step's time limit is the lower one).
        const double pace = std::hypot(target_x - demo::kStartX, target_y - demo::kStartY) / *walk_seconds;
        RecordProperty("walk_pace_px_per_s", static_cast<int>(pace));
        EXPECT_LT(pace, 170.0);
        ASSERT_TRUE(walking_facing);
        EXPECT_STREQ(facing_name(*walking_facing), facing_name(Facing::Right)) << "see 04-walking.png";
    }
    if (!answer_lines.empty()) {
        // The answer lines (the dialog box, 400 pixels from x 40) are not under the toolbar.
        ASSERT_FALSE(toolbar_in_dialog.empty()) << "the toolbar is shown in the room";
        const bool overlaps = toolbar_in_dialog.left <= 440 && toolbar_in_dialog.right >= 40 &&
                              toolbar_in_dialog.top <= answer_lines.back().second &&
                              toolbar_in_dialog.bottom >= answer_lines.front().first;
        EXPECT_FALSE(overlaps) << "see 08-dialog.png";
    }
    if (!menu_frame.empty()) {
        EXPECT_TRUE(toolbar_box(menu_frame).empty()) << "the toolbar over the menu, see 11-menu.png";
        EXPECT_FALSE(toolbar_after_menu.empty()) << "the toolbar back in the game, see 12-returned.png";
    }
    if (printed_has("demo: answered")) {
        EXPECT_TRUE(printed_has("demo: answered 2")) << "the lower of the two lines was clicked\n"
                                                     << printed();
    }
    if (speech_to_bytes > 0) {
        // The speech reached the sound file: heard from the click to its end, about its 1.5 s long,
        // well above silence, and without a click (a jump no voice of its pitches makes).
        const int rate = heard_rate();
        ASSERT_GT(rate, 0) << "no audio device was opened";
        const std::vector<std::int16_t> heard = velkoran::test::read_s16_file(disk_audio_);
        const std::size_t from = speech_from_bytes / 4;
        const std::size_t to = std::min<std::size_t>(speech_to_bytes / 4, heard.size() / 2);
        std::size_t first = to;
        std::size_t last = from;
        for (std::size_t i = from; i < to; ++i)
            if (std::abs(int{heard[i * 2]}) > 500) {
                first = std::min(first, i);
                last = i;
            }
        ASSERT_LT(first, last) << "nothing was heard while the grandfather spoke";
        const double heard_s = static_cast<double>(last - first) / rate;
        const int peak = velkoran::test::peak_of(heard, 2, 0, first, last);
        const int step = velkoran::test::largest_step(heard, 2, 0, first, last + 1);
        RecordProperty("speech_heard_ms", static_cast<int>(heard_s * 1000));
        RecordProperty("speech_peak", peak);
        RecordProperty("speech_largest_step", step);
        EXPECT_NEAR(heard_s, 1.5, 0.1);
        EXPECT_GT(peak, 2000);
        // The voice's highest pitch is 180 Hz with harmonics up to three times that.
        EXPECT_LE(step, velkoran::test::sine_step(540.0, peak, rate));
    }
    if (!second_save.empty()) {
        // The world after the load is the one saved: the same picture, and the same file when saved again.
        // Below the line that says which of the two happened.
        EXPECT_LT(differing_outside(saved_frame, frame_after_load, kFirstLineArea), 800u * 600u / 100)
            << "15-loaded.png should look like 13-saved.png";
        ASSERT_FALSE(first_save.empty());
        // The thumbnail at the head of the file has the time stamped on it, to the minute.
        const std::size_t thumbnail_bytes = 200 * 150 * 4;
        ASSERT_GT(first_save.size(), thumbnail_bytes);
        EXPECT_TRUE(first_save.substr(thumbnail_bytes) == second_save.substr(thumbnail_bytes))
            << "the save made right after the load differs from the first";
        // Both stamps lie between the first save's key and the second save's end: compare them only when
        // that span stays within one minute.
        if (first_save_time.tm_min == second_save_done.tm_min &&
            first_save_time.tm_hour == second_save_done.tm_hour) {
            EXPECT_TRUE(first_save == second_save) << "the thumbnails differ";
        }
    }
    if (!third_save.empty()) {
        // Each save replaced the file whole: the second took the place of the one the load read, the
        // third holds another world, and the loads after it read without writing: the file is the last
        // save's, the menu's once the menu saved.
        EXPECT_TRUE(second_save_replaced);
        const std::size_t thumbnail_bytes = 200 * 150 * 4;
        ASSERT_GT(third_save.size(), thumbnail_bytes);
        EXPECT_FALSE(third_save.substr(thumbnail_bytes) == second_save.substr(thumbnail_bytes));
        EXPECT_TRUE(read_file(save_file) == (menu_save.empty() ? third_save : menu_save));
    }
    EXPECT_FALSE(logged("engine.Save(")) << "every save was written";
    if (velkoran::test::process_status_field(::getpid(), "Seccomp")) {
        EXPECT_EQ(confined_processes, 1) << "the game's script process is confined";
    }
    if (missing == std::optional<std::string>(kLastStep)) {
        ADD_FAILURE() << "the menu was up, but its Exit did not end the game";
    } else if (missing) {
        ADD_FAILURE() << "the demo played up to \"" << *missing << "\", which did not happen (see "
                      << (shots_dir() / "stuck.png").string() << "; printed so far: " << printed() << ")";
    }
}

// The menu closes as it opens, by Esc and by a controller's Back, and the game under it goes on: the room
// comes back with its toolbar, not the menu picture with the game drawn over it; a menu opened afterwards
// saves and goes back to the room, where the hero walks.
TEST_F(TamrelDemoPlayTest, EscAndAControllersBackCloseTheMenuAndTheGameUnderItGoesOn) {
    std::optional<velkoran::test::VirtualPad> pad;
    std::string no_pad;
    std::vector<std::uint32_t> room_frame;
    std::vector<std::uint32_t> menu_frame;
    std::size_t menus = 0;  // the menus opened so far
    int frames = 0;
    int held_frames = 0;
    // A few frames after the menu level started once more, its picture fills the screen.
    const auto menu_shown = [&] {
        if (logged_count("SceneHost: Start() for level 'Menu'") != menus || ++frames < 3) return false;
        const std::vector<std::uint32_t> pixels = frame();
        if (differing(room_frame, pixels) <= 800u * 600u / 2) return false;
        menu_frame = pixels;
        frames = 0;
        return true;
    };
    // The room again, with its toolbar, and no second menu laid over the first.
    const auto room_back = [&] {
        if (logged_count("SceneHost: Start() for level 'Menu'") != menus || ++frames < 3) return false;
        const std::vector<std::uint32_t> pixels = frame();
        if (differing(menu_frame, pixels) <= 800u * 600u / 2 || toolbar_box(pixels).empty()) return false;
        frames = 0;
        return true;
    };
    // Back pressed, and let go a few frames later; nothing without a controller.
    const auto back_tap = [&](bool opens) {
        return [&, opens] {
            held_frames = 0;
            if (!pad) return;
            if (opens) ++menus;
            pad->button(SDL_CONTROLLER_BUTTON_BACK, true);
        };
    };
    const auto let_go = [&](std::function<bool()> done) {
        return [&, done] {
            if (!pad) return true;
            if (++held_frames == 3) pad->button(SDL_CONTROLLER_BUTTON_BACK, false);
            return held_frames > 3 && done();
        };
    };
    const auto esc_opens = [&] {
        ++menus;
        key(SDLK_ESCAPE);
    };
    const std::vector<Step> steps = {
        {"the first level starts", nullptr,
         [&] {
             if (!logged("SceneHost: Start() for level 'level1'") || ++frames < 3) return false;
             room_frame = frame();
             frames = 0;
             return true;
         }},
        {"Esc opens the menu", esc_opens, menu_shown, "60-menu.png"},
        {"Esc closes it: the room is back", [&] { key(SDLK_ESCAPE); }, room_back, "61-esc-closed.png"},
        {"a controller is plugged in",
         [&] {
             SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
             if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
                 no_pad = std::string("no game controllers: ") + SDL_GetError();
                 return;
             }
             pad.emplace("Контроллер игрока");
             if (pad->plugged_in()) return;
             no_pad = std::string("no virtual controller: ") + SDL_GetError();
             pad.reset();
             SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
         },
         [&] { return !pad || logged("PadDevices: controller \"Контроллер игрока\" connected"); }},
        {"Back opens the menu", back_tap(true), let_go(menu_shown), "62-back-menu.png"},
        {"Back closes it: the room is back", back_tap(false), let_go(room_back), "63-back-closed.png"},
        {"the controller is pulled out",
         [&] {
             if (!pad) return;
             pad.reset();
             SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
         },
         [] { return true; }},
        {"Esc opens the menu once more", esc_opens, menu_shown},
        {"its save button saves and goes back to the room",
         [&] { click(demo::kMenuSaveX, demo::kMenuSaveY); },
         [&] { return printed_has("demo: saved from the menu") && room_back(); }, "64-saved-room.png"},
        {"the hero walks in the room", [&] { click(600, 520); },
         [&] { return printed_has("demo: arrived"); }},
    };
    int exit_code = -1;
    const std::optional<std::string> missing = play(steps, &exit_code);
    // A play that stopped with the controller in: out with it while SDL still knows it.
    if (pad && SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0) {
        pad.reset();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    EXPECT_EQ(missing, std::nullopt) << "see " << (shots_dir() / "stuck.png").string() << "\n" << log_.dump();
    EXPECT_EQ(exit_code, 0);
    EXPECT_FALSE(logged("script error")) << log_.dump();
    if (!no_pad.empty()) GTEST_SKIP() << "the menu closed by Esc; Back not tried: " << no_pad;
}

// A save that cannot be written (a folder stands where the file goes) says so on the screen, and so does L
// with no saved game to load; the game goes on.
TEST_F(TamrelDemoPlayTest, ARefusedSaveAndALoadWithoutASaveSaySo) {
    ASSERT_TRUE(fs::create_directory(game_ / demo::kSaveName));
    std::vector<std::uint32_t> before;
    const std::vector<Step> steps = {
        {"the first level starts", nullptr, [&] { return logged("SceneHost: Start() for level 'level1'"); }},
        {"L says there is nothing to load",
         [&] {
             before = frame();
             key(SDLK_l);
         },
         [&] {
             return printed_has("demo: nothing to load") &&
                    !text_bands(before, frame(), kFirstLineArea).empty();
         },
         "50-nothing-to-load.png"},
        {"its line goes", nullptr, [&] { return text_bands(before, frame(), kFirstLineArea).empty(); }},
        {"S says the game was not saved", [&] { key(SDLK_s); },
         [&] {
             return printed_has("demo: not saved") && !text_bands(before, frame(), kFirstLineArea).empty();
         },
         "51-not-saved.png"},
        {"the lamp still answers", [&] { click(demo::kLampX, demo::kLampY); },
         [&] { return printed_has("demo: lamp 1"); }},
    };
    int exit_code = -1;
    const std::optional<std::string> missing = play(steps, &exit_code);
    EXPECT_EQ(missing, std::nullopt) << "see " << (shots_dir() / "stuck.png").string();
    EXPECT_EQ(exit_code, 0);
    EXPECT_FALSE(printed_has("demo: saved"));
    EXPECT_TRUE(logged("engine.Save('demo.sav')")) << log_.dump();
    EXPECT_FALSE(logged("script error")) << log_.dump();
}

// A copy of the demo whose meadow picture is gone and whose menu picture is damaged, played as a player
// would: the door and Esc lead nowhere, the room stays on the screen as it was (with its toolbar), one
// line says each time why, and the room goes on answering.
// The game's white arrow around the pointer, on the wall: its pixels there.
std::size_t cursor_pixels(const std::vector<std::uint32_t>& pixels, int x, int y) {
    std::size_t count = 0;
    for (int row = y - 24; row < y + 24; ++row)
        for (int column = std::max(0, x - 24); column < x + 24; ++column)
            if ((pixels[static_cast<std::size_t>(row) * 800 + column] & 0xF0F0F0u) == 0xF0F0F0u) ++count;
    return count;
}

// The game draws its own cursor. Once the pointer has left the window none is drawn, neither where the
// pointer was nor at the edge it went out by; it comes back with the pointer.
TEST_F(TamrelDemoPlayTest, TheCursorIsNotDrawnWhileThePointerIsOutsideTheWindow) {
    int frames = 0;
    const auto after_frames = [&frames](std::function<bool()> check) {
        return [&frames, check] { return ++frames >= 3 && check(); };
    };
    const std::vector<Step> steps = {
        {"the first level starts", nullptr, [&] { return logged("SceneHost: Start() for level 'level1'"); }},
        {"the cursor on the wall", [&] { point(200, 130); },
         [&] { return cursor_pixels(frame(), 200, 130) > 10; }, "30-cursor-on-the-wall.png"},
        {"out by the left edge: no cursor",
         [&] {
             frames = 0;
             leave(-40, 130);
         },
         after_frames([&] {
             const std::vector<std::uint32_t> pixels = frame();
             return cursor_pixels(pixels, 200, 130) == 0 && cursor_pixels(pixels, 0, 130) == 0;
         }),
         "31-pointer-outside.png"},
        {"back in: the cursor again", [&] { point(220, 140); },
         [&] { return cursor_pixels(frame(), 220, 140) > 10; }},
    };
    int exit_code = -1;
    const std::optional<std::string> missing = play(steps, &exit_code);
    EXPECT_EQ(missing, std::nullopt) << "see " << (shots_dir() / "stuck.png").string();
    EXPECT_EQ(exit_code, 0);
}

// F12 while the hero walks ends the game: the walk's script runs out without an error (the engine answers
// nothing once the game is being left, and the demo's scripts expect that).
TEST_F(TamrelDemoPlayTest, LeavingDuringAWalkEndsTheGameWithoutAScriptError) {
    std::chrono::steady_clock::time_point clicked;
    const std::vector<Step> steps = {
        {"the first level starts", nullptr, [&] { return logged("SceneHost: Start() for level 'level1'"); }},
        {"the wall clock goes", nullptr, [&] { return printed_has("demo: clock"); }},
        {"the hero sets off",
         [&] {
             clicked = std::chrono::steady_clock::now();
             click(600, 520);  // bare floor, clear of the toolbar
         },
         [&] { return std::chrono::steady_clock::now() - clicked > std::chrono::milliseconds(300); }},
        {"F12 on the way", [&] { key(SDLK_F12); }, [] { return false; }},
    };
    int exit_code = -1;
    const std::optional<std::string> missing = play(steps, &exit_code);
    EXPECT_EQ(missing, std::nullopt) << "see " << (shots_dir() / "stuck.png").string();
    EXPECT_EQ(exit_code, 0);
    EXPECT_FALSE(printed_has("demo: arrived")) << "left before the hero arrived";
    EXPECT_FALSE(logged("script error")) << log_.dump();
    EXPECT_FALSE(logged("TypeError")) << log_.dump();
}

// No sound device (a driver that does not exist): the log says once that audio did not start, the
// grandfather's speech, heard by nobody, lasts as long as its sound would, and the blocked dialog goes on to
// its answers.
TEST_F(TamrelDemoPlayTest, WithoutASoundDeviceTheGrandfathersSpeechEndsAndTheDialogGoesOn) {
    const velkoran::test::EnvGuard no_device{"SDL_AUDIODRIVER", "nosuchdriver"};
    std::vector<std::uint32_t> before_dialog;
    std::vector<std::pair<int, int>> answer_lines;
    std::chrono::steady_clock::time_point clicked;
    std::chrono::steady_clock::duration speech{};
    const std::vector<Step> steps = {
        {"the first level starts", nullptr, [&] { return logged("SceneHost: Start() for level 'level1'"); }},
        {"the grandfather speaks, with his subtitle",
         [&] {
             before_dialog = frame();
             clicked = std::chrono::steady_clock::now();
             click(demo::kGrandpaX, demo::kGrandpaY);
         },
         [&] { return !text_bands(before_dialog, frame(), kSubtitleArea).empty(); }, "40-silent-speech.png"},
        {"the dialog shows its answer lines", nullptr,
         [&] {
             answer_lines = text_bands(before_dialog, frame(), kAnswerArea);
             speech = std::chrono::steady_clock::now() - clicked;
             return answer_lines.size() >= 2;
         },
         "41-silent-answers.png"},
        {"the answer clicked is the one chosen",
         [&] { click(200, (answer_lines.back().first + answer_lines.back().second) / 2); },
         [&] { return printed_has("demo: answered"); }},
    };
    int exit_code = -1;
    const std::optional<std::string> missing = play(steps, &exit_code);
    EXPECT_EQ(missing, std::nullopt) << "see " << (shots_dir() / "stuck.png").string();
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(heard_rate(), 0) << "no sound device was opened";
    EXPECT_EQ(logged_count("init failed"), 1u) << log_.dump();
    // The speech lasts 1.5 s; its end, not the click, brings the answers.
    EXPECT_GE(speech, std::chrono::milliseconds(1400));
}

TEST_F(TamrelDemoPlayTest, AMeadowAndAMenuWhosePicturesCannotBeReadLeaveTheRoomOnScreen) {
    fs::remove(game_ / "Pics" / "meadow.tif");
    write_file(game_ / "Pics" / "menu.tif", "damaged\x01\x02");
    std::vector<std::uint32_t> room_frame;
    int frames_after = 0;
    // The room as it was: a few frames after the scene was not entered, little of the screen changed
    // (the door's opening, the clock's hand), and the toolbar is there.
    const auto room_stays = [&](const std::string& line) {
        return [&, line] {
            if (!logged(line)) return false;
            if (++frames_after < 3) return false;
            const std::vector<std::uint32_t> pixels = frame();
            frames_after = 0;
            return differing(room_frame, pixels) < 800u * 600u / 20 && !toolbar_box(pixels).empty();
        };
    };
    const std::vector<Step> steps = {
        {"the first level starts", nullptr,
         [&] {
             if (!logged("SceneHost: Start() for level 'level1'") || ++frames_after < 3) return false;
             room_frame = frame();
             frames_after = 0;
             return true;
         },
         "20-room.png"},
        {"the door to the meadow leaves the room on the screen", [&] { click(demo::kDoorX, demo::kDoorY); },
         room_stays("level 'level2' not entered: its background Pics\\meadow.tif cannot be read"),
         "21-meadow-not-entered.png"},
        {"Esc and the menu leave the room on the screen", [&] { key(SDLK_ESCAPE); },
         room_stays("level 'Menu' not entered: its background Pics\\menu.tif cannot be read"),
         "22-menu-not-entered.png"},
        {"the room goes on: its lamp is lit", [&] { click(demo::kLampX, demo::kLampY); },
         [&] { return printed_has("demo: lamp 1") && lit_lamp_pixels(frame()) > 400; }, "23-lamp-after.png"},
    };
    int exit_code = -1;
    const std::optional<std::string> missing = play(steps, &exit_code);
    EXPECT_EQ(missing, std::nullopt) << "see " << (shots_dir() / "stuck.png").string();
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(logged_count("not entered"), 2u);
    EXPECT_EQ(logged_count("SceneHost: Start() for level 'level2'"), 0u);
    EXPECT_EQ(logged_count("SceneHost: Start() for level 'Menu'"), 0u);
    EXPECT_EQ(logged_count("the game cannot start"), 0u);
}

}  // namespace
