/*
 * Provides a fake engine family for tests. detect recognises a folder by a marker file whose first
 * line is the title, and create returns an engine whose run opens a window, draws a fixed test
 * picture and loops in the manner of one of two engine loops, chosen by the options. The loop
 * offers every event to the frame hook first, lets the hook pause it or ask to leave, and ends on
 * Quit, on a leave request or at the round limit. Each run resets the per-run fields of the shared
 * FakeGameRecord and reports into it how the game ended.
 */
#include "support/fake_game.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <utility>

#include "backends/backend.h"
#include "backends/graphics/graphics_backend.h"
#include "contracts/frame_hook.h"
#include "platform/file_system.h"

namespace velkoran::test {

namespace {

// While paused, frames are drawn only until this long after the last input; after that each round
// waits instead.
constexpr int kPausedRedrawMs = 300;
constexpr int kIdleWaitMs = 200;

class FakeGameEngine final : public IGameEngine {
  public:
    FakeGameEngine(GameCandidate candidate, Backend& backend, const FakeGameOptions& options,
                   FakeGameRecord& record)
        : candidate_(std::move(candidate)), backend_(backend), options_(options), record_(record) {}

    void set_frame_hook(IFrameHook* hook) override {
        hook_ = hook;
        // Each time the hook runs this action, the record's menu_actions goes up by one.
        if (hook_ != nullptr && options_.gives_menu_action) {
            FakeGameRecord* record = &record_;
            hook_->set_game_menu_action([record] { ++record->menu_actions; });
        }
    }

    int run() override {
        // games, attaches and detaches accumulate across runs; the per-run fields are reset here.
        record_.games += 1;
        record_.steps = 0;
        record_.frames = 0;
        record_.seen.clear();
        record_.hook_given = hook_ != nullptr;
        record_.end = FakeGameEnd::none;
        GraphicsBackend& graphics = *backend_.graphics;
        // A failed window ends the run with 1 before any hook is attached.
        if (!graphics.create_window(candidate_.title.c_str(), candidate_.width, candidate_.height, "auto")) {
            record_.end = FakeGameEnd::window_failed;
            return 1;
        }
        if (options_.window_width > 0 && options_.window_height > 0)
            graphics.set_window_size(options_.window_width, options_.window_height);
        // As both families do: the game draws its own pointer.
        graphics.show_cursor(false);
        // The frame uses the game's resolution, which is independent of the optional window size
        // set above.
        graphics.ensure_frame(candidate_.width, candidate_.height);
        picture_.resize(static_cast<std::size_t>(candidate_.width) *
                        static_cast<std::size_t>(candidate_.height));
        // Built once per run; every frame copies these same pixels.
        for (int y = 0; y < candidate_.height; ++y) {
            for (int x = 0; x < candidate_.width; ++x)
                picture_[static_cast<std::size_t>(y) * candidate_.width + x] = fake_game_pixel(x, y);
        }
        if (hook_ != nullptr) {
            hook_->attach(graphics);
            record_.attaches += 1;
        }

        if (options_.loop == FakeLoop::tamrel) {
            run_tamrel_loop();
        } else {
            run_vrlenk_loop();
        }

        if (hook_ != nullptr) {
            hook_->detach();
            record_.detaches += 1;
        }
        if (options_.closes_window) graphics.destroy_window();
        return 0;
    }

  private:
    bool out_of_rounds() {
        // rounds_ belongs to the engine and is not reset by run. Example: with max_rounds 3,
        // checks 1 to 3 continue and the fourth ends with round_limit.
        if (++rounds_ <= options_.max_rounds) return false;
        record_.end = FakeGameEnd::round_limit;
        return true;
    }

    bool hook_leaves() {
        // Checked after quit_ in the loop condition, so a Quit's end reason is not overwritten.
        if (hook_ == nullptr || !hook_->leave_requested()) return false;
        record_.end = FakeGameEnd::leave;
        return true;
    }

    bool hook_pauses() { return hook_ != nullptr && hook_->paused(); }

    // Offers the event to the hook first; the game gets what the hook leaves.
    void dispatch(const InputEvent& event) {
        // A consumed event is not recorded, and a consumed Quit does not end the game.
        if (hook_ != nullptr && hook_->event(event)) return;
        record_.seen.push_back(event);
        if (event.type == InputEventType::Quit) {
            quit_ = true;
            record_.end = FakeGameEnd::quit;
        }
    }

    void step() { record_.steps += 1; }

    // The picture into the frame, the frame into the window, the hook over it, then the present.
    void render_frame() {
        GraphicsBackend& graphics = *backend_.graphics;
        void* pixels = nullptr;
        int pitch = 0;
        // Rows are copied only when the lock yields pixels. Each row copies the smaller of its
        // width in bytes and the pitch.
        if (graphics.lock_frame(&pixels, &pitch) && pixels != nullptr) {
            const std::size_t row_bytes = static_cast<std::size_t>(candidate_.width) * 4;
            for (int y = 0; y < candidate_.height; ++y) {
                std::memcpy(static_cast<std::uint8_t*>(pixels) + static_cast<std::size_t>(y) * pitch,
                            picture_.data() + static_cast<std::size_t>(y) * candidate_.width,
                            std::min(row_bytes, static_cast<std::size_t>(pitch)));
            }
            graphics.unlock_frame();
        }
        // The game's frame is drawn before the hook renders, so the hook draws over the game.
        graphics.clear(0xff000000u);
        graphics.draw_frame();
        if (hook_ != nullptr) hook_->render(graphics);
        if (options_.on_frame) {
            // The index is taken before the increment, so the first frame reports 0.
            options_.on_frame(FakeFrame{record_.frames, record_.steps, hook_pauses(), &graphics, hook_});
        }
        record_.frames += 1;
        graphics.present();
    }

    void run_tamrel_loop() {
        InputBackend& input = *backend_.input;
        std::uint64_t redraw_deadline_ms = 0;
        // Draws first, then polls. While paused, it redraws only within kPausedRedrawMs of the
        // last input. Example: input at tick 1000 means frames until 1300, then 200 ms waits.
        while (!quit_ && !hook_leaves() && !out_of_rounds()) {
            const std::uint64_t now_ms = input.ticks_ms();
            if (hook_pauses()) {
                if (now_ms < redraw_deadline_ms) {
                    render_frame();
                } else {
                    input.wait(kIdleWaitMs);
                }
            } else {
                step();
                render_frame();
            }
            bool polled = false;
            InputEvent event;
            while (input.poll(&event)) {
                polled = true;
                dispatch(event);
            }
            // The deadline counts from the ticks after polling, not from the start of the round.
            if (polled) redraw_deadline_ms = input.ticks_ms() + kPausedRedrawMs;
        }
    }

    void run_vrlenk_loop() {
        InputBackend& input = *backend_.input;
        // Polls first and steps at the fixed kFakeStepIntervalMs pace.
        std::uint64_t last_step_ms = input.ticks_ms();
        std::uint64_t redraw_deadline_ms = 0;
        while (!quit_ && !hook_leaves() && !out_of_rounds()) {
            bool had_input = false;
            InputEvent event;
            while (input.poll(&event)) {
                had_input = true;
                dispatch(event);
            }
            const std::uint64_t now_ms = input.ticks_ms();
            if (hook_pauses()) {
                // The deadline is moved before it is compared, so input while paused is drawn in
                // the same round.
                if (had_input) redraw_deadline_ms = now_ms + kPausedRedrawMs;
                if (now_ms < redraw_deadline_ms) {
                    render_frame();
                } else {
                    input.wait(kIdleWaitMs);
                }
                continue;
            }
            const auto elapsed_ms = static_cast<std::int32_t>(now_ms - last_step_ms);
            if (elapsed_ms < kFakeStepIntervalMs) {
                // Waits for the rest of the interval, but never longer than kIdleWaitMs at a time.
                input.wait(std::min(kFakeStepIntervalMs - elapsed_ms, kIdleWaitMs));
                continue;
            }
            last_step_ms += kFakeStepIntervalMs;
            // Example, with interval I: last_step 0 and now 3I gives last_step I, still 2I behind,
            // so it jumps to now and runs one step instead of a burst of catch-up steps.
            if (now_ms - last_step_ms >= kFakeStepIntervalMs) last_step_ms = now_ms;
            // The second family's step draws its frame.
            step();
            render_frame();
        }
    }

    GameCandidate candidate_;
    Backend& backend_;
    const FakeGameOptions& options_;
    FakeGameRecord& record_;
    IFrameHook* hook_ = nullptr;
    std::vector<std::uint32_t> picture_;
    int rounds_ = 0;
    bool quit_ = false;
};

}  // namespace

// Example: x 40, y 70 gives red 0x28 and green 0x46; 1 + 2 is odd, so blue is 0xc0, and the pixel
// is 0xff2846c0.
std::uint32_t fake_game_pixel(int x, int y) {
    // A gradient across, another down and a checkerboard of 32-pixel squares in blue: any pixel that moves
    // or changes shows.
    const auto red = static_cast<std::uint32_t>(x & 0xff);
    const auto green = static_cast<std::uint32_t>(y & 0xff);
    const std::uint32_t blue = ((x / 32 + y / 32) & 1) != 0 ? 0xc0u : 0x40u;
    return 0xff000000u | red << 16 | green << 8 | blue;
}

bool write_fake_game(const std::filesystem::path& folder, std::string_view title) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // An error from create_directories is not checked here; it shows up as a failed stream, and so
    // as a false result.
    std::ofstream out(folder / kFakeGameMarker, std::ios::binary | std::ios::trunc);
    out << title << '\n';
    return static_cast<bool>(out);
}

GameCandidate fake_game_candidate(const std::filesystem::path& folder, std::string_view title) {
    GameCandidate candidate;
    candidate.engine_id = std::string(kFakeEngineId);
    candidate.game_id = std::string(kFakeGameId);
    candidate.title = std::string(title);
    candidate.game_dir = folder;
    // Every fake game has this fixed resolution, whatever the marker holds.
    candidate.width = 800;
    candidate.height = 600;
    candidate.confidence = 100;
    return candidate;
}

FakeGamePlugin::FakeGamePlugin(FakeGameOptions options, FakeGameRecord& record)
    : options_(std::move(options)), record_(record) {}

std::vector<GameCandidate> FakeGamePlugin::detect(const std::filesystem::path& folder, FileSystem& fs) {
    const auto bytes = fs.read_all(folder / kFakeGameMarker);
    // A missing or empty marker means no game.
    if (!bytes || bytes->empty()) return {};
    std::string title(bytes->begin(), bytes->end());
    // The title is the first line. Example: "Moon\r\nx" gives "Moon".
    title = title.substr(0, title.find_first_of("\r\n"));
    return {fake_game_candidate(folder, title)};
}

std::unique_ptr<IGameEngine> FakeGamePlugin::create(const GameCandidate& candidate, Backend& backend) {
    // Only graphics and input are required; the audio backend is never used by the engine.
    if (backend.graphics == nullptr || backend.input == nullptr) return nullptr;
    return std::make_unique<FakeGameEngine>(candidate, backend, options_, record_);
}

}  // namespace velkoran::test
