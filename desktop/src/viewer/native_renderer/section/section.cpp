/*
 * Stores the section settings that commands change and turns them into the clip plane and box the
 * camera uniform takes. Commands and selection boxes only update the state; resolving combines it
 * with the bounds passed at that moment, so a plane set as a fraction follows the scene when its
 * bounds change. At most one plane and one box come out of it. The resolved values are then copied
 * into the uniform as a separate step.
 */
#include "viewer/native_renderer/section/section.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <variant>

namespace quovix::native_renderer::section {
namespace {

// The shortest text that reads back as the same 32-bit value ("0.5", "2").
std::string shortest(float value) {
    char buffer[32];
    // to_chars writes no terminating null, so the string is built from the range up to `end`.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc{} ? std::string(buffer, end) : std::string("?");
}

std::string flag(bool on) {
    return on ? "true" : "false";
}

std::string vector_text(const Vec3& v) {
    return "[" + shortest(v[0]) + ", " + shortest(v[1]) + ", " + shortest(v[2]) + "]";
}

} // namespace

// The visitor has no catch-all, so a new command alternative fails to compile here, in debug_text
// and in apply until it is handled.
Tag tag(const SectionCommand& command) {
    struct Of {
        Tag operator()(const AxisPlane&) const { return Tag::plane; }
        Tag operator()(const OrientedPlane&) const { return Tag::oriented; }
        Tag operator()(const AnchoredPlane&) const { return Tag::anchored; }
        Tag operator()(const ClearPlane&) const { return Tag::clear_plane; }
        Tag operator()(const SectionBox&) const { return Tag::box; }
        Tag operator()(const ClearBox&) const { return Tag::clear_box; }
    };
    return std::visit(Of{}, command);
}

// Prints the values as sent, before apply clamps them. Axis 2 at fraction 0.5 without flip reads
// "Plane { axis: 2, fraction: 0.5, flip: false }".
std::string debug_text(const SectionCommand& command) {
    struct Text {
        std::string operator()(const AxisPlane& p) const {
            return "Plane { axis: " + std::to_string(p.axis) +
                   ", fraction: " + shortest(p.fraction) + ", flip: " + flag(p.flip) + " }";
        }
        std::string operator()(const OrientedPlane& p) const {
            return "Oriented { normal: " + vector_text(p.normal) +
                   ", fraction: " + shortest(p.fraction) + ", flip: " + flag(p.flip) +
                   ", caps: " + flag(p.caps) + " }";
        }
        std::string operator()(const AnchoredPlane& p) const {
            return "Anchored { normal: " + vector_text(p.normal) +
                   ", point: " + vector_text(p.point) + ", fraction: " + shortest(p.fraction) +
                   ", flip: " + flag(p.flip) + ", caps: " + flag(p.caps) + " }";
        }
        std::string operator()(const ClearPlane&) const { return "ClearPlane"; }
        std::string operator()(const SectionBox& b) const {
            return "Box { inset: " + shortest(b.inset) + " }";
        }
        std::string operator()(const ClearBox&) const { return "ClearBox"; }
    };
    return std::visit(Text{}, command);
}

// Plane commands replace or clear one another and leave the boxes alone; box commands leave the
// plane alone. No command touches clash_clip.
void SectionState::apply(const SectionCommand& command) {
    struct Apply {
        SectionState& s;
        void operator()(const AxisPlane& p) const {
            s.anchor.reset();
            // An axis above 2 becomes 2, which keeps resolve's indexing by axis within the three
            // components.
            s.axis_plane = AxisSection{std::clamp(p.fraction, MIN_AXIS_FRACTION, MAX_AXIS_FRACTION),
                                       std::min<std::uint8_t>(p.axis, 2), p.flip};
            s.oriented_plane.reset();
        }
        void operator()(const OrientedPlane& p) const {
            s.anchor.reset();
            s.axis_plane.reset();
            // Unlike the axis fraction, this one is stored unclamped, so values outside 0 to 1
            // move the plane beyond the extent of the bounds.
            s.oriented_plane = OrientedSection{p.normal, p.fraction, p.flip, p.caps};
        }
        void operator()(const AnchoredPlane& p) const {
            // The anchor takes the place of the bounds' centre in resolve. The other plane
            // commands reset it, or a later oriented plane would still pass through the old point.
            s.anchor = p.point;
            s.axis_plane.reset();
            s.oriented_plane = OrientedSection{p.normal, p.fraction, p.flip, p.caps};
        }
        void operator()(const ClearPlane&) const {
            s.anchor.reset();
            s.axis_plane.reset();
            s.oriented_plane.reset();
        }
        void operator()(const SectionBox& b) const {
            s.box_inset = std::clamp(b.inset, 0.0f, MAX_BOX_INSET);
            // An explicit box would override the inset in resolve, so the selection box has to go.
            s.selection_box.reset();
        }
        void operator()(const ClearBox&) const {
            s.box_inset.reset();
            s.selection_box.reset();
        }
    };
    std::visit(Apply{*this}, command);
}

// Takes two opposite corners in any order: {5, 0, 0, 1, 2, 3} becomes min {1, 0, 0} and max {5, 2,
// 3}.
void SectionState::set_selection_box(const std::array<float, 6>& c, float margin) {
    box_inset.reset();
    ExplicitBox box;
    for (int i = 0; i < 3; ++i) {
        box.min[i] = std::min(c[i], c[3 + i]);
        box.max[i] = std::max(c[i], c[3 + i]);
    }
    box.margin = margin > 0.0f ? margin : 0.0f; // NaN and negative margins: none
    selection_box = box;
}

// Without bounds, neither the plane nor the inset box is produced; an explicit box still is, as it
// needs none.
ResolvedSection SectionState::resolve(const std::optional<Bounds>& bounds) const {
    ResolvedSection r;
    if (bounds) {
        const Vec3& m = bounds->min;
        const Vec3& M = bounds->max;
        const Vec3 e = {M[0] - m[0], M[1] - m[1], M[2] - m[2]};
        if (axis_plane) {
            const float s = axis_plane->flip ? -1.0f : 1.0f;
            const std::uint8_t i = axis_plane->axis;
            // The first three components hold the normal, the fourth its distance. Bounds from 10
            // to 30 on axis 0 at fraction 0.25 give (1, 0, 0, 15); flipped, (-1, 0, 0, -15), the
            // same plane facing the other way.
            r.plane = {0.0f, 0.0f, 0.0f, s * (m[i] + axis_plane->fraction * e[i])};
            r.plane[i] = s;
            r.flags = PLANE_ACTIVE;
        } else if (oriented_plane) {
            const Vec3& n = oriented_plane->normal;
            const Vec3 p =
                anchor ? *anchor
                       : Vec3{(m[0] + M[0]) / 2.0f, (m[1] + M[1]) / 2.0f, (m[2] + M[2]) / 2.0f};
            // Half the extent of the bounds along the normal.
            const float h =
                0.5f * (std::fabs(n[0]) * e[0] + std::fabs(n[1]) * e[1] + std::fabs(n[2]) * e[2]);
            // Fraction 0.5 puts the plane through `p`, and 0 and 1 shift it by half the extent
            // either way. With bounds 0 to 10, normal (0, 0, 1) and no anchor, fraction 0.75 gives
            // 5 + 0.5 * 5 = 7.5.
            const float d = n[0] * p[0] + n[1] * p[1] + n[2] * p[2] +
                            (2.0f * oriented_plane->fraction - 1.0f) * h;
            const float s = oriented_plane->flip ? -1.0f : 1.0f;
            r.plane = {s * n[0], s * n[1], s * n[2], s * d};
            r.flags = PLANE_ACTIVE;
        }
        if (box_inset) {
            const float k = *box_inset;
            // The inset is taken off both sides as a share of the extent: 0 to 10 with 0.1 leaves
            // 1 to 9.
            r.box_min = {m[0] + k * e[0], m[1] + k * e[1], m[2] + k * e[2], 0.0f};
            r.box_max = {M[0] - k * e[0], M[1] - k * e[1], M[2] - k * e[2], 0.0f};
            r.flags |= BOX_ACTIVE;
        }
    }
    // The clash clip wins over the selection box, and either one overwrites the inset box written
    // above, so this step must come last.
    const std::optional<ExplicitBox>& box = clash_clip ? clash_clip : selection_box;
    if (box) {
        for (int i = 0; i < 3; ++i) {
            float lo = box->min[i] - box->margin;
            float hi = box->max[i] + box->margin;
            // A box that is too thin grows about its centre, so a flat selection still encloses
            // some volume: lo = hi = 3 becomes 3 plus and minus half the minimum.
            if (hi - lo < MIN_BOX_THICKNESS) {
                const float c = (lo + hi) / 2.0f;
                lo = c - MIN_BOX_THICKNESS / 2.0f;
                hi = c + MIN_BOX_THICKNESS / 2.0f;
            }
            r.box_min[i] = lo;
            r.box_max[i] = hi;
        }
        r.box_min[3] = 0.0f;
        r.box_max[3] = 0.0f;
        r.flags |= BOX_ACTIVE;
    }
    return r;
}

// Writes only element 1 of `selection` and leaves the rest of it alone. Plane and box are copied
// even when inactive; the flags tell which of them count.
void write_uniform(const ResolvedSection& resolved, CameraUniform& uniform) {
    uniform.selection[1] = resolved.flags;
    uniform.plane = resolved.plane;
    uniform.box_min = resolved.box_min;
    uniform.box_max = resolved.box_max;
}

} // namespace quovix::native_renderer::section
