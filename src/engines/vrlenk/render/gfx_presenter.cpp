#include "engines/vrlenk/render/gfx_presenter.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "backends/graphics/graphics_backend.h"
#include "contracts/frame_hook.h"
#include "engines/vrlenk/gfx/canvas.h"
#include "engines/vrlenk/log/engine_log.h"

namespace vrlenk {

namespace {

constexpr std::uint32_t kOpaqueBlack = 0xFF000000u;
constexpr std::size_t kFramePixels = static_cast<std::size_t>(kFrameWidth) * kFrameHeight;
constexpr std::int32_t kBackendRowBytes = kFrameWidth * 4;

// A pixel's ARGB word is low[pixel & 0xFF] | high[pixel >> 8]. Each entry widens the bits of its byte in
// place: red R5 -> (R5 << 3) | (R5 >> 2), green G6 -> (G6 << 2) | (G6 >> 4), blue likewise to red. Green
// splits cleanly: its replicated low bits come from the high byte's part of G6 only.
constexpr std::array<std::uint32_t, 256> MakeLowTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        const std::uint32_t blue5 = b & 0x1F;
        const std::uint32_t green_low = (b >> 5) & 0x07;
        table[b] = kOpaqueBlack | (green_low << 2) << 8 | (blue5 << 3 | blue5 >> 2);
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> MakeHighTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        const std::uint32_t red5 = b >> 3;
        const std::uint32_t green6 = (b & 0x07) << 3;
        table[b] = kOpaqueBlack | (red5 << 3 | red5 >> 2) << 16 | (green6 << 2 | green6 >> 4) << 8;
    }
    return table;
}

alignas(64) constexpr std::array<std::uint32_t, 256> kLowTable = MakeLowTable();
alignas(64) constexpr std::array<std::uint32_t, 256> kHighTable = MakeHighTable();

#if defined(__SSE2__)
// The tables' rule computed for eight pixels at a time (lookups do not vectorise, and this keeps the
// widening within twice a plain copy of the frame); the words are the same. Each channel is widened in
// its 16-bit lane, then blue | green << 8 and red | alpha << 8 are interleaved into 32-bit words.
void WidenRow(const std::uint16_t* source, std::uint8_t* out, std::int32_t count) {
    const __m128i mask5 = _mm_set1_epi16(0x1F);
    const __m128i mask6 = _mm_set1_epi16(0x3F);
    const __m128i alpha = _mm_set1_epi16(static_cast<short>(0xFF00));
    for (std::int32_t x = 0; x < count; x += 8) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x));
        const __m128i r5 = _mm_srli_epi16(p, 11);
        const __m128i g6 = _mm_and_si128(_mm_srli_epi16(p, 5), mask6);
        const __m128i b5 = _mm_and_si128(p, mask5);
        const __m128i r8 = _mm_or_si128(_mm_slli_epi16(r5, 3), _mm_srli_epi16(r5, 2));
        const __m128i g8 = _mm_or_si128(_mm_slli_epi16(g6, 2), _mm_srli_epi16(g6, 4));
        const __m128i b8 = _mm_or_si128(_mm_slli_epi16(b5, 3), _mm_srli_epi16(b5, 2));
        const __m128i blue_green = _mm_or_si128(b8, _mm_slli_epi16(g8, 8));
        const __m128i red_alpha = _mm_or_si128(r8, alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), _mm_unpacklo_epi16(blue_green, red_alpha));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4 + 16),
                         _mm_unpackhi_epi16(blue_green, red_alpha));
    }
}
static_assert(kFrameWidth % 8 == 0);
#else
void WidenRow(const std::uint16_t* source, std::uint8_t* out, std::int32_t count) {
    for (std::int32_t x = 0; x < count; ++x) {
        const std::uint32_t word = kLowTable[source[x] & 0xFF] | kHighTable[source[x] >> 8];
        std::memcpy(out + static_cast<std::size_t>(x) * 4, &word, 4);
    }
}
#endif

// The rectangle `part` of the frame (its left side and width multiples of 8) into a target whose first
// pixel is the part's.
void WidenRows(const std::uint16_t* frame, const velkoran::Rect& part, std::uint8_t* target,
               std::int32_t pitch_bytes) {
    for (std::int32_t row = 0; row < part.h; ++row) {
        WidenRow(
            frame + static_cast<std::size_t>(part.y + row) * kFrameWidth + static_cast<std::size_t>(part.x),
            target + static_cast<std::size_t>(row) * static_cast<std::size_t>(pitch_bytes), part.w);
    }
}

// Where `frame` differs from `shown`: the rows from the first to the last that differ, and the columns
// from the first to the last that differ in any of them, widened to multiples of 8. Empty when none does.
velkoran::Rect ChangedPart(const std::uint16_t* frame, const std::uint16_t* shown) {
    std::int32_t top = -1;
    std::int32_t bottom = -1;
    std::int32_t left = kFrameWidth;
    std::int32_t right = 0;
    for (std::int32_t row = 0; row < kFrameHeight; ++row) {
        const std::uint16_t* a = frame + static_cast<std::size_t>(row) * kFrameWidth;
        const std::uint16_t* b = shown + static_cast<std::size_t>(row) * kFrameWidth;
        if (std::memcmp(a, b, kFrameWidth * sizeof(std::uint16_t)) == 0) continue;
        if (top < 0) top = row;
        bottom = row;
        std::int32_t first = 0;
        while (a[first] == b[first])
            ++first;
        std::int32_t last = kFrameWidth - 1;
        while (a[last] == b[last])
            --last;
        left = std::min(left, first);
        right = std::max(right, last + 1);
    }
    if (top < 0) return {};
    left = left / 8 * 8;
    right = std::min(kFrameWidth, (right + 7) / 8 * 8);
    return velkoran::Rect{left, top, right - left, bottom - top + 1};
}

}  // namespace

std::uint32_t WidenRgb565(std::uint16_t pixel) {
    return kLowTable[pixel & 0xFF] | kHighTable[pixel >> 8];
}

bool GfxPresenter::Initialize(velkoran::GraphicsBackend* graphics) {
    graphics_ = graphics;
    if (graphics_ == nullptr || !graphics_->is_ready()) {
        Log("[error] GfxPresenter::Initialize: gfx not ready (window not created)\n");
        graphics_ = nullptr;
        return false;
    }
    graphics_->ensure_frame(kFrameWidth, kFrameHeight);
    frame_.clear();
    shown_.clear();
    return true;
}

void GfxPresenter::ZeroFrameOnFirstUse() {
    // Zeroed when first drawn into or shown, not at Initialize: a game starts with its intro, which
    // draws no frame of ours, and touching the frame's memory costs a page fault per 4 KB.
    if (frame_.empty()) frame_.assign(kFramePixels, 0);
}

std::uint16_t* GfxPresenter::FrameBuffer(std::int32_t* pitch_bytes) {
    if (graphics_ == nullptr) return nullptr;
    ZeroFrameOnFirstUse();
    if (pitch_bytes != nullptr) *pitch_bytes = kFramePitchBytes;
    return frame_.data();
}

void GfxPresenter::Present() {
    PresentFrame(Take::Changes);
}

void GfxPresenter::PresentUnchanged() {
    PresentFrame(Take::Nothing);
}

void GfxPresenter::PresentKept() {
    PresentFrame(Take::NotOurs);
}

void GfxPresenter::PresentFrame(Take take) {
    if (graphics_ == nullptr) return;
    if (take != Take::NotOurs) {
        ZeroFrameOnFirstUse();
        // Asked every time: a video played in between may have resized the backend's frame.
        graphics_->ensure_frame(kFrameWidth, kFrameHeight);
    }
    // Only what differs from the frame last handed over is widened and taken in; a frame like it, with
    // nothing over it and a window that keeps its picture, is not presented again.
    const velkoran::Rect whole{0, 0, kFrameWidth, kFrameHeight};
    const velkoran::Rect part = take == Take::NotOurs   ? velkoran::Rect{}
                                : shown_.empty()        ? whole
                                : take == Take::Nothing ? velkoran::Rect{}
                                                        : ChangedPart(frame_.data(), shown_.data());
    const bool hook_draws = hook_ != nullptr && hook_->wants_frame();
    if (part.w == 0 && !hook_draws && !hook_drew_ && !graphics_->needs_present()) return;
    if (part.w > 0) {
        void* pixels = nullptr;
        int pitch = 0;
        const bool locked = part.w == kFrameWidth && part.h == kFrameHeight
                                ? graphics_->lock_frame(&pixels, &pitch)
                                : graphics_->lock_frame_rect(part, &pixels, &pitch);
        if (locked) {
            if (pixels != nullptr && pitch >= kBackendRowBytes) {
                WidenRows(frame_.data(), part, static_cast<std::uint8_t*>(pixels), pitch);
                shown_ = frame_;
            } else {
                shown_.clear();
            }
            graphics_->unlock_frame();
        } else {
            shown_.clear();
        }
    }
    graphics_->clear(kOpaqueBlack);
    graphics_->draw_frame();
    if (hook_ != nullptr) hook_->render(*graphics_);
    hook_drew_ = hook_draws;
    graphics_->present();
}

void GfxPresenter::Release() {
    frame_.clear();
    shown_.clear();
    graphics_ = nullptr;
}

}  // namespace vrlenk
