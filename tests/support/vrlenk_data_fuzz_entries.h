#pragma once

// What the fuzz targets of the second family's file readers do with one input. The fuzzers and the corpus
// replay in the regular suite both call them. Header-only: whoever includes it links velkoran_vrlenk_media
// (and with it the readers and the drawing code).

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engines/vrlenk/data/graph_archive.h"
#include "engines/vrlenk/data/hero_model.h"
#include "engines/vrlenk/data/interface_sprites.h"
#include "engines/vrlenk/data/quest_file.h"
#include "engines/vrlenk/data/scene_files.h"
#include "engines/vrlenk/data/sound_archive.h"
#include "engines/vrlenk/data/sprite_decoding.h"
#include "engines/vrlenk/gfx/canvas.h"
#include "engines/vrlenk/log/engine_log.h"
#include "engines/vrlenk/media/platform_audio_backend.h"
#include "engines/vrlenk/media/sound_service.h"
#include "support/fake_audio_backend.h"
#include "support/guarded_frame16.h"
#include "support/memory_file_system.h"
#include "support/memory_read_stream.h"

namespace velkoran::test {

// Broken inputs log by design; the fuzzers and the replay keep the lines to themselves.
inline void fuzz_quiet_vrlenk_log() {
    vrlenk::SetLogSink([](std::string_view) {});
}

// Draws a sprite at places that cut every edge of a small guarded frame, indexed through the palette
// (or in direct colour without one); a write outside the frame aborts.
inline void fuzz_draw_vrlenk_sprite(const vrlenk::RleSprite& sprite, vrlenk::PaletteView palette) {
    GuardedFrame16 frame(48, 32, 0x1234);
    vrlenk::Canvas canvas;
    canvas.SetTarget(frame.pixels(), frame.pitch_bytes(), frame.width(), frame.height());
    const int places[][2] = {{0, 0}, {-sprite.width / 2, -sprite.height / 2}, {40, 28}};
    for (const auto& place : places) {
        if (palette.empty()) {
            canvas.DrawRleDirect(sprite, place[0], place[1]);
        } else {
            canvas.DrawRle(sprite, palette, place[0], place[1]);
        }
    }
    if (frame.damaged_guards() != 0) std::abort();
}

// Reads every byte of a view, so a view past its bytes shows under AddressSanitizer.
inline unsigned fuzz_touch(const std::uint8_t* data, std::size_t size) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i)
        sum += data[i];
    return sum;
}

// Input: a RES file. The directory at 0 (and, in a file long enough, the one at 8000), its resources at
// depth 16, and every resource decoded: frames drawn, sound cues read.
inline void fuzz_vrlenk_scene_res(const std::uint8_t* data, std::size_t size) {
    MemoryReadStream stream(std::vector<std::uint8_t>(data, data + size));
    for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{8000}}) {
        vrlenk::SceneRecord record;
        if (!vrlenk::ReadResourceDirectory(stream, offset, record)) continue;
        (void)vrlenk::LoadSceneResources(stream, 16, record);
        for (const vrlenk::SceneResource& resource : record.resources) {
            const vrlenk::DecodedResource decoded = vrlenk::DecodeResource(resource);
            for (const vrlenk::RleSprite& frame : decoded.frames) {
                (void)fuzz_touch(frame.data.data(), frame.data.size());
                fuzz_draw_vrlenk_sprite(frame, decoded.PaletteColours());
            }
            for (const vrlenk::SoundCue& cue : decoded.sound_cues)
                (void)fuzz_touch(cue.data, cue.length);
        }
    }
}

// Input: a quest file, read whole, then its layers, objects and interactions.
inline void fuzz_vrlenk_quest(const std::uint8_t* data, std::size_t size) {
    MemoryReadStream stream(std::vector<std::uint8_t>(data, data + size));
    vrlenk::SceneRecord record;
    (void)vrlenk::ReadQuestFile(stream, record);
    for (std::size_t i = 0; i < vrlenk::kQuestLayerCount; ++i)
        (void)vrlenk::QuestLayerAt(record, i);
    (void)vrlenk::QuestObjects(record);
    (void)vrlenk::QuestInteractions(record);
    (void)fuzz_touch(record.zone_map.data(), record.zone_map.size());
}

// Input: SOUNDS.RES. The archive, the ambient sounds of ordinary and crafted scenes, the sound groups and
// an ambient sound played through the audio adapter, and script waves read out of the same file at the
// places its first index entries name.
inline void fuzz_vrlenk_sounds_res(const std::uint8_t* data, std::size_t size) {
    fuzz_quiet_vrlenk_log();
    MemoryFileSystem files;
    files.files["/g/SOUNDS.RES"].assign(data, data + size);
    const int scenes[][2] = {{1, 1}, {2, 3}, {12, 18}, {INT_MIN, 5}, {INT_MAX, INT_MAX}, {1, -12}};
    vrlenk::SceneRecord record;
    for (const auto& scene : scenes)
        (void)vrlenk::LoadSceneSounds(files, "/g/SOUNDS.RES", scene[0], scene[1], record);

    vrlenk::SoundArchive archive(files);
    if (!archive.Open("/g/SOUNDS.RES")) return;
    FakeAudioBackend platform;
    vrlenk::PlatformAudioBackend audio(&platform);
    vrlenk::SoundService service(&audio, &archive, files);
    service.LoadGroups();
    for (int group = -1; group <= 4; ++group)
        service.PlayGroup(group);
    int turn = 0;
    (void)vrlenk::PlayAmbient(service, record.sounds, [&turn] { return turn++ == 0 ? 99 : 5; });
    for (std::size_t i = 0; i < 4; ++i) {
        const vrlenk::SoundIndexEntry& entry = archive.Index()[i];
        (void)service.PlayScriptWave("/g/SOUNDS.RES", entry.offset, entry.size);
    }
    for (int i = 100; i < 110; ++i)
        (void)archive.ReadEntry(i);
}

// Input: GRAPH.RES. The hero model read with both games' interface counts, and every frame of both
// variants drawn through its palette.
inline void fuzz_vrlenk_hero_model(const std::uint8_t* data, std::size_t size) {
    MemoryFileSystem files;
    files.files["/g/GRAPH.RES"].assign(data, data + size);
    for (const int interfaces : {10, 7}) {
        vrlenk::HeroModel model;
        (void)vrlenk::LoadHeroModel(files, "/g/GRAPH.RES", 16, model, vrlenk::InterfaceBlobCount(interfaces));
        for (int variant = 0; variant < 2; ++variant) {
            const vrlenk::HeroBlob& blob = model.Blob(variant);
            for (int action = -1; action <= vrlenk::kHeroActions; ++action) {
                for (int heading = -1; heading <= vrlenk::kHeroHeadings; ++heading) {
                    (void)model.FrameCount(variant, action, heading);
                    for (int i = -1; i <= vrlenk::kHeroFramesPerRecord; ++i) {
                        // A frame's view runs to the end of its blob: drawing reads what lies inside its
                        // rows.
                        const vrlenk::RleSprite frame = blob.Frame(action, heading, i);
                        if (frame.Drawable()) fuzz_draw_vrlenk_sprite(frame, blob.PaletteColours());
                    }
                }
            }
        }
    }
}

// Input: the interface part of a GRAPH.RES, or a menu screen (EXIT.RES, SAVE.RES, LOAD.RES). The interface
// sprites read with both games' interface counts and every fixed and item sprite drawn through its
// palette; the same bytes read as a menu screen and its picture drawn.
inline void fuzz_vrlenk_interface(const std::uint8_t* data, std::size_t size) {
    MemoryFileSystem files;
    files.files["/g/GRAPH.RES"].assign(data, data + size);
    const auto draw = [](const vrlenk::InterfaceSprite& sprite) {
        (void)fuzz_touch(sprite.sprite.data.data(), sprite.sprite.data.size());
        if (sprite.Empty()) return;
        if (sprite.palette.size() != vrlenk::kPaletteColours) std::abort();
        fuzz_draw_vrlenk_sprite(sprite.sprite, sprite.palette);
    };
    for (const int interfaces : {10, 7}) {
        vrlenk::InterfaceSprites sprites;
        (void)vrlenk::LoadInterfaceSprites(files, "/g/GRAPH.RES", 16, interfaces, sprites);
        for (int number = -1; number <= vrlenk::FixedSprite::Count; ++number)
            draw(sprites.Fixed(number));
        if (sprites.item_ids.size() != sprites.items.size()) std::abort();
        for (std::int64_t index = -1; index <= static_cast<std::int64_t>(sprites.items.size()); ++index)
            draw(sprites.ItemSprite(index));
    }
    vrlenk::MenuScreen screen;
    (void)vrlenk::LoadMenuScreen(files, "/g/GRAPH.RES", 16, screen);
    draw(screen.Picture());
}

}  // namespace velkoran::test
