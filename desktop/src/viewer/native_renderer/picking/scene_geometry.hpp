// The CPU copy of the scene that picking, snapping, walking and measuring query: one
// `BatchGeometry` per GPU batch (positions, three u32 indices per triangle, the entity slot of
// every triangle, the bounds) and one `InstancedGeometry` per instanced group (a template and
// the matrices of its occurrences), in the renderer's f32 scene space. Each piece is built off
// the renderer thread, handed over whole and never changed; its hierarchies and feature-edge
// masks are made on the first query that needs them, in thread-safe one-time cells. Removing a
// model drops its pieces whole. Pure code, no GPU.
//
// A piece whose lists break the producers' contract (an index past its positions, a non-finite
// position, fewer slots than triangles) is refused by `SceneGeometry::add_batch` and
// `add_instanced` and never read: the check is made once, by `build`.
#pragma once

#include "viewer/native_bvh/native_bvh.hpp"
#include "viewer/native_renderer/picking/once_cell.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quovix::native_renderer {

using Vec3f = std::array<float, 3>;
using Mat4f = std::array<float, 16>; // column-major, acting on column vectors

// A non-owning reference to a callable, for the per-candidate callbacks of the queries; it must
// not outlive the callable it was made from (pass it as an argument only).
template <class Signature>
class FunctionRef;
template <class R, class... Args>
class FunctionRef<R(Args...)> {
public:
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
             std::is_invocable_r_v<R, F&, Args...>)
        FunctionRef(F&& f) // NOLINT(google-explicit-constructor): a callable passes as itself
        : object_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* o, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...);
          }) {}
    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

private:
    void* object_;
    R (*call_)(void*, Args...);
};

// A ray cast's filter: (slot, scene point) -> whether the hit counts.
using Accept = FunctionRef<bool(std::uint32_t, const Vec3f&)>;
// The nearby-triangles visitor: (slot, the corners in scene space, in index order).
using TriangleVisitor = FunctionRef<void(std::uint32_t, const Vec3f&, const Vec3f&, const Vec3f&)>;

struct GeometryBounds {
    Vec3f min{};
    Vec3f max{};
};

// The result of a ray cast.
struct SceneHit {
    std::uint32_t slot = 0;
    float t = 0.0f; // in units of the ray's direction
    Vec3f point{};  // origin + t * direction
    Vec3f normal{}; // unit, following the winding; zero when it cannot be normalised
    std::array<Vec3f, 3> triangle{};
    std::array<bool, 3> edges{}; // feature edges corner 0-1, 1-2, 2-0
};

struct BatchGeometry {
    std::vector<Vec3f> positions;
    std::vector<std::uint32_t> indices; // three per triangle
    std::vector<std::uint32_t> slots;   // one per triangle; 0 in an instanced template
    GeometryBounds bounds;              // +inf / -inf when there are no positions
    std::uint32_t model = 0;            // stamped by the renderer thread when adopted

    // Takes the lists, computes the bounds and checks the lists once; the lazy parts stay
    // unmade and `model` is 0.
    static BatchGeometry build(std::vector<Vec3f> positions, std::vector<std::uint32_t> indices,
                               std::vector<std::uint32_t> slots);

    std::size_t triangle_count() const { return indices.size() / 3; }
    // Why the lists cannot be queried (the first broken rule), or nothing when they can. A value
    // not made by `build` is checked here on each call.
    std::optional<std::string> fault() const;
    bool usable() const { return checked_ ? !fault_ : !fault(); }

    // The triangle hierarchy, made on first use.
    const native_bvh::TriangleBvh& bvh() const;
    // One byte per triangle, bits 0, 1, 2 for the feature edges 0-1, 1-2, 2-0; made on first
    // use.
    std::span<const std::uint8_t> edge_masks() const;

    // The cast into this batch against the shared `best`: the hit when one of its triangles
    // was accepted nearer than `best` (which it then lowers).
    std::optional<SceneHit> raycast(const native_bvh::Ray& ray, float& best, Accept accept) const;

    // What completion counts: 12 per position, 4 per index and slot, the masks' bytes and 32
    // per node plus 4 per reference once they are made.
    std::uint64_t cpu_bytes() const;

private:
    picking::OnceCell<native_bvh::TriangleBvh> bvh_;
    picking::OnceCell<std::vector<std::uint8_t>> masks_;
    bool checked_ = false;
    std::optional<std::string> fault_;
};

// One occurrence of an instanced group.
struct InstanceEntry {
    Mat4f matrix{}; // template space to scene space
    Mat4f inverse{};
    std::uint32_t slot = 0;
    Vec3f min{}; // the occurrence's scene-space box
    Vec3f max{};
};

struct InstancedGeometry {
    BatchGeometry template_geometry; // in template space, slots all 0
    std::vector<InstanceEntry> instances;
    std::uint32_t model = 0;

    // Occurrences whose matrix has |determinant| <= 1e-12 are dropped: they can never be hit.
    static InstancedGeometry build(BatchGeometry template_geometry,
                                   std::span<const std::pair<Mat4f, std::uint32_t>> occurrences);

    // The hierarchy over the occurrence boxes, made on first use.
    const native_bvh::TriangleBvh& index() const;
    std::optional<SceneHit> raycast(const native_bvh::Ray& ray, float& best, Accept accept) const;
    // The template's bytes, 160 per occurrence, and 32 per node plus 4 per reference of the
    // occurrence hierarchy once it is made.
    std::uint64_t cpu_bytes() const;

private:
    picking::OnceCell<native_bvh::TriangleBvh> index_;
};

struct InstanceBounds {
    Vec3f min{};
    Vec3f max{};
    std::uint32_t slot = 0;
};

struct SceneGeometry {
    std::vector<BatchGeometry> batches;
    std::vector<InstancedGeometry> instanced;

    // The nearest hit that `accept` takes, over the batches (list order) and then the
    // occurrences; on equal t the one found first. The direction need not be unit length.
    std::optional<SceneHit> raycast(const Vec3f& origin, const Vec3f& direction,
                                    Accept accept) const;
    // Visits every triangle, with its slot and scene-space corners, in leaves whose boxes
    // overlap the scene-space query box. The triangles are not checked against the box
    // themselves, so each visitor does its own distance test.
    void nearby_triangles(const Vec3f& min, const Vec3f& max, TriangleVisitor visit) const;
    // The per-batch step: `min`/`max` in the batch's own space, `transform` applied to the
    // corners, `slot` instead of the batch's slots when given.
    static void query(const BatchGeometry& batch, const Vec3f& min, const Vec3f& max,
                      const Mat4f& transform, std::optional<std::uint32_t> slot,
                      TriangleVisitor visit);

    // Every piece dropped (their hierarchies and masks with them); capacity kept.
    void clear();
    // Appends a checked piece; one that breaks the contract is dropped and its fault returned.
    std::optional<std::string> add_batch(BatchGeometry batch);
    std::optional<std::string> add_instanced(InstancedGeometry group);
    // Drops every piece of the models `drop(model)` names.
    template <class Pred>
    void remove_models(Pred&& drop) {
        std::erase_if(batches, [&](const BatchGeometry& g) { return drop(g.model); });
        std::erase_if(instanced, [&](const InstancedGeometry& g) { return drop(g.model); });
    }

    // (min, max, slot) of every occurrence, groups in list order, occurrences in entry order.
    std::vector<InstanceBounds> instance_bounds() const;
    // (slot, the occurrence matrix applied to the centre of the template's bounds).
    std::vector<std::pair<std::uint32_t, Vec3f>> instance_centres() const;
};

// Matrix helpers of the queries (column-major, f32).
namespace picking {
float determinant(const Mat4f& m);
// The inverse; nothing when |determinant| <= 1e-12.
std::optional<Mat4f> inverse(const Mat4f& m);
Vec3f transform_point(const Mat4f& m, const Vec3f& p);
Vec3f transform_direction(const Mat4f& m, const Vec3f& d);
// `v` scaled to unit length; the zero vector if 1 / |v| is not finite and positive.
Vec3f normalized_or_zero(const Vec3f& v);

// Where a walk started at `eye` looking at `target` puts the eye, or none when it stays: with
// anything below the eye the walk's gravity takes the body down from there. Otherwise the first
// surface along the view (else the target) is looked down on from `person_height` above it, and
// an upward-facing floor found there (|n.z| > 0.7) gives the eye its place, 0.12 below the top of
// the body and a hair above the floor. Every triangle counts, hidden ones too.
std::optional<Vec3f> walk_start_eye(const SceneGeometry& scene, const Vec3f& eye,
                                    const Vec3f& target, float person_height);
inline constexpr Mat4f IDENTITY{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
} // namespace picking

} // namespace quovix::native_renderer
