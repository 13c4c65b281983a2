/*
 * Builds a game folder on disk around a ScriptFolderWriter, which holds the folder path. Scripts,
 * loose resources and plain files go to disk at once. Archived resources are kept per block in
 * archives_ until write_archives writes each block's records to its archive. The picture, mask,
 * mult, hero animation and sound adders each encode their bytes and pass them to resource, so the
 * choice between archive and loose file is made only there. Every rewritten script is dated after
 * its translation in ScriptsPy3, and each adder returns the builder so calls can be chained.
 */
#include "format_writers/game_folder_builder.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "format_writers/tiff_writer.h"

namespace velkoran::test {

namespace {

// Copies the bytes as they are, zero bytes included since the length is given, into the string
// form that the script writer and RssRecord take.
std::string as_string(std::span<const std::uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The folder path of a resource name: '\' and '/' both separate.
std::string loose_path(std::string_view name) {
    // Only the separators change: "Pics\\back.tif" becomes "Pics/back.tif", which std::filesystem
    // reads as a file inside a Pics sub-folder.
    std::string path(name);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// A script rewritten after the translator took it must look newer than its translation, as a player's
// later edit would: in a test both writes can fall in one tick of the file system's clock, and the
// translator would keep the old translation.
void newer_than_translation(const std::filesystem::path& source, const std::filesystem::path& game_dir) {
    // The error_code overloads make a missing file or a failed call end the step quietly instead
    // of throwing.
    std::error_code ec;
    const std::filesystem::path translated = game_dir / "ScriptsPy3" / source.filename();
    const std::filesystem::file_time_type translated_time = std::filesystem::last_write_time(translated, ec);
    // With no translation yet there is nothing to be newer than, so the source keeps its time.
    if (ec) return;
    const std::filesystem::file_time_type source_time = std::filesystem::last_write_time(source, ec);
    // The time is moved only when the source is not already newer: a source and translation both
    // at time T give the source T plus one second.
    if (ec || source_time > translated_time) return;
    std::filesystem::last_write_time(source, translated_time + std::chrono::seconds(1), ec);
}

}  // namespace

// dir() reads the path back from scripts_, so the folder is made once scripts_ holds it; the
// throwing overload of create_directories reports a failure as an exception.
GameFolderBuilder::GameFolderBuilder(std::filesystem::path game_dir) : scripts_(std::move(game_dir)) {
    std::filesystem::create_directories(dir());
}

GameFolderBuilder& GameFolderBuilder::init_script(std::string_view python15) {
    newer_than_translation(scripts_.write_init(python15), dir());
    return *this;
}

GameFolderBuilder& GameFolderBuilder::module(std::string_view file_name, std::string_view python15) {
    newer_than_translation(scripts_.write_module(file_name, python15), dir());
    return *this;
}

GameFolderBuilder& GameFolderBuilder::resource(std::string_view name, std::span<const std::uint8_t> bytes,
                                               Stored stored, std::int32_t block) {
    // A loose resource is written now under its sub-folder path, and `block` is not used.
    if (stored == Stored::loose) {
        scripts_.write_raw(loose_path(name), as_string(bytes));
    } else {
        // An archived resource is only recorded under its block; adding a name twice keeps both
        // records.
        archives_[block].emplace_back(std::string(name), as_string(bytes), block);
    }
    return *this;
}

GameFolderBuilder& GameFolderBuilder::picture(std::string_view name, std::uint32_t width,
                                              std::uint32_t height, std::vector<std::uint8_t> rgba,
                                              Stored stored) {
    return resource(name, make_rgba_tiff(width, height, std::move(rgba)), stored);
}

GameFolderBuilder& GameFolderBuilder::solid_picture(std::string_view name, std::uint32_t width,
                                                    std::uint32_t height, std::uint8_t red,
                                                    std::uint8_t green, std::uint8_t blue, Stored stored) {
    // One RGBA quadruple per pixel with alpha 255: a 2 x 3 picture gets 6 pixels, 24 bytes.
    std::vector<std::uint8_t> rgba;
    rgba.reserve(static_cast<std::size_t>(width) * height * 4);
    // The pixel count is taken in 64 bits, so width times height cannot wrap at 32 bits.
    for (std::uint64_t i = 0; i < std::uint64_t{width} * height; ++i)
        rgba.insert(rgba.end(), {red, green, blue, 255});
    return picture(name, width, height, std::move(rgba), stored);
}

GameFolderBuilder& GameFolderBuilder::mask(std::string_view name, std::uint32_t width, std::uint32_t height,
                                           std::vector<std::uint8_t> values, Stored stored) {
    return resource(name, make_gray_tiff(width, height, std::move(values)), stored);
}

GameFolderBuilder& GameFolderBuilder::mult(std::string_view name, const MultFileWriter& mult, Stored stored) {
    return resource(name, mult.build(), stored);
}

GameFolderBuilder& GameFolderBuilder::hero_anim_set(std::string_view base, const HeroAnimSpec& spec,
                                                    Stored stored) {
    std::string folder(base);
    // "Hero" becomes "Hero\\", so names read "Hero\\stop.mult"; an empty base stays empty and the
    // files sit at the top.
    if (!folder.empty() && folder.back() != '\\') folder.push_back('\\');
    mult(folder + "stop.mult", hero_anim_mult(spec, 1), stored);
    for (int d = 0; d < 8; ++d)
        mult(folder + "walk" + std::to_string(d) + ".mult", hero_anim_mult(spec, spec.walk_frames), stored);
    return *this;
}

GameFolderBuilder& GameFolderBuilder::sound(std::string_view name, std::span<const std::int16_t> samples,
                                            const WavSpec& spec, Stored stored) {
    return resource(name, write_wav(samples, spec), stored);
}

GameFolderBuilder& GameFolderBuilder::file(std::string_view relative, std::string_view bytes) {
    scripts_.write_raw(relative, bytes);
    return *this;
}

std::filesystem::path GameFolderBuilder::archive_path(std::int32_t block) const {
    // Block 2 gives dir()/block2.rss.
    return dir() / ("block" + std::to_string(block) + ".rss");
}

void GameFolderBuilder::write_archives() {
    // The map visits blocks in ascending order, and the records stay after writing, so a second
    // call writes each archive again in full.
    for (const auto& [block, records] : archives_)
        write_rss_archive(archive_path(block), records);
}

}  // namespace velkoran::test
