// Placement chains: composition parent x child, the cache, cycles (short and long), deep chains,
// unsupported links, relative placements, grid parents, and every local placement of the sample
// models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#include "math/mat4.hpp"
#include "placement/chain.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/geometry/error.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik;
using geometry::placement::FrameKind;
using geometry::placement::Matrix;
using geometry::placement::PlacementError;
using geometry::placement::Vec3;
namespace chain = geometry::placement::chain;

// Wraps bare records in the header and section markers of a STEP file. The schema name matters for
// grid placements, whose attribute positions depend on the release.
std::string file_with(const std::string& data, const char* schema = "IFC4") {
    return std::string("ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('") + schema +
           "'));\nENDSEC;\nDATA;\n" + data + "\nENDSEC;\nEND-ISO-10303-21;\n";
}

// #1 (1, 2, 3), #2 (5, 6, 0); #20 at #1, #21 at #2, #22 at #1 turned a quarter about Z.
const std::string LEAVES = "#1=IFCCARTESIANPOINT((1.,2.,3.));\n"
                           "#2=IFCCARTESIANPOINT((5.,6.));\n"
                           "#3=IFCDIRECTION((0.,0.,1.));\n"
                           "#4=IFCDIRECTION((0.,1.,0.));\n"
                           "#5=IFCCARTESIANPOINT((1.,0.,0.));\n"
                           "#10=IFCWALL('x',$,$,$,$,$,$,$,$);\n"
                           "#20=IFCAXIS2PLACEMENT3D(#1,$,$);\n"
                           "#21=IFCAXIS2PLACEMENT3D(#2,$,$);\n"
                           "#22=IFCAXIS2PLACEMENT3D(#1,#3,#4);\n"
                           "#23=IFCAXIS2PLACEMENT3D(#5,$,$);\n";

core::DecodedEntity decoded(core::EntityDecoder& decoder, std::uint32_t id) {
    // The check is an EXPECT because the fatal ASSERT macros can be used only in functions that
    // return void.
    auto entity = decoder.decode_by_id(id);
    EXPECT_TRUE(entity) << id;
    return *entity;
}

// Matrices are read as at(row, column), with the translation in column 3 and the local X, Y and Z
// axes in columns 0 to 2.
Vec3 origin_of(const Matrix& m) {
    return {m.at(0, 3), m.at(1, 3), m.at(2, 3)};
}

// Tells whether the decoder has noted this record as refused. The tests use it to check which
// record is blamed, which need not be the one the walk began at.
bool refused(const core::EntityDecoder& decoder, std::uint32_t id) {
    const auto ids = decoder.refused_record_ids();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TEST(PlacementChain, WorldMatrixTable) {
    struct Case {
        const char* name;
        const char* records;
        std::uint32_t start;
        Vec3 origin;
        // World X axis of the start placement.
        Vec3 x_axis;
    };
    // Under #22 the local X axis points along world Y and local Y along world -X. The child at (1,
    // 0, 0) therefore lands at (1, 2, 3) + (0, 1, 0) = (1, 3, 3), and the 2D child at (5, 6) lands
    // at (1 - 6, 2 + 5, 3) = (-5, 7, 3). Adding the locations without the turn would give (2, 2,
    // 3) and (6, 8, 3).
    const Case cases[] = {
        {"no parent: its own placement", "#40=IFCLOCALPLACEMENT($,#20);", 40, {1, 2, 3}, {1, 0, 0}},
        {"translations add up",
         "#40=IFCLOCALPLACEMENT($,#20);\n#41=IFCLOCALPLACEMENT(#40,#21);",
         41,
         {6, 8, 3},
         {1, 0, 0}},
        {"the parent's turn carries the child",
         "#40=IFCLOCALPLACEMENT($,#22);\n#41=IFCLOCALPLACEMENT(#40,#23);",
         41,
         {1, 3, 3},
         {0, 1, 0}},
        {"a 2D relative placement",
         "#30=IFCAXIS2PLACEMENT2D(#2,$);\n#40=IFCLOCALPLACEMENT($,#22);\n"
         "#41=IFCLOCALPLACEMENT(#40,#30);",
         41,
         {-5, 7, 3},
         {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = file_with(LEAVES + c.records);
        // A new decoder for each case keeps cached matrices and refusals of one case out of the
        // next; all cases reuse the same record ids.
        core::EntityDecoder decoder(text);
        const auto world = chain::resolve_chain(decoded(decoder, c.start), decoder);
        ASSERT_TRUE(world) << world.error().message();
        const Vec3 o = origin_of(*world);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(o[i], c.origin[i], 1e-12);
            // Column 0 is the world direction of the placement's X axis. It catches a lost
            // rotation that the origin alone would miss when there is no parent.
            EXPECT_NEAR(world->at(i, 0), c.x_axis[i], 1e-12);
        }
        EXPECT_EQ(decoder.refused_records(), 0u);
    }
}

TEST(PlacementChain, RefusalTable) {
    struct Case {
        const char* name;
        const char* records;
        std::uint32_t start;
        std::string message;
        std::uint32_t refused_id;
    };
    // A cycle is reported at the first record met twice, not at the start. In the loop above the
    // start, the walk visits #40, #41, #42 and then #41 again, so #41 is blamed although #40 was
    // asked for. Likewise, a wrong type is blamed on the record that has it, and a missing
    // attribute on the record that lacks it.
    const Case cases[] = {
        {"two placements naming each other",
         "#40=IFCLOCALPLACEMENT(#41,#20);\n#41=IFCLOCALPLACEMENT(#40,#20);", 40,
         "placement chain is cyclic at #40", 40},
        {"a placement naming itself", "#40=IFCLOCALPLACEMENT(#40,#20);", 40,
         "placement chain is cyclic at #40", 40},
        {"a loop above the start",
         "#40=IFCLOCALPLACEMENT(#41,#20);\n#41=IFCLOCALPLACEMENT(#42,#20);\n"
         "#42=IFCLOCALPLACEMENT(#41,#20);",
         40, "placement chain is cyclic at #41", 41},
        {"PlacementRelTo names a wall", "#40=IFCLOCALPLACEMENT(#10,#20);", 40,
         "#10: unsupported placement record IfcWall", 10},
        {"the start is no placement", "", 20,
         "#20: unsupported placement record IfcAxis2Placement3D", 20},
        {"no RelativePlacement", "#40=IFCLOCALPLACEMENT($,$);", 40,
         "#40: missing RelativePlacement", 40},
        {"RelativePlacement of another type", "#40=IFCLOCALPLACEMENT($,#1);", 40,
         "#1: unsupported placement record IfcCartesianPoint", 1},
        {"PlacementRelTo not a reference", "#40=IFCLOCALPLACEMENT('up',#20);", 40,
         core::Error(core::MalformedRecord{40}).message(), 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = file_with(LEAVES + c.records);
        core::EntityDecoder decoder(text);
        const auto world = chain::resolve_chain(decoded(decoder, c.start), decoder);
        ASSERT_FALSE(world);
        EXPECT_EQ(world.error().message(), c.message);
        EXPECT_TRUE(refused(decoder, c.refused_id));
        // A failed chain must leave no matrix under the start; a later call would otherwise take
        // that entry as a valid answer.
        EXPECT_FALSE(decoder.get_placement_transform_cached(c.start));
    }
}

// Each location is a finite double; their sum is not. The chain is refused at the link where it
// overflows, and nothing infinite is cached.
TEST(PlacementChain, ChainsThatOverflowAreRefusedWhereTheyOverflow) {
    const std::string text = file_with(LEAVES + "#6=IFCCARTESIANPOINT((1.E308,0.,0.));\n"
                                                "#24=IFCAXIS2PLACEMENT3D(#6,$,$);\n"
                                                "#40=IFCLOCALPLACEMENT($,#24);\n"
                                                "#41=IFCLOCALPLACEMENT(#40,#24);\n"
                                                "#42=IFCLOCALPLACEMENT(#41,#20);");
    core::EntityDecoder decoder(text);
    const auto one = chain::resolve_chain(decoded(decoder, 40), decoder);
    ASSERT_TRUE(one);
    // One link of 1e308 still fits in a double, whose largest value is about 1.8e308, so #40
    // resolves and its matrix is exact.
    EXPECT_EQ(origin_of(*one)[0], 1e308);
    // #41 adds 1e308 to 1e308 and overflows. #42 adds only a small offset, but it needs #41 first,
    // so it fails with the same message, naming #41 and not itself.
    for (const std::uint32_t start : {41u, 42u}) {
        const auto world = chain::resolve_chain(decoded(decoder, start), decoder);
        ASSERT_FALSE(world) << start;
        EXPECT_EQ(world.error().message(), "#41: placement overflows the range of coordinates");
        EXPECT_FALSE(decoder.get_placement_transform_cached(start));
    }
}

TEST(PlacementChain, CycleThroughAnUnresolvableRecordIsACoreError) {
    // There is no loop here: #40 names a parent #99 that has no record. The decoder's own error
    // must come through as the Core alternative, distinct from the placement errors, and gain its
    // prefix when it is turned into a geometry error.
    const std::string text = file_with(LEAVES + "#40=IFCLOCALPLACEMENT(#99,#20);");
    core::EntityDecoder decoder(text);
    const auto world = chain::resolve_chain(decoded(decoder, 40), decoder);
    ASSERT_FALSE(world);
    ASSERT_TRUE(world.error().get_if<PlacementError::Core>());
    EXPECT_EQ(geometry::Error(world.error()).message(),
              "Core parser error: " + core::Error::not_found(99).message());
}

// Placements #100 .. #(100 + count - 1); each one's parent is the next, the topmost names
// `top_parent` (0: none). Each placement is one unit up from its parent.
std::string long_chain(std::uint32_t count, std::uint32_t top_parent) {
    std::string out = LEAVES + "#30=IFCCARTESIANPOINT((0.,0.,1.));\n"
                               "#31=IFCAXIS2PLACEMENT3D(#30,$,$);\n";
    // Ids rise from the bottom of the chain to its top, so every link is a forward reference. With
    // count = 3 and no top parent, #100 names #101, #101 names #102 and #102 names nothing; their
    // heights are 3, 2 and 1.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t id = 100 + i;
        const std::uint32_t parent = i + 1 < count ? id + 1 : top_parent;
        out += "#" + std::to_string(id) + "=IFCLOCALPLACEMENT(" +
               (parent ? "#" + std::to_string(parent) : std::string("$")) + ",#31);\n";
    }
    return out;
}

TEST(PlacementChain, LongLoopsAreFoundByTheHashSetStage) {
    // 20 placements whose topmost names the fifth: the check has gone past its linear stage.
    const std::string text = file_with(long_chain(20, 104));
    core::EntityDecoder decoder(text);
    const auto world = chain::resolve_chain(decoded(decoder, 100), decoder);
    ASSERT_FALSE(world);
    EXPECT_EQ(world.error(), PlacementError(PlacementError::Cyclic{104}));
    EXPECT_TRUE(refused(decoder, 104));
    // Loops closing at every length around the stage switch.
    for (std::uint32_t count : {2u, 8u, 9u, 15u, 16u, 17u, 18u, 40u}) {
        SCOPED_TRACE(count);
        const std::string loop = file_with(long_chain(count, 100));
        core::EntityDecoder d(loop);
        const auto closed = chain::chain(decoded(d, 100), d);
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error(), PlacementError(PlacementError::Cyclic{100}));
    }
}

TEST(PlacementChain, DeepChainsResolveWithoutRecursion) {
    // Past the inline frames, past the linear cycle scan, and deep enough that a recursive walk
    // would be at risk; the walk is a loop, and the chain has no depth limit besides its
    // distinct records.
    for (std::uint32_t count : {8u, 9u, 16u, 17u, 200000u}) {
        SCOPED_TRACE(count);
        const std::string text = file_with(long_chain(count, 0));
        core::EntityDecoder decoder(text);
        const auto links = chain::chain(decoded(decoder, 100), decoder);
        ASSERT_TRUE(links) << links.error().message();
        ASSERT_EQ(links->size(), count);
        // Up to 8 links stay in the inline storage and the ninth moves them to the heap. Counts 8
        // and 9 test both sides of that limit.
        EXPECT_EQ(links->spilled(), count > 8);
        // Links run from the start to the root: the placement asked for comes first and the
        // topmost last. Code that composes matrices must therefore go through them backwards.
        EXPECT_EQ((*links)[0], (chain::Link{100, FrameKind::Local}));
        EXPECT_EQ(links->back().id, 100 + count - 1);
        const auto world = chain::resolve_chain(decoded(decoder, 100), decoder);
        ASSERT_TRUE(world) << world.error().message();
        // Heights are sums of whole ones, which doubles hold exactly at this size, so no tolerance
        // is needed.
        EXPECT_EQ(world->at(2, 3), double(count));
        // Every placement of the chain is now cached with its own height.
        const auto mid = decoder.get_placement_transform_cached(100 + count / 2);
        ASSERT_TRUE(mid);
        // The height of a placement is the number of links from it to the top. For count = 9 the
        // middle one is #104, and #104 to #108 make 5 = 9 - 9 / 2.
        EXPECT_EQ(Matrix{*mid}.at(2, 3), double(count - count / 2));
    }
}

TEST(PlacementChain, CacheAnswersRepeatsAndShortensChainsUnderCachedAncestors) {
    const std::string text = file_with(LEAVES + "#40=IFCLOCALPLACEMENT($,#20);\n"
                                                "#41=IFCLOCALPLACEMENT(#40,#21);\n"
                                                "#42=IFCLOCALPLACEMENT(#41,#21);");
    core::EntityDecoder decoder(text);
    // A cached entry is returned as it stands, without walking.
    Matrix planted;
    // A default matrix is the identity, so this one is a pure shift of 1000 along X. Computing #42
    // would give (11, 14, 3), so the planted value can only come from the cache.
    planted.at(0, 3) = 1000;
    decoder.cache_placement_transform(42, planted.e);
    const auto hit = chain::resolve_chain(decoded(decoder, 42), decoder);
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, planted);

    // A walk stops at a cached ancestor and composes from its matrix.
    core::EntityDecoder fresh(text);
    fresh.cache_placement_transform(40, planted.e);
    const auto composed = chain::resolve_chain(decoded(fresh, 42), fresh);
    ASSERT_TRUE(composed);
    // From the planted (1000, 0, 0), #41 adds (5, 6, 0) and #42 adds it again, giving (1010, 12,
    // 0). Z stays 0 because the real #40, with its height of 3, is not read into the result.
    EXPECT_EQ(origin_of(*composed), (Vec3{1010, 12, 0}));
    // The link between the cached ancestor and the start is stored too, so a later request for it
    // needs no walk.
    EXPECT_EQ(Matrix{*fresh.get_placement_transform_cached(41)}.at(0, 3), 1005.0);

    // The cache-free forms ignore it.
    const auto links = chain::chain(decoded(fresh, 42), fresh);
    ASSERT_TRUE(links);
    // All three links are listed although #40 to #42 have cache entries by now.
    EXPECT_EQ(links->size(), 3u);
}

TEST(PlacementChain, CachedWalkEqualsTheCacheFreeComposition) {
    const std::string text = file_with(LEAVES + "#30=IFCAXIS2PLACEMENT2D(#2,$);\n"
                                                "#40=IFCLOCALPLACEMENT($,#22);\n"
                                                "#41=IFCLOCALPLACEMENT(#40,#30);\n"
                                                "#42=IFCLOCALPLACEMENT(#41,#22);\n"
                                                "#43=IFCLOCALPLACEMENT(#41,#23);");
    core::EntityDecoder decoder(text);
    // The order matters: #41 is resolved first, so #43 and #42 then build on its cached matrix
    // rather than on the root. The other decoder is new for each id and composes the full chain.
    for (std::uint32_t id : {41u, 43u, 42u}) {
        const auto world = chain::resolve_chain(decoded(decoder, id), decoder);
        ASSERT_TRUE(world);
        core::EntityDecoder uncached(text);
        const auto walked = chain::full_climb(decoded(uncached, id), uncached);
        ASSERT_TRUE(walked);
        // The product is built from the root, the last frame, down to the start. mul takes the
        // child first and the accumulated parent second, and yields parent x child.
        Matrix acc;
        for (std::size_t i = walked->frames.size(); i-- > 0;)
            acc = Matrix{geometry::math::mat4::mul(
                chain::frame_matrix(walked->frames[i], uncached)->e, acc.e)};
        // The comparison is exact. Floating-point products depend on their grouping, so the cached
        // walk has to multiply in the same root-to-start order; grouping the child links first
        // could change the last bits.
        EXPECT_EQ(*world, acc) << id;
    }
}

TEST(PlacementChain, ObjectPlacementOfProducts) {
    const std::string text = file_with(LEAVES + "#40=IFCLOCALPLACEMENT($,#20);\n"
                                                "#50=IFCWALL('a',$,$,$,$,#40,$,$,$);\n"
                                                "#51=IFCWALL('b',$,$,$,$,#60,$,$,$);\n"
                                                "#60=IFCLOCALPLACEMENT(#40,#20);");
    core::EntityDecoder decoder(text);
    const auto none = chain::resolve_object_placement(decoded(decoder, 10), decoder);
    // The result has two layers: an error if resolving fails, and an empty optional if the product
    // has no ObjectPlacement. A product without a placement is thus a success, not a refusal.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    const auto placed = chain::resolve_object_placement(decoded(decoder, 51), decoder);
    ASSERT_TRUE(placed && *placed);
    // The wall #51 uses #60, which lies at (1, 2, 3) under #40 at (1, 2, 3), so the sums are (2,
    // 4, 6). #60 also stands after #51 in the file, so references may point forward.
    EXPECT_EQ(origin_of(**placed), (Vec3{2, 4, 6}));
    const auto one = chain::resolve_object_placement(decoded(decoder, 50), decoder);
    ASSERT_TRUE(one && *one);
    EXPECT_EQ(origin_of(**one), (Vec3{1, 2, 3}));
}

TEST(PlacementChain, RelativeMatrices) {
    // #41 and #42 are siblings under #40, and #45 hangs below #41. #43 is a root of its own, so it
    // shares no ancestor with the others, and #44 is a root whose frame cannot be read.
    const std::string text = file_with(LEAVES + "#40=IFCLOCALPLACEMENT($,#22);\n"
                                                "#41=IFCLOCALPLACEMENT(#40,#23);\n"
                                                "#42=IFCLOCALPLACEMENT(#40,#21);\n"
                                                "#43=IFCLOCALPLACEMENT($,#21);\n"
                                                "#44=IFCLOCALPLACEMENT($,$);\n"
                                                "#45=IFCLOCALPLACEMENT(#41,#23);");
    core::EntityDecoder decoder(text);
    const auto relative = [&](std::uint32_t p, std::uint32_t r) {
        return chain::resolve_chain_relative(decoded(decoder, p), decoded(decoder, r), decoder);
    };
    const auto world = [&](std::uint32_t id) {
        return *chain::resolve_chain(decoded(decoder, id), decoder);
    };
    // A tolerance is needed because the two sides are computed along different routes: one leaves
    // out the common ancestor, the other multiplies by an inverted world matrix.
    const auto near = [](const Matrix& a, const Matrix& b) {
        for (std::size_t i = 0; i < 16; ++i)
            if (std::fabs(a.e[i] - b.e[i]) > 1e-12) return false;
        return true;
    };

    // Relative to itself: the identity; a frame that fails to read returns its failure.
    EXPECT_EQ(*relative(41, 41), Matrix{});
    // Equal ids are no shortcut past the reading of the frame; a bare id comparison would return
    // the identity for this unreadable placement.
    const auto broken = relative(44, 44);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(), "#44: missing RelativePlacement");

    // Siblings under #40: only the frames below the common ancestor take part.
    const auto sibling = relative(41, 42);
    // In the axes of #40 the siblings lie at (1, 0, 0) and (5, 6, 0), both unturned, so the
    // expected shift is (-4, -6, 0). The turn and location of #40 cancel out.
    ASSERT_TRUE(sibling);
    EXPECT_TRUE(near(*sibling, Matrix{geometry::math::mat4::mul(
                                   world(41).e, *geometry::math::mat4::inverse(world(42).e))}));
    // A descendant relative to its ancestor: the frames below the ancestor.
    const auto below = relative(45, 40);
    ASSERT_TRUE(below);
    // Two steps of (1, 0, 0) add up along X. Had the quarter turn of #40 taken part, they would
    // have run along Y.
    EXPECT_EQ(origin_of(*below), (Vec3{2, 0, 0}));
    // An ancestor relative to a descendant is the inverse of that.
    const auto above = relative(40, 45);
    ASSERT_TRUE(above);
    EXPECT_TRUE(near(*above, Matrix{*geometry::math::mat4::inverse(below->e)}));
    // No common ancestor: inverse(world of the reference) x world of the placement.
    const auto apart = relative(41, 43);
    ASSERT_TRUE(apart);
    EXPECT_TRUE(near(*apart, Matrix{geometry::math::mat4::mul(
                                 world(41).e, *geometry::math::mat4::inverse(world(43).e))}));
    // The single refusal is the unreadable #44; the other relative requests leave none behind.
    EXPECT_EQ(decoder.refused_records(), 1u);
}

// IfcGridPlacement in IFC2X3: (PlacementLocation, PlacementRefDirection); the intersection's
// first axis #71 belongs to grid #80 (placed at #40) in one file and to no grid in the other.
std::string grid_file(bool owned) {
    std::string data = LEAVES + "#40=IFCLOCALPLACEMENT($,#20);\n"
                                "#70=IFCPOLYLINE((#1,#2));\n"
                                "#71=IFCGRIDAXIS('A',#70,.T.);\n"
                                "#72=IFCGRIDAXIS('1',#70,.T.);\n"
                                "#73=IFCVIRTUALGRIDINTERSECTION((#71,#72),(0.,0.));\n"
                                "#74=IFCGRIDPLACEMENT(#73,$);\n"
                                "#75=IFCLOCALPLACEMENT(#74,#20);\n";
    // The axis does not name its grid; the link runs from the grid's axis list to the axis.
    // Without this record nothing leads from #71 to #40, and the chain ends at the grid placement.
    if (owned) data += "#80=IFCGRID('g',$,$,$,$,#40,$,(#71),(#72),$);\n";
    return file_with(data, "IFC2X3");
}

TEST(PlacementChain, GridParentsComeFromTheGridOwningTheFirstAxis) {
    for (bool owned : {false, true}) {
        SCOPED_TRACE(owned);
        const std::string text = grid_file(owned);
        core::EntityDecoder decoder(text);
        const auto walked = chain::full_climb(decoded(decoder, 75), decoder);
        ASSERT_TRUE(walked) << walked.error().message();
        // The frames are #75, #74 and, when a grid owns the axis, that grid's placement #40. The
        // grid link is at index 1 in both files.
        ASSERT_EQ(walked->frames.size(), owned ? 3u : 2u);
        const auto& grid = walked->frames[1];
        EXPECT_EQ(grid.kind, FrameKind::Grid);
        ASSERT_TRUE(grid.grid);
        EXPECT_EQ(grid.grid->positions,
                  (geometry::placement::chain_walk::GridPositions{std::nullopt, 0, 1}));
        ASSERT_TRUE(grid.grid->intersection);
        EXPECT_EQ(grid.grid->intersection->id, 73u);
        EXPECT_TRUE(grid.caches_parent_under_axis);
        EXPECT_EQ(grid.axis_id, 71u);

        // Both axes run along the same polyline, so they never cross: the chain fails at the grid
        // link, after the grid's own placement has been cached under the axis (the identity
        // without a grid).
        const auto world = chain::resolve_chain(decoded(decoder, 75), decoder);
        ASSERT_FALSE(world);
        EXPECT_EQ(world.error().message(), "#74: missing a resolvable grid intersection");
        const auto under_axis = decoder.get_placement_transform_cached(71);
        ASSERT_TRUE(under_axis);
        // With an owner, the cached matrix is the world matrix of #40, which is that of #20 at (1,
        // 2, 3). It is stored under the axis id 71, not under the grid or its placement.
        EXPECT_EQ(origin_of(Matrix{*under_axis}), owned ? (Vec3{1, 2, 3}) : (Vec3{0, 0, 0}));

        // A second walk stops at the cached axis entry.
        const auto again =
            geometry::placement::chain_walk::climb(decoded(decoder, 75), decoder, true, true);
        ASSERT_TRUE(again);
        // In the owned file the walk is now one frame shorter: #40 is no longer climbed, since the
        // cached matrix under #71 stands for it as the base. The other file keeps its two frames
        // and starts from the identity.
        EXPECT_EQ(again->frames.size(), 2u);
        EXPECT_EQ(again->base, Matrix{*under_axis});
    }
}

TEST(PlacementChain, GridPositionsFollowTheSchemaRelease) {
    using geometry::placement::chain_walk::grid_positions;
    using geometry::placement::chain_walk::GridPositions;
    using V = core::SchemaVersion;
    // The values are attribute indexes. From Ifc4x2 on, one more attribute stands first and moves
    // the other two one place on; before that it is absent, hence the nullopt. An unknown schema
    // is read like the newer ones.
    const GridPositions old{std::nullopt, 0, 1}, shifted{0, 1, 2};
    EXPECT_EQ(grid_positions(V::Ifc2x3), old);
    EXPECT_EQ(grid_positions(V::Ifc4), old);
    EXPECT_EQ(grid_positions(V::Ifc4x1), old);
    EXPECT_EQ(grid_positions(V::Ifc4x2), shifted);
    EXPECT_EQ(grid_positions(V::Ifc4x3), shifted);
    EXPECT_EQ(grid_positions(std::nullopt), shifted);
}

// isfinite is false for NaN as well as for both infinities, so either kind of bad entry fails the
// check.
bool finite(const Matrix& m) {
    return std::all_of(m.e.begin(), m.e.end(), [](double v) { return std::isfinite(v); });
}

TEST(PlacementChain, EveryLocalPlacementOfTheSampleModelsResolvesOrIsRefused) {
    TESSIK_REQUIRE_SHARED_IFC();
    std::size_t resolved = 0, refused_chains = 0, files = 0;
    for (const char* folder : {"real-models", "samples-ifc4x3"}) {
        for (const auto& path : test::shared_ifc_files(folder)) {
            SCOPED_TRACE(path.filename().string());
            ++files;
            const std::string bytes = test::read_file(path);
            std::vector<std::uint32_t> ids;
            core::parser::EntityScanner scanner(bytes);
            while (auto e = scanner.next_entity()) {
                // The length has to be tested first. This form of std::equal reads as many
                // characters from the literal as the keyword has, so a longer keyword would run
                // past its end. The comparison ignores case in the file, and the cast keeps bytes
                // above 127 valid for toupper.
                if (e->keyword.size() == 17 &&
                    std::equal(e->keyword.begin(), e->keyword.end(), "IFCLOCALPLACEMENT",
                               [](char a, char b) { return std::toupper((unsigned char)a) == b; }))
                    ids.push_back(e->id);
            }
            // One decoder gathers cached matrices over all ids of the file, so later chains build
            // on earlier ones. The second serves only the cache-free walk, which keeps the
            // comparison independent of what the first has stored.
            core::EntityDecoder decoder(bytes);
            core::EntityDecoder uncached(bytes);
            for (std::uint32_t id : ids) {
                const auto world = chain::resolve_chain(decoded(decoder, id), decoder);
                if (!world) {
                    // The refusals of the placement code, never a stop.
                    const geometry::Error error(world.error());
                    EXPECT_FALSE(error.is_stop()) << id;
                    // A refused chain is allowed in real models and is only counted; the minimum
                    // below still requires thousands to resolve.
                    ++refused_chains;
                    continue;
                }
                ++resolved;
                EXPECT_TRUE(finite(*world)) << "#" << id;
                // The same matrix as a cache-free composition of the full chain.
                const auto walked = chain::full_climb(decoded(uncached, id), uncached);
                ASSERT_TRUE(walked);
                Matrix acc;
                for (std::size_t i = walked->frames.size(); i-- > 0;)
                    acc = Matrix{geometry::math::mat4::mul(
                        chain::frame_matrix(walked->frames[i], uncached)->e, acc.e)};
                EXPECT_EQ(*world, acc) << "#" << id;
            }
        }
    }
    // These minimums keep the test from passing on empty or missing folders, where the loops would
    // check nothing.
    EXPECT_GE(files, 40u);
    EXPECT_GE(resolved, 4000u);
    std::printf("local placements resolved: %zu, refused: %zu, files: %zu\n", resolved,
                refused_chains, files);
}

TEST(PlacementChain, WallOfTheExtrudedSolidSampleSitsAtTheOriginUnturned) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string bytes =
        test::read_file(test::shared_ifc_dir() / "samples-ifc4x3" / "wall-extruded-solid.ifc");
    ASSERT_FALSE(bytes.empty());
    core::EntityDecoder decoder(bytes);
    auto wall = decoder.decode_by_id(303);
    ASSERT_TRUE(wall);
    // Confirms that record 303 of the sample is the wall, so that a changed sample fails here and
    // not with a puzzling matrix.
    ASSERT_EQ(wall->ifc_type, core::IfcType(core::IfcType::IfcWall));
    const auto placement = chain::resolve_object_placement(*wall, decoder);
    ASSERT_TRUE(placement) << placement.error().message();
    // A wall without any placement would also resolve without error, but to an empty optional.
    // This check separates that case from a placement that really is the identity.
    ASSERT_TRUE(*placement);
    EXPECT_EQ(**placement, Matrix::identity());
}

} // namespace
