// predicates: the staged predicates on implicit points, by the stage that decides: the interval
// filter (general position), the fixed-width cascade (exactly degenerate on the grid) and the
// rational stage (degenerate off every grid); and point interning.
#include "bench_registry.hpp"

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kernel/interner.hpp"
#include "kernel/predicates.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry::kernel;

// Asks on which side of the plane through a, b and c the point p lies.
struct Question {
    ImplicitPoint p;
    ImplicitPoint a, b, c;
};

// Line-plane points against explicit planes; `on_plane` puts the point exactly on the plane,
// `grid` keeps every coordinate on the 2^-16 grid.
std::vector<Question> questions(std::size_t n, bool on_plane, bool grid, std::uint64_t seed) {
    // A fixed seed repeats the same questions on every run with the same standard library, so
    // timings stay comparable.
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> ci(-64, 64);
    std::uniform_real_distribution<double> cr(-10, 10);
    // On the grid the coordinates are multiples of 0.125 from -8 to 8, such as 13 / 8.0 = 1.625,
    // which a double holds exactly.
    const auto coord = [&] { return grid ? ci(rng) / 8.0 : cr(rng); };
    std::vector<Question> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // 1.5 has a finite binary form and 1.1 has none, which is what takes the second case off
        // every grid.
        const double h = grid ? 1.5 : 1.1;
        // r, s and t share the height h, so they span a horizontal plane. p and q lie at -5 and 5,
        // on opposite sides of it, so their line must cross it, at height h.
        const Point3 r{coord(), coord(), h}, s{coord(), coord(), h}, t{coord(), coord(), h};
        const Point3 p{coord(), coord(), -5}, q{coord(), coord(), 5};
        // On the plane, a, b and c get the same height h, and the exact answer is zero. Otherwise
        // they lie above the point, at 1.75 on the grid or about 1.4 off it.
        const double plane_h = on_plane ? h : h + (grid ? 0.25 : 0.3);
        out.push_back({Lpi{p, q, r, s, t}, Explicit{{0, 0, plane_h}}, Explicit{{1, 0, plane_h}},
                       Explicit{{0, 1, plane_h}}});
    }
    return out;
}

// The questions are built before the call, so just the predicate loop is timed. The results go
// into sink, which run prints to keep the calls from being optimized away.
double ns_per_question(const std::vector<Question>& qs, int& sink) {
    const auto start = std::chrono::steady_clock::now();
    for (const Question& q : qs) sink += static_cast<int>(predicates::orient3d(q.p, q.a, q.b, q.c));
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return s * 1e9 / static_cast<double>(qs.size());
}

int run(std::span<const std::string> args) {
    std::size_t n = 200000;
    if (args.size() == 1)
        n = std::stoul(args[0]);
    else if (!args.empty()) {
        std::fprintf(stderr, "usage: tessik-bench predicates [QUESTIONS]\n");
        return 2;
    }
    int sink = 0;
    // Zeroed before each batch, so that the reading afterwards holds the charges of that batch
    // alone.
    budget::COUNT = 0;
    const double general = ns_per_question(questions(n, false, true, 1), sink);
    const std::uint64_t general_charges = budget::COUNT;
    budget::COUNT = 0;
    const double fixed = ns_per_question(questions(n, true, true, 2), sink);
    const std::uint64_t fixed_charges = budget::COUNT;
    // The costly stage gets a twentieth of the questions, 10001 for the default 200000; the extra
    // one keeps the batch from being empty when n is below 20.
    const std::size_t slow = n / 20 + 1;
    budget::COUNT = 0;
    const double rational = ns_per_question(questions(slow, true, false, 3), sink);

    std::mt19937_64 rng(4);
    std::uniform_int_distribution<int> ci(-200, 200);
    // An arrangement interns thousands of points, not millions (insertion moves the sorted tail).
    const std::size_t m = n / 10 + 1;
    std::vector<ImplicitPoint> points;
    points.reserve(m);
    // Each axis has 401 possible values, from -50 to 50 in steps of 0.25, so points can repeat and
    // the distinct count can be lower than m.
    for (std::size_t i = 0; i < m; ++i)
        points.push_back(Explicit{{ci(rng) / 4.0, ci(rng) / 4.0, ci(rng) / 4.0}});
    Interner interner;
    const auto start = std::chrono::steady_clock::now();
    for (const ImplicitPoint& p : points) interner.intern(p);
    const double intern_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("questions: %zu\n", n);
    std::printf("orient3d_interval_ns: %.1f\n", general);
    std::printf("orient3d_interval_charges: %llu\n",
                static_cast<unsigned long long>(general_charges));
    std::printf("orient3d_fixed_ns: %.1f\n", fixed);
    std::printf("orient3d_fixed_charges: %llu\n", static_cast<unsigned long long>(fixed_charges));
    std::printf("orient3d_rational_ns: %.1f\n", rational);
    std::printf("interned: %zu\n", m);
    std::printf("intern_ns: %.1f\n", intern_s * 1e9 / static_cast<double>(m));
    std::printf("interned_distinct: %zu\n", interner.size());
    std::printf("sink: %d\n", sink);
    return 0;
}

const tessik::bench::BenchRegistration registration("predicates", "[QUESTIONS]", run);

} // namespace
