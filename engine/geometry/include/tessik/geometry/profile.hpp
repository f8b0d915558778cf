// A single 2D profile region: outer ring plus holes, f64 points in file length units. Every profile
// kind is reduced to this before extrusion, revolution or sweeping, so those only ever handle one
// shape form.
#pragma once

#include "tessik/core/decoder.hpp"
#include "tessik/core/schema_gen.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/tessellation.hpp"
#include "tessik/geometry/vec.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace tessik::geometry::profile {

// Rings are closed implicitly. Parametric rings never repeat their first point, their outer
// ring runs counter-clockwise and hollow-section holes clockwise; rings sampled from curves keep
// the sampled order and may end on their first point.
struct Profile2D {
    std::vector<Vec2d> outer;
    std::vector<std::vector<Vec2d>> holes;

    void add_hole(std::vector<Vec2d> ring) { holes.push_back(std::move(ring)); }

    bool operator==(const Profile2D&) const = default;
};

// The axis-aligned box of a ring with NaN coordinates left out; an axis without any number
// keeps min = +inf and max = -inf.
struct RingBox {
    double xmin, xmax, ymin, ymax;
};
RingBox ring_box(std::span<const Vec2d> ring);

// Twice the signed shoelace area of a closed ring (positive counter-clockwise).
double shoelace2(std::span<const Vec2d> ring);

// Limits of one top-level read: profile nesting (derived parents and composite members add a
// level each), curve visits, and the leaf regions and ring points allowed inside composites.
inline constexpr std::uint32_t PROFILE_DEPTH_LIMIT = 16;
inline constexpr std::uint32_t CURVE_BUDGET = 100000;
inline constexpr std::uint32_t REGION_BUDGET = 4096;
inline constexpr std::uint32_t POINT_BUDGET = 65536;

// The reader of profile definitions and of the curves they are bounded by. One per caller and
// never shared between threads: the budgets fall during a call and bound the work on cyclic or
// hostile record graphs. Nothing is cached, so a profile referenced twice is read twice.
struct ProfileProcessor {
    std::uint32_t curve_budget = CURVE_BUDGET;
    std::uint32_t region_budget = REGION_BUDGET;
    std::uint32_t point_budget = POINT_BUDGET;
    tessellation::TessellationQuality quality = tessellation::TessellationQuality::Medium;

    // What a caller does before every top-level read: full budgets and the item's quality.
    void reset(tessellation::TessellationQuality item_quality);

    // The regions of a profile definition: one for a plain profile, the flattened leaves of a
    // composite, the parent's regions under a derived operator or mirror. Callers start at depth
    // 0 with `inside_composite` false. A failure drops every region read so far.
    Result<std::vector<Profile2D>> regions_with_depth(const core::DecodedEntity& profile,
                                                      core::EntityDecoder& decoder,
                                                      std::uint32_t depth, bool inside_composite);

    // One leaf region: a parametric, an arbitrary or a centre-line profile.
    Result<Profile2D> process_with_depth(const core::DecodedEntity& profile,
                                         core::EntityDecoder& decoder, std::uint32_t depth);

    // A parametric profile (rectangle and circle families, steel sections) through the common
    // finish: recentred, outer ring counter-clockwise, placed by its 2D Position.
    Result<Profile2D> process_parametric(const core::DecodedEntity& profile,
                                         core::EntityDecoder& decoder) const;
    // A centre-line profile: its Curve sampled and thickened by Thickness, ends square.
    Result<Profile2D> process_center_line(const core::DecodedEntity& profile,
                                          core::EntityDecoder& decoder);
    // The plain rectangle's four points, before any finish.
    Result<Profile2D> process_rectangle(const core::DecodedEntity& profile) const;

    // The operator of a derived profile (its 2D transformation) or the mirror of a mirrored one,
    // applied to one region of its parent; a mirroring operator reverses every ring.
    Result<void> apply_derived_operator(const core::IfcType& type,
                                        const core::AttributeList& attributes,
                                        core::EntityDecoder& decoder, Profile2D& region) const;

    // Curve sampling shared with arbitrary profiles, sweeps and alignments: 2D and 3D points of
    // a curve record, and a directrix restricted to an optional parameter range. They draw on
    // `curve_budget` and follow `quality`.
    Result<std::vector<Vec2d>> process_curve_with_depth(const core::DecodedEntity& curve,
                                                        core::EntityDecoder& decoder,
                                                        std::uint32_t depth);
    Result<std::vector<Vec3d>> get_curve_points_with_depth(const core::DecodedEntity& curve,
                                                           core::EntityDecoder& decoder,
                                                           std::uint32_t depth);
    Result<std::vector<Vec3d>>
    process_composite_curve_3d_with_depth(const core::DecodedEntity& curve,
                                          core::EntityDecoder& decoder, std::uint32_t depth);
    Result<std::vector<Vec2d>> process_trimmed_curve_with_depth(const core::DecodedEntity& trimmed,
                                                                core::EntityDecoder& decoder,
                                                                std::uint32_t depth);
    // Resets `quality` and `curve_budget` first, as every directrix starts afresh.
    Result<std::vector<Vec3d>> get_directrix_points(const core::DecodedEntity& curve,
                                                    core::EntityDecoder& decoder, bool has_start,
                                                    bool has_end, double start, double end,
                                                    tessellation::TessellationQuality q);
};

} // namespace tessik::geometry::profile

namespace tessik::geometry::profiles::regions {

// The parent of a derived or mirrored profile.
Result<core::DecodedEntity> derived_parent(const core::DecodedEntity& profile,
                                           core::EntityDecoder& decoder);

// Refuses a sweep that would place more than 131072 ring vertices, when `enforce` is set.
inline constexpr std::size_t SWEEP_VERTEX_LIMIT = 131072;
Result<void> check_sweep_vertices(std::size_t count, bool enforce, std::uint32_t id);

} // namespace tessik::geometry::profiles::regions

namespace tessik::geometry {
using profile::Profile2D;
using profile::ProfileProcessor;
} // namespace tessik::geometry
