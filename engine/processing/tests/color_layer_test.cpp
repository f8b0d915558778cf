// Presentation layers: collecting assignments, memoising searches, and layer names of jobs.
#include <gtest/gtest.h>

#include "color_layer.hpp"
#include "job.hpp"

namespace {

using namespace tessik::processing;
using tessik::core::EntityDecoder;
using V = tessik::core::generated::schema::Variant;

TEST(PresentationLayers, FirstAssignmentOfAnItemWins) {
    // Three traits show in the result: ' Walls ' loses its surrounding spaces, the name '$' counts
    // as no name so #13 gets no entry, and #11, listed by both #1 and #2, keeps "Walls".
    const std::string bytes = "#1=IFCPRESENTATIONLAYERASSIGNMENT(' Walls ',$,(#10,#11),$);"
                              "#2=IFCPRESENTATIONLAYERASSIGNMENT('Other',$,(#11,#12),$);"
                              "#3=IFCPRESENTATIONLAYERASSIGNMENT('$',$,(#13),$);";
    EntityDecoder decoder(bytes);
    color_layer::LayerMap layers;
    // The calls run in id order, and that order settles the clash over #11; collecting #2 before
    // #1 would give it "Other".
    for (std::uint32_t id : {1u, 2u, 3u})
        color_layer::collect_presentation_layer_assignments(layers, *decoder.decode_by_id(id));
    EXPECT_EQ(layers, (color_layer::LayerMap{{10, "Walls"}, {11, "Walls"}, {12, "Other"}}));
}

TEST(PresentationLayers, MemoisedHitNamesTheChainUpTheParents) {
    // 1 reached 2 and 3; 3 reached 4, where the name was found; 5 was visited on the way too.
    const color_layer::ParentLinks parents{{2, 1}, {3, 1}, {4, 3}};
    tessik::core::IdSet visited{1, 2, 3, 4, 5};
    color_layer::LayerMemo memo{{9, "kept"}};
    color_layer::memoise_hit(4, "L", parents, visited, memo);
    EXPECT_TRUE(visited.empty());
    EXPECT_EQ(
        memo,
        (color_layer::LayerMemo{
            {1, "L"}, {2, std::nullopt}, {3, "L"}, {4, "L"}, {5, std::nullopt}, {9, "kept"}}));
}

// Products #100 and #101 share shape #20 whose body maps (twice) a representation whose item is
// on layer "Inner"; #102's own shape #22 is assigned directly; #103's representation has no layer.
const std::string LAYERED =
    "#1=IFCEXTRUDEDAREASOLID($,$,$,1.);#2=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#1));"
    "#3=IFCREPRESENTATIONMAP($,#2);#4=IFCMAPPEDITEM(#3,$);#5=IFCMAPPEDITEM(#3,$);"
    "#6=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#4,#5));"
    "#7=IFCSHAPEREPRESENTATION($,'Axis','Curve2D',(#8));#8=IFCPOLYLINE(());"
    "#20=IFCPRODUCTDEFINITIONSHAPE($,$,(#7,#6));#22=IFCPRODUCTDEFINITIONSHAPE($,$,(#7));"
    "#23=IFCPRODUCTDEFINITIONSHAPE($,$,(#7));"
    "#100=IFCWALL('a',$,$,$,$,$,#20,$,$);#101=IFCWALL('b',$,$,$,$,$,#20,$,$);"
    "#102=IFCWALL('c',$,$,$,$,$,#22,$,$);#103=IFCWALL('d',$,$,$,$,$,#23,$,$);";

TEST(PresentationLayers, MappedRepresentationsAreSearchedOnce) {
    EntityDecoder decoder(LAYERED);
    // Layers can be keyed by an item (#1) or by a whole product shape (#22); a search from a
    // representation has to descend to reach the first kind.
    const color_layer::LayerMap layers{{1, "Inner"}, {22, "Own"}};
    color_layer::LayerMemo memo;
    // The path is #6, its item #4, map #3, representation #2 and at last item #1, which carries
    // the name.
    EXPECT_EQ(color_layer::search_representation(6, layers, memo, decoder), "Inner");
    // The name belongs to the mapped representation and to the one that reached it.
    EXPECT_EQ(memo.at(2), "Inner");
    EXPECT_EQ(memo.at(6), "Inner");
    // A miss is memoised too, as an entry holding nullopt. An id that was not searched has no
    // entry at all, and at() would throw for it.
    EXPECT_EQ(color_layer::search_representation(7, layers, memo, decoder), std::nullopt);
    EXPECT_EQ(memo.at(7), std::nullopt);
}

TEST(PresentationLayers, JobsTakeTheirRepresentationsLayer) {
    for (const bool resolve_layers : {true, false}) {
        EntityDecoder decoder(LAYERED);
        // With the last argument false the resolver reports that it does not walk, and each job's
        // layer name stays empty even though the same assignments are supplied.
        AppearanceResolver resolver({}, {{1, "Inner"}, {22, "Own"}}, resolve_layers);
        const tessik::core::IdMap<Rgba> no_styles;
        EXPECT_EQ(resolver.walks(no_styles), resolve_layers);
        std::vector<std::optional<std::string>> names;
        for (std::uint32_t id : {100u, 101u, 102u, 103u}) {
            EntityJob job = EntityJob::product(tessik::core::IfcType(V::IfcWall), id, 0, 0);
            job.set_identity(*decoder.decode_by_id(id));
            resolver.resolve(job, no_styles, decoder);
            names.push_back(job.layer_name);
        }
        // #20 lists the layerless #7 before #6, so "Inner" shows that the search goes on past a
        // representation without a layer. #102 gets "Own" from its shape #22, although that shape
        // holds just #7.
        if (resolve_layers)
            EXPECT_EQ(names, (std::vector<std::optional<std::string>>{"Inner", "Inner", "Own",
                                                                      std::nullopt}));
        else
            EXPECT_EQ(names, (std::vector<std::optional<std::string>>(4)));
    }
}

} // namespace
