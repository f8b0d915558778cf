// Mapped items through the router's product entry point: occurrence transforms (a mirroring one
// included), nesting and cycle limits, the mapped-source cache (one meshing per source and router
// or file, never of a degraded source), meshing under an execution account, and type maps.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "accounted_run.hpp"
#include "exact_topology.hpp"
#include "kernel/exact_number.hpp"
#include "mesh_check/volume.hpp"
#include "mesh_fixtures.hpp"
#include "program/geometry_program.hpp"
#include "program/mapping.hpp"
#include "representation/mapped_transform.hpp"
#include "tessik/geometry/kernel/budget.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/router.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using router::processor::GeometryProcessor;
using T = core::IfcType;

constexpr std::string_view HEADER = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
                                    "FILE_NAME('','',(''),(''),'','','');\n"
                                    "FILE_SCHEMA(('IFC4X3_ADD2'));\nENDSEC;\nDATA;\n";

std::string fixture(std::string_view records) {
    return std::string(HEADER) + std::string(records) + "ENDSEC;\nEND-ISO-10303-21;\n";
}

// Meshes every IfcBlock as the unit cube and counts how often it is asked.
class CountingBlocks : public GeometryProcessor {
public:
    Result<Mesh> process(const core::DecodedEntity&, core::EntityDecoder&, const core::IfcSchema&,
                         tessellation::TessellationQuality) override {
        ++calls;
        return tessik::test::box({0, 0, 0}, {1, 1, 1});
    }
    std::vector<T> supported_types() const override { return {T(T::IfcBlock)}; }
    int calls = 0;
};

CountingBlocks& install(GeometryRouter& router) {
    auto p = std::make_unique<CountingBlocks>();
    CountingBlocks& ref = *p;
    router.register_with_origin(std::move(p), 1);
    return ref;
}

// The source map #15 holds one unit block; products place it with different operators.
constexpr std::string_view MAPPED = R"(#1=IFCCARTESIANPOINT((0.,0.,0.));
#2=IFCDIRECTION((0.,0.,1.));
#3=IFCAXIS2PLACEMENT3D(#1,$,$);
#4=IFCLOCALPLACEMENT($,#3);
#13=IFCBLOCK(#3,1.,1.,1.);
#14=IFCSHAPEREPRESENTATION($,'Body','CSG',(#13));
#15=IFCREPRESENTATIONMAP(#3,#14);
#16=IFCRIGHTCIRCULARCYLINDER(#3,1.,1.);
#17=IFCSHAPEREPRESENTATION($,'Body','CSG',(#13,#16));
#18=IFCREPRESENTATIONMAP(#3,#17);
#20=IFCDIRECTION((-1.,0.,0.));
#21=IFCCARTESIANPOINT((5.,0.,0.));
#22=IFCCARTESIANTRANSFORMATIONOPERATOR3D(#20,$,#21,1.,$);
#23=IFCMAPPEDITEM(#15,#22);
#24=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#23));
#25=IFCPRODUCTDEFINITIONSHAPE($,$,(#24));
#26=IFCBUILDINGELEMENTPROXY('0DWgwt6o1FOx7466fPk$j1',$,$,$,$,#4,#25,$,$);
#30=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#31,2.,$);
#31=IFCCARTESIANPOINT((0.,10.,0.));
#32=IFCMAPPEDITEM(#15,#30);
#33=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#32));
#34=IFCPRODUCTDEFINITIONSHAPE($,$,(#33));
#35=IFCBUILDINGELEMENTPROXY('0DWgwt6o1FOx7466fPk$j2',$,$,$,$,#4,#34,$,$);
#36=IFCMAPPEDITEM(#15,$);
#37=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#36));
#38=IFCPRODUCTDEFINITIONSHAPE($,$,(#37));
#39=IFCBUILDINGELEMENTPROXY('0DWgwt6o1FOx7466fPk$j3',$,$,$,$,#4,#38,$,$);
#40=IFCREPRESENTATIONMAP(#3,#41);
#41=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#42,#13));
#42=IFCMAPPEDITEM(#40,$);
#43=IFCMAPPEDITEM(#40,#30);
#44=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#43));
#45=IFCPRODUCTDEFINITIONSHAPE($,$,(#44));
#46=IFCBUILDINGELEMENTPROXY('0DWgwt6o1FOx7466fPk$j4',$,$,$,$,#4,#45,$,$);
#50=IFCMAPPEDITEM(#18,$);
#51=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#50));
#52=IFCPRODUCTDEFINITIONSHAPE($,$,(#51));
#53=IFCBUILDINGELEMENTPROXY('0DWgwt6o1FOx7466fPk$j5',$,$,$,$,#4,#52,$,$);
#60=IFCMAPPEDITEM(#61,$);
#61=IFCCARTESIANPOINT((1.,2.,3.));
#62=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#60));
#63=IFCPRODUCTDEFINITIONSHAPE($,$,(#62));
#64=IFCBUILDINGELEMENTPROXY('0DWgwt6o1FOx7466fPk$j6',$,$,$,$,#4,#63,$,$);
)";

struct Measured {
    double volume = 0;
    std::array<double, 3> lo{1e300, 1e300, 1e300};
    std::array<double, 3> hi{-1e300, -1e300, -1e300};
    std::size_t triangles = 0;
};

Measured measure(const std::vector<Mesh>& parts) {
    Measured m;
    for (const Mesh& mesh : parts) {
        m.volume += mesh_check::volume::signed_volume(mesh);
        m.triangles += mesh.triangle_count();
        for (std::size_t i = 0; i + 2 < mesh.positions.size(); i += 3)
            for (int a = 0; a < 3; ++a) {
                const double v = mesh.origin[a] + mesh.positions[i + a];
                m.lo[a] = std::min(m.lo[a], v);
                m.hi[a] = std::max(m.hi[a], v);
            }
    }
    return m;
}

Result<std::vector<Mesh>> mesh_product(GeometryRouter& router, core::EntityDecoder& decoder,
                                       std::uint32_t id) {
    return router.process_element_parts(*decoder.decode_by_id(id), decoder);
}

// The MAPPED model on a fresh router with the counting block processor.
class MappedModel : public ::testing::Test {
protected:
    const std::string bytes = fixture(MAPPED);
    core::EntityDecoder decoder{bytes};
    GeometryRouter router;
    CountingBlocks& blocks = install(router);

    Result<std::vector<Mesh>> mesh(std::uint32_t id) { return mesh_product(router, decoder, id); }
};

TEST_F(MappedModel, OperatorsPlaceTheSourceAndAMirrorStaysOutward) {
    const struct {
        std::uint32_t product;
        double volume;
        std::array<double, 3> lo, hi;
    } cases[] = {
        // Axis1 (-1, 0, 0) with the default Axis2 mirrors x about the operator's origin.
        {26, 1.0, {4, 0, 0}, {5, 1, 1}},
        {35, 8.0, {0, 10, 0}, {2, 12, 2}},
        {39, 1.0, {0, 0, 0}, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product);
        auto parts = mesh(c.product);
        ASSERT_TRUE(parts.has_value()) << parts.error().message();
        const Measured m = measure(*parts);
        EXPECT_NEAR(m.volume, c.volume, 1e-9);
        EXPECT_EQ(m.triangles, 12u);
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(m.lo[a], c.lo[a], 1e-6) << a;
            EXPECT_NEAR(m.hi[a], c.hi[a], 1e-6) << a;
        }
    }
    EXPECT_TRUE(router.take_unsupported_items().empty());
}

TEST_F(MappedModel, MirroredCubeIsClosedAndOutward) {
    auto parts = mesh(26);
    ASSERT_TRUE(parts.has_value()) << parts.error().message();
    ASSERT_EQ(parts->size(), 1u);
    const Mesh& mesh = parts->front();
    EXPECT_TRUE(exact_topology::strict_closed_mesh(mesh));
    // Six times the volume, exactly, over the origin-relative f32 positions: +1 m3, not -1.
    using kernel::ExactRational;
    ExactRational six;
    const auto at = [&](std::uint32_t v, int a) {
        return ExactRational(double(mesh.positions[3 * v + a]));
    };
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t p = mesh.indices[t], q = mesh.indices[t + 1], r = mesh.indices[t + 2];
        six += at(p, 0) * (at(q, 1) * at(r, 2) - at(q, 2) * at(r, 1)) -
               at(p, 1) * (at(q, 0) * at(r, 2) - at(q, 2) * at(r, 0)) +
               at(p, 2) * (at(q, 0) * at(r, 1) - at(q, 1) * at(r, 0));
    }
    EXPECT_TRUE(six == ExactRational(6.0));
    // Every normal points away from the cube's centre (4.5, 0.5, 0.5).
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        std::array<double, 3> centroid{0, 0, 0};
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a)
                centroid[a] += (mesh.origin[a] + mesh.positions[3 * mesh.indices[t + k] + a]) / 3;
        const std::uint32_t v = mesh.indices[t];
        const double along = (centroid[0] - 4.5) * mesh.normals[3 * v] +
                             (centroid[1] - 0.5) * mesh.normals[3 * v + 1] +
                             (centroid[2] - 0.5) * mesh.normals[3 * v + 2];
        EXPECT_GT(along, 0.0) << "triangle " << t / 3;
    }
}

TEST_F(MappedModel, ASelfMappingMapIsRefusedAtItsSecondEntry) {
    // #43 opens map #40, whose item #42 opens it once more; there #42 meets itself and is dropped,
    // and each of the two levels keeps its block.
    auto parts = mesh(46);
    ASSERT_TRUE(parts.has_value()) << parts.error().message();
    EXPECT_NEAR(measure(*parts).volume, 16.0, 1e-9);
    EXPECT_EQ(blocks.calls, 2);
    // The drop happened inside map #40's second expansion on this router, so it is not counted
    // again; and a source that lost an item is not kept.
    EXPECT_TRUE(router.take_unsupported_items().empty());
    EXPECT_EQ(router.local_mapped_sources(), 0u);
}

TEST_F(MappedModel, MalformedSourceEndsTheProductWithItsText) {
    // The MappingSource names a point, whose first attribute is no MappingOrigin placement.
    auto parts = mesh(64);
    ASSERT_FALSE(parts.has_value());
    EXPECT_EQ(parts.error().message(),
              "Geometry processing error: RepresentationMap MappingOrigin does not resolve");
}

// A chain of `depth` mapped items, each opening the next map, the last map holding a block.
std::string nested_chain(int depth) {
    std::string records = "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#3=IFCAXIS2PLACEMENT3D(#1,$,$);\n"
                          "#4=IFCLOCALPLACEMENT($,#3);\n#13=IFCBLOCK(#3,1.,1.,1.);\n";
    // Map k (id 1000 + 3k) is opened by mapped item 1002 + 3k; map k holds item k + 1.
    for (int k = 0; k < depth; ++k) {
        const int map = 1000 + 3 * k;
        const std::string inner =
            k + 1 < depth ? fmt::format("#{}", 1002 + 3 * (k + 1)) : std::string("#13");
        records += fmt::format("#{}=IFCREPRESENTATIONMAP(#3,#{});\n", map, map + 1);
        records += fmt::format(
            "#{}=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',({}));\n", map + 1, inner);
        records += fmt::format("#{}=IFCMAPPEDITEM(#{},$);\n", map + 2, map);
    }
    records += "#900=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#1002));\n"
               "#901=IFCPRODUCTDEFINITIONSHAPE($,$,(#900));\n"
               "#902=IFCBUILDINGELEMENTPROXY('0DWgwt6o1FOx7466fPk$j9',$,$,$,$,#4,#901,$,$);\n";
    return fixture(records);
}

TEST(MappedItems, NestingStopsAtThirtyTwoLevels) {
    for (const int depth : {32, 33, 200}) {
        SCOPED_TRACE(depth);
        const std::string bytes = nested_chain(depth);
        core::EntityDecoder decoder(bytes);
        GeometryRouter router;
        CountingBlocks& blocks = install(router);
        auto parts = mesh_product(router, decoder, 902);
        ASSERT_TRUE(parts.has_value()) << parts.error().message();
        const auto unsupported = router.take_unsupported_items();
        if (depth == 32) {
            EXPECT_NEAR(measure(*parts).volume, 1.0, 1e-9);
            EXPECT_EQ(blocks.calls, 1);
            EXPECT_TRUE(unsupported.empty());
        } else {
            // The 33rd mapped item is dropped; nothing below it is read.
            EXPECT_EQ(measure(*parts).volume, 0.0);
            EXPECT_EQ(blocks.calls, 0);
            ASSERT_EQ(unsupported.size(), 1u);
            EXPECT_EQ(unsupported.begin()->first, "IfcMappedItem");
        }
    }
}

TEST(MappedItems, ANestingRefusalStillClosesEveryLevel) {
    // The plain control over the 33-deep chain: 32 admissions, then the drop.
    const std::string bytes = nested_chain(33);
    core::EntityDecoder decoder(bytes);
    GeometryRouter router;
    install(router);
    auto control = program::MappingControl::plain(*decoder.decode_by_id(1002));
    ASSERT_TRUE(control.run(router, decoder).has_value());
    auto result = control.take_result();
    ASSERT_TRUE(result && result->has_value());
    // Every level closed: the 32 admitted ones each placed their (empty) source.
    EXPECT_EQ(control.open_levels(), 0u);
    EXPECT_EQ(control.budget().attempts(), 32u);
}

// Three products placing one source, meshed on `routers` routers in turn.
int meshings(int routers, bool shared, bool accounted, std::uint32_t product_a = 26,
             std::uint32_t product_b = 35, std::uint32_t product_c = 39) {
    const std::string bytes = fixture(MAPPED);
    core::EntityDecoder decoder(bytes);
    auto cache = GeometryRouter::new_mapped_item_cache();
    int calls = 0;
    for (int r = 0; r < routers; ++r) {
        GeometryRouter router;
        CountingBlocks& blocks = install(router);
        if (shared) router.enable_shared_mapped_item_cache(cache);
        for (std::uint32_t id : {product_a, product_b, product_c}) {
            auto parts = tessik::test::maybe_accounted(
                accounted, [&] { return mesh_product(router, decoder, id); });
            EXPECT_TRUE(parts.has_value()) << parts.error().message();
            if (parts && id != 53) {
                EXPECT_GT(measure(*parts).volume, 0.0) << id;
            }
        }
        calls += blocks.calls;
    }
    return calls;
}

TEST(MappedItems, ASourceIsMeshedOncePerRouterOrOncePerFile) {
    EXPECT_EQ(meshings(1, false, false), 1);
    EXPECT_EQ(meshings(2, false, false), 2);
    EXPECT_EQ(meshings(2, true, false), 1);
    // Under an execution account, with and without the file's cache attached, the products
    // still mesh and the source is still reused.
    EXPECT_EQ(meshings(2, false, true), 2);
    EXPECT_EQ(meshings(2, true, true), 1);
}

TEST(MappedItems, ASourceThatDroppedItemsIsNeverReused) {
    // Map #18 holds a block and a cylinder, which has no processor: each occurrence expands it
    // again, in the router's cache and in the file's.
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared);
        EXPECT_EQ(meshings(1, shared, false, 53, 53, 53), 3);
        EXPECT_EQ(meshings(1, shared, true, 53, 53, 53), 3);
    }
}

TEST(MappedItems, ASourceMeshedOnAnExhaustedKernelBudgetIsNeverReused) {
    namespace kb = kernel::budget;
    const std::uint64_t cap = kb::ELEM_CAP;
    const std::uint64_t count = kb::ELEM_COUNT;
    kb::ELEM_CAP = 0;
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared);
        EXPECT_EQ(meshings(1, shared, false), 3);
    }
    kb::ELEM_CAP = cap;
    kb::ELEM_COUNT = count;
}

// Map #72 holds a block and 40 occurrences of map #70, whose 2000 references to an item without
// a processor make every expansion after the first cost 2000 members: the 33rd is past 65536.
std::string over_budget_fixture() {
    std::string records = "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#3=IFCAXIS2PLACEMENT3D(#1,$,$);\n"
                          "#4=IFCLOCALPLACEMENT($,#3);\n#13=IFCBLOCK(#3,1.,1.,1.);\n"
                          "#16=IFCRIGHTCIRCULARCYLINDER(#3,1.,1.);\n"
                          "#70=IFCREPRESENTATIONMAP(#3,#71);\n#72=IFCREPRESENTATIONMAP(#3,#73);\n";
    std::string inner;
    for (int i = 0; i < 2000; ++i) inner += i ? ",#16" : "#16";
    records += "#71=IFCSHAPEREPRESENTATION($,'Body','CSG',(" + inner + "));\n";
    std::string outer = "#13";
    for (int i = 0; i < 40; ++i) {
        records += fmt::format("#{}=IFCMAPPEDITEM(#70,$);\n", 1000 + i);
        outer += fmt::format(",#{}", 1000 + i);
    }
    records += "#73=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(" + outer + "));\n" +
               "#74=IFCMAPPEDITEM(#72,$);\n"
               "#75=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#74));\n"
               "#76=IFCPRODUCTDEFINITIONSHAPE($,$,(#75));\n"
               "#77=IFCBUILDINGELEMENTPROXY('0DWgwt6o1FOx7466fPk$j7',$,$,$,$,#4,#76,$,$);\n";
    return fixture(records);
}

TEST(MappedItems, ARefusedMemberBudgetStopsExpansionKeepsTheGeometryAndNamesTheProduct) {
    const std::string bytes = over_budget_fixture();
    core::EntityDecoder decoder(bytes);
    GeometryRouter router;
    CountingBlocks& blocks = install(router);
    // The mapped item #74 as a product's control drives it, each reply recovered for #77 (the
    // product's own walk refuses this product before its mapped item is expanded).
    const core::DecodedEntity product = *decoder.decode_by_id(77);
    auto control = program::MappingControl::plain(*decoder.decode_by_id(74));
    for (;;) {
        const auto stage = control.stage();
        ASSERT_TRUE(stage.has_value());
        if (!*stage) break;
        auto value = control.execute(router, decoder);
        ASSERT_TRUE(value.has_value());
        value->recover(product);
        control.accept(std::move(*value), router);
    }
    auto result = control.take_result();
    ASSERT_TRUE(result && result->has_value()) << result->error().message();
    const auto& parts = std::get<std::vector<Mesh>>(**result);
    // The block met before the refusal stays; nothing is kept for reuse after it.
    EXPECT_NEAR(measure(parts).volume, 1.0, 1e-9);
    EXPECT_EQ(blocks.calls, 1);
    EXPECT_TRUE(control.stopped());
    EXPECT_EQ(router.local_mapped_sources(), 0u);
    auto [total, rows] = router.take_budget_refusal_report();
    EXPECT_EQ(total, 1u);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].budget, "logical Items members");
    EXPECT_EQ(rows[0].limit, 65536u);
    EXPECT_EQ(rows[0].reached, 1999u + 32 * 2000u);
    EXPECT_EQ(rows[0].product_id, 77u);
    EXPECT_EQ(rows[0].global_id, "0DWgwt6o1FOx7466fPk$j7");
    // The refusal's slot went with the reply that carried it.
    EXPECT_EQ(program::mapping_budget::refusal::live_refusals(), 0u);
}

TEST(MappedItems, ARefusalWithNoLevelOpenEndsTheControlWithTheBudgetText) {
    // The source's first expansion already repeats 65537 references.
    std::string inner;
    for (int i = 0; i < 65538; ++i) inner += i ? ",#16" : "#16";
    const std::string bytes =
        fixture("#1=IFCCARTESIANPOINT((0.,0.,0.));\n#3=IFCAXIS2PLACEMENT3D(#1,$,$);\n"
                "#16=IFCRIGHTCIRCULARCYLINDER(#3,1.,1.);\n#90=IFCREPRESENTATIONMAP(#3,#91);\n"
                "#91=IFCSHAPEREPRESENTATION($,'Body','CSG',(" +
                inner + "));\n#92=IFCMAPPEDITEM(#90,$);\n");
    core::EntityDecoder decoder(bytes);
    GeometryRouter router;
    auto control = program::MappingControl::plain(*decoder.decode_by_id(92));
    ASSERT_TRUE(control.run(router, decoder).has_value());
    auto result = control.take_result();
    ASSERT_TRUE(result && !result->has_value());
    EXPECT_EQ(result->error().message(),
              "Geometry processing error: Representation expansion exceeded the work budget of "
              "65536 levels or item references at #92");
    EXPECT_TRUE(control.stopped());
    EXPECT_EQ(control.budget().members(), 0u);
    auto [total, rows] = router.take_budget_refusal_report();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].reached, 65537u);
    EXPECT_FALSE(rows[0].product_id);
}

// Sub-mesh output under output instancing of product #35, placing the one-block map #15 with a
// scaling operator, and of #53, whose map #18 holds a block and an item without a processor.
TEST_F(MappedModel, StyledOutputKeepsEachItemOfTheSourceUnderItsOwnId) {
    // Output instancing on, with no source of this model in the map: no template candidates.
    auto map = std::make_shared<router::mapped::OutputInstancingMap>();
    (*map)[999] = router::mapped::InstancingEntry{2, 0};
    router.set_output_instancing_map(map);
    const processors::texture::TextureIndex textures;
    auto sub = router.process_element_with_submeshes_textured(*decoder.decode_by_id(35), decoder,
                                                              textures);
    ASSERT_TRUE(sub.has_value()) << sub.error().message();
    ASSERT_EQ(sub->size(), 1u);
    // The block's own id, not the mapped item's, and the operator's scale 2 baked in.
    EXPECT_EQ(sub->sub_meshes[0].geometry_id, 13u);
    EXPECT_NEAR(mesh_check::volume::signed_volume(sub->sub_meshes[0].mesh), 8.0, 1e-9);
    EXPECT_FALSE(sub->sub_meshes[0].mesh.instance);

    auto partial = router.process_element_with_submeshes_textured(*decoder.decode_by_id(53),
                                                                  decoder, textures);
    ASSERT_TRUE(partial.has_value()) << partial.error().message();
    ASSERT_EQ(partial->size(), 1u);
    EXPECT_EQ(partial->sub_meshes[0].geometry_id, 13u);
    const auto dropped = router.take_unsupported_items();
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped.begin()->first, "IfcRightCircularCylinder");
}

TEST_F(MappedModel, OneOccurrenceProducesTheTemplateTheOthersPlaceholders) {
    // Map #15 is placed by #23 (product #26) and #32 (product #35); #32 is designated.
    auto map = std::make_shared<router::mapped::OutputInstancingMap>();
    (*map)[15] = router::mapped::InstancingEntry{2, 32};
    router.set_output_instancing_map(map);
    router.enable_shared_mapped_item_cache(GeometryRouter::new_mapped_item_cache());
    const processors::texture::TextureIndex textures;

    auto placeholder = router.process_element_with_submeshes_textured(*decoder.decode_by_id(26),
                                                                      decoder, textures);
    ASSERT_TRUE(placeholder.has_value()) << placeholder.error().message();
    ASSERT_EQ(placeholder->size(), 1u);
    const SubMesh& empty = placeholder->sub_meshes[0];
    EXPECT_TRUE(empty.mesh.positions.empty());
    EXPECT_EQ(empty.geometry_id, 13u);
    ASSERT_TRUE(empty.mesh.instance);
    EXPECT_EQ(empty.mesh.instance->source_id, 15u);
    EXPECT_EQ(empty.mesh.instance->template_, 1);
    ASSERT_TRUE(empty.mesh.instance->mapping);
    // The mirroring operator's translation of 5 along x, row-major.
    EXPECT_EQ(empty.mesh.instance->mapping->e[3], 5.0);
    // The file keeps the source once, in source coordinates, for an orphaned placeholder.
    EXPECT_EQ(blocks.calls, 1);
    EXPECT_FALSE(*router.shared_mapped_source_needed(15));

    auto made = router.process_element_with_submeshes_textured(*decoder.decode_by_id(35), decoder,
                                                               textures);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    ASSERT_EQ(made->size(), 1u);
    EXPECT_NEAR(mesh_check::volume::signed_volume(made->sub_meshes[0].mesh), 8.0, 1e-9);
    // The designated occurrence expands the source itself.
    EXPECT_EQ(blocks.calls, 2);
}

TEST_F(MappedModel, WithoutOutputInstancingSubMeshesOfAMappedItemReuseTheSource) {
    const processors::texture::TextureIndex textures;
    for (std::uint32_t product : {26u, 35u, 39u}) {
        auto sub = router.process_element_with_submeshes_textured(*decoder.decode_by_id(product),
                                                                  decoder, textures);
        ASSERT_TRUE(sub.has_value()) << sub.error().message();
        ASSERT_EQ(sub->size(), 1u);
    }
    EXPECT_EQ(blocks.calls, 1);
}

TEST_F(MappedModel, AnAccountKeepsWhatTheRouterHolds) {
    auto account = resource::ExecutionAccount::create(resource::Limits::unlimited());
    auto parts = account.source_scope([&] { return mesh(39); });
    ASSERT_TRUE(parts.has_value()) << parts.error().message();
    // The router's copy of the source stays charged to the account, which its ledger keeps.
    EXPECT_GE(router.retained_accounts(), 1u);
    EXPECT_GT(account.used(core::Dimension::LiveBytes), 0u);
    EXPECT_EQ(router.local_mapped_sources(), 1u);
}

TEST_F(MappedModel, AStoppedAccountStopsTheMappedProduct) {
    auto account = resource::ExecutionAccount::create(resource::Limits::unlimited());
    account.cancel();
    auto parts = account.source_scope([&] { return mesh(39); });
    ASSERT_FALSE(parts.has_value());
    EXPECT_TRUE(std::holds_alternative<Error::Stopped>(parts.error().kind()))
        << parts.error().message();
    EXPECT_EQ(router.local_mapped_sources(), 0u);
}

TEST_F(MappedModel, TypeMapGivesTheSourceInItsOriginFrame) {
    const processors::texture::TextureIndex textures;
    auto parts = router.process_representation_map_for_product(
        *decoder.decode_by_id(15), *decoder.decode_by_id(39), decoder, textures);
    ASSERT_TRUE(parts.has_value()) << parts.error().message();
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_NEAR(mesh_check::volume::signed_volume(parts->front().mesh), 1.0, 1e-9);
}

// A program rooted in a mapping control is driven through the same request, execute and accept
// steps as any other, and finishes in its control's form only.
TEST_F(MappedModel, MappingRootsRunThroughTheProgramProtocol) {
    const processors::texture::TextureIndex textures;
    const core::DecodedEntity map = *decoder.decode_by_id(15);
    const core::DecodedEntity product = *decoder.decode_by_id(39);
    auto stepped = program::GeometryProgram::type_map_for_product(map, &textures, product);
    EXPECT_EQ(stepped.root_kind(), program::RootKind::Mapping);
    std::uint64_t steps = 0;
    for (;;) {
        auto request = stepped.request();
        ASSERT_TRUE(request.has_value());
        if (!*request) break;
        EXPECT_EQ((*request)->sequence, ++steps);
        EXPECT_EQ(stepped.request().error(), program::ProgramError::Outstanding);
        auto executed = stepped.execute(**request, router, decoder);
        ASSERT_TRUE(executed.has_value());
        EXPECT_EQ(stepped.execute(**request, router, decoder).error(),
                  program::ProgramError::AlreadyExecuted);
        ASSERT_TRUE(stepped.accept(std::move(*executed), router).has_value());
    }
    EXPECT_GT(steps, 1u);
    auto parts = std::move(stepped).drain_type_parts(router, decoder);
    ASSERT_TRUE(parts.has_value()) << parts.error().message();
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_NEAR(mesh_check::volume::signed_volume(parts->front().mesh), 1.0, 1e-9);

    // A type map does not complete as frame parts, and a plain mapping root not as type parts.
    auto typed = program::GeometryProgram::type_map_for_product(map, &textures, product);
    ASSERT_TRUE(typed.run(router, decoder).has_value());
    EXPECT_EQ(std::move(typed).finish_parts().error().message(),
              "Geometry processing error: this program does not complete as frame parts");
    auto plain = program::GeometryProgram::mapping(
        program::MappingControl::plain(*decoder.decode_by_id(36)));
    EXPECT_EQ(std::move(plain).drain_type_parts(router, decoder).error().message(),
              "Geometry processing error: this program does not complete as type parts");
    auto placed = program::GeometryProgram::mapping(
        program::MappingControl::plain(*decoder.decode_by_id(36)));
    ASSERT_TRUE(placed.run(router, decoder).has_value());
    auto meshes = std::move(placed).finish_parts();
    ASSERT_TRUE(meshes.has_value()) << meshes.error().message();
    ASSERT_FALSE(meshes->empty());

    // A router setting changed between two steps refuses the next one.
    auto bound = program::GeometryProgram::type_map_for_product(map, &textures, product);
    auto first = bound.request();
    ASSERT_TRUE(bound.accept(std::move(*bound.execute(**first, router, decoder)), router));
    router.set_rtc_offset({1.0, 0.0, 0.0});
    EXPECT_EQ(bound.run(router, decoder).error().message(),
              "Geometry processing error: geometry program protocol: WrongOwner");
}

TEST(MappedTransform, OriginAndTargetCompose) {
    const std::string bytes = fixture(R"(#1=IFCCARTESIANPOINT((1.,0.,0.));
#2=IFCAXIS2PLACEMENT3D(#1,$,$);
#3=IFCCARTESIANPOINT((0.,0.,0.));
#4=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#3,2.,$);
#5=IFCREPRESENTATIONMAP(#2,#9);
#6=IFCMAPPEDITEM(#5,#4);
#7=IFCAXIS2PLACEMENT3D(#3,$,$);
#8=IFCREPRESENTATIONMAP(#7,#9);
#10=IFCMAPPEDITEM(#8,$);
#11=IFCREPRESENTATIONMAP(#3,#9);
#12=IFCREPRESENTATIONMAP(#99,#9);
#13=IFCREPRESENTATIONMAP($,#9);
)");
    core::EntityDecoder decoder(bytes);
    using namespace representation::mapped_transform;
    // Scale 2 after the origin's (1, 0, 0): the map's (0, 0, 0) lands at (2, 0, 0).
    auto composed =
        mapped_item_local_transform(*decoder.decode_by_id(6), *decoder.decode_by_id(5), decoder);
    ASSERT_TRUE(composed.has_value()) << composed.error().message();
    ASSERT_TRUE(composed->has_value());
    EXPECT_EQ((**composed).e[12], 2.0);
    EXPECT_EQ((**composed).e[0], 2.0);
    // No target and an identity origin: the identity.
    auto identity =
        mapped_item_local_transform(*decoder.decode_by_id(10), *decoder.decode_by_id(8), decoder);
    ASSERT_TRUE(identity.has_value());
    EXPECT_FALSE(identity->has_value());
    const std::pair<std::uint32_t, const char*> refused[] = {
        {11, "Geometry processing error: RepresentationMap MappingOrigin is IfcCartesianPoint, "
             "not an IfcAxis2Placement"},
        {12, "Geometry processing error: RepresentationMap MappingOrigin does not resolve"},
    };
    for (const auto& [map, text] : refused) {
        auto frame = mapping_origin_frame(*decoder.decode_by_id(map), decoder);
        ASSERT_FALSE(frame.has_value());
        EXPECT_EQ(frame.error().message(), text);
    }
    auto none = mapping_origin_frame(*decoder.decode_by_id(13), decoder);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    placement::Matrix near;
    near.e[5] += 1e-13;
    EXPECT_TRUE(near_identity(near));
    near.e[5] += 1e-9;
    EXPECT_FALSE(near_identity(near));
}

} // namespace
