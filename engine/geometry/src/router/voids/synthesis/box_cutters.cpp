/*
 * Joins box cutters that together form one larger box, so that fewer cuts remain, and builds
 * closed box meshes from two corners. Merging copies the boxes into records, combines pairs until
 * a whole pass changes nothing, and writes them back ahead of the other cutters.
 */
#include "router/voids/synthesis/box_cutters.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tessik::geometry::router::voids::synthesis {

namespace {

struct BoxRecord {
    Vec3 min;
    Vec3 max;
    std::optional<Vec3> direction;
};

bool directions_agree(const std::optional<Vec3>& a, const std::optional<Vec3>& b) {
    if (!a && !b) return true;
    if (!a || !b) return false;
    const double dot = (*a)[0] * (*b)[0] + (*a)[1] * (*b)[1] + (*a)[2] * (*b)[2];
    // The absolute value lets opposite directions agree; for unit vectors the limit allows about 8
    // degrees between the lines.
    return std::abs(dot) > 0.99;
}

// Exact comparisons: only boxes that the classifier produced with identical extents merge, so a
// merge never widens a cutter beyond the union of what it replaces.
bool may_merge(const BoxRecord& a, const BoxRecord& b) {
    // Two identical axes leave one on which the boxes may differ, and there they must touch or
    // overlap: x 0..1 and 1..2 with equal y and z merge to 0..2, while a gap prevents it.
    // Duplicates match on all three axes and collapse into one.
    int identical = 0;
    for (int k = 0; k < 3; ++k) {
        if (!(b.max[k] >= a.min[k] && a.max[k] >= b.min[k])) return false;
        if (a.min[k] == b.min[k] && a.max[k] == b.max[k]) ++identical;
    }
    return identical >= 2 && directions_agree(a.direction, b.direction);
}

} // namespace

std::vector<CutterKind> merge_rectangular_openings(std::span<const CutterKind> cutters) {
    std::vector<BoxRecord> boxes;
    std::vector<CutterKind> others;
    for (const CutterKind& cutter : cutters) {
        if (const auto* box = std::get_if<BoxCutter>(&cutter.value))
            boxes.push_back({box->min, box->max, box->direction});
        else
            others.push_back(cutter);
    }
    // A grown box can reach one it was already compared with. For x ranges 0..1, 2..3 and 1..2,
    // the first pass skips the second box and joins the third, and the next pass completes 0..3.
    // Each merge removes a box, so the loop ends.
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            for (std::size_t j = i + 1; j < boxes.size();) {
                if (!may_merge(boxes[i], boxes[j])) {
                    ++j;
                    continue;
                }
                for (int k = 0; k < 3; ++k) {
                    boxes[i].min[k] = std::min(boxes[i].min[k], boxes[j].min[k]);
                    boxes[i].max[k] = std::max(boxes[i].max[k], boxes[j].max[k]);
                }
                // `j` stays put because the next box slides into its place. The survivor keeps the
                // direction of box `i`.
                boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
                merged = true;
            }
        }
    }
    std::vector<CutterKind> out;
    out.reserve(boxes.size() + others.size());
    for (BoxRecord& box : boxes) out.push_back({BoxCutter{box.min, box.max, box.direction}});
    for (CutterKind& other : others) out.push_back(std::move(other));
    return out;
}

Mesh make_box_mesh(const Vec3& lo, const Vec3& hi) {
    // Corners 0 to 3 run around the lower z side and 4 to 7 lie above them in the same order; the
    // face table depends on this numbering.
    const std::array<Vec3, 8> corners = {{
        {lo[0], lo[1], lo[2]},
        {hi[0], lo[1], lo[2]},
        {hi[0], hi[1], lo[2]},
        {lo[0], hi[1], lo[2]},
        {lo[0], lo[1], hi[2]},
        {hi[0], lo[1], hi[2]},
        {hi[0], hi[1], hi[2]},
        {lo[0], hi[1], hi[2]},
    }};
    struct Face {
        Vec3 normal;
        std::array<int, 4> corners;
    };
    // Each face lists its corners counter-clockwise seen from outside, so the winding agrees with
    // the normal as long as `lo` is below `hi` on every axis.
    static constexpr std::array<Face, 6> faces = {{
        {{0, 0, -1}, {0, 3, 2, 1}},
        {{0, 0, 1}, {4, 5, 6, 7}},
        {{0, -1, 0}, {0, 1, 5, 4}},
        {{0, 1, 0}, {2, 3, 7, 6}},
        {{-1, 0, 0}, {0, 4, 7, 3}},
        {{1, 0, 0}, {1, 2, 6, 5}},
    }};
    // Faces share no vertices, since each corner needs a separate normal per face: 6 times 4
    // vertices and 6 times 6 indices.
    Mesh mesh = Mesh::with_capacity(24, 36);
    for (const Face& face : faces) {
        const auto m = static_cast<std::uint32_t>(mesh.vertex_count());
        for (int c : face.corners)
            mesh.add_vertex(corners[static_cast<std::size_t>(c)], face.normal);
        // The quad is split along its first diagonal; the second face starts at 4 and gives 4, 5,
        // 6 and 4, 6, 7.
        mesh.indices.insert(mesh.indices.end(), {m, m + 1, m + 2, m, m + 2, m + 3});
    }
    return mesh;
}

} // namespace tessik::geometry::router::voids::synthesis
