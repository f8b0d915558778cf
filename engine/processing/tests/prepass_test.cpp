// The style prepass: styled items, deferral, indexed colour maps, materials by element and type,
// fillings and the void index.
#include <algorithm>

#include <gtest/gtest.h>

#include "prepass.hpp"
#include "style_test_support.hpp"
#include "tessik/core/worker_pool.hpp"

namespace {

using namespace tessik::processing;
using tessik::core::EntityDecoder;
using test::spans_of;

// Each test writes a few STEP records into a string, looks up the spans of chosen record ids,
// sorts them by kind into a PrepassSpans and compares the tables that
// resolve_prepass_with_style_seeds returns. Styles are reached by following references from the
// listed records, so the colour and style records are never listed as spans themselves. The
// duplicate rules differ by table: the first styled item or colour map for a geometry wins, while
// the last material association or filling wins. Records holding the real 1.0E999 are refused only
// by decoders with strict reals, which the deferral and helper tests use.
constexpr Rgba RED{1, 0, 0, 1}, GREEN{0, 1, 0, 1}, BLUE{0, 0, 1, 1};

// Red, green and blue surface styles #3, #6 and #9.
const std::string STYLES = "#1=IFCCOLOURRGB($,1.,0.,0.);#2=IFCSURFACESTYLESHADING(#1,$);"
                           "#3=IFCSURFACESTYLE('Red',.BOTH.,(#2));"
                           "#4=IFCCOLOURRGB($,0.,1.,0.);#5=IFCSURFACESTYLESHADING(#4,$);"
                           "#6=IFCSURFACESTYLE($,.BOTH.,(#5));"
                           "#7=IFCCOLOURRGB($,0.,0.,1.);#8=IFCSURFACESTYLESHADING(#7,$);"
                           "#9=IFCSURFACESTYLE('Blue',.BOTH.,(#8));";

// A styled item that names a geometry is filed under the geometry's id, and one with $ in that
// place under its own id. So #20 and #21 compete for #50 and the first, red, stays, while #22
// becomes entry 22 in the other table.
TEST(StylePrepass, StyledItemsFirstWinsAndItemlessStylesGoByOwnId) {
    const std::string bytes = STYLES + "#20=IFCSTYLEDITEM(#50,(#3),$);"
                                       "#21=IFCSTYLEDITEM(#50,(#6),$);"
                                       "#22=IFCSTYLEDITEM($,(#6),'material');"
                                       "#23=IFCSTYLEDITEM(#51,(#9),$);"
                                       "#24=IFCSTYLEDITEM($,(#3),$);#24=IFCSTYLEDITEM($,(#9),$);"
                                       "#25=IFCSTYLEDITEM(#52,(#88),$);";
    EntityDecoder decoder(bytes);
    PrepassSpans spans;
    spans.styled_items = spans_of(decoder, {20, 21, 22, 23, 24, 25});
    // The first flag asks for styled items to be deferred and the second for full indexed colour
    // maps to be kept. Here everything is resolved at once.
    const ResolvedPrepass out =
        prepass::resolve_prepass_with_style_seeds(spans, decoder, false, true, std::nullopt);
    // The entries are 50 and 51. Item #25 points to a style #88 that the text does not define, so
    // geometry 52 gets no entry rather than a default colour.
    EXPECT_EQ(out.geometry_styles.size(), 2u);
    EXPECT_EQ(out.geometry_styles.at(50), (GeometryStyleInfo{"Red", RED}));
    EXPECT_EQ(out.geometry_styles.at(51), (GeometryStyleInfo{"Blue", BLUE}));
    EXPECT_EQ(out.styled_item_colours.size(), 2u);
    EXPECT_EQ(out.styled_item_colours.at(22), GREEN);
    // The later record of a repeated id is the one indexed.
    EXPECT_EQ(out.styled_item_colours.at(24), BLUE);
    EXPECT_TRUE(out.deferred_styled_items.empty());

    // Seeds are what the maps start from; a seeded item keeps its style.
    StyleSeeds seeds{{{7, BLUE}}, {{50, {"Seed", GREEN}}}};
    const ResolvedPrepass seeded =
        prepass::resolve_prepass_with_style_seeds(spans, decoder, false, true, seeds);
    EXPECT_EQ(seeded.geometry_styles.at(50), (GeometryStyleInfo{"Seed", GREEN}));
    EXPECT_EQ(seeded.styled_item_colours.at(7), BLUE);
}

// Deferring applies to items that name a geometry. Item #21 names none, so it is still resolved in
// the prepass. Item #22 cannot be read, so it is put off with the others instead of being dropped.
TEST(StylePrepass, DeferringLeavesItemStylesAndUnreadableItemsInFileOrder) {
    const std::string bytes = STYLES + "#20=IFCSTYLEDITEM(#50,(#3),$);"
                                       "#21=IFCSTYLEDITEM($,(#6),$);"
                                       "#22=IFCSTYLEDITEM(#51,(#9),'x',1.0E999);"
                                       "#23=IFCSTYLEDITEM(#52,(#9),$);";
    // Strict reals refuse the record with an unrepresentable real.
    EntityDecoder decoder = EntityDecoder(bytes).with_strict_reals();
    PrepassSpans spans;
    spans.styled_items = spans_of(decoder, {20, 21, 22, 23});
    // The unreadable #22 must still have a span, since the loop below picks spans by position. A
    // shorter list would make those indices wrong or out of range, so the test stops here.
    ASSERT_EQ(spans.styled_items.size(), 4u);
    const ResolvedPrepass out =
        prepass::resolve_prepass_with_style_seeds(spans, decoder, true, true, std::nullopt);
    EXPECT_TRUE(out.geometry_styles.empty());
    EXPECT_EQ(out.styled_item_colours.at(21), GREEN);
    std::vector<ByteSpan> expected;
    // Positions 0, 2 and 3 are #20, #22 and #23. Position 1 is #21, which was resolved above and
    // must not be handed over a second time.
    for (std::size_t i : {0u, 2u, 3u})
        expected.emplace_back(spans.styled_items[i].start, spans.styled_items[i].end);
    EXPECT_EQ(out.deferred_styled_items, expected);
    // Replayed, the deferred items give what the prepass would have given.
    const GeometryStyles replayed = prepass::resolve_styled_item_spans(expected, decoder);
    // Three spans go in and two styles come out: #22 is refused again by the same strict decoder,
    // so geometry 51 stays without a style.
    EXPECT_EQ(replayed.size(), 2u);
    EXPECT_EQ(replayed.at(50).colour, RED);
    EXPECT_EQ(replayed.at(52).colour, BLUE);
}

// Two paths meet here. A material gets its colour through definition representation, styled
// representation and styled item, which makes #30 red, #31 green and #32 blue. An element gets its
// material from an association that names it or, failing that, from one that names its type.
TEST(StylePrepass, MaterialsByAssociationAndByType) {
    const std::string bytes =
        STYLES + "#30=IFCMATERIAL('A',$,$);#31=IFCMATERIAL('B',$,$);#32=IFCMATERIAL('T',$,$);"
                 "#40=IFCSTYLEDITEM($,(#3),$);#41=IFCSTYLEDREPRESENTATION($,$,$,(#40));"
                 "#42=IFCMATERIALDEFINITIONREPRESENTATION($,$,(#41),#30);"
                 "#43=IFCSTYLEDITEM($,(#6),$);#44=IFCSTYLEDREPRESENTATION($,$,$,(#43));"
                 "#45=IFCMATERIALDEFINITIONREPRESENTATION($,$,(#44),#31);"
                 "#46=IFCSTYLEDITEM($,(#9),$);#47=IFCSTYLEDREPRESENTATION($,$,$,(#46));"
                 "#48=IFCMATERIALDEFINITIONREPRESENTATION($,$,(#47),#32);"
                 "#60=IFCRELASSOCIATESMATERIAL('g',$,$,$,(#100),#30);"
                 "#61=IFCRELASSOCIATESMATERIAL('g',$,$,$,(#100,#101),#31);"
                 "#62=IFCRELASSOCIATESMATERIAL('g',$,$,$,(#200),#32);"
                 "#70=IFCRELDEFINESBYTYPE('g',$,$,$,(#101,#102),#200);"
                 "#71=IFCRELDEFINESBYTYPE('g',$,$,$,(#103),#201);";
    EntityDecoder decoder(bytes);
    PrepassSpans spans;
    spans.styled_items = spans_of(decoder, {40, 43, 46});
    spans.material_definition_representations = spans_of(decoder, {42, 45, 48});
    spans.material_associations = spans_of(decoder, {60, 61, 62});
    // Relation #70 gives elements 101 and 102 the type 200, which has material #32. Relation #71
    // gives 103 the type 201, which no association names.
    spans.type_relations = spans_of(decoder, {70, 71});
    const ResolvedPrepass out =
        prepass::resolve_prepass_with_style_seeds(spans, decoder, false, true, std::nullopt);
    // A later association replaces an earlier one; the type's material fills only the gaps.
    EXPECT_EQ(out.element_materials,
              (ElementMaterials{{100, 31}, {101, 31}, {200, 32}, {102, 32}}));
    // The value is the styled representation #41, not the definition representation #42 that links
    // it to the material.
    EXPECT_EQ(out.material_representations.at(30), (std::vector<std::uint32_t>{41}));
    EXPECT_EQ(out.element_material_colours.at(100), (std::vector<Rgba>{GREEN}));
    EXPECT_EQ(out.element_material_colours.at(102), (std::vector<Rgba>{BLUE}));
    // No material was found for 103 or its type, so the key is missing altogether; there is no
    // empty colour list to look up.
    EXPECT_FALSE(out.element_material_colours.contains(103));
}

// Geometry 90 has two colour maps and no styled item, geometry 91 has one map and a blue styled
// item. That covers both the clash between maps and the clash between a map and a style.
TEST(StylePrepass, IndexedColourMapsFirstMapWinsAndMergeKeepsStyledItems) {
    const std::string bytes = STYLES + "#80=IFCCOLOURRGBLIST(((1.,0.,0.),(0.,1.,0.)));"
                                       "#81=IFCINDEXEDCOLOURMAP(#90,$,#80,(1,2,2));"
                                       "#82=IFCINDEXEDCOLOURMAP(#90,$,#80,(1,1,1));"
                                       "#83=IFCINDEXEDCOLOURMAP(#91,$,#80,(2));"
                                       "#84=IFCSTYLEDITEM(#91,(#9),$);";
    EntityDecoder decoder(bytes);
    PrepassSpans spans;
    spans.styled_items = spans_of(decoder, {84});
    spans.indexed_colour_maps = spans_of(decoder, {81, 82, 83});
    ResolvedPrepass out =
        prepass::resolve_prepass_with_style_seeds(spans, decoder, false, true, std::nullopt);
    // Map #81 assigns colours 1, 2, 2, so colour 2, green, covers most faces and is the dominant
    // one. Had #82 won, the result would be red.
    EXPECT_EQ(out.indexed_colour_dominants.at(90), GREEN);
    EXPECT_EQ(out.indexed_colour_maps.at(90).source_id, 81u);
    // The file counts colours from 1 and the table from 0, so (1,2,2) is stored as 0, 1, 1.
    EXPECT_EQ(out.indexed_colour_maps.at(90).face_colours, (std::vector<std::uint32_t>{0, 1, 1}));
    // The merge changes geometry_styles in place, adding dominants only where no style exists.
    // Geometry 90 gains a green style without a name, and 91 keeps blue although its map says
    // green.
    prepass::merge_indexed_colours(out.geometry_styles, out.indexed_colour_dominants);
    EXPECT_EQ(out.geometry_styles.at(90), (GeometryStyleInfo{std::nullopt, GREEN}));
    EXPECT_EQ(out.geometry_styles.at(91), (GeometryStyleInfo{"Blue", BLUE}));
    // Without keeping full maps only the dominants are kept.
    EXPECT_TRUE(
        prepass::resolve_prepass_with_style_seeds(spans, decoder, false, false, std::nullopt)
            .indexed_colour_maps.empty());
}

// Aggregates #7 and #8 form a loop: 30 contains 32, and 32 contains 30 again. The walk down the
// parts has to end all the same and must not list an opening twice.
TEST(StylePrepass, FillingsAndVoidsThroughAggregates) {
    const std::string bytes = "#1=IFCRELFILLSELEMENT('g',$,$,$,#10,#20);"
                              "#2=IFCRELFILLSELEMENT('g',$,$,$,#11,$);"
                              "#3=IFCRELFILLSELEMENT('g',$,$,$,#10,#21);"
                              "#4=IFCRELVOIDSELEMENT('g',$,$,$,#30,#12);"
                              "#5=IFCRELVOIDSELEMENT('g',$,$,$,#30,#11);"
                              "#6=IFCRELVOIDSELEMENT('g',$,$,$,#31,#13);"
                              "#7=IFCRELAGGREGATES('g',$,$,$,#30,(#31,#32));"
                              "#8=IFCRELAGGREGATES('g',$,$,$,#32,(#33,#30));";
    EntityDecoder decoder(bytes);
    PrepassSpans spans;
    spans.fill_relations = spans_of(decoder, {1, 2, 3});
    spans.void_relations = spans_of(decoder, {4, 5, 6});
    spans.aggregations = spans_of(decoder, {7, 8});
    const ResolvedPrepass out =
        prepass::resolve_prepass_with_style_seeds(spans, decoder, false, true, std::nullopt);
    // Opening 10 is filled by 20 and later by 21, and the later one stays. Relation #2 has $ for
    // its filling, so opening 11 gets no entry.
    EXPECT_EQ(out.opening_fillings, (tessik::core::IdMap<std::uint32_t>{{10, 21}}));
    using Ids = std::vector<std::uint32_t>;
    // Openings pass down from whole to part, not up: 13 belongs to part 31 and does not appear
    // here. The ids are sorted even though the file names 12 before 11.
    EXPECT_EQ(out.void_index.at(30), (Ids{11, 12}));
    // A part gets its aggregate's openings once, at any depth, sorted with its own.
    EXPECT_EQ(out.void_index.at(31), (Ids{11, 12, 13}));
    EXPECT_EQ(out.void_index.at(32), (Ids{11, 12}));
    // Element 33 is two levels below 30 and has no void relation of its own, nor does 32 between
    // them.
    EXPECT_EQ(out.void_index.at(33), (Ids{11, 12}));
}

// The materials and the voids read on decoders of their own beside the styles: every table is
// the one a single decoder gives, and what the helpers refuse joins the run decoder's refusals.
TEST(StylePrepass, HelperDecodersGiveTheSingleDecoderTablesAndTheirRefusals) {
    // One record in each of four groups carries 1.0E999: styled item #51, association #62, filling
    // #111 and void #122. This way refusals arise in the style, material and void reading alike.
    const std::string bytes =
        STYLES + "#30=IFCMATERIAL('A',$,$);#31=IFCMATERIAL('B',$,$);"
                 "#40=IFCSTYLEDITEM($,(#3),$);#41=IFCSTYLEDREPRESENTATION($,$,$,(#40));"
                 "#42=IFCMATERIALDEFINITIONREPRESENTATION($,$,(#41),#30);"
                 "#43=IFCSTYLEDITEM($,(#6),$);#44=IFCSTYLEDREPRESENTATION($,$,$,(#43));"
                 "#45=IFCMATERIALDEFINITIONREPRESENTATION($,$,(#44),#31);"
                 "#50=IFCSTYLEDITEM(#90,(#9),$);#51=IFCSTYLEDITEM(#91,(#9),'x',1.0E999);"
                 "#60=IFCRELASSOCIATESMATERIAL('g',$,$,$,(#100),#30);"
                 "#61=IFCRELASSOCIATESMATERIAL('g',$,$,$,(#200),#31);"
                 "#62=IFCRELASSOCIATESMATERIAL('g',$,$,1.0E999,(#101),#31);"
                 "#70=IFCRELDEFINESBYTYPE('g',$,$,$,(#102),#200);"
                 "#80=IFCCOLOURRGBLIST(((1.,0.,0.),(0.,1.,0.)));"
                 "#81=IFCINDEXEDCOLOURMAP(#92,$,#80,(1,2,2));"
                 "#110=IFCRELFILLSELEMENT('g',$,$,$,#10,#20);"
                 "#111=IFCRELFILLSELEMENT('g',$,$,1.0E999,#11,#21);"
                 "#120=IFCRELVOIDSELEMENT('g',$,$,$,#300,#12);"
                 "#121=IFCRELVOIDSELEMENT('g',$,$,$,#301,#13);"
                 "#122=IFCRELVOIDSELEMENT('g',$,$,1.0E999,#300,#14);"
                 "#130=IFCRELAGGREGATES('g',$,$,$,#300,(#301,#302));";
    // Each call builds a fresh strict decoder over the same text. The lambda holds bytes by
    // reference, so bytes must outlive it and the factory made from it.
    const auto decoder_of = [&] { return EntityDecoder(bytes).with_strict_reals(); };
    // Spans are looked up on a decoder of their own, so the two decoders compared later start out
    // unused.
    EntityDecoder probe = decoder_of();
    PrepassSpans spans;
    spans.styled_items = spans_of(probe, {40, 43, 50, 51});
    spans.material_definition_representations = spans_of(probe, {42, 45});
    spans.material_associations = spans_of(probe, {60, 61, 62});
    spans.type_relations = spans_of(probe, {70});
    spans.indexed_colour_maps = spans_of(probe, {81});
    spans.fill_relations = spans_of(probe, {110, 111});
    spans.void_relations = spans_of(probe, {120, 121, 122});
    spans.aggregations = spans_of(probe, {130});

    EntityDecoder single = decoder_of();
    const ResolvedPrepass alone =
        prepass::resolve_prepass_with_style_seeds(spans, single, false, true, std::nullopt);
    EntityDecoder run = decoder_of();
    const prepass::DecoderFactory more = decoder_of;
    ResolvedPrepass helped;
    // The thread limit holds for the code run inside the lambda, so the call has to be made there.
    // The result is declared outside to remain available for the comparisons.
    tessik::core::worker_pool::with_thread_limit(4, [&] {
        helped = prepass::resolve_prepass_with_style_seeds(spans, run, false, true, std::nullopt,
                                                           &more);
    });

    EXPECT_EQ(helped.geometry_styles, alone.geometry_styles);
    EXPECT_EQ(helped.styled_item_colours, alone.styled_item_colours);
    EXPECT_EQ(helped.indexed_colour_dominants, alone.indexed_colour_dominants);
    EXPECT_EQ(helped.indexed_colour_maps.size(), alone.indexed_colour_maps.size());
    EXPECT_EQ(helped.material_representations, alone.material_representations);
    EXPECT_EQ(helped.element_materials, alone.element_materials);
    EXPECT_EQ(helped.element_material_colours, alone.element_material_colours);
    EXPECT_EQ(helped.opening_fillings, alone.opening_fillings);
    EXPECT_EQ(helped.void_index, alone.void_index);
    // The tables hold what the readable records say.
    EXPECT_EQ(helped.element_materials, (ElementMaterials{{100, 30}, {200, 31}, {102, 31}}));
    EXPECT_EQ(helped.opening_fillings, (tessik::core::IdMap<std::uint32_t>{{10, 20}}));
    // Part 302 gets 12 from its whole, 300. Opening 14 is missing because #122 is refused, and 13
    // belongs to the sibling 301.
    EXPECT_EQ(helped.void_index.at(302), (std::vector<std::uint32_t>{12}));

    auto refused = run.refused_record_ids();
    auto expected = single.refused_record_ids();
    // Both lists are sorted first, so the comparison does not depend on the order in which
    // refusals were gathered.
    std::sort(refused.begin(), refused.end());
    std::sort(expected.begin(), expected.end());
    // Checking the single decoder against fixed ids first means that two empty lists cannot pass
    // as equal.
    EXPECT_EQ(expected, (std::vector<std::uint32_t>{51, 62, 111, 122}));
    EXPECT_EQ(refused, expected);
}

} // namespace
