// Indexed colour maps: reading, the dominant colour, the split guard and the split of a mesh.
#include <gtest/gtest.h>

#include "indexed_colour.hpp"

namespace {

using namespace tessik::processing;
using tessik::core::EntityDecoder;

// The text can be bare records with no header or DATA section. An undecodable record and a map the
// resolver turns down both come back as nullopt, so a test that expects nullopt can't tell the two
// apart.
std::optional<FullIndexedColourMap> read_map(const std::string& bytes, std::uint32_t id) {
    EntityDecoder decoder(bytes);
    auto map = decoder.decode_by_id(id);
    if (!map) return std::nullopt;
    return style::resolve_indexed_colour_map_full(*map, decoder);
}

// Positions 0, 1 and 2 are red, green and blue, while the indices in a map record count from 1.
// The records appended to this text must not reuse #1, which is why a case that needs another
// colour list calls it #3.
const std::string LIST = "#1=IFCCOLOURRGBLIST(((1.,0.,0.),(0.,1.,0.),(0.,0.,1.)));";

TEST(IndexedColourMap, IndexValuesOpacityAndDroppedEntries) {
    // In these cases `exact` is 1 when each index could be taken as written, and 0 as soon as one
    // had to be replaced. Clamping the opacity alone leaves it at 1, as the 1.7 row shows.
    struct Case {
        std::string record;
        std::vector<std::uint32_t> faces;
        float alpha;
        std::uint8_t exact;
    };
    // In the first row 0 and -3 go to position 0, the real 2. counts as index 2 and gives position
    // 1, 2.5 is no whole number and falls back to position 0, 7 is held to the last position, 2,
    // and 3 gives 2. The last row does the same for a string and for the smallest 64-bit integer,
    // from which 1 can't be subtracted without overflow. Opacity is held to 0..1, and `$` means
    // opaque.
    const Case cases[] = {
        {"#2=IFCINDEXEDCOLOURMAP(#9,$,#1,(0,-3,2.,2.5,7,3));", {0, 0, 1, 0, 2, 2}, 1.0f, 0},
        {"#2=IFCINDEXEDCOLOURMAP(#9,0.4,#1,(1,2,3));", {0, 1, 2}, 0.4f, 1},
        {"#2=IFCINDEXEDCOLOURMAP(#9,IFCNORMALISEDRATIOMEASURE(1.7),#1,(1));", {0}, 1.0f, 1},
        {"#2=IFCINDEXEDCOLOURMAP(#9,-2.,#1,('a',-9223372036854775808));", {0, 0}, 0.0f, 0},
    };
    for (const Case& c : cases) {
        const auto map = read_map(LIST + c.record, 2);
        ASSERT_TRUE(map) << c.record;
        EXPECT_EQ(map->face_colours, c.faces) << c.record;
        EXPECT_EQ(map->colours.size(), 3u);
        // The list holds only red, green and blue, so the map's single opacity becomes the alpha
        // of every colour.
        for (const Rgba& colour : map->colours) EXPECT_EQ(colour[3], c.alpha) << c.record;
        EXPECT_EQ(map->mapped_to, 9u);
        EXPECT_EQ(map->source_id, 2u);
        EXPECT_EQ(map->exact, c.exact) << c.record;
    }
    // An entry of two numbers is dropped: the index that named the entry after it now names the
    // one after that.
    const auto shifted =
        read_map("#1=IFCCOLOURRGBLIST(((1.,0.,0.),(0.5,0.5),(0.,1.,0.),(0.,0.,1.)));"
                 "#2=IFCINDEXEDCOLOURMAP(#9,$,#1,(3));",
                 2);
    ASSERT_TRUE(shifted);
    EXPECT_EQ(shifted->colours.size(), 3u);
    // As written, index 3 is green. With the short entry gone the list is red, green, blue, so
    // position 2 is blue.
    EXPECT_EQ(shifted->colours[shifted->face_colours[0]], (Rgba{0, 0, 1, 1}));
    EXPECT_EQ(shifted->exact, 0);
    // Maps that cannot stand: no face set, no colour list, empty indices, no readable colour.
    for (const char* bad :
         {"#2=IFCINDEXEDCOLOURMAP($,$,#1,(1));", "#2=IFCINDEXEDCOLOURMAP(#9,$,$,(1));",
          "#2=IFCINDEXEDCOLOURMAP(#9,$,#1,());",
          "#2=IFCINDEXEDCOLOURMAP(#9,$,#3,(1));#3=IFCCOLOURRGBLIST(((1.,2.)));"})
        EXPECT_EQ(read_map(LIST + bad, 2), std::nullopt) << bad;
}

TEST(IndexedColourMap, DominantTiesGoToTheLowestPosition) {
    FullIndexedColourMap map;
    map.colours = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    // Positions 0 and 1 both colour two faces. Position 0 wins although position 1 comes first in
    // the face list.
    map.face_colours = {1, 0, 0, 1, 2};
    EXPECT_EQ(map.dominant(), (Rgba{1, 0, 0, 1}));
    // Two faces against one: the count decides before the position does.
    map.face_colours = {2, 1, 2};
    EXPECT_EQ(map.dominant(), (Rgba{0, 0, 1, 1}));
}

TEST(IndexedColourMap, GuardHoldsOnlyVaryingFaceSets) {
    IndexedColourMaps maps;
    // The key is the id of the face set the map colours, the same as the third value. The map
    // lists two colours, but all its faces use one, so there is nothing to split.
    maps[5] = {{{1, 0, 0, 1}, {0, 1, 0, 1}}, {1, 1, 1}, 5, 50, 1};
    // With no varying map the result is a null pointer, not an empty set, so it must be tested
    // before it is read.
    EXPECT_EQ(style::indexed_colour_split_guard_ids(maps), nullptr);
    maps[6] = {{{1, 0, 0, 1}, {0, 1, 0, 1}}, {0, 1}, 6, 60, 1};
    const auto guard = style::indexed_colour_split_guard_ids(maps);
    ASSERT_NE(guard, nullptr);
    EXPECT_EQ(*guard, (tessik::core::IdSet{6}));
}

// Four separate triangles, vertex i at (i, 0, 0) with normal (0, 0, 1).
tessik::geometry::Mesh four_triangles() {
    tessik::geometry::Mesh mesh;
    for (int v = 0; v < 12; ++v) {
        mesh.positions.insert(mesh.positions.end(), {float(v), 0.0f, 0.0f});
        mesh.normals.insert(mesh.normals.end(), {0.0f, 0.0f, 1.0f});
        mesh.indices.push_back(static_cast<std::uint32_t>(v));
    }
    mesh.origin = {10, 20, 30};
    // Bounds, plane tags and the welded flag get values other than the defaults so that the split
    // test can see which of them a part keeps.
    mesh.object_bounds = std::array<float, 6>{0, 0, 0, 11, 0, 0};
    mesh.plane_tags.emplace(4, std::array<double, 4>{0, 0, 1, 0});
    mesh.welded = 1;
    return mesh;
}

TEST(IndexedColourSplit, OneMeshPerColourInPositionOrder) {
    FullIndexedColourMap map;
    map.colours = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    map.face_colours = {2, 0, 2, 0};
    tessik::geometry::Mesh mesh = four_triangles();
    // The third triangle names a vertex past the positions and is left out of every part.
    mesh.indices[7] = 40;
    const auto parts = style::split_mesh_by_indexed_colour(mesh, map);
    ASSERT_TRUE(parts);
    // The second colour has no face, so it gets no empty part.
    ASSERT_EQ(parts->size(), 2u);
    const auto& [first_position, first_colour, first] = (*parts)[0];
    const auto& [second_position, second_colour, second] = (*parts)[1];
    EXPECT_EQ(first_position, 0u);
    EXPECT_EQ(first_colour, (Rgba{1, 0, 0, 1}));
    EXPECT_EQ(second_position, 2u);
    // Triangles 1 and 3 take this colour, so vertices 3 to 5 and 9 to 11 are copied and renumbered
    // from 0. Vertices of other triangles don't come along.
    EXPECT_EQ(first.positions,
              (std::vector<float>{3, 0, 0, 4, 0, 0, 5, 0, 0, 9, 0, 0, 10, 0, 0, 11, 0, 0}));
    EXPECT_EQ(first.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(first.normals.size(), first.positions.size());
    // Of triangles 0 and 2 only the first is usable, which leaves three vertices.
    EXPECT_EQ(second.positions, (std::vector<float>{0, 0, 0, 1, 0, 0, 2, 0, 0}));
    // The parts keep the source's frame and nothing of its per-triangle data.
    EXPECT_EQ(second.origin, mesh.origin);
    EXPECT_EQ(second.object_bounds, mesh.object_bounds);
    EXPECT_FALSE(second.plane_tags);
    EXPECT_EQ(second.welded, 0);
}

TEST(IndexedColourSplit, UniformMismatchedOrSinglePartMeshesAreNotSplit) {
    FullIndexedColourMap map;
    map.colours = {{1, 0, 0, 1}, {0, 1, 0, 1}};
    map.face_colours = {1, 1, 1, 1};
    EXPECT_FALSE(style::split_mesh_by_indexed_colour(four_triangles(), map));
    map.face_colours = {0, 1, 1};
    EXPECT_FALSE(style::split_mesh_by_indexed_colour(four_triangles(), map));
    // The only triangle of the second colour is unusable, so one part would remain.
    map.face_colours = {0, 0, 0, 1};
    tessik::geometry::Mesh mesh = four_triangles();
    // Index 11 is the last corner of the fourth triangle, and the mesh has just 12 vertices.
    mesh.indices[11] = 99;
    EXPECT_FALSE(style::split_mesh_by_indexed_colour(mesh, map));
}

// Product #1 gets to face set #7 through a mapped item, while #10 holds #13 and #7 directly.
TEST(IndexedColourOfElement, MappedItemsAreReachedButNotFound) {
    const std::string bytes =
        "#1=IFCBUILDINGELEMENTPROXY('g',$,$,$,$,$,#2,$,$);#2=IFCPRODUCTDEFINITIONSHAPE($,$,(#3));"
        "#3=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#4));"
        "#4=IFCMAPPEDITEM(#5,$);#5=IFCREPRESENTATIONMAP($,#6);"
        "#6=IFCSHAPEREPRESENTATION($,'Body','Tessellation',(#7));"
        "#10=IFCBUILDINGELEMENTPROXY('g',$,$,$,$,$,#11,$,$);"
        "#11=IFCPRODUCTDEFINITIONSHAPE($,$,(#12));"
        "#12=IFCSHAPEREPRESENTATION($,'Body','Tessellation',(#13,#7));";
    EntityDecoder decoder(bytes);
    IndexedColourMaps maps;
    maps[7] = {{{1, 0, 0, 1}, {0, 1, 0, 1}}, {0, 1}, 7, 70, 1};
    maps[13] = {{{1, 0, 0, 1}}, {0, 0}, 13, 71, 1};
    auto mapped = decoder.decode_by_id(1);
    auto direct = decoder.decode_by_id(10);
    ASSERT_TRUE(mapped && direct);
    EXPECT_TRUE(style::element_reaches_indexed_colour(*mapped, maps, decoder));
    EXPECT_FALSE(style::find_indexed_colour_for_element(*mapped, maps, decoder));
    const auto found = style::find_indexed_colour_for_element(*direct, maps, decoder);
    ASSERT_TRUE(found);
    // The search stops at the first item that has a map, even a uniform one: #13 is listed before
    // #7.
    EXPECT_EQ(found->first, 13u);
    // The result points into `maps`, so it is valid only as long as that entry stays there.
    EXPECT_EQ(found->second, &maps.at(13));
    // The uniform face set does not count as reached; the varying one behind it does.
    maps.erase(7);
    EXPECT_FALSE(style::element_reaches_indexed_colour(*direct, maps, decoder));
}

} // namespace
