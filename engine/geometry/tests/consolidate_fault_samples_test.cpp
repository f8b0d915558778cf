// The regression set's walls, beams and slabs whose openings were once missed or cut wrong: each
// opening subtracted by the exact kernel from its host, and every closed cut consolidated into a
// closed mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "csg/clipping_processor.hpp"
#include "exact_topology.hpp"
#include "kernel/mesh_bridge.hpp"
#include "product_meshes.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/geometry/kernel/budget.hpp"
#include "tessik/geometry/router/router.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;

using test::product_mesh;

bool names_a_subtraction_fault(std::string name) {
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name.find("subtraction") != std::string::npos;
}

class ConsolidateFaultSamples : public ::testing::TestWithParam<std::size_t> {};

constexpr std::size_t SHARDS = 3;

// The sanitizer build leaves out openings of many triangles: a 504-triangle opening through a
// 12-triangle wall gives each wall triangle hundreds of constraints, about 25 s of instrumented
// kernel work for one cut (a second or two in an optimised build).
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t MAX_OPENING_TRIANGLES = 256;
#else
constexpr std::size_t MAX_OPENING_TRIANGLES = SIZE_MAX;
#endif

// Files are dealt to the shards in name order.
TEST_P(ConsolidateFaultSamples, ClosedCutsOfOpeningsConsolidateClosed) {
    TESSIK_REQUIRE_SHARED_IFC();
    std::size_t files = 0, cuts = 0, closed_cuts = 0, served_cuts = 0, seen = 0;
    for (const auto& path : tessik::test::shared_ifc_files("geometry-cases")) {
        if (!names_a_subtraction_fault(path.filename().string())) continue;
        if (seen++ % SHARDS != GetParam()) continue;
        SCOPED_TRACE(path.filename().string());
        ++files;
        const std::string text = tessik::test::read_file(path);
        core::EntityDecoder decoder(text);
        core::parser::EntityScanner scanner(text);
        router::GeometryRouter router;
        while (const auto record = scanner.next_entity()) {
            if (record->keyword != "IFCRELVOIDSELEMENT") continue;
            const auto rel = decoder.decode_at_with_id(record->id, record->start, record->end);
            if (!rel || rel->attribute_count() < 6) continue;
            const auto* host_ref = rel->get(4)->get_if<core::AttributeValue::EntityRef>();
            const auto* opening_ref = rel->get(5)->get_if<core::AttributeValue::EntityRef>();
            if (host_ref == nullptr || opening_ref == nullptr) continue;
            const std::optional<Mesh> host = product_mesh(router, decoder, host_ref->id, nullptr);
            if (!host) continue;
            const std::optional<Mesh> opening =
                product_mesh(router, decoder, opening_ref->id, &host->origin);
            if (!opening || opening->triangle_count() > MAX_OPENING_TRIANGLES) continue;
            kernel::budget::begin();
            const auto cut = kernel::mesh_bridge::subtract_with_change(*host, *opening, true);
            if (cut.refused || !cut.changed || !exact_topology::strict_closed_mesh(cut.mesh))
                continue;
            ++closed_cuts;
            csg::ClippingProcessor clipper;
            const Mesh out =
                clipper.consolidate_coplanar_with_unit_scale(Mesh(cut.mesh), router.unit_scale());
            EXPECT_TRUE(exact_topology::strict_closed_mesh(out)) << "opening #" << opening_ref->id;
            if (out.triangle_count() < cut.mesh.triangle_count()) ++cuts;
            // The same cut asked of the clipping processor, which consolidates what it returns.
            csg::ClippingProcessor service{{}, 1e-6, router.unit_scale()};
            kernel::budget::begin();
            csg::SubtractOutcome served = service.subtract_single(*host, *opening, true);
            if (const auto* changed = std::get_if<csg::Changed>(&served)) {
                ++served_cuts;
                EXPECT_TRUE(exact_topology::strict_closed_mesh(changed->mesh))
                    << "opening #" << opening_ref->id << " through the clipping processor";
            }
        }
    }
    std::cout << files << " files, " << closed_cuts << " closed cuts, " << cuts
              << " of them with fewer triangles after consolidation, " << served_cuts
              << " cut by the clipping processor\n";
    EXPECT_GT(files, 0u);
}

INSTANTIATE_TEST_SUITE_P(Shards, ConsolidateFaultSamples, ::testing::Range<std::size_t>(0, SHARDS));

} // namespace
