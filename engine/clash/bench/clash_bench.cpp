// tessik-bench clash: a rule run over a generated grid of element pairs (hard, touching, within
// the clearance, apart) on one thread and on several; clash-broad: the broad phase's time over
// n log n; clash-replies: the prepare and run replies of a generated scene, for comparison with
// the page engine.

#include <tessik/clash/page.hpp>
#include <tessik/clash/reply.hpp>
#include <tessik/clash/session.hpp>

#include "../tests/scene_files.hpp"
#include "bench_registry.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace tessik::clash;
using Clock = std::chrono::steady_clock;

// Reads a steady clock, so a change of the system time during a run cannot distort the result; the
// fraction of a millisecond is kept.
double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Chunks of 64 items handed out from one counter to `threads` threads.
ParallelFor thread_pool_for(unsigned threads) {
    // Each fetch_add claims a disjoint range, so body sees every index once without a lock. With n
    // = 150 the claims are 0-63, 64-127 and 128-149, and a thread that draws 192 or more stops.
    // The joins must come before the return, because the workers hold references to the counter
    // and to body. An exception must not leave body, since on a started thread it would end the
    // process.
    return [threads](std::size_t n, const std::function<void(std::size_t)>& body) {
        std::atomic<std::size_t> next{0};
        auto work = [&] {
            for (;;) {
                const std::size_t begin = next.fetch_add(64);
                if (begin >= n) return;
                const std::size_t end = std::min(n, begin + 64);
                for (std::size_t i = begin; i < end; ++i) body(i);
            }
        };
        std::vector<std::thread> pool;
        // Counting starts at 1 because the calling thread takes a share through work() below; 8
        // threads means 7 started ones.
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
        work();
        for (auto& t : pool) t.join();
    };
}

void add_box(std::vector<reply::ElementMesh>& out, Vec3 lo, Vec3 hi, std::uint32_t id) {
    reply::ElementMesh m;
    m.express_id = id;
    // Bit a of the corner number picks the high or low side on axis a: corner 5 (binary 101) is
    // high x, low y, high z. The face table below depends on this numbering.
    for (int k = 0; k < 8; ++k)
        for (int a = 0; a < 3; ++a) m.positions.push_back(float(k & (1 << a) ? hi[a] : lo[a]));
    // Corners run counterclockwise seen from outside, so all twelve triangle normals point
    // outward. Face {4, 5, 7, 6}, for example, is the top and faces +z.
    const std::uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                       {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    // Cuts the quad along its first-to-third corner diagonal; the indices are local to this
    // element.
    for (const auto& f : faces)
        m.indices.insert(m.indices.end(), {f[0], f[1], f[2], f[0], f[2], f[3]});
    // The box is rounded to float from the same doubles as the corners, so it encloses the rounded
    // mesh exactly.
    for (int a = 0; a < 3; ++a) {
        m.box[std::size_t(a)] = float(lo[a]);
        m.box[std::size_t(a) + 3] = float(hi[a]);
    }
    out.push_back(std::move(m));
}

// n pairs on a grid of 1 m cells: element 2k (group A) and 2k+1 (group B) overlap by 5 cm,
// touch, stand 5 mm apart or 20 cm apart, in turn.
std::vector<reply::ElementMesh> pair_grid(std::size_t n) {
    std::vector<reply::ElementMesh> out;
    out.reserve(2 * n);
    // The smallest square that holds n cells: n = 10 gives side 4, and k = 5 lands at x = 1, y =
    // 1. With n = 0 the side is 0, but the loop that divides by it never runs.
    const auto side = std::size_t(std::ceil(std::sqrt(double(n))));
    const double offsets[4] = {-0.05, 0.0, 0.005, 0.2};
    for (std::size_t k = 0; k < n; ++k) {
        const double x = double(k % side), y = double(k / side);
        add_box(out, {x, y, 0}, {x + 0.4, y + 0.4, 0.3}, std::uint32_t(2 * k + 1));
        // B's y and z ranges lie inside A's, so the x offset alone decides the kind of pair. For k
        // = 0, A ends at 0.4 and B starts at 0.35. The widest pair ends 0.9 into its cell, leaving
        // 10 cm to the next one, which is more than the 1 cm clearance used below.
        const double b = x + 0.4 + offsets[k % 4];
        add_box(out, {b, y + 0.1, 0.05}, {b + 0.3, y + 0.3, 0.25}, std::uint32_t(2 * k + 2));
    }
    return out;
}

// Resident bytes of the process now (from /proc/self/statm), for a rough per-element figure.
std::uint64_t resident_bytes() {
    // The first two fields are total and resident size, both in pages. If the file cannot be
    // opened the values stay 0 and so does the result.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * std::uint64_t(sysconf(_SC_PAGESIZE));
}

// Preparation drops elements without positions or indices, which would shift later rows. The
// generated boxes have both, so row i of the session is elements[i], as the groups in run_clash
// assume.
ClashSession session_of(const std::vector<reply::ElementMesh>& elements) {
    const auto p = reply::prepare_elements(elements);
    ClashSession s;
    s.ingest(p.positions, p.vertex_ranges, p.indices, p.index_ranges, p.bounds);
    return s;
}

int run_clash(std::span<const std::string> args) {
    std::size_t n = 20000;
    unsigned threads = 8;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--elements")
            n = std::stoul(args[i + 1]);
        else if (args[i] == "--threads")
            threads = unsigned(std::stoul(args[i + 1]));
        else {
            std::fprintf(stderr, "usage: tessik-bench clash [--elements N] [--threads T]\n");
            return 2;
        }
    }
    const auto elements = pair_grid(n);
    std::vector<std::uint32_t> a, b;
    // Even rows are the A boxes and odd rows the B boxes, following the order in which pair_grid
    // adds them.
    for (std::uint32_t i = 0; i < elements.size(); ++i) (i % 2 ? b : a).push_back(i);
    const std::optional<std::vector<std::uint32_t>> group_b = b;
    std::printf("clash_elements_a: %zu\nclash_elements_b: %zu\n", a.size(), b.size());
    std::printf("clash_hardware_threads: %u\n", std::thread::hardware_concurrency());
    std::size_t records[2] = {0, 0};
    // Each pass builds a fresh session, so its first run pays for filling the mesh caches while
    // the second run finds them filled. Reusing one session would give the serial pass a head
    // start.
    for (int pass = 0; pass < 2; ++pass) {
        const unsigned t = pass == 0 ? threads : 1;
        const std::uint64_t rss_before = resident_bytes();
        auto t0 = Clock::now();
        ClashSession s = session_of(elements);
        const double ingest_ms = ms_since(t0);
        // An empty ParallelFor makes the session run serially, without the cost of the pool.
        const ParallelFor pf = t > 1 ? thread_pool_for(t) : ParallelFor{};
        t0 = Clock::now();
        // Tolerance is 1 mm and clearance 10 mm, so the 5 mm gap counts as a violation and the 20
        // cm gap does not. Touch reporting is on to include the pairs with offset 0.
        const auto first = s.run_rule(a, group_b, 0.001, 0.01, kModeClearance, true, pf);
        const double first_ms = ms_since(t0);
        t0 = Clock::now();
        const auto again = s.run_rule(a, group_b, 0.001, 0.01, kModeClearance, true, pf);
        const double again_ms = ms_since(t0);
        records[pass] = first.size();
        if (pass == 0) {
            // Elements with their meshes, triangle trees and box shapes, all built by now.
            const double per = double(resident_bytes() - std::min(resident_bytes(), rss_before)) /
                               double(elements.size());
            std::printf("clash_session_resident_bytes_per_element: %.0f\n", per);
        }
        std::printf("clash_ingest_ms_threads_%u: %.1f\n", t, ingest_ms);
        std::printf("clash_rule_ms_threads_%u: %.1f\n", t, first_ms);
        std::printf("clash_rule_again_ms_threads_%u: %.1f\n", t, again_ms);
        if (again != first) std::printf("clash_rerun_differs: 1\n");
    }
    std::printf("clash_records: %zu\n", records[0]);
    // This comparison covers the number of records, not their contents, and it decides the exit
    // status. A differing rerun above is printed without changing that status.
    if (records[0] != records[1]) {
        std::printf("clash_parallel_differs: 1\n");
        return 1;
    }
    return 0;
}

int run_broad(std::span<const std::string>) {
    for (std::size_t n : {5000u, 20000u, 80000u}) {
        // n counts elements here, and each grid pair supplies two.
        const auto elements = pair_grid(n / 2);
        std::vector<Aabb> boxes;
        for (const auto& e : elements)
            boxes.push_back({{e.box[0], e.box[1], e.box[2]}, {e.box[3], e.box[4], e.box[5]}});
        std::vector<std::uint32_t> all(boxes.size());
        for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
        double best = 1e300;
        std::size_t pairs = 0;
        for (int rep = 0; rep < 5; ++rep) {
            const auto t0 = Clock::now();
            // The null group B runs the whole set against itself, so neighbours within a group are
            // candidates too. The time includes freeing the returned list, which dies at the end
            // of this statement.
            pairs = candidate_pairs(boxes, all, nullptr, 0.01).size();
            // The fastest of five runs is kept, as it is the least disturbed by other load on the
            // machine.
            best = std::min(best, ms_since(t0));
        }
        // Dividing by n log2 n makes the sizes comparable: the figure stays level if the cost
        // grows at that rate. For 80000 elements the divisor is about 1.3 million, so 26 ms would
        // print as roughly 20 ns.
        const double nlogn = double(all.size()) * std::log2(double(all.size()));
        std::printf("clash_broad_elements: %zu\nclash_broad_pairs_%zu: %zu\n", all.size(),
                    all.size(), pairs);
        std::printf("clash_broad_ms_%zu: %.2f\n", all.size(), best);
        std::printf("clash_broad_ns_per_nlogn_%zu: %.2f\n", all.size(), best * 1e6 / nlogn);
    }
    return 0;
}

bool write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    // If the file did not open, the stream is already in a failed state, the write does nothing
    // and the function returns false.
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}

// The requests the page sends and the replies the desktop's road gives for them.
int run_replies(std::span<const std::string> args) {
    if (args.size() != 3) {
        std::fprintf(stderr,
                     "usage: tessik-bench clash-replies SCENE.json SESSION_ID OUT_PREFIX\n");
        return 2;
    }
    const auto scene = tessik::clash::test::read_scene(args[0]);
    auto rule = scene.rule;
    // The id from the command line replaces the scene's own, so the rule request and the prepare
    // reply both carry the number the other engine is expected to use.
    rule.session_id = std::uint32_t(std::stoul(args[1]));
    const auto p = scene.prepared();
    ClashSession s;
    s.ingest(p.positions, p.vertex_ranges, p.indices, p.index_ranges, p.bounds);
    const auto records = s.run_rule(rule.group_a, scene.group_b(), rule.tolerance, rule.clearance,
                                    rule.mode, rule.report_touch);
    const std::string& out = args[2];
    // The chain stops at the first failed write; files written before it stay on disk.
    const bool ok =
        write_bytes(out + ".prepare_request", page::encode_prepare_request(scene.elements)) &&
        write_bytes(out + ".rule_request", page::encode_rule_request(rule)) &&
        write_bytes(out + ".qclp", reply::prepare_reply(rule.session_id, p.rows)) &&
        write_bytes(out + ".qclr", reply::run_reply(records));
    if (!ok) {
        std::fprintf(stderr, "%s: cannot write\n", out.c_str());
        return 1;
    }
    std::printf("records: %zu\n", records.size());
    return 0;
}

// These namespace-scope objects are constructed at program start and pass each command's name,
// usage text and function to the registry; nothing in this code calls the run functions directly.
const tessik::bench::BenchRegistration clash_registration("clash", "[--elements N] [--threads T]",
                                                          run_clash);
const tessik::bench::BenchRegistration broad_registration("clash-broad", "", run_broad);
const tessik::bench::BenchRegistration
    replies_registration("clash-replies", "SCENE.json SESSION_ID OUT_PREFIX", run_replies);

} // namespace
