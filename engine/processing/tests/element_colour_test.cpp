// Style sources of elements, maps and items; element colours of materials; the colour and name
// of one part.
#include <gtest/gtest.h>

#include "element_color.hpp"

namespace {

using namespace tessik::processing;
using tessik::core::EntityDecoder;
using tessik::core::IfcType;
using V = tessik::core::generated::schema::Variant;

// The alphas matter as much as the colours: RED is opaque and GLASS, at 0.2, is translucent.
constexpr Rgba RED{1, 0, 0, 1}, GLASS{0.5f, 0.7f, 1, 0.2f};

// A chain of `levels` mapped items from #1000 down to the styled item #1, via maps and
// representations numbered from #2000 and #3000.
std::string mapped_chain(int levels) {
    // The only item the chain can end at, and the one that the test gives a style.
    std::string s = "#1=IFCEXTRUDEDAREASOLID($,$,$,1.);";
    for (int i = 0; i < levels; ++i) {
        // The last level points at #1 and the others at the next mapped item. With two levels the
        // path is #1000, #2000, #3000, #1001, #2001, #3001, #1. The id ranges stay apart up to
        // 1000 levels.
        const int item = 1000 + i, below = i + 1 == levels ? 1 : 1000 + i + 1;
        s += "#" + std::to_string(item) + "=IFCMAPPEDITEM(#" + std::to_string(2000 + i) + ",$);";
        s += "#" + std::to_string(2000 + i) + "=IFCREPRESENTATIONMAP($,#" +
             std::to_string(3000 + i) + ");";
        s += "#" + std::to_string(3000 + i) + "=IFCSHAPEREPRESENTATION($,$,$,(#" +
             std::to_string(below) + "));";
    }
    return s;
}

TEST(StyleSource, MappedItemDepthIsBoundedAt32Levels) {
    const GeometryStyles styles{{1, {std::nullopt, RED}}};
    // Both sides of the limit are pinned: 32 mapped items still reach the style, one more does
    // not.
    for (const auto& [levels, found] : {std::pair{32, true}, std::pair{33, false}}) {
        const std::string bytes = mapped_chain(levels);
        EntityDecoder decoder(bytes);
        EXPECT_EQ(element::find_geometry_item_color(1000, styles, decoder).has_value(), found)
            << levels;
    }
}

TEST(StyleSource, SelfMappingEndsWithoutAHit) {
    // #1 leads through #2 and #3 back to itself. The only styled id, #9, is not in the model, so
    // no hit can end the search early.
    const std::string bytes = "#1=IFCMAPPEDITEM(#2,$);#2=IFCREPRESENTATIONMAP($,#3);"
                              "#3=IFCSHAPEREPRESENTATION($,$,$,(#1,#4));#4=IFCPOLYLINE(());";
    EntityDecoder decoder(bytes);
    EXPECT_EQ(element::find_geometry_item_color(1, {{9, {std::nullopt, RED}}}, decoder),
              std::nullopt);
}

TEST(StyleSource, EveryRepresentationOfAProductAndOfAMapCounts) {
    const std::string bytes =
        "#1=IFCPRODUCTDEFINITIONSHAPE($,$,(#2,#3));"
        "#2=IFCSHAPEREPRESENTATION($,'Axis','Curve2D',(#10));"
        "#3=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#11,#12));"
        "#11=IFCMAPPEDITEM(#20,$);#20=IFCREPRESENTATIONMAP($,#21);"
        "#21=IFCSHAPEREPRESENTATION($,$,$,(#13));"
        "#30=IFCREPRESENTATIONMAP($,#31);"
        "#31=IFCSHAPEREPRESENTATION($,$,$,(#12));";
    EntityDecoder decoder(bytes);
    // #12 and #13 are styled but have no records of their own, so a hit rests on the id alone. The
    // two colours show which of them was reached.
    const GeometryStyles styles{{13, {std::nullopt, RED}}, {12, {std::nullopt, GLASS}}};
    const auto styled = [&](std::uint32_t id) { return styles.contains(id); };
    // The first representation has nothing styled; the second's mapped item reaches #13 first.
    EXPECT_EQ(element::product_shape_style_source(1, styled, decoder), 13u);
    // #30 leads through #31 to #12, and the colour lookup below follows the same path to GLASS.
    EXPECT_EQ(element::representation_map_style_source(30, styled, decoder), 12u);
    EXPECT_EQ(element::resolve_color_for_representation_map(30, styles, decoder), GLASS);
    // #1 is a product shape, not a representation map, so nothing is found although styled items
    // lie below it.
    EXPECT_EQ(element::representation_map_style_source(1, styled, decoder), std::nullopt);
}

TEST(ElementColour, FirstNearlyOpaqueMaterialColourElseTheFirst) {
    // An alpha of 0.97 already counts as opaque, while 0.5 does not.
    const Rgba translucent{1, 0, 0, 0.5f}, opaque{0, 1, 0, 0.97f};
    // The translucent colour comes first in the list and is still passed over.
    EXPECT_EQ(element::element_colour_of(std::vector<Rgba>{translucent, opaque}), opaque);
    EXPECT_EQ(element::element_colour_of(std::vector<Rgba>{translucent}), translucent);
    EXPECT_EQ(element::element_colour_of({}), std::nullopt);
    // Element 6 has no colours and so gets no entry at all, not a default one.
    const auto colours =
        element::element_colours_by_express_id({{5, {translucent, opaque}}, {6, {}}});
    EXPECT_EQ(colours, (tessik::core::IdMap<Rgba>{{5, opaque}}));
}

TEST(PresentationSource, ColoursAndNamesOfParts) {
    EntityDecoder decoder("#1=IFCMAPPEDITEM(#2,$);#2=IFCREPRESENTATIONMAP($,#3);"
                          "#3=IFCSHAPEREPRESENTATION($,$,$,(#4));");
    const GeometryStyles styles{{4, {std::nullopt, RED}},
                                {7, {"Oak", {0.5f, 0.3f, 0.1f, 1}}},
                                {8, {std::nullopt, {0.2f, 0.2f, 0.2f, 0.5f}}}};
    const Rgba fallback{0.6f, 0.45f, 0.3f, 1};
    // Named constants because the cases keep pointers to them, which must stay valid through the
    // loop.
    const IfcType door(V::IfcDoor), window(V::IfcWindow), wall(V::IfcWall);
    struct Case {
        const IfcType* type;
        std::uint32_t item;
        bool want_name;
        Rgba colour;
        std::optional<std::string> name;
    };
    // A style's own name wins for any type. Without one, a door or window part is named by its
    // alpha, as glass or as a frame with the id of the item asked for, not of the styled item it
    // leads to: item 1 takes its colour from #4 but is named Window_Frame_1. A wall part gets no
    // made-up name.
    const Case cases[] = {
        {&door, 7, true, {0.5f, 0.3f, 0.1f, 1}, "Oak"},
        {&door, 8, true, {0.2f, 0.2f, 0.2f, 0.5f}, "Door_Glass"},
        {&door, 8, false, {0.2f, 0.2f, 0.2f, 0.5f}, std::nullopt},
        // Reached through the mapped item.
        {&window, 1, true, RED, "Window_Frame_1"},
        {&window, 812, true, fallback, "Window_Frame_812"},
        {&wall, 8, true, {0.2f, 0.2f, 0.2f, 0.5f}, std::nullopt},
        {&wall, 7, true, {0.5f, 0.3f, 0.1f, 1}, "Oak"},
    };
    for (const Case& c : cases) {
        std::uint32_t counter = 0;
        const auto [colour, name] = presentation_source::color(
            *c.type, c.item, fallback, std::nullopt, counter, styles, decoder, c.want_name);
        EXPECT_EQ(colour, c.colour) << c.item;
        EXPECT_EQ(name, c.name) << c.item;
        // Without a material list the counter does not move, even for the unstyled item 812.
        EXPECT_EQ(counter, 0u);
    }
}

TEST(PresentationSource, UnstyledPartsAlternateGlassAndFrame) {
    EntityDecoder decoder("");
    const Rgba frame{0.3f, 0.3f, 0.3f, 1};
    const std::vector<Rgba> materials{GLASS, frame};
    const IfcType window(V::IfcWindow);
    // Shared by all parts of one element: each call moves it on by one, and its parity picks the
    // material.
    std::uint32_t counter = 0;
    std::vector<std::pair<Rgba, std::optional<std::string>>> parts;
    // The turns 0 to 3 give glass, frame, glass, frame. No item is styled, so the colours come
    // from the materials alone.
    for (std::uint32_t item : {20u, 21u, 22u, 23u})
        parts.push_back(
            presentation_source::color(window, item, RED, materials, counter, {}, decoder, true));
    EXPECT_EQ(counter, 4u);
    EXPECT_EQ(parts[0], (std::pair<Rgba, std::optional<std::string>>{GLASS, "Window_Glass"}));
    EXPECT_EQ(parts[1], (std::pair<Rgba, std::optional<std::string>>{frame, "Window_Frame_21"}));
    EXPECT_EQ(parts[2].first, GLASS);
    EXPECT_EQ(parts[3].first, frame);
    // Only opaque materials: the even turns find no translucent one and take the first. An
    // empty list gives the fallback.
    counter = 0;
    EXPECT_EQ(presentation_source::color(window, 5, RED, std::vector<Rgba>{frame}, counter, {},
                                         decoder, false)
                  .first,
              frame);
    EXPECT_EQ(
        presentation_source::color(window, 5, RED, std::vector<Rgba>{}, counter, {}, decoder, false)
            .first,
        RED);
    // The call with an empty list used up a turn as well, unlike a call with no list.
    EXPECT_EQ(counter, 2u);
}

} // namespace
