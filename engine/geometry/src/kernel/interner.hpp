// The point interner of one arrangement: every vertex, explicit corner or implicit intersection
// point, gets one dense u32 id, and two points share an id exactly when their coordinates are
// equal, whatever their representations. Ids are kept sorted by the exact lexicographic order,
// compared through the stages from cheapest (cached interval boxes, fixed-width lambdas made
// when first asked for) to dearest (exact rationals).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "kernel.hpp"
#include "kernel/exact_axes.hpp"
#include "kernel/fixed/width_module.hpp"
#include "kernel/interval.hpp"
#include "tessik/geometry/flat_map.hpp"

namespace tessik::geometry::kernel::rational {
struct RationalLambda;
}

namespace tessik::geometry::kernel::interner {

class Interner {
public:
    Interner() = default;
    Interner(const Interner&) = default;
    Interner(Interner&&) = default;
    Interner& operator=(const Interner&) = default;
    Interner& operator=(Interner&&) = default;
    // Leaves its lists' room to the thread's next interner, when it is not too large.
    ~Interner();

    // The id of the point; a point equal to no stored one is appended (the first representation
    // interned is the one kept).
    std::uint32_t intern(const ImplicitPoint& p);

    std::size_t size() const { return points_.size(); }
    // Room for about `points` points in every per-point list: a large host's lists grew by
    // doubling, and the last doubling held the old list and the new one, twice the room the
    // points need, at the top of the boolean's memory. An interner that holds nothing yet first
    // takes the room the thread's last interner left.
    void reserve(std::size_t points);
    const std::vector<ImplicitPoint>& points() const { return points_; }
    // Ids in exact lexicographic order of their points.
    const std::vector<std::uint32_t>& sorted() const {
        place_pending();
        return sorted_;
    }
    // The fixed-width lambda (`fixed::cached_lambda`) of the id's point, or null for a point off
    // the fixed grid. Made the first time a comparison past the interval filter asks: the filter
    // decides most questions, and the lambdas of every point would weigh more than the points.
    // The reference stays valid while the interner lives.
    const fixed::FixedLambda<8>* lambda(std::uint32_t id) const;
    // The same lambda for a question asked once per point: one not yet made is made into
    // `scratch` and not kept.
    const fixed::FixedLambda<8>* lambda_once(std::uint32_t id,
                                             std::optional<fixed::FixedLambda<8>>& scratch) const;
    const std::vector<interval::IntervalLambda>& boxes() const { return boxes_; }
    // The ids' points as midpoints and radii (`interval::near_point` of their boxes): the first
    // filter of every order and orientation question asked on ids.
    const std::vector<interval::NearPoint>& near() const { return near_; }
    // The exact lambda (`rational::lambda_of`) of the id's point, made the first time an exact
    // stage asks for it: the points the cheaper stages cannot place are asked about again and
    // again, and making their rationals is most of an exact question's cost.
    const rational::RationalLambda& exact_lambda(std::uint32_t id) const;

    // The orientation of the ids p, q, r (in that order) projected along `axis`, as a
    // re-triangulation's stages past the interval filter found it before, and whether they took
    // a budget unit for it; or nothing. The re-triangulations of an arrangement ask the same few
    // triples again and again (every ear tried and every constraint recovered asks its sides
    // anew), and those stages are the dearest part of most such questions. The asker takes the
    // unit again, so the budget sees every question as before.
    struct KeptOrientation {
        Sign sign = Sign::Zero;
        bool charged = false;
    };
    std::optional<KeptOrientation> kept_orientation(std::uint32_t p, std::uint32_t q,
                                                    std::uint32_t r, std::uint8_t axis) const {
        const KeptOrientation* known = orientations_.find(OrientKey{p, q, r, axis});
        if (!known) return std::nullopt;
        return *known;
    }
    void keep_orientation(std::uint32_t p, std::uint32_t q, std::uint32_t r, std::uint8_t axis,
                          KeptOrientation kept) const {
        orientations_[OrientKey{p, q, r, axis}] = kept;
    }

    // The order of ids p and q by the coordinates both have exactly by how they are written
    // (`exact_axes::order`); nothing settled and no equal coordinates when either point's
    // midpoint is not known (its denominator may be zero).
    exact_axes::Order axes_order(std::uint32_t p, std::uint32_t q) const;
    // `exact_axes::fixed_decides` of the id's point, asked once.
    bool fixed_decides(std::uint32_t id) const;

private:
    // The room of the last interner the thread let go of.
    struct Spare;
    static Spare& spare();

    struct OrientKey {
        std::uint32_t p, q, r, axis;
    };
    // A point being interned, with its lambdas made once a comparison has needed them.
    struct Probe {
        const ImplicitPoint& point;
        interval::IntervalLambda box;
        // Made when a comparison first needs it: most points interned are found again.
        std::optional<interval::NearPoint> near;
        std::optional<std::optional<fixed::FixedLambda<8>>> fixed;
        std::shared_ptr<const rational::RationalLambda> exact;
        // The stored id written exactly as the point, when there is one: its box and lambdas
        // are the point's.
        std::optional<std::uint32_t> same;
        std::optional<exact_axes::Axes> axes;
        std::optional<bool> decides;
    };
    // The stored id whose point is written exactly as p (an implicit point), or nothing.
    std::optional<std::uint32_t> written_as(const ImplicitPoint& p, std::uint64_t hash) const;
    // Whether the search for input point p could take no budget unit: see `input_ids_`.
    bool settled_by_coordinates(const Point3& p) const;
    // The slot of `input_ids_` that holds the input point with p's coordinates, or the empty
    // slot where it goes.
    std::uint32_t& input_slot(const Point3& p);
    // Files the stored input point `id` in `input_ids_`.
    void keep_input(std::uint32_t id);
    // Keeps the id, just stored by the search, where `settled_by_coordinates` points look.
    void note_stored(std::uint32_t id);
    // The search's answer for the probe: the stored id equal to it, or the place in `sorted_`
    // where it goes.
    struct Found {
        std::optional<std::uint32_t> id;
        std::size_t position = 0;
    };
    Found search(Probe& probe) const;
    // Puts the ids of `pending_` into `sorted_`.
    void place_pending() const;
    // The order of stored id s against the probe (Negative: s comes first).
    Sign compare(std::uint32_t s, Probe& p) const;
    const interval::NearPoint& near_of(Probe& p) const;
    const exact_axes::Axes& axes_of(Probe& p) const;
    bool decides_of(Probe& p) const;
    // Keeps a made lambda (or its absence) as the id's.
    void keep_lambda(std::uint32_t id, const std::optional<fixed::FixedLambda<8>>& lambda) const;

    std::vector<ImplicitPoint> points_;
    // Made complete when a search needs it: `pending_` holds the new input points stored
    // without a search, in the order they came.
    mutable std::vector<std::uint32_t> sorted_;
    mutable std::vector<std::uint32_t> pending_;
    // Per id: NOT_MADE, OFF_GRID, or the lambda's place in `lambda_store_` plus FIRST_STORED.
    static constexpr std::uint32_t NOT_MADE = 0, OFF_GRID = 1, FIRST_STORED = 2;
    mutable std::vector<std::uint32_t> lambda_index_;
    // A deque: a lambda made later leaves the references to earlier ones valid.
    mutable std::deque<fixed::FixedLambda<8>> lambda_store_;
    std::vector<interval::IntervalLambda> boxes_;
    std::vector<interval::NearPoint> near_;
    std::vector<exact_axes::Axes> axes_;
    // Per id: `fixed_decides` once asked (NOT_ASKED, DECIDES or OPEN).
    static constexpr std::uint8_t NOT_ASKED = 0, DECIDES = 1, OPEN = 2;
    mutable std::vector<std::uint8_t> decides_;
    // Shared, immutable: an interner copies as cheaply as before.
    mutable std::vector<std::shared_ptr<const rational::RationalLambda>> exact_;
    // Implicit points by a hash of how they are written: an intersection point is interned
    // again for every piece that has it as a corner, and its box and lambdas, the dearest part
    // of a comparison, are the same every time.
    FlatMap<std::uint64_t, std::uint32_t, MultiplyHash> written_;
    mutable FlatMap<OrientKey, KeptOrientation, MultiplyHash> orientations_;
    // Most points a boolean interns are input corners, most of them met again, and the search
    // for each asked a comparison at every level and moved the sorted ids after its place. An
    // input point is settled without the search when no comparison of it could take a budget
    // unit: those with input points never do, and those with intersection points are decided
    // by the first filter when its x lies outside every intersection point's x interval,
    // widened to twice its radius (`implicit_lo_`, `implicit_hi_`). No intersection point can
    // then equal it either, so the input points by their coordinates (zeros of either sign as
    // one) give its id, or tell that it is new: it is stored at once and put in order with the
    // others that came before the next search. Until then no intersection point is stored, so
    // putting them in order asks no question that could take a unit either. A point the
    // filters cannot place (beyond 1e100, or NaN) turns the shortcut off for good, and every
    // later point is searched for as before.
    //
    // The table holds ids only (open addressing, NO_ID for an empty slot) and reads the
    // coordinates from `near_`, whose midpoint of an input point is its coordinates: with the
    // coordinates in its slots it was a megabyte for a 35,000-triangle host.
    static constexpr std::uint32_t NO_ID = UINT32_MAX;
    std::vector<std::uint32_t> input_ids_;
    std::size_t input_count_ = 0;
    double implicit_lo_ = 0.0, implicit_hi_ = 0.0;
    bool has_implicit_ = false;
    bool shortcut_ = true;
};

} // namespace tessik::geometry::kernel::interner

namespace tessik::geometry::kernel {
using interner::Interner;
}
