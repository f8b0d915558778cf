// Representation selection (body types, fallbacks, annotations, openings, structural members)
// and the walk over mapped items: cycles, depth, the work budget, refusals kept for the program
// and stops seen at each report.
#include <gtest/gtest.h>

#include <string>

#include "ifc_model.hpp"
#include "tessik/geometry/representation/select.hpp"
#include "tessik/geometry/representation/walk.hpp"
#include "tessik/geometry/resource/resource.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using namespace tessik::geometry::representation;
using namespace tessik::geometry::representation::walk;
using select::Select;

using Model = tessik::test::IfcModel;

// An item's effective type is its own type text if that holds more than blanks, else its
// identifier. Text is then compared as stored: #1 keeps its leading blank and #3 its small letter,
// so neither counts as a body, while the blank type of #2 falls back to 'Body'.
TEST(RepresentationSelection, EffectiveTypesAndBodyTypes) {
    Model m("#1=IFCSHAPEREPRESENTATION($,'Body',' Body',());\n"
            "#2=IFCSHAPEREPRESENTATION($,'Body','   ',());\n"
            "#3=IFCSHAPEREPRESENTATION($,$,'body',());\n"
            "#4=IFCSHAPEREPRESENTATION($,$,$,());\n"
            "#5=IFCSHAPEREPRESENTATION($,IFCLABEL('Axis'));\n"
            "#6=IFCSHAPEREPRESENTATION($,'Body',IFCLABEL(IFCLABEL('Tessellation')),());\n"
            "#10=IFCWALL('g',$,$,$,$,$,$,$);\n");
    // The two flags part on #4. With neither type nor identifier there is no effective type, yet
    // the meshed rule admits it while shape_body does not. #5 has no type attribute at all and is
    // read from its wrapped identifier; #6 shows that nested labels are unwrapped.
    const struct {
        std::uint32_t id;
        std::optional<std::string_view> type;
        bool body;
        bool meshed;
    } cases[] = {
        {1, " Body", false, false},     {2, "Body", true, true},   {3, "body", false, false},
        {4, std::nullopt, false, true}, {5, "Axis", false, false}, {6, "Tessellation", true, true},
    };
    const core::DecodedEntity wall = m.get(10);
    for (const auto& c : cases) {
        const core::DecodedEntity rep = m.get(c.id);
        EXPECT_EQ(select::effective_rep_type(rep), c.type) << c.id;
        // The test of c.type must come first, since #4 has no type to dereference.
        EXPECT_EQ(c.type && select::is_body_representation(*c.type), c.body) << c.id;
        EXPECT_EQ(select::meshed_admits(wall, rep, false), c.meshed) << c.id;
        EXPECT_EQ(Select::shape_body().admits(wall, rep, false), c.body) << c.id;
    }
}

// Selection looks at the whole list before handing anything out: #1 is a direct body, so the
// mapped #2 is passed over instead of meshing the wall twice. next() returns a pointer and signals
// the end with null.
TEST(RepresentationSelection, MappedRepresentationOnlyWithoutADirectBody) {
    Model m("#1=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',());\n"
            "#2=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',());\n"
            "#10=IFCWALL('g',$,$,$,$,$,$,$);\n");
    const auto wall = m.get(10);
    const std::vector<core::DecodedEntity> both{m.get(1), m.get(2)};
    auto meshed = select::meshed_representations(wall, both);
    EXPECT_TRUE(meshed.direct_body());
    const core::DecodedEntity* first = meshed.next();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, 1u);
    EXPECT_EQ(meshed.next(), nullptr);
    // The same #2 is handed out once no direct body stands beside it, otherwise the wall would
    // have no geometry.
    const std::vector<core::DecodedEntity> mapped_only{m.get(2)};
    auto only = select::meshed_representations(wall, mapped_only);
    ASSERT_NE(only.next(), nullptr);
}

TEST(RepresentationSelection, AnnotationsOpeningsAndStructuralMembers) {
    Model m("#1=IFCSHAPEREPRESENTATION($,'Annotation','Annotation2D',());\n"
            "#2=IFCSHAPEREPRESENTATION($,'Annotation','Curve2D',());\n"
            "#3=IFCSHAPEREPRESENTATION($,'REFERENCE','SweptSolid',());\n"
            "#4=IFCTOPOLOGYREPRESENTATION($,'Reference','Undefined',());\n"
            "#5=IFCTOPOLOGYREPRESENTATION($,'Reference','Face',());\n"
            "#6=IFCSHAPEREPRESENTATION($,'Body','Surface3D',());\n"
            "#7=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',());\n"
            "#10=IFCANNOTATION('g',$,$,$,' DRAWING ',$,$);\n"
            "#11=IFCANNOTATION('g',$,$,$,'plan',$,$);\n"
            "#12=IFCOPENINGELEMENT('g',$,$,$,$,$,$,$,$);\n"
            "#13=IFCSTRUCTURALSURFACEMEMBER('g',$,$,$,$,$,$,$,$);\n"
            "#14=IFCSTRUCTURALCURVEMEMBER('g',$,$,$,$,$,$,$,$);\n"
            "#15=IFCWALL('g',$,$,$,$,$,$,$);\n");
    // The object type ' DRAWING ' is recognised in spite of its padding and capitals. That alone
    // decides the next two checks: representation #1 is declined for #10 and admitted for the
    // 'plan' annotation #11.
    EXPECT_TRUE(select::is_drawing_camera_annotation(m.get(10)));
    EXPECT_FALSE(select::meshed_admits(m.get(10), m.get(1), false));
    EXPECT_TRUE(select::meshed_admits(m.get(11), m.get(1), false));
    EXPECT_FALSE(select::meshed_admits(m.get(11), m.get(2), false));
    // On an opening the identifier overrides the type: 'REFERENCE' with type SweptSolid yields
    // "Reference", in that spelling whatever the case in the record. The shape_body check below
    // declines it for this reason, although a SweptSolid would pass on a wall.
    EXPECT_EQ(select::effective_element_rep_type(m.get(12), m.get(3)), "Reference");
    EXPECT_FALSE(Select::shape_body().admits(m.get(12), m.get(3), false));
    // A structural surface member is meshed from a topology representation even when its type is
    // 'Undefined', but a curve member is not meshed from one of type 'Face'.
    EXPECT_TRUE(select::meshed_admits(m.get(13), m.get(4), false));
    EXPECT_FALSE(select::meshed_admits(m.get(14), m.get(5), false));
    EXPECT_TRUE(Select::solid_or_face().admits(m.get(13), m.get(5), false));
    // A Surface3D body is neither solid nor face here, though its identifier is 'Body'; the
    // SweptSolid #7 on the same wall is admitted.
    EXPECT_FALSE(Select::solid_or_face().admits(m.get(15), m.get(6), false));
    EXPECT_TRUE(Select::solid_or_face().admits(m.get(15), m.get(7), false));
    // any() also passes the drawing annotation's representation that the meshed rule declined
    // above.
    EXPECT_TRUE(Select::any().admits(m.get(10), m.get(1), false));
    // The predicate's third argument is the representation's type, so 'Curve2D' on #2 matches and
    // 'Annotation2D' on #1 does not, whatever the element is.
    const auto custom =
        Select::with([](const auto&, const auto&, auto type) { return type == "Curve2D"; });
    EXPECT_TRUE(custom.admits(m.get(15), m.get(2), false));
    EXPECT_FALSE(custom.admits(m.get(15), m.get(1), false));
}

// The answer has three values: true when a reference representation is present without a body,
// false when there is neither, and nothing when the question does not apply or is not settled.
TEST(RepresentationSelection, ReferenceOnlyOpenings) {
    std::string many = "#40=IFCPRODUCTDEFINITIONSHAPE($,$,(";
    // #40 lists #2 65 times. One #2 alone, as in #20, gives false, so it is the length of the list
    // that leaves #33 without an answer.
    for (int i = 0; i < 65; ++i) many += std::string(i ? "," : "") + "#2";
    many += "));\n";
    Model m("#1=IFCSHAPEREPRESENTATION($,'Reference','SweptSolid',());\n"
            "#2=IFCSHAPEREPRESENTATION($,'Box','BoundingBox',());\n"
            "#3=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',());\n"
            "#20=IFCPRODUCTDEFINITIONSHAPE($,$,(#2));\n"
            "#21=IFCPRODUCTDEFINITIONSHAPE($,$,(#1,#2));\n"
            "#22=IFCPRODUCTDEFINITIONSHAPE($,$,(#3));\n" +
            many +
            "#30=IFCOPENINGELEMENT('g',$,$,$,$,$,#20,$,$);\n"
            "#31=IFCOPENINGELEMENT('g',$,$,$,$,$,#21,$,$);\n"
            "#32=IFCOPENINGELEMENT('g',$,$,$,$,$,#22,$,$);\n"
            "#33=IFCOPENINGELEMENT('g',$,$,$,$,$,#40,$,$);\n"
            "#34=IFCWALL('g',$,$,$,$,$,#20,$);\n");
    // #31 is true although a bounding box stands beside its reference shape. #32 has a body, #34
    // shares the shape of #30 but is a wall, and #99 is not in the model, so these three get no
    // answer.
    const std::pair<std::uint32_t, std::optional<bool>> cases[] = {
        {30, false},        {31, true},         {32, std::nullopt},
        {33, std::nullopt}, {34, std::nullopt}, {99, std::nullopt}};
    for (const auto& [id, answer] : cases)
        EXPECT_EQ(router::structural::reference_only_opening(id, m.decoder), answer) << id;
}

// The result has two layers: an error when the shape cannot be read, otherwise an optional that is
// empty when the product simply has no shape. Callers have to test both, as the first check does.
TEST(RepresentationSelection, ProductShapeReading) {
    Model m("#1=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#5));\n"
            "#2=IFCPRODUCTDEFINITIONSHAPE($,$,(#1));\n#5=IFCCARTESIANPOINT((0.,0.,0.));\n"
            "#10=IFCWALL('g',$,$,$,$,$,#2,$);\n#11=IFCWALL('g',$,$,$,$,$,#1,$);\n"
            "#12=IFCWALL('g',$,$,$,$,$,$,$);\n#13=IFCWALL('g',$,$,$,$,$);\n"
            "#14=IFCWALL('g',$,$,$,$,$,'x',$);\n#15=IFCWALL('g',$,$,$,$,$,#99,$);\n"
            "#16=IFCSHAPEREPRESENTATION($,'Body','SweptSolid');\n");
    auto shape = product_shape_with_type_check(m.get(10), m.decoder, true);
    ASSERT_TRUE(shape && *shape);
    EXPECT_EQ((*shape)->shape_id, 2u);
    ASSERT_EQ((*shape)->representations.size(), 1u);
    // #11 refers straight to a shape representation, skipping the product definition shape in
    // between.
    const auto wrong = product_shape_with_type_check(m.get(11), m.decoder, true);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(),
              "Expected IfcProductDefinitionShape, got IfcShapeRepresentation");
    // Without the check the representation's attribute 2 (here its type text) is read as the
    // list, which the decoder refuses.
    auto unchecked = product_shape_with_type_check(m.get(11), m.decoder, false);
    ASSERT_FALSE(unchecked);
    EXPECT_TRUE(unchecked.error().is<ShapeError::Core>());
    // A representation given as $ is a success holding nothing, not an error.
    EXPECT_FALSE(product_shape_with_type_check(m.get(12), m.decoder, true)->has_value());
    // #13 has six attributes, indices 0 to 5, so index 6, the representation, does not exist. This
    // is kept apart from a $ in that place.
    EXPECT_TRUE(product_shape_with_type_check(m.get(13), m.decoder, true)
                    .error()
                    .is<ShapeError::MissingRepresentationAttribute>());
    // A text in place of a reference and, below, a reference to the absent #99 both count as
    // unresolved.
    EXPECT_TRUE(product_shape_with_type_check(m.get(14), m.decoder, true)
                    .error()
                    .is<ShapeError::UnresolvedRepresentation>());
    EXPECT_TRUE(product_shape_with_type_check(m.get(15), m.decoder, true)
                    .error()
                    .is<ShapeError::UnresolvedRepresentation>());
    EXPECT_EQ(rep_items(m.get(1), m.decoder)->size(), 1u);
    // #16 ends after its type, so there is no attribute 3 to read items from.
    EXPECT_TRUE(rep_items(m.get(16), m.decoder).error().is<ShapeError::MissingItems>());
}

// A wall with one body representation #3 of the given items.
std::string wall_with_items(const std::string& items) {
    // The items are spliced in as written, so they must be comma-separated references. Ids 1 to 4
    // are taken; records a test adds need other ids, and #4 is ready as a plain item that maps
    // nothing.
    return "#1=IFCWALL('g',$,$,$,$,$,#2,$);\n#2=IFCPRODUCTDEFINITIONSHAPE($,$,(#3));\n"
           "#3=IFCSHAPEREPRESENTATION($,'Body','Tessellation',(" +
           items + "));\n#4=IFCCARTESIANPOINT((0.,0.,0.));\n";
}

// Keeps walk order and repeats, so comparing with a list also checks the order and that no item
// was collected twice.
std::vector<std::uint32_t> collected(const ProductItems& items) {
    std::vector<std::uint32_t> out;
    for (const auto& rep : items.representations)
        for (const auto& item : rep.items) out.push_back(item.id);
    return out;
}

// #10 maps to #12, which lists #10 again. Only that inner visit is refused; the outer #10 still
// completes and is collected, and the #4 inside the map adds no second entry.
TEST(RepresentationWalk, CycleIsRefusedInsideAndTheOuterItemCollected) {
    Model m(wall_with_items("#4,#10") +
            "#10=IFCMAPPEDITEM(#11,$);\n#11=IFCREPRESENTATIONMAP($,#12);\n"
            "#12=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#4,#10));\n");
    ProductItems items;
    ASSERT_TRUE(RepresentationWalk::product().product_admission(m.get(1), m.decoder, items));
    EXPECT_EQ(collected(items), (std::vector<std::uint32_t>{4, 10}));
    EXPECT_FALSE(items.budget_refusal);
    EXPECT_TRUE(items.strict());
    // The id in the message is the one passed to into_error, not one stored in the refusal.
    EXPECT_EQ(WalkRefusal(WalkRefusal::Cycle{}).into_error(10).message(),
              "Geometry processing error: Detected cyclic IfcMappedItem reference at #10");
}

// A visitor that keeps every refusal.
struct Refusals final : WalkVisitor {
    // Ids of the refused entities with their refusals, in the order met.
    std::vector<std::pair<std::uint32_t, WalkRefusal>> seen;
    std::vector<std::uint32_t> left;
    Flow shape_rep(const core::DecodedEntity&) override { return Flow::Continue; }
    Flow item(const core::DecodedEntity&, const WalkContext&) override { return Flow::Continue; }
    Flow enter_map(const MappedLevel&, const WalkContext&) override { return Flow::Continue; }
    void leave_map(const core::DecodedEntity& m) override { left.push_back(m.id); }
    // Continue lets the walk go on past a refusal, so later ones would be seen too; a count of one
    // is therefore meaningful.
    Flow refused(const core::DecodedEntity& e, WalkRefusal r, const WalkContext&) override {
        seen.emplace_back(e.id, std::move(r));
        return Flow::Continue;
    }
};

TEST(RepresentationWalk, ThirtyThirdNestedMappedItemExceedsTheDepth) {
    std::string records = wall_with_items("#100");
    // Each round adds a mapped item, its map and its representation under three successive ids,
    // the representation pointing at the next round's item. The last item is 100 + 3 * 32 = 196,
    // and its representation holds the plain #4.
    for (int i = 0; i < 33; ++i) {
        const int item = 100 + 3 * i;
        records += "#" + std::to_string(item) + "=IFCMAPPEDITEM(#" + std::to_string(item + 1) +
                   ",$);\n#" + std::to_string(item + 1) + "=IFCREPRESENTATIONMAP($,#" +
                   std::to_string(item + 2) + ");\n#" + std::to_string(item + 2) +
                   "=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(" +
                   (i < 32 ? "#" + std::to_string(item + 3) : std::string("#4")) + "));\n";
    }
    Model m(records);
    Refusals visitor;
    // Refusing an item does not fail the admission; the visitor alone learns of it.
    ASSERT_TRUE(RepresentationWalk::product().product_admission(m.get(1), m.decoder, visitor));
    ASSERT_EQ(visitor.seen.size(), 1u);
    EXPECT_EQ(visitor.seen[0].first, 100u + 3 * 32);
    EXPECT_EQ(visitor.seen[0].second.into_error(7).message(),
              "Geometry processing error: MappedItem nesting exceeded maximum depth of 32 at #7");
    // The 32 entered levels are each left, innermost first, so #100 comes last. The 33rd was
    // refused before being entered and has no matching leave.
    EXPECT_EQ(visitor.left.size(), 32u);
    EXPECT_EQ(visitor.left.back(), 100u);
}

TEST(RepresentationWalk, SharedMapBeyondTheBudgetEndsTheWalk) {
    std::string items;
    std::string records;
    // All 70000 items share map #10, so neither depth nor a cycle can end the walk, only the
    // number of attempts.
    for (int i = 0; i < 70000; ++i) {
        const std::string id = std::to_string(1000 + i);
        items += (i ? ",#" : "#") + id;
        records += "#" + id + "=IFCMAPPEDITEM(#10,$);\n";
    }
    Model m(wall_with_items(items) + records +
            "#10=IFCREPRESENTATIONMAP($,#11);\n"
            "#11=IFCSHAPEREPRESENTATION($,'Body','Tessellation',(#4));\n");
    ProductItems collector;
    ASSERT_TRUE(RepresentationWalk::product().product_admission(m.get(1), m.decoder, collector));
    ASSERT_TRUE(collector.budget_refusal);
    const auto& [refusal, entity] = *collector.budget_refusal;
    // Items start at #1000, so 65536 attempts cover #1000 to #66535 and the next one, #66536, is
    // refused.
    EXPECT_EQ(entity.id, 1000u + 65536);
    const auto* budget = std::get_if<WalkRefusal::WorkBudget>(&refusal.kind());
    ASSERT_NE(budget, nullptr);
    EXPECT_EQ(budget->what, "walk mapped attempts");
    EXPECT_EQ(budget->requested, 65537u);
    EXPECT_EQ(refusal.into_error(1).message(),
              "Geometry processing error: Representation expansion exceeded the work budget of "
              "65536 levels or item references at #1");
    // The items collected before the refusal are all the mapped items that completed.
    EXPECT_EQ(collected(collector).size(), 65536u);
}

// On a first visit the price counts just the repeated references: three to #4 cost 2. Once #3 has
// been seen, all three cost, giving 3.
TEST(RepresentationWalk, PricingCountsRepeatsAndRevisits) {
    Model m("#3=IFCSHAPEREPRESENTATION($,'Body','Tessellation',(#4,#4,#4));\n"
            "#4=IFCCARTESIANPOINT((0.,0.,0.));\n");
    const auto rep = m.get(3);
    const auto& list = *rep.get(3)->get_if<core::AttributeValue::List>();
    FirstSeen seen;
    EXPECT_EQ(seen.price({}, 3, list), 2u);
    seen.insert(3);
    EXPECT_EQ(seen.price({}, 3, list), 3u);
    // Ids passed in as extra count as seen without being inserted, so 9 is priced as a revisit
    // even by an empty set.
    const std::uint32_t extra[] = {9};
    EXPECT_EQ(FirstSeen{}.price(extra, 9, list), 3u);
    // Id 3 is inserted a second time here, which must do no harm.
    for (std::uint32_t id = 1; id <= 20; ++id) seen.insert(id);
    for (std::uint32_t id = 1; id <= 20; ++id) EXPECT_TRUE(seen.contains(id));
    EXPECT_FALSE(seen.contains(21));
}

TEST(RepresentationWalk, MappedOnlyProductsCollectTheirTopLevelItems) {
    // #10 and #13 share map #11, which is no cycle because neither lies inside the other.
    Model m("#1=IFCWALL('g',$,$,$,$,$,#2,$);\n#2=IFCPRODUCTDEFINITIONSHAPE($,$,(#3));\n"
            "#3=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#10,#13,#14));\n"
            "#4=IFCCARTESIANPOINT((0.,0.,0.));\n"
            "#10=IFCMAPPEDITEM(#11,$);\n#11=IFCREPRESENTATIONMAP($,#12);\n"
            "#12=IFCSHAPEREPRESENTATION($,'Body','Tessellation',(#4,#15));\n"
            "#13=IFCMAPPEDITEM(#11,$);\n#14=IFCMAPPEDITEM();\n#15=IFCMAPPEDITEM();\n");
    ProductItems items;
    ASSERT_TRUE(RepresentationWalk::product().product_admission(m.get(1), m.decoder, items));
    // #14 is refused at depth 0 and kept for the program to report; #15 at depth 1 is dropped.
    EXPECT_EQ(collected(items), (std::vector<std::uint32_t>{10, 13, 14}));
}

TEST(RepresentationWalk, MissingItemsFailsTheProduct) {
    Model m("#1=IFCWALL('g',$,$,$,$,$,#2,$);\n#2=IFCPRODUCTDEFINITIONSHAPE($,$,(#3));\n"
            "#3=IFCSHAPEREPRESENTATION($,'Body','Tessellation');\n");
    ProductItems items;
    // Unlike a refused item, a representation without an item list makes the admission itself
    // return an error.
    const auto admitted =
        RepresentationWalk::product().product_admission(m.get(1), m.decoder, items);
    ASSERT_FALSE(admitted);
    EXPECT_TRUE(admitted.error().is<ShapeError::MissingItems>());
    // The test stores the error itself; strict() then hands it over once and clears it, so the
    // second call succeeds.
    items.deferred = admitted.error();
    EXPECT_EQ(items.strict().error().message(),
              "Geometry processing error: IfcShapeRepresentation missing Items");
    EXPECT_TRUE(items.strict());
}

TEST(RepresentationWalk, StopEndsTheWalkAtTheFirstRepresentation) {
    Model m(wall_with_items("#4"));
    // Without limits, the cancellation is the one thing that can stop this walk. It is set
    // beforehand so that the first report already sees it.
    const auto account = resource::ExecutionAccount::create(resource::Limits::unlimited());
    account.cancel();
    ProductItems items;
    // The walk finds the account through this scope. ASSERT_TRUE returns from the lambda alone, so
    // the checks after it run either way.
    account.source_scope([&] {
        ASSERT_TRUE(RepresentationWalk::product().product_admission(m.get(1), m.decoder, items));
    });
    EXPECT_TRUE(items.representations.empty());
    // The admission succeeds even when stopped; the stop is kept in the collector and turns into
    // an error in strict(). A caller that skips both would take the empty result for a product
    // without items.
    ASSERT_TRUE(items.stop);
    const auto strict = items.strict();
    ASSERT_FALSE(strict);
    EXPECT_TRUE(strict.error().is_stop());
}

} // namespace

namespace {

// Stops at the first item met, as the router's first-vertex visitor does once it has a vertex.
struct FirstItem final : WalkVisitor {
    std::vector<std::uint32_t> entered;
    std::vector<std::uint32_t> left;
    std::optional<std::uint32_t> found;
    bool refused_any = false;
    Flow shape_rep(const core::DecodedEntity&) override { return Flow::Continue; }
    Flow item(const core::DecodedEntity& item, const WalkContext&) override {
        // Mapped items on the way down arrive through enter_map instead, otherwise #13 would be
        // found before #4.
        found = item.id;
        return Flow::Stop;
    }
    Flow enter_map(const MappedLevel& level, const WalkContext&) override {
        entered.push_back(level.mapped_item.id);
        return Flow::Continue;
    }
    void leave_map(const core::DecodedEntity& m) override { left.push_back(m.id); }
    Flow refused(const core::DecodedEntity&, WalkRefusal, const WalkContext&) override {
        // Going on is what lets the walk pass the cyclic #10 and reach its neighbour #13; stopping
        // here would end it without a vertex.
        refused_any = true;
        return Flow::Continue;
    }
};

TEST(RepresentationWalk, FirstVertexWalkBelowOneMappedItem) {
    Model m("#4=IFCCARTESIANPOINT((0.,0.,0.));\n"
            "#10=IFCMAPPEDITEM(#11,$);\n#11=IFCREPRESENTATIONMAP($,#12);\n"
            "#12=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#10,#13));\n"
            "#13=IFCMAPPEDITEM(#14,$);\n#14=IFCREPRESENTATIONMAP($,#15);\n"
            "#15=IFCSHAPEREPRESENTATION($,'Body','Tessellation',(#4));\n");
    FirstItem visitor;
    RepresentationWalk::first_vertex().mapped_item(m.get(10), m.decoder, visitor);
    EXPECT_EQ(visitor.found, 4u);
    EXPECT_TRUE(visitor.refused_any); // #10 inside itself is a cycle, passed over
    EXPECT_EQ(visitor.entered, (std::vector<std::uint32_t>{10, 13}));
    // Levels are left even after Stop, innermost first, so a visitor may rely on enter and leave
    // being paired.
    EXPECT_EQ(visitor.left, (std::vector<std::uint32_t>{13, 10}));
    // A new visitor is needed since found and refused_any are not reset. #4 is a point, not a
    // mapped item, so the start itself is refused.
    FirstItem broken;
    RepresentationWalk::first_vertex().mapped_item(m.get(4), m.decoder, broken);
    EXPECT_TRUE(broken.refused_any);
    EXPECT_FALSE(broken.found);
}

} // namespace
