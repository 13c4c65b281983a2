// The demo game of the second family played from detection to the quit event, as a player would: on the
// real SDL window (offscreen driver, SDL renderer so the window can be read back), the mixer on SDL's
// disk audio driver and FFmpeg for the intro. The game loop runs on a stepped clock, so the walks and
// pauses cost no waiting; asked for (REVIEW_SHOTS=1), pictures of every stage go to build/vrlenk-e2e/.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "app/bootstrap.h"
#include "app/launcher_mode.h"
#include "backends/backend.h"
#include "backends/graphics/graphics_backend.h"
#include "contracts/engine_registry.h"
#include "contracts/frame_hook.h"
#include "engines/tamrel/tamrel_engine_plugin.h"
#include "engines/vrlenk/data/cp866.h"
#include "engines/vrlenk/data/game_profile.h"
#include "engines/vrlenk/data/menu_resources.h"
#include "engines/vrlenk/data/save_slots.h"
#include "engines/vrlenk/data/save_state.h"
#include "engines/vrlenk/gfx/canvas.h"
#include "engines/vrlenk/gfx/draw_list.h"
#include "engines/vrlenk/gorvath_engine_plugin.h"
#include "engines/vrlenk/render/error_notice.h"
#include "format_writers/audio_signals.h"
#include "format_writers/vrlenk_demo_game.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "support/env_guard.h"
#include "support/log_recorder.h"
#include "support/offscreen.h"
#include "support/png_file.h"
#include "support/sdl_events.h"
#include "support/stepped_input_backend.h"
#include "support/temp_dir.h"
#include "support/vrlenk_log_capture.h"

namespace velkoran {
namespace {

namespace fs = std::filesystem;
namespace demo = test::vrlenk_demo;
// Times on the game loop's own clock (the stepped input backend's).
using Duration = std::chrono::milliseconds;

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr std::size_t kSaveBytes = 22771;
constexpr std::size_t kFlagsAt = 21551;  // flag n of a saved game's file at kFlagsAt + n
// The save and load lists' first two rows on the first game's screen.
constexpr int kRowX = 400;
constexpr int kFirstRowY = 128;
constexpr int kSecondRowY = 148;
constexpr int kThirdRowY = 168;

// The hero's coat (the first model's) as the presenter widens it from RGB565.
bool IsCoat(std::uint32_t argb) {
    const int r = static_cast<int>((argb >> 16) & 0xFF);
    const int g = static_cast<int>((argb >> 8) & 0xFF);
    const int b = static_cast<int>(argb & 0xFF);
    return std::abs(r - 60) < 10 && std::abs(g - 90) < 10 && std::abs(b - 150) < 10;
}

struct Box {
    int x1 = kWidth, y1 = kHeight, x2 = -1, y2 = -1;
    bool empty() const { return x2 < x1; }
    int cx() const { return (x1 + x2) / 2; }
};

// The pixels of one colour class inside rows y1 to y2.
Box BoxOf(const std::vector<std::uint32_t>& window, bool (*is)(std::uint32_t), int y1, int y2) {
    Box box;
    for (int y = y1; y <= y2; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (!is(window[static_cast<std::size_t>(y) * kWidth + x])) continue;
            box.x1 = std::min(box.x1, x);
            box.y1 = std::min(box.y1, y);
            box.x2 = std::max(box.x2, x);
            box.y2 = std::max(box.y2, y);
        }
    }
    return box;
}

Box CoatBox(const std::vector<std::uint32_t>& window) {
    return BoxOf(window, IsCoat, 0, kHeight - 1);
}

// The bell's brass; the sun has the same colour but stays above the bell's rows.
bool IsBrass(std::uint32_t argb) {
    const int r = static_cast<int>((argb >> 16) & 0xFF);
    const int g = static_cast<int>((argb >> 8) & 0xFF);
    const int b = static_cast<int>(argb & 0xFF);
    return r > 240 && std::abs(g - 236) < 10 && std::abs(b - 150) < 10;
}

// The whole bell (from its yoke to its clapper) around its brass.
Box BellBox(const std::vector<std::uint32_t>& window) {
    Box brass = BoxOf(window, IsBrass, demo::kBellY + 10, demo::kBellY + 55);
    if (brass.empty()) return brass;
    const int cx = brass.cx();
    return Box{std::max(0, cx - demo::kBellWidth / 2), demo::kBellY,
               std::min(kWidth - 1, cx + demo::kBellWidth / 2), demo::kBellY + demo::kBellHeight - 1};
}

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
    std::vector<std::uint8_t> bytes;
    if (auto stream = disk::open_read(path)) {
        bytes.resize(static_cast<std::size_t>(stream->size()));
        bytes.resize(stream->read(bytes.data(), bytes.size()));
    }
    return bytes;
}

std::int32_t Le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::int32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                     static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// A frame hook that plays the game by a list of stages: each runs once per pass of the game loop (at its
// leave question, after the previous frame was presented) until it says it is done, with the window read
// back before it.
class ScriptedPlayer final : public IFrameHook {
  public:
    struct Stage {
        const char* name;
        // Called with the time spent in the stage and whether this is its first call; true moves on to the
        // next stage.
        std::function<bool(Duration in_stage, bool first)> step;
        Duration limit = std::chrono::seconds(20);
    };

    explicit ScriptedPlayer(InputBackend& clock) : clock_(clock) {}

    Duration now() { return Duration(clock_.ticks_ms()); }

    std::vector<Stage> stages;
    std::vector<std::uint32_t> window = std::vector<std::uint32_t>(kWidth * kHeight, 0);
    GraphicsBackend* graphics = nullptr;
    int attaches = 0;
    int detaches = 0;
    std::string failed_stage;
    std::size_t current = 0;

    void attach(GraphicsBackend& g) override {
        graphics = &g;
        ++attaches;
        stage_start_ = now();
        stage_wall_start_ = std::chrono::steady_clock::now();
    }
    void detach() override {
        ++detaches;
        graphics = nullptr;
    }
    bool leave_requested() override {
        if (graphics == nullptr || current >= stages.size()) return true;
        // A stage's own slow read of a file (a saved game) keeps the window answering, which asks this
        // again from inside the stage: that call steps nothing, or it would move on past a stage.
        if (stepping_) return false;
        const StepGuard guard(stepping_);
        const Rect all{0, 0, kWidth, kHeight};
        graphics->read_pixels(&all, window.data(), kWidth * 4);
        const Duration in_stage = now() - stage_start_;
        const bool first = !stage_started_;
        stage_started_ = true;
        if (stages[current].step(in_stage, first)) {
            ++current;
            stage_start_ = now();
            stage_wall_start_ = std::chrono::steady_clock::now();
            stage_started_ = false;
        } else if (in_stage > stages[current].limit &&
                   std::chrono::steady_clock::now() - stage_wall_start_ > stages[current].limit) {
            // Given up only once the limit has passed on the wall's clock too: the stepped clock runs
            // ahead of what the game does on its own threads (a save written), more so on a busy machine.
            failed_stage = stages[current].name;
            return true;  // give up: the test reports the stage
        }
        return false;
    }

  private:
    struct StepGuard {
        explicit StepGuard(bool& flag) : flag_(flag) { flag_ = true; }
        ~StepGuard() { flag_ = false; }
        StepGuard(const StepGuard&) = delete;
        StepGuard& operator=(const StepGuard&) = delete;
        bool& flag_;
    };

    InputBackend& clock_;
    Duration stage_start_{};
    std::chrono::steady_clock::time_point stage_wall_start_ = std::chrono::steady_clock::now();
    bool stage_started_ = false;
    bool stepping_ = false;
};

void Push(SDL_Event event) {
    SDL_PushEvent(&event);
}
void Click(int x, int y) {
    Push(test::sdl::mouse_motion(x, y, 0, 0));
    Push(test::sdl::mouse_button(true, x, y));
    Push(test::sdl::mouse_button(false, x, y));
}
void Press(SDL_Keycode key) {
    Push(test::sdl::key(key, true));
    Push(test::sdl::key(key, false));
}

// The frequency of the first loud second of the left channel, from its zero crossings.
double ToneOf(const std::vector<std::int16_t>& stereo, int rate, int& peak) {
    std::size_t first = 0;
    std::size_t last = 0;
    peak = 0;
    for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) {
        const int level = std::abs(static_cast<int>(stereo[i]));
        peak = std::max(peak, level);
        if (level > 4000) {
            if (first == 0) first = i;
            last = i;
        }
    }
    if (last <= first) return 0.0;
    last = std::min(last, first + 2 * static_cast<std::size_t>(rate));
    int crossings = 0;
    for (std::size_t i = first + 2; i <= last; i += 2)
        if ((stereo[i - 2] < 0) != (stereo[i] < 0)) ++crossings;
    const double seconds = static_cast<double>((last - first) / 2) / rate;
    return crossings / 2.0 / seconds;
}

TEST(VrlenkDemoEndToEnd, PlaysFromTheIntroToTwoSavesInOneRowAndTheSecondLoadedBack) {
    if (auto reason = test::window_unavailable("software")) GTEST_SKIP() << *reason;
    test::TempDir dir("velkoran-vrlenk-e2e");
    const fs::path game = fs::canonical(dir.path()) / "demo";
    ASSERT_TRUE(demo::write_demo_game(game));
    const fs::path shots = VRLENK_E2E_DIR;
    const fs::path disk_audio = dir.path() / "mixed.raw";
    test::EnvGuard driver("SDL_AUDIODRIVER", "disk");
    test::EnvGuard output("SDL_DISKAUDIOFILE", disk_audio.string());
    // The intro's pictures follow its sound, and the bell's rule waits for its sound: the disk driver
    // plays some twenty times faster than real time.
    test::EnvGuard audio_pace("SDL_DISKAUDIODELAY", "2");
    test::EnvGuard plain_surface(test::kPlainWindowSurface, "0");
    test::EnvGuard sound_log("VORLENK_SOUND_LOG", "1");

    // Detection as direct mode does it: both families, the best candidate first.
    EngineRegistry registry;
    registry.add(std::make_unique<tamrel::TamrelEnginePlugin>(CliOptions{}));
    registry.add(std::make_unique<gorvath::GorvathEnginePlugin>("software"));
    StdFileSystem files;
    const std::vector<GameCandidate> candidates = registry.detect(game, files);
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates[0].engine_id, "gorvath_engine");
    EXPECT_EQ(candidates[0].game_id, "vorlenk1");
    EXPECT_EQ(candidates[0].confidence, 100);

    Backend backend;
    test::SteppedInputBackend& clock = test::SteppedInputBackend::install(backend.input);
    test::VrlenkLogCapture game_log;
    test::LogRecorder log;
    ScriptedPlayer player(clock);
    auto shot = [&](const char* name) {
        if (!test::review_shots_asked()) return;
        EXPECT_TRUE(
            test::write_review_shot(shots / name, test::rgba_from_words(kWidth, kHeight, player.window)));
    };
    auto window_at = [&](int x, int y) { return player.window[static_cast<std::size_t>(y) * kWidth + x]; };
    auto after = [](Duration d, int ms) { return d >= Duration(ms); };

    Box scene_hero;
    std::vector<Box> walk;
    Box bell;
    std::vector<std::uint32_t> bell_at_rest;
    bool bell_swung = false;
    std::optional<Duration> rang_at;
    auto region = [&](const Box& box) {
        std::vector<std::uint32_t> pixels;
        for (int y = box.y1; y <= box.y2; ++y)
            for (int x = box.x1; x <= box.x2; ++x)
                pixels.push_back(window_at(x, y));
        return pixels;
    };
    const fs::path slot0 = game / "VRLENK.SA0";
    const fs::path slot1 = game / "VRLENK.SA1";
    std::vector<std::uint8_t> first_save;  // the first row's slot as the game wrote it first
    std::vector<std::uint8_t> saved;       // and as the second save over it left it
    // The file's identity: a save that took the old file's place is a new file under its name.
    const auto inode_of = [](const fs::path& path) -> ino_t {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
    };
    ino_t first_save_inode = 0;
    Box placed_hero;

    // A stage that does something once, then waits `settle_ms` and takes a picture (none: no picture).
    auto act_then_shoot = [&](const char* name, std::function<void()> act, int settle_ms, const char* picture,
                              std::chrono::seconds limit = std::chrono::seconds(20)) {
        return ScriptedPlayer::Stage{name,
                                     [&, act, settle_ms, picture](Duration d, bool first) {
                                         if (first) {
                                             act();
                                             return false;
                                         }
                                         if (!after(d, settle_ms)) return false;
                                         if (picture != nullptr) shot(picture);
                                         return true;
                                     },
                                     limit};
    };
    // F2 or F3, then a click on a row of the list that opens. The game opens no list while its hero walks
    // to something or a rule of its waits (for a sound's end, which the audio thread may be late to tell on
    // a busy machine): a key that opened nothing, the picture much as it was, is pressed again.
    auto pick_row = [&](const char* name, SDL_Keycode key, int row_y, const char* picture) {
        struct Pressing {
            std::vector<std::uint32_t> before;
            Duration at{};
        };
        auto pressing = std::make_shared<Pressing>();
        return ScriptedPlayer::Stage{name, [&, key, row_y, picture, pressing](Duration d, bool first) {
                                         if (first) {
                                             pressing->before = player.window;
                                             pressing->at = d;
                                             Press(key);
                                             return false;
                                         }
                                         if (!after(d - pressing->at, 600)) return false;
                                         std::size_t changed = 0;
                                         for (std::size_t i = 0; i < player.window.size(); ++i)
                                             changed += player.window[i] != pressing->before[i] ? 1 : 0;
                                         if (changed < player.window.size() / 8) {
                                             pressing->at = d;
                                             Press(key);
                                             return false;
                                         }
                                         if (picture != nullptr) shot(picture);
                                         Click(kRowX, row_y);
                                         return true;
                                     }};
    };

    player.stages = {
        {"intro",
         [&](Duration d, bool first) {
             if (!game_log.contains("[video] play INTRO.AVI (mode after = 6)")) return false;
             if (!after(d, 700)) return false;
             shot("01-intro.png");
             return true;
         }},
        {"scene",
         [&](Duration, bool) {
             if (!game_log.contains("[info] scene 1_1: RES catalog <SC1_.RES> @offset 0")) return false;
             scene_hero = CoatBox(player.window);
             if (scene_hero.empty()) return false;
             shot("02-scene.png");
             return true;
         }},
        // The view keeps the hero in sight: walked to the right, the hero lets the pointer at the screen's
        // right edge scroll the yard on to the bell.
        act_then_shoot(
            "walk right", [] { Click(700, 420); }, 4000, "03-walked-right.png", std::chrono::seconds(30)),
        {"scroll to the bell",
         [&](Duration d, bool first) {
             if (first) {
                 Push(test::sdl::mouse_motion(kWidth - 1, 300, 0, 0));
                 return false;
             }
             if (!after(d, 2500)) return false;
             bell = BellBox(player.window);
             if (bell.empty()) return false;
             bell_at_rest = region(bell);
             shot("04-scrolled-to-the-bell.png");
             return true;
         }},
        {"click the bell",
         [&](Duration d, bool first) {
             if (first) Click(bell.cx(), (bell.y1 + bell.y2) / 2);
             walk.push_back(CoatBox(player.window));
             // The pointer leaves the bell once the walk has begun, so only the swing changes its picture.
             if (walk.size() == 5) Push(test::sdl::mouse_motion(400, 100, 0, 0));
             if (walk.size() > 8 && !bell_swung && region(bell) != bell_at_rest) {
                 bell_swung = true;
                 shot("05-bell-swings.png");
             }
             // The rule waits for the bell's 1.2 s of sound; the game takes menus again after it.
             if (!rang_at && game_log.contains("size=52920")) rang_at = player.now();
             return bell_swung && rang_at && player.now() - *rang_at > Duration(2500);
         },
         std::chrono::seconds(40)},
        pick_row("save in the first row", SDLK_F2, kFirstRowY, "06-save-menu.png"),
        {"saved",
         [&](Duration d, bool first) {
             if (disk::file_size(slot0) != kSaveBytes || !after(d, 600)) return false;
             first_save = ReadFile(slot0);
             first_save_inode = inode_of(slot0);
             shot("07-saved.png");
             return true;
         }},
        act_then_shoot(
            "walk elsewhere", [] { Click(150, 540); }, 6000, "08-walked-away.png", std::chrono::seconds(30)),
        // The same row again: the new save takes the first one's place.
        pick_row("save in the first row again", SDLK_F2, kFirstRowY, nullptr),
        {"saved over the first save",
         [&](Duration d, bool) {
             if (inode_of(slot0) == first_save_inode || !after(d, 600)) return false;
             saved = ReadFile(slot0);
             shot("08b-saved-again.png");
             return true;
         }},
        act_then_shoot(
            "walk back", [] { Click(650, 540); }, 6000, "08c-walked-back.png", std::chrono::seconds(30)),
        pick_row("load the first row", SDLK_F3, kFirstRowY, "09-load-menu.png"),
        {"loaded",
         [&](Duration d, bool first) {
             if (!after(d, 1500)) return false;
             shot("10-loaded.png");
             return true;
         }},
        pick_row("save the loaded game in the second row", SDLK_F2, kSecondRowY, nullptr),
        // A damaged copy of the first row: the hero saved far off to the right, where no game puts it.
        {"damage the first row's slot",
         [&](Duration, bool) {
             if (disk::file_size(slot1) != kSaveBytes) return false;
             std::optional<vrlenk::SaveState> state = vrlenk::UnpackSaveRecord(ReadFile(slot0));
             if (!state) return false;
             state->SetI32(vrlenk::SaveState::kHeroX, 50000);
             const std::vector<std::uint8_t> damaged = vrlenk::PackSaveRecord(*state, "damaged");
             return disk::write_all(slot0, damaged.data(), damaged.size());
         }},
        pick_row("load the damaged first row", SDLK_F3, kFirstRowY, nullptr),
        {"the hero stands in sight",
         [&](Duration d, bool) {
             if (!after(d, 1500)) return false;
             placed_hero = CoatBox(player.window);
             if (placed_hero.empty()) return false;
             shot("11-damaged-slot-loaded.png");
             return true;
         }},
        {"and walks on a click",
         [&](Duration, bool first) {
             const int target_x =
                 placed_hero.cx() < kWidth / 2 ? placed_hero.cx() + 200 : placed_hero.cx() - 200;
             if (first) Click(target_x, placed_hero.y2);
             const Box now = CoatBox(player.window);
             if (now.empty() || std::abs(now.cx() - placed_hero.cx()) < 40) return false;
             shot("12-walked-from-there.png");
             return true;
         },
         std::chrono::seconds(30)},
        // A slot whose name is no text the game writes (a control byte first): the list names it as damaged,
        // and a click on it loads nothing and says so on the list.
        {"garble the third row's name",
         [&](Duration, bool) {
             std::vector<std::uint8_t> garbled = ReadFile(slot1);
             if (garbled.size() != kSaveBytes) return false;
             garbled[0] = 0x07;
             return disk::write_all(game / "VRLENK.SA2", garbled.data(), garbled.size());
         }},
        pick_row("load the garbled third row", SDLK_F3, kThirdRowY, "13-garbled-slot-listed.png"),
        {"nothing loaded, and said so",
         [&](Duration d, bool) {
             if (!game_log.contains("[warn] save load: slot 2 holds no whole saved game\n") || !after(d, 600))
                 return false;
             shot("14-garbled-slot-not-loaded.png");
             return true;
         }},
        {"quit",
         [&](Duration, bool) {
             SDL_Event quit{};
             quit.type = SDL_QUIT;
             Push(quit);
             return true;
         }},
    };

    const int result = launch_game(registry, backend, candidates[0], &player);
    if (!player.failed_stage.empty()) {  // the window as the stage that gave up left it
        fs::create_directories(shots);
        test::write_png(shots / "failed.png", test::rgba_from_words(kWidth, kHeight, player.window));
    }
    EXPECT_EQ(player.failed_stage, "") << game_log.text();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(player.attaches, 1);
    EXPECT_EQ(player.detaches, 1);
    EXPECT_TRUE(log.contains(LogLevel::Info, "GorvathGameEngine::run: main loop exited"));
    // Nothing of the game holds a plugin only games use: back in the launcher every one of them goes.
    EXPECT_TRUE(let_go_of_game_plugins());

    // The intro played with its sound track.
    EXPECT_TRUE(game_log.contains("INTRO.AVI")) << game_log.text();
    EXPECT_TRUE(game_log.contains("audio=yes")) << game_log.text();

    // The hero walked from where it entered to the bell, a little at a time.
    ASSERT_GT(walk.size(), 10u);
    int longest_move = 0;
    for (std::size_t i = 1; i < walk.size(); ++i)
        if (!walk[i].empty() && !walk[i - 1].empty())
            longest_move = std::max(longest_move, std::abs(walk[i].cx() - walk[i - 1].cx()));
    EXPECT_LE(longest_move, 40) << "the hero moved cell by cell";
    EXPECT_TRUE(bell_swung);
    // It rang: the bell's 1.2 s of sound were played from the scene's file.
    int rings = 0;
    for (const std::string& message : game_log.messages()) {
        if (message.starts_with("[sound] PlayScriptWave") &&
            message.find(" size=52920 -> handle=") != std::string::npos && !message.ends_with("handle=0"))
            ++rings;
    }
    EXPECT_EQ(rings, 1) << game_log.text();

    // The saved games: their size, the bell's flag, and the loaded game saved again is the game of the
    // second save to the row, not the first.
    const std::vector<std::uint8_t> resaved = ReadFile(slot1);
    ASSERT_EQ(first_save.size(), kSaveBytes);
    ASSERT_EQ(saved.size(), kSaveBytes);
    ASSERT_EQ(resaved.size(), kSaveBytes);
    EXPECT_EQ(saved[kFlagsAt + demo::kRungFlag], 1);
    for (std::size_t n = 0; n < 1000; ++n)
        EXPECT_EQ(resaved[kFlagsAt + n], saved[kFlagsAt + n]) << "flag " << n;
    // The hero's words (heading, model, left edge, top) sit 60 bytes into the file plus their offset in
    // the saved game.
    for (std::size_t at : {48u, 84u, 104u, 108u})
        EXPECT_EQ(Le32(resaved, 60 + at), Le32(saved, 60 + at)) << "hero word at " << at;
    EXPECT_NE(Le32(saved, 60 + 104), Le32(first_save, 60 + 104)) << "the hero walked between the saves";
    EXPECT_FALSE(game_log.contains("[error] save:")) << game_log.text();

    // The intro's tone reached the disk audio file.
    const std::vector<std::int16_t> mixed = test::read_s16_file(disk_audio);
    int peak = 0;
    const double tone = ToneOf(mixed, 22050, peak);
    RecordProperty("intro_tone_hz", static_cast<int>(tone));
    RecordProperty("intro_peak", peak);
    EXPECT_GT(peak, 8000);
    EXPECT_NEAR(tone, demo::kIntroToneHz, 20.0);
}

// What the player reads when a scene does not load, in the words the notice is to say.
const std::vector<std::string> kPlayerNoticeLines = {
    "Сцена не загрузилась: файлы игры повреждены или не найдены.",
    "Можно загрузить сохранение или переустановить игру."};

// The ink of the notice holding `lines` (UTF-8) as the demo's first menu font writes it, drawn on a frame of
// its own: one flag a pixel, and where its box lies.
struct PlayerNoticeInk {
    vrlenk::ClipRect box{kWidth, kHeight, -1, -1};
    std::vector<std::uint8_t> ink = std::vector<std::uint8_t>(kWidth * kHeight, 0);
};

PlayerNoticeInk DrawPlayerNotice(const fs::path& game, const GameCandidate& candidate,
                                 const std::vector<std::string>& lines) {
    PlayerNoticeInk drawn;
    const vrlenk::GameProfile profile = vrlenk::MakeGameProfile(vrlenk::GameNumberFromId(candidate.game_id));
    vrlenk::MenuResources fonts;
    EXPECT_TRUE(vrlenk::LoadGameMenuResources(game, profile, fonts)) << "the demo's menu fonts";
    vrlenk::ErrorNotice notice;
    std::vector<std::string> shown;
    for (const std::string& line : lines)
        shown.push_back(vrlenk::Utf8ToCp866(line).value_or(""));
    notice.Show(shown);
    std::vector<std::uint16_t> frame(static_cast<std::size_t>(kWidth) * kHeight, 0);
    vrlenk::Canvas canvas;
    canvas.SetTarget(frame.data(), vrlenk::kFramePitchBytes, kWidth, kHeight);
    vrlenk::DrawList overlay;
    vrlenk::DrawList texts;
    notice.Queue(overlay, texts, fonts.font1);
    overlay.DrawItems(canvas);
    texts.DrawTexts(canvas);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const std::uint16_t pixel = frame[static_cast<std::size_t>(y) * kWidth + x];
            if (pixel == 0) continue;
            drawn.box.x0 = std::min(drawn.box.x0, x);
            drawn.box.y0 = std::min(drawn.box.y0, y);
            drawn.box.x1 = std::max(drawn.box.x1, x);
            drawn.box.y1 = std::max(drawn.box.y1, y);
            if (pixel != vrlenk::ErrorNotice::kBoxColour)
                drawn.ink[static_cast<std::size_t>(y) * kWidth + x] = 1;
        }
    return drawn;
}

// How far the window's notice differs from `expected`, in pixels of ink one has and the other has not, the
// box found in the window's rows by its colour (the engine puts it beside the menu's panel); -1 without a
// box there.
long PlayerNoticeDifference(const std::vector<std::uint32_t>& window, const PlayerNoticeInk& expected) {
    const auto is_box = [](std::uint32_t argb) {
        return std::abs(static_cast<int>((argb >> 16) & 0xFF) - 33) <= 4 &&
               std::abs(static_cast<int>((argb >> 8) & 0xFF) - 32) <= 4 &&
               std::abs(static_cast<int>(argb & 0xFF) - 33) <= 4;
    };
    const int width = expected.box.x1 - expected.box.x0 + 1;
    int top = -1;
    for (int y = 0; y < kHeight && top < 0; ++y) {
        int row = 0;
        for (int x = expected.box.x0; x <= expected.box.x1; ++x)
            row += is_box(window[static_cast<std::size_t>(y) * kWidth + x]) ? 1 : 0;
        if (row * 2 > width) top = y;
    }
    if (top < 0) return -1;
    const int shift = top - expected.box.y0;
    long differ = 0;
    for (int y = expected.box.y0; y <= expected.box.y1; ++y) {
        if (y + shift >= kHeight) break;
        for (int x = expected.box.x0; x <= expected.box.x1; ++x) {
            const std::uint32_t argb = window[static_cast<std::size_t>(y + shift) * kWidth + x];
            const bool ink = !is_box(argb);
            differ += ink != (expected.ink[static_cast<std::size_t>(y) * kWidth + x] != 0) ? 1 : 0;
        }
    }
    return differ;
}

// A scene whose files are damaged (SOUNDS.RES, which every scene reads, or the first scene's quest file cut
// short): the game's menu comes back with the player's sentence over it, in Russian, saying what happened
// and what can be done, while the log names the file and what is wrong with it; its play button tries again
// and says so again.
TEST(VrlenkDemoEndToEnd, ASceneThatCannotBeReadIsToldOverTheMenu) {
    if (auto reason = test::window_unavailable("software")) GTEST_SKIP() << *reason;
    const struct {
        const char* name;
        const char* file;
        std::size_t kept_bytes;
        const char* detail;
    } cases[] = {
        {"SOUNDS.RES cut short", "SOUNDS.RES", 100, "scene 1_1: ambient sounds not read from SOUNDS.RES"},
        {"the quest file cut short", "SC1_1.QST", 1000,
         "scene 1_1: quest file shorter than its blocks and zone map: SC1_1.QST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir("velkoran-vrlenk-e2e");
        const fs::path game = fs::canonical(dir.path()) / "demo";
        ASSERT_TRUE(demo::write_demo_game(game));
        const std::vector<std::uint8_t> whole = ReadFile(game / c.file);
        ASSERT_GT(whole.size(), c.kept_bytes);
        ASSERT_TRUE(disk::write_all(game / c.file, whole.data(), c.kept_bytes));
        const fs::path shots = VRLENK_E2E_DIR;
        test::EnvGuard driver("SDL_AUDIODRIVER", "dummy");
        test::EnvGuard plain_surface(test::kPlainWindowSurface, "0");

        EngineRegistry registry;
        registry.add(std::make_unique<gorvath::GorvathEnginePlugin>("software"));
        StdFileSystem files;
        const std::vector<GameCandidate> candidates = registry.detect(game, files);
        ASSERT_FALSE(candidates.empty());
        const PlayerNoticeInk expected = DrawPlayerNotice(game, candidates[0], kPlayerNoticeLines);
        ASSERT_LE(expected.box.x0, expected.box.x1);

        Backend backend;
        test::SteppedInputBackend& clock = test::SteppedInputBackend::install(backend.input);
        test::VrlenkLogCapture game_log;
        ScriptedPlayer player(clock);
        auto shot = [&](const std::string& name) {
            if (!test::review_shots_asked()) return;
            EXPECT_TRUE(
                test::write_review_shot(shots / name, test::rgba_from_words(kWidth, kHeight, player.window)));
        };
        const std::string detail_line =
            std::string("[error] show_error: Scene not found! (") + c.detail + ")";
        const auto told = [&] {
            int count = 0;
            for (const std::string& message : game_log.messages())
                count += message.starts_with(detail_line) ? 1 : 0;
            return count;
        };
        // Pixels near a colour: the notice's dark box, and the menu font's light ink inside it.
        const auto near = [&](int r, int g, int b, int tolerance) {
            std::size_t count = 0;
            for (const std::uint32_t argb : player.window)
                if (std::abs(static_cast<int>((argb >> 16) & 0xFF) - r) <= tolerance &&
                    std::abs(static_cast<int>((argb >> 8) & 0xFF) - g) <= tolerance &&
                    std::abs(static_cast<int>(argb & 0xFF) - b) <= tolerance)
                    ++count;
            return count;
        };
        const std::string stem = std::string("damaged-") + (c.kept_bytes == 100 ? "sounds" : "quest");
        std::size_t box_pixels = 0;
        std::size_t ink_pixels = 0;
        long differ = -1;
        std::size_t box_pixels_again = 0;
        player.stages = {
            {"the menu tells why",
             [&](Duration d, bool first) {
                 if (first) Press(SDLK_SPACE);  // skips the intro
                 if (told() == 0) return false;
                 Push(test::sdl::mouse_motion(560, 300, 0, 0));
                 if (d < std::chrono::milliseconds(300)) return false;
                 box_pixels = near(33, 32, 33, 4);
                 ink_pixels = near(250, 236, 190, 12);
                 differ = PlayerNoticeDifference(player.window, expected);
                 shot(stem + "-01-scene-not-found.png");
                 return true;
             }},
            {"play tries again",
             [&](Duration d, bool first) {
                 if (first) Click(400, 260);
                 if (told() < 2 || d < std::chrono::milliseconds(500)) return false;
                 box_pixels_again = near(33, 32, 33, 4);
                 shot(stem + "-02-played-again.png");
                 SDL_Event quit{};
                 quit.type = SDL_QUIT;
                 Push(quit);
                 return true;
             }},
        };
        const int result = launch_game(registry, backend, candidates[0], &player);
        if (!player.failed_stage.empty()) {  // the window as the stage that gave up left it
            fs::create_directories(shots);
            test::write_png(shots / "failed.png", test::rgba_from_words(kWidth, kHeight, player.window));
        }
        EXPECT_EQ(player.failed_stage, "") << game_log.text();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(told(), 2) << game_log.text();
        EXPECT_GT(box_pixels, 5000u) << "the notice's box, see " << stem << "-01-scene-not-found.png";
        EXPECT_GT(ink_pixels, 200u) << "its text in the menu font";
        // The sentence and nothing else: no file name, no English.
        EXPECT_GE(differ, 0) << "no notice in the window";
        EXPECT_LE(differ, 40) << "the window's notice is not the player's sentence, see " << stem
                              << "-01-scene-not-found.png";
        EXPECT_GT(box_pixels_again, 5000u) << "see " << stem << "-02-played-again.png";
    }
}

}  // namespace
}  // namespace velkoran
