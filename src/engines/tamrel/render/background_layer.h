#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engines/tamrel/resources/decoded_image.h"
#include "platform/zeroed_pages.h"

namespace tamrel {

// The current scene background as BGRA pixels. In RGB565 parity mode it is reduced once per upload to
// 5-6-5 colour levels by error diffusion, so the frame copies it as it is every frame.
class BackgroundLayer {
  public:
    // Makes the thread that shares a large picture's diffusion with the uploading one, for a process that
    // is to upload one while it may be loading a library elsewhere (a thread made then waits for that load).
    static void reserve_thread();

    // Set by the application when the window opens; applies from the next upload on.
    void set_rgb565_parity(bool on) { rgb565_parity_ = on; }
    bool rgb565_parity() const { return rgb565_parity_; }

    // Copies the picture in (quantised in parity mode). False, with the layer unchanged, for a picture
    // without a positive size or whose pixel bytes do not cover width x height.
    bool upload(const DecodedImage& image);
    // Empties the layer; the pixel storage is kept for the next upload.
    void clear();
    // Copies the window of the layer whose top-left corner is (x, y) into the destination (row_count rows
    // of dst_width pixels, pitch bytes apart), zero-filling what the layer does not cover. False when
    // nothing was copied: a destination or layer without pixels writes nothing; a window that starts
    // outside the layer leaves the destination zeroed.
    bool copy_window(void* dst, std::int32_t dst_width, std::int32_t row_count, std::int32_t pitch,
                     std::int32_t x, std::int32_t y) const;

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    std::span<const std::uint8_t> pixels() const {
        return {static_cast<const std::uint8_t*>(pixels_.data()), bytes_};
    }

  private:
    void quantize_floyd_steinberg(const std::uint8_t* source);

    bool rgb565_parity_ = false;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    // Fresh pages for a new size: a whole picture then costs a few huge-page faults, not one per 4 KB.
    velkoran::ZeroedPages pixels_;
    std::size_t bytes_ = 0;  // width x height x 4, the part of pixels_ in use
};

}  // namespace tamrel
