#include "engines/tamrel/render/background_layer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engines/tamrel/render/rgb565.h"

namespace tamrel {

bool BackgroundLayer::upload(const DecodedImage& image) {
    if (image.width <= 0 || image.height <= 0 || image.pixels.empty()) return false;
    // A picture whose bytes do not cover its size is refused rather than read past its end.
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height) * 4;
    if (image.pixels.size() < bytes) return false;
    if (pixels_.size() < bytes) {
        velkoran::ZeroedPages storage(static_cast<std::size_t>(bytes));
        if (storage.empty()) return false;
        pixels_ = std::move(storage);
    }
    width_ = image.width;
    height_ = image.height;
    bytes_ = static_cast<std::size_t>(bytes);
    if (rgb565_parity_) {
        quantize_floyd_steinberg(image.pixels.data());
    } else {
        std::memcpy(pixels_.data(), image.pixels.data(), bytes_);
    }
    return true;
}

void BackgroundLayer::clear() {
    width_ = 0;
    height_ = 0;
    bytes_ = 0;
}

namespace {

// The 8-bit value of every 5-bit and 6-bit level.
template <int Bits>
constexpr std::array<std::uint8_t, (1 << Bits)> widened_levels() {
    std::array<std::uint8_t, (1 << Bits)> levels{};
    for (std::uint32_t level = 0; level < levels.size(); ++level)
        levels[level] = static_cast<std::uint8_t>(Bits == 6 ? rgb565::widen6(level) : rgb565::widen5(level));
    return levels;
}

constexpr auto kWidened5 = widened_levels<5>();
constexpr auto kWidened6 = widened_levels<6>();

// One channel of one pixel: rounds the byte plus the error that reached it to a level of `bits` bits and
// returns the error to pass on (in sixteenths, spread below without dividing).
template <int Bits>
std::int32_t quantize_channel(std::uint8_t& byte, std::int32_t accumulated) {
    constexpr std::int32_t kDrop = 8 - Bits;    // low bits that the level loses
    constexpr std::int32_t kStep = 1 << kDrop;  // one level in byte units
    constexpr std::int32_t kMaxLevel = (1 << Bits) - 1;
    std::int32_t level = byte >> kDrop;
    // An arithmetic shift: the error rounds towards minus infinity.
    const std::int32_t remainder = (accumulated >> 4) + (byte & (kStep - 1));
    std::int32_t error = remainder;
    if (remainder > kStep / 2) {
        level = std::min(level + 1, kMaxLevel);
        error = remainder - kStep;
    }
    byte =
        Bits == 6 ? kWidened6[static_cast<std::size_t>(level)] : kWidened5[static_cast<std::size_t>(level)];
    return error;
}

// How far a row of the diffusion has come: the columns of the error row it has left for the row below.
// Rows are taken by two threads in turn; the row below waits for what it reads and for the row above to
// have read what it overwrites.
struct RowProgress {
    std::atomic<std::int32_t> columns{0};
};

// While both threads run, a row waits for the row above the other thread takes a few microseconds at a
// time: the thread that began the diffusion gives its core up (a yield) and has it back at once. A yield
// that keeps it longer than kLongWait gave the core to another program; once such yields have cost it
// kMostWaitedForTheOther, it takes every row left alone: on a machine too busy to run both threads at
// once (other programs, one core) each row would otherwise wait for the other thread's turn on a core.
constexpr std::chrono::microseconds kLongWait{200};
constexpr std::chrono::microseconds kMostWaitedForTheOther{2000};

// The long waits of the thread that began the diffusion; once they have lasted too long, `alone` tells the
// other thread to take no more rows.
struct Patience {
    std::atomic<bool>& alone;
    std::chrono::steady_clock::duration waited{};

    // Gives the core up while the row above is not far enough.
    void yield() {
        const auto since = std::chrono::steady_clock::now();
        std::this_thread::yield();
        const auto took = std::chrono::steady_clock::now() - since;
        if (took <= kLongWait) return;
        waited += took;
        if (waited > kMostWaitedForTheOther) alone.store(true, std::memory_order_relaxed);
    }
};

// Columns a row goes between telling the row below how far it has come.
constexpr std::size_t kProgressStep = 32;

// Diffuses one row from `in` to `out`. `errors` holds, per column and channel, what the row above left for
// this one; each column, once read, takes what this row leaves for the row below (5 of its own error, 3 of
// its right neighbour's, 1 of its left neighbour's), summed in registers; what goes right stays in one too.
// `above` is the row above's progress (none for the first row), `done` this row's; `patience` counts the
// waits of the thread that began the diffusion (none on the other thread).
void diffuse_row(const std::uint8_t* in, std::uint8_t* out, std::int32_t* errors, std::size_t w,
                 const RowProgress* above, RowProgress& done, Patience* patience) {
    // Per channel: the error of the pixel before and of the one before it (0 at the row's start).
    std::int32_t last[3] = {0, 0, 0};
    std::int32_t before_last[3] = {0, 0, 0};
    std::int32_t ready = above != nullptr ? 0 : static_cast<std::int32_t>(w);
    std::int32_t* column = errors;
    for (std::size_t x = 0; x < w; ++x, in += 4, out += 4, column += 3) {
        // The row above has left column x and is past column x (it wrote column x - 1 as it read x).
        while (ready <= static_cast<std::int32_t>(x)) {
            ready = above->columns.load(std::memory_order_acquire);
            if (ready > static_cast<std::int32_t>(x)) break;
            if (patience != nullptr) {
                patience->yield();
            } else {
                std::this_thread::yield();
            }
        }
        // Channels in the order red, green, blue; bytes 2, 1, 0 of the pixel.
        std::uint8_t bytes[3] = {in[2], in[1], in[0]};
        std::int32_t error[3];
        error[0] = quantize_channel<5>(bytes[0], column[0] + 7 * last[0]);
        error[1] = quantize_channel<6>(bytes[1], column[1] + 7 * last[1]);
        error[2] = quantize_channel<5>(bytes[2], column[2] + 7 * last[2]);
        out[0] = bytes[2];
        out[1] = bytes[1];
        out[2] = bytes[0];
        out[3] = in[3];
        for (std::ptrdiff_t c = 0; c < 3; ++c) {
            if (x > 0) column[c - 3] = 3 * error[c] + 5 * last[c] + before_last[c];
            before_last[c] = last[c];
            last[c] = error[c];
        }
        if (x % kProgressStep == 0 && x > 0)
            done.columns.store(static_cast<std::int32_t>(x), std::memory_order_release);
    }
    // The row's last column has no right neighbour.
    if (w > 0) {
        for (std::ptrdiff_t c = 0; c < 3; ++c)
            column[c - 3] = 5 * last[c] + before_last[c];
    }
    done.columns.store(static_cast<std::int32_t>(w), std::memory_order_release);
}

// Below this many pixels a second thread costs more than it saves.
constexpr std::size_t kPixelsForTwoThreads = std::size_t{1} << 16;

// The second thread of the diffusion, kept for the next picture: a thread made while another loads a
// library waits for that load, and a game's first background is diffused while its window loads the GL
// driver (20-30 ms). One picture's rows at a time; another meanwhile makes a thread of its own.
class KeptRowsThread {
  public:
    // The thread, made now if it is not yet; none where no thread can be had.
    static KeptRowsThread* get() {
        static std::mutex mutex;
        static KeptRowsThread* kept = nullptr;  // never ends, nor does its thread
        const std::lock_guard<std::mutex> lock(mutex);
        if (kept == nullptr) {
            auto* made = new KeptRowsThread();
            try {
                std::thread([made] { made->serve(); }).detach();
                kept = made;
            } catch (const std::system_error&) {
                delete made;
            }
        }
        return kept;
    }

    // Hands `rows` to the thread; false, and nothing run, while it diffuses another picture.
    bool start(std::function<void()> rows) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (busy_) return false;
        busy_ = true;
        rows_ = std::move(rows);
        wake_.notify_one();
        return true;
    }

    // Until the rows handed over are done.
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return !busy_; });
    }

  private:
    KeptRowsThread() = default;

    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return rows_ != nullptr; });
            const std::function<void()> rows = std::exchange(rows_, nullptr);
            lock.unlock();
            rows();
            lock.lock();
            busy_ = false;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::function<void()> rows_;
    bool busy_ = false;
};

}  // namespace

void BackgroundLayer::reserve_thread() {
    KeptRowsThread::get();
}

// Floyd-Steinberg over 5-6-5 levels, from the picture's bytes into the layer's. Errors are kept as integer
// multiples (7, 3, 5, 1) and divided by 16 when read, so the result does not depend on float rounding, nor
// on which thread diffused a row: a large picture's rows are taken in turn by this thread and a second
// one, each row a few pixels behind the row above, with the same sums as one thread makes. A second thread
// that keeps this one waiting (the machine has no core free for it) takes no more rows after its own.
void BackgroundLayer::quantize_floyd_steinberg(const std::uint8_t* source) {
    const std::size_t w = static_cast<std::size_t>(width_);
    const std::size_t h = static_cast<std::size_t>(height_);
    std::vector<std::int32_t> errors(w * 3, 0);
    std::vector<RowProgress> progress(h);
    auto* const target = static_cast<std::uint8_t*>(pixels_.data());
    // The next row to take; a thread takes one once it is done with its last, each after the row above.
    std::atomic<std::size_t> next_row{0};
    std::atomic<bool> alone{false};
    const auto rows = [&](Patience* patience) {
        for (;;) {
            if (patience == nullptr && alone.load(std::memory_order_relaxed)) return;
            const std::size_t row = next_row.fetch_add(1, std::memory_order_relaxed);
            if (row >= h) return;
            diffuse_row(source + row * w * 4, target + row * w * 4, errors.data(), w,
                        row > 0 ? &progress[row - 1] : nullptr, progress[row], patience);
        }
    };
    Patience patience{alone};
    if (w * h < kPixelsForTwoThreads || h < 2) {
        rows(&patience);
        return;
    }
    if (KeptRowsThread* kept = KeptRowsThread::get();
        kept != nullptr && kept->start([&rows] { rows(nullptr); })) {
        rows(&patience);
        kept->wait();
        return;
    }
    std::thread other_rows;
    try {
        other_rows = std::thread(rows, nullptr);
    } catch (const std::system_error&) {
        // No thread to be had: this one takes every row.
    }
    rows(&patience);
    if (other_rows.joinable()) other_rows.join();
}

bool BackgroundLayer::copy_window(void* dst, std::int32_t dst_width, std::int32_t row_count,
                                  std::int32_t pitch, std::int32_t x, std::int32_t y) const {
    if (dst == nullptr || dst_width <= 0 || pitch <= 0 || row_count <= 0) return false;
    if (width_ <= 0 || height_ <= 0 || bytes_ == 0) return false;
    auto* out = static_cast<std::uint8_t*>(dst);
    const std::size_t dst_pitch = static_cast<std::size_t>(pitch);
    if (x < 0 || x >= width_ || y < 0 || y >= height_) {
        std::memset(out, 0, dst_pitch * static_cast<std::size_t>(row_count));
        return false;
    }
    // A pitch narrower than the row would make rows overlap; never write past the row's pitch.
    const std::int32_t row_pixels = std::min(dst_width, pitch / 4);
    const std::int32_t copied = std::min(row_pixels, width_ - x);
    const std::int32_t rows = std::min(row_count, height_ - y);
    const std::size_t copy_bytes = static_cast<std::size_t>(copied) * 4;
    const std::size_t fill_bytes = static_cast<std::size_t>(row_pixels - copied) * 4;
    const std::size_t src_pitch = static_cast<std::size_t>(width_) * 4;
    const std::uint8_t* src = static_cast<const std::uint8_t*>(pixels_.data()) +
                              static_cast<std::size_t>(y) * src_pitch + static_cast<std::size_t>(x) * 4;
    for (std::int32_t row = 0; row < rows; ++row) {
        std::memcpy(out, src, copy_bytes);
        if (fill_bytes != 0) std::memset(out + copy_bytes, 0, fill_bytes);
        out += dst_pitch;
        src += src_pitch;
    }
    if (rows < row_count) std::memset(out, 0, dst_pitch * static_cast<std::size_t>(row_count - rows));
    return true;
}

}  // namespace tamrel
