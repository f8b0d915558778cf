// Constrained Delaunay triangulation of planar points with constraint segments, and its Steiner
// refinement. `Cdt` holds one triangulation: the points (inputs, reserved Steiner slots, then
// the three corners of an enclosing super triangle), every triangle ever created with its
// neighbour links (replaced triangles stay, marked dead, so indices never move), the constraint
// edges, and what refinement needs. Every long-running operation ticks a caller's progress
// function once per unit of work and stops at once with the first stop code it returns.
//
// The entry points at the bottom answer a triangulation or nothing; they never fail loudly and
// leave the fallback to their callers.
#pragma once

#include "cdt/enc_grid.hpp"
#include "cdt/predicates.hpp"
#include "tessik/geometry/flat_map.hpp"
#include "tessik/geometry/vec.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace tessik::geometry::cdt {

inline constexpr std::uint32_t NO_TRI = 0xffffffffu;
inline constexpr std::uint8_t CONTINUE = 255;
inline constexpr std::uint8_t BUDGET_EXHAUSTED = 3;
// cos 22 degrees: a triangle whose smallest angle is below 22 degrees is skinny.
inline constexpr double SKINNY_COS = 0.9271838545667874;
inline constexpr std::uint64_t LEGALIZE_CAP = 4'000'000;
inline constexpr std::uint64_t RECOVERY_FLIP_CAP = 100'000;

// A progress function: called once per unit of work; CONTINUE goes on, anything else stops.
// `tick` is inline and not virtual: a triangulation ticks for nearly every triangle it looks at,
// and nearly every tick only counts. A progress names how many of the ticks to come only count
// (`plain`); those are counted here, and the others are its own `step`.
class Progress {
public:
    std::uint8_t tick() {
        if (plain != 0) {
            --plain;
            ++ticks;
            ++steps;
            return CONTINUE;
        }
        return step();
    }
    // `n` ticks, stopping at the first that does not answer CONTINUE, whose answer it returns:
    // what n calls of tick() in a row do, for work charged after it is done.
    virtual std::uint8_t tick_many(std::uint64_t n) {
        for (std::uint64_t i = 0; i < n; ++i)
            if (const std::uint8_t code = tick(); code != CONTINUE) return code;
        return CONTINUE;
    }

    // The count of ticks, wrapping, and of steps, which a budget limits. Set them only before
    // the first tick.
    std::uint32_t ticks = 0;
    std::uint64_t steps = 0;

protected:
    ~Progress() = default;
    // A tick that is not known to only count: it counts, does what the progress does at it,
    // sets `plain` for the ticks after it and answers.
    virtual std::uint8_t step() = 0;
    // How many of the next ticks only count ticks and steps and answer CONTINUE.
    std::uint64_t plain = 0;
};

// Counts ticks (wrapping) and calls the process-wide progress hook every 4096th; never stops.
class counted_progress final : public Progress {
public:
    std::uint8_t tick_many(std::uint64_t n) override;

private:
    std::uint8_t step() override;
};

// As counted_progress, and stops with BUDGET_EXHAUSTED once more than `limit` steps are made.
class budgeted_progress final : public Progress {
public:
    explicit budgeted_progress(std::uint64_t step_limit) : limit(step_limit) {}
    std::uint8_t tick_many(std::uint64_t n) override;
    std::uint64_t limit;

private:
    std::uint8_t step() override;
};

// Counts and never stops or polls: every tick after its first only counts.
class unbounded_progress final : public Progress {
public:
    std::uint8_t tick_many(std::uint64_t n) override {
        ticks += static_cast<std::uint32_t>(n);
        steps += n;
        return CONTINUE;
    }

private:
    std::uint8_t step() override {
        ++ticks;
        ++steps;
        plain = UINT64_MAX;
        return CONTINUE;
    }
};

// Corners counter-clockwise; n[k] is the triangle across side k (v[k] to v[(k + 1) % 3]),
// NO_TRI for none. Side k is opposite corner v[(k + 2) % 3].
struct Tri {
    std::array<std::uint32_t, 3> v;
    std::array<std::uint32_t, 3> n;
    bool alive;
};

// A set of edges in one flat table: the triangulation asks a membership question per edge it
// looks at, and a set with a node per edge paid an allocation per insertion. An erased edge keeps
// its slot, marked absent.
class EdgeSet {
public:
    EdgeSet() = default;
    EdgeSet(std::initializer_list<Edge> edges) { insert(edges.begin(), edges.end()); }

    void reserve(std::size_t n) { table_.reserve(n); }
    // The number of edges in the set.
    std::size_t size() const { return count_; }
    bool contains(const Edge& e) const {
        const std::uint8_t* present = table_.find(key(e));
        return present != nullptr && *present != 0;
    }
    void insert(const Edge& e) {
        std::uint8_t& present = table_[key(e)];
        count_ += present == 0;
        present = 1;
    }
    template <class It>
    void insert(It first, It last) {
        for (; first != last; ++first) insert(*first);
    }
    // Empties the set. The table keeps its room unless it is far larger than what it held:
    // the workspaces are kept from one triangulation to the next, and clearing sweeps every
    // slot, so a table grown by one large mesh would be swept again by every small one after
    // it. What the set answers does not depend on the table's size.
    void clear() {
        if (table_.capacity() > KEPT_SLOTS_PER_ENTRY * (table_.size() + 16))
            table_ = {};
        else
            table_.clear();
        count_ = 0;
    }
    void erase(const Edge& e) {
        std::uint8_t* present = table_.find(key(e));
        if (present == nullptr || *present == 0) return;
        *present = 0;
        --count_;
    }
    // The same edges, whatever the slots.
    bool operator==(const EdgeSet& other) const {
        if (count_ != other.count_) return false;
        bool same = true;
        table_.for_each([&](std::uint64_t k, std::uint8_t present) {
            if (present != 0 && !other.contains({std::uint32_t(k >> 32), std::uint32_t(k)}))
                same = false;
        });
        return same;
    }

private:
    static constexpr std::size_t KEPT_SLOTS_PER_ENTRY = 8;
    static std::uint64_t key(const Edge& e) { return (std::uint64_t{e.first} << 32) | e.second; }
    FlatMap<std::uint64_t, std::uint8_t, MultiplyHash> table_;
    std::size_t count_ = 0;
};

constexpr Edge edge_key(std::uint32_t a, std::uint32_t b) {
    return a < b ? Edge{a, b} : Edge{b, a};
}

// A set of triangle indices that hands out its smallest member: a bit per index, and a word
// below which nothing is set.
class TriSet {
public:
    void insert(std::uint32_t t);
    void erase(std::uint32_t t);
    bool contains(std::uint32_t t) const;
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    // The smallest member; the set must not be empty.
    std::uint32_t smallest();
    void clear();

private:
    std::vector<std::uint64_t> words_;
    std::size_t lowest_word_ = 0;
    std::size_t count_ = 0;
};

// The side-pairing map of one insertion: (smaller, larger) endpoints to (triangle, side).
// Cleared in constant time, so a reused map allocates nothing once grown.
class EdgeMap {
public:
    struct Entry {
        std::uint32_t tri;
        std::uint8_t side;
    };
    // Empties the map and makes room for n entries.
    void begin(std::size_t n);
    // The entry of (lo, hi), or nullptr after inserting `value` for it.
    const Entry* find_or_insert(std::uint32_t lo, std::uint32_t hi, Entry value);

private:
    struct Slot {
        std::uint64_t key;
        Entry entry;
        std::uint32_t stamp;
    };
    std::vector<Slot> slots_;
    std::uint32_t epoch_ = 0;
    unsigned shift_ = 64;
};

// A stack of (triangle, side) pairs awaiting the Delaunay test, taken from its end.
using FlipStack = std::vector<std::pair<std::uint32_t, std::uint8_t>>;

struct Triangulation {
    std::vector<Vec2d> points;
    std::vector<std::size_t> indices; // three per triangle, counter-clockwise
};

class Cdt;
struct Built;
struct Failed {};
struct Stopped {
    std::uint8_t code;
};

// Scratch of point insertion, kept between insertions so that they allocate nothing once warm.
struct InsertScratch {
    struct Side {
        std::uint32_t a, b, nbr;
        auto operator<=>(const Side&) const = default;
    };
    std::vector<std::uint32_t> queue;
    std::vector<std::uint32_t> cavity;
    std::vector<std::uint32_t> queued_mark;
    std::vector<std::uint32_t> cavity_mark;
    std::uint32_t epoch = 0;
    std::vector<Side> boundary;
    std::vector<std::uint32_t> created;
    FlipStack stack;
    EdgeMap edges;
};

// Scratch of the build's own passes (duplicate detection, constraint and hull recovery,
// Delaunay restoration, region marking), kept between builds like InsertScratch.
struct BuildScratch {
    // The input points in (x, y, index) order; kept from the build for the hull.
    std::vector<std::uint32_t> order;
    std::vector<std::uint8_t> in_use;
    std::vector<std::uint32_t> first_equal;
    std::vector<Edge> edges;
    std::vector<std::uint32_t> used;
    std::vector<std::uint32_t> lower;
    std::vector<std::uint32_t> upper;
    std::vector<Edge> hull;
    EdgeSet present;
    // Whether `present` holds exactly the sides of the live triangles: set by the recovery that
    // built it, cleared by anything that may change a triangle after it.
    bool present_current = false;
    FlipStack stack;
    std::vector<std::int32_t> depth;
    std::vector<std::uint32_t> flood;
    std::vector<std::uint8_t> flags;
    std::vector<std::uint8_t> settled;
};

// Diagnostic counters of constraint recovery, read nowhere in the engine.
inline constinit std::atomic<std::uint64_t> RECOVERY_STUCK{0};
inline constinit std::atomic<std::uint64_t> RECOVERY_EXHAUSTED{0};

// The answer of constraint recovery: a stop code, or whether every constraint edge is a side.
struct Recovery {
    std::uint8_t code;
    bool complete;
};

class Cdt {
public:
    std::vector<Vec2d> points;
    std::vector<Tri> tris;
    EncGrid enc_grid;
    std::vector<std::uint8_t> inside;
    EdgeSet constraint_lookup;
    std::vector<Edge> constraints; // the same pairs as constraint_lookup, ascending
    std::uint32_t steiner_end = 0;
    std::uint32_t next_free = 0;
    std::uint32_t last_tri = 0;
    TriSet skinny;
    double skinny_cos = SKINNY_COS;
    bool track_skinny = false;
    bool failed = false;
    std::uint8_t mode = 0;
    // Sides between consecutive points of the input's convex hull, recovered by the build and
    // never flipped afterwards, so that no hull triangle is lost to a super-triangle corner.
    // They bound no region: marking and refinement see only the constraint edges.
    EdgeSet hull_lookup;
    InsertScratch scratch;
    // What the containment scan of `locate_for_build` reads of each triangle slot: the corners
    // it was made for (a slot rewritten since does not match), whether their points are all
    // finite, their box, and whether they are collinear (0: not asked yet, 1: no, 2: yes). The
    // points of a build never move, so an entry holds while its slot keeps its corners; the scan
    // then reads the entries in order instead of every triangle's three points.
    struct ScanBox {
        std::array<std::uint32_t, 3> v{NO_TRI, NO_TRI, NO_TRI};
        bool finite = false;
        std::uint8_t flat = 0;
        double lo_x = 0.0, lo_y = 0.0, hi_x = 0.0, hi_y = 0.0;
    };
    std::vector<ScanBox> scan_boxes;
    // Scratch only: no pass leaves anything in it that a later one reads, so the const passes
    // (marking, output) may use it too.
    mutable BuildScratch work;
    // Whether legalization skips the in-circle tests whose answer an earlier exact test already
    // gave (fan_sides_settled, legalize_impl); the same triangulation either way, so only a
    // comparison of the two turns it off.
    bool skip_settled = true;

    // Back to no triangulation, every buffer keeping its room: a Cdt built again and again
    // (the entry points keep one per thread) allocates only when a build outgrows the last.
    void clear();

    // Local operations.
    std::optional<std::uint8_t> side_of(std::uint32_t t, std::uint32_t a, std::uint32_t b) const;
    std::uint32_t nbr_across(std::uint32_t t, std::uint32_t a, std::uint32_t b) const;
    void set_nbr_across(std::uint32_t x, std::uint32_t a, std::uint32_t b, std::uint32_t t);
    bool is_constrained(std::uint32_t a, std::uint32_t b) const;
    static void link_internal(std::vector<Tri>& tris, EdgeMap& map, std::uint32_t lo,
                              std::uint32_t hi, std::uint32_t t, std::uint8_t k);
    std::uint8_t legalize_with_progress(FlipStack& stack, Progress& progress);
    void flip(std::uint32_t t1, std::uint32_t t2, std::uint32_t u, std::uint32_t w, std::uint32_t p,
              std::uint32_t q, FlipStack& stack);
    std::uint8_t split_on_edge_with_progress(std::uint32_t t, std::uint8_t k, std::uint32_t p,
                                             Progress& progress);
    void track_tri(std::uint32_t t);
    bool tri_is_skinny(std::uint32_t t, double threshold) const;

    // Construction and insertion.
    static std::variant<Built, Failed, Stopped>
    build_from_with_progress_mode(std::vector<Vec2d> points, std::span<const Segment> segments,
                                  std::uint32_t extra, std::uint8_t mode, Progress& progress);
    static std::variant<Built, Failed, Stopped> build_from(std::vector<Vec2d> points,
                                                           std::span<const Segment> segments);
    // The build of build_from_with_progress_mode into `cdt` (cleared first, its buffers
    // reused): the same triangulation, the same ticks, the same answer, as a status.
    enum class Status : std::uint8_t { Built, Failed, Stopped };
    struct Outcome {
        Status status;
        std::uint8_t code; // the stop code of Stopped
    };
    static Outcome build_into(Cdt& cdt, std::span<const Vec2d> points,
                              std::span<const Segment> segments, std::uint32_t extra,
                              std::uint8_t mode, Progress& progress);
    void insert_point_at_with_progress(std::uint32_t p, std::uint32_t t, Progress& progress);
    // The triangle the build inserts point p into: found by a walk from `last_tri`, or else the
    // first triangle in index order that holds p strictly, or else the first with p on its
    // boundary; none when nothing holds it or the progress stops (its code in `code`).
    std::optional<std::uint32_t> locate_for_build(std::uint32_t p, Progress& progress,
                                                  std::uint8_t& code);
    // The first triangle in index order with x on its boundary, of the triangle t whose sides'
    // orientations towards x are o (none negative, one or two zero): the lower of t and the
    // triangle across the side x lies in, or the lowest around the corner x lies at. In a
    // triangulation (no overlaps, no collinear triangles, as the build's is) no other triangle
    // has x; none when the links around disagree with that.
    std::optional<std::uint32_t> first_around(std::uint32_t t,
                                              const std::array<double, 3>& o) const;

    // Recovery, restoration, marking and output.
    Recovery enforce_constraints_with_progress(Progress& progress);
    std::uint8_t restore_constrained_delaunay_with_progress(Progress& progress);
    std::vector<std::uint8_t> inside_flags() const;
    // inside_flags into `flags`, with the work scratch for the flood.
    void inside_flags_into(std::vector<std::uint8_t>& flags) const;
    Triangulation emit() const;

    // Steiner insertion of the refinement: false when the slots have run out (failed is set).
    bool insert_steiner(const Vec2d& x, std::uint32_t t);

private:
    std::uint32_t append_tri(std::array<std::uint32_t, 3> v, std::array<std::uint32_t, 3> n,
                             std::uint8_t tag);
    std::uint8_t insert_at(std::uint32_t p, std::uint32_t t, Progress& progress);
    std::uint8_t insert_fallback(std::uint32_t p, std::uint32_t t, std::uint8_t tag,
                                 Progress& progress);
    // Legalizes the created fan; `sides_searched` when the cavity search tested every
    // triangle across the fan's outer sides against the new point.
    std::uint8_t finish_insertion(Progress& progress, bool sides_searched);
    // Whether every live neighbour across a created triangle's side 0 runs that side the other
    // way. The cavity search tested each such neighbour against the new point and found it not
    // to hold it strictly; the Delaunay test of the new triangle against the neighbour's far
    // corner is the same in-circle determinant of the same four points with two pairs swapped,
    // so its exact sign is the same and legalization flips none of those sides.
    bool fan_sides_settled() const;
    // The ticks and step count of legalizing `count` sides none of which flips.
    std::uint8_t legalize_settled(std::size_t count, Progress& progress);
    // legalize_with_progress, remembering in `settled` (three bits per triangle) which sides
    // were found Delaunay from the other side since either triangle last changed.
    std::uint8_t legalize_impl(FlipStack& stack, Progress& progress,
                               std::vector<std::uint8_t>* settled);
    Recovery recover_edges(std::span<const Edge> edges, Progress& progress);
    std::uint8_t complete_hull(Progress& progress, bool& complete);
};

struct Built {
    Cdt cdt;
};

using BuildResult = std::variant<Built, Failed, Stopped>;

// Steiner limit min(max(3n, 32), 20000) and step budget n * 2048 + 2^22 (saturating) of the
// refined triangulation of n points.
std::uint32_t steiner_limit(std::size_t n);
std::uint64_t step_budget(std::size_t n);

// Every triangle of the triangulated convex hull of the points, with the segments as
// constraint edges; the points come back unchanged. Nothing when the build fails or no
// triangle results. The answers for small inputs are kept per thread (about half a MiB) and
// given back for the same bytes of points and segments.
std::optional<Triangulation> triangulate_pslg(std::span<const Vec2d> points,
                                              std::span<const Segment> segments);

// The triangles inside the polygon (an outer ring and hole rings, by the parity of rings
// crossed); the points of the kept rings (outer first, holes of at least three points).
std::optional<Triangulation> triangulate_constrained(std::span<const Vec2d> outer,
                                                     std::span<const std::vector<Vec2d>> holes);

// As triangulate_constrained, with skinny inside triangles improved by circumcentre Steiner
// points (appended to the points in insertion order) within the Steiner limit; the
// construction runs under the step budget.
std::optional<Triangulation> triangulate_refined(std::span<const Vec2d> outer,
                                                 std::span<const std::vector<Vec2d>> holes);

} // namespace tessik::geometry::cdt
