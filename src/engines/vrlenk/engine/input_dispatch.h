#pragma once

#include <cstdint>

namespace velkoran {
class GraphicsBackend;
struct InputEvent;
}  // namespace velkoran

namespace vrlenk {

struct GameState;
struct InputState;
class VideoControl;

// The Windows virtual-key code the engine takes for a platform key id; 0 for keys it does not take.
std::int32_t VirtualKeyFor(std::int32_t key);

// One platform event into the engine: quit stops the main loop; during a video a left press or any key
// press skips the video and goes no further; otherwise buttons (1 right, every other left), moves and the
// mapped keys reach the input state, and after every key press a pointer move the input state asks for
// is made. `video` may be null.
void DispatchInputEvent(GameState& state, InputState& input, VideoControl* video,
                        velkoran::GraphicsBackend& graphics, const velkoran::InputEvent& event);

}  // namespace vrlenk
