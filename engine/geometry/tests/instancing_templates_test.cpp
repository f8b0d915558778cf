// The router's instancing templates: which representations may become templates, which
// occurrence is granted the template (designated, or first on the router in batch-local mode,
// charged under an account), placeholders and retagging, and the source copies kept for baking
// orphaned occurrences.
#include <gtest/gtest.h>

#include "ifc_model.hpp"
#include "mesh_fixtures.hpp"
#include "tessik/geometry/kernel/budget.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/router.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using router::mapped::InstancingEntry;
using router::mapped::OutputInstancingMap;

// The cases lean on small differences: #14 holds one block, #17 lists that same block twice, #21
// holds a mapped item, #22 names #99, which the text never defines, and #23 ends before its Items
// argument.
constexpr std::string_view REPRESENTATIONS = R"(#1=IFCCARTESIANPOINT((0.,0.,0.));
#3=IFCAXIS2PLACEMENT3D(#1,$,$);
#13=IFCBLOCK(#3,1.,1.,1.);
#14=IFCSHAPEREPRESENTATION($,'Body','CSG',(#13));
#15=IFCREPRESENTATIONMAP(#3,#14);
#17=IFCSHAPEREPRESENTATION($,'Body','CSG',(#13,#13));
#20=IFCMAPPEDITEM(#15,$);
#21=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#20));
#22=IFCSHAPEREPRESENTATION($,'Body','CSG',(#99));
#23=IFCSHAPEREPRESENTATION($,'Body','CSG');
)";

// Keyed by source id. The first number is how often the source is placed, the second the product
// designated to carry its template: source 15 is placed three times with product 501 designated,
// source 16 only once. Sources absent from the map, such as 17 and 99, are cases of their own in
// the tests.
std::shared_ptr<const OutputInstancingMap> instancing_map() {
    auto map = std::make_shared<OutputInstancingMap>();
    (*map)[15] = InstancingEntry{3, 501};
    (*map)[16] = InstancingEntry{1, 502};
    return map;
}

TEST(InstancingTemplates, OnlyASingleItemPlacedManyTimesIsACandidate) {
    tessik::test::IfcModel m{std::string(REPRESENTATIONS)};
    GeometryRouter router;
    // This is the call that succeeds in the first row below, made before the router has a map:
    // without placement counts nothing is a candidate.
    EXPECT_FALSE(router.dont_bake_solid(15, m.get(14), nullptr, m.decoder).candidate);
    router.set_output_instancing_map(instancing_map());
    processors::texture::TextureIndex textured;
    // The key is the item's id, the block #13, not that of its representation #14. The entry's
    // value is left default, so being listed is enough to exclude the item.
    textured.emplace(13, processors::texture::ResolvedTextureMap{});
    const struct {
        const char* what;
        std::uint32_t source;
        std::uint32_t representation;
        const processors::texture::TextureIndex* excluded;
        bool candidate;
    } cases[] = {
        {"one block placed three times", 15, 14, nullptr, true},
        {"placed once", 16, 14, nullptr, false},
        {"not in the map", 17, 14, nullptr, false},
        {"two items", 15, 17, nullptr, false},
        {"a mapped item", 15, 21, nullptr, false},
        {"an item that does not decode", 15, 22, nullptr, false},
        {"no Items", 15, 23, nullptr, false},
        {"a textured item", 15, 14, &textured, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the representation is decoded from the model; the source id just looks up the map,
        // which is why 16 can be asked about although the text has no #16.
        const auto answer =
            router.dont_bake_solid(c.source, m.get(c.representation), c.excluded, m.decoder);
        EXPECT_EQ(answer.candidate, c.candidate);
        if (c.candidate) {
            EXPECT_EQ(answer.item_id, 13u);
        }
    }
    // An item split by indexed colours is never a template.
    router.set_indexed_colour_split_guard(
        std::make_shared<const router::mapped::SplitGuard>(router::mapped::SplitGuard{13}));
    // Same arguments as the first row, so the guard naming item 13 is all that turns the answer
    // round.
    EXPECT_FALSE(router.dont_bake_solid(15, m.get(14), nullptr, m.decoder).candidate);
}

TEST(InstancingTemplates, TheDesignatedOccurrenceIsGranted) {
    GeometryRouter router;
    // Without a map every occurrence produces its own geometry.
    EXPECT_TRUE(router.claim_template(7, 15)->granted);
    router.set_output_instancing_map(instancing_map());
    EXPECT_TRUE(router.claim_template(501, 15)->granted);
    // Product 7 is refused because the map designates 501 for source 15. Source 99 has no entry,
    // hence no designated product, and the same product 7 is granted there.
    EXPECT_FALSE(router.claim_template(7, 15)->granted);
    EXPECT_TRUE(router.claim_template(7, 99)->granted);
    // A grant by designation hands out no claim here and does not put the source in flight, so
    // there is nothing to settle or release afterwards.
    EXPECT_FALSE(router.claim_template(501, 15)->claim);
    EXPECT_FALSE(router.template_in_flight(15));
}

TEST(InstancingTemplates, BatchLocalGrantsTheFirstOccurrenceOnTheRouter) {
    GeometryRouter router;
    router.set_instancing_batch_local(true);
    EXPECT_TRUE(router.claim_template(7, 15)->granted);
    // What counts is that the source is held, not which product asks: product 8 is refused while
    // 15 is in flight and granted once it is released.
    EXPECT_FALSE(router.claim_template(8, 15)->granted);
    EXPECT_TRUE(router.template_in_flight(15));
    router.release_in_flight_template(15);
    EXPECT_TRUE(router.claim_template(8, 15)->granted);
}

TEST(InstancingTemplates, AnAccountedClaimIsChargedUntilSettled) {
    GeometryRouter router;
    router.set_instancing_batch_local(true);
    const auto account = resource::ExecutionAccount::create(resource::Limits::unlimited());
    account.source_scope([&] {
        auto grant = router.claim_template(7, 15);
        // An ASSERT inside the lambda returns from the lambda only; the checks after the scope
        // still run.
        ASSERT_TRUE(grant && grant->granted && grant->claim);
        EXPECT_EQ(account.used(core::Dimension::LiveBytes), 4u);
        // A template that produced nothing frees the source and its bytes.
        router.settle_template(std::move(*grant->claim), false);
        EXPECT_EQ(account.used(core::Dimension::LiveBytes), 0u);
        EXPECT_FALSE(router.template_in_flight(15));
        auto again = router.claim_template(8, 15);
        // Product 8 can claim source 15 only because the failed settlement above took it out of
        // flight.
        ASSERT_TRUE(again && again->granted && again->claim);
        // A produced one keeps both, the account held by the router's ledger.
        router.settle_template(std::move(*again->claim), true);
        // Settling as produced does not free the source, so later occurrences are still refused
        // and become placeholders of the kept template.
        EXPECT_FALSE(router.claim_template(9, 15)->granted);
    });
    // The entry, and the ledger's one handle.
    EXPECT_EQ(account.used(core::Dimension::LiveBytes),
              4u + sizeof(std::optional<resource::ExecutionAccount>));
    EXPECT_EQ(router.retained_accounts(), 1u);
    // A refused charge is the stop; the set is unchanged.
    const auto tight =
        resource::ExecutionAccount::create(resource::Limits().with(core::Dimension::LiveBytes, 3));
    // The limit of 3 is one byte below the 4 that a claim charges, so the first claim already
    // fails.
    tight.source_scope([&] {
        const auto refused = router.claim_template(10, 16);
        // A refused charge is an error result, unlike a source already taken, which gives a value
        // whose granted flag is false.
        ASSERT_FALSE(refused);
        EXPECT_FALSE(router.template_in_flight(16));
    });
}

TEST(InstancingTemplates, PlaceholdersAndRetaggingNameTheSourceAndTransform) {
    const Mesh bare = GeometryRouter::dont_bake_placeholder(15, std::nullopt);
    EXPECT_TRUE(bare.positions.empty() && bare.indices.empty());
    ASSERT_TRUE(bare.instance);
    EXPECT_EQ(bare.instance->source_id, 15u);
    EXPECT_EQ(bare.instance->template_, 1);
    EXPECT_FALSE(bare.instance->mapping);
    EXPECT_EQ(bare.instance->placement, math::RowMajorMatrix4::identity());

    placement::Matrix moved;
    // Element 12 comes back as element 3 of the record's mapping: index 4*3+0 becomes 4*0+3, the
    // transpose into row-major order.
    moved.e[12] = 4.0;
    const Mesh placed = GeometryRouter::dont_bake_placeholder(15, moved);
    ASSERT_TRUE(placed.instance && placed.instance->mapping);
    EXPECT_EQ(placed.instance->mapping->e[3], 4.0);

    std::vector<SubMesh> subs(2);
    subs[0].mesh = placed;
    subs[0].mesh.instance->discriminator = 5;
    subs[0].mesh.instance->placement.e[7] = 2.0;
    // Retagging rewrites the source id, resets the discriminator from 5 to 0 and drops the mapping
    // when given none, but keeps the placement. A mesh without a record does not gain one.
    GeometryRouter::retag_dont_bake_template(subs, 40, std::nullopt);
    ASSERT_TRUE(subs[0].mesh.instance);
    EXPECT_EQ(subs[0].mesh.instance->source_id, 40u);
    EXPECT_EQ(subs[0].mesh.instance->discriminator, 0u);
    EXPECT_FALSE(subs[0].mesh.instance->mapping);
    EXPECT_EQ(subs[0].mesh.instance->placement.e[7], 2.0);
    EXPECT_FALSE(subs[1].mesh.instance);
}

TEST(InstancingTemplates, MarkingTagsOnlyUntaggedGeometry) {
    // An untagged mesh with geometry, one the cache tagged already, and an empty one.
    std::vector<SubMesh> subs(3);
    subs[0].mesh = tessik::test::box({0, 0, 0}, {1, 1, 1});
    subs[1].mesh = tessik::test::box({0, 0, 0}, {1, 1, 1});
    subs[1].mesh.instance = instancing::DontBakeRecord{};
    // A value that a fresh record would not have, so that marking over the existing record would
    // show.
    subs[1].mesh.instance->discriminator = 9;
    subs[1].mesh.instance->template_ = 1;
    GeometryRouter::mark_dont_bake_template(subs);
    ASSERT_TRUE(subs[0].mesh.instance);
    EXPECT_EQ(subs[0].mesh.instance->template_, 1);
    EXPECT_EQ(subs[0].mesh.instance->placement, math::RowMajorMatrix4::identity());
    EXPECT_FALSE(subs[0].mesh.instance->mapping);
    EXPECT_EQ(subs[1].mesh.instance->discriminator, 9u);
    EXPECT_FALSE(subs[2].mesh.instance);
    // Retagging then names the source on both.
    GeometryRouter::retag_dont_bake_template(subs, 7, std::nullopt);
    // The key combines source id and discriminator. Retagging clears the 9, so both keys come out
    // as plain 7.
    EXPECT_EQ(subs[0].mesh.instance->key(), subs[1].mesh.instance->key());
}

TEST(InstancingTemplates, TheFileKeepsOneCleanSourceCopyForOrphans) {
    GeometryRouter router;
    // With no shared cache there is nowhere to keep a copy, so none is asked for.
    EXPECT_FALSE(*router.shared_mapped_source_needed(15));
    router.enable_shared_mapped_item_cache(GeometryRouter::new_mapped_item_cache());
    EXPECT_TRUE(*router.shared_mapped_source_needed(15));
    // Two meshes, or one made on an exhausted kernel budget, are not kept.
    std::vector<Mesh> two(2, tessik::test::box({0, 0, 0}, {1, 1, 1}));
    // Publishing reports success even when it keeps nothing; whether a copy was kept shows only in
    // the source still being needed.
    ASSERT_TRUE(router.publish_shared_mapped_source(15, std::move(two)));
    EXPECT_TRUE(*router.shared_mapped_source_needed(15));
    namespace kb = kernel::budget;
    // The cap is not owned by the router, so it is saved and put back; left at zero it would also
    // spoil the publication below that has to succeed.
    const std::uint64_t cap = kb::ELEM_CAP;
    kb::ELEM_CAP = 0;
    ASSERT_TRUE(router.publish_shared_mapped_source(
        15, std::vector<Mesh>(1, tessik::test::box({0, 0, 0}, {1, 1, 1}))));
    kb::ELEM_CAP = cap;
    EXPECT_TRUE(*router.shared_mapped_source_needed(15));
    // The same single box as before, now under the restored cap, so the budget alone decided the
    // earlier outcome.
    ASSERT_TRUE(router.publish_shared_mapped_source(
        15, std::vector<Mesh>(1, tessik::test::box({0, 0, 0}, {1, 1, 1}))));
    EXPECT_FALSE(*router.shared_mapped_source_needed(15));
    // Under an account the copy is asked for and kept as without one: the product is not
    // stopped for the file's cache.
    const auto account = resource::ExecutionAccount::create(resource::Limits::unlimited());
    account.source_scope([&] {
        // Source 16 has not been published yet, so the copy kept for 15 cannot answer for it.
        EXPECT_TRUE(*router.shared_mapped_source_needed(16));
        ASSERT_TRUE(router.publish_shared_mapped_source(
            16, std::vector<Mesh>(1, tessik::test::box({0, 0, 0}, {1, 1, 1}))));
        EXPECT_FALSE(*router.shared_mapped_source_needed(16));
        EXPECT_FALSE(resource::check_current());
    });
    EXPECT_FALSE(account.usage().stop);
}

} // namespace
