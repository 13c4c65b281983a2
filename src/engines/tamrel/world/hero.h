#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/tamrel/resources/anim_frame.h"
#include "engines/tamrel/world/scene_rect.h"
#include "platform/stream.h"

namespace tamrel {

namespace mult {
class MultReader;
}
class Perspective;
class ResourceManager;
class SceneMask;

// One point of a walk path: a mask pixel and the walk direction (0 east, counter-clockwise in 45° steps)
// shown there.
struct PathPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t direction = 0;

    bool operator==(const PathPoint&) const = default;
};

inline constexpr std::int32_t kHeroDirections = 8;
inline constexpr std::int32_t kMaxStepCues = 5;
// What the program counts against the game's memory limit for each hero.
inline constexpr std::uint64_t kCountedHeroBytes = 4096;
inline constexpr std::int32_t kDefaultFrameDelayMs = 45;
inline constexpr std::int32_t kDefaultHeroRadius = 130;

// Joins an animation base folder and a file name the way the games wrote them: every '/' becomes '\', and
// exactly one '\' stands between the two.
std::string join_anim_path(std::string_view base, std::string_view file);

// A walk step sound: at walk frame `frame` of a direction, play sound `sound` of the current surface.
struct StepCue {
    std::int32_t frame = 0;
    std::int32_t sound = 0;

    bool operator==(const StepCue&) const = default;
};

// A walking character of the game, owned by the hero scene; the scene registry's name index points at it.
class Hero {
  public:
    explicit Hero(std::string name_) : name(std::move(name_)) {}
    Hero(const Hero&) = delete;
    Hero& operator=(const Hero&) = delete;

    // Evicts the old set's files and takes base\stop.mult and base\walk0..7.mult; the delays come from
    // the frame rates (1000 / rate, 45 ms for a rate below 1 or a direction without one).
    void load_anim_set(ResourceManager& resources, std::string_view base, std::int32_t footprint_radius,
                       const std::vector<std::int32_t>& frame_rates);
    // Takes min(n / 2, 5) (frame, sound) pairs from each direction's list.
    void set_step_cues(const std::vector<std::vector<std::int32_t>>& lists);
    // Loads every animation file once so that it is cached.
    void preload_anims(ResourceManager& resources);

    // Shows entry `entry` of chunk `chunk` of a mult file; false when no frame could be had.
    bool set_frame(ResourceManager& resources, std::string_view path, std::int32_t chunk, std::int32_t entry);
    // Takes the current frame again from its reader when that was dropped or trimmed.
    void refresh_frame(ResourceManager& resources);
    // Recomputes `rect`; a frame with unequal trailer values is placed relative to the centre of the
    // reference area when one is given (both sides 1 or more).
    void update_rect(std::int32_t reference_width = 0, std::int32_t reference_height = 0);
    // Forgets the frame: the hero is neither drawn nor picked until it gets one again.
    void clear_frame();
    // Whether the frame's pointers still belong to a live reader of the generation they came from.
    bool frame_current() const;

    void move_to(ResourceManager& resources, std::int32_t z_, std::int32_t x_, std::int32_t y_, float scale_);
    // move_to with the depth and scale the perspective gives for the point.
    void place_at(ResourceManager& resources, const Perspective& perspective, const SceneMask& mask,
                  std::int32_t x_, std::int32_t y_);
    void clear_path();
    void stop(ResourceManager& resources);
    bool show_stop_frame(ResourceManager& resources);
    // The frames (chunks) of a mult file; 0 when it cannot be read.
    std::int32_t frame_count(ResourceManager& resources, std::string_view mult) const;

    // One frame of a walk along the path: waits for the leader or the frame delay, shows the next walk
    // frame, advances by its stride and plays the step sound of that frame from the current surface's set.
    void walk_step(ResourceManager& resources, const Perspective& perspective, const SceneMask& mask,
                   std::uint32_t clock_ms, std::int32_t speed,
                   const std::vector<std::vector<std::string>>& step_sounds, std::int32_t surface);

    void set_pending_goal(std::string_view goal_name, std::int32_t goal_x, std::int32_t goal_y);
    struct PendingGoal {
        std::string name;
        std::int32_t x = 0;
        std::int32_t y = 0;
    };
    // The pending goal, emptied; none when there is none.
    std::optional<PendingGoal> take_pending_goal();

    // The saved-game record; `wide_cursor_flag` adds the flag byte some games write after `present`.
    void save(velkoran::WriteStream& out, bool wide_cursor_flag) const;
    void load(velkoran::ReadStream& in, bool wide_cursor_flag);
    // After a load: no frame, an empty rectangle, present.
    void reset_after_load();

    bool walking() const { return point_count > 0; }
    std::size_t memory_estimate() const;

    std::string name;
    SceneRect rect;
    std::int32_t z = 0;
    std::int32_t cursor = 0;
    bool present = true;  // drawn and picked; the registry's Show and Hide set it
    std::int32_t x = -1;
    std::int32_t y = -1;
    float scale = 1.0f;
    std::int32_t chunk = 1;
    std::int32_t entry = 0;
    std::int32_t radius = kDefaultHeroRadius;
    std::string stop_anim;
    std::array<std::string, kHeroDirections> walk_anims;
    std::array<std::int32_t, kHeroDirections> frame_delay_ms{45, 45, 45, 45, 45, 45, 45, 45};
    std::int32_t walk_frame = 1;
    std::array<std::int32_t, kHeroDirections> step_cue_count{};
    std::array<std::array<StepCue, kMaxStepCues>, kHeroDirections> step_cues{};
    std::vector<PathPoint> path;  // from the destination (index 0) back to the start
    std::int32_t point_count = 0;
    std::int32_t point_index = 0;
    float step_fraction = 0.0f;
    std::uint32_t last_step_ms = 0;
    std::int32_t destination_x = 0;
    std::int32_t destination_y = 0;
    bool follow = false;
    std::string pending_name;
    std::int32_t pending_x = 0;
    std::int32_t pending_y = 0;
    std::string scene;
    Hero* leader = nullptr;
    Hero* follower = nullptr;
    std::string mult_name;
    AnimFrame frame;
    std::weak_ptr<mult::MultReader> reader;
    std::uint32_t reader_generation = 0;
    bool has_frame = false;
};

}  // namespace tamrel
