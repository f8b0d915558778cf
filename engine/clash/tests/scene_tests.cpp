// The generated scenes of tools/clash_scenes, each with the records worked out from its geometry.

#include <tessik/clash/session.hpp>

#include "scene_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tessik::clash {
namespace {

using test::read_scene;
using test::scene_files;

// Keeps the parsed rule and expected records beside the session loaded from the same file.
struct Scene {
    test::SceneDoc doc;
    ClashSession session;
};

void load(const std::filesystem::path& file, Scene& s) {
    s.doc = read_scene(file);
    const auto p = s.doc.prepared();
    s.session.ingest(p.positions, p.vertex_ranges, p.indices, p.index_ranges, p.bounds);
}

// Each index goes to exactly one of three threads, in no fixed order across them. The joins must
// come before the return, since the threads refer to the local counter and the caller's body.
void threads_for(std::size_t n, const std::function<void(std::size_t)>& body) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 3; ++t)
        pool.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < n;) body(i);
        });
    for (auto& t : pool) t.join();
}

TEST(ClashScenes, EachSceneGivesExactlyItsExpectedRecords) {
    const auto files = scene_files();
    // An empty folder would otherwise let the loop pass without checking anything.
    ASSERT_GE(files.size(), 6u);
    for (const auto& f : files) {
        Scene s;
        load(f, s);
        SCOPED_TRACE(s.doc.name);
        const auto& rule = s.doc.rule;
        const auto got =
            s.session.run_rule_with_depth_floors(rule.group_a, s.doc.group_b(), rule.tolerance,
                                                 rule.clearance, rule.mode, rule.report_touch);
        // Sorts positions instead of records, so each record still finds its floor at the same
        // index in depth_floors.
        std::vector<std::size_t> order(got.records.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // A record may name its pair either way round, so (2, 1) and (1, 2) both give the key (1,
        // 2). The expected list is not sorted here and must already be in ascending key order.
        auto key = [&](std::size_t i) {
            const auto& r = got.records[i];
            return std::pair{std::min(r.a, r.b), std::max(r.a, r.b)};
        };
        std::sort(order.begin(), order.end(), [&](auto l, auto r) { return key(l) < key(r); });
        // Has to stop the test on a mismatch, because the loop below indexes the expected list by
        // record count.
        ASSERT_EQ(got.records.size(), s.doc.expected.size());
        for (std::size_t n = 0; n < order.size(); ++n) {
            const auto& r = got.records[order[n]];
            const auto& want = s.doc.expected[n];
            const std::uint32_t wa = want["a"], wb = want["b"];
            EXPECT_EQ(key(order[n]), (std::pair{std::min(wa, wb), std::max(wa, wb)}));
            EXPECT_EQ(int(r.status), want["status"].get<int>()) << r.a << "-" << r.b;
            EXPECT_EQ(int(r.distance_kind), want["distanceKind"].get<int>()) << r.a << "-" << r.b;
            const double d = want["distance"];
            // The allowance is relative above 1 and absolute below it: about 2.4e-7 for a distance
            // of 0.1, and 1.9e-6 for one of 8.
            EXPECT_LE(std::fabs(r.distance - d), 0x1p-22 * std::max(1.0, std::fabs(d)))
                << r.a << "-" << r.b << " got " << r.distance << " want " << d;
            EXPECT_EQ(got.depth_floors[order[n]].has_value(), r.status == kStatusHard);
        }
    }
}

TEST(ClashScenes, ParallelRunEqualsTheSerialRunOnEveryScene) {
    for (const auto& f : scene_files()) {
        // Two sessions, because a session keeps the meshes it has built, and a second run on the
        // same one would skip that work in parallel.
        Scene serial, parallel;
        load(f, serial);
        load(f, parallel);
        SCOPED_TRACE(serial.doc.name);
        const auto& r = serial.doc.rule;
        const auto gb = serial.doc.group_b();
        const auto a = serial.session.run_rule_with_depth_floors(
            r.group_a, gb, r.tolerance, r.clearance, r.mode, r.report_touch);
        const auto b = parallel.session.run_rule_with_depth_floors(
            r.group_a, gb, r.tolerance, r.clearance, r.mode, r.report_touch, threads_for);
        // Compared unsorted, so the parallel run must also return its records in the serial order.
        EXPECT_EQ(a.records, b.records);
        EXPECT_EQ(a.depth_floors, b.depth_floors);
    }
}

} // namespace
} // namespace tessik::clash
