// Every host with openings in the sample models, meshed through the router and cut by the void
// cascade with its openings as mesh cutters: no crash, finite output, and no host left uncut
// without a recorded reason (a boolean failure, openings that miss the host or are below the
// minimum cutter volume). Sharded by file;
// skipped when ../shared/ifc is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "product_meshes.hpp"
#include "program/execute.hpp"
#include "router/voids/malformed_opening_repair.hpp"
#include "router/voids/prism_cut/driver.hpp"
#include "router/voids/synthesis/box_cutters.hpp"
#include "stand_ins.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/geometry/router/router.hpp"
#include "tessik/geometry/router/voids/voids.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using router::voids::CutterKind;
using router::voids::MeshCutter;
using router::voids::VoidContext;

constexpr int SHARDS = 8;
constexpr std::uint8_t MEDIUM = 2;
[[maybe_unused]] constexpr std::size_t MAX_SANITIZED_OPENINGS = 8;
constexpr bool KERNEL_STAND_IN = stand_ins::listed("csg::ClippingProcessor::subtract_single");

using test::product_mesh;
using test::ref_at;

const std::vector<std::filesystem::path>& sample_files() {
    static const std::vector<std::filesystem::path> files = [] {
        std::vector<std::filesystem::path> out;
        for (const auto& path : test::shared_ifc_files("geometry-cases"))
            if (test::read_file(path).find("IFCOPENINGELEMENT") != std::string::npos)
                out.push_back(path);
        for (const char* folder : {"real-models", "samples-ifc4x3"})
            for (const auto& path : test::shared_ifc_files(folder)) out.push_back(path);
        return out;
    }();
    return files;
}

bool boxes_overlap(const Mesh& a, const Mesh& b) {
    const auto [alo, ahi] = a.bounds();
    const auto [blo, bhi] = b.bounds();
    for (std::size_t k = 0; k < 3; ++k)
        if (ahi[k] < blo[k] || bhi[k] < alo[k]) return false;
    return true;
}

class RealOpenings : public ::testing::TestWithParam<int> {};

TEST_P(RealOpenings, EveryHostIsCutOrHasARecordedReason) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::vector<std::filesystem::path>& files = sample_files();
    std::size_t hosts = 0, cut = 0, reasoned = 0;
    double slowest = 0.0, slowest_cut = 0.0;
    for (std::size_t f = GetParam(); f < files.size(); f += SHARDS) {
        const std::string text = test::read_file(files[f]);
        if (text.find("IFCRELVOIDSELEMENT") == std::string::npos) continue;
        const auto start = std::chrono::steady_clock::now();
        core::EntityDecoder decoder(text);
        router::GeometryRouter router;
        router.set_unit_scale(decoder.length_unit_scale());
        if (const auto rtc = router.detect_rtc_offset_for_file(text, decoder); rtc && rtc->needed)
            router.set_rtc_offset(rtc->offset);
        std::map<std::uint32_t, std::vector<std::uint32_t>> openings;
        core::parser::EntityScanner scanner(text);
        while (const auto record = scanner.next_entity()) {
            if (record->keyword != "IFCRELVOIDSELEMENT") continue;
            auto rel = decoder.decode_at_with_id(record->id, record->start, record->end);
            if (!rel) continue;
            const auto host_id = ref_at(*rel, 4), opening_id = ref_at(*rel, 5);
            if (host_id && opening_id) openings[*host_id].push_back(*opening_id);
        }
        for (const auto& [host_id, opening_ids] : openings) {
            const std::optional<Mesh> host = product_mesh(router, decoder, host_id, nullptr);
            if (!host || host->indices.size() < 12) continue;
            VoidContext context;
            bool any_overlap = false;
            for (const std::uint32_t id : opening_ids) {
                const std::optional<Mesh> opening =
                    product_mesh(router, decoder, id, &host->origin);
                if (!opening || opening->indices.empty()) continue;
                any_overlap = any_overlap || boxes_overlap(*host, *opening);
                const auto [lo, hi] = opening->bounds();
                context.cutters.push_back({MeshCutter{
                    *opening, {lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}, std::nullopt}});
            }
            if (context.cutters.empty()) continue;
#ifdef __SANITIZE_ADDRESS__
            // Hosts with many openings take seconds per host even in the Release build (the prism
            // cut's cap triangulation, the exact kernel); the Release run covers them.
            if (context.cutters.size() > MAX_SANITIZED_OPENINGS) continue;
#endif
            context.merged_cutters =
                router::voids::synthesis::merge_rectangular_openings(context.cutters);
            SCOPED_TRACE(files[f].filename().string() + " #" + std::to_string(host_id));
            ++hosts;
            program::execute::Execution execution(MEDIUM);
            const auto cut_start = std::chrono::steady_clock::now();
            auto [result, events] =
                router::voids::cut_host_in_transaction(execution, Mesh(*host), context, host_id);
            const double cut_seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - cut_start).count();
            slowest_cut = std::max(slowest_cut, cut_seconds);
            EXPECT_TRUE(std::all_of(result.positions.begin(), result.positions.end(),
                                    [](float v) { return std::isfinite(v); }));
            // A step that cut only some openings hands the partly cut host on, so the last host
            // cut record may show no change of its own.
            bool changed = result.indices.size() != host->indices.size(), failures = false;
            const program::effects::EffectSet effects = execution.take_effects();
            for (const auto& e : effects.effects()) {
                if (const auto* c = std::get_if<program::effects::HostCutEffect>(&e.payload))
                    changed = changed || c->triangles_after != c->triangles_before;
                changed = changed ||
                          std::holds_alternative<program::effects::VoidConsumedHost>(e.payload);
                failures =
                    failures || std::holds_alternative<program::effects::HostFailures>(e.payload);
            }
            // While the clipping service is a stand-in, the finish's re-cut of malformed
            // openings cannot cut and records nothing of its own.
            const bool malformed_only =
                KERNEL_STAND_IN &&
                std::all_of(context.cutters.begin(), context.cutters.end(), [](const auto& c) {
                    return router::voids::malformed_opening_repair::opening_obb_if_malformed(
                               std::get<MeshCutter>(c.value).mesh)
                        .has_value();
                });
            // Openings below the minimum cutter volume of the quality are never cut.
            const bool too_small =
                std::all_of(context.cutters.begin(), context.cutters.end(), [](const auto& c) {
                    const auto& m = std::get<MeshCutter>(c.value);
                    return (m.max[0] - m.min[0]) * (m.max[1] - m.min[1]) * (m.max[2] - m.min[2]) <
                           router::voids::prism_cut::volume_floor(MEDIUM);
                });
            const bool reason = failures || !any_overlap || malformed_only || too_small;
            cut += changed;
            reasoned += !changed && reason;
            EXPECT_TRUE(changed || reason) << "uncut without a reason";
        }
        slowest = std::max(
            slowest,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::cout << "shard " << GetParam() << ": " << hosts << " hosts, " << cut << " cut, "
              << reasoned << " uncut with a recorded reason; slowest file " << slowest
              << " s, slowest host cut " << slowest_cut << " s\n";
}

INSTANTIATE_TEST_SUITE_P(Shards, RealOpenings, ::testing::Range(0, SHARDS));

} // namespace
