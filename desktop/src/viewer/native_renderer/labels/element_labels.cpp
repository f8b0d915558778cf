/*
 * Turns the label list into text items in one pass: candidates are filtered against the scene,
 * sorted by priority, cut to a maximum and placed greedily. The candidates refer back to the label
 * list by index, so the first and the last stage must be given the same list. Placing relies on
 * the sort having run, since a box once taken is never given up. Instance centres are kept between
 * calls in their own cache, and the filter reaches centres only through the scene's callback.
 */
#include "viewer/native_renderer/labels/element_labels.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace quovix::native_renderer::labels {

bool SectionCut::cuts(const Vec3& c) const {
    if (plane) {
        const Vec3& n = plane->normal;
        // Strict, so a centre on the plane keeps its label: with normal (0, 0, 1) and offset 3, z
        // = 3 stays and z = 3.1 is cut. The box test below likewise keeps centres on its faces.
        if (n[0] * c[0] + n[1] * c[1] + n[2] * c[2] > plane->offset) return true;
    }
    if (clip) {
        for (int a = 0; a < 3; ++a)
            if (c[a] < clip->min[a] || c[a] > clip->max[a]) return true;
    }
    return false;
}

bool state_hides(std::uint32_t state) {
    // The shift leaves only the top byte: 0x02000000 becomes 0x02 and hides, while 0x04000000
    // becomes 0x04, which the mask lacks, and does not.
    return ((state >> 24) & 0xA3u) != 0;
}

std::vector<LabelCandidate> collect_candidates(const std::vector<LabelSpec>& labels,
                                               const LabelScene& scene) {
    std::vector<LabelCandidate> out;
    out.reserve(labels.size());
    const Screen& screen = scene.screen;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::optional<Slot> slot = scene.slot_of(labels[i].model, labels[i].express_id);
        if (!slot) continue;
        const std::optional<Vec3> c = scene.centre(*slot);
        if (!c || scene.cut.cuts(*c)) continue;
        const std::optional<interaction::Pixel> pixel = screen.project(*c);
        if (!pixel) continue;
        const auto [x, y] = *pixel;
        // Written as a negated conjunction so that a NaN pixel fails it and is dropped; anchors
        // exactly on the edge are kept.
        if (!(x >= screen.left && x <= screen.left + screen.width && y >= screen.top &&
              y <= screen.top + screen.height))
            continue;
        if (scene.hidden(*slot)) continue;
        const float dx = (*c)[0] - scene.eye[0];
        const float dy = (*c)[1] - scene.eye[1];
        const float dz = (*c)[2] - scene.eye[2];
        // The squared distance orders like the distance itself, so no root is taken.
        out.push_back({i, x, y, dx * dx + dy * dy + dz * dz, scene.flagged(*slot)});
    }
    return out;
}

namespace {

// The IEEE total order of a float as an unsigned key: negative values flipped whole, the others
// with their sign bit set, so that -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::uint32_t total_order_key(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    // Worked: -0 (0x80000000) gives 0x7FFFFFFF, +0 gives 0x80000000 and 1.0 (0x3F800000) gives
    // 0xBF800000, so comparing as unsigned sorts them in that order. A NaN thus has a definite
    // place and cannot break the sort's comparison.
    return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

} // namespace

void order_candidates(std::vector<LabelCandidate>& candidates) {
    // One integer key a candidate (unflagged after flagged, then the distance's total order)
    // and its place: every frame sorts up to the whole label list. Equal keys, rare, fall back
    // to the list index.
    struct Keyed {
        std::uint64_t key;
        std::size_t at;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const LabelCandidate& c = candidates[i];
        // The flag sits in bit 32, above the whole distance key, so it outranks any distance:
        // flagged at 1.0 gives 0x0BF800000, still below unflagged at 0 with 0x180000000.
        keyed.push_back({(std::uint64_t{!c.flagged} << 32) | total_order_key(c.distance_sq), i});
    }
    std::ranges::sort(keyed, [&candidates](const Keyed& a, const Keyed& b) {
        // The index makes the order total for distinct labels, so the unstable sort cannot swap
        // equally distant ones from frame to frame.
        return a.key != b.key ? a.key < b.key : candidates[a.at].index < candidates[b.at].index;
    });
    // Cut after sorting, so what is dropped is the lowest in priority.
    const std::size_t kept = std::min(keyed.size(), MAX_LABEL_CANDIDATES);
    std::vector<LabelCandidate> ordered;
    ordered.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) ordered.push_back(candidates[keyed[i].at]);
    candidates = std::move(ordered);
}

native_text::TextItem label_item(const std::string& text, const LabelCandidate& c,
                                 const LabelStyle& style, float scale) {
    native_text::TextItem item;
    item.text = text;
    item.position = {c.x, c.y};
    item.anchor = {0.5f, 0.5f};
    // Every length follows the scale: at 1.5 the text size is 18, the padding 10.5 by 3 and the
    // corner radius 6.
    item.size = 12.0f * scale;
    item.padding = {7.0f * scale, 2.0f * scale};
    item.color = style.text;
    if (style.background_enabled) {
        item.boxed = true;
        item.box_color = style.background;
        item.corner_radius = 4.0f * scale;
    } else {
        // Unboxed text keeps readable over any part of the model.
        item.halo = LABEL_HALO;
    }
    return item;
}

std::vector<native_text::TextItem> lay_out_labels(const std::vector<LabelSpec>& labels,
                                                  const std::vector<LabelCandidate>& ordered,
                                                  const LabelStyle& style,
                                                  const native_labels::Rect& area, float scale,
                                                  const ItemBounds& bounds) {
    native_labels::Layout layout;
    layout.area = area;
    layout.margin = 6.0f * scale;
    // A label's box holds its anchor, so an anchor within the margin of a box already taken can
    // only be refused: in a crowded view most candidates are, and they are neither built nor
    // measured. Each cell of a grid over the area remembers the last taken box whose margin
    // reaches into it, so that most such anchors are found by testing one box.
    constexpr float CELL = 4.0f;
    constexpr std::uint32_t NONE = ~std::uint32_t{0};
    const auto cells_of = [](float extent) {
        // An empty, negative or NaN extent yields no cells. The cap bounds the grid's memory: 1920
        // pixels need 480 cells, and anything past 8192 pixels lies outside the grid and is
        // handled by the full scan in crowded.
        return std::isfinite(extent) && extent > 0.0f
                   ? std::size_t(std::min(std::ceil(extent / CELL), 2048.0f))
                   : std::size_t{0};
    };
    const std::size_t columns = cells_of(area.width);
    const std::size_t rows = cells_of(area.height);
    std::vector<std::uint32_t> cell_box(columns * rows, NONE);
    const auto within_margin = [&](const LabelCandidate& c, const native_labels::Rect& a) {
        return c.x > a.x - layout.margin && c.x < a.x + a.width + layout.margin &&
               c.y > a.y - layout.margin && c.y < a.y + a.height + layout.margin;
    };
    // Clamps to the grid: from 10 to 50 with origin 0 covers cells 2 to 12. A span wholly outside,
    // or a count of 0, gives first above last, so the loops in mark do nothing.
    const auto cell_range = [](float lo, float hi, float origin, std::size_t count) {
        const float first = std::max(std::floor((lo - origin) / CELL), 0.0f);
        const float last = std::min(std::floor((hi - origin) / CELL), float(count) - 1.0f);
        return std::pair<float, float>{first, last};
    };
    // Overwrites whatever box a cell held. That loses no refusal, because crowded scans all taken
    // boxes when the remembered one does not settle it.
    const auto mark = [&](std::uint32_t box) {
        const native_labels::Rect& r = layout.accepted[box];
        const float m = layout.margin;
        const auto [x0, x1] = cell_range(r.x - m, r.x + r.width + m, area.x, columns);
        const auto [y0, y1] = cell_range(r.y - m, r.y + r.height + m, area.y, rows);
        for (float y = y0; y <= y1; ++y)
            for (float x = x0; x <= x1; ++x)
                cell_box[std::size_t(y) * columns + std::size_t(x)] = box;
    };
    // Only a shortcut: false means the label is still to be built, measured and offered to the
    // layout.
    const auto crowded = [&](const LabelCandidate& c) {
        const float cx = std::floor((c.x - area.x) / CELL);
        const float cy = std::floor((c.y - area.y) / CELL);
        if (cx >= 0.0f && cy >= 0.0f && cx < float(columns) && cy < float(rows)) {
            const std::uint32_t box = cell_box[std::size_t(cy) * columns + std::size_t(cx)];
            if (box == NONE) return false; // no taken box's margin reaches this cell
            if (within_margin(c, layout.accepted[box])) return true;
        }
        // Reached for anchors outside the grid, and for those whose cell is touched by some margin
        // but whose remembered box does not refuse them.
        return std::ranges::any_of(
            layout.accepted, [&](const native_labels::Rect& a) { return within_margin(c, a); });
    };
    std::vector<native_text::TextItem> kept;
    for (const LabelCandidate& c : ordered) {
        if (crowded(c)) continue;
        native_text::TextItem item = label_item(labels[c.index].text, c, style, scale);
        if (!layout.accept(bounds(item))) continue;
        // Marking uses the last entry of accepted, so it must come straight after the successful
        // accept and before another box is offered.
        mark(std::uint32_t(layout.accepted.size() - 1));
        kept.push_back(std::move(item));
    }
    return kept;
}

std::vector<native_text::TextItem> label_items(const std::vector<LabelSpec>& labels,
                                               const LabelScene& scene, const LabelStyle& style,
                                               float scale, const ItemBounds& bounds) {
    if (labels.empty()) return {};
    std::vector<LabelCandidate> candidates = collect_candidates(labels, scene);
    order_candidates(candidates);
    const Screen& s = scene.screen;
    return lay_out_labels(labels, candidates, style, {s.left, s.top, s.width, s.height}, scale,
                          bounds);
}

void InstanceCentres::refresh(std::size_t instance_total,
                              const std::function<std::vector<std::pair<Slot, Vec3>>()>& build) {
    // An unset built_for differs from every total, so the first call builds even for zero
    // instances.
    if (built_for == instance_total) return;
    centres.clear();
    for (const auto& [slot, centre] : build()) centres[slot] = centre;
    built_for = instance_total;
}

std::optional<Vec3> InstanceCentres::find(Slot slot) const {
    if (const auto it = centres.find(slot); it != centres.end()) return it->second;
    return std::nullopt;
}

std::optional<Vec3> label_centre(const std::optional<Box>& element_box,
                                 const InstanceCentres& instances, Slot slot) {
    if (element_box)
        return Vec3{(element_box->min[0] + element_box->max[0]) * 0.5f,
                    (element_box->min[1] + element_box->max[1]) * 0.5f,
                    (element_box->min[2] + element_box->max[2]) * 0.5f};
    return instances.find(slot);
}

} // namespace quovix::native_renderer::labels
