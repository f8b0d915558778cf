/*
 * Turns a scene file into element meshes, a rule and the expected records. The elements pass
 * through the same preparation as real input before a session ingests them, and the expected
 * records stay as JSON for the test to compare.
 */
#pragma once
// Reads the generated scenes of tools/clash_scenes (tests/fixtures/scenes/*.json).

#include <tessik/clash/page.hpp>
#include <tessik/clash/reply.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tessik::test::paths {
extern const char* const source_dir;
}

namespace tessik::clash::test {

struct SceneDoc {
    std::string name;
    std::vector<reply::ElementMesh> elements; // model 0, express ids from 1, boxes from vertices
    page::RuleRequest rule;                   // group B empty: A against itself
    nlohmann::json expected;

    // Null and an empty list both end up as an empty vector, and both mean a self test here. A
    // session treats an empty group B that is present differently: it yields no pairs.
    std::optional<std::vector<std::uint32_t>> group_b() const {
        if (rule.group_b.empty()) return std::nullopt;
        return rule.group_b;
    }
    // Elements without indices are dropped here and later rows move up, while the rule's groups
    // hold row numbers. A scene must allow for that shift.
    reply::Prepared prepared() const { return reply::prepare_elements(elements); }
};

inline std::vector<std::filesystem::path> scene_files() {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(
             std::filesystem::path(tessik::test::paths::source_dir) /
             "engine/clash/tests/fixtures/scenes"))
        if (e.path().extension() == ".json") out.push_back(e.path());
    // Directory iteration has no specified order. Sorting makes scenes run in the same order
    // everywhere.
    std::sort(out.begin(), out.end());
    return out;
}

inline SceneDoc read_scene(const std::filesystem::path& file) {
    std::ifstream in(file);
    const auto doc = nlohmann::json::parse(in);
    SceneDoc s;
    s.name = doc["name"];
    std::uint32_t id = 1;
    for (const auto& e : doc["elements"]) {
        reply::ElementMesh m;
        m.express_id = id++;
        m.positions = e["positions"].get<std::vector<float>>();
        m.indices = e["indices"].get<std::vector<std::uint32_t>>();
        // Starting from infinities lets the first vertex set both ends. The box comes from the
        // values already narrowed to float, so it encloses exactly the stored vertices.
        float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
        for (std::size_t k = 0; k < m.positions.size(); ++k) {
            lo[k % 3] = std::min(lo[k % 3], m.positions[k]);
            hi[k % 3] = std::max(hi[k % 3], m.positions[k]);
        }
        m.box = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
        s.elements.push_back(std::move(m));
    }
    const auto& rule = doc["rule"];
    s.rule.group_a = rule["groupA"].get<std::vector<std::uint32_t>>();
    if (!rule["groupB"].is_null())
        s.rule.group_b = rule["groupB"].get<std::vector<std::uint32_t>>();
    s.rule.mode = rule["mode"];
    s.rule.tolerance = rule["tolerance"];
    s.rule.clearance = rule["clearance"];
    s.rule.report_touch = rule["reportTouch"];
    s.expected = doc["expected"];
    return s;
}

} // namespace tessik::clash::test
