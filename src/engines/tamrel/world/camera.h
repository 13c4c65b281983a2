#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace tamrel {

class SceneRegistry;

// What SetCamera last asked for; nothing moves the view by it.
struct CameraPan {
    std::array<std::int32_t, 3> current{};  // x, y, width
    std::array<std::int32_t, 3> start{};
    std::array<std::int32_t, 3> target{};
    std::int32_t end_ms = 0;
    std::int32_t start_ms = 0;
};

// The view's horizontal scroll over a background wider than the canvas, and the brightness fade. The
// engine advances both once per tick on the registry's clock; the compositor reads `scroll_x` and `gamma`.
class Camera {
  public:
    explicit Camera(const SceneRegistry& registry);
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // Pins the view at `camera_x`, or lets it trail the primary hero (none: the reference point) by a
    // sixth of what it lacks of a 200 px margin, one tick late.
    void update_camera(std::optional<std::int32_t> primary_x);
    // Moves the view by `dx` over a wide background, as far as it reaches; the view then follows the
    // primary hero again once the hero nears its edge. A pinned view stays.
    void look(std::int32_t dx);
    // The farthest the view scrolls right: the background's width past the canvas's, else 0.
    std::int32_t max_scroll() const;
    // Starts a fade from the brightness shown now to `target` over n x 10 ms of the engine clock.
    void anim_gamma(std::int32_t n, float target);
    // The fade's value at the registry's clock; at its end exactly the target.
    void tick_gamma_fade();
    // Stores what SetCamera asks for in `camera_pan`; nothing moves the view by it.
    void set_camera(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t n);

    std::int32_t scroll_x = 0;
    std::int32_t scroll_y = 0;   // never changed
    std::int32_t camera_x = -1;  // -1: the camera follows the primary hero
    std::int32_t scroll_speed = 0;
    std::array<std::int32_t, 2> reference_point{400, 300};  // what the camera follows without a primary hero
    float gamma_from = 1.0f;
    float gamma_to = 1.0f;
    float gamma = 1.0f;
    std::int32_t gamma_start_ms = 0;
    std::int32_t gamma_duration_ms = 0;
    CameraPan camera_pan;

  private:
    const SceneRegistry& registry_;
};

}  // namespace tamrel
