#include "gui/gui_fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui.h>
#include <imgui_freetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <utility>

#include "gui/embedded_assets.h"
#include "gui/embedded_file_interface.h"
#include "gui/imgui_compat.h"
#include "gui/kept_fonts.h"
#include "platform/log.h"
#include "platform/utf8.h"

namespace velkoran::gui {

static_assert(sizeof(ImWchar) == sizeof(std::uint16_t), "glyph ranges are kept as 16-bit characters");

namespace {

constexpr const char* kFaceAssets[kFontFaceCount] = {
    "fonts/Inter-Regular.ttf",   "fonts/Inter-SemiBold.ttf",        "fonts/Inter-Bold.ttf",
    "fonts/Inter-ExtraBold.ttf", "fonts/JetBrainsMono-Regular.ttf",
};

// Pairs of first and last character, as ImGui reads ranges.
constexpr std::uint16_t kInterRanges[] = {
    0x0020, 0x007E, 0x00A0, 0x00FF, 0x0400, 0x04FF,  // Latin, Latin-1, Cyrillic
    0x2013, 0x2014, 0x2018, 0x201E, 0x2026, 0x2026,  // dashes, quotation marks, ellipsis
    0x2039, 0x203A, 0x2116, 0x2116, 0x20AC, 0x20AC,  // single angle quotation marks, numero, euro
    0x2122, 0x2122, 0x2190, 0x2193,                  // trade mark, arrows
    0xFFFD, 0xFFFD,  // broken text, and ImGui's stand-in for a glyph not built yet, from the first frame
};
constexpr std::uint16_t kMonoRanges[] = {
    0x0020, 0x007E, 0x00A0, 0x00FF,                  // Latin, Latin-1
    0x0401, 0x0401, 0x0410, 0x044F, 0x0451, 0x0451,  // Russian letters
    0x2500, 0x257F,                                  // box drawing
    0xFFFD, 0xFFFD,                                  // broken text
};

// The em sizes (dp) the interface draws text at, kept built for every pinned dp ratio. `ahead`: built
// ahead of the first frame, the sizes the library screen draws; the larger headings cost far more to
// build than they are likely to be shown at once.
struct UsualSize {
    FontFace face;
    int em_dp;
    bool ahead;
};
constexpr UsualSize kUsualSizes[] = {
    {FontFace::inter_regular, 12, false},  {FontFace::inter_regular, 13, true},
    {FontFace::inter_regular, 14, true},   {FontFace::inter_regular, 15, true},
    {FontFace::inter_semibold, 13, true},  {FontFace::inter_semibold, 14, true},
    {FontFace::inter_semibold, 15, true},  {FontFace::inter_semibold, 16, true},
    {FontFace::inter_bold, 12, true},      {FontFace::inter_bold, 20, true},
    {FontFace::inter_bold, 22, false},     {FontFace::inter_bold, 24, false},
    {FontFace::inter_extrabold, 22, true}, {FontFace::inter_extrabold, 44, false},
    {FontFace::mono_regular, 12, false},   {FontFace::mono_regular, 13, false},
};

// Sizes nobody drew for this many host frames go at the next build.
constexpr std::uint64_t kKeepFrames = 600;

bool in_ranges(std::span<const std::uint16_t> ranges, std::uint32_t c) {
    for (std::size_t i = 0; i + 1 < ranges.size(); i += 2) {
        if (c >= ranges[i] && c <= ranges[i + 1]) return true;
    }
    return false;
}

// What a quick build holds of every text size besides the characters shown: printable ASCII and the
// Russian letters.
bool in_quick_base(std::uint32_t c) {
    return (c >= 0x20 && c <= 0x7E) || (c >= 0x410 && c <= 0x44F) || c == 0x401 || c == 0x451;
}

std::span<const std::uint16_t> usual_ranges(FontFace face) {
    if (face == FontFace::mono_regular) return kMonoRanges;
    return kInterRanges;
}

// What a build ahead adds to a quick build's characters: the face's usual punctuation, quotation marks
// and arrows, which the interface's own texts write.
bool in_ahead_extra(FontFace face, std::uint32_t c) {
    return (c >= 0x2000 || c == 0xA0 || c == 0xAB || c == 0xBB) && c != 0xFFFD &&
           in_ranges(usual_ranges(face), c);
}

// Reads the face's vertical metrics; false when FreeType cannot open it.
bool measure_face(const std::uint8_t* data, std::size_t size, float& height_per_em) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return false;
    FT_Face face = nullptr;
    bool ok = size <= static_cast<std::size_t>(INT32_MAX) &&
              FT_New_Memory_Face(library, data, static_cast<FT_Long>(size), 0, &face) == 0;
    if (ok) {
        ok = (face->face_flags & FT_FACE_FLAG_SCALABLE) != 0 && face->units_per_EM > 0 &&
             face->ascender - face->descender > 0;
        if (ok) {
            height_per_em =
                static_cast<float>(face->ascender - face->descender) / static_cast<float>(face->units_per_EM);
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return ok;
}

// Adds a font that reads the face's bytes where they are (they outlive the atlas). ImGui copies the bytes
// of every font it does not own, a whole face per size: the atlas is told it owns them while it adds the
// font and that it does not once it has, so it neither copies them nor frees them.
ImFont* add_font_shared(ImFontAtlas& atlas, ImFontConfig config) {
    config.FontDataOwnedByAtlas = true;
    ImFont* font = atlas.AddFont(&config);
    atlas.ConfigData.back().FontDataOwnedByAtlas = false;
    return font;
}

}  // namespace

FontFace inter_face(int weight) {
    if (weight <= 500) return FontFace::inter_regular;
    if (weight <= 600) return FontFace::inter_semibold;
    if (weight <= 700) return FontFace::inter_bold;
    return FontFace::inter_extrabold;
}

const char* font_asset_name(FontFace face) {
    return kFaceAssets[static_cast<int>(face)];
}

GuiFonts::GuiFonts(const EmbeddedFileInterface& files)
    : files_(files), atlas_(std::make_unique<ImFontAtlas>()) {}

GuiFonts::~GuiFonts() = default;

void GuiFonts::load(const std::vector<std::string>& fallback_candidates) {
    for (int i = 0; i < kFontFaceCount; ++i) {
        Face& face = faces_[i];
        const EmbeddedAsset* asset = find_embedded_asset(kFaceAssets[i]);
        if (asset != nullptr) {
            face.data = asset->data;
            face.size = static_cast<std::size_t>(asset->size);
            face.loaded = measure_face(face.data, face.size, face.height_per_em);
        }
        if (!face.loaded) log(LogLevel::Warning, "gui-host: embedded font %s failed to load", kFaceAssets[i]);
    }
    fallback_candidates_ = fallback_candidates;
    fallback_looked_ = false;
    fallback_bytes_.clear();
    fallback_ = Face{};
    fallback_path_.clear();
    pending_ = true;
}

void GuiFonts::load_fallback() {
    if (fallback_looked_) return;
    fallback_looked_ = true;
    for (const std::string& candidate : fallback_candidates_) {
        std::optional<std::vector<std::uint8_t>> bytes = files_.load_file(candidate);
        if (!bytes || bytes->empty()) continue;
        fallback_bytes_ = std::move(*bytes);
        fallback_.data = fallback_bytes_.data();
        fallback_.size = fallback_bytes_.size();
        if (measure_face(fallback_.data, fallback_.size, fallback_.height_per_em)) {
            fallback_.loaded = true;
            fallback_path_ = candidate;
            break;
        }
        fallback_bytes_.clear();
        fallback_ = Face{};
    }
    if (!fallback_.loaded) {
        log(LogLevel::Warning, "%s",
            "gui-host: no Cyrillic fallback font found — non-Latin text may not render");
    }
}

int GuiFonts::pixel_size(float em_px) {
    if (!(em_px > 1.0f)) return 1;
    return std::min(kMaxSizePx, static_cast<int>(std::lround(em_px)));
}

GuiFonts::Entry& GuiFonts::entry_for(FontFace face, int px) {
    auto [it, added] = entries_.try_emplace(Key{face, px});
    if (added) pending_ = true;
    if (it->second.font == nullptr) ahead_covers_ = false;
    it->second.last_used = frame_;
    it->second.drawn = true;
    return it->second;
}

const GuiFonts::Face& GuiFonts::face_data(FontFace face) const {
    const Face& wanted = faces_[static_cast<int>(face)];
    if (wanted.loaded) return wanted;
    // A missing weight is drawn in another Inter weight, a missing mono face in Inter.
    for (const Face& other : faces_) {
        if (other.loaded) return other;
    }
    return fallback_;
}

FontRef GuiFonts::get(FontFace face, float em_px) {
    const int px = pixel_size(em_px);
    const Entry& entry = entry_for(face, px);
    const float drawn_px = px < kMaxSizePx ? static_cast<float>(px) : std::max(em_px, static_cast<float>(px));
    const float size = built_font_size(drawn_px * face_data(face).height_per_em);
    if (entry.font != nullptr) return {entry.font, size, drawn_px, true};

    // The nearest size of the face that is built, else any font.
    ImFont* stand_in = nullptr;
    int best = INT32_MAX;
    for (const auto& [key, other] : entries_) {
        if (other.font == nullptr) continue;
        const int distance = std::abs(key.px - px) + (key.face == face ? 0 : 100000);
        if (distance < best) {
            best = distance;
            stand_in = other.font;
        }
    }
    if (stand_in == nullptr && !atlas_->Fonts.empty()) stand_in = atlas_->Fonts[0];
    return {stand_in, size, drawn_px, false};
}

bool GuiFonts::need_text(FontFace face, float em_px, std::string_view text) {
    const int px = pixel_size(em_px);
    const int f = static_cast<int>(face);
    const bool display = px > kTextSizeLimitPx;
    Entry* entry = display ? &entry_for(face, px) : nullptr;
    bool complete = true;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::uint32_t c = next_utf8(text, pos);
        // ImGui here keeps 16-bit characters; others are drawn as its fallback character.
        if (c < 0x20 || c > 0xFFFF) continue;
        const auto c16 = static_cast<std::uint16_t>(c);
        if (display) {
            auto at = std::lower_bound(entry->display_glyphs.begin(), entry->display_glyphs.end(), c16);
            if (at != entry->display_glyphs.end() && *at == c16) continue;
            entry->display_glyphs.insert(at, c16);
        } else {
            if (!in_quick_base(c16) && !in_ahead_extra(face, c16)) ahead_covers_ = false;
            shown_[f].set(c16);
            if (asked_[f].test(c16) || in_ranges(usual_ranges(face), c16)) continue;
            asked_[f].set(c16);
            extra_[f].push_back(c16);
        }
        complete = false;
        pending_ = true;
        ahead_covers_ = false;
    }
    return complete;
}

void GuiFonts::pin_ratio(float dp_ratio) {
    ++pinned_ratios_[static_cast<int>(std::lround(dp_ratio * 1000.0f))];
    for (const UsualSize& usual : kUsualSizes) {
        auto [it, added] =
            entries_.try_emplace(Key{usual.face, pixel_size(static_cast<float>(usual.em_dp) * dp_ratio)});
        if (added) {
            pending_ = true;
            ahead_covers_ = false;
        }
        it->second.last_used = frame_;
    }
}

void GuiFonts::unpin_ratio(float dp_ratio) {
    const auto it = pinned_ratios_.find(static_cast<int>(std::lround(dp_ratio * 1000.0f)));
    if (it == pinned_ratios_.end() || --it->second > 0) return;
    pinned_ratios_.erase(it);
    // The usual sizes of a ratio nobody uses any more go at once unless something drew with them.
    for (const UsualSize& usual : kUsualSizes) {
        const auto entry =
            entries_.find(Key{usual.face, pixel_size(static_cast<float>(usual.em_dp) * dp_ratio)});
        if (entry != entries_.end() && !entry->second.drawn && !pinned(entry->first)) entries_.erase(entry);
    }
}

bool GuiFonts::pinned(const Key& key, bool ahead) const {
    for (const auto& [ratio_milli, count] : pinned_ratios_) {
        const float ratio = static_cast<float>(ratio_milli) / 1000.0f;
        for (const UsualSize& usual : kUsualSizes) {
            if ((usual.ahead || !ahead) && usual.face == key.face &&
                pixel_size(static_cast<float>(usual.em_dp) * ratio) == key.px)
                return true;
        }
    }
    return false;
}

std::vector<std::uint16_t> GuiFonts::quick_ranges(FontFace face, bool ahead) const {
    // The characters wanted are marked first, range by range: a test per character of the whole plane
    // against every range would cost milliseconds for each size built.
    std::bitset<65536> wanted = shown_[static_cast<int>(face)];
    const auto mark = [&wanted](std::uint32_t first, std::uint32_t last, auto&& keep) {
        for (std::uint32_t c = first; c <= last; ++c) {
            if (keep(c)) wanted.set(c);
        }
    };
    mark(0x20, 0x451, in_quick_base);
    if (ahead) {
        const std::span<const std::uint16_t> usual = usual_ranges(face);
        for (std::size_t i = 0; i + 1 < usual.size(); i += 2)
            mark(usual[i], usual[i + 1], [face](std::uint32_t c) { return in_ahead_extra(face, c); });
    }
    std::vector<std::uint16_t> ranges;
    for (std::uint32_t c = 0x20; c < wanted.size(); ++c) {
        if (!wanted.test(c)) continue;
        if (!ranges.empty() && ranges.back() + 1u == c) {
            ranges.back() = static_cast<std::uint16_t>(c);
        } else {
            ranges.push_back(static_cast<std::uint16_t>(c));
            ranges.push_back(static_cast<std::uint16_t>(c));
        }
    }
    return ranges;
}

std::vector<std::uint16_t> GuiFonts::ranges_for(const Key& key, const Entry& entry, bool quick,
                                                bool ahead) const {
    std::vector<std::uint16_t> ranges;
    if (quick && key.px <= kTextSizeLimitPx) {
        ranges = quick_ranges(key.face, ahead);
    } else if (key.px > kTextSizeLimitPx) {
        for (const std::uint16_t c : entry.display_glyphs) {
            ranges.push_back(c);
            ranges.push_back(c);
        }
    } else {
        const std::span<const std::uint16_t> usual = usual_ranges(key.face);
        ranges.assign(usual.begin(), usual.end());
        for (const std::uint16_t c : extra_[static_cast<int>(key.face)]) {
            ranges.push_back(c);
            ranges.push_back(c);
        }
    }
    if (ranges.empty()) ranges = {0x20, 0x20};
    ranges.push_back(0);
    return ranges;
}

bool GuiFonts::build(bool force) {
    if (!pending_ && !force) return false;
    // The first frame asked for nothing the atlas built ahead lacks: the whole one follows at the next build.
    if (std::exchange(ahead_covers_, false) && !force) {
        quick_due_ = false;
        return false;
    }
    pending_ = false;
    ++generation_;

    for (auto it = entries_.begin(); it != entries_.end();) {
        const bool stale = it->second.last_used + kKeepFrames < frame_ && !pinned(it->first);
        it = stale ? entries_.erase(it) : std::next(it);
    }
    const bool quick = quick_due_ && std::any_of(entries_.begin(), entries_.end(),
                                                 [](const auto& item) { return item.second.drawn; });
    if (!entries_.empty()) quick_due_ = false;
    // The whole atlas is built at the next build. The quick one holds only characters the embedded faces
    // have, so it goes without the fallback face, read only for a whole build.
    if (quick) pending_ = true;
    if (!quick && !entries_.empty()) load_fallback();
    fill_atlas(quick, false);
    return true;
}

bool GuiFonts::build_ahead() {
    if (!quick_due_ || entries_.empty() || shown_any()) return build();
    ++generation_;
    // Like any quick build, it wants the whole atlas after it; the next build is still a quick one when
    // this atlas lacks what the first frame asks for.
    pending_ = true;
    ahead_covers_ = fill_atlas(true, true);
    return true;
}

void GuiFonts::keep_ahead_in(std::unique_ptr<KeptFontAtlas> kept) {
    kept_ = std::move(kept);
}

void GuiFonts::expect_display(const std::vector<DisplaySize>& sizes) {
    for (const DisplaySize& size : sizes) {
        const int face = static_cast<int>(size.face);
        if (face < 0 || face >= kFontFaceCount || size.px <= kTextSizeLimitPx || size.px > kMaxSizePx ||
            size.glyphs.empty() || size.glyphs.size() > kMaxExpectedGlyphs ||
            expected_display_.size() >= kMaxExpectedSizes)
            continue;
        DisplaySize kept{size.face, size.px, {}};
        for (const std::uint16_t c : size.glyphs) {
            if (c >= 0x20 && (c < 0xD800 || c > 0xDFFF)) kept.glyphs.push_back(c);
        }
        std::sort(kept.glyphs.begin(), kept.glyphs.end());
        kept.glyphs.erase(std::unique(kept.glyphs.begin(), kept.glyphs.end()), kept.glyphs.end());
        if (kept.glyphs.empty()) continue;
        auto [it, added] = entries_.try_emplace(Key{kept.face, kept.px});
        Entry& entry = it->second;
        std::vector<std::uint16_t> merged;
        std::set_union(entry.display_glyphs.begin(), entry.display_glyphs.end(), kept.glyphs.begin(),
                       kept.glyphs.end(), std::back_inserter(merged));
        entry.display_glyphs = std::move(merged);
        entry.expected = true;
        entry.last_used = frame_;
        pending_ = true;
        ahead_covers_ = false;
        expected_display_.push_back(std::move(kept));
    }
}

std::vector<DisplaySize> GuiFonts::display_drawn() const {
    std::vector<DisplaySize> sizes;
    for (const auto& [key, entry] : entries_) {
        if (key.px > kTextSizeLimitPx && entry.drawn && !entry.display_glyphs.empty())
            sizes.push_back({key.face, key.px, entry.display_glyphs});
    }
    return sizes;
}

std::unique_ptr<KeptFontAtlas> GuiFonts::release_kept() {
    return std::move(kept_);
}

bool GuiFonts::shown_any() const {
    return std::any_of(shown_.begin(), shown_.end(), [](const auto& shown) { return shown.any(); });
}

bool GuiFonts::fill_atlas(bool quick, bool ahead) {
    atlas_->Clear();
    range_storage_.clear();
    atlas_->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas_->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    // The texture as high as its glyphs reach, not the next power of two: a cover's letter built ahead
    // would otherwise double the texture the first frame uploads.
    atlas_->Flags |= ImFontAtlasFlags_NoMouseCursors | ImFontAtlasFlags_NoPowerOfTwoHeight;
    for (auto& [key, entry] : entries_) {
        entry.font = nullptr;
        const Face& face = face_data(key.face);
        if (!face.loaded || (quick && !entry.drawn && !(ahead && (entry.expected || pinned(key, true)))))
            continue;
        const std::vector<std::uint16_t>& ranges =
            range_storage_.emplace_back(ranges_for(key, entry, quick, ahead));
        ImFontConfig config;
        config.FontData = const_cast<std::uint8_t*>(face.data);
        config.FontDataSize = static_cast<int>(face.size);
        config.SizePixels = built_font_size(static_cast<float>(key.px) * face.height_per_em);
        config.GlyphRanges = reinterpret_cast<const ImWchar*>(ranges.data());
        config.PixelSnapH = true;
        std::snprintf(config.Name, sizeof config.Name, "%s %dpx", kFaceAssets[static_cast<int>(key.face)],
                      key.px);
        entry.font = add_font_shared(*atlas_, config);
        if (fallback_.loaded && !quick) {
            // Only characters the face lacks come from the fallback; its em matches the face's.
            ImFontConfig merge = config;
            merge.FontData = const_cast<std::uint8_t*>(fallback_.data);
            merge.FontDataSize = static_cast<int>(fallback_.size);
            merge.SizePixels = built_font_size(static_cast<float>(key.px) * fallback_.height_per_em);
            merge.MergeMode = true;
            add_font_shared(*atlas_, merge);
        }
    }
    // The atlas built ahead of the first frame is taken from an earlier start when it is kept.
    const bool taken = ahead && kept_ != nullptr && !atlas_->Fonts.empty() && kept_->take(*atlas_);
    if (!taken && (atlas_->Fonts.empty() || !atlas_->Build())) {
        if (!atlas_->Fonts.empty()) log(LogLevel::Error, "%s", "gui-host: font atlas build failed");
        // ImGui cannot run a frame without a built atlas: its own small font stands in.
        atlas_->Clear();
        range_storage_.clear();
        atlas_->FontBuilderIO = nullptr;
        ImFont* standby = atlas_->AddFontDefault();
        atlas_->Build();
        for (auto& [key, entry] : entries_)
            entry.font = standby;
        return false;
    }
    if (ahead && !taken && kept_ != nullptr) kept_->hold(*atlas_);
    return true;
}

}  // namespace velkoran::gui
