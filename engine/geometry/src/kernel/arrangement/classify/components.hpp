// The second operand of a boolean as the classifier asks about it: a list of components (closed
// cutters, or the one operand), each with its box and ray length, and exact ray-parity inside tests
// against them. A component's box hierarchy and adjacency are built on first use and then fixed,
// so the record is used through shared references by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kernel/arrangement/classify/finite_patch.hpp"
#include "kernel/arrangement/classify/surface.hpp"
#include "kernel/broadphase.hpp"
#include "kernel/soup.hpp"

namespace tessik::geometry::kernel::arrangement::classify {

// The probe ray's direction, shared with the classification's own rays.
inline constexpr Point3 RAY_DIR = {0.3015113, 0.5573281, 0.7738901};

class BComponents {
public:
    // Borrows the components for the lifetime of the record. Each box is the component's vertex
    // box grown by the operand tolerance 4 x max(2^-22 x max(1, largest far value), 2^-13)
    // (2^-11 without components); a component without triangles gets a box that holds nothing.
    explicit BComponents(std::span<const Soup> components);

    // Whether p lies inside some component, by the parity of exact crossings of a ray from p
    // along RAY_DIR that ends outside the component's box. Rays that only graze an edge or a
    // vertex count no crossing there. Does not test the budget; callers do.
    bool inside(const Point3& p) const;
    // The same test against component k alone.
    bool inside_component(std::size_t k, const Point3& p) const { return component_inside(k, p); }
    // Whether the exact centroid of the piece's three vertices lies on some component's surface;
    // false once the budget has tripped.
    bool on_boundary(const Arrangement& arrangement, const std::array<std::uint32_t, 3>& ids) const;
    // Every component is a strictly closed surface (true without components); computed once.
    bool all_closed() const;

    std::size_t size() const { return components_.size(); }
    std::span<const Soup> components() const { return components_; }
    const std::vector<broadphase::Aabb>& boxes() const { return boxes_; }
    // Per component: the ray length 2 x max(1, largest absolute coordinate) + 1; 3 when empty.
    const std::vector<double>& far() const { return far_; }
    // The adjacency of component k, built on first use.
    const finite_patch::AdjacentFaces& adjacency(std::size_t k) const;
    // The cache behind it, for the near-surface tests that fill it on first need.
    finite_patch::AdjacentFacesCache& adjacency_cache(std::size_t k) const { return adjacency_[k]; }
    // Component k with the hierarchy of its ray cache (built now if needed) as the index of its
    // surface scans; no hierarchy for a component with a non-finite coordinate.
    surface::IndexedSoup indexed(std::size_t k) const;

private:
    // The hierarchy of component k with its eps raised to cover rounding up to the coordinate
    // limit, and that limit.
    const std::pair<Bvh, double>& ray_cache(std::size_t k) const;
    bool component_inside(std::size_t k, const Point3& p) const;

    std::span<const Soup> components_;
    std::vector<broadphase::Aabb> boxes_;
    std::vector<double> far_;
    mutable std::vector<finite_patch::AdjacentFacesCache> adjacency_;
    mutable std::vector<std::optional<std::pair<Bvh, double>>> rays_;
    mutable std::optional<bool> all_closed_;
    // Per component: every coordinate finite, and the largest absolute coordinate.
    std::vector<std::uint8_t> finite_;
    std::vector<double> scale_;
    // Scratch of `on_boundary`'s indexed scans.
    mutable std::vector<std::uint32_t> surface_candidates_;
    // The probe's hierarchy candidates, kept between probes to save an allocation each.
    mutable std::vector<std::uint32_t> candidates_;
};

} // namespace tessik::geometry::kernel::arrangement::classify
