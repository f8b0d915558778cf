// One id per exact point: repeated and equal points of other representations share it, the
// order is exact and lexicographic, and the interval and lambda caches follow the ids.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/fixed.hpp"
#include "kernel/interner.hpp"
#include "kernel/rational.hpp"
#include "kernel/retriangulate/mesh.hpp"
#include "kernel/writing.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry::kernel;

ImplicitPoint E(double x, double y, double z) {
    return Explicit{{x, y, z}};
}

// The memo of what is made of implicit points: a point found again gets its value without a
// new make, a point that takes over a slot gets its own, and the values it holds are destroyed
// with it (a leak shows under the sanitizers).
TEST(PointMemo, EachPointGetsItsOwnValueThroughSharedSlots) {
    writing::Memo<std::string, 4> memo;
    int made = 0;
    const auto make = [&](const ImplicitPoint& p) {
        ++made;
        return std::string(40, char('a' + int(std::get<Lpi>(p).p[0] * 1000) % 26));
    };
    std::vector<ImplicitPoint> points;
    for (int k = 0; k < 8; ++k) {
        Lpi l;
        l.p = {double(k) / 1000, 0, 0};
        l.q = {1, 1, 1};
        points.push_back(l);
    }
    for (int round = 0; round < 3; ++round)
        for (const ImplicitPoint& p : points)
            EXPECT_EQ(memo.find_or_make(p, make), make(p)) << round;
    // Each answer above was checked against a make of its own (24); the memo made each point
    // once at least and at most once a question.
    EXPECT_GE(made, 24 + 8);
    EXPECT_LE(made, 24 + 24);
    const int before = made;
    EXPECT_EQ(memo.find_or_make(points[7], make), make(points[7]));
    EXPECT_EQ(made, before + 1) << "the last point asked is found in its slot";
    EXPECT_EQ(memo.find_or_make(Explicit{{1, 2, 3}},
                                [](const ImplicitPoint&) { return std::string(40, 'x'); }),
              std::string(40, 'x'));
}

// Two points whose writings share a set of the memo are both kept, however they alternate; a
// third of that set takes the slot of the one asked for less recently.
TEST(PointMemo, ASetKeepsItsTwoMostRecentPoints) {
    constexpr std::size_t SLOTS = 64;
    writing::Memo<int, SLOTS> memo;
    int made = 0;
    const auto make = [&](const ImplicitPoint& p) {
        ++made;
        return int(std::get<Lpi>(p).p[0]);
    };
    // Three points of one set.
    std::vector<ImplicitPoint> same_set;
    for (int k = 0; same_set.size() < 3; ++k) {
        Lpi l;
        l.p = {double(k), 0, 0};
        l.q = {1, 1, 1};
        if (same_set.empty() ||
            writing::slot_of(l, SLOTS / 2) == writing::slot_of(same_set.front(), SLOTS / 2))
            same_set.push_back(l);
    }
    const ImplicitPoint &a = same_set[0], &b = same_set[1], &c = same_set[2];
    const auto ask = [&](const ImplicitPoint& p) { return memo.find_or_make(p, make); };
    EXPECT_EQ(ask(a), int(std::get<Lpi>(a).p[0]));
    EXPECT_EQ(ask(b), int(std::get<Lpi>(b).p[0]));
    for (int round = 0; round < 4; ++round) {
        EXPECT_EQ(ask(a), int(std::get<Lpi>(a).p[0]));
        EXPECT_EQ(ask(b), int(std::get<Lpi>(b).p[0]));
    }
    EXPECT_EQ(made, 2) << "two points of one set are both found again";
    // a was asked before b, so c takes a's slot; b stays.
    EXPECT_EQ(ask(c), int(std::get<Lpi>(c).p[0]));
    EXPECT_EQ(ask(b), int(std::get<Lpi>(b).p[0]));
    EXPECT_EQ(made, 3);
    EXPECT_EQ(ask(a), int(std::get<Lpi>(a).p[0]));
    EXPECT_EQ(made, 4) << "the point asked for less recently is the one replaced";
    // Now c was asked before b and a: c went, b and a are found.
    EXPECT_EQ(ask(b), int(std::get<Lpi>(b).p[0]));
    EXPECT_EQ(ask(a), int(std::get<Lpi>(a).p[0]));
    EXPECT_EQ(made, 4);
}

// Writings of round coordinates, whose doubles differ only in their high bits, spread over all the
// memo's slots: a hash whose low bits missed those bits would send them to a few slots, and every
// point would make its boxes and lambdas again.
TEST(PointMemo, RoundWritingsSpreadOverTheSlots) {
    std::vector<std::uint64_t> slots;
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 40; ++j) {
            const ImplicitPoint line = Lpi{{i * 0.5, j * 0.25, -1},
                                           {i * 0.5, j * 0.25, 2},
                                           {0, 0, 0.5},
                                           {1, 0, 0.5},
                                           {0, 1, 0.5}};
            slots.push_back(writing::slot_of(line, writing::POINT_MEMO_SLOTS));
        }
    std::sort(slots.begin(), slots.end());
    const auto distinct = std::unique(slots.begin(), slots.end()) - slots.begin();
    // 1,600 writings into 4,096 slots: a fair hash fills about 1,320 of them, and one that left
    // half the slots unused about 1,100.
    EXPECT_GT(distinct, 1200);
}

TEST(PointInterner, IdsAreDenseAndSortedExactly) {
    Interner in;
    EXPECT_EQ(in.intern(E(3, 0, 0)), 0u);
    EXPECT_EQ(in.intern(E(1, 0, 0)), 1u);
    EXPECT_EQ(in.intern(E(2, 0, 0)), 2u);
    EXPECT_EQ(in.sorted(), (std::vector<std::uint32_t>{1, 2, 0}));
    EXPECT_EQ(in.intern(E(1, 0, 0)), 1u);
    EXPECT_EQ(in.size(), 3u);
    EXPECT_EQ(in.intern(E(1, 0, -1)), 3u);
    EXPECT_EQ(in.sorted(), (std::vector<std::uint32_t>{3, 1, 2, 0}));
    EXPECT_EQ(in.boxes().size(), 4u);
}

// Input points compare by their coordinates: zeros of either sign are one point, neighbouring
// doubles two, in their order.
TEST(PointInterner, InputPointsOfSignedZerosAndNeighbouringDoubles) {
    Interner in;
    const double above_one = std::nextafter(1.0, 2.0);
    EXPECT_EQ(in.intern(E(0, 0, 0)), 0u);
    EXPECT_EQ(in.intern(E(-0.0, 0, -0.0)), 0u);
    EXPECT_EQ(in.intern(E(above_one, 5, 5)), 1u);
    EXPECT_EQ(in.intern(E(1, 5, 5)), 2u);
    EXPECT_EQ(in.intern(E(1, 5, std::nextafter(5.0, 0.0))), 3u);
    EXPECT_EQ(in.intern(E(1, 5, 5)), 2u);
    EXPECT_EQ(in.sorted(), (std::vector<std::uint32_t>{0, 3, 2, 1}));
}

TEST(PointInterner, AnImplicitPointEqualToACornerTakesTheCornersId) {
    Interner in;
    in.intern(E(5, 5, 5));
    const std::uint32_t corner = in.intern(E(0, 0, 1));
    // On no fixed-width grid (0.1), so the rational stage decides the equality.
    const ImplicitPoint lpi = Lpi{{0, 0, 0.1}, {0, 0, 2}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    EXPECT_EQ(in.intern(lpi), corner);
    EXPECT_TRUE(is_explicit(in.points()[corner]));
    const ImplicitPoint tpi = Tpi{{{{0, 0, 0},
                                    {0, 1, 0},
                                    {0, 0, 1},
                                    {0, 0, 0},
                                    {0, 0, 1},
                                    {1, 0, 0},
                                    {0, 0, 1},
                                    {1, 0, 1},
                                    {0, 1, 1}}}};
    EXPECT_EQ(in.intern(tpi), corner);
    EXPECT_EQ(in.size(), 2u);
}

TEST(PointInterner, RandomPointsKeepTheExactOrder) {
    std::mt19937_64 rng(3);
    std::uniform_int_distribution<int> c(-3, 3);
    const auto coord = [&] { return c(rng) * 0.5; };
    Interner in;
    for (int i = 0; i < 600; ++i) {
        const Point3 p = {coord(), coord(), coord()}, q = {coord(), coord(), coord()};
        if (i % 3 == 0)
            in.intern(Explicit{p});
        else
            in.intern(Lpi{p, q, {0, 0, 0.25}, {1, 0, 0.25}, {0, 1, 0.25}});
    }
    const auto& s = in.sorted();
    for (std::size_t i = 1; i < s.size(); ++i)
        ASSERT_EQ(rational::cmp_lex(in.points()[s[i - 1]], in.points()[s[i]]), Sign::Negative) << i;
}

// The interner as its comparison chain reads, with nothing kept beyond each id's box and lambda
// and nothing made lazily or looked up: the ids and the work units any faster interner must give.
class PlainInterner {
public:
    std::uint32_t intern(const ImplicitPoint& p) {
        const std::optional<fixed::FixedLambda<8>> lam = fixed::cached_lambda(p);
        const interval::IntervalLambda box = interval::lambda_of(p);
        std::size_t position = 0;
        if (!sorted_.empty()) {
            std::size_t start = 0, size = sorted_.size();
            while (size > 1) {
                const std::size_t half = size / 2, mid = start + half;
                if (compare(sorted_[mid], p, box, lam) != Sign::Positive) start = mid;
                size -= half;
            }
            const Sign last = compare(sorted_[start], p, box, lam);
            if (last == Sign::Zero) return sorted_[start];
            position = last == Sign::Negative ? start + 1 : start;
        }
        const auto id = static_cast<std::uint32_t>(points_.size());
        points_.push_back(p);
        boxes_.push_back(box);
        lambdas_.push_back(lam);
        sorted_.insert(sorted_.begin() + static_cast<std::ptrdiff_t>(position), id);
        return id;
    }

    // The chain's order of stored id s against p, as a search asks it.
    Sign order(std::uint32_t s, const ImplicitPoint& p) const {
        return compare(s, p, interval::lambda_of(p), fixed::cached_lambda(p));
    }

private:
    Sign compare(std::uint32_t s, const ImplicitPoint& p, const interval::IntervalLambda& box,
                 const std::optional<fixed::FixedLambda<8>>& lam) const {
        std::uint8_t a = interval::cmp_lex_from_lam_iv(boxes_[s], box);
        if (a != UNDECIDED) return static_cast<Sign>(a);
        if (lambdas_[s] && lam) {
            a = fixed::cmp_lex_from_lam(*lambdas_[s], *lam);
            if (a != UNDECIDED) return static_cast<Sign>(a);
        }
        a = interval::cmp_lex(points_[s], p);
        if (a != UNDECIDED) return static_cast<Sign>(a);
        budget::tick();
        a = fixed::cmp_lex(points_[s], p);
        if (a != UNDECIDED) return static_cast<Sign>(a);
        return rational::cmp_lex(points_[s], p);
    }

    std::vector<ImplicitPoint> points_;
    std::vector<std::uint32_t> sorted_;
    std::vector<interval::IntervalLambda> boxes_;
    std::vector<std::optional<fixed::FixedLambda<8>>> lambdas_;
};

// Interns p in both: the fast interner must give the plain chain's id and take its units.
void check_intern(Interner& fast, PlainInterner& plain, const ImplicitPoint& p, int i) {
    const std::uint64_t before = budget::COUNT;
    const std::uint32_t want = plain.intern(p);
    const std::uint64_t plain_units = budget::COUNT - before;
    ASSERT_EQ(fast.intern(p), want) << i;
    ASSERT_EQ(budget::COUNT - before - plain_units, plain_units) << i;
}

// The interner's order holds every id, each exactly before the next.
void check_sorted(const Interner& in) {
    const auto& sorted = in.sorted();
    ASSERT_EQ(sorted.size(), in.size());
    for (std::size_t k = 1; k < sorted.size(); ++k)
        ASSERT_EQ(rational::cmp_lex(in.points()[sorted[k - 1]], in.points()[sorted[k]]),
                  Sign::Negative)
            << k;
}

// Points written again and again (as the corners of neighbouring pieces are), equal points in
// other writings, and coordinates on and off the binary grids, so that comparisons reach every
// stage: the same ids and the same work units as the plain chain.
TEST(PointInterner, GivesTheIdsAndChargesOfThePlainChain) {
    std::mt19937_64 rng(17);
    const double values[] = {0.0, 0.5, -1.0, 1.0 / 3.0, 2.0 / 7.0, 0.25, 1.5};
    const auto coord = [&] { return values[rng() % 7]; };
    const auto point = [&] { return Point3{coord(), coord(), coord()}; };
    std::vector<ImplicitPoint> pool;
    for (int i = 0; i < 60; ++i) {
        const Point3 p = point(), q = point();
        const double z = coord();
        switch (i % 3) {
        case 0:
            pool.push_back(Explicit{p});
            break;
        case 1:
            pool.push_back(Lpi{p, {q[0], q[1], q[2] + 1.75}, {0, 0, z}, {1, 0, z}, {0, 1, z}});
            break;
        default:
            pool.push_back(Tpi{{Point3{0, 0, z}, Point3{1, 0, z}, Point3{0, 1, z}, p,
                                Point3{p[0], p[1] + 1, p[2]}, Point3{p[0], p[1], p[2] + 1}, q,
                                Point3{q[0] + 1, q[1], q[2]}, Point3{q[0], q[1] + 0.5, q[2] + 1}}});
        }
    }
    Interner fast;
    PlainInterner plain;
    budget::load_values(budget::ThreadValues{});
    for (int i = 0; i < 1500; ++i)
        ASSERT_NO_FATAL_FAILURE(check_intern(fast, plain, pool[rng() % pool.size()], i));
}

// Input corners settled by their coordinates, as most of a boolean's are: corners far in x from
// every intersection point, met again and in both signs of zero; corners just beside an
// intersection point's x, where only the search may answer (and may take a unit); intersection
// points equal to corners stored without a search, and ones whose x interval grows over them;
// and a corner beyond the filters' reach part way through. Every intern gives the plain chain's
// id and units, and the order holds every id.
TEST(PointInterner, CornersSettledByCoordinatesGiveThePlainChainsIdsAndCharges) {
    std::mt19937_64 rng(29);
    const double near_values[] = {0.0, 0.5, -1.0, 1.0 / 3.0, 2.0 / 7.0, 1.5};
    const auto near_coord = [&] { return near_values[rng() % 6]; };
    std::vector<ImplicitPoint> early, late;
    // Intersection points with x within [-1, 1.5], some off every binary grid.
    for (int i = 0; i < 24; ++i) {
        const Point3 p{near_coord(), near_coord(), near_coord()};
        const double z = near_coord();
        early.push_back(Lpi{p, {p[0] + 0.25, p[1], p[2] + 1.75}, {0, 0, z}, {1, 0, z}, {0, 1, z}});
    }
    // Corners far from them in x, each met many times, some with negative zeros.
    for (int i = 0; i < 40; ++i) {
        const double x = 10.0 + (i % 8), y = (i % 3) - 1.0, z = i % 5 == 0 ? 0.0 : i * 0.125;
        early.push_back(E(x, y, z));
        early.push_back(E(x, y == 0.0 ? -0.0 : y, z == 0.0 ? -0.0 : z));
    }
    // Corners just beside an intersection point's x, within its interval and not on it.
    for (int i = 0; i < 24; i += 3) {
        const interval::NearPoint n = interval::near_point(interval::lambda_of(early[i]));
        ASSERT_TRUE(n.known);
        early.push_back(E(std::nextafter(n.mid[0], 9.0), n.mid[1], n.mid[2]));
        early.push_back(E(n.mid[0] + n.radius / 2, n.mid[1], n.mid[2]));
        early.push_back(E(n.mid[0], std::nextafter(n.mid[1], -9.0), n.mid[2]));
    }
    // Intersection points exactly at far corners (10 + k, 0, 0.125 k'), on the grid and off it,
    // and one far out whose x interval covers corners stored before it.
    for (int k = 0; k < 8; ++k) {
        const double x = 10.0 + k, z = (k % 4) * 0.125;
        late.push_back(Lpi{{x, 0, z - 1}, {x, 0, z + 2}, {0, 0, z}, {1, 0, z}, {0, 1, z}});
        late.push_back(Lpi{{x, 0, z - 0.1}, {x, 0, z + 0.3}, {0, 0, z}, {1, 0, z}, {0, 1, z}});
    }
    late.push_back(
        Lpi{{13.0 / 3.0 + 10, 0, -1}, {14, 1, 2}, {0, 0, 0.1}, {1, 0, 0.1}, {0, 1, 0.1}});
    late.push_back(E(1e200, 0, 0));
    late.push_back(E(1e200, 0, 0));

    Interner fast;
    PlainInterner plain;
    budget::load_values(budget::ThreadValues{});
    const auto check = [&](const ImplicitPoint& p, int i) { check_intern(fast, plain, p, i); };
    int i = 0;
    for (; i < 1200; ++i) ASSERT_NO_FATAL_FAILURE(check(early[rng() % early.size()], i));
    for (const ImplicitPoint& p : late) {
        ASSERT_NO_FATAL_FAILURE(check(p, i++));
        for (int k = 0; k < 20; ++k)
            ASSERT_NO_FATAL_FAILURE(check(early[rng() % early.size()], i++));
    }
    check_sorted(fast);
}

// Points that agree on leading coordinates they have exactly by how they are written: corners,
// intersection points on vertical lines through them cut by level and sloping planes, points on
// planes perpendicular to an axis, three-plane points with one to three such planes, each on the
// grid, off it (thirds) and far out, where the fixed-width stage of three wide sloping planes
// overflows.
// Every intern gives the plain chain's id and units, and the order holds every id; the
// re-triangulation's order of two ids gives the chain's sign and units too.
TEST(PointInterner, PointsAgreeingOnExactAxesGiveThePlainChainsIdsAndCharges) {
    std::mt19937_64 rng(41);
    std::vector<ImplicitPoint> pool;
    // Near the origin every kind of point; far out the corners and the points of wide planes.
    for (const bool far : {false, true}) {
        const double w = far ? 1.0e13 : 1.0;
        const double xs[] = {0.0, 0.5 * w, w / 3.0};
        const double zs[] = {0.0, 0.25, 1.0 / 3.0};
        for (const double x : xs)
            for (const double y : xs)
                for (const double z : zs) {
                    pool.push_back(E(x, y, z));
                    // Wide planes x = x and y = y and a wide sloping one meeting them off the
                    // grid: far out, its lambda is long enough to overflow a comparison.
                    pool.push_back(
                        Tpi{{Point3{x, 0, 0}, Point3{x, w, 0}, Point3{x, 0, w}, Point3{0, y, 0},
                             Point3{0, y, w}, Point3{w, y, 0}, Point3{0, 0, 0.3 * w},
                             Point3{w, 0.1 * w, 0.7 * w}, Point3{0.2 * w, w, 0.9 * w}}});
                    if (far) continue;
                    // A vertical line through the corner, cut by a level plane at the corner's
                    // height, by a sloping one through the corner, and by a plane two of whose
                    // points share a height.
                    pool.push_back(
                        Lpi{{x, y, z - 1}, {x, y, z + 2}, {0, 0, z}, {1, 0, z}, {0, 1, z}});
                    pool.push_back(Lpi{{x, y, z - 1},
                                       {x, y, z + 2},
                                       {x, y, z},
                                       {x + 1, y, z + 0.5},
                                       {x, y + 1, z + 0.25}});
                    pool.push_back(
                        Lpi{{x, y, z - 1}, {x, y, z + 2}, {0, 0, z}, {1, 0, z}, {0, 1, z + 0.5}});
                    // A sloping line through the corner cut by the plane x = corner's x.
                    pool.push_back(Lpi{{x - 1, y - 0.5, z - 0.75},
                                       {x + 1, y + 0.5, z + 0.75},
                                       {x, 0, 0},
                                       {x, 1, 0},
                                       {x, 0, 1}});
                    // Three planes: x = x, y = y and z = z; then the third sloping through the
                    // corner; then only the first perpendicular to an axis.
                    const Point3 px[3] = {{x, 0, 0}, {x, 1, 0}, {x, 0, 1}};
                    const Point3 py[3] = {{0, y, 0}, {0, y, 1}, {1, y, 0}};
                    const Point3 pz[3] = {{0, 0, z}, {1, 0, z}, {0, 1, z}};
                    const Point3 slope[3] = {{x, y, z}, {x + 1, y, z + 0.5}, {x, y + 1, z - 0.25}};
                    const Point3 slope2[3] = {
                        {x, y, z}, {x + 1, y + 1, z + 0.5}, {x - 1, y + 1, z + 0.75}};
                    pool.push_back(
                        Tpi{{px[0], px[1], px[2], py[0], py[1], py[2], pz[0], pz[1], pz[2]}});
                    pool.push_back(Tpi{
                        {px[0], px[1], px[2], py[0], py[1], py[2], slope[0], slope[1], slope[2]}});
                    pool.push_back(Tpi{{px[0], px[1], px[2], slope2[0], slope2[1], slope2[2],
                                        slope[0], slope[1], slope[2]}});
                }
    }
    Interner fast;
    PlainInterner plain;
    budget::load_values(budget::ThreadValues{});
    for (int i = 0; i < 1500; ++i)
        ASSERT_NO_FATAL_FAILURE(check_intern(fast, plain, pool[rng() % pool.size()], i));
    EXPECT_GT(budget::COUNT, 0u);
    for (int i = 0; i < 4000; ++i) {
        const auto a = static_cast<std::uint32_t>(rng() % fast.size());
        const auto b = static_cast<std::uint32_t>(rng() % fast.size());
        const std::uint64_t before = budget::COUNT;
        const Sign want = plain.order(a, fast.points()[b]);
        const std::uint64_t plain_units = budget::COUNT - before;
        ASSERT_EQ(retriangulate::cmp_lex_v(fast, a, b), want) << a << " " << b;
        ASSERT_EQ(budget::COUNT - before - plain_units, plain_units) << a << " " << b;
    }
    check_sorted(fast);
}

} // namespace
