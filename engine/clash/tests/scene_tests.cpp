// The generated scenes of tools/clash_scenes, each with the records worked out from its geometry.

#include <tessik/clash/session.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tessik::test::paths {
extern const char* const source_dir;
}

namespace tessik::clash {
namespace {

namespace fs = std::filesystem;

struct Scene {
    std::string name;
    ClashSession session;
    std::vector<std::uint32_t> group_a;
    std::optional<std::vector<std::uint32_t>> group_b;
    std::uint8_t mode = 0;
    double tolerance = 0, clearance = 0;
    bool report_touch = false;
    nlohmann::json expected;
};

std::vector<fs::path> scene_files() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(fs::path(tessik::test::paths::source_dir) /
                                                "engine/clash/tests/fixtures/scenes"))
        if (e.path().extension() == ".json") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

void load(const fs::path& file, Scene& s) {
    std::ifstream in(file);
    const auto doc = nlohmann::json::parse(in);
    s.name = doc["name"];
    std::vector<float> pos, bounds;
    std::vector<std::uint32_t> vr, idx, ir;
    for (const auto& e : doc["elements"]) {
        const auto p = e["positions"].get<std::vector<float>>();
        const auto i = e["indices"].get<std::vector<std::uint32_t>>();
        vr.insert(vr.end(), {std::uint32_t(pos.size()), std::uint32_t(p.size())});
        ir.insert(ir.end(), {std::uint32_t(idx.size()), std::uint32_t(i.size())});
        float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
        for (std::size_t k = 0; k < p.size(); ++k) {
            lo[k % 3] = std::min(lo[k % 3], p[k]);
            hi[k % 3] = std::max(hi[k % 3], p[k]);
        }
        bounds.insert(bounds.end(), {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]});
        pos.insert(pos.end(), p.begin(), p.end());
        idx.insert(idx.end(), i.begin(), i.end());
    }
    s.session.ingest(pos, vr, idx, ir, bounds);
    const auto& rule = doc["rule"];
    s.group_a = rule["groupA"].get<std::vector<std::uint32_t>>();
    if (!rule["groupB"].is_null()) s.group_b = rule["groupB"].get<std::vector<std::uint32_t>>();
    s.mode = rule["mode"];
    s.tolerance = rule["tolerance"];
    s.clearance = rule["clearance"];
    s.report_touch = rule["reportTouch"];
    s.expected = doc["expected"];
}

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
    ASSERT_GE(files.size(), 6u);
    for (const auto& f : files) {
        Scene s;
        load(f, s);
        SCOPED_TRACE(s.name);
        const auto got = s.session.run_rule_with_depth_floors(s.group_a, s.group_b, s.tolerance,
                                                              s.clearance, s.mode, s.report_touch);
        std::vector<std::size_t> order(got.records.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        auto key = [&](std::size_t i) {
            const auto& r = got.records[i];
            return std::pair{std::min(r.a, r.b), std::max(r.a, r.b)};
        };
        std::sort(order.begin(), order.end(), [&](auto l, auto r) { return key(l) < key(r); });
        ASSERT_EQ(got.records.size(), s.expected.size());
        for (std::size_t n = 0; n < order.size(); ++n) {
            const auto& r = got.records[order[n]];
            const auto& want = s.expected[n];
            const std::uint32_t wa = want["a"], wb = want["b"];
            EXPECT_EQ(key(order[n]), (std::pair{std::min(wa, wb), std::max(wa, wb)}));
            EXPECT_EQ(int(r.status), want["status"].get<int>()) << r.a << "-" << r.b;
            EXPECT_EQ(int(r.distance_kind), want["distanceKind"].get<int>()) << r.a << "-" << r.b;
            const double d = want["distance"];
            EXPECT_LE(std::fabs(r.distance - d), 0x1p-22 * std::max(1.0, std::fabs(d)))
                << r.a << "-" << r.b << " got " << r.distance << " want " << d;
            EXPECT_EQ(got.depth_floors[order[n]].has_value(), r.status == kStatusHard);
        }
    }
}

TEST(ClashScenes, ParallelRunEqualsTheSerialRunOnEveryScene) {
    for (const auto& f : scene_files()) {
        Scene serial, parallel;
        load(f, serial);
        load(f, parallel);
        SCOPED_TRACE(serial.name);
        const auto a = serial.session.run_rule_with_depth_floors(serial.group_a, serial.group_b,
                                                                 serial.tolerance, serial.clearance,
                                                                 serial.mode, serial.report_touch);
        const auto b = parallel.session.run_rule_with_depth_floors(
            serial.group_a, serial.group_b, serial.tolerance, serial.clearance, serial.mode,
            serial.report_touch, threads_for);
        EXPECT_EQ(a.records, b.records);
        EXPECT_EQ(a.depth_floors, b.depth_floors);
    }
}

} // namespace
} // namespace tessik::clash
