#include "gui/painter.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "gui/theme.h"

namespace velkoran::gui {
namespace {

struct ArtCase {
    const char* name;
    UiRect rect;
    float radius_px;
    Color from;
    Color to;
};

// The tile art as its description has it: a 135 degree gradient from top left to bottom right under a
// white highlight (alpha 0x38 at its centre, 78% across and 18% down) that is gone half way to the
// farthest corner.
float expected_channel(const ArtCase& c, float x, float y, int channel) {
    const UiRect& r = c.rect;
    const float w = r.width();
    const float h = r.height();
    const float t = std::clamp(((x - r.left) + (y - r.top)) / (w + h), 0.0f, 1.0f);
    const std::uint8_t from[] = {c.from.r, c.from.g, c.from.b};
    const std::uint8_t to[] = {c.to.r, c.to.g, c.to.b};
    const float base =
        static_cast<float>(from[channel]) + (static_cast<float>(to[channel]) - from[channel]) * t;
    const float hx = r.left + 0.78f * w;
    const float hy = r.top + 0.18f * h;
    const float farthest =
        std::max({std::hypot(r.left - hx, r.top - hy), std::hypot(r.right - hx, r.top - hy),
                  std::hypot(r.left - hx, r.bottom - hy), std::hypot(r.right - hx, r.bottom - hy)});
    const float a = (56.0f / 255.0f) * std::max(0.0f, 1.0f - std::hypot(x - hx, y - hy) / (farthest * 0.5f));
    return base * (1.0f - a) + 255.0f * a;
}

float channel_of(ImU32 colour, int channel) {
    return static_cast<float>((colour >> (8 * channel)) & 0xFF);
}

// The art's mesh is coarse where the colour is linear and follows the highlight where it is not: at
// points between its vertices (where the renderer interpolates) it stays within a couple of levels of the
// colour it describes, for tile, page and small sizes.
TEST(TileArt, FollowsItsGradientAndHighlightBetweenMeshPoints) {
    const ArtCase cases[] = {
        {"tile", {20.0f, 134.0f, 235.0f, 349.0f}, 16.0f, {0x8b, 0x5c, 0xf6, 255}, {0x1e, 0x1b, 0x4b, 255}},
        {"tall tile", {0.0f, 0.0f, 200.0f, 280.0f}, 24.0f, {0x3b, 0x82, 0xf6, 255}, {0x0f, 0x17, 0x2a, 255}},
        {"page", {0.0f, 0.0f, 921.0f, 691.0f}, 0.0f, {0xf5, 0x9e, 0x0b, 255}, {0x7c, 0x2d, 0x12, 255}},
        {"small", {5.0f, 5.0f, 61.0f, 49.0f}, 8.0f, {0xff, 0xff, 0xff, 255}, {0x00, 0x00, 0x00, 255}},
    };
    ImDrawListSharedData shared;
    shared.SetCircleTessellationMaxError(0.30f);
    for (const ArtCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImDrawList list(&shared);
        list._ResetForNewFrame();
        list.PushClipRectFullScreen();
        fill_tile_art(list, c.rect, c.radius_px, c.from, c.to);
        ASSERT_GT(list.IdxBuffer.Size, 0);
        float worst = 0.0f;
        int sampled = 0;
        for (int i = 0; i + 2 < list.IdxBuffer.Size; i += 3) {
            const ImDrawVert* v[3] = {&list.VtxBuffer[list.IdxBuffer[i]],
                                      &list.VtxBuffer[list.IdxBuffer[i + 1]],
                                      &list.VtxBuffer[list.IdxBuffer[i + 2]]};
            // The antialiased fringe fades out by design.
            if (std::any_of(v, v + 3, [](const ImDrawVert* p) { return (p->col >> 24) != 0xFF; })) continue;
            for (const auto& [wa, wb] : {std::pair{1.0f / 3, 1.0f / 3},
                                         {0.5f, 0.5f},
                                         {0.0f, 0.5f},
                                         {0.5f, 0.0f},
                                         {0.25f, 0.25f},
                                         {0.6f, 0.2f}}) {
                const float wc = 1.0f - wa - wb;
                const float x = v[0]->pos.x * wa + v[1]->pos.x * wb + v[2]->pos.x * wc;
                const float y = v[0]->pos.y * wa + v[1]->pos.y * wb + v[2]->pos.y * wc;
                for (int channel = 0; channel < 3; ++channel) {
                    const float drawn = channel_of(v[0]->col, channel) * wa +
                                        channel_of(v[1]->col, channel) * wb +
                                        channel_of(v[2]->col, channel) * wc;
                    worst = std::max(worst, std::abs(drawn - expected_channel(c, x, y, channel)));
                }
                ++sampled;
            }
        }
        EXPECT_GT(sampled, 0);
        EXPECT_LE(worst, 2.5f);
    }
}

float triangle_area(const ImDrawList& list, int first_index) {
    const ImVec2& a = list.VtxBuffer[list.IdxBuffer[first_index]].pos;
    const ImVec2& b = list.VtxBuffer[list.IdxBuffer[first_index + 1]].pos;
    const ImVec2& c = list.VtxBuffer[list.IdxBuffer[first_index + 2]].pos;
    return std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) * 0.5f;
}

// An entrance look scales what was drawn since its mark and fades it; at no opacity nothing of it may
// reach the screen (no triangle with an area, no alpha), and what came before the mark stays as it was.
TEST(EntranceLook, FadesWhatFollowsItsMarkAndFoldsWhatIsHidden) {
    struct LookCase {
        const char* name;
        float opacity;
        bool hidden;
    };
    const LookCase cases[] = {
        {"hidden", 0.0f, true}, {"below zero", -0.5f, true}, {"half", 0.5f, false}, {"whole", 1.0f, false}};
    ImDrawListSharedData shared;
    for (const LookCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImDrawList list(&shared);
        list._ResetForNewFrame();
        list.PushClipRectFullScreen();
        list.AddRectFilled(ImVec2(0.0f, 0.0f), ImVec2(10.0f, 10.0f), IM_COL32(255, 0, 0, 255));
        const DrawMark from = mark(list);
        const int first_index = list.IdxBuffer.Size;
        list.AddRectFilled(ImVec2(20.0f, 20.0f), ImVec2(60.0f, 40.0f), IM_COL32(0, 255, 0, 200));
        apply_look(list, from, c.opacity, 12.0f, 1.0f, 40.0f, 30.0f);

        EXPECT_GT(triangle_area(list, 0), 0.0f);
        EXPECT_EQ(list.VtxBuffer[0].col >> IM_COL32_A_SHIFT, 255u);
        for (int i = first_index; i + 2 < list.IdxBuffer.Size; i += 3) {
            if (c.hidden) {
                EXPECT_EQ(triangle_area(list, i), 0.0f);
            } else {
                EXPECT_GT(triangle_area(list, i), 0.0f);
            }
        }
        for (int i = from.vertex_start; i < list.VtxBuffer.Size; ++i) {
            const ImU32 alpha = list.VtxBuffer[i].col >> IM_COL32_A_SHIFT;
            EXPECT_EQ(alpha, c.hidden ? 0u : static_cast<ImU32>(std::lround(200.0f * c.opacity)));
            if (!c.hidden) {
                EXPECT_GE(list.VtxBuffer[i].pos.y, 20.0f + 12.0f);
            }
        }
    }
}

}  // namespace
}  // namespace velkoran::gui
