// Which host face plane a vertex of the moving operand is welded to. A host triangle is prepared
// once per promotion pass for the weld tests: its unnormalised normal, the normal's squared
// length and the squared weld distance allowed along it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kernel/near_band.hpp"
#include "kernel/soup.hpp"

namespace tessik::geometry::kernel::plane_weld::selection {

struct Face {
    Tri triangle{};
    // (b - a) x (c - a).
    Point3 normal{};
    double normal_len2 = 0.0;
    double tolerance2 = 0.0;

    // None unless the normal's squared length is positive and finite (a positive subnormal is
    // accepted): zero-area, NaN and infinite normals give no face.
    static std::optional<Face> create(const Tri& triangle, const NearBand& scale);

    // ((q - a) . n) summed x, then y, then z.
    double plane_offset(const Point3& q) const;
    // Squared distance offset^2 / normal_len2 within tolerance2 (a NaN is outside).
    bool in_band(const Point3& q) const;

    // Whether `lifted`, an exact on-plane target for q (whose offset is l), lies within the weld
    // band of q's foot on the plane; a target that is exactly a host vertex may lie further,
    // within the directional tolerance along its own displacement.
    bool admits(const Point3& q, const Point3& lifted, const NearBand& scale, const RawKeySet& K,
                double l) const;
};

// The faces whose band can hold a point, found without asking every face. Most host faces lie
// in a plane normal to an axis (the normal's other two components exactly zero); those are kept
// in the order of their plane's coordinate along that axis, and only the ones within twice the
// widest band of the point's coordinate can hold it: the band test's roundings are far below
// that margin, and faces whose normal or corners could take the test near underflow or
// overflow are kept among the others, which are always asked.
class FaceIndex {
public:
    explicit FaceIndex(std::span<const Face> faces);
    // The faces whose band may hold q, ascending; false, leaving `out` empty, when every face
    // must be asked (a coordinate of q that is not finite).
    bool candidates(const Point3& q, std::vector<std::uint32_t>& out) const;

private:
    // A plane normal to an axis, at `at` along it, and the run [begin, end) of its faces.
    struct Plane {
        double at;
        std::uint32_t begin, end;
    };
    std::array<std::vector<Plane>, 3> planes_;
    std::array<std::vector<std::uint32_t>, 3> faces_;
    // Per axis, how far from a plane a point can lie and still be in some band of it.
    std::array<double, 3> reach_{};
    std::vector<std::uint32_t> others_;
};

// The face whose plane q is welded to, with q's offset against it.
struct Selected {
    const Face* face = nullptr;
    double offset = 0.0;
};

// The nearest face plane within its band (a plane through q itself does not count; the earlier
// face wins a tie); when q projects outside every host triangle of that plane and a nearer
// admissible face does contain q's projection, that face instead.
std::optional<Selected> select(const Point3& q, std::span<const Face> faces, const NearBand& scale,
                               const RawKeySet& K);
// The same, asking only the faces `among` names (ascending), which hold every face whose band
// holds q (`FaceIndex::candidates`).
std::optional<Selected> select(const Point3& q, std::span<const Face> faces,
                               std::span<const std::uint32_t> among, const NearBand& scale,
                               const RawKeySet& K);

// The nearest face plane within its band whose exact on-plane target for q it admits (the
// earlier face wins a tie), with that target. A long face's target grid may be too coarse for
// the face `select` chose while the other triangle of the same quad admits its own target.
struct Admitted {
    Selected selected;
    Point3 target{};
};
std::optional<Admitted> nearest_admitting(const Point3& q, std::span<const Face> faces,
                                          const NearBand& scale, const RawKeySet& K);
std::optional<Admitted> nearest_admitting(const Point3& q, std::span<const Face> faces,
                                          std::span<const std::uint32_t> among,
                                          const NearBand& scale, const RawKeySet& K);

// `contains_projected_point` of the triangle and q, with a plain box test first: a point beyond
// the triangle's box on two axes lies outside every projection of it.
bool projects_into(const Tri& triangle, const Point3& q);

// q projects into the face's triangle, or into a host triangle whose corners all lie exactly on
// the face's plane: the part of the plane that the host actually covers.
bool projected_finite_support(const Point3& q, const Face& face, std::span<const Face> faces);

} // namespace tessik::geometry::kernel::plane_weld::selection
