/*
 * Turns label specs into placed text items for the frame, in three passes that label_items runs in
 * a fixed order. The first pass projects each label's centre and drops those that cannot show, the
 * second ranks the rest and cuts the list to a limit, and the third offers them to a layout in
 * rank order. Candidates carry an index into the label list instead of the text, so the same list
 * has to be passed to all passes. InstanceCentres is a cache kept between calls, from which
 * label_centre answers when an element has no box.
 */
#include "native_renderer/labels/element_labels.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

namespace quovix::native_renderer::labels {

bool SectionCut::cuts(const Vec3& c) const {
    // A centre exactly on the plane stays, because the comparison is strict. With a normal of (0,
    // 0, 1) and an offset of 3, a height of 3 is kept and 3.1 is cut.
    if (plane) {
        const Vec3& n = plane->normal;
        if (n[0] * c[0] + n[1] * c[1] + n[2] * c[2] > plane->offset) return true;
    }
    if (clip) {
        for (int a = 0; a < 3; ++a)
            if (c[a] < clip->min[a] || c[a] > clip->max[a]) return true;
    }
    return false;
}

bool state_hides(std::uint32_t state) {
    // The top byte of the state holds the flags, and the mask picks bits 24, 25, 29 and 31 of the
    // whole word. A state of 0x01000000 hides, while 0x04000000 does not.
    return ((state >> 24) & 0xA3u) != 0;
}

std::vector<LabelCandidate> collect_candidates(const std::vector<LabelSpec>& labels,
                                               const LabelScene& scene) {
    std::vector<LabelCandidate> out;
    const Screen& screen = scene.screen;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::optional<Slot> slot = scene.slot_of(labels[i].model, labels[i].express_id);
        if (!slot) continue;
        const std::optional<Vec3> c = scene.centre(*slot);
        if (!c || scene.cut.cuts(*c)) continue;
        const std::optional<interaction::Pixel> pixel = screen.project(*c);
        if (!pixel) continue;
        const auto [x, y] = *pixel;
        // Written as a negated inside test so that a NaN pixel, for which each comparison is
        // false, is dropped too. Pixels on the border count as inside.
        if (!(x >= screen.left && x <= screen.left + screen.width && y >= screen.top &&
              y <= screen.top + screen.height))
            continue;
        if (scene.hidden(*slot)) continue;
        const float dx = (*c)[0] - scene.eye[0];
        const float dy = (*c)[1] - scene.eye[1];
        const float dz = (*c)[2] - scene.eye[2];
        // The squared distance is enough for ranking and saves a root.
        out.push_back({i, x, y, dx * dx + dy * dy + dz * dz, scene.flagged(*slot)});
    }
    return out;
}

void order_candidates(std::vector<LabelCandidate>& candidates) {
    std::ranges::sort(candidates, [](const LabelCandidate& a, const LabelCandidate& b) {
        if (a.flagged != b.flagged) return a.flagged;
        // A plain less-than on floats breaks the sort's ordering requirement once a NaN turns up;
        // strong_order is total over all values. Equal distances fall back to the index, so the
        // result does not depend on the sort being unstable.
        if (const auto order = std::strong_order(a.distance_sq, b.distance_sq); order != 0)
            return order < 0;
        return a.index < b.index;
    });
    // Cutting after the sort means the flagged and then the nearest candidates survive the limit.
    if (candidates.size() > MAX_LABEL_CANDIDATES) candidates.resize(MAX_LABEL_CANDIDATES);
}

native_text::TextItem label_item(const std::string& text, const LabelCandidate& c,
                                 const LabelStyle& style, float scale) {
    native_text::TextItem item;
    item.text = text;
    item.position = {c.x, c.y};
    item.anchor = {0.5f, 0.5f};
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
    std::vector<native_text::TextItem> kept;
    // The layout keeps state between calls to accept, so candidates must come best first. The item
    // is measured before it is moved into the result.
    for (const LabelCandidate& c : ordered) {
        native_text::TextItem item = label_item(labels[c.index].text, c, style, scale);
        if (layout.accept(bounds(item))) kept.push_back(std::move(item));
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
    // The instance count is the sole key: an equal count keeps the map and skips the costly build.
    // The count is stored last, so a build that throws is tried again on the next call.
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
