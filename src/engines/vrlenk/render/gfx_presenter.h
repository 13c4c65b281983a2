#pragma once

#include <cstdint>
#include <vector>

namespace velkoran {
class GraphicsBackend;
class IFrameHook;
}  // namespace velkoran

namespace vrlenk {

// Owns the 800 by 600 RGB565 frame the engine draws into and shows it: each Present widens the pixels
// that changed since the frame before to ARGB straight into the graphics backend's locked frame, lets the
// frame hook (the pause menu) draw over the result and presents; a frame like the one before, with no
// menu over it, is not presented again unless the window wants it. Main thread only.
class GfxPresenter {
  public:
    // Keeps the backend (not owned) when it is ready, asks it for an 800 by 600 frame and zeroes our own
    // frame (at its first use). A backend that is not ready logs "[error] GfxPresenter::Initialize: gfx not
    // ready (window not created)" and gives false.
    bool Initialize(velkoran::GraphicsBackend* graphics);

    // The frame's first pixel, with its pitch (1600 bytes) stored when an out pointer is given; null
    // before Initialize and after Release.
    std::uint16_t* FrameBuffer(std::int32_t* pitch_bytes = nullptr);

    // Shows the frame: ensure_frame(800, 600) (a video may have resized the backend's frame), lock,
    // widen, unlock, clear to opaque black, draw_frame, the hook's render, present. A refused lock, or a
    // locked pitch too small for 800 pixels, leaves the backend's frame as it was; the rest still runs.
    // Nothing at all happens before Initialize or after Release.
    void Present();
    // As Present, for a frame drawn as the one handed over last: nothing is compared or taken in, and it
    // is presented only when something goes over it or the window wants a picture.
    void PresentUnchanged();
    // For a moment with no frame of the game's own (a video, the entry into a scene): the backend's frame
    // stays as it is, neither drawn into nor taken in, and is presented only when something goes over it
    // or the window wants a picture.
    void PresentKept();
    // Whether the backend's frame is known to be the one handed over last (no video drew over it since).
    bool ShownKnown() const { return !shown_.empty(); }

    // The backend's frame was drawn by someone else (a video): the next Present takes in the whole frame.
    void ForgetShown() { shown_.clear(); }

    // Empties the frame (its memory is kept) and forgets the backend; the hook stays.
    void Release();

    // The pause menu's hook (not owned), drawn over every presented frame; null for none.
    void SetFrameHook(velkoran::IFrameHook* hook) { hook_ = hook; }
    velkoran::IFrameHook* FrameHook() const { return hook_; }

  private:
    void ZeroFrameOnFirstUse();
    enum class Take { Changes, Nothing, NotOurs };
    void PresentFrame(Take take);

    velkoran::GraphicsBackend* graphics_ = nullptr;
    velkoran::IFrameHook* hook_ = nullptr;
    std::vector<std::uint16_t> frame_;
    // The frame as the backend has it; empty when the backend's frame is not known to be ours.
    std::vector<std::uint16_t> shown_;
    bool hook_drew_ = false;  // the hook drew over the frame last presented
};

// The ARGB word (0xAARRGGBB) a frame pixel is shown as: each channel's bits repeated into 8, alpha 0xFF.
std::uint32_t WidenRgb565(std::uint16_t pixel);

}  // namespace vrlenk
