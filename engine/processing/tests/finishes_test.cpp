// Model finishes: reflection data of renderings and the join of meshes to their styled items.
#include <gtest/gtest.h>

#include <cmath>

#include "finish_join.hpp"
#include "style_test_support.hpp"

namespace {

using namespace tessik::processing;
using tessik::core::EntityDecoder;

// A surface style #N+1 over a rendering #N with the given attributes 6 to 8.
std::string rendering(int id, const std::string& specular) {
    return "#" + std::to_string(id) + "=IFCSURFACESTYLERENDERING(#1,$,$,$,$,$," + specular + ");#" +
           std::to_string(id + 1) + "=IFCSURFACESTYLE($,.BOTH.,(#" + std::to_string(id) + "));";
}

TEST(SurfaceSpecular, MetalRoughnessAndSpecularLevel) {
    struct Case {
        std::string specular;
        std::optional<float> metallic, roughness;
        bool present = true;
    };
    const Case cases[] = {
        {"$,$,.METAL.", 1.0f, std::nullopt},
        {"$,$,.MIRROR.", 1.0f, std::nullopt},
        {"$,IFCSPECULAREXPONENT(0.),.FLAT.", std::nullopt, 1.0f},
        {"$,IFCSPECULAREXPONENT(98.),.FLAT.", std::nullopt, std::sqrt(2.0f / 100.0f)},
        {"$,IFCSPECULAREXPONENT(-5.),.FLAT.", std::nullopt, 1.0f},
        {"$,IFCSPECULARROUGHNESS(0.3),.FLAT.", std::nullopt, 0.3f},
        {"$,ifcspecularroughness(1.4),.FLAT.", std::nullopt, 1.0f},
        {"#2,$,.FLAT.", std::nullopt, 1.0f - (0.2126f * 0.9f + 0.7152f * 0.9f + 0.0722f * 0.9f)},
        // A tinted specular colour counts as metal.
        {"#3,$,.FLAT.", 1.0f, 1.0f - (0.2126f * 0.9f + 0.7152f * 0.6f + 0.0722f * 0.2f)},
        {"IFCNORMALISEDRATIOMEASURE(0.25),IFCSPECULAREXPONENT(0.),.PHONG.", std::nullopt, 1.0f},
        {"0.25,$,.PHONG.", std::nullopt, 0.75f},
        // Nothing to say about reflection: the rendering does not qualify.
        {"$,$,.FLAT.", std::nullopt, std::nullopt, false},
    };
    const std::string colours = "#1=IFCCOLOURRGB($,1.,1.,1.);#2=IFCCOLOURRGB($,0.9,0.9,0.9);"
                                "#3=IFCCOLOURRGB($,0.9,0.6,0.2);";
    for (const Case& c : cases) {
        const std::string bytes = colours + rendering(10, c.specular);
        EntityDecoder decoder(bytes);
        const auto finish = style::extract_surface_style_specular(11, decoder);
        ASSERT_EQ(finish.has_value(), c.present) << c.specular;
        if (!finish) continue;
        EXPECT_EQ(finish->metallic, c.metallic) << c.specular;
        ASSERT_EQ(finish->roughness.has_value(), c.roughness.has_value()) << c.specular;
        if (c.roughness) {
            EXPECT_NEAR(*finish->roughness, *c.roughness, 1e-6) << c.specular;
        }
    }
    // The first rendering that qualifies decides; shadings never do.
    const std::string bytes = colours + "#20=IFCSURFACESTYLESHADING(#1,$);" +
                              rendering(21, "$,$,.FLAT.") + rendering(23, "$,$,.METAL.") +
                              "#30=IFCSURFACESTYLE($,.BOTH.,(#20,#21,#23));";
    EntityDecoder decoder(bytes);
    EXPECT_EQ(style::extract_surface_style_specular(30, decoder),
              (SpecularMaterial{1.0f, std::nullopt}));
}

// Styled item #40 styles #50 red with a metal rendering; #41 styles #51 with a plain shading;
// #42 styles the fill area #52 with a fill style and #43 then styles it with a surface style.
const std::string FINISH_MODEL =
    "#1=IFCCOLOURRGB($,1.,0.,0.);#2=IFCCOLOURRGB($,0.,0.,1.);"
    "#10=IFCSURFACESTYLERENDERING(#1,$,$,$,$,$,$,$,.METAL.);"
    "#11=IFCSURFACESTYLE($,.BOTH.,(#10));"
    "#12=IFCSURFACESTYLESHADING(#2,$);#13=IFCSURFACESTYLE($,.BOTH.,(#12));"
    "#14=IFCFILLAREASTYLE($,(#1),$);"
    "#40=IFCSTYLEDITEM(#50,(#11),$);#41=IFCSTYLEDITEM(#51,(#13),$);"
    "#42=IFCSTYLEDITEM(#52,(#14),$);#43=IFCSTYLEDITEM(#52,(#11),$);"
    "#50=IFCEXTRUDEDAREASOLID($,$,$,1.);#51=IFCEXTRUDEDAREASOLID($,$,$,1.);"
    "#52=IFCANNOTATIONFILLAREA($,$);"
    "#60=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#51,#50));"
    "#61=IFCPRODUCTDEFINITIONSHAPE($,$,(#60));"
    "#62=IFCWALL('g',$,$,$,$,$,#61,$,$);"
    "#63=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#51));"
    "#64=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#50));"
    "#65=IFCREPRESENTATIONMAP($,#63);#66=IFCREPRESENTATIONMAP($,#64);"
    "#67=IFCWALLTYPE('g',$,$,$,$,$,(#65,#66),$,$,.NOTDEFINED.);";

TEST(ModelFinishes, JoinsMeshesThroughTheirItemOrTheirColour) {
    EntityDecoder scan_decoder(FINISH_MODEL);
    const auto spans = test::spans_of(scan_decoder, {40, 41, 42, 43});
    ModelFinishes finishes = ModelFinishes::from_spans(spans, EntityDecoder(FINISH_MODEL));
    EXPECT_EQ(finishes.finishes().size(), 2u);
    const SpecularMaterial metal{1.0f, std::nullopt}, empty{};
    EXPECT_EQ(finishes.finishes().at(50), metal);
    EXPECT_EQ(finishes.finishes().at(51), empty);
    EXPECT_FALSE(finishes.finishes().contains(52));

    struct Case {
        std::uint32_t express_id;
        std::optional<std::uint32_t> item;
        Rgba colour;
        std::optional<SpecularMaterial> finish;
    };
    const Rgba red{1, 0, 0, 1}, blue{0, 0, 1, 1}, grey{0.5f, 0.5f, 0.5f, 1};
    const Case cases[] = {
        {62, 50, grey, metal},
        // A shading gives a present but empty finish.
        {62, 51, grey, empty},
        // Without an item the element's style source (#51, blue) must carry the mesh colour.
        {62, std::nullopt, blue, empty},
        {62, std::nullopt, red, std::nullopt},
        // A type's meshes take the finish of the map whose colour they carry.
        {67, std::nullopt, red, metal},
        {67, std::nullopt, blue, empty},
        {67, std::nullopt, grey, std::nullopt},
    };
    for (const Case& c : cases) {
        MeshData mesh;
        mesh.express_id = c.express_id;
        mesh.geometry_item = c.item;
        mesh.color = c.colour;
        EXPECT_EQ(finishes.finish_for_mesh(mesh), c.finish) << c.express_id;
    }
}

TEST(ModelFinishes, WithoutSurfaceStylesEveryAnswerIsNone) {
    const std::string bytes = "#1=IFCCOLOURRGB($,1.,0.,0.);#14=IFCFILLAREASTYLE($,(#1),$);"
                              "#42=IFCSTYLEDITEM(#52,(#14),$);#52=IFCANNOTATIONFILLAREA($,$);";
    EntityDecoder scan_decoder(bytes);
    ModelFinishes finishes =
        ModelFinishes::from_spans(test::spans_of(scan_decoder, {42}), EntityDecoder(bytes));
    EXPECT_TRUE(finishes.finishes().empty());
    EXPECT_TRUE(finishes.styles().empty());
    MeshData mesh;
    mesh.express_id = 52;
    mesh.geometry_item = 52;
    EXPECT_EQ(finishes.finish_for_mesh(mesh), std::nullopt);
}

} // namespace
