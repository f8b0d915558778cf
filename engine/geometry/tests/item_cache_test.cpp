// The router's item cache: content keys (what is keyed, what changes a key), one meshing per file
// through the shared content cache (under an execution account too, untagged and charged), no
// publication of a mesh made on an exhausted kernel budget or by stopped work, repeated failures
// reported once, and the local cache's sharing of equal meshes, with the file's cache too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "accounted_run.hpp"
#include "ifc_model.hpp"
#include "mesh_check/volume.hpp"
#include "mesh_fixtures.hpp"
#include "tessik/geometry/kernel/budget.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/item_cache.hpp"
#include "tessik/geometry/router/router.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using router::processor::GeometryProcessor;
using T = core::IfcType;
namespace ic = router::item_cache;

// Meshes every extrusion as the unit cube, counts the calls, and records one boolean failure per
// call when asked to.
class CountingExtrusions : public GeometryProcessor {
public:
    explicit CountingExtrusions(bool failing = false) : failing_(failing) {}
    Result<Mesh> process(const core::DecodedEntity&, core::EntityDecoder&, const core::IfcSchema&,
                         tessellation::TessellationQuality) override {
        ++calls;
        if (failing_) ++failures;
        return tessik::test::box({0, 0, 0}, {1, 1, 1});
    }
    std::vector<T> supported_types() const override { return {T(T::IfcExtrudedAreaSolid)}; }
    std::size_t bool_failure_count() const override { return failures; }
    void truncate_bool_failures_to(std::size_t count) override { failures = count; }
    int calls = 0;
    std::size_t failures = 0;

private:
    bool failing_;
};

CountingExtrusions& install(GeometryRouter& router, bool failing = false) {
    auto p = std::make_unique<CountingExtrusions>(failing);
    CountingExtrusions& ref = *p;
    router.register_with_origin(std::move(p), 1);
    return ref;
}

// #33 and #34 are the same extrusion written twice, down to their profiles and placements; #35
// is deeper. Products #42, #45 and #48 hold one each.
constexpr std::string_view EXTRUSIONS = R"(#1=IFCCARTESIANPOINT((0.,0.,0.));
#2=IFCDIRECTION((0.,0.,1.));
#3=IFCAXIS2PLACEMENT3D(#1,$,$);
#4=IFCLOCALPLACEMENT($,#3);
#5=IFCCARTESIANPOINT((0.,0.,0.));
#6=IFCDIRECTION((0.,0.,1.));
#7=IFCAXIS2PLACEMENT3D(#5,$,$);
#30=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,4.,2.);
#31=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,4.,2.);
#33=IFCEXTRUDEDAREASOLID(#30,#3,#2,3.);
#34=IFCEXTRUDEDAREASOLID(#31,#7,#6,3.);
#35=IFCEXTRUDEDAREASOLID(#30,#3,#2,5.);
#40=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#33));
#41=IFCPRODUCTDEFINITIONSHAPE($,$,(#40));
#42=IFCBUILDINGELEMENTPROXY('0DWgwt6o1FOx7466fPk$k1',$,$,$,$,#4,#41,$,$);
#43=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#34));
#44=IFCPRODUCTDEFINITIONSHAPE($,$,(#43));
#45=IFCBUILDINGELEMENTPROXY('0DWgwt6o1FOx7466fPk$k2',$,$,$,$,#4,#44,$,$);
#46=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#35));
#47=IFCPRODUCTDEFINITIONSHAPE($,$,(#46));
#48=IFCBUILDINGELEMENTPROXY('0DWgwt6o1FOx7466fPk$k3',$,$,$,$,#4,#47,$,$);
#50=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.)));
#51=IFCTRIANGULATEDFACESET(#50,$,$,((1,2,3)),$);
)";

constexpr ic::CacheKey ZERO{};

struct Model : tessik::test::IfcModel {
    Model() : IfcModel(std::string(EXTRUSIONS)) {}
    core::DecodedEntity item(std::uint32_t id) { return get(id); }
};

TEST(ItemCache, IdenticalContentUnderOtherIdsSharesOneKey) {
    Model m;
    GeometryRouter router;
    const auto a = ic::item_key(router, m.item(33), m.decoder, ZERO);
    const auto b = ic::item_key(router, m.item(34), m.decoder, ZERO);
    const auto deeper = ic::item_key(router, m.item(35), m.decoder, ZERO);
    ASSERT_TRUE(a && b && deeper);
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, *deeper);
    // The meshing parameters enter the key: the frame offset, the quality, the unit scale.
    EXPECT_NE(*a, *ic::item_key(router, m.item(33), m.decoder, {1, 0, 0}));
    GeometryRouter fine;
    fine.set_tessellation_quality(tessellation::TessellationQuality::High);
    EXPECT_NE(*a, *ic::item_key(fine, m.item(33), m.decoder, ZERO));
    GeometryRouter millimetres = GeometryRouter::with_scale(0.001);
    EXPECT_NE(*a, *ic::item_key(millimetres, m.item(33), m.decoder, ZERO));
    // A profile is not keyed; a face set only with the extra switch exactly "1".
    EXPECT_FALSE(ic::item_key(router, m.item(30), m.decoder, ZERO));
    const char* extra = std::getenv("TESSIK_DEDUP_EXTRA");
    EXPECT_EQ(ic::dedup_extra_enabled(), extra != nullptr && std::string_view(extra) == "1");
    EXPECT_EQ(ic::item_key(router, m.item(51), m.decoder, ZERO).has_value(),
              ic::dedup_extra_enabled());
}

// Products #42 and #45 meshed on `routers` routers in turn, under an account when asked.
int meshings(int routers, bool shared, bool accounted) {
    Model m;
    auto cache = GeometryRouter::new_dedup_cache();
    int calls = 0;
    for (int r = 0; r < routers; ++r) {
        GeometryRouter router;
        CountingExtrusions& extrusions = install(router);
        if (shared) router.enable_content_dedup_shared(cache);
        for (std::uint32_t id : {42u, 45u}) {
            auto parts = tessik::test::maybe_accounted(
                accounted, [&] { return router.process_element_parts(m.item(id), m.decoder); });
            EXPECT_TRUE(parts.has_value()) << parts.error().message();
            if (!parts) continue;
            double volume = 0;
            for (const Mesh& mesh : *parts) {
                volume += mesh_check::volume::signed_volume(mesh);
                // A product's mesh is never made an instancing template by the cache under an
                // account: it is delivered as its own meshing made it.
                if (accounted) {
                    EXPECT_FALSE(mesh.instance) << id;
                }
            }
            EXPECT_NEAR(volume, 1.0, 1e-9) << id;
            EXPECT_FALSE(resource::check_current());
        }
        calls += extrusions.calls;
    }
    return calls;
}

TEST(ItemCache, AnItemIsMeshedOncePerFileAlsoUnderAnAccount) {
    // Without the file's cache each router meshes each item, with or without an account.
    EXPECT_EQ(meshings(2, false, false), 4);
    EXPECT_EQ(meshings(2, false, true), 4);
    // With it, the first meshing serves both items on both routers; under an execution account
    // (as every product of the pipeline runs) just the same, nothing stopping.
    EXPECT_EQ(meshings(2, true, false), 1);
    EXPECT_EQ(meshings(2, true, true), 1);
}

TEST(ItemCache, AHitIsACopyOfThePublishedMeshTaggedWithItsTemplate) {
    Model m;
    GeometryRouter router;
    router.enable_content_dedup_shared(GeometryRouter::new_dedup_cache());
    install(router);
    auto first = ic::admit_item_cache(router, m.item(33), m.decoder, ZERO);
    auto* miss = std::get_if<ic::MissRecord>(&first);
    ASSERT_TRUE(miss != nullptr && miss->key);
    EXPECT_TRUE(miss->has_processor);
    const Mesh cube = tessik::test::box({0, 0, 0}, {1, 1, 1});
    const ic::TemplateRef reference{7, 9};
    const Mesh published = ic::publish_item_cache(router, m.item(33), *miss, Mesh(cube), reference);
    ASSERT_TRUE(published.instance);
    EXPECT_EQ(published.instance->key(), (u128{9} << 64) | 7);
    auto second = ic::admit_item_cache(router, m.item(34), m.decoder, ZERO);
    auto* hit = std::get_if<ic::Hit>(&second);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->mesh, published);
    EXPECT_EQ(hit->mesh.positions, cube.positions);
}

TEST(ItemCache, AMeshMadeOnAnExhaustedKernelBudgetIsHandedBackButNotKept) {
    Model m;
    GeometryRouter router;
    router.enable_content_dedup_shared(GeometryRouter::new_dedup_cache());
    auto admitted = ic::admit_item_cache(router, m.item(33), m.decoder, ZERO);
    const auto miss = std::get<ic::MissRecord>(admitted);
    namespace kb = kernel::budget;
    const std::uint64_t cap = kb::ELEM_CAP;
    kb::ELEM_CAP = 0;
    const Mesh back = ic::publish_item_cache(router, m.item(33), miss,
                                             tessik::test::box({0, 0, 0}, {1, 1, 1}), std::nullopt);
    kb::ELEM_CAP = cap;
    EXPECT_FALSE(back.positions.empty());
    EXPECT_TRUE(std::holds_alternative<ic::MissRecord>(
        ic::admit_item_cache(router, m.item(34), m.decoder, ZERO)));
    // An empty mesh is not kept either.
    (void)ic::publish_item_cache(router, m.item(33), miss, Mesh{}, std::nullopt);
    EXPECT_TRUE(std::holds_alternative<ic::MissRecord>(
        ic::admit_item_cache(router, m.item(34), m.decoder, ZERO)));
}

TEST(ItemCache, AMeshMadeByStoppedWorkIsHandedBackButNotKept) {
    Model m;
    GeometryRouter router;
    router.enable_content_dedup_shared(GeometryRouter::new_dedup_cache());
    const Mesh cube = tessik::test::box({0, 0, 0}, {1, 1, 1});
    resource::ExecutionAccount::create(resource::Limits::unlimited()).source_scope([&] {
        auto admitted = ic::admit_item_cache(router, m.item(33), m.decoder, ZERO);
        const auto miss = std::get<ic::MissRecord>(admitted);
        ASSERT_TRUE(miss.key);
        // The product is stopped (its time budget, a cancellation) after the item was meshed:
        // whatever it made may be cut short, and another product must not repeat it.
        (void)resource::stop(core::ProgramStop::cancelled());
        const Mesh back =
            ic::publish_item_cache(router, m.item(33), miss, Mesh(cube), ic::TemplateRef{1, 2});
        EXPECT_EQ(back, cube);
    });
    EXPECT_TRUE(std::holds_alternative<ic::MissRecord>(
        ic::admit_item_cache(router, m.item(34), m.decoder, ZERO)));
}

TEST(ItemCache, OneFailingGeometryReportsItsFailuresOnce) {
    Model m;
    GeometryRouter router;
    router.enable_content_dedup_shared(GeometryRouter::new_dedup_cache());
    CountingExtrusions& failing = install(router, true);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Each round publishes the same failing geometry: the second round's failure is cut.
        auto admitted = ic::admit_item_cache(router, m.item(33), m.decoder, ZERO);
        const auto miss = std::get<ic::MissRecord>(admitted);
        ++failing.failures;
        (void)ic::publish_item_cache(router, m.item(33), miss, Mesh{}, std::nullopt);
        EXPECT_EQ(failing.failures, 1u);
    }
}

TEST(ItemCache, FacetedBrepsPastTwentyThousandFacesAreNotSigned) {
    for (const std::uint64_t faces : {20000u, 20001u}) {
        SCOPED_TRACE(faces);
        std::string list;
        for (std::uint64_t f = 0; f < faces; ++f) {
            if (f != 0) list += ",";
            list += fmt::format("#{}", 100 + f);
        }
        tessik::test::IfcModel model("#10=IFCFACETEDBREP(#11);\n#11=IFCCLOSEDSHELL((" + list +
                                     "));\n");
        GeometryRouter router;
        EXPECT_EQ(ic::item_key(router, model.get(10), model.decoder, ZERO).has_value(),
                  faces == 20000);
    }
}

TEST(ItemCache, WithoutTheFileCacheAdmissionIsAMissWithoutKey) {
    Model m;
    GeometryRouter router;
    auto admitted = ic::admit_item_cache(router, m.item(33), m.decoder, ZERO);
    const auto* miss = std::get_if<ic::MissRecord>(&admitted);
    ASSERT_NE(miss, nullptr);
    EXPECT_FALSE(miss->key);
    // Publication then only hands the mesh back.
    const Mesh cube = tessik::test::box({0, 0, 0}, {1, 1, 1});
    EXPECT_EQ(ic::publish_item_cache(router, m.item(33), *miss, Mesh(cube), ic::TemplateRef{1, 2}),
              cube);
}

TEST(ItemCache, EqualMeshesShareOneLocalCopy) {
    GeometryRouter router;
    const Mesh cube = tessik::test::box({0, 0, 0}, {1, 1, 1});
    const auto a = router.get_or_cache_by_hash(Mesh(cube));
    const auto b = router.get_or_cache_by_hash(Mesh(cube));
    EXPECT_EQ(a.get(), b.get());
    Mesh moved = cube;
    moved.origin = {1, 0, 0};
    EXPECT_NE(router.get_or_cache_by_hash(std::move(moved)).get(), a.get());
    auto copy = ic::accept_local_item_cache(router, Mesh(cube));
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(*copy, cube);
}

// The file's cache keeps the very mesh the local cache keeps when the two are equal, so a large
// mesh is held once; a kept mesh that differs from the published one is never what a hit returns.
TEST(ItemCache, TheFileCacheSharesTheLocallyKeptMeshOnlyWhenEqual) {
    const Mesh cube = tessik::test::box({0, 0, 0}, {1, 1, 1});
    const Mesh other = tessik::test::box({0, 0, 0}, {2, 1, 1});
    for (const bool equal : {true, false}) {
        SCOPED_TRACE(equal);
        Model m;
        GeometryRouter router;
        router.enable_content_dedup_shared(GeometryRouter::new_dedup_cache());
        std::shared_ptr<const Mesh> kept;
        auto local = ic::accept_local_item_cache(router, Mesh(equal ? cube : other), &kept);
        ASSERT_TRUE(local.has_value());
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(*kept, *local);
        EXPECT_EQ(router.get_or_cache_by_hash(Mesh(*local)).get(), kept.get());

        auto admitted = ic::admit_item_cache(router, m.item(33), m.decoder, ZERO);
        const auto miss = std::get<ic::MissRecord>(admitted);
        const long holders = kept.use_count();
        (void)ic::publish_item_cache(router, m.item(33), miss, Mesh(cube), std::nullopt, kept);
        EXPECT_EQ(kept.use_count(), holders + (equal ? 1 : 0));
        auto again = ic::admit_item_cache(router, m.item(34), m.decoder, ZERO);
        const auto* hit = std::get_if<ic::Hit>(&again);
        ASSERT_NE(hit, nullptr);
        EXPECT_EQ(hit->mesh, cube);
    }
    // Without a local copy (an empty mesh is not kept) there is nothing to share.
    GeometryRouter router;
    std::shared_ptr<const Mesh> kept = std::make_shared<const Mesh>(cube);
    ASSERT_TRUE(ic::accept_local_item_cache(router, Mesh{}, &kept).has_value());
    EXPECT_EQ(kept, nullptr);
}

} // namespace
