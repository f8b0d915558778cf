// The sample models of revolved, swept-disk, tapered, surface-curve and structural items meshed
// product by product through the router: closed, outward and finite; and the broken reinforcing-bar
// cases of the geometry regression set each mesh or fail with an error, never with a non-finite
// vertex.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>

#include "mesh_expectations.hpp"
#include "sample_products.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/geometry/router/router.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using tessellation::TessellationQuality;

struct Meshed {
    std::size_t products = 0;
    std::size_t meshes = 0;
    std::size_t failures = 0;
    // Products refused only because they are mapped items, which this router does not place.
    std::size_t mapped = 0;
};

constexpr std::string_view MAPPED_REFUSAL =
    "Geometry processing error: Unsupported representation type: IfcMappedItem";

// Every product of the file through the router; `check` sees each non-empty part.
template <class Check>
Meshed mesh_products(const std::filesystem::path& path, Check check) {
    const std::string text = tessik::test::read_file(path);
    core::EntityDecoder decoder(text);
    router::GeometryRouter router;
    Meshed out;
    for (const auto& product : tessik::test::products_of(decoder, text)) {
        ++out.products;
        auto parts = router.process_element_parts(product, decoder);
        if (!parts) {
            if (parts.error().message() == MAPPED_REFUSAL) {
                ++out.mapped;
                continue;
            }
            ++out.failures;
            std::cout << path.filename().string() << " #" << product.id << ": "
                      << parts.error().message() << "\n";
            continue;
        }
        for (const Mesh& part : *parts) {
            if (part.is_empty()) continue;
            ++out.meshes;
            check(part, path.filename().string() + " #" + std::to_string(product.id));
        }
    }
    return out;
}

// Every record of `keyword` in the file meshed by its built-in processor; the meshes are counted
// and checked, the errors printed and, unless `may_fail`, failed.
template <class Check>
std::size_t mesh_items(const std::filesystem::path& path, std::string_view keyword, Check check,
                       bool may_fail = false) {
    const std::string text = tessik::test::read_file(path);
    core::EntityDecoder decoder(text);
    core::parser::EntityScanner scanner(text);
    std::size_t items = 0;
    while (const auto record = scanner.next_entity()) {
        if (record->keyword != keyword) continue;
        auto item = decoder.decode_at_with_id(record->id, record->start, record->end);
        if (!item) continue;
        auto processor = router::processor::builtin_processor(item->ifc_type, core::IfcSchema{});
        if (!processor) continue;
        const auto mesh =
            processor->process(*item, decoder, core::IfcSchema{}, TessellationQuality::Medium);
        const std::string what = path.filename().string() + " #" + std::to_string(record->id);
        if (!mesh) {
            EXPECT_TRUE(may_fail) << what << ": " << mesh.error().message();
            std::cout << what << ": " << mesh.error().message() << "\n";
            continue;
        }
        ++items;
        check(*mesh, what);
    }
    return items;
}

TEST(SampleSweptSolids, RevolvedAndReinforcingSamplesAreClosedAndOutward) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto closed_outward = [](const Mesh& m, const std::string& what) {
        tessik::test::expect_closed_outward(m, what);
    };
    const struct {
        const char* file;
        const char* keyword;
    } samples[] = {
        {"beam-revolved-solid.ifc", "IFCREVOLVEDAREASOLID"},
        {"reinforcing-stirrup.ifc", "IFCSWEPTDISKSOLID"},
        {"reinforcing-assembly.ifc", "IFCSWEPTDISKSOLID"},
    };
    for (const auto& sample : samples) {
        const auto path = tessik::test::shared_ifc_dir() / "samples-ifc4x3" / sample.file;
        EXPECT_GE(mesh_items(path, sample.keyword, closed_outward), 1u) << sample.file;
        // Placed in the world, the products stay closed and outward.
        const auto meshed = mesh_products(path, closed_outward);
        EXPECT_EQ(meshed.failures, 0u) << sample.file;
        EXPECT_EQ(meshed.meshes + meshed.mapped, meshed.products) << sample.file;
    }
}

TEST(SampleSweptSolids, ColumnsOfTrimmedCurveProfilesAreClosed) {
    TESSIK_REQUIRE_SHARED_IFC();
    // SemiCircle, CurviLinearTriangle and PartialEllipse, whose profile has a line trimmed
    // against its direction.
    for (const char* file :
         {"curve-parameters-in-degrees.ifc", "curve-parameters-in-radians.ifc"}) {
        const auto meshed =
            mesh_products(tessik::test::shared_ifc_dir() / "samples-ifc4x3" / file,
                          [](const Mesh& m, const std::string& what) {
                              tessik::test::expect_closed_outward(m, what);
                              // Every edge twice, once each way: no wall doubled back.
                              EXPECT_EQ(mesh_check::closure::undirected_defect_count(m), 0u)
                                  << what;
                          });
        EXPECT_EQ(meshed.meshes, 3u) << file;
        EXPECT_EQ(meshed.failures, 0u) << file;
    }
}

bool names_a_bar(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name.find("reinforcingbar") != std::string::npos ||
           name.find("rebar") != std::string::npos || name.find("sweptdisk") != std::string::npos;
}

TEST(SampleSweptSolids, BrokenBarCasesMeshOrFailWithoutNonFiniteVertices) {
    TESSIK_REQUIRE_SHARED_IFC();
    std::size_t files = 0, meshes = 0;
    for (const auto& path : tessik::test::shared_ifc_files("geometry-cases")) {
        if (!names_a_bar(path.filename().string())) continue;
        ++files;
        const auto sound = [](const Mesh& m, const std::string& what) {
            tessik::test::expect_finite(m, what);
            EXPECT_EQ(m.indices.size() % 3, 0u) << what;
            for (std::uint32_t i : m.indices) ASSERT_LT(i, m.vertex_count()) << what;
        };
        const auto meshed = mesh_products(path, sound);
        meshes += mesh_items(path, "IFCSWEPTDISKSOLID", sound, true);
        std::cout << path.filename().string() << ": " << meshed.products << " products, "
                  << meshed.meshes << " meshes, " << meshed.failures << " failures, "
                  << meshed.mapped << " mapped\n";
        meshes += meshed.meshes;
    }
    EXPECT_GE(files, 30u);
    EXPECT_GT(meshes, 0u);
}

TEST(SampleSweptSolids, SurfaceCurveAndFixedReferenceSweepsMesh) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto closed_outward = [](const Mesh& m, const std::string& what) {
        tessik::test::expect_closed_outward(m, what);
    };
    const auto fixed =
        tessik::test::shared_ifc_dir() / "samples-ifc4x3" / "fixed-reference-swept-area-solid.ifc";
    // Its directrix is a gradient curve, trimmed by length along it. The alignment gets its
    // strip body beside the element.
    EXPECT_EQ(mesh_items(fixed, "IFCFIXEDREFERENCESWEPTAREASOLID", closed_outward), 1u);
    const auto meshed = mesh_products(fixed, [](const Mesh& m, const std::string& what) {
        tessik::test::expect_finite(m, what);
    });
    EXPECT_EQ(meshed.failures, 0u);
    EXPECT_EQ(meshed.meshes, 2u);

    // The ground beam of the real model: three derived profiles along a polyline on a plane.
    const auto real = tessik::test::shared_ifc_dir() / "real-models" /
                      "ISSUE_171_IfcSurfaceCurveSweptAreaSolid.ifc";
    const auto finite = [](const Mesh& m, const std::string& what) {
        tessik::test::expect_finite(m, what);
    };
    EXPECT_EQ(mesh_items(real, "IFCSURFACECURVESWEPTAREASOLID", finite), 7u);
    const std::string text = tessik::test::read_file(real);
    core::EntityDecoder decoder(text);
    auto footing = decoder.decode_by_id(2671);
    ASSERT_TRUE(footing);
    router::GeometryRouter router;
    auto parts = router.process_element_parts(*footing, decoder);
    ASSERT_TRUE(parts) << parts.error().message();
    std::size_t triangles = 0;
    for (const Mesh& part : *parts) triangles += part.indices.size() / 3;
    EXPECT_GT(triangles, 0u);
}

TEST(SampleSweptSolids, StructuralAndVaryingPathSamplesMeshEveryProduct) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto finite = [](const Mesh& m, const std::string& what) {
        tessik::test::expect_finite(m, what);
    };
    // Structural members are drawn as ribbons of their edges; the beam follows swept paths.
    const struct {
        const char* file;
        std::size_t meshes;
    } samples[] = {
        {"structural-curve-member.ifc", 2},
        {"beam-varying-extrusion-paths.ifc", 2},
    };
    for (const auto& sample : samples) {
        const auto meshed =
            mesh_products(tessik::test::shared_ifc_dir() / "samples-ifc4x3" / sample.file, finite);
        EXPECT_EQ(meshed.failures, 0u) << sample.file;
        EXPECT_GE(meshed.meshes, sample.meshes) << sample.file;
    }
}

} // namespace
