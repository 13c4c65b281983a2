// Temporary bodies so that the headers link while the readers are written.
#include <stdexcept>

#include "engines/tamrel/resources/anim_frame.h"
#include "engines/tamrel/resources/decoded_image.h"
#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/resources/mult_reader.h"
#include "engines/tamrel/resources/runtime_config.h"

namespace tamrel {
// Returns a function-local static, so the empty table lives for the whole run and each call gives
// the same object.
const std::vector<GameProfileEntry>& game_profile_table() {
    static const std::vector<GameProfileEntry> table;
    return table;
}
// Detection and matching both return default_game_profile(), a value-initialised GameProfile,
// whatever folder or names they are given.
GameProfile detect_game_profile(const std::filesystem::path&) {
    return default_game_profile();
}
GameProfile match_game_profile(const NameSet&) {
    return default_game_profile();
}
GameProfile default_game_profile() {
    return GameProfile{};
}
// A name set counts as holding resources when it contains "block0.rss" or "resources"; each count
// is nonzero only for a present name, and || turns the result into a bool.
bool has_resource_markers(const NameSet& names) {
    return names.count("block0.rss") || names.count("resources");
}
std::string game_id_name(std::int32_t) {
    return {};
}
std::string ascii_lower(std::string_view text) {
    return std::string(text);
}
namespace {
// The formats and the canvas size are file-scope state. Each setter copies its value in, and each
// getter returns a non-const reference, so a holder of that reference sees later setter calls and
// can change the value directly.
std::array<std::uint8_t, 2> g_svf{1, 0}, g_osf{1, 0};
std::uint8_t g_asf = 1, g_shf = 0;
CanvasSize g_canvas;
}  // namespace
void set_script_value_format(const std::array<std::uint8_t, 2>& v) {
    g_svf = v;
}
std::array<std::uint8_t, 2>& script_value_format() {
    return g_svf;
}
void set_object_save_format(const std::array<std::uint8_t, 2>& v) {
    g_osf = v;
}
std::array<std::uint8_t, 2>& object_save_format() {
    return g_osf;
}
void set_anim_save_format(const std::uint8_t& v) {
    g_asf = v;
}
std::uint8_t& anim_save_format() {
    return g_asf;
}
void set_save_header_format(const std::uint8_t& v) {
    g_shf = v;
}
std::uint8_t& save_header_format() {
    return g_shf;
}
void set_canvas_size(const CanvasSize& s) {
    g_canvas = s;
}
CanvasSize& canvas_size() {
    return g_canvas;
}
void reset_profile_state_for_testing() {}
// Both archive lookups return an empty list, so no .rss archive is found in any folder.
std::vector<std::filesystem::path> rss_archive_candidates(const std::filesystem::path&, std::int32_t) {
    return {};
}
std::vector<std::filesystem::path> find_rss_archives(const std::filesystem::path&) {
    return {};
}
// The window title is a fixed text that does not depend on the configuration.
std::string make_window_title(const RuntimeConfig&) {
    return "Velkoran v0.4.0";
}

void GameOptions::load(const std::filesystem::path&) {}
// save reports failure on every call, GetOption reads 0 for every index, and SetOption stores
// nothing.
bool GameOptions::save(const std::filesystem::path&) const {
    return false;
}
std::int32_t GameOptions::GetOption(std::int32_t) const {
    return 0;
}
void GameOptions::SetOption(std::int32_t, std::int32_t) {}
// The folder becomes game_dir and the call succeeds whatever the command line holds;
// options_cfg_path below depends on game_dir being set here.
bool RuntimeConfig::configure(const std::filesystem::path& folder, const velkoran::CliOptions&) {
    game_dir = folder;
    return true;
}
std::filesystem::path RuntimeConfig::options_cfg_path() const {
    return game_dir / "options.cfg";
}
std::filesystem::path path_in_game_dir(const std::filesystem::path& game_dir, std::string_view name) {
    return game_dir / name;
}

const std::vector<std::uint8_t>& AnimFrame::inflated() {
    return inflated_;
}
const std::vector<std::uint16_t>& AnimFrame::indices() {
    return indices_;
}
std::uint32_t palette_color_bgra(const std::uint32_t*, std::uint64_t, std::uint16_t) {
    return 0;
}
// Every entry decode throws std::runtime_error, so callers get an exception, not an image.
DecodedImage decode_entry_to_bgra(const mult::MultEntry&, const std::uint32_t*, std::uint64_t) {
    throw std::runtime_error("not yet");
}
std::vector<std::uint8_t> inflate_bytes(const std::uint8_t*, std::size_t, std::size_t) {
    return {};
}
std::vector<std::uint16_t> expand_rle_indices(const std::uint8_t*, std::size_t, std::size_t) {
    return {};
}
std::vector<std::uint16_t> inflate_rle_indices(const std::uint8_t*, std::size_t, std::size_t, std::size_t) {
    return {};
}
// Both TIFF decoders return nullopt. load_mask_file treats that as bytes that are no mask, so it
// evicts them and LoadMask logs a failed load.
std::optional<DecodedImage> decode_tiff_bgra(const std::uint8_t*, std::size_t) {
    return std::nullopt;
}
std::optional<MaskImage> decode_mask_tiff(const std::uint8_t*, std::size_t) {
    return std::nullopt;
}

namespace mult {
bool MemoryBlobSource::read(std::uint64_t, void*, std::uint64_t) {
    return false;
}
std::span<const std::uint8_t> MultEntry::anim_payload() const {
    return {};
}
// The reader takes ownership of its blob source through the unique_ptr. open and both chunk loads
// report failure, entry_count gives -1 and the entry lookups give nullptr.
MultReader::MultReader(std::unique_ptr<BlobSource> source) : source_(std::move(source)) {}
bool MultReader::open() {
    return false;
}
bool MultReader::load_chunk(std::int32_t) {
    return false;
}
bool MultReader::load_all_chunks() {
    return false;
}
int MultReader::entry_count(std::int32_t) {
    return -1;
}
const MultEntry* MultReader::entry(std::int32_t, std::int32_t) {
    return nullptr;
}
const MultEntry* MultReader::resolve_entry(std::int32_t, std::int32_t, std::int32_t) {
    return nullptr;
}
void MultReader::drop_decoded() {}
std::uint64_t MultReader::memory_bytes() const {
    return 0;
}
bool MultReader::read_source(std::uint64_t, void*, std::uint64_t) {
    return false;
}
void parse_chunk_body(MultChunk&) {}
}  // namespace mult
}  // namespace tamrel
