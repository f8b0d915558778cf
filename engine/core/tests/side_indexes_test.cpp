/*
 * Runs EntityDecoder over small STEP files built in memory and checks the lookups that go against
 * the direction of the references: from an item to its styled items, from an axis to its grid,
 * from a placement to a site. In most tests file_with wraps a few DATA records in a header, a
 * decoder is made from the text, and it is asked by record id. Further tests cover the project id,
 * single string reads and the caches a decoder holds. The last test repeats the lookups on real
 * models and needs the shared samples.
 */
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "tessik/core/decoder.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "test_support.hpp"

namespace {

using tessik::core::EntityDecoder;

// Passing an empty schema leaves the FILE_SCHEMA line out altogether, which the grid test uses to
// reach the decoder's default release.
std::string file_with(const std::string& data, const char* schema = "FILE_SCHEMA(('IFC4'));\n") {
    return std::string("ISO-10303-21;\nHEADER;\n") + schema + "ENDSEC;\nDATA;\n" + data +
           "\nENDSEC;\nEND-ISO-10303-21;\n";
}

std::vector<std::uint32_t> styles_of(EntityDecoder& decoder, std::uint32_t item) {
    const auto ids = decoder.styled_item_ids(item);
    // EXPECT is used because ASSERT works only in functions that return void. A failed lookup is
    // recorded here, so the empty list returned after it cannot make a test pass by matching an
    // expected empty list.
    EXPECT_TRUE(ids) << (ids ? "" : ids.error());
    if (!ids) return {};
    return {ids->begin(), ids->end()};
}

TEST(StyledItems, ListsStylesPerItemInFileOrder) {
    // The styled item is the first attribute. #11 has $ there, so it is listed under no item and
    // causes no error, and #12 counts despite its mixed-case keyword: item 1 gets 10 and 12.
    const std::string bytes = file_with("#10=IFCSTYLEDITEM(#1,(#20),$);\n"
                                        "#11=IFCSTYLEDITEM($,(#20),$);\n"
                                        "#12=IfcStyledItem(#1,(#21),$);\n"
                                        "#13=IFCSTYLEDITEM(#2,(#21),$);");
    EntityDecoder decoder(bytes);
    EXPECT_EQ(styles_of(decoder, 1), (std::vector<std::uint32_t>{10, 12}));
    EXPECT_EQ(styles_of(decoder, 2), (std::vector<std::uint32_t>{13}));
    EXPECT_EQ(styles_of(decoder, 3), (std::vector<std::uint32_t>{}));
}

std::string styled_items_for_one(std::size_t count) {
    std::string data;
    // Ids start at 100 to stay clear of #1 and #20, which the records refer to. All of them style
    // item 1, so count is the number of styles on that one item.
    for (std::size_t i = 0; i < count; ++i)
        data += "#" + std::to_string(100 + i) + "=IFCSTYLEDITEM(#1,(#20),$);\n";
    return data;
}

TEST(StyledItems, BudgetAndConsistencyFailuresAnswerEveryItem) {
    // A null error marks the row that must succeed. In the "one id twice" row the two records
    // style different items, yet the repeated id alone makes the lookup fail.
    struct Case {
        const char* name;
        std::string data;
        const char* error;
    } cases[] = {
        {"64 styles are accepted", styled_items_for_one(64), nullptr},
        {"a 65th is not", styled_items_for_one(65),
         "StyledItem inverse lookup per-item budget exceeded"},
        {"one id twice", "#10=IFCSTYLEDITEM(#1,(#20),$);\n#10=IFCSTYLEDITEM(#2,(#20),$);",
         "StyledItem inverse lookup overwritten entity id"},
        {"item is a string", "#10=IFCSTYLEDITEM('x',(#20),$);",
         "StyledItem has invalid Item reference"},
        {"no attributes", "#10=IFCSTYLEDITEM();", "StyledItem missing Item"},
        {"huge record", "#10=IFCSTYLEDITEM(#1,(#20),'" + std::string(16'400, 'a') + "');",
         "StyledItem record-byte budget exceeded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = file_with(c.data);
        EntityDecoder decoder(bytes);
        const auto ids = decoder.styled_item_ids(1);
        if (c.error == nullptr) {
            ASSERT_TRUE(ids);
            EXPECT_EQ(ids->size(), 64u);
            continue;
        }
        // Stops the test before error() is read from a result that succeeded.
        ASSERT_FALSE(ids);
        EXPECT_EQ(ids.error(), c.error);
        // The failure is the index's outcome for every item.
        EXPECT_EQ(decoder.styled_item_ids(12345).error(), c.error);
    }
}

TEST(GridAxes, FirstGridListingAnAxisOwnsIt) {
    // IFC4 and, without FILE_SCHEMA, IFC4X3 place UAxes, VAxes and WAxes at 7, 8 and 9.
    for (const char* schema : {"FILE_SCHEMA(('IFC4'));\n", ""}) {
        SCOPED_TRACE(schema);
        // Axis #2 is listed by both grids, and #5 owns it because it comes first in the file. Axis
        // #4 is reached only through the WAxes of #6, whose VAxes are $, and 7 is in no list.
        const std::string bytes = file_with("#5=IFCGRID('g',$,$,$,$,$,$,(#1,#2),(#3),$);\n"
                                            "#6=IfcGrid('h',$,$,$,$,$,$,(#2),$,(#4));",
                                            schema);
        EntityDecoder decoder(bytes);
        EXPECT_EQ(decoder.grid_of_axis(1), 5u);
        EXPECT_EQ(decoder.grid_of_axis(2), 5u);
        EXPECT_EQ(decoder.grid_of_axis(3), 5u);
        EXPECT_EQ(decoder.grid_of_axis(4), 6u);
        EXPECT_EQ(decoder.grid_of_axis(7), std::nullopt);
    }
}

TEST(ModelIds, ProjectAndSitePlacements) {
    // The label in #1 contains text that looks like a project record, so a plain text search would
    // answer 9 instead of 2. The placement is the sixth attribute of a site: #3 contributes 30,
    // and #4 has $ there and contributes nothing.
    const std::string bytes = file_with("#1=IFCLABEL('#9=IFCPROJECT(');\n"
                                        "#2=IFCPROJECT('p',$,$,$,$,$,$,$,$);\n"
                                        "#3=IFCSITE('s',$,$,$,$,#30,$,$,$,$,$,$,$,$);\n"
                                        "#4=IFCSITE('t',$,$,$,$,$,$,$,$,$,$,$,$,$);");
    EntityDecoder decoder(bytes);
    EXPECT_EQ(decoder.project_id(), 2u);
    EXPECT_TRUE(decoder.is_site_placement(30));
    // 3 is the id of the site itself, not of its placement.
    EXPECT_FALSE(decoder.is_site_placement(3));
    // The type name matches in either case but has to match as a whole, so the longer IFCSITES is
    // refused.
    EXPECT_TRUE(decoder.record_is(3, "IfcSite"));
    EXPECT_FALSE(decoder.record_is(3, "IFCSITES"));

    const std::string none = file_with("#1=IFCWALL('w',$,$,$,$,$,$,$,$);");
    EntityDecoder empty(none);
    EXPECT_EQ(empty.project_id(), std::nullopt);
    EXPECT_FALSE(empty.is_site_placement(1));
}

TEST(SourceCaches, TransientStringsAndLentCaches) {
    const std::string bytes = file_with("#1=IFCPROPERTYSINGLEVALUE('N',$,IFCLABEL('A'),$);");
    EntityDecoder decoder(bytes);
    decoder.build_index();
    // Attribute 2 is the typed value IFCLABEL('A'), and the string inside it is returned.
    EXPECT_EQ(decoder.decode_string_by_id_transient(1, 2).value(), "A");
    EXPECT_EQ(decoder.decode_string_by_id_transient(1, 0).value(), "N");
    // A $ and an index past the last attribute both succeed with nullopt, while an entity that
    // does not exist is an error.
    EXPECT_EQ(decoder.decode_string_by_id_transient(1, 1).value(), std::nullopt);
    EXPECT_EQ(decoder.decode_string_by_id_transient(1, 9).value(), std::nullopt);
    EXPECT_EQ(decoder.decode_string_by_id_transient(5, 0).error().message(),
              "Parse error at position 0: Entity #5 not found");
    // The reads above must leave nothing behind in the entity cache.
    EXPECT_EQ(decoder.cached_entities(), 0u);

    const auto lease = decoder.try_execution_lease();
    ASSERT_TRUE(lease);
    // Filling the point cache while the lease is held must not make validate report anything for
    // this decoder's own identity.
    decoder.set_point_cache({{4, {1.0, 2.0, 3.0}}});
    EXPECT_FALSE(lease->validate(decoder.execution_owner().identity()).has_value());
    // Taking the cache hands over its one entry and leaves the decoder's cache empty.
    auto taken = decoder.take_point_cache();
    EXPECT_EQ(taken.size(), 1u);
    EXPECT_TRUE(decoder.point_cache().empty());

    decoder.cache_placement_transform(7, {1.0});
    // A second store under the same id replaces the first, so the value read back is 2.0.
    decoder.cache_placement_transform(7, {2.0});
    EXPECT_EQ(decoder.get_placement_transform_cached(7).value()[0], 2.0);
    EXPECT_EQ(decoder.get_placement_transform_cached(8), std::nullopt);
}

TEST(SideIndexesRealModels, GridAxesAndStyledItems) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string grid = tessik::test::read_file(tessik::test::shared_ifc_dir() /
                                                     "samples-ifc4x3/grid-placement.ifc");
    EntityDecoder decoder(grid);
    for (const std::uint32_t axis : {115u, 132u, 149u, 166u, 183u, 200u, 268u})
        EXPECT_EQ(decoder.grid_of_axis(axis), 283u) << axis;
    EXPECT_EQ(decoder.grid_of_axis(283), std::nullopt);

    const std::string house = tessik::test::read_file(tessik::test::shared_ifc_dir() /
                                                      "real-models/IfcOpenHouse_IFC4.ifc");
    EntityDecoder styled(house);
    std::size_t listed = 0;
    // The scanner finds the styled items without using the decoder's lookup, so each one can be
    // checked both ways: from the record to its item, and from that item back to a list that must
    // contain the record.
    tessik::core::parser::EntityScanner scanner(house);
    while (auto e = scanner.next_entity()) {
        if (e->keyword != "IFCSTYLEDITEM") continue;
        const auto entity = styled.decode_by_id(e->id);
        ASSERT_TRUE(entity);
        const auto item = entity->get_refs(0);
        if (!item) continue;
        const auto ids = styled.styled_item_ids(item->front());
        ASSERT_TRUE(ids);
        EXPECT_NE(std::find(ids->begin(), ids->end(), e->id), ids->end());
        ++listed;
    }
    // Keeps the test from passing when the loop skipped all records.
    EXPECT_GT(listed, 0u);
}

} // namespace
