#include "kernel/interner.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "kernel/fixed.hpp"
#include "kernel/rational.hpp"
#include "kernel/writing.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace tessik::geometry::kernel::interner {

const rational::RationalLambda& Interner::exact_lambda(std::uint32_t id) const {
    if (exact_.size() < points_.size()) exact_.resize(points_.size());
    auto& slot = exact_[id];
    if (!slot)
        slot = std::make_shared<const rational::RationalLambda>(rational::lambda_of(points_[id]));
    return *slot;
}

const fixed::FixedLambda<8>* Interner::lambda(std::uint32_t id) const {
    if (lambda_index_[id] == NOT_MADE) keep_lambda(id, fixed::cached_lambda(points_[id]));
    const std::uint32_t at = lambda_index_[id];
    return at == OFF_GRID ? nullptr : &lambda_store_[at - FIRST_STORED];
}

const fixed::FixedLambda<8>*
Interner::lambda_once(std::uint32_t id, std::optional<fixed::FixedLambda<8>>& scratch) const {
    if (lambda_index_[id] != NOT_MADE) return lambda(id);
    scratch = fixed::cached_lambda(points_[id]);
    return scratch ? &*scratch : nullptr;
}

void Interner::keep_lambda(std::uint32_t id,
                           const std::optional<fixed::FixedLambda<8>>& lambda) const {
    if (!lambda) {
        lambda_index_[id] = OFF_GRID;
        return;
    }
    lambda_store_.push_back(*lambda);
    lambda_index_[id] = static_cast<std::uint32_t>(lambda_store_.size() - 1) + FIRST_STORED;
}

const interval::NearPoint& Interner::near_of(Probe& p) const {
    if (!p.near) p.near = p.same ? near_[*p.same] : interval::near_point(p.box);
    return *p.near;
}

const exact_axes::Axes& Interner::axes_of(Probe& p) const {
    if (!p.axes) p.axes = p.same ? axes_[*p.same] : exact_axes::of(p.point);
    return *p.axes;
}

bool Interner::fixed_decides(std::uint32_t id) const {
    if (decides_[id] == NOT_ASKED)
        decides_[id] = exact_axes::fixed_decides(points_[id]) ? DECIDES : OPEN;
    return decides_[id] == DECIDES;
}

bool Interner::decides_of(Probe& p) const {
    if (!p.decides)
        p.decides = p.same ? fixed_decides(*p.same) : exact_axes::fixed_decides(p.point);
    return *p.decides;
}

exact_axes::Order Interner::axes_order(std::uint32_t p, std::uint32_t q) const {
    if (!near_[p].known || !near_[q].known) return {};
    return exact_axes::order(axes_[p], axes_[q]);
}

Sign Interner::compare(std::uint32_t s, Probe& p) const {
    // Two input points compare by their coordinates: every stage below gives this exact sign
    // for them (zeros of either sign equal, and never a budget unit), and most points a
    // boolean interns are input corners met again.
    if (is_explicit(points_[s]) && is_explicit(p.point)) {
        const Point3& a = std::get<Explicit>(points_[s]).p;
        const Point3& b = std::get<Explicit>(p.point).p;
        for (int k = 0; k < 3; ++k) {
            if (b[k] > a[k]) return Sign::Negative;
            if (a[k] > b[k]) return Sign::Positive;
        }
        return Sign::Zero;
    }
    std::uint8_t answer = interval::cmp_lex_near(near_[s], near_of(p));
    if (answer != UNDECIDED) return static_cast<Sign>(answer);
    // The coordinates both points have exactly settle the order, or say how many leading ones
    // are equal (`exact_axes::start`); the exact sign stands in for the rationals past the unit.
    // Both midpoints known means neither denominator is zero, as the exact coordinates need.
    exact_axes::Order by_axes;
    exact_axes::Start start;
    if (near_[s].known && near_of(p).known) {
        by_axes = exact_axes::order(axes_[s], axes_of(p));
        start = exact_axes::start(
            by_axes, [&] { return fixed_decides(s); }, [&] { return decides_of(p); });
        if (start.now) return *start.now;
    }
    const int first = start.first;
    answer = interval::cmp_lex_from_lam_iv(boxes_[s], p.box, first);
    if (answer != UNDECIDED) return static_cast<Sign>(answer);
    if (!p.fixed) {
        if (p.same) {
            const fixed::FixedLambda<8>* stored = lambda(*p.same);
            p.fixed = stored ? std::optional<fixed::FixedLambda<8>>(*stored) : std::nullopt;
        } else {
            p.fixed = fixed::cached_lambda(p.point);
        }
    }
    if (*p.fixed) {
        if (const fixed::FixedLambda<8>* stored = lambda(s)) {
            // Equal lambdas are the lambda compared with itself: the search for a point met again
            // ends on the stored point written as it, and one written another way often has the
            // same lambda as the stored point it equals.
            answer = *stored == **p.fixed ? fixed::cmp_lex_self(*stored, first)
                                          : fixed::cmp_lex_from_lam(*stored, **p.fixed, first);
            if (answer != UNDECIDED) return static_cast<Sign>(answer);
        }
    }
    answer = interval::cmp_lex_given(points_[s], boxes_[s], p.point, p.box);
    if (answer != UNDECIDED) return static_cast<Sign>(answer);
    budget::tick();
    if (by_axes.sign) return *by_axes.sign;
    // Both exact stages give the exact sign; the rationals, made once per point, are the cheaper
    // of the two for a point that has come this far.
    if (!p.exact) {
        if (p.same) {
            exact_lambda(*p.same);
            p.exact = exact_[*p.same];
        } else {
            p.exact =
                std::make_shared<const rational::RationalLambda>(rational::lambda_of(p.point));
        }
    }
    return rational::cmp_lex_given(exact_lambda(s), is_explicit(points_[s]), *p.exact,
                                   is_explicit(p.point));
}

std::optional<std::uint32_t> Interner::written_as(const ImplicitPoint& p,
                                                  std::uint64_t hash) const {
    if (hash == 0) return std::nullopt;
    const std::uint32_t* id = written_.find(hash);
    if (!id || !writing::same(points_[*id], p)) return std::nullopt;
    return *id;
}

namespace {

// Past this the first filter gives no answer for a point (`interval::near_point`).
constexpr double FILTER_REACH = 1e100;

bool within_filter_reach(const Point3& p) {
    return std::fabs(p[0]) <= FILTER_REACH && std::fabs(p[1]) <= FILTER_REACH &&
           std::fabs(p[2]) <= FILTER_REACH;
}

// Adding zero makes a negative zero positive and leaves every other value as it is, so equal
// coordinates hash alike.
std::uint64_t coordinate_hash(const Point3& p) {
    return MultiplyHash{}(std::array<std::uint64_t, 3>{std::bit_cast<std::uint64_t>(p[0] + 0.0),
                                                       std::bit_cast<std::uint64_t>(p[1] + 0.0),
                                                       std::bit_cast<std::uint64_t>(p[2] + 0.0)});
}

bool same_coordinates(const Point3& a, const Point3& b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

} // namespace

bool Interner::settled_by_coordinates(const Point3& p) const {
    if (!shortcut_ || !within_filter_reach(p)) return false;
    // The first filter settles an intersection point s against p when they differ in x by more
    // than twice s's radius (p's radius is zero): the filter's bound is the radius plus rounding
    // terms far below that margin. The interval ends are rounded outwards.
    return !has_implicit_ || p[0] < implicit_lo_ || p[0] > implicit_hi_;
}

std::uint32_t& Interner::input_slot(const Point3& p) {
    const std::size_t mask = input_ids_.size() - 1;
    std::size_t i = static_cast<std::size_t>(coordinate_hash(p)) & mask;
    while (input_ids_[i] != NO_ID && !same_coordinates(near_[input_ids_[i]].mid, p))
        i = (i + 1) & mask;
    return input_ids_[i];
}

namespace {

// Interners keep the room of their lists under this bound for the thread's next one.
constexpr std::size_t KEPT_INTERNER_BYTES = std::size_t{2} << 20;

template <class T>
std::size_t room(const std::vector<T>& list) {
    return list.capacity() * sizeof(T);
}

// `to` takes the room of `from`, both left empty.
template <class T>
void take_room(std::vector<T>& to, std::vector<T>& from) {
    if (from.capacity() > to.capacity()) {
        from.clear();
        to.swap(from);
    }
    from = std::vector<T>();
}

} // namespace

// The lists of the last interner a thread let go of, emptied with their room kept: every cut
// interns its operands' corners and points afresh, and the lists of a cut of a few thousand
// points were new memory, page by page, each time. Kept only under a bound, so that a large
// host's lists go back at once.
struct Interner::Spare {
    std::vector<ImplicitPoint> points;
    std::vector<std::uint32_t> sorted, pending, lambda_index;
    std::vector<interval::IntervalLambda> boxes;
    std::vector<interval::NearPoint> near;
    std::vector<exact_axes::Axes> axes;
    std::vector<std::uint8_t> decides;
    FlatMap<std::uint64_t, std::uint32_t, MultiplyHash> written;
    FlatMap<OrientKey, KeptOrientation, MultiplyHash> orientations;
    bool kept = false;
};

Interner::Spare& Interner::spare() {
    thread_local Spare kept;
    return kept;
}

Interner::~Interner() {
    Spare& spare = Interner::spare();
    if (spare.kept || points_.capacity() == 0) return;
    const std::size_t bytes = room(points_) + room(sorted_) + room(pending_) + room(lambda_index_) +
                              room(boxes_) + room(near_) + room(axes_) + room(decides_) +
                              written_.bytes() + orientations_.bytes();
    if (bytes > KEPT_INTERNER_BYTES) return;
    points_.clear();
    sorted_.clear();
    pending_.clear();
    lambda_index_.clear();
    boxes_.clear();
    near_.clear();
    axes_.clear();
    decides_.clear();
    written_.clear();
    orientations_.clear();
    spare.written = std::move(written_);
    spare.orientations = std::move(orientations_);
    spare.points.swap(points_);
    spare.sorted.swap(sorted_);
    spare.pending.swap(pending_);
    spare.lambda_index.swap(lambda_index_);
    spare.boxes.swap(boxes_);
    spare.near.swap(near_);
    spare.axes.swap(axes_);
    spare.decides.swap(decides_);
    spare.kept = true;
}

void Interner::reserve(std::size_t points) {
    Spare& spare = Interner::spare();
    if (spare.kept && points_.empty()) {
        take_room(points_, spare.points);
        take_room(sorted_, spare.sorted);
        take_room(pending_, spare.pending);
        take_room(lambda_index_, spare.lambda_index);
        take_room(boxes_, spare.boxes);
        take_room(near_, spare.near);
        take_room(axes_, spare.axes);
        take_room(decides_, spare.decides);
        if (written_.empty() && spare.written.capacity() > written_.capacity())
            written_ = std::move(spare.written);
        if (orientations_.empty() && spare.orientations.capacity() > orientations_.capacity())
            orientations_ = std::move(spare.orientations);
        spare.written = {};
        spare.orientations = {};
        spare.kept = false;
    }
    points_.reserve(points);
    sorted_.reserve(points);
    pending_.reserve(points);
    lambda_index_.reserve(points);
    boxes_.reserve(points);
    near_.reserve(points);
    axes_.reserve(points);
    decides_.reserve(points);
}

void Interner::keep_input(std::uint32_t id) {
    // Seven tenths full at most, as the other tables.
    if ((input_count_ + 1) * 10 > input_ids_.size() * 7) {
        std::vector<std::uint32_t> old(input_ids_.empty() ? 16 : 2 * input_ids_.size(), NO_ID);
        old.swap(input_ids_);
        for (const std::uint32_t kept : old)
            if (kept != NO_ID) input_slot(near_[kept].mid) = kept;
    }
    input_slot(near_[id].mid) = id;
    ++input_count_;
}

void Interner::note_stored(std::uint32_t id) {
    if (!shortcut_) return;
    const ImplicitPoint& point = points_[id];
    if (is_explicit(point)) {
        const Point3& p = std::get<Explicit>(point).p;
        if (!within_filter_reach(p)) {
            shortcut_ = false;
            return;
        }
        keep_input(id);
        return;
    }
    const interval::NearPoint& near = near_[id];
    const double x = near.mid[0], reach = 2.0 * near.radius;
    if (!near.known || !std::isfinite(x) || !std::isfinite(reach)) {
        shortcut_ = false;
        return;
    }
    const double lo = std::nextafter(x - reach, -INFINITY);
    const double hi = std::nextafter(x + reach, INFINITY);
    implicit_lo_ = has_implicit_ ? std::min(implicit_lo_, lo) : lo;
    implicit_hi_ = has_implicit_ ? std::max(implicit_hi_, hi) : hi;
    has_implicit_ = true;
}

Interner::Found Interner::search(Probe& probe) const {
    if (sorted_.empty()) return {};
    std::size_t start = 0, size = sorted_.size();
    while (size > 1) {
        const std::size_t half = size / 2, mid = start + half;
        if (compare(sorted_[mid], probe) != Sign::Positive) start = mid;
        size -= half;
    }
    const Sign last = compare(sorted_[start], probe);
    if (last == Sign::Zero) return {sorted_[start], start};
    return {std::nullopt, last == Sign::Negative ? start + 1 : start};
}

void Interner::place_pending() const {
    if (pending_.empty()) return;
    // Input points within the filters' reach, none equal to another: their coordinates order
    // them as the comparison does.
    std::sort(pending_.begin(), pending_.end(), [&](std::uint32_t a, std::uint32_t b) {
        const Point3& p = std::get<Explicit>(points_[a]).p;
        const Point3& q = std::get<Explicit>(points_[b]).p;
        for (int k = 0; k < 3; ++k)
            if (p[k] != q[k]) return p[k] < q[k];
        return false;
    });
    // Each one's place among the ids already sorted, found as the search finds it; the places
    // grow with the pending points' order. Then one pass from the end moves every id once.
    std::vector<std::size_t> places(pending_.size());
    for (std::size_t k = 0; k < pending_.size(); ++k) {
        const std::uint32_t id = pending_[k];
        Probe probe{points_[id], boxes_[id], near_[id], std::nullopt, nullptr, id, axes_[id]};
        places[k] = search(probe).position;
    }
    const std::size_t old_size = sorted_.size();
    sorted_.resize(old_size + pending_.size());
    std::size_t read = old_size, write = sorted_.size();
    for (std::size_t k = pending_.size(); k-- > 0;) {
        while (read > places[k]) sorted_[--write] = sorted_[--read];
        sorted_[--write] = pending_[k];
    }
    pending_.clear();
}

std::uint32_t Interner::intern(const ImplicitPoint& p) {
    if (is_explicit(p) && settled_by_coordinates(std::get<Explicit>(p).p)) {
        if (!input_ids_.empty())
            if (const std::uint32_t found = input_slot(std::get<Explicit>(p).p); found != NO_ID)
                return found;
        const auto next = static_cast<std::uint32_t>(points_.size());
        points_.push_back(p);
        lambda_index_.push_back(NOT_MADE);
        boxes_.push_back(interval::lambda_of(p));
        near_.push_back(interval::near_point(boxes_.back()));
        axes_.push_back(exact_axes::of(p));
        decides_.push_back(NOT_ASKED);
        pending_.push_back(next);
        keep_input(next);
        return next;
    }
    place_pending();
    const std::uint64_t hash = writing::hash(p);
    const std::optional<std::uint32_t> same = written_as(p, hash);
    Probe probe{p, same ? boxes_[*same] : interval::lambda_of(p), {}, std::nullopt, nullptr, same};
    const Found found = search(probe);
    if (found.id) return *found.id;
    const std::size_t position = found.position;
    const auto id = static_cast<std::uint32_t>(points_.size());
    points_.push_back(p);
    lambda_index_.push_back(NOT_MADE);
    if (probe.fixed) keep_lambda(id, *probe.fixed);
    boxes_.push_back(probe.box);
    near_.push_back(near_of(probe));
    axes_.push_back(axes_of(probe));
    decides_.push_back(probe.decides ? (*probe.decides ? DECIDES : OPEN) : NOT_ASKED);
    if (probe.exact) {
        exact_.resize(points_.size());
        exact_[id] = std::move(probe.exact);
    }
    sorted_.insert(sorted_.begin() + static_cast<std::ptrdiff_t>(position), id);
    note_stored(id);
    if (hash != 0) {
        bool inserted = false;
        std::uint32_t& slot = written_.find_or_insert(hash, inserted);
        // A hash already taken keeps its first point: a lookup checks the writing anyway.
        if (inserted) slot = id;
    }
    return id;
}

} // namespace tessik::geometry::kernel::interner
