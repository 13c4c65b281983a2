#include "engines/tamrel/world/camera.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/world/int32_bounds.h"
#include "engines/tamrel/world/scene_registry.h"

namespace tamrel {

namespace {

// How close the followed point may come to either edge of the view before the view moves.
constexpr std::int64_t kFollowMarginPx = 200;
// The view closes this fraction of what it lacks of the margin per tick.
constexpr std::int64_t kFollowDivisor = 6;

// n script steps of 10 ms.
std::int32_t steps_to_ms(std::int32_t n) {
    return clamp32(std::int64_t{n} * 10);
}

}  // namespace

Camera::Camera(const SceneRegistry& registry) : registry_(registry) {
    const std::int32_t width = canvas_size().width;
    camera_pan.current = {0, 0, width};
    camera_pan.target = {0, 0, width};
}

std::int32_t Camera::max_scroll() const {
    const std::int32_t view_width = canvas_size().width;
    const std::int32_t scene_width = registry_.has_background() ? registry_.background.width : view_width;
    return scene_width > view_width ? scene_width - view_width : 0;
}

void Camera::update_camera(std::optional<std::int32_t> primary_x) {
    const std::int64_t followed = primary_x ? *primary_x : reference_point[0];
    const std::int64_t view_width = canvas_size().width;
    const std::int64_t limit = max_scroll();
    if (camera_x >= 0) {
        scroll_x = clamp32(std::min<std::int64_t>(camera_x, limit));
        scroll_speed = 0;
        return;
    }
    const std::int64_t scroll =
        std::max<std::int64_t>(std::min<std::int64_t>(std::int64_t{scroll_x} + scroll_speed, limit), 0);
    scroll_x = clamp32(scroll);

    const std::int64_t from_left = followed - scroll;
    if (from_left < kFollowMarginPx) {
        // Integer division truncates toward zero: within five pixels of the margin the view stays.
        scroll_speed = clamp32((from_left - kFollowMarginPx) / kFollowDivisor);
        return;
    }
    const std::int64_t from_right = scroll + view_width - followed;
    // Positive here, so the division rounds down.
    scroll_speed =
        from_right >= kFollowMarginPx ? 0 : clamp32((kFollowMarginPx - from_right) / kFollowDivisor);
}

void Camera::look(std::int32_t dx) {
    if (camera_x >= 0) return;
    scroll_x = clamp32(std::clamp<std::int64_t>(std::int64_t{scroll_x} + dx, 0, max_scroll()));
    scroll_speed = 0;
}

void Camera::anim_gamma(std::int32_t n, float target) {
    gamma_start_ms = registry_.clock_ms;
    gamma_from = gamma;
    gamma_to = target;
    gamma_duration_ms = steps_to_ms(n);
}

void Camera::tick_gamma_fade() {
    if (gamma_from == gamma_to) return;
    float value = gamma_to;
    if (gamma_duration_ms >= 1) {
        // Elapsed time as an unsigned 32-bit difference: the engine clock may wrap.
        const auto elapsed_ms =
            static_cast<std::uint32_t>(registry_.clock_ms) - static_cast<std::uint32_t>(gamma_start_ms);
        const double fraction = static_cast<double>(elapsed_ms) / static_cast<double>(gamma_duration_ms);
        if (fraction < 1.0) value = (gamma_to - gamma_from) * static_cast<float>(fraction) + gamma_from;
    }
    gamma = value;
    if (value == gamma_to) gamma_from = value;
}

void Camera::set_camera(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t n) {
    camera_pan.start = camera_pan.current;
    camera_pan.target = {x, y, width};
    camera_pan.end_ms = clamp32(std::int64_t{registry_.clock_ms} + steps_to_ms(n));
    camera_pan.start_ms = registry_.clock_ms;
}

}  // namespace tamrel
