// Colours read from surface styles, fill area styles and the styles of materials.
#include <gtest/gtest.h>

#include "style.hpp"
#include "style_test_support.hpp"

namespace {

using namespace tessik::processing;
using tessik::core::EntityDecoder;

TEST(SurfaceStyleColour, ShadingRenderingTransparencyAndDiffuse) {
    const std::string bytes =
        "#1=IFCCOLOURRGB($,0.2,$,0.6);"
        "#2=IFCCOLOURRGB($,0.4,0.6,0.8);"
        "#10=IFCSURFACESTYLESHADING(#2,0.25);#11=IFCSURFACESTYLE($,.BOTH.,(#10));"
        "#12=IFCSURFACESTYLESHADING(#2,1.5);#13=IFCSURFACESTYLE($,.BOTH.,(#12));"
        "#14=IFCSURFACESTYLESHADING(#2,-1.);#15=IFCSURFACESTYLE($,.BOTH.,(#14));"
        "#16=IFCSURFACESTYLERENDERING(#2,$,IFCNORMALISEDRATIOMEASURE(0.5),$,$,$,$,$,.FLAT.);"
        "#17=IFCSURFACESTYLE($,.BOTH.,(#16));"
        "#18=IFCSURFACESTYLERENDERING(#2,$,2.,$,$,$,$,$,.FLAT.);"
        "#19=IFCSURFACESTYLE($,.BOTH.,(#18));"
        "#20=IFCSURFACESTYLERENDERING(#2,$,#1,$,$,$,$,$,.FLAT.);"
        "#21=IFCSURFACESTYLE($,.BOTH.,(#20));"
        "#22=IFCSURFACESTYLELIGHTING(#1,#1,#1,#1);#23=IFCSURFACESTYLESHADING(#1,$);"
        "#24=IFCSURFACESTYLE($,.BOTH.,(#22,#23));"
        "#25=IFCSURFACESTYLESHADING(#99,$);#26=IFCSURFACESTYLE($,.BOTH.,(#25));"
        "#27=IFCSURFACESTYLESHADING(#2,IFCNORMALISEDRATIOMEASURE(0.5));"
        "#28=IFCSURFACESTYLE($,.BOTH.,(#27));";
    EntityDecoder decoder(bytes);
    // Record #1 has red 0.2 and blue 0.6 but no green, and this reader fills the gap with 0.8. The
    // fill style test below relies on the opposite: there a colour with a missing component is
    // passed over.
    EXPECT_EQ(style::read_colour_rgb(1, decoder), (Rgba{0.2f, 0.8f, 0.6f, 1.0f}));
    // The id of a shading gives nothing here, as the reader takes the colour record itself and
    // does not follow the shading to #2.
    EXPECT_EQ(style::read_colour_rgb(10, decoder), std::nullopt);
    struct Case {
        std::uint32_t style;
        std::optional<Rgba> colour;
    };
    // Colours are compared exactly, so the diffuse row writes its products in float, as 0.4f *
    // 0.5f, rather than as rounded decimals. The last two colour forms to watch are plain numbers
    // and values wrapped in IFCNORMALISEDRATIOMEASURE; row 28 shows the wrapped form giving alpha
    // 0.5.
    const Case cases[] = {
        {11, Rgba{0.4f, 0.6f, 0.8f, 0.75f}},
        {13, Rgba{0.4f, 0.6f, 0.8f, 0.0f}},
        {15, Rgba{0.4f, 0.6f, 0.8f, 1.0f}},
        // A diffuse factor scales red, green and blue and keeps alpha; above 1 it counts as 1.
        {17, Rgba{0.4f * 0.5f, 0.6f * 0.5f, 0.8f * 0.5f, 1.0f}},
        {19, Rgba{0.4f, 0.6f, 0.8f, 1.0f}},
        // A diffuse colour record leaves the surface colour as it is.
        {21, Rgba{0.4f, 0.6f, 0.8f, 1.0f}},
        // Lighting does not qualify; the shading after it does.
        {24, Rgba{0.2f, 0.8f, 0.6f, 1.0f}},
        // A shading whose colour is missing gives nothing.
        {26, std::nullopt},
        {28, Rgba{0.4f, 0.6f, 0.8f, 0.5f}},
        // Not a surface style.
        {10, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(style::extract_surface_style_colors(c.style, decoder), c.colour) << c.style;
}

// A name is trimmed first and then compared as a whole without regard to case. So ' UNNAMED' with
// its trailing tab and '<Unnamed>' both become absent, '  Brick ' becomes "Brick", and 'unnamed
// glass' survives because it merely starts with the placeholder.
TEST(SurfaceStyleInfo, PlaceholderNamesCountAsAbsent) {
    const std::string bytes = "#1=IFCCOLOURRGB($,1.,0.,0.);#2=IFCSURFACESTYLESHADING(#1,$);"
                              "#3=IFCSURFACESTYLE(' UNNAMED\t',.BOTH.,(#2));"
                              "#4=IFCSURFACESTYLE('<Unnamed>',.BOTH.,(#2));"
                              "#5=IFCSURFACESTYLE('  Brick ',.BOTH.,(#2));"
                              "#6=IFCSURFACESTYLE('unnamed glass',.BOTH.,(#2));"
                              "#7=IFCSURFACESTYLE('Named',.BOTH.,());";
    EntityDecoder decoder(bytes);
    const std::pair<std::uint32_t, std::optional<std::string>> names[] = {
        {3, std::nullopt}, {4, std::nullopt}, {5, "Brick"}, {6, "unnamed glass"}};
    for (const auto& [id, name] : names) {
        const auto info = style::extract_surface_style_info(id, decoder);
        // The assertion ends the test here when there is no result, since the next lines
        // dereference it. An absent name must still come with the colour.
        ASSERT_TRUE(info) << id;
        EXPECT_EQ(info->name, name) << id;
        EXPECT_EQ(info->colour, (Rgba{1.0f, 0.0f, 0.0f, 1.0f})) << id;
    }
    // Without a colour there is no information, name or not.
    EXPECT_EQ(style::extract_surface_style_info(7, decoder), std::nullopt);
}

// The search goes through the styles in list order and takes the first surface style, whether it
// is listed directly or inside an assignment. Item 20 leads to assignment #7, whose curve style #8
// is skipped, so #3 is found; item 21 lists #6 before #3 and gives #6.
TEST(SurfaceStyleOfStyledItem, AssignmentsAndDirectStyles) {
    const std::string bytes =
        "#1=IFCCOLOURRGB($,1.,0.,0.);#2=IFCSURFACESTYLESHADING(#1,$);"
        "#3=IFCSURFACESTYLE('A',.BOTH.,(#2));#4=IFCCOLOURRGB($,0.,0.,1.);"
        "#5=IFCSURFACESTYLESHADING(#4,$);#6=IFCSURFACESTYLE('B',.BOTH.,(#5));"
        "#7=IFCPRESENTATIONSTYLEASSIGNMENT((#8,#3));#8=IFCCURVESTYLE($,$,$,$,$);"
        "#20=IFCSTYLEDITEM(#50,(#7),$);"        // an IFC2X3 assignment: its first surface style
        "#21=IFCSTYLEDITEM(#50,(#6,#3),$);"     // IFC4: the surface style itself
        "#22=IFCSTYLEDITEM(#50,(#99,#8,#6),$);" // unreadable and other styles are passed over
        "#23=IFCSTYLEDITEM(#50,(#8),$);";
    EntityDecoder decoder(bytes);
    const std::pair<std::uint32_t, std::optional<std::uint32_t>> cases[] = {
        {20, 3}, {21, 6}, {22, 6}, {23, std::nullopt}};
    for (const auto& [styled, surface] : cases) {
        auto item = decoder.decode_by_id(styled);
        ASSERT_TRUE(item);
        const auto found = style::surface_style_from_styled_item(*item, decoder);
        // The result is a pair whose first part is the id of the surface style. Just that id is
        // compared, with an empty optional standing for an item without a surface style.
        EXPECT_EQ(found ? std::optional(found->first) : std::nullopt, surface) << styled;
    }
}

// Style #4 lists a hatching, a colour without green and a complete colour, so the reader has to
// pass over two entries to reach #1. Item 11 uses the same style on an extruded solid and gives
// nothing, because the styled geometry must be an annotation fill area.
TEST(FillStyle, OnlyAnnotationFillAreasAndCompleteColours) {
    const std::string bytes =
        "#1=IFCCOLOURRGB($,0.1,0.2,0.3);#2=IFCCOLOURRGB($,0.5,$,0.5);"
        "#3=IFCFILLAREASTYLEHATCHING(#9,$,$,$,0.);"
        "#4=IFCFILLAREASTYLE('Hatch then colour',(#3,#2,#1),$);"
        "#5=IFCANNOTATIONFILLAREA(#9,$);#6=IFCEXTRUDEDAREASOLID(#9,$,#9,1.);"
        "#7=IFCPRESENTATIONSTYLEASSIGNMENT((#4));"
        "#10=IFCSTYLEDITEM(#5,(#4),$);#11=IFCSTYLEDITEM(#6,(#4),$);"
        "#12=IFCSTYLEDITEM(#5,(#7),$);"
        "#13=IFCSTYLEDITEM(#5,(#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,"
        "#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,"
        "#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4,#4),$);";
    EntityDecoder decoder(bytes);
    const GeometryStyleInfo expected{"Hatch then colour", {0.1f, 0.2f, 0.3f, 1.0f}};
    // Item 13 repeats #4, the very style that succeeds alone in item 10, so it is the length of
    // the list that makes it give nothing. Shortening that list would change what the row checks.
    const std::pair<std::uint32_t, std::optional<GeometryStyleInfo>> cases[] = {
        {10, expected}, {11, std::nullopt}, {12, expected}, {13, std::nullopt}};
    for (const auto& [styled, info] : cases) {
        auto item = decoder.decode_by_id(styled);
        ASSERT_TRUE(item);
        EXPECT_EQ(style::fill_style_from_styled_item(*item, decoder), info) << styled;
    }
}

// This test goes in three steps: definitions to material ids, materials to colours, then both
// joined for elements. Order and repeats matter throughout, since colours are matched to layers by
// position.
TEST(MaterialColours, LayerSetsAndSeveralRepresentationsKeepTheirOrder) {
    const std::string bytes =
        "#1=IFCMATERIAL('A',$,$);#2=IFCMATERIAL('B',$,$);#3=IFCMATERIAL('C',$,$);"
        "#4=IFCMATERIALLAYER(#1,0.1,$,$,$,$,$);#5=IFCMATERIALLAYER(#2,0.1,$,$,$,$,$);"
        "#6=IFCMATERIALLAYER(#1,0.1,$,$,$,$,$);#7=IFCMATERIALLAYERSET((#4,#5,#6),'W',$);"
        "#8=IFCMATERIALLAYERSETUSAGE(#7,.AXIS2.,.POSITIVE.,0.,$);"
        "#9=IFCMATERIALCONSTITUENT($,$,#2,$,$);#10=IFCMATERIALCONSTITUENTSET($,$,(#9,#98));"
        "#11=IFCMATERIALLIST((#3,#1));"
        "#12=IFCMATERIALPROFILE($,$,#3,$,$,$);#13=IFCMATERIALPROFILESET($,$,(#12),$);"
        "#14=IFCMATERIALPROFILESETUSAGE(#13,$,$);";
    EntityDecoder decoder(bytes);
    // Usage 8 leads to set 7, whose layers name materials 1, 2 and 1, and the repeat is kept. Set
    // 10 refers to #98, which has no record, and skips it. A lone layer such as #4 is not resolved
    // and gives an empty list.
    const std::pair<std::uint32_t, std::vector<std::uint32_t>> ids[] = {
        {1, {1}}, {7, {1, 2, 1}}, {8, {1, 2, 1}}, {10, {2}}, {11, {3, 1}}, {14, {3}}, {4, {}}};
    for (const auto& [definition, materials] : ids)
        EXPECT_EQ(style::resolve_material_ids_inner(definition, decoder, 0), materials)
            << definition;
    // Past the depth limit a usage resolves to nothing.
    EXPECT_TRUE(style::resolve_material_ids_inner(8, decoder, 3).empty());

    const Rgba red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 0.5f};
    // Material A has two representations, each with one styled item; B one; C none.
    const std::string representations =
        "#30=IFCSTYLEDREPRESENTATION($,$,$,(#40));#31=IFCSTYLEDREPRESENTATION($,$,$,(#41));"
        "#32=IFCSTYLEDREPRESENTATION($,$,$,(#42,#43));";
    const std::string with_styles = bytes + representations;
    EntityDecoder with_representations(with_styles);
    // Material 3 points to #77, which has no record in the text, so it ends up without colours
    // instead of failing. Styled item 42 has no entry in the colour map below, so representation
    // 32 yields just the blue of item 43.
    const MaterialRepresentations material_representations{{1, {30, 31}}, {2, {32}}, {3, {77}}};
    const StyledItemColours styled{{40, red}, {41, green}, {43, blue}};
    const auto index =
        style::build_material_style_index(material_representations, styled, with_representations);
    // Material 3 gets no entry at all, rather than an empty list.
    EXPECT_EQ(index.size(), 2u);
    EXPECT_EQ(index.at(1), (std::vector<Rgba>{red, green}));
    EXPECT_EQ(index.at(2), (std::vector<Rgba>{blue}));

    const ElementMaterials elements{{100, 8}, {101, 11}, {102, 3}};
    const auto colours = style::build_element_material_colors(material_representations, styled,
                                                              elements, with_representations);
    // Element 100 uses layers A, B, A and so gets red and green, then blue, then red and green
    // again. Element 101 lists C before A, and C adds nothing. Element 102 has C alone and is left
    // out of the result.
    EXPECT_EQ(colours.size(), 2u);
    EXPECT_EQ(colours.at(100), (std::vector<Rgba>{red, green, blue, red, green}));
    EXPECT_EQ(colours.at(101), (std::vector<Rgba>{red, green}));
    EXPECT_TRUE(style::build_element_material_colors(material_representations, {}, elements,
                                                     with_representations)
                    .empty());
}

} // namespace
