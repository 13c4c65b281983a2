#pragma once

// What the fuzz targets for block archive indexes, block archives read together, scene masks and the options
// file do with one input. The fuzzers and the corpus replay in the regular suite both call these.
// Header-only: whoever includes it links velkoran_tamrel_resources and the test support.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/tamrel/resources/decoded_image.h"
#include "engines/tamrel/resources/perspective.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/rss_archive.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/resources/scene_mask.h"
#include "platform/byte_reader.h"
#include "platform/file_system.h"
#include "support/fuzz_input.h"
#include "support/memory_read_stream.h"
#include "support/options_file_writer.h"

namespace velkoran::test {

// Input: a whole block archive. The index is parsed; every accepted record is read back, whole and in
// part through a blob source, and the names are sorted and looked up as the resource manager does.
inline void fuzz_rss_index(const std::uint8_t* data, std::size_t size) {
    auto stream = std::make_unique<MemoryReadStream>(std::vector<std::uint8_t>(data, data + size));
    std::uint32_t count = 0;
    std::int32_t block = -1;
    auto entries = tamrel::read_rss_index(*stream, count, block, "fuzz");
    if (!entries) return;
    auto archive = std::make_shared<tamrel::RssArchive>();
    archive->name = "fuzz";
    archive->stream = std::move(stream);
    archive->entry_count = count;
    archive->block = block;
    const std::size_t checked = std::min<std::size_t>(entries->size(), 64);
    for (std::size_t i = 0; i < checked; ++i) {
        const tamrel::RssIndexEntry& entry = (*entries)[i];
        try {
            (void)archive->read_entry(entry);
        } catch (const std::exception&) {
        }
        tamrel::RssBlobSource source(archive, entry.offset, entry.size);
        std::uint8_t head[16];
        (void)source.read(0, head, std::min<std::uint64_t>(sizeof head, source.size()));
        (void)source.read(source.size() / 2, head, 1);
    }
    std::sort(entries->begin(), entries->end(),
              [](const tamrel::RssIndexEntry& a, const tamrel::RssIndexEntry& b) {
                  return tamrel::compare_resource_names(a.name, b.name) < 0;
              });
    for (std::size_t i = 0; i < checked; ++i) {
        const std::string key = tamrel::normalise_resource_name((*entries)[i].name);
        const auto it = std::lower_bound(entries->begin(), entries->end(), key,
                                         [](const tamrel::RssIndexEntry& e, const std::string& wanted) {
                                             return tamrel::compare_resource_names(e.name, wanted) < 0;
                                         });
        (void)(it != entries->end());
    }
}

// Input: up to six block archives, split at kFuzzFileSeparator, written under the three spellings a game
// folder may use (block0.rss, Block1.rss, Resources/Block2, ...). The manager opens them together; its
// index is sorted, every name in it is found again, and every record is read once, whole.
inline void fuzz_rss_archives(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path folder = fresh_fuzz_folder("rss_archives");
    const std::vector<std::string_view> files = split_fuzz_files(data, size);
    const std::size_t count = std::min<std::size_t>(files.size(), 6);
    for (std::size_t block = 0; block < count; ++block) {
        const std::string number = std::to_string(block);
        const std::filesystem::path path = block % 3 == 0   ? folder / ("block" + number + ".rss")
                                           : block % 3 == 1 ? folder / ("Block" + number + ".rss")
                                                            : folder / "Resources" / ("Block" + number);
        VELKORAN_FUZZ_CHECK(velkoran::disk::write_all(path, files[block].data(), files[block].size()));
    }
    tamrel::ResourceManager resources;
    if (!resources.open(folder)) return;
    const std::vector<tamrel::RssIndexEntry>& index = resources.index();
    for (std::size_t i = 1; i < index.size(); ++i)
        VELKORAN_FUZZ_CHECK(tamrel::compare_resource_names(index[i - 1].name, index[i].name) <= 0);
    const std::size_t checked = std::min<std::size_t>(index.size(), 64);
    for (std::size_t i = 0; i < checked; ++i) {
        const std::string name = index[i].name;
        const int position = resources.find(name);
        if (!name.empty() && tamrel::normalise_resource_name(name) == name) {
            VELKORAN_FUZZ_CHECK(position >= 0);
            VELKORAN_FUZZ_CHECK(
                tamrel::compare_resource_names(index[static_cast<std::size_t>(position)].name, name) == 0);
        }
        const tamrel::RssArchive* archive = resources.archive(index[i].block);
        const std::optional<std::vector<std::uint8_t>> blob = resources.read_blob(static_cast<int>(i));
        if (blob) VELKORAN_FUZZ_CHECK(blob->size() == index[i].size);
        if (archive != nullptr && archive->stream) {
            VELKORAN_FUZZ_CHECK(std::uint64_t{index[i].offset} + index[i].size <= archive->stream->size());
        }
        (void)resources.load_shared(name);
    }
    resources.trim();
    const std::size_t entries = index.size();
    VELKORAN_FUZZ_CHECK(resources.open(folder) && resources.index().size() == entries);
}

// Input: a TIFF mask. A mask that decodes becomes a scene's mask and its companion, and the depth, scale
// and nearest-walkable-spot queries run at its corners, centre and outside it.
inline void fuzz_mask(const std::uint8_t* data, std::size_t size) {
    std::optional<tamrel::MaskImage> mask = tamrel::decode_mask_tiff(data, size);
    if (!mask) return;
    tamrel::SceneMask scene;
    scene.small = *mask;
    scene.full = std::move(*mask);
    const std::int32_t w = scene.full.width;
    const std::int32_t h = scene.full.height;
    const std::pair<std::int32_t, std::int32_t> points[] = {
        {0, 0}, {w / 2, h / 2}, {w - 1, h - 1}, {-3, h + 3}, {w, 0}};
    tamrel::Perspective perspective;
    for (const auto& [x, y] : points) {
        (void)scene.depth_at(x, y);
        (void)scene.small_depth_at(x, y);
        (void)perspective.scale_at(scene, x, y);
        (void)perspective.depth_and_scale_at(scene, x, y);
    }
}

// Input: the bytes of "options.cfg". A file of fewer than 20 bytes is replaced by the defaults; a longer
// one gives its values and stays as it was; the values read back from their saved file and through the
// option indexes.
inline void fuzz_options_file(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path folder = fresh_fuzz_folder("options");
    const std::filesystem::path path = folder / "options.cfg";
    VELKORAN_FUZZ_CHECK(velkoran::disk::write_all(path, data, size));
    tamrel::GameOptions options;
    options.speech = 1;  // every field is replaced by the load
    options.subtitles = false;
    const bool read = options.load(path);
    VELKORAN_FUZZ_CHECK(read == (size >= 20));

    OptionsFileSpec expected;
    if (size >= 20) {
        ByteReader reader(std::span<const std::uint8_t>(data, size));
        expected.speech = *reader.u32();
        expected.fx = *reader.u32();
        expected.music = *reader.u32();
        expected.reserved = *reader.u32();
        expected.speed = *reader.u32();
        expected.subtitles = size == 20 || data[20] != 0 ? 1 : 0;
    }
    VELKORAN_FUZZ_CHECK(options.speech == expected.speech && options.fx == expected.fx &&
                        options.music == expected.music && options.reserved == expected.reserved &&
                        options.speed == expected.speed && options.subtitles == (expected.subtitles != 0));
    // Reading writes nothing: the caller writes the defaults of a file cut short.
    const auto on_disk = velkoran::disk::read_all(path).value_or(std::vector<std::uint8_t>{});
    VELKORAN_FUZZ_CHECK(on_disk == std::vector<std::uint8_t>(data, data + size));

    const std::uint32_t fields[] = {options.speech, options.fx, options.music, options.reserved,
                                    options.speed};
    for (std::int32_t index = 0; index < 5; ++index)
        VELKORAN_FUZZ_CHECK(options.GetOption(index) == static_cast<std::int32_t>(fields[index]));
    for (std::int32_t index : {5, 6, 1000})
        VELKORAN_FUZZ_CHECK(options.GetOption(index) == (options.subtitles ? 1 : 0));
    tamrel::GameOptions copy = options;
    for (std::int32_t index = 0; index < 6; ++index)
        copy.SetOption(index, options.GetOption(index));
    VELKORAN_FUZZ_CHECK(copy.GetOption(5) == options.GetOption(5));
    for (std::int32_t index = 0; index < 5; ++index)
        VELKORAN_FUZZ_CHECK(copy.GetOption(index) == options.GetOption(index));

    const std::filesystem::path saved = folder / "saved.cfg";
    VELKORAN_FUZZ_CHECK(options.save(saved));
    expected.length = tamrel::GameOptions::kFileSizeBytes;
    expected.subtitles = options.subtitles ? 1 : 0;
    VELKORAN_FUZZ_CHECK(velkoran::disk::read_all(saved) == options_file_bytes(expected));
    tamrel::GameOptions again;
    again.load(saved);
    VELKORAN_FUZZ_CHECK(again.speech == options.speech && again.fx == options.fx &&
                        again.music == options.music && again.reserved == options.reserved &&
                        again.speed == options.speed && again.subtitles == options.subtitles);
}

}  // namespace velkoran::test
