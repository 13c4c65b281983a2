#include "gui/painter.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "gui/gui_host.h"
#include "gui/texture_cache.h"
#include "platform/utf8.h"

namespace velkoran::gui {

namespace {

constexpr float kHalfSqrt2 = 0.70710678f;
constexpr const char* kEllipsis = "\xE2\x80\xA6";

ImVec2 im(float x, float y) {
    return ImVec2(x, y);
}

float clamp_radius(const UiRect& rect, float radius_px) {
    return std::max(0.0f, std::min({radius_px, rect.width() * 0.5f, rect.height() * 0.5f}));
}

UiRect grown(const UiRect& rect, float by) {
    return {rect.left - by, rect.top - by, rect.right + by, rect.bottom + by};
}

// Arcs that meet, where a side has no length (a pill's round ends), repeat a point: the stroke and the
// fill's smoothed edge then turn through a segment of no direction, which shows as a bump. The path keeps
// one of each run of points closer than a tenth of a pixel, the last against the first too.
void drop_repeated_points(ImDrawList& list, int start) {
    ImVector<ImVec2>& path = list._Path;
    const auto close = [](const ImVec2& a, const ImVec2& b) {
        const float dx = a.x - b.x;
        const float dy = a.y - b.y;
        return dx * dx + dy * dy < 0.01f;
    };
    int kept = start;
    for (int i = start; i < path.Size; ++i) {
        if (kept > start && close(path[i], path[kept - 1])) continue;
        path[kept++] = path[i];
    }
    while (kept - start > 1 && close(path[kept - 1], path[start]))
        --kept;
    path.resize(kept);
}

// Clockwise outline (on screen, y down) of a rounded rectangle into the list's path.
void path_rounded(ImDrawList& list, const UiRect& rect, float radius_px) {
    const float r = clamp_radius(rect, radius_px);
    if (r < 0.5f) {
        list.PathLineTo(im(rect.left, rect.top));
        list.PathLineTo(im(rect.right, rect.top));
        list.PathLineTo(im(rect.right, rect.bottom));
        list.PathLineTo(im(rect.left, rect.bottom));
        return;
    }
    constexpr float kPi = 3.14159265f;
    const int start = list._Path.Size;
    list.PathArcTo(im(rect.left + r, rect.top + r), r, kPi, 1.5f * kPi);
    list.PathArcTo(im(rect.right - r, rect.top + r), r, 1.5f * kPi, 2.0f * kPi);
    list.PathArcTo(im(rect.right - r, rect.bottom - r), r, 0.0f, 0.5f * kPi);
    list.PathArcTo(im(rect.left + r, rect.bottom - r), r, 0.5f * kPi, kPi);
    drop_repeated_points(list, start);
}

struct TileArtShade {
    UiRect rect;
    Color from;
    Color to;
    float highlight_x;
    float highlight_y;
    float highlight_radius;
};

Color shade_tile_art(const void* context, float x, float y) {
    const auto& art = *static_cast<const TileArtShade*>(context);
    const float cx = (art.rect.left + art.rect.right) * 0.5f;
    const float cy = (art.rect.top + art.rect.bottom) * 0.5f;
    const float length = (art.rect.width() + art.rect.height()) * kHalfSqrt2;
    const float t = length > 0.0f ? ((x - cx) * kHalfSqrt2 + (y - cy) * kHalfSqrt2) / length + 0.5f : 0.5f;
    const Color base = mix(art.from, art.to, std::clamp(t, 0.0f, 1.0f));
    const float d = std::hypot(x - art.highlight_x, y - art.highlight_y);
    const float a = art.highlight_radius > 0.0f
                        ? (float{kCoverGlyph.a} / 255.0f) * std::max(0.0f, 1.0f - d / art.highlight_radius)
                        : 0.0f;
    const auto over = [a](std::uint8_t channel) {
        return static_cast<std::uint8_t>(std::lround(static_cast<float>(channel) * (1.0f - a) + 255.0f * a));
    };
    return {over(base.r), over(base.g), over(base.b), base.a};
}

}  // namespace

void fill_rounded(ImDrawList& list, const UiRect& rect, float radius_px, Color color) {
    if (color.a == 0 || rect.width() <= 0.0f || rect.height() <= 0.0f) return;
    path_rounded(list, rect, radius_px);
    list.PathFillConvex(color.packed());
}

namespace {

// The inside of a rounded rectangle that it hides wholly when opaque: inset by 0.3 of the radius (a point
// that far in from both sides is inside the rounded corner) and two pixels more, clear of the edge's
// smoothing; empty where none is left.
UiRect hidden_inside(const UiRect& rect, float radius_px) {
    const float inset = 0.3f * clamp_radius(rect, radius_px) + 2.0f;
    return {rect.left + inset, rect.top + inset, rect.right - inset, rect.bottom - inset};
}

// What an opaque rounded box covers for certain: the box two pixels in, clear of its smoothed edge (half
// a pixel) and of its arcs' straight pieces (under a third of a pixel inside the true arc).
constexpr float kCoverInset = 2.0f;

// A convex part left open in a fill: its corners clockwise on screen.
struct Hole {
    ImVec2 corners[8];
    int count = 0;
};

Hole rect_hole(const UiRect& rect) {
    Hole hole;
    if (rect.width() < 1.0f || rect.height() < 1.0f) return hole;
    hole.count = 4;
    const ImVec2 corners[4] = {
        {rect.left, rect.top}, {rect.right, rect.top}, {rect.right, rect.bottom}, {rect.left, rect.bottom}};
    for (int k = 0; k < 4; ++k)
        hole.corners[k] = corners[k];
    return hole;
}

// The part an opaque rounded box covers for certain, as an octagon: the box `kCoverInset` in, its
// corners cut by the chords of the arcs there (a chord lies inside its arc).
Hole covered_hole(const UiRect& box, float radius_px) {
    const UiRect in = grown(box, -kCoverInset);
    Hole hole;
    if (in.width() < 1.0f || in.height() < 1.0f) return hole;
    const float r = std::min(std::max(0.0f, clamp_radius(box, radius_px) - kCoverInset),
                             std::min(in.width(), in.height()) * 0.5f);
    const ImVec2 points[8] = {{in.left, in.top + r},    {in.left + r, in.top},     {in.right - r, in.top},
                              {in.right, in.top + r},   {in.right, in.bottom - r}, {in.right - r, in.bottom},
                              {in.left + r, in.bottom}, {in.left, in.bottom - r}};
    for (const ImVec2& p : points) {
        if (hole.count > 0) {
            const ImVec2& last = hole.corners[hole.count - 1];
            if (std::abs(p.x - last.x) < 0.5f && std::abs(p.y - last.y) < 0.5f) continue;
        }
        hole.corners[hole.count++] = p;
    }
    while (hole.count > 1 && std::abs(hole.corners[hole.count - 1].x - hole.corners[0].x) < 0.5f &&
           std::abs(hole.corners[hole.count - 1].y - hole.corners[0].y) < 0.5f)
        --hole.count;
    if (hole.count < 3) hole.count = 0;
    return hole;
}

// Whether the rounded rectangle `a` lies within the rounded rectangle `b` (radii clamped to the
// rectangles). Each is its inner rectangle (the rectangle less its radius) grown by the radius.
bool rounded_within(const UiRect& a, float a_radius, const UiRect& b, float b_radius) {
    if (a.width() <= 0.0f || a.height() <= 0.0f || b.width() <= 0.0f || b.height() <= 0.0f) return false;
    const float ra = clamp_radius(a, a_radius);
    const float rb = clamp_radius(b, b_radius);
    const UiRect inner_a = grown(a, -ra);
    const UiRect inner_b = grown(b, -rb);
    if (ra > rb) {
        // The inner rectangle grown by what its radius has over b's must lie in b's inner rectangle.
        const UiRect reach = grown(inner_a, ra - rb);
        return reach.left >= inner_b.left && reach.top >= inner_b.top && reach.right <= inner_b.right &&
               reach.bottom <= inner_b.bottom;
    }
    // Every corner of a's inner rectangle within rb - ra of b's inner rectangle.
    const float reach = rb - ra;
    for (const float x : {inner_a.left, inner_a.right}) {
        for (const float y : {inner_a.top, inner_a.bottom}) {
            const float dx = std::max({inner_b.left - x, 0.0f, x - inner_b.right});
            const float dy = std::max({inner_b.top - y, 0.0f, y - inner_b.bottom});
            if (dx * dx + dy * dy > reach * reach) return false;
        }
    }
    return true;
}

// The fill of `rect` with the first of `holes` that lies inside its smoothed edge left open: its points,
// and its triangles by point, as the fill makes them, less the fan over the inside, plus triangles from
// the inner outline to the hole's corners. Every pixel outside the hole is covered as often, by the same
// colours. Drawn whole when no hole fits.
void fill_rounded_around_any(ImDrawList& list, const UiRect& rect, float radius_px, Color color,
                             std::initializer_list<Hole> holes) {
    const int first_vtx = list.VtxBuffer.Size;
    const int first_idx = list.IdxBuffer.Size;
    fill_rounded(list, rect, radius_px, color);
    const int vtx_count = list.VtxBuffer.Size - first_vtx;
    const int idx_count = list.IdxBuffer.Size - first_idx;
    if (vtx_count < 3 || idx_count < 3 || static_cast<int>(list._VtxCurrentIdx) < vtx_count) return;
    // The fill as made: its points, and its triangles by point. The points with colour are the inner
    // outline, in order; the smoothed edge's outer points have none. The fan over the inside goes.
    const int base = static_cast<int>(list._VtxCurrentIdx) - vtx_count;
    const std::vector<ImDrawVert> points(list.VtxBuffer.Data + first_vtx,
                                         list.VtxBuffer.Data + first_vtx + vtx_count);
    const auto inner = [&points](int v) { return (points[v].col & IM_COL32_A_MASK) != 0; };
    std::vector<int> edge_triangles;
    for (int i = 0; i + 2 < idx_count; i += 3) {
        int corner[3];
        for (int k = 0; k < 3; ++k) {
            corner[k] = static_cast<int>(list.IdxBuffer[first_idx + i + k]) - base;
            if (corner[k] < 0 || corner[k] >= vtx_count) return;
        }
        if (inner(corner[0]) && inner(corner[1]) && inner(corner[2])) continue;
        edge_triangles.insert(edge_triangles.end(), corner, corner + 3);
    }
    std::vector<int> outline;
    for (int v = 0; v < vtx_count; ++v)
        if (inner(v)) outline.push_back(v);
    const int n = static_cast<int>(outline.size());
    if (n < 3) return;
    const auto cross = [](ImVec2 a, ImVec2 b, ImVec2 c) {
        return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    };

    for (const Hole& hole : holes) {
        const int k_count = hole.count;
        if (k_count < 3) continue;
        // The hole lies inside the outline, which is convex: each corner on the same side of every side.
        int side_sign = 0;
        bool inside = true;
        for (int i = 0; i < n && inside; ++i) {
            const ImVec2 a = points[outline[i]].pos;
            const ImVec2 b = points[outline[(i + 1) % n]].pos;
            for (int k = 0; k < k_count; ++k) {
                const float c = cross(a, b, hole.corners[k]);
                const int sign = c > 0.0f ? 1 : (c < 0.0f ? -1 : 0);
                if (sign == 0 || (side_sign != 0 && sign != side_sign)) {
                    inside = false;
                    break;
                }
                side_sign = sign;
            }
        }
        if (!inside) continue;
        // The ring between the two, both convex and going round the hole's middle the same way: their
        // points taken in turn by their angle about that middle, each triangle from the last point of
        // each to the next point of one.
        ImVec2 middle(0.0f, 0.0f);
        for (int k = 0; k < k_count; ++k) {
            middle.x += hole.corners[k].x / static_cast<float>(k_count);
            middle.y += hole.corners[k].y / static_cast<float>(k_count);
        }
        constexpr float kTurn = 6.28318531f;
        const auto angle = [&middle](ImVec2 p) { return std::atan2(p.y - middle.y, p.x - middle.x); };
        int first_point = 0;
        for (int i = 1; i < n; ++i)
            if (angle(points[outline[i]].pos) < angle(points[outline[first_point]].pos)) first_point = i;
        const float from = angle(points[outline[first_point]].pos);
        // Angles from the outline's first point on, within one turn.
        const auto after = [from, kTurn](float a) { return a - from < 0.0f ? a - from + kTurn : a - from; };
        int first_corner = 0;
        for (int k = 1; k < k_count; ++k)
            if (after(angle(hole.corners[k])) < after(angle(hole.corners[first_corner]))) first_corner = k;
        std::vector<float> point_angles(static_cast<std::size_t>(n) + 1);
        std::vector<float> corner_angles(static_cast<std::size_t>(k_count) + 1);
        bool ordered = true;
        for (int i = 0; i <= n; ++i) {
            point_angles[static_cast<std::size_t>(i)] =
                i == n ? kTurn : after(angle(points[outline[(first_point + i) % n]].pos));
            ordered = ordered && (i == 0 || point_angles[static_cast<std::size_t>(i)] >
                                                point_angles[static_cast<std::size_t>(i) - 1]);
        }
        for (int k = 0; k <= k_count; ++k) {
            corner_angles[static_cast<std::size_t>(k)] =
                k == k_count ? corner_angles[0] + kTurn
                             : after(angle(hole.corners[(first_corner + k) % k_count]));
            ordered = ordered && (k == 0 || corner_angles[static_cast<std::size_t>(k)] >
                                                corner_angles[static_cast<std::size_t>(k) - 1]);
        }
        if (!ordered) continue;
        std::vector<int> ring;  // corners as -1 - k, outline points as their index in `outline`
        int i = 0;
        int k = 0;
        while (i < n || k < k_count) {
            const int point = (first_point + i) % n;
            const int corner = -1 - (first_corner + k) % k_count;
            if (k == k_count || (i < n && point_angles[static_cast<std::size_t>(i) + 1] <=
                                              corner_angles[static_cast<std::size_t>(k) + 1])) {
                ring.insert(ring.end(), {corner, point, (point + 1) % n});
                ++i;
            } else {
                ring.insert(ring.end(), {corner, point, -1 - (first_corner + k + 1) % k_count});
                ++k;
            }
        }
        // Each triangle turning as the outline does, or the hole does not fit.
        const auto position = [&](int v) { return v < 0 ? hole.corners[-1 - v] : points[outline[v]].pos; };
        bool turning = true;
        for (std::size_t t = 0; t + 2 < ring.size() && turning; t += 3) {
            const float c = cross(position(ring[t]), position(ring[t + 1]), position(ring[t + 2]));
            turning = side_sign > 0 ? c > 0.0f : c < 0.0f;
        }
        if (!turning) continue;

        list.PrimUnreserve(idx_count, vtx_count);
        list._VtxCurrentIdx -= static_cast<unsigned int>(vtx_count);
        list.PrimReserve(static_cast<int>(edge_triangles.size() + ring.size()), vtx_count + k_count);
        const unsigned int start = list._VtxCurrentIdx;
        for (const ImDrawVert& point : points)
            list.PrimWriteVtx(point.pos, point.uv, point.col);
        const ImDrawVert& colour = points[outline[0]];
        for (int k = 0; k < k_count; ++k)
            list.PrimWriteVtx(hole.corners[k], colour.uv, colour.col);
        const auto index = [start](int v) {
            return static_cast<ImDrawIdx>(start + static_cast<unsigned int>(v));
        };
        for (const int v : edge_triangles)
            list.PrimWriteIdx(index(v));
        for (const int v : ring)
            list.PrimWriteIdx(index(v < 0 ? vtx_count + (-1 - v) : outline[static_cast<std::size_t>(v)]));
        return;
    }
}

}  // namespace

void stroke_rounded(ImDrawList& list, const UiRect& rect, float radius_px, float width_px, Color color) {
    if (color.a == 0 || width_px <= 0.0f || rect.width() <= 0.0f || rect.height() <= 0.0f) return;
    const float half = width_px * 0.5f;
    path_rounded(list, grown(rect, -half), clamp_radius(rect, radius_px) - half);
    list.PathStroke(color.packed(), ImDrawFlags_Closed, width_px);
}

void fill_rounded_shaded(ImDrawList& list, const UiRect& rect, float radius_px, ShadeFunction shade,
                         const void* context, const ShadeFocus& focus) {
    if (rect.width() < 1.0f || rect.height() < 1.0f) return;
    path_rounded(list, rect, radius_px);
    // The straight sides get points along them too: the spokes from the focus to them must be close
    // enough that the colour between two spokes follows it.
    const float step = std::max(4.0f, std::min(rect.width(), rect.height()) / 16.0f);
    std::vector<ImVec2> outline;
    for (int i = 0; i < list._Path.Size; ++i) {
        const ImVec2 a = list._Path[i];
        const ImVec2 b = list._Path[(i + 1) % list._Path.Size];
        const int pieces = std::max(1, static_cast<int>(std::ceil(std::hypot(b.x - a.x, b.y - a.y) / step)));
        for (int k = 0; k < pieces; ++k) {
            const float f = static_cast<float>(k) / static_cast<float>(pieces);
            outline.emplace_back(a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f);
        }
    }
    list._Path.Size = 0;
    const int n = static_cast<int>(outline.size());
    if (n < 3) return;

    // Outward normals at the corners of the outline, for the half-pixel antialiased fringe.
    std::vector<ImVec2> normals(n);
    for (int i = 0; i < n; ++i) {
        const ImVec2& a = outline[(i + n - 1) % n];
        const ImVec2& b = outline[i];
        const ImVec2& c = outline[(i + 1) % n];
        const auto edge_normal = [](ImVec2 p, ImVec2 q) {
            const float dx = q.x - p.x;
            const float dy = q.y - p.y;
            const float length = std::hypot(dx, dy);
            return length > 1e-6f ? ImVec2(dy / length, -dx / length) : ImVec2(0.0f, 0.0f);
        };
        const ImVec2 n0 = edge_normal(a, b);
        const ImVec2 n1 = edge_normal(b, c);
        ImVec2 avg((n0.x + n1.x) * 0.5f, (n0.y + n1.y) * 0.5f);
        const float d2 = avg.x * avg.x + avg.y * avg.y;
        // Scaled so the fringe keeps its width at a corner, as ImGui's own fills do.
        if (d2 > 1e-6f) avg = ImVec2(avg.x / std::max(d2, 0.5f), avg.y / std::max(d2, 0.5f));
        normals[i] = avg;
    }
    std::vector<ImVec2> inner(n);
    for (int i = 0; i < n; ++i)
        inner[i] = ImVec2(outline[i].x - normals[i].x * 0.5f, outline[i].y - normals[i].y * 0.5f);

    // The spokes start at the focus when it lies inside the outline (which is convex, clockwise on
    // screen), else at the middle, with no ring.
    ImVec2 hub(focus.x, focus.y);
    float ring = focus.ring_radius;
    for (int i = 0; i < n; ++i) {
        const ImVec2& a = inner[i];
        const ImVec2& b = inner[(i + 1) % n];
        if ((b.x - a.x) * (hub.y - a.y) - (b.y - a.y) * (hub.x - a.x) <= 0.0f) {
            hub = ImVec2((rect.left + rect.right) * 0.5f, (rect.top + rect.bottom) * 0.5f);
            ring = 0.0f;
            break;
        }
    }

    // Each spoke gets a point at the hub, points out to where it crosses the ring (or to its end when it
    // does not get that far), one at the outline and one at the fringe's outer edge: a colour linear
    // along a spoke outside the ring is drawn as it is, one that changes along it inside the ring (the
    // highlight over the gradient) closely, with a few hundred triangles where a fine mesh took
    // thousands (each costs the software renderer its set-up).
    constexpr int kInnerPoints = 2;
    constexpr int kRings = kInnerPoints + 2;  // and the outline, and the fringe
    const ImVec2 uv = list._Data->TexUvWhitePixel;
    const int vertex_count = 1 + kRings * n;
    const int index_count = 3 * n + 6 * n * (kRings - 1);
    list.PrimReserve(index_count, vertex_count);
    const auto base = static_cast<ImDrawIdx>(list._VtxCurrentIdx);
    const auto vertex = [&](float x, float y, bool opaque_edge) {
        Color c = shade(context, x, y);
        if (!opaque_edge) c.a = 0;
        list.PrimWriteVtx(ImVec2(x, y), uv, c.packed());
    };
    vertex(hub.x, hub.y, true);
    for (int k = 1; k <= kInnerPoints; ++k) {
        for (int i = 0; i < n; ++i) {
            const float dx = inner[i].x - hub.x;
            const float dy = inner[i].y - hub.y;
            const float length = std::hypot(dx, dy);
            const float reach = ring > 0.0f && length > ring ? ring / length : 1.0f;
            const float f = reach * static_cast<float>(k) / static_cast<float>(kInnerPoints);
            vertex(hub.x + dx * f, hub.y + dy * f, true);
        }
    }
    for (int i = 0; i < n; ++i)
        vertex(inner[i].x, inner[i].y, true);
    for (int i = 0; i < n; ++i)
        vertex(outline[i].x + normals[i].x * 0.5f, outline[i].y + normals[i].y * 0.5f, false);

    const auto at = [&](int k, int i) { return static_cast<ImDrawIdx>(base + 1 + k * n + (i % n)); };
    for (int i = 0; i < n; ++i) {
        list.PrimWriteIdx(base);
        list.PrimWriteIdx(at(0, i));
        list.PrimWriteIdx(at(0, i + 1));
    }
    // Ring to ring out to the outline, then the fringe.
    for (int k = 0; k + 1 < kRings; ++k) {
        for (int i = 0; i < n; ++i) {
            const ImDrawIdx a = at(k, i);
            const ImDrawIdx b = at(k, i + 1);
            const ImDrawIdx c = at(k + 1, i + 1);
            const ImDrawIdx d = at(k + 1, i);
            list.PrimWriteIdx(a);
            list.PrimWriteIdx(b);
            list.PrimWriteIdx(c);
            list.PrimWriteIdx(a);
            list.PrimWriteIdx(c);
            list.PrimWriteIdx(d);
        }
    }
}

void fill_tile_art(ImDrawList& list, const UiRect& rect, float radius_px, Color from, Color to) {
    TileArtShade art{rect, from, to, rect.left + rect.width() * 0.78f, rect.top + rect.height() * 0.18f,
                     0.0f};
    // A circle's gradient ray runs to the farthest corner; the highlight is gone half way along it.
    float farthest = 0.0f;
    for (const float x : {rect.left, rect.right}) {
        for (const float y : {rect.top, rect.bottom})
            farthest = std::max(farthest, std::hypot(x - art.highlight_x, y - art.highlight_y));
    }
    art.highlight_radius = farthest * 0.5f;
    fill_rounded_shaded(list, rect, radius_px, &shade_tile_art, &art,
                        {art.highlight_x, art.highlight_y, art.highlight_radius});
}

void fill_vertical_gradient(ImDrawList& list, const UiRect& rect, const GradientStop* stops, int count) {
    if (count <= 0 || rect.height() <= 0.0f) return;
    const auto y_at = [&rect](float at) { return rect.top + rect.height() * std::clamp(at, 0.0f, 1.0f); };
    if (stops[0].at > 0.0f) {
        list.AddRectFilled(im(rect.left, rect.top), im(rect.right, y_at(stops[0].at)),
                           stops[0].color.packed());
    }
    for (int i = 0; i + 1 < count; ++i) {
        const ImU32 top = stops[i].color.packed();
        const ImU32 bottom = stops[i + 1].color.packed();
        list.AddRectFilledMultiColor(im(rect.left, y_at(stops[i].at)), im(rect.right, y_at(stops[i + 1].at)),
                                     top, top, bottom, bottom);
    }
    if (stops[count - 1].at < 1.0f) {
        list.AddRectFilled(im(rect.left, y_at(stops[count - 1].at)), im(rect.right, rect.bottom),
                           stops[count - 1].color.packed());
    }
}

void draw_shadow(ImDrawList& list, const UiRect& rect, float radius_px, const Shadow& shadow, float dp_ratio,
                 const OpaqueCover* cover) {
    if (shadow.color.a == 0) return;
    const UiRect moved{rect.left + shadow.x_dp * dp_ratio, rect.top + shadow.y_dp * dp_ratio,
                       rect.right + shadow.x_dp * dp_ratio, rect.bottom + shadow.y_dp * dp_ratio};
    const float blur = shadow.blur_dp * dp_ratio;
    const float radius = clamp_radius(rect, radius_px);
    if (blur < 1.0f) {
        fill_rounded(list, moved, radius, shadow.color);
        return;
    }
    // A Gaussian of deviation blur/2 fades over about a blur's width either side of the edge: layers
    // spread evenly across that band, each with the alpha that stacks up to the shadow's own.
    const int layers = std::clamp(static_cast<int>(std::lround(blur / 2.0f)), 4, 24);
    const float total = static_cast<float>(shadow.color.a) / 255.0f;
    const float each = 1.0f - std::pow(1.0f - std::min(total, 0.999f), 1.0f / static_cast<float>(layers));
    const Color layer_color = shadow.color.with_alpha(static_cast<std::uint8_t>(std::lround(each * 255.0f)));
    for (int i = 0; i < layers; ++i) {
        const float spread =
            blur * (2.0f * (static_cast<float>(i) + 0.5f) / static_cast<float>(layers) - 1.0f);
        const UiRect layer = grown(moved, spread);
        if (layer.width() <= 0.0f || layer.height() <= 0.0f) continue;
        const float layer_radius = std::max(0.0f, radius + spread);
        if (cover == nullptr) {
            fill_rounded(list, layer, layer_radius, layer_color);
            continue;
        }
        // A layer the cover hides wholly, its smoothed edge too, is not drawn; the others leave open the
        // part the cover hides: the cover's own octagon where it lies inside the layer, else the
        // rectangle both hide.
        const float cover_radius = clamp_radius(cover->rect, cover->radius_px);
        if (rounded_within(grown(layer, 0.5f), clamp_radius(layer, layer_radius) + 0.5f,
                           grown(cover->rect, -kCoverInset), std::max(0.0f, cover_radius - kCoverInset)))
            continue;
        const UiRect open = hidden_inside(layer, layer_radius);
        const UiRect hidden = hidden_inside(cover->rect, cover->radius_px);
        fill_rounded_around_any(
            list, layer, layer_radius, layer_color,
            {covered_hole(cover->rect, cover->radius_px),
             rect_hole({std::max(open.left, hidden.left), std::max(open.top, hidden.top),
                        std::min(open.right, hidden.right), std::min(open.bottom, hidden.bottom)})});
    }
}

void draw_focus_ring(ImDrawList& list, const UiRect& rect, float radius_px, const Theme& tokens,
                     float dp_ratio) {
    const float radius = clamp_radius(rect, radius_px);
    // A gap of what lies around the control parts the ring from it, so the ring never touches the
    // control's own colours (an orange tile, a primary button) and needs to stand out only against the
    // page and the surfaces.
    const float gap = 2.0f * dp_ratio;
    const float ring = gap + 3.0f * dp_ratio;
    const float glow = ring + 5.0f * dp_ratio;
    stroke_rounded(list, grown(rect, glow), radius + glow, glow - ring, tokens.accent_glow);
    stroke_rounded(list, grown(rect, ring), radius + ring, ring - gap, tokens.focus);
}

DrawMark mark(const ImDrawList& list) {
    return {list.VtxBuffer.Size};
}

void apply_look(ImDrawList& list, DrawMark from, float opacity, float offset_y_px, float scale, float pivot_x,
                float pivot_y) {
    const float alpha = std::clamp(opacity, 0.0f, 1.0f);
    if (alpha <= 0.0f) {
        // Nothing of it shows: its triangles are folded to a point, so the driver drops them before any
        // pixel is blended (an entrance's first frame would otherwise fill its whole screen unseen).
        for (int i = from.vertex_start; i < list.VtxBuffer.Size; ++i) {
            ImDrawVert& v = list.VtxBuffer[i];
            v.pos = ImVec2(pivot_x, pivot_y);
            v.col &= ~IM_COL32_A_MASK;
        }
        return;
    }
    for (int i = from.vertex_start; i < list.VtxBuffer.Size; ++i) {
        ImDrawVert& v = list.VtxBuffer[i];
        v.pos.x = pivot_x + (v.pos.x - pivot_x) * scale;
        v.pos.y = pivot_y + (v.pos.y - pivot_y) * scale + offset_y_px;
        const auto a = static_cast<ImU32>(std::lround(static_cast<float>(v.col >> IM_COL32_A_SHIFT) * alpha));
        v.col = (v.col & ~IM_COL32_A_MASK) | (a << IM_COL32_A_SHIFT);
    }
}

UvRect cover_crop(float picture_width, float picture_height, float box_width, float box_height) {
    if (picture_width <= 0.0f || picture_height <= 0.0f || box_width <= 0.0f || box_height <= 0.0f) return {};
    const float scale = std::max(box_width / picture_width, box_height / picture_height);
    const float visible_u = std::min(1.0f, box_width / scale / picture_width);
    const float visible_v = std::min(1.0f, box_height / scale / picture_height);
    return {(1.0f - visible_u) * 0.5f, (1.0f - visible_v) * 0.5f, (1.0f + visible_u) * 0.5f,
            (1.0f + visible_v) * 0.5f};
}

// --- Painter -------------------------------------------------------------------------------------------

Painter::Painter(ImDrawList& list, GuiHost& host, const Theme& tokens, float dp_ratio, double time_s)
    : TextMeasure(host.fonts(), dp_ratio), list_(&list), host_(&host), tokens_(&tokens), time_s_(time_s) {}

void Painter::fill(const UiRect& rect, float radius_dp, Color color) {
    fill_rounded(*list_, rect, dp(radius_dp), color);
}

void Painter::stroke(const UiRect& rect, float radius_dp, float width_dp, Color color) {
    stroke_rounded(*list_, rect, dp(radius_dp), dp(width_dp), color);
}

void Painter::shadow(const UiRect& rect, float radius_dp, const Shadow& shadow) {
    draw_shadow(*list_, rect, dp(radius_dp), shadow, dp_ratio());
}

// What is drawn under an opaque box is mostly hidden by it: the fragments of a first frame with tens of
// tiles. The shadow's layers and the fill leave open what the box hides, and draw every other pixel as
// drawn whole.
void Painter::shadow_under(const UiRect& rect, float radius_dp, const Shadow& shadow) {
    const OpaqueCover cover{rect, dp(radius_dp)};
    draw_shadow(*list_, rect, dp(radius_dp), shadow, dp_ratio(), &cover);
}

void Painter::fill_under(const UiRect& rect, float radius_dp, Color color) {
    fill_rounded_around_any(
        *list_, rect, dp(radius_dp), color,
        {covered_hole(rect, dp(radius_dp)), rect_hole(hidden_inside(rect, dp(radius_dp)))});
}

void Painter::focus_ring(const UiRect& rect, float radius_dp) {
    draw_focus_ring(*list_, rect, dp(radius_dp), *tokens_, dp_ratio());
}

void Painter::tile_art(const UiRect& rect, float radius_dp, Color from, Color to) {
    fill_tile_art(*list_, rect, dp(radius_dp), from, to);
}

void Painter::scrim(const UiRect& whole) {
    list_->AddRectFilled(im(whole.left, whole.top), im(whole.right, whole.bottom), tokens_->scrim.packed());
    // What lies under the scrim is not what is read.
    if (traced_ != nullptr) traced_->clear();
}

FontRef TextMeasure::font(const TextStyle& style, std::string_view text) {
    const float em_px = dp(style.size_dp);
    if (!text.empty()) fonts_->need_text(style.face, em_px, text);
    return fonts_->get(style.face, em_px);
}

float TextMeasure::text_width(const TextStyle& style, std::string_view text) {
    const FontRef f = font(style, text);
    if (f.font == nullptr || text.empty()) return 0.0f;
    return f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

void Painter::text(const TextStyle& style, float x, float top, Color color, std::string_view text) {
    const FontRef f = font(style, text);
    if (f.font == nullptr || text.empty() || color.a == 0) return;
    // The glyphs' ascent-to-descent box sits in the middle of the line box.
    const float y = top + (line_height(style) - f.size) * 0.5f;
    list_->AddText(f.font, f.size, im(std::round(x), std::round(y)), color.packed(), text.data(),
                   text.data() + text.size());
    if (traced_ != nullptr) {
        const ImVec2 clip_min = list_->GetClipRectMin();
        const ImVec2 clip_max = list_->GetClipRectMax();
        UiRect box{std::round(x), top, std::round(x) + text_width(style, text), top + line_height(style)};
        box = {std::max(box.left, clip_min.x), std::max(box.top, clip_min.y), std::min(box.right, clip_max.x),
               std::min(box.bottom, clip_max.y)};
        if (box.width() > 0.0f && box.height() > 0.0f)
            traced_->push_back({std::string(text), color, style.face, f.size, box});
    }
}

std::string TextMeasure::ellipsize(const TextStyle& style, std::string_view text, float max_width_px) {
    if (text_width(style, text) <= max_width_px) return std::string(text);
    const float ellipsis_width = text_width(style, kEllipsis);
    // Character boundaries, then the longest start that fits.
    std::vector<std::size_t> ends;
    for (std::size_t pos = 0; pos < text.size();) {
        next_utf8(text, pos);
        ends.push_back(pos);
    }
    std::size_t low = 0;
    std::size_t high = ends.size();
    while (low < high) {
        const std::size_t mid = (low + high + 1) / 2;
        if (text_width(style, text.substr(0, ends[mid - 1])) + ellipsis_width <= max_width_px) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    std::string cut(text.substr(0, low == 0 ? 0 : ends[low - 1]));
    while (!cut.empty() && cut.back() == ' ')
        cut.pop_back();
    return cut + kEllipsis;
}

bool Painter::text_in_box(const TextStyle& style, const UiRect& box, Align align, Color color,
                          std::string_view text) {
    const std::string shown = ellipsize(style, text, box.width());
    const float width = text_width(style, shown);
    float x = box.left;
    if (align == Align::center) x = box.left + (box.width() - width) * 0.5f;
    if (align == Align::end) x = box.right - width;
    const float top = box.top + (box.height() - line_height(style)) * 0.5f;
    this->text(style, x, top, color, shown);
    return shown.size() != text.size();
}

bool Painter::cover(std::string_view source, const UiRect& box, float radius_dp, float opacity) {
    const GuiTexture* texture = host_->textures().picture(source);
    if (texture == nullptr) return false;
    const UvRect uv = cover_crop(static_cast<float>(texture->width), static_cast<float>(texture->height),
                                 box.width(), box.height());
    const float radius = clamp_radius(box, dp(radius_dp));
    list_->AddImageRounded(texture->id(), im(box.left, box.top), im(box.right, box.bottom), im(uv.u0, uv.v0),
                           im(uv.u1, uv.v1), kWhite.faded(opacity).packed(), radius);
    return true;
}

void Painter::image(const GuiTexture& texture, const UiRect& box, Color tint) {
    list_->AddImage(texture.id(), im(box.left, box.top), im(box.right, box.bottom), im(0.0f, 0.0f),
                    im(1.0f, 1.0f), tint.packed());
}

void Painter::icon(std::string_view source, const UiRect& box, Color color) {
    if (color.a != 0) draw_svg(source, box, true, color);
}

void Painter::drawing(std::string_view source, const UiRect& box, float opacity) {
    draw_svg(source, box, false, kWhite.faded(opacity));
}

void Painter::draw_svg(std::string_view source, const UiRect& box, bool mask, Color tint) {
    const auto width = static_cast<std::int32_t>(std::lround(box.width()));
    const auto height = static_cast<std::int32_t>(std::lround(box.height()));
    if (width <= 0 || height <= 0) return;
    const GuiTexture* texture = host_->textures().svg(source, width, height, mask);
    if (texture == nullptr) return;
    // Whole pixels, so the drawing's edges stay as sharp as they were rasterised.
    const float x = std::round(box.left);
    const float y = std::round(box.top);
    image(*texture, {x, y, x + static_cast<float>(width), y + static_cast<float>(height)}, tint);
}

void Painter::push_clip(const UiRect& rect) {
    list_->PushClipRect(im(rect.left, rect.top), im(rect.right, rect.bottom), true);
}

void Painter::pop_clip() {
    list_->PopClipRect();
}

void Painter::end_look(DrawMark from, const EntranceLook& look, const UiRect& pivot_box) {
    apply_look(*list_, from, look.opacity, dp(look.offset_y_dp), look.scale,
               (pivot_box.left + pivot_box.right) * 0.5f, (pivot_box.top + pivot_box.bottom) * 0.5f);
}

}  // namespace velkoran::gui
