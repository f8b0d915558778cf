// The prism strategy step on the walls of the geometry regression set whose names report missing
// or wrong subtractions and crashes: each host with openings, meshed plainly, and its openings'
// meshes as mesh cutters. Nothing crashes or hangs, and every host the step cuts stays closed.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tessik/core/parser/scanner.hpp"
#include "tessik/core/project_units/scales.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"
#include "tessik/geometry/program/execute.hpp"
#include "tessik/geometry/router/router.hpp"
#include "tessik/geometry/router/voids/strategy/prism.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;

bool names_a_subtraction_case(const std::string& name) {
    return name.find("missing-subtraction") != std::string::npos ||
           name.find("wrong-subtractions") != std::string::npos ||
           name.find("wall--segfault") != std::string::npos;
}

// Host express id to its openings' ids, from the IfcRelVoidsElement records.
std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>
voids_of(const std::string& text, core::EntityDecoder& decoder) {
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> out;
    core::parser::EntityScanner scanner(text);
    while (const auto record = scanner.next_entity()) {
        if (record->keyword != "IFCRELVOIDSELEMENT") continue;
        auto rel = decoder.decode_at_with_id(record->id, record->start, record->end);
        if (!rel || rel->attribute_count() < 6) continue;
        const auto* host = rel->get(4)->get_if<core::AttributeValue::EntityRef>();
        const auto* opening = rel->get(5)->get_if<core::AttributeValue::EntityRef>();
        if (host != nullptr && opening != nullptr) out[host->id].push_back(opening->id);
    }
    return out;
}

// The product's parts merged into one mesh; empty when it does not mesh.
Mesh mesh_of(router::GeometryRouter& router, core::EntityDecoder& decoder, std::uint32_t id) {
    Mesh out;
    auto entity = decoder.decode_by_id(id);
    if (!entity) return out;
    auto parts = router.process_element_parts(*entity, decoder);
    if (!parts) return out;
    for (Mesh& part : *parts) out.merge(std::move(part));
    return out;
}

CutterKind mesh_cutter(Mesh mesh) {
    const auto [lo, hi] = mesh.bounds();
    Vec3 mn{}, mx{};
    for (int k = 0; k < 3; ++k) {
        mn[k] = double(lo[k]) + mesh.origin[k];
        mx[k] = double(hi[k]) + mesh.origin[k];
    }
    return {MeshCutter{std::move(mesh), mn, mx, std::nullopt}};
}

TEST(PrismSamples, SubtractionCasesNeverCrashAndCutHostsStayClosed) {
    TESSIK_REQUIRE_SHARED_IFC();
    std::size_t files = 0, hosts = 0, cut = 0, continued = 0;
    for (const auto& path : tessik::test::shared_ifc_files("geometry-cases")) {
        const std::string name = path.filename().string();
        if (!names_a_subtraction_case(name)) continue;
#if defined(__SANITIZE_ADDRESS__)
        // Ten prisms cut one after another into this wall take seconds of ray casts in the
        // sanitizer build; the release build runs it.
        if (name.starts_with("793--")) continue;
#endif
        ++files;
        const std::string text = tessik::test::read_file(path);
        core::EntityDecoder decoder(text);
        // Metres, and relative to the model's centre when it lies far out, as the pipeline meshes.
        router::GeometryRouter router;
        const core::UnitScales units = core::UnitScales::resolve(text, std::nullopt, decoder);
        router.set_unit_scale(units.length_scale);
        decoder.seed_unit_scales(units.length_scale, units.plane_angle_factor);
        if (const auto rtc = router.detect_rtc_offset_for_file(text, decoder); rtc && rtc->needed)
            router.set_rtc_offset(rtc->offset);
        for (const auto& [host_id, openings] : voids_of(text, decoder)) {
            const Mesh host = mesh_of(router, decoder, host_id);
            if (host.is_empty()) continue;
            VoidContext context;
            for (const std::uint32_t opening : openings) {
                Mesh m = mesh_of(router, decoder, opening);
                if (!m.is_empty()) context.cutters.push_back(mesh_cutter(std::move(m)));
            }
            if (context.cutters.empty()) continue;
            context.merged_cutters = context.cutters;
            ++hosts;
            program::execute::Execution execution(2);
            const StrategyOutcome outcome =
                strategy::prism::try_cut(execution, host, context, host_id);
            const Mesh* result = nullptr;
            if (const auto* f = std::get_if<Finished>(&outcome)) {
                result = &f->mesh;
                ++cut;
            } else if (const auto* c = std::get_if<Continue>(&outcome)) {
                result = &c->host;
                ++continued;
                EXPECT_LT(c->context.merged_cutters.size(), context.merged_cutters.size());
            }
            if (result != nullptr)
                EXPECT_TRUE(mesh_check::closure::closed_enough_to_emit(*result))
                    << name << " #" << host_id;
        }
    }
    std::cout << "prism step on " << files << " files: " << hosts << " hosts, " << cut
              << " finished, " << continued << " partly cut\n";
    EXPECT_GT(files, 30u);
    EXPECT_GT(continued + cut, 0u);
}

} // namespace
