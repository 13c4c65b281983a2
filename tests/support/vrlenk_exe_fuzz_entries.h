#pragma once

// What the fuzz target for the game executable's menu resources does with one input. The fuzzer and the
// corpus replay in the regular suite both call it. Header-only: whoever includes it links
// velkoran_vrlenk_data and velkoran_menu_resources_dump.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "engines/vrlenk/data/game_profile.h"
#include "engines/vrlenk/data/menu_resources.h"
#include "engines/vrlenk/gfx/canvas.h"
#include "support/guarded_frame16.h"
#include "vrlenk-probe/menu_resources_dump.h"

namespace velkoran::test {

// Input: an executable. Its menu resources are loaded at both games' addresses; what loads is used as
// the menus would use it: every character drawn with both fonts at places that cut the edges of a small
// guarded frame, every scene name looked up, and the fonts shown as a strip. A write outside the frame
// aborts, so the fuzzer reports it.
inline void fuzz_menu_executable(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (const vrlenk::GameProfileRecord* record : {&vrlenk::kVorlenk1Record, &vrlenk::kVorlenk2Record}) {
        vrlenk::MenuResources menu;
        const vrlenk::MenuAddresses addresses{record->font1_va, record->font2_va, record->scene_names_va};
        if (!vrlenk::LoadMenuResources(bytes, addresses, 16, menu)) {
            if (menu.font1 != nullptr || menu.font2 != nullptr) std::abort();
            continue;
        }
        std::string text;
        for (int c = 1; c < 256; ++c)
            text += static_cast<char>(c);
        GuardedFrame16 frame(64, 40, 0x1234);
        vrlenk::Canvas canvas;
        canvas.SetTarget(frame.pixels(), frame.pitch_bytes(), frame.width(), frame.height());
        for (const vrlenk::BitmapFont* font : {menu.font1, menu.font2}) {
            canvas.SetClip(-5, -5, 100, 100);
            canvas.DrawText(*font, text.c_str(), -3, -2);
            canvas.DrawText(*font, text.c_str() + 100, 10, 30);
        }
        if (frame.damaged_guards() != 0) std::abort();
        for (int chapter = 0; chapter <= 8; ++chapter) {
            for (int scene = 0; scene <= 21; ++scene) {
                if (vrlenk::SceneName(menu.SceneNames(), chapter, scene).size() > vrlenk::kSceneNameBytes)
                    std::abort();
            }
        }
        (void)vrlenk::FontStrip(menu);
        (void)vrlenk::SceneNameListing(menu.SceneNames());
    }
}

}  // namespace velkoran::test
