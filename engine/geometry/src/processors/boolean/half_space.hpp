// Half-space operands of a boolean DIFFERENCE: the plane of an IfcHalfSpaceSolid (and of its
// boxed and polygonal subtypes), the clip of a host by it with the cap that closes the section,
// the prism that stands for a polygonal bounded half-space within the host's reach, and the cheap
// tests around a cut (small cutters, planes along the host's box, the emptied-host guard).
//
// Points and normals are in the item's own coordinates, the coordinates of the host mesh's
// positions (whose origin the processors leave at zero).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/placement/placement.hpp"
#include "tessik/geometry/router/processor.hpp"
#include "tessik/geometry/vec.hpp"

namespace tessik::geometry::processors {

using Point3 = std::array<double, 3>;

namespace operand_refs {

// The entity that attribute `index` refers to: `missing` past the last attribute (and for a null
// value when `null_is_missing`), `unresolved` when the value does not resolve; decoder errors
// pass on.
Result<core::DecodedEntity> required_ref(const core::DecodedEntity& entity, std::size_t index,
                                         core::EntityDecoder& decoder, std::string_view missing,
                                         std::string_view unresolved, bool null_is_missing);
// The matrix of an IfcAxis2Placement3D record.
Result<placement::Matrix> placement_matrix(const core::DecodedEntity& record,
                                           core::EntityDecoder& decoder);

} // namespace operand_refs

// The agreement flag keeps its IFC meaning: TRUE when the normal points away from the material,
// so a DIFFERENCE keeps the side the normal points to.
struct HalfSpacePlan {
    Point3 point{};
    Point3 normal{0.0, 0.0, 1.0};
    bool agreement = true;

    // BaseSurface (an IfcPlane) and AgreementFlag; the Enclosure of a boxed half-space is not
    // read.
    static Result<HalfSpacePlan> lower(const core::DecodedEntity& half_space,
                                       core::EntityDecoder& decoder);
    // The unit normal of the kept side: the normal, negated when the flag is FALSE.
    Point3 kept_normal() const;
    // The part of the host on the kept side, its section capped unless capping is switched off.
    Result<Mesh> clip(const Mesh& host) const;
};

} // namespace tessik::geometry::processors

namespace tessik::geometry::halfspace_section_weld {

// One entry per canonical vertex, and the canonical vertex of every mesh vertex.
struct SectionWeld {
    std::vector<std::array<double, 3>> positions;
    std::vector<std::uint8_t> near;
    std::vector<std::uint32_t> remap;
};

// Joins vertices sharing a grid cell of the tolerance; a cell's canonical position prefers a
// vertex that lies on the plane.
SectionWeld weld_section(const Mesh& mesh, const processors::Point3& point,
                         const processors::Point3& unit_normal, double tolerance);
// Moves the vertices that lie on the plane onto their canonical positions.
void snap_to_section(Mesh& mesh, const processors::Point3& point,
                     const processors::Point3& unit_normal, const SectionWeld& weld);
// |(p - q) . n| within 2^-20 of the coordinates' weighted magnitudes, plus `slack`.
bool on_plane(const processors::Point3& p, const processors::Point3& q, const processors::Point3& n,
              double slack = 0.0);

} // namespace tessik::geometry::halfspace_section_weld

namespace tessik::geometry::halfspace_cap {

// Whether TESSIK_HALFSPACE_CAP_OFF is set (to anything); read once per process.
bool caps_disabled();
// Closes the open section that a clip by (point, normal) left, with cap faces facing along
// -normal; answers whether the whole section was closed. Nothing is added when a section vertex
// has two outgoing section edges.
bool cap_half_space_clip(Mesh& mesh, const processors::Point3& point,
                         const processors::Point3& normal);

} // namespace tessik::geometry::halfspace_cap

namespace tessik::geometry::cut_heuristics {

inline constexpr double DEFAULT_SKIP_RATIO = 0.1;
// A TESSIK_FAST_CUT_RATIO text as a ratio: finite and above zero, else the default.
double parse_skip_ratio(const char* text);
// The process's ratio, read once.
double skip_ratio();
// The ratio of the cutter's largest box extent to the host's is below `ratio` (never for a flat
// or empty host).
bool cutter_below_skip_ratio(const Mesh& host, const Mesh& cutter, double ratio);
bool cutter_below_skip_ratio(const Mesh& host, const Mesh& cutter);
// The plane passes within max(0.001 x the box diagonal, 0.001) of a corner of the host's box.
bool plane_is_coincident_with_host_face(const Mesh& host, const processors::Point3& point,
                                        const processors::Point3& normal);

} // namespace tessik::geometry::cut_heuristics

namespace tessik::geometry::processors {

inline constexpr std::size_t BOUNDARY_VERTEX_CAP = 256;

// The boundary in the Position's XY plane (no repeated closing point) and the Position's unit
// axes.
struct BoundedPrismPlan {
    std::vector<Vec2d> boundary;
    Point3 origin{};
    Point3 x{1.0, 0.0, 0.0};
    Point3 y{0.0, 1.0, 0.0};
    Point3 z{0.0, 0.0, 1.0};

    // Nothing when the boundary is over the vertex cap (recorded on the recorder).
    static Result<std::optional<BoundedPrismPlan>>
    lower(router::processor::BooleanRecorder& recorder, const core::DecodedEntity& entity,
          core::EntityDecoder& decoder, tessellation::TessellationQuality quality);
    // A closed, outward prism from the base plane through the host's reach, on the material side.
    Result<Mesh> build_mesh(const Mesh& host, const HalfSpacePlan& base) const;
};

// The boundary's 2D points; nothing (recorded) over the vertex cap.
Result<std::optional<std::vector<Vec2d>>>
bounded_half_space_contour(router::processor::BooleanRecorder& recorder,
                           const core::DecodedEntity& entity, core::EntityDecoder& decoder,
                           tessellation::TessellationQuality quality);

// Volume bound of a combined cut: what the result may remove from the host at most. Volumes
// are absolute signed volumes about `centre`, the centre of the host's box; `limit` is the sum
// of what the cutters remove one at a time.
struct RemovalBound {
    Point3 centre{};
    double host_volume = 0.0;
    double limit = 0.0;
    bool valid = false;

    bool allows(const Mesh& result) const;
};

} // namespace tessik::geometry::processors

namespace tessik::geometry::bounded_prism_mesh {

// The 2D boundary triangulated as the base (facing away from the top) and top caps, and one quad
// per boundary edge between the rings; every triangle with its own vertices.
Result<Mesh> build_tilted_prism_mesh(std::span<const Vec2d> boundary,
                                     std::span<const processors::Point3> base,
                                     std::span<const processors::Point3> top);

} // namespace tessik::geometry::bounded_prism_mesh

namespace tessik::geometry::polygonal_prism {

// Every host vertex lies outside the half-space's material (within max(diagonal, 1) x 1e-6).
bool host_stays_on_kept_side(const Mesh& host, const processors::Point3& point,
                             const processors::Point3& normal, bool agreement);

} // namespace tessik::geometry::polygonal_prism
