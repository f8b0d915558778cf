// Real openings of the geometry regression set subtracted from their hosts through the mesh
// bridge, with the subtracting weld: every cut comes back closed and outward. Skipped when
// ../shared/ifc is absent.
#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <string>

#include "exact_topology.hpp"
#include "kernel/arrangement/boolean.hpp"
#include "kernel/mesh_bridge.hpp"
#include "kernel/signed_volume.hpp"
#include "product_meshes.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/geometry/kernel/budget.hpp"
#include "tessik/geometry/router/router.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;

using test::product_mesh;
using test::ref_at;

// Whether one of the product's body items is a boolean result. Such hosts come out of the
// boolean processor's own cuts; their openings are left to the boolean tests.
bool body_is_boolean(core::EntityDecoder& decoder, std::uint32_t id) {
    auto product = decoder.decode_by_id(id);
    if (!product) return false;
    auto ids_at = [&](std::uint32_t record, std::size_t index) {
        auto e = decoder.decode_by_id(record);
        if (!e) return std::vector<std::uint32_t>{};
        return e->get_refs(index).value_or(std::vector<std::uint32_t>{});
    };
    for (const std::uint32_t shape : product->get_refs(6).value_or(std::vector<std::uint32_t>{}))
        for (const std::uint32_t rep : ids_at(shape, 2))
            for (const std::uint32_t item : ids_at(rep, 3)) {
                auto e = decoder.decode_by_id(item);
                if (!e) continue;
                const auto v = e->ifc_type.variant();
                if (v == core::IfcType::IfcBooleanResult ||
                    v == core::IfcType::IfcBooleanClippingResult)
                    return true;
            }
    return false;
}

TEST(PlaneWeldRealOpenings, EveryCutOfAMissingSubtractionCaseIsClosedAndOutward) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::regex named(".*missing-?subtraction.*|.*wrong-subtraction.*", std::regex::icase);
    std::size_t files = 0, cuts = 0, changed = 0, skipped = 0;
    [[maybe_unused]] std::size_t unwelded_open = 0;
    for (const auto& path : test::shared_ifc_files("geometry-cases")) {
        if (!std::regex_match(path.filename().string(), named)) continue;
        ++files;
        const std::string text = test::read_file(path);
        core::EntityDecoder decoder(text);
        // Metres near the origin, as the processing pipeline sets the router up.
        router::GeometryRouter router;
        router.set_unit_scale(decoder.length_unit_scale());
        if (const auto rtc = router.detect_rtc_offset_for_file(text, decoder); rtc && rtc->needed)
            router.set_rtc_offset(rtc->offset);
        core::parser::EntityScanner scanner(text);
        while (const auto record = scanner.next_entity()) {
            if (record->keyword != "IFCRELVOIDSELEMENT") continue;
            auto rel = decoder.decode_at_with_id(record->id, record->start, record->end);
            if (!rel) continue;
            const auto host_id = ref_at(*rel, 4), opening_id = ref_at(*rel, 5);
            if (!host_id || !opening_id) continue;
            if (body_is_boolean(decoder, *host_id)) {
                ++skipped;
                continue;
            }
            const std::optional<Mesh> host = product_mesh(router, decoder, *host_id, nullptr);
            // Only closed operands can be cut; the others are counted.
            const std::optional<Mesh> opening =
                host ? product_mesh(router, decoder, *opening_id, &host->origin) : std::nullopt;
            if (!host || !opening || !exact_topology::strict_closed_mesh(*host) ||
                !exact_topology::strict_closed_mesh(*opening)) {
                ++skipped;
                continue;
            }
            const std::string where = path.filename().string() + " #" + std::to_string(*host_id) +
                                      " - #" + std::to_string(*opening_id);
            SCOPED_TRACE(where);
            namespace budget = kernel::budget;
            const budget::ThreadValues saved = budget::current_values();
            budget::load_values({});
            budget::begin();
            const kernel::mesh_bridge::SubtractResult cut =
                kernel::mesh_bridge::subtract_with_change(*host, *opening, true);
            budget::load_values(saved);
            ++cuts;
            EXPECT_FALSE(cut.refused);
            if (cut.refused) continue;
            changed += cut.changed;
            if (cut.mesh.is_empty()) continue;
            EXPECT_TRUE(exact_topology::strict_closed_mesh(cut.mesh));
            const kernel::Soup tris = kernel::mesh_bridge::mesh_to_tris(cut.mesh);
            EXPECT_GT(kernel::signed_volume::signed_volume6(tris), 0.0);
#ifndef __SANITIZE_ADDRESS__
            // The same cut without the weld, for the record (not in the slow sanitizer build):
            // the near-coplanar faces it leaves are what the weld removes.
            budget::load_values({});
            budget::begin();
            const kernel::Soup h =
                kernel::mesh_bridge::orient_outward(kernel::mesh_bridge::mesh_to_tris(*host));
            const kernel::Soup unwelded[] = {
                kernel::mesh_bridge::orient_outward(kernel::mesh_bridge::mesh_to_tris(*opening))};
            const auto raw =
                kernel::arrangement::boolean::difference_all_lenient_with_conformity(h, unwelded);
            budget::load_values(saved);
            unwelded_open += raw.refused || !exact_topology::strict_closed(raw.tris);
#endif
        }
    }
    std::cout << "missing-subtraction cases: " << files << " files, " << cuts << " cuts ("
              << skipped << " pairs without closed operands), " << changed << " changed";
#ifndef __SANITIZE_ADDRESS__
    std::cout << "; without the weld " << unwelded_open << " not closed";
#endif
    std::cout << "\n";
    EXPECT_GT(cuts, 0u);
}

} // namespace
