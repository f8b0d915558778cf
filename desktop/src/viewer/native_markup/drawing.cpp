/*
 * Turns markup items into screen-space lines and finds the item under a pointer. Both paths
 * project an item's segments through ChainProjection with the caller's Project; overlay_lines
 * collects the results as lines, while hit_item measures the pointer's distance to them. Text
 * items are hit by their note_box instead. Sizes come from one table and are multiplied by
 * `scale`, so drawing and picking stay in step.
 */
#include "viewer/native_markup/drawing.hpp"

#include <algorithm>

namespace quovix::native_markup {
namespace {

// Projects a chain of segments, each end once: a segment that starts where the one before ended
// reuses that end's pixel.
class ChainProjection {
public:
    explicit ChainProjection(const Project& project) : project_(project) {}
    std::optional<std::pair<Pixel, Pixel>> operator()(const Segment& s) {
        // Points are compared exactly. The chain A-B, B-C costs three projections, not four; a
        // segment that starts elsewhere has its start projected anew.
        const std::optional<Pixel> a =
            last_ && last_point_ == s.first ? last_pixel_ : project_(s.first);
        const std::optional<Pixel> b = project_(s.second);
        last_ = true;
        last_point_ = s.second;
        // Stored even when the projection failed, so the next segment reuses the failure and is
        // dropped as well.
        last_pixel_ = b;
        if (!a || !b) return std::nullopt;
        return std::pair{*a, *b};
    }

private:
    // A reference, so the Project must outlive this object.
    const Project& project_;
    bool last_ = false;
    Vec3 last_point_{};
    std::optional<Pixel> last_pixel_;
};

// Pixel distance from p to the segment a-b, the parameter clamped to the segment.
float segment_distance(Pixel p, Pixel a, Pixel b) {
    const float dx = b[0] - a[0], dy = b[1] - a[1];
    // The floor avoids dividing by zero when both ends share a pixel; t is then 0 and the result
    // is the distance to a.
    const float len2 = std::max(dx * dx + dy * dy, 1e-8f);
    // For a segment from (0, 0) to (10, 0), the point (5, 3) gives t = 0.5 and distance 3; (14, 3)
    // gives 1.4, clamped to 1, and distance 5 from the end.
    const float t = std::clamp(((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2, 0.0f, 1.0f);
    const float ex = a[0] + t * dx - p[0], ey = a[1] + t * dy - p[1];
    return std::sqrt(ex * ex + ey * ey);
}

bool hits(const Item& item, Pixel at, const Project& project, float scale) {
    if (item.kind == "text") {
        if (item.pts.empty()) return false;
        const std::optional<Pixel> anchor = project(scene(item.pts.front()));
        if (!anchor) return false;
        const NoteBox box = note_box(item, *anchor, scale);
        // Half-open: the left and top edges belong to the box, the right and bottom ones do not.
        return box.x <= at[0] && at[0] < box.x + box.width && box.y <= at[1] &&
               at[1] < box.y + box.height;
    }
    const float tolerance = sizes(item.size).pick * scale;
    ChainProjection chain(project);
    for (const Segment& s : item.segments()) {
        const auto ends = chain(s);
        if (ends && segment_distance(at, ends->first, ends->second) < tolerance) return true;
    }
    return false;
}

void item_lines(const Item& item, bool selected, const Project& project, float scale,
                std::vector<Line>& out) {
    const std::vector<Segment> segments = item.segments();
    if (segments.empty()) return;
    const Sizes size = sizes(item.size);
    const Rgba color = item.color();
    ChainProjection chain(project);
    for (const Segment& s : segments) {
        const auto ends = chain(s);
        // A segment with an end that cannot be projected is left out whole, not clipped; the rest
        // of the item is still drawn.
        if (!ends) continue;
        // The halo goes in just before its own line, so drawing the list in order puts the line on
        // top.
        if (selected) out.push_back({size.halo * scale, ends->first, ends->second, HALO_COLOR});
        out.push_back({size.line * scale, ends->first, ends->second, color});
    }
}

} // namespace

// Any name other than "s" and "l" gets the middle row.
Sizes sizes(std::string_view size) {
    if (size == "s") return {2.0f, 7.0f, 10.0f, 13.0f, 18.2f};
    if (size == "l") return {6.0f, 11.0f, 14.0f, 22.0f, 30.8f};
    return {3.5f, 8.5f, 11.5f, 16.0f, 22.4f};
}

// The width is estimated from the text's length, not measured: size() 10 at the middle size and
// scale 1 gives 10 x 16 x 0.6 + 12 = 108.
NoteBox note_box(const Item& item, Pixel anchor, float scale) {
    const Sizes size = sizes(item.size);
    return {anchor[0], anchor[1], float(item.text.size()) * size.font * 0.6f * scale + 12.0f,
            size.line_height * scale + 8.0f};
}

std::optional<std::string> hit_item(const Document& document, Pixel at, const Project& project,
                                    float scale) {
    // Backwards, because overlay_lines emits items front to back of the list: where two overlap,
    // the later one, drawn on top, is picked. The draft is not tested.
    for (auto it = document.items.rbegin(); it != document.items.rend(); ++it)
        if (hits(*it, at, project, scale)) return it->id;
    return std::nullopt;
}

std::vector<Line> overlay_lines(const Document& document, const Project& project, float scale) {
    std::vector<Line> out;
    for (const Item& item : document.items)
        item_lines(item, document.selected_id && *document.selected_id == item.id, project, scale,
                   out);
    // Last, so the unfinished item lies over the finished ones.
    if (document.draft)
        item_lines(*document.draft,
                   document.selected_id && *document.selected_id == document.draft->id, project,
                   scale, out);
    return out;
}

} // namespace quovix::native_markup
