#include "engines/tamrel/world/hero.h"

namespace tamrel {

// Heroes get their animation sets with the walking; until then a hero has no frame to show.

bool Hero::set_frame(ResourceManager& resources, std::string_view path, std::int32_t chunk,
                     std::int32_t entry) {
    return false;
}

void Hero::refresh_frame(ResourceManager& resources) {}

void Hero::update_rect(std::int32_t reference_width, std::int32_t reference_height) {}

void Hero::clear_frame() {
    frame = AnimFrame{};
    has_frame = false;
}

}  // namespace tamrel
