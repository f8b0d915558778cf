// The product state machine and the session protocol: what a product is planned as, the checks
// that tie each request to its reply, the fallbacks from the body to the plain parts, the
// representation maps of a type, opening colours, stale contexts; and the assembly of bodies into
// records: textures kept only with fitting coordinates, indexed colours cut into one record per
// colour, each sub-mesh with its own colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "assembly.hpp"
#include "execute.hpp"
#include "processing_test_support.hpp"
#include "product_state.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/geometry/router/diagnostics/report.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik;
using namespace tessik::processing;
using namespace tessik::processing::element;
using processing::test::extent;
using processing::test::HEADER_RECORDS;
using processing::test::ifc_file;
using processing::test::product_with_cut;
using processing::test::RecordingSink;
using processing::test::volume_of;

// Two boxes side by side (x 0..1 and 2..3), each 1 x 1 x 2 m, as items #203 and #213.
const std::string TWO_BOXES =
    "#200=IFCCARTESIANPOINT((0.5,0.5));\n#201=IFCAXIS2PLACEMENT2D(#200,$);\n"
    "#202=IFCRECTANGLEPROFILEDEF(.AREA.,$,#201,1.0,1.0);\n"
    "#203=IFCEXTRUDEDAREASOLID(#202,$,#315,2.0);\n"
    "#210=IFCCARTESIANPOINT((2.5,0.5));\n#211=IFCAXIS2PLACEMENT2D(#210,$);\n"
    "#212=IFCRECTANGLEPROFILEDEF(.AREA.,$,#211,1.0,1.0);\n"
    "#213=IFCEXTRUDEDAREASOLID(#212,$,#315,2.0);\n"
    "#300=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#203,#213));\n"
    "#301=IFCPRODUCTDEFINITIONSHAPE($,$,(#300));\n";

// The unit square in the plane z = 0, split along the diagonal from vertex 0 to vertex 2. It has
// four vertices, so eight texture floats fit it, and two faces, so a per-face colour list needs
// two entries. It carries no normals; emit_body has to make them, which the trace tests rely on.
geometry::Mesh two_triangles() {
    geometry::Mesh m;
    m.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    m.indices = {0, 1, 2, 0, 2, 3};
    return m;
}

// One product of a file run as a job of the pipeline would run it.
struct Session {
    // The decoder is constructed from this member and entity is read through the decoder. Members
    // are initialised in declaration order, so bytes has to stay before decoder and decoder before
    // entity, whatever the order in the initialiser list.
    std::string bytes;
    core::EntityDecoder decoder;
    geometry::GeometryRouter router;
    core::DecodedEntity entity;
    ElementMeshMetadata metadata;
    // Snapshots are taken against this model. A test that raises its generation after taking a
    // snapshot makes that snapshot stale, while a snapshot taken afterwards works again.
    std::shared_ptr<ModelState> model = ModelState::create();
    OwnedMeshProductionData data;

    // The result of the decode is dereferenced without a check, so id must name a record that is
    // present in the file text. A wrong id in a test breaks here and not in an assertion.
    Session(std::string file, std::uint32_t id)
        : bytes(std::move(file)), decoder(bytes), entity(*decoder.decode_by_id(id)) {}

    // The job holds pointers to the session's own type, entity and metadata, so it must not be
    // used after the session is gone. Parts, colour and the trace switch stay at their defaults;
    // tests set them on the returned value before they call run.
    ElementMeshJob job() const {
        ElementMeshJob j;
        j.type = &entity.ifc_type;
        j.entity = &entity;
        j.metadata = &metadata;
        j.express_id = entity.id;
        return j;
    }

    // Runs under an explicitly given context, which lets a test hand in one that has gone stale.
    // The context decides which production data is seen, so the session's own data member plays no
    // part here. The budgets are unlimited, so a stop cannot come from this account's limits.
    std::expected<ProducedElementMeshes, ProductionContextError>
    run(const ElementMeshJob& j, const std::shared_ptr<const OwnedMeshProductionContext>& context) {
        return with_source_resources(
            decoder, *context, j, router,
            ProductAccount::from_budgets(ProductBudgets::unlimited(), nullptr));
    }
    // Takes a new snapshot on each call. Styles, voids or textures therefore have to be put into
    // data before the call, and a generation raised earlier does not make this run stale.
    std::expected<ProducedElementMeshes, ProductionContextError> run(const ElementMeshJob& j) {
        return run(j, ProductionModel::snapshot(model, data));
    }
};

TEST(SessionProtocol, ARouterSettingChangedUnderTheEpochIsAnotherOwner) {
    Session s(ifc_file(HEADER_RECORDS + TWO_BOXES + "#400=IFCWALL('w',$,$,$,$,#306,#301,$,$);\n"),
              400);
    const ElementMeshJob job = s.job();
    const auto context = ProductionModel::snapshot(s.model, s.data);
    // The unchanged pass is the control: with the same set-up, the step has to succeed. Without
    // it, WrongOwner in the second pass could come from a badly built descriptor and not from the
    // changed router.
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed);
        EpochDescriptor descriptor;
        descriptor.stamp = EpochStamp::of(*context);
        // The leases record the identities of both owners as they are now, the router's first and
        // the decoder's second. They are read again in each pass, so what one pass does to the
        // router cannot spoil the next.
        descriptor.leases = {s.router.execution_owner().identity(),
                             s.decoder.execution_owner().identity()};
        auto state = ProductState::plan_live(job, context->data, descriptor, s.decoder, s.router);
        // The same router, but its owner's generation moved on: the epoch's leases are stale.
        if (changed) s.router.set_unit_scale(1.0);
        // Planning has already succeeded at this point; it is the step that compares the leases
        // with the owners. The change must therefore fall between plan_live and step_live to be
        // seen as a stale lease.
        const auto step = state.step_live(context->data, s.decoder, s.router);
        if (changed) {
            ASSERT_FALSE(step);
            EXPECT_EQ(step.error(), WorkError::WrongOwner);
        } else {
            ASSERT_TRUE(step);
            EXPECT_EQ(*step, Step::Continue);
        }
    }
}

TEST(SessionProtocol, ChecksTieEachReplyToItsOutstandingRequest) {
    const EpochStamp stamp{1, 7, 0, 3};
    const SessionRequest request{stamp, {RequestKind::Body, 0, true, 0, false}, 11, 1};
    // Each variant differs from the request in a single field, so a refusal can be put down to
    // that field. The sequence and the parameters both belong to what identifies the outstanding
    // request, while the stamp says which epoch it was made in.
    SessionRequest other_sequence = request;
    other_sequence.sequence = 2;
    SessionRequest other_params = request;
    other_params.identity.openings_free = false;
    SessionRequest other_stamp = request;
    other_stamp.stamp = EpochStamp{1, 7, 0, 4};

    struct ExecuteCase {
        const char* name;
        bool outstanding;
        bool executed;
        SessionRequest asked;
        std::optional<WorkError> error;
    } execute_cases[] = {
        {"the outstanding request", true, false, request, std::nullopt},
        {"nothing outstanding", false, false, request, WorkError::NoRequest},
        {"another sequence", true, false, other_sequence, WorkError::NoRequest},
        {"other parameters", true, false, other_params, WorkError::NoRequest},
        {"another epoch", true, false, other_stamp, WorkError::StaleRequest},
        {"executed before", true, true, request, WorkError::AlreadyExecuted},
    };
    // The expected errors also fix the order of the checks. A request from another epoch differs
    // from the outstanding one as well, yet it must give StaleRequest and not NoRequest, so the
    // stamp is compared first. A request that matches in full is still refused with
    // AlreadyExecuted once the executed flag is set, so no work runs twice.
    for (const auto& c : execute_cases) {
        SCOPED_TRACE(c.name);
        Protocol protocol;
        if (c.outstanding) protocol.outstanding = request;
        protocol.executed = c.executed;
        const auto checked = protocol.before_execute(c.asked, stamp);
        if (c.error) {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), *c.error);
        } else {
            EXPECT_TRUE(checked);
        }
    }

    // Builds a reply with the right stamp and the right request, so that the cases using it vary
    // nothing but the work class and the payload. The two cases about a foreign epoch and a
    // foreign request spell the reply out instead.
    const auto reply = [&](WorkClass work_class, WorkPayload payload) {
        return SessionReply{stamp, request, work_class, std::move(payload), {}};
    };
    // The request asks for a body with openings_free set, so its reply has to be of class
    // TexturedBody. BodyWithVoids is refused as WrongPayloadClass even though NoBody is a payload
    // that fits, and Parts is refused as WrongPayload even though the class fits: the two are
    // checked separately. A Stopped payload passes, because work of this kind can end early.
    struct AcceptCase {
        const char* name;
        bool executed;
        SessionReply reply;
        std::optional<WorkError> error;
    } accept_cases[] = {
        {"a body reply", true, reply(WorkClass::TexturedBody, payload::NoBody{}), std::nullopt},
        {"a stop fits every kind", true,
         reply(WorkClass::TexturedBody, payload::Stopped{core::ProgramStop::cancelled()}),
         std::nullopt},
        {"not executed yet", false, reply(WorkClass::TexturedBody, payload::NoBody{}),
         WorkError::NotExecuted},
        {"the voids class", true, reply(WorkClass::BodyWithVoids, payload::NoBody{}),
         WorkError::WrongPayloadClass},
        {"a parts payload", true, reply(WorkClass::TexturedBody, payload::Parts{}),
         WorkError::WrongPayload},
        {"another epoch", true,
         SessionReply{other_stamp.stamp, request, WorkClass::TexturedBody, payload::NoBody{}, {}},
         WorkError::StaleRequest},
        {"another request", true,
         SessionReply{stamp, other_sequence, WorkClass::TexturedBody, payload::NoBody{}, {}},
         WorkError::NoRequest},
    };
    // In the epoch case the reply carries a foreign stamp around the correct request, so the
    // reply's own stamp has to be checked and not just the one inside its request. In the last
    // case the stamp is right and the embedded request has another sequence, which gives
    // NoRequest.
    for (auto& c : accept_cases) {
        SCOPED_TRACE(c.name);
        Protocol protocol;
        protocol.outstanding = request;
        protocol.executed = c.executed;
        const auto checked = protocol.before_accept(c.reply, stamp);
        if (c.error) {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), *c.error);
        } else {
            EXPECT_TRUE(checked);
        }
    }
    // Callers outside the session see fewer errors than the protocol knows. A stale source keeps
    // its own name, since a new snapshot can cure it, while a wrong owner becomes the general
    // Failed. The run_job test below depends on this split when it counts failed sessions.
    EXPECT_EQ(public_error(WorkError::StaleSource), ProductionContextError::StaleSource);
    EXPECT_EQ(public_error(WorkError::WrongOwner), ProductionContextError::Failed);
}

TEST(ProductPlan, RepresentationPartsAndLayersDecideThePlan) {
    // The walls differ in their representation attribute: #400 points to a shape, #401 has a null
    // there and #403 the derived marker. #402 has a null too, but as an alignment it must still be
    // planned as a body, so the type is considered along with the attribute.
    const std::string bytes = ifc_file(HEADER_RECORDS + TWO_BOXES +
                                       "#400=IFCWALL('w',$,$,$,$,#306,#301,$,$);\n"
                                       "#401=IFCWALL('n',$,$,$,$,#306,$,$,$);\n"
                                       "#402=IFCALIGNMENT('a',$,$,$,$,#306,$,$);\n"
                                       "#403=IFCWALL('d',$,$,$,$,#306,*,$,$);\n");
    core::EntityDecoder decoder(bytes);
    geometry::GeometryRouter router;
    const OwnedMeshProductionData data;
    const auto plan_of = [&](std::uint32_t id, bool parts) {
        const core::DecodedEntity e = *decoder.decode_by_id(id);
        ElementMeshJob job;
        job.type = &e.ifc_type;
        job.entity = &e;
        job.express_id = id;
        // The parts are an optional vector, and emplace(1, value) builds a vector holding one copy
        // of the value. Setting them turns the plan for #400 into a PartsPlan although the wall
        // has a shape of its own: explicit parts win over the representation.
        if (parts) job.parts.emplace(1, std::pair{300u, true});
        return plan_element(job, data, decoder, router);
    };
    EXPECT_TRUE(std::holds_alternative<BodyPlan>(plan_of(400, false)));
    EXPECT_TRUE(std::holds_alternative<EmptyPlan>(plan_of(401, false))) << "null representation";
    EXPECT_TRUE(std::holds_alternative<EmptyPlan>(plan_of(403, false))) << "derived";
    EXPECT_TRUE(std::holds_alternative<BodyPlan>(plan_of(402, false))) << "alignments are bodies";
    const Plan parts = plan_of(400, true);
    ASSERT_TRUE(std::holds_alternative<PartsPlan>(parts));
    EXPECT_EQ(std::get<PartsPlan>(parts).parts.size(), 1u);
    // Without a colour the job takes its type's default.
    EXPECT_EQ(std::get<BodyPlan>(plan_of(400, false)).colour,
              style::default_color_for_type(core::IfcType(core::IfcType::IfcWall)));
    // The production data is default-constructed here, so nothing in it asks for layers and the
    // mode stays 0.
    EXPECT_EQ(std::get<BodyPlan>(plan_of(400, false)).layer_mode, 0);
}

TEST(ElementSession, EachStyledItemIsASubMeshInItsOwnColour) {
    Session s(ifc_file(HEADER_RECORDS + TWO_BOXES + "#400=IFCWALL('w',$,$,$,$,#306,#301,$,$);\n"),
              400);
    // Styles are keyed by the id of the geometry item, not by that of the product. The wall #400
    // has no entry; its two boxes #203 and #213 have one each.
    auto styles = std::make_shared<GeometryStyles>();
    (*styles)[203] = GeometryStyleInfo{"red", Rgba{1, 0, 0, 1}};
    (*styles)[213] = GeometryStyleInfo{"blue", Rgba{0, 0, 1, 0.5f}};
    s.data.geometry_styles = styles;
    const auto produced = s.run(s.job());
    ASSERT_TRUE(produced);
    ASSERT_EQ(produced->meshes.size(), 2u);
    // The records are looked up by item, so the test does not depend on the order in which the
    // sub-meshes come out.
    std::map<std::uint32_t, const MeshData*> by_item;
    for (const MeshData& m : produced->meshes) {
        ASSERT_TRUE(m.geometry_item);
        by_item[*m.geometry_item] = &m;
        EXPECT_EQ(m.kind, 0);
        EXPECT_NEAR(volume_of(m), 2.0, 1e-9);
    }
    // Two records that named the same item would collapse into one entry and show up here. The
    // check must also come before the lookups below: operator[] on a missing key inserts a null
    // pointer, which would then be dereferenced.
    ASSERT_EQ(by_item.size(), 2u);
    EXPECT_EQ(by_item[203]->color, (Rgba{1, 0, 0, 1}));
    EXPECT_EQ(by_item[203]->presentation_label, "red");
    EXPECT_EQ(by_item[213]->color, (Rgba{0, 0, 1, 0.5f}));
    // Box #213 is centred on x = 2.5 and is 1 m wide, so it spans 2 to 3. The extent proves that
    // the blue record really holds this box, which the volume cannot, since both boxes measure 2
    // cubic metres.
    EXPECT_EQ(extent(*by_item[213], 0), (std::pair{2.0, 3.0}));
}

// The host's entry in the void index names openings, so the plan takes the opening path, but
// none of them resolves to an opening to cut (a missing record, a record of another kind, an
// empty list): the host comes out whole, each item in its colour, rather than vanishing.
TEST(ElementSession, AHostWhoseListedOpeningsResolveToNothingMeshesUncut) {
    // The ids are chosen against the file: 999 does not occur in it, 300 is the shape
    // representation and 301 the product definition shape. The last case combines both kinds of
    // miss in one list.
    struct Case {
        const char* name;
        std::vector<std::uint32_t> openings;
    } cases[] = {
        {"missing record", {999}},
        {"not an opening", {300}},
        {"missing and not an opening", {999, 301}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(
            ifc_file(HEADER_RECORDS + TWO_BOXES + "#400=IFCWALL('w',$,$,$,$,#306,#301,$,$);\n"),
            400);
        // The index maps a host id to the ids of its openings. An entry for #400 is enough to
        // steer the plan, since planning does not look at whether the listed ids resolve.
        auto voids = std::make_shared<geometry::VoidIndex>();
        (*voids)[400] = c.openings;
        s.data.openings_by_host = voids;
        const ElementMeshJob job = s.job();
        // The plan is made separately here so that the test can see the path taken. Without this
        // check a planner that dropped the bad openings early would give the same two meshes, and
        // the fallback inside the opening path would go untested.
        const Plan plan = plan_element(job, s.data, s.decoder, s.router);
        ASSERT_TRUE(std::holds_alternative<BodyPlan>(plan));
        EXPECT_FALSE(std::get<BodyPlan>(plan).openings_free) << "the opening path is taken";
        const auto produced = s.run(job);
        ASSERT_TRUE(produced);
        ASSERT_EQ(produced->meshes.size(), 2u) << produced->failure.value_or("");
        // Two uncut boxes of 1 x 1 x 2 m give 4 cubic metres together. The sum catches a box that
        // was lost, doubled or partly cut.
        double volume = 0;
        for (const MeshData& m : produced->meshes) {
            // A plain part comes out without a geometry item when no indexed colours cut it, so
            // the item tells a body sub-mesh from such a fallback. The volume alone could not tell
            // them apart.
            EXPECT_TRUE(m.geometry_item) << "a body sub-mesh, not a fallback part";
            volume += volume_of(m);
        }
        EXPECT_NEAR(volume, 4.0, 1e-9);
    }
}

// A failure that the boolean processor recorded while the product was meshed is the product's:
// it comes out under the product's id, marked with it, and nothing is left unattributed.
TEST(ElementSession, AFailedCutIsFiledUnderItsProduct) {
    using geometry::router::diagnostics::BoolFailureKind;
    Session s(product_with_cut(processing::test::failed_cutters::CROSSING_BOUNDARY,
                               "IFCBOOLEANCLIPPINGRESULT"),
              400);
    const auto produced = s.run(s.job());
    ASSERT_TRUE(produced);
    // A cut that fails does not cost the product its mesh: one record still comes out, and the
    // failure travels beside it in csg_failures and not as an error of the run.
    ASSERT_EQ(produced->meshes.size(), 1u) << produced->failure.value_or("");
    EXPECT_NEAR(volume_of(produced->meshes[0]), 16.0, 1e-4);
    ASSERT_EQ(produced->csg_failures.size(), 1u);
    // The attribution is kept twice, as the key of the map and as attributed_id in the failure
    // itself, and the two have to agree. Counting the attributed products then confirms that 400
    // is the one product blamed.
    ASSERT_TRUE(produced->csg_failures.contains(400));
    const auto& failures = produced->csg_failures.at(400);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].attributed_id, 400u);
    EXPECT_EQ(failures[0].reason.kind(), BoolFailureKind::UnsupportedOperand);
    EXPECT_EQ(geometry::router::diagnostics::attribution::count_attributed_products(
                  produced->csg_failures),
              1u);
}

// Unstyled parts of a window take its material colours in turn, translucent first, and are
// named after what they show; a styled part keeps its style and its name.
TEST(ElementSession, UnstyledPartsTakeTheMaterialColoursInTurn) {
    // A third box, centred on x = 4.5 and so spanning 4 to 5, with a representation and a shape of
    // its own. The window refers to #303, which lists three items; #300 and #301 from the shared
    // text stay unused in this test.
    const std::string three_items =
        "#220=IFCCARTESIANPOINT((4.5,0.5));\n#221=IFCAXIS2PLACEMENT2D(#220,$);\n"
        "#222=IFCRECTANGLEPROFILEDEF(.AREA.,$,#221,1.0,1.0);\n"
        "#223=IFCEXTRUDEDAREASOLID(#222,$,#315,2.0);\n"
        "#302=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#203,#213,#223));\n"
        "#303=IFCPRODUCTDEFINITIONSHAPE($,$,(#302));\n";
    Session s(ifc_file(HEADER_RECORDS + TWO_BOXES + three_items +
                       "#400=IFCWINDOW('w',$,$,$,$,#306,#303,$,$,$,$,$,$);\n"),
              400);
    const Rgba glass{0.5f, 0.7f, 0.9f, 0.2f};
    const Rgba frame{0.4f, 0.3f, 0.2f, 1};
    const Rgba styled{1, 0, 0, 1};
    // The opaque frame is listed first on purpose. The expected result starts with the glass,
    // whose alpha is 0.2, so the list has to be reordered with translucent colours first; a list
    // already in that order would prove nothing.
    auto lists = std::make_shared<ElementMaterialColours>();
    (*lists)[400] = {frame, glass};
    s.data.colour_lists = lists;
    auto styles = std::make_shared<GeometryStyles>();
    (*styles)[213] = GeometryStyleInfo{"sash", styled};
    s.data.geometry_styles = styles;
    const auto produced = s.run(s.job());
    ASSERT_TRUE(produced);
    ASSERT_EQ(produced->meshes.size(), 3u);
    // A record without an item would land under key 0. With three records and three expected
    // items, such a record leaves one of the lookups below without an entry, so a failure here
    // points at the markers and not at the colours.
    std::map<std::uint32_t, const MeshData*> by_item;
    for (const MeshData& m : produced->meshes) by_item[m.geometry_item.value_or(0)] = &m;
    ASSERT_EQ(by_item.size(), 3u);
    // The turns run over the unstyled items: #203 takes the first colour, the glass, and #223 the
    // second, the frame. #213 lies between them but has a style, and it does not use up a turn; if
    // it did, #223 would not get the frame.
    EXPECT_EQ(by_item[203]->color, glass);
    EXPECT_EQ(by_item[203]->presentation_label, "Window_Glass");
    EXPECT_EQ(by_item[213]->color, styled);
    EXPECT_EQ(by_item[213]->presentation_label, "sash");
    EXPECT_EQ(by_item[223]->color, frame) << "the second unstyled part takes the opaque one";
    EXPECT_EQ(by_item[223]->presentation_label, "Window_Frame_223");
}

// A type's representation map shows the style found in it, else the element's colour.
TEST(ElementSession, ARepresentationMapShowsItsOwnStyle) {
    // The map #500 wraps the representation #300 with both boxes, and the wall type #501 lists
    // that map. No occurrence of the type is in the file, so the meshes can come from nothing but
    // the type job.
    const std::string file =
        ifc_file(HEADER_RECORDS + TWO_BOXES +
                 "#500=IFCREPRESENTATIONMAP(#3,#300);\n"
                 "#501=IFCWALLTYPE('t',$,'T',$,$,$,(#500),$,$,.NOTDEFINED.);\n");
    const Rgba green{0, 1, 0, 1};
    const Rgba element{0.2f, 0.2f, 0.2f, 1};
    for (const bool styled : {false, true}) {
        SCOPED_TRACE(styled);
        Session s(file, 501);
        // The style sits on #213 alone, yet each mesh of the map is expected in green, the ones
        // made from #203 included. A map is thus coloured as a whole by the style found among its
        // items and not item by item. The missing name in the style must not prevent this.
        if (styled) {
            auto styles = std::make_shared<GeometryStyles>();
            (*styles)[213] = GeometryStyleInfo{std::nullopt, green};
            s.data.geometry_styles = styles;
        }
        // Without a styled item the job's colour is what remains, so it is set to a grey that
        // differs from the style's green. Either outcome can then be told from the other.
        ElementMeshJob job = s.job();
        job.parts.emplace(1, std::pair{500u, true});
        job.colour = element;
        const auto produced = s.run(job);
        ASSERT_TRUE(produced);
        ASSERT_FALSE(produced->meshes.empty());
        for (const MeshData& m : produced->meshes) EXPECT_EQ(m.color, styled ? green : element);
    }
}

// A square face set of two triangles, #600, the body of wall #400.
const std::string SQUARE_FACE_SET =
    "#601=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(1.,1.,0.),(0.,1.,0.)));\n"
    "#600=IFCTRIANGULATEDFACESET(#601,$,.F.,((1,2,3),(1,3,4)),$);\n"
    "#302=IFCSHAPEREPRESENTATION(#5,'Body','Tessellation',(#600));\n"
    "#303=IFCPRODUCTDEFINITIONSHAPE($,$,(#302));\n"
    "#400=IFCWALL('w',$,$,$,$,#306,#303,$,$);\n";

// Plain part meshes (the fallbacks of a body) are cut by the element's per-face colours like
// the body would be, each piece marked with the face set.
TEST(ProductState, PlainPartsAreCutByTheElementsIndexedColours) {
    const Rgba red{1, 0, 0, 1};
    const Rgba blue{0, 0, 1, 1};
    const Rgba element{0.3f, 0.3f, 0.3f, 1};
    for (const bool coloured : {false, true}) {
        SCOPED_TRACE(coloured);
        Session s(ifc_file(HEADER_RECORDS + SQUARE_FACE_SET), 400);
        if (coloured) {
            // The fields are the palette, the palette position of each face, the item the map
            // colours, the record the map came from, and the exact flag. Face 0 is therefore red
            // and face 1 blue, and both belong to the face set #600.
            auto maps = std::make_shared<IndexedColourMaps>();
            (*maps)[600] = FullIndexedColourMap{{red, blue}, {0, 1}, 600, 610, 1};
            s.data.indexed_colours = maps;
        }
        ElementMeshJob job = s.job();
        job.colour = element;
        // The state is driven by hand here, in place of a whole session. The leases of the
        // descriptor are left at their defaults because step_live, which compares them, is not
        // called; the planned state goes straight to the assembly of its parts.
        const auto context = ProductionModel::snapshot(s.model, s.data);
        EpochDescriptor descriptor;
        descriptor.stamp = EpochStamp::of(*context);
        auto state = ProductState::plan_live(job, context->data, descriptor, s.decoder, s.router);
        std::vector<geometry::Mesh> parts;
        // The part is a mesh made by hand whose two faces match the two that #600 states. This
        // lets the element's colour list line up with a mesh that did not come from the face set's
        // own processing.
        parts.push_back(two_triangles());
        state.assemble_parts(std::move(parts), context->data, s.decoder);
        const auto& meshes = state.meshes();
        // Without a colour map the part stays whole in the job's colour and carries no item, as
        // nothing says which item it shows.
        if (!coloured) {
            ASSERT_EQ(meshes.size(), 1u);
            EXPECT_EQ(meshes[0].color, element);
            EXPECT_FALSE(meshes[0].geometry_item);
            continue;
        }
        ASSERT_EQ(meshes.size(), 2u);
        EXPECT_EQ(meshes[0].color, red);
        EXPECT_EQ(meshes[1].color, blue);
        // Each piece holds one triangle. The pieces are marked with #600, the item the map belongs
        // to, although the part itself arrived with no marker.
        for (const MeshData& m : meshes) {
            EXPECT_EQ(m.geometry_item, 600u);
            EXPECT_EQ(m.indices.size(), 3u);
        }
    }
}

// Traced records say what the item states of its faces and how its texture coordinates were
// obtained from its texture map.
TEST(ElementSession, TracesReadTheItemsFaceCountAndCoordinateSource) {
    using geometry::processors::texture::ResolvedTextureMap;
    using TexIndex = std::vector<std::array<std::uint32_t, 3>>;
    const Rgba grey{0.5f, 0.5f, 0.5f, 1};
    // The texture is optional twice over. An empty outer optional means that the item has no
    // texture map; an outer one that holds an empty inner one means a map without an index of its
    // own. The third case, std::optional<TexIndex>(), is the latter, because the inner value is
    // what initialises the outer one.
    struct Case {
        const char* name;
        std::optional<std::optional<TexIndex>> texture;
        std::uint8_t uv_source;
    } cases[] = {
        {"no texture map", std::nullopt, 3},
        {"the map's own index", std::optional<TexIndex>(TexIndex{{1, 2, 3}, {1, 3, 4}}), 0},
        {"the face set's index", std::optional<TexIndex>(), 1},
        {"corners without a texture vertex", std::optional<TexIndex>(TexIndex{{1, 2, 3}}), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(ifc_file(HEADER_RECORDS + SQUARE_FACE_SET), 400);
        if (c.texture) {
            // The map holds four coordinates, one per corner of the square, and its index counts
            // from 1 like the indices of the face set. In the last case the index covers just the
            // first of the two triangles, so corners of the second have no texture vertex. The
            // record must still keep its texture, and the trace reports source 2 for it.
            ResolvedTextureMap map;
            map.texture_coords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            map.coord_index = *c.texture;
            map.source = std::make_shared<const geometry::processors::texture::MeshTexture>();
            map.texture_id = 77;
            auto textures = std::make_shared<geometry::processors::texture::TextureIndex>();
            textures->emplace(600, std::move(map));
            s.data.textures = textures;
        } else {
            // One colour for every face, the body's own: the faces line up with the item's.
            auto maps = std::make_shared<IndexedColourMaps>();
            (*maps)[600] = FullIndexedColourMap{{grey}, {0, 0}, 600, 610, 1};
            s.data.indexed_colours = maps;
        }
        // The job's colour equals the single palette colour of the map used in the untextured
        // case. This equality matters: a body whose colour differs from the palette is not traced
        // as coloured by its map, as the emit_body trace cases show.
        ElementMeshJob job = s.job();
        job.colour = grey;
        job.appearance_trace = true;
        const auto produced = s.run(job);
        ASSERT_TRUE(produced);
        ASSERT_EQ(produced->meshes.size(), 1u) << produced->failure.value_or("");
        const MeshData& m = produced->meshes[0];
        ASSERT_TRUE(m.appearance_trace);
        const AppearanceTrace& t = *m.appearance_trace;
        EXPECT_EQ(t.uv_source, c.uv_source);
        // The texture survives in each textured case, also where the map's index is missing or
        // incomplete. Since emit_body drops a texture whose coordinates do not cover the vertices,
        // coordinates must have been produced for the whole mesh.
        EXPECT_EQ(m.texture.has_value(), c.texture.has_value());
        if (!c.texture) {
            // The face set states two triangles, as the body has: the colour is the map's.
            EXPECT_EQ(t.colour_source, 0);
            EXPECT_EQ(t.map_id, 610u);
            EXPECT_EQ(t.mapped_to, 600u);
            EXPECT_EQ(t.palette_index, 0u);
        }
    }
    // Without the switch no record carries a trace.
    Session s(ifc_file(HEADER_RECORDS + SQUARE_FACE_SET), 400);
    const auto plain = s.run(s.job());
    ASSERT_TRUE(plain && plain->meshes.size() == 1u);
    EXPECT_FALSE(plain->meshes[0].appearance_trace);
}

TEST(ElementSession, NothingIsPlannedForAProductWithoutRepresentation) {
    Session s(ifc_file(HEADER_RECORDS + "#401=IFCWALL('n',$,$,$,$,#306,$,$,$);\n"), 401);
    // A product without a shape is an ordinary success with nothing in it. The test separates this
    // from the other ways to get no meshes: an error in place of a result, a failure message, or a
    // stop.
    const auto produced = s.run(s.job());
    ASSERT_TRUE(produced);
    EXPECT_TRUE(produced->meshes.empty());
    EXPECT_FALSE(produced->failure);
    EXPECT_FALSE(produced->stop);
}

TEST(ElementSession, OpeningsComeOutInTheOpeningColourWhateverTheirStyles) {
    Session s(ifc_file(HEADER_RECORDS + TWO_BOXES +
                       "#400=IFCOPENINGELEMENT('o',$,$,$,$,#306,#301,$,$);\n"),
              400);
    // Only one of the two boxes is styled, so the test covers an item whose style is overruled as
    // well as one that had none. Both must end in the default colour of the opening type.
    auto styles = std::make_shared<GeometryStyles>();
    (*styles)[203] = GeometryStyleInfo{std::nullopt, Rgba{1, 0, 0, 1}};
    s.data.geometry_styles = styles;
    const auto produced = s.run(s.job());
    ASSERT_TRUE(produced);
    ASSERT_EQ(produced->meshes.size(), 2u);
    const Rgba opening =
        style::default_color_for_type(core::IfcType(core::IfcType::IfcOpeningElement));
    for (const MeshData& m : produced->meshes) {
        EXPECT_EQ(m.color, opening);
        EXPECT_FALSE(m.texture);
        EXPECT_FALSE(m.tex_coords);
    }
}

TEST(ElementSession, ATypeJobAsksForItsOneRepresentationMap) {
    Session s(ifc_file(HEADER_RECORDS + TWO_BOXES +
                       "#500=IFCREPRESENTATIONMAP(#3,#300);\n"
                       "#501=IFCWALLTYPE('t',$,'T',$,$,$,(#500),$,$,.NOTDEFINED.);\n"),
              501);
    // The job is for the type record itself, and the part names the representation map to mesh.
    // The type has no placement or shape attribute of the kind a wall has, so its geometry is
    // reached through this list.
    ElementMeshJob job = s.job();
    job.parts.emplace(1, std::pair{500u, true});
    const auto produced = s.run(job);
    ASSERT_TRUE(produced);
    ASSERT_FALSE(produced->meshes.empty()) << produced->failure.value_or("");
    // The volumes are added up because the test leaves open how many meshes the map yields. The
    // two boxes of 2 cubic metres each make 4, however they are divided among the records.
    double volume = 0;
    for (const MeshData& m : produced->meshes) {
        EXPECT_EQ(m.kind, 1) << "type geometry";
        volume += volume_of(m);
    }
    EXPECT_NEAR(volume, 4.0, 1e-9);
}

TEST(ElementSession, AStaleContextYieldsNothing) {
    Session s(ifc_file(HEADER_RECORDS + TWO_BOXES + "#400=IFCWALL('w',$,$,$,$,#306,#301,$,$);\n"),
              400);
    // Two snapshots of the same model, one after the other: the snapshot number goes up by one
    // while the identity stays that of the model. Raising the generation afterwards is what makes
    // the first one unusable.
    const auto context = ProductionModel::snapshot(s.model, {});
    const auto later = ProductionModel::snapshot(s.model, {});
    EXPECT_EQ(later->snapshot, context->snapshot + 1);
    EXPECT_EQ(later->identity, s.model->identity);
    s.model->generation.fetch_add(1);
    const auto produced = s.run(s.job(), context);
    ASSERT_FALSE(produced);
    EXPECT_EQ(produced.error(), ProductionContextError::StaleSource);
    EXPECT_TRUE(s.run(s.job(), ProductionModel::snapshot(s.model, {}))) << "a fresh snapshot";
}

TEST(ElementSession, AStopDuringTheWorkDiscardsEveryMeshOfTheProduct) {
    Session s(ifc_file(HEADER_RECORDS + TWO_BOXES + "#400=IFCWALL('w',$,$,$,$,#306,#301,$,$);\n"),
              400);
    ProductBudgets budgets = ProductBudgets::unlimited();
    // One unit of work is too little for two boxes, so the limit is hit while the product is being
    // meshed. The run still returns a result and not an error: a stop is an outcome of the
    // product, while the error channel is for sessions that could not run.
    budgets.work = 1;
    // The snapshot and the job are temporaries passed directly into the call. They live until the
    // end of the full expression, which covers the whole run.
    const auto produced =
        with_source_resources(s.decoder, *ProductionModel::snapshot(s.model, {}), s.job(), s.router,
                              ProductAccount::from_budgets(budgets, nullptr));
    ASSERT_TRUE(produced);
    EXPECT_TRUE(produced->meshes.empty());
    ASSERT_TRUE(produced->stop);
    // The message of the stop doubles as the failure text, so a reader of failure alone still
    // learns why the product has no meshes.
    EXPECT_EQ(produced->failure, produced->stop->message());
    // The next product on the thread is not touched by it.
    const auto next = s.run(s.job());
    // This run uses an unlimited account of its own on the same decoder and router. Two meshes
    // show that neither the spent budget nor a half-finished state was left behind.
    ASSERT_TRUE(next);
    EXPECT_EQ(next->meshes.size(), 2u);
}

// A job whose session cannot run still ends accounted for: listed unmeshed with why, and a
// session that could not own its decoder and router is counted in the diagnostics and logged.
TEST(RunJob, AProductWhoseSessionCannotRunIsListedWithWhy) {
    const std::string bytes =
        ifc_file(HEADER_RECORDS + TWO_BOXES + "#400=IFCWALL('w',$,$,$,$,#306,#301,$,$);\n");
    core::EntityDecoder decoder(bytes);
    // The scan fills the builder while it reads the file, and finish then consumes the builder to
    // give the index. The order is fixed: the index is complete only after the scan, and the pass
    // context below is built from it.
    IndexBuilder builder = IndexBuilder::for_length(bytes.size());
    ScanOutput scan = scan_entities(bytes, ProcessingRequest{}, decoder, &builder, true);
    const auto index = std::move(builder).finish();
    // The wall is the one product in the file, so a single job is expected. The checks below use
    // jobs[0] throughout and would be meaningless with another count.
    ASSERT_EQ(scan.jobs.size(), 1u);
    AppearanceResolver resolver({}, {}, false);
    const core::IdMap<Rgba> style_colours;
    JobMetadata metadata(resolver, style_colours, decoder);
    PassContext context(index, bytes, 1, metadata);
    EXPECT_FALSE(run_job(scan.jobs[0], 0, context).empty()) << "a fresh context meshes";

    // A model that moved on: the product is listed, but no session failed.
    const auto model = ModelState::create();
    // The snapshot has to be taken before the generation is raised. In the reverse order it would
    // record the new generation, count as fresh, and the job would mesh.
    context.production = ProductionModel::snapshot(model, {});
    model->generation.fetch_add(1);
    EXPECT_TRUE(run_job(scan.jobs[0], 1, context).empty());

    // An ownership error: the router is leased to other work, so the session cannot own it.
    Session s(bytes, 400);
    // The lease must stay in scope until the run below is over; it is what keeps the session from
    // taking the router. The test uses a separate session for this, so the router and decoder of
    // the pass context are not involved.
    const auto held = s.router.execution_owner().try_lease();
    ASSERT_TRUE(held);
    const auto failed = s.run(s.job());
    ASSERT_FALSE(failed);
    ASSERT_EQ(failed.error(), ProductionContextError::Failed);
    // The capture surrounds nothing but the accounting call, so the text found in it comes from
    // that call and not from the failing run before it. The error is handed over directly, as
    // run_job would do after a session failed.
    testing::internal::CaptureStderr();
    account_failed_session(scan.jobs[0], 2, failed.error(), context.collectors);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("WARN tessik_processing::element: element session failed express_id=400"),
              std::string::npos)
        << said;

    const auto diagnostics = context.collectors.collate();
    ASSERT_TRUE(diagnostics);
    // Two of the three steps are listed: the job that met the stale model and the session that
    // could not own its router. The first job meshed and has no entry. The two reasons differ,
    // although both products ended without meshes.
    ASSERT_EQ(diagnostics->unmeshed_products.size(), 2u);
    EXPECT_EQ(diagnostics->unmeshed_products[0].express_id, 400u);
    EXPECT_EQ(diagnostics->unmeshed_products[0].reason,
              "element session: the model changed under the product");
    EXPECT_EQ(diagnostics->unmeshed_products[1].reason,
              "element session: the decoder or the router was not the session's own");
    EXPECT_EQ(diagnostics->failed_sessions, 1u) << "only the ownership error counts as failed";
}

TEST(ElementSession, AStopInTheSecondRequestLeavesNothingOfTheFirst) {
    // The first map, #500, holds both boxes and the second, #502, holds #213 alone. Both contain
    // real geometry, so the second request has work to do and can run into a limit that the first
    // has used up.
    const std::string file =
        ifc_file(HEADER_RECORDS + TWO_BOXES +
                 "#302=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#213));\n"
                 "#500=IFCREPRESENTATIONMAP(#3,#300);\n#502=IFCREPRESENTATIONMAP(#3,#302);\n"
                 "#501=IFCWALLTYPE('t',$,'T',$,$,$,(#500,#502),$,$,.NOTDEFINED.);\n");
    // What the first map alone costs, read from an account the thread already has.
    std::uint64_t first_work = 0;
    {
        Session s(file, 501);
        ElementMeshJob job = s.job();
        job.parts.emplace(1, std::pair{500u, true});
        // The run itself has unlimited budgets. Its work is also charged to this outer account
        // while the scope is open, and that is how the test can read a cost that the result does
        // not report.
        const auto outer = geometry::resource::ExecutionAccount::create({});
        const auto produced = outer.source_scope([&] { return s.run(job); });
        ASSERT_TRUE(produced && !produced->meshes.empty());
        first_work = outer.usage().used[static_cast<std::size_t>(core::Dimension::Work)];
    }
    // A cost of zero would make the limit below meaningless, and the stop expected at the end
    // could not be tied to the second request.
    ASSERT_GT(first_work, 0u);
    ProductBudgets budgets = ProductBudgets::unlimited();
    // The budget is measured and not written as a constant, so the test keeps its meaning when the
    // cost of meshing changes. It assumes that the same map costs the same in a new session, which
    // the next block confirms.
    budgets.work = first_work;
    {
        // Reaching the limit exactly is admitted: the first map alone meshes under it.
        Session s(file, 501);
        // This block is the control for the final one. With the same limit and the first map alone
        // there is no stop, so the stop below must come from the work of the second map.
        ElementMeshJob job = s.job();
        job.parts.emplace(1, std::pair{500u, true});
        const auto alone =
            with_source_resources(s.decoder, *ProductionModel::snapshot(s.model, {}), job, s.router,
                                  ProductAccount::from_budgets(budgets, nullptr));
        ASSERT_TRUE(alone);
        EXPECT_FALSE(alone->meshes.empty());
        EXPECT_FALSE(alone->stop);
    }
    Session s(file, 501);
    ElementMeshJob job = s.job();
    // The order of the parts matters: #500 comes first and uses the budget up exactly, so the next
    // charge, made for #502, goes over the limit. By then the meshes of the first map exist, and
    // the test is about their removal.
    job.parts.emplace(std::vector<std::pair<std::uint32_t, bool>>{{500u, true}, {502u, true}});
    const auto produced =
        with_source_resources(s.decoder, *ProductionModel::snapshot(s.model, {}), job, s.router,
                              ProductAccount::from_budgets(budgets, nullptr));
    ASSERT_TRUE(produced);
    EXPECT_TRUE(produced->meshes.empty()) << "the first map's meshes are discarded too";
    // The stop is reported in a successful result, as in the test with a budget of one unit. A
    // product is either delivered whole or not at all, so no consumer sees part of its geometry.
    ASSERT_TRUE(produced->stop);
}

// An empty shared texture with id 77.
geometry::processors::texture::TextureAttachment texture_77() {
    // The texture is default-constructed and shared. Tests that use it look at whether the
    // attachment and its id survive, not at any pixels.
    return {std::make_shared<const geometry::processors::texture::MeshTexture>(), 77};
}

TEST(EmitBody, TexturesNeedCoordinatesForEveryVertex) {
    const core::IfcType wall(core::IfcType::IfcWall);
    // The last field switches the appearance trace on, which is off here. The identity holds a
    // pointer to the type, so the type has to outlive it.
    const MeshIdentity identity{&wall, nullptr, 9, false};
    const auto texture = texture_77();
    // The mesh has four vertices, so eight floats are needed. Six would serve three vertices and
    // ten would serve five; both drop the texture along with its coordinates, and the body comes
    // out in its colour. A surplus is refused just like a shortage.
    struct Case {
        const char* name;
        std::optional<std::vector<float>> uv;
        bool textured;
    } cases[] = {
        {"two per vertex", std::vector<float>(8, 0.5f), true},
        {"too few", std::vector<float>(6, 0.5f), false},
        {"too many", std::vector<float>(10, 0.5f), false},
        {"none", std::nullopt, false},
    };
    // Whatever the hash mode (body sub-meshes, plain parts, representation maps): a consumer
    // and the weld read two coordinates for every vertex.
    for (const HashMode mode : {HashMode::First, HashMode::Untextured, HashMode::Never})
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(static_cast<int>(mode));
            BodyPart part;
            part.colour = {0.1f, 0.2f, 0.3f, 1};
            part.mesh = two_triangles();
            part.texture = texture;
            part.texture_coords = c.uv;
            part.mesh_kind = 3;
            // A marker pairs a kind with an item id. Kind 1 comes out as geometry_item, here 5.
            // Kind 2, used for the pieces of a body cut by colours, comes out as secondary_item.
            part.body_marker = {1, 5};
            part.hash_mode = mode;
            const auto records = emit_body(std::move(part), identity);
            ASSERT_EQ(records.size(), 1u);
            const MeshData& r = records[0];
            EXPECT_EQ(r.kind, 3);
            EXPECT_EQ(r.geometry_item, 5u);
            EXPECT_EQ(r.normals.size(), r.positions.size()) << "normals made for the positions";
            EXPECT_EQ(r.texture.has_value(), c.textured);
            EXPECT_EQ(r.tex_coords.has_value(), c.textured);
            if (c.textured) {
                EXPECT_EQ(r.texture->texture_id, 77u);
                // Two texture floats go with three position floats for each vertex, so the
                // products must be equal: 8 * 3 and 12 * 2 are both 24.
                EXPECT_EQ(r.tex_coords->size() * 3, r.positions.size() * 2);
            } else {
                EXPECT_EQ(r.color, (Rgba{0.1f, 0.2f, 0.3f, 1})) << "the body's own colour";
            }
        }
}

TEST(EmitBody, ATexturedRecordKeepsItsImageSizeWrapsAndRowOrder) {
    const core::IfcType wall(core::IfcType::IfcWall);
    const MeshIdentity identity{&wall, nullptr, 9, false};
    auto image = std::make_shared<geometry::processors::texture::MeshTexture>();
    // Three pixels of four bytes each, which matches the width of 3 and the height of 1 set below.
    // The sides differ so that a swap of width and height would be noticed.
    image->pixels = std::make_shared<const std::vector<std::uint8_t>>(
        std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255});
    image->width = 3;
    image->height = 1;
    // The two wrap flags differ for the same reason. They come out as the bytes {0, 1}, first s
    // and then t, and equal values would hide a change of order.
    image->repeat_s = false;
    image->repeat_t = true;
    image->rows_bottom_up = true;
    BodyPart part;
    part.mesh = two_triangles();
    part.texture = geometry::processors::texture::TextureAttachment{image, 41};
    part.texture_coords = std::vector<float>(8, 0.25f);
    part.body_marker = {1, 5};
    const auto records = emit_body(std::move(part), identity);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(records[0].texture.has_value());
    const MeshTextureData& t = *records[0].texture;
    EXPECT_EQ(t.texture_id, 41u);
    EXPECT_EQ(t.width, 3u);
    EXPECT_EQ(t.height, 1u);
    EXPECT_TRUE(t.rows_bottom_up);
    EXPECT_EQ(t.settings, (std::array<std::uint8_t, 2>{0, 1}));
    // The record shares the decoded pixels rather than copying them.
    EXPECT_EQ(t.image.get(), image->pixels.get());
}

TEST(EmitBody, TheHashModeSaysWhetherTheHasherSeesTheBody) {
    const core::IfcType wall(core::IfcType::IfcWall);
    const MeshIdentity identity{&wall, nullptr, 9, false};
    const auto texture = texture_77();
    struct Case {
        const char* name;
        HashMode mode;
        bool textured;
        bool hashed;
    } cases[] = {
        {"first, plain", HashMode::First, false, true},
        {"first, textured", HashMode::First, true, true},
        {"untextured, plain", HashMode::Untextured, false, true},
        {"untextured, textured", HashMode::Untextured, true, false},
        {"never, plain", HashMode::Never, false, false},
        {"never, textured", HashMode::Never, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new hasher for each case, so its counters start at zero and the expected 2 triangles
        // or 0 belong to this body alone.
        auto hasher = geometry::geom_hash::GeometryHasher::create(1e-6, {0, 0, 0});
        BodyPart part;
        part.mesh = two_triangles();
        part.hash_mode = c.mode;
        part.verdict.components = 1;
        // The coordinates fit the four vertices, so the texture is kept. With a list that did not
        // fit it would be dropped, and the row for Untextured with a texture would no longer test
        // what its name says.
        if (c.textured) {
            part.texture = texture;
            part.texture_coords = std::vector<float>(8, 0.5f);
        }
        const auto records = emit_body(std::move(part), identity, &hasher);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].texture.has_value(), c.textured);
        // Untextured is the mode where the texture decides: the body is hashed when it has none
        // and skipped when it has one. First hashes in both cases and Never in neither. The mode
        // affects the hasher alone, since one record comes out in each row.
        EXPECT_EQ(hasher.triangle_count, c.hashed ? 2u : 0u);
        EXPECT_EQ(hasher.meshes, c.hashed ? 1u : 0u);
    }
    // Without a hasher nothing is hashed and the body still comes out.
    BodyPart part;
    part.mesh = two_triangles();
    part.hash_mode = HashMode::First;
    EXPECT_EQ(emit_body(std::move(part), identity).size(), 1u);
}

TEST(EmitBody, TracesSayHowEachRecordGotItsColourAndTexture) {
    const core::IfcType proxy(core::IfcType::IfcBuildingElementProxy);
    const MeshIdentity traced{&proxy, nullptr, 9, true};
    const MeshIdentity untraced{&proxy, nullptr, 9, false};
    const auto texture = texture_77();
    const Rgba red{1, 0, 0, 1}, green{0, 1, 0, 1}, grey{0.5f, 0.5f, 0.5f, 1};
    // The table is keyed by the item that is coloured, 42. The map's source_id 60 should reappear
    // as map_id in the trace and its mapped_to as mapped_to, so the two ids are kept different.
    IndexedColourMaps table;
    FullIndexedColourMap map;
    map.colours = {red, green};
    map.mapped_to = 42;
    map.source_id = 60;
    map.exact = 1;
    struct Case {
        const char* name;
        bool textured;
        std::optional<std::vector<float>> uv;
        bool has_map;
        std::vector<std::uint32_t> faces;
        // faces has one palette position per face. exact says whether the file's map was flawless.
        // faces_tag says how the body's faces relate to the item's: 0 in the rows where they
        // correspond, 1 for polygonal faces, 2 for a body made from another item.
        std::uint8_t exact;
        std::uint64_t faces_tag;
        Rgba colour;
        // What the first record's trace says.
        std::size_t records;
        // texture_state is 1 when the part brought a texture, even one that was then dropped, and
        // 2 when it brought none.
        std::uint32_t texture_state;
        // uv_source is 4 when a texture was dropped for its coordinates; the other rows keep 3.
        // colour_source is 0 for the map's own colour, 1 for the body's colour although a map
        // exists, 2 when there is no map. split_state tells why a body was left whole: 1 faces
        // that do not line up, 2 another item, 3 a colour unlike the palette's, 4 a texture. It is
        // 255 for a body that was split, and 0 where no such reason is given.
        std::uint8_t uv_source, colour_source, split_state;
        // map_id is filled as soon as a map exists, but mapped_to and the palette position are
        // given only when the colour is the map's own. In the row for the map's own colour the
        // faces name position 1, which is green like the body, so the trace reads 60, 42, 1.
        std::uint32_t map_id, mapped_to, palette_index;
    } cases[] = {
        // clang-format off
        // name, textured, uv, map, faces, exact, faces tag, colour; records, then the trace:
        // texture state, uv source, colour source, split state, map id, mapped to, palette index.
        {"no map", false, std::nullopt, false, {}, 1, 2, grey, 1, 2, 3, 2, 0, 0, 0, 0},
        {"textured", true, std::vector<float>(8, 0.5f), true, {0, 0}, 1, 0, grey,
         1, 1, 3, 1, 4, 60, 0, 0},
        {"texture that did not fit", true, std::vector<float>(2, 0.5f), false, {}, 1, 2, grey,
         1, 1, 4, 2, 0, 0, 0, 0},
        {"map's own colour", false, std::nullopt, true, {1, 1}, 1, 0, green,
         1, 2, 3, 0, 0, 60, 42, 1},
        {"palette colour differs", false, std::nullopt, true, {1, 1}, 1, 0, grey,
         1, 2, 3, 1, 3, 60, 0, 0},
        {"not exact", false, std::nullopt, true, {1, 1}, 0, 0, green, 1, 2, 3, 1, 0, 60, 0, 0},
        {"polygonal faces", false, std::nullopt, true, {1, 1}, 1, 1, green,
         1, 2, 3, 1, 1, 60, 0, 0},
        {"other item, faces match", false, std::nullopt, true, {1, 1}, 1, 2, green,
         1, 2, 3, 1, 2, 60, 0, 0},
        {"other item, faces off", false, std::nullopt, true, {1}, 1, 2, green,
         1, 2, 3, 1, 1, 60, 0, 0},
        // Two colours that line up: one record per colour, each the map's own.
        {"split", false, std::nullopt, true, {1, 0}, 1, 0, grey, 2, 2, 3, 0, 255, 60, 42, 0},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole map is written again before the case's faces and flag go in, so nothing from
        // an earlier row remains. The part holds a pointer to the table, so the table must not
        // change while emit_body runs.
        table[42] = map;
        table[42].face_colours = c.faces;
        table[42].exact = c.exact;
        // Each row also runs without the trace. The number of records has to be the same, which
        // shows that tracing observes the choice of colours and pieces without influencing it.
        for (const bool with_trace : {true, false}) {
            BodyPart part;
            part.colour = c.colour;
            if (c.has_map) part.indexed_colours = &table;
            part.item_id = 42;
            part.mesh = two_triangles();
            part.body_marker = {1, 42};
            part.piece_marker = {2, 42};
            part.source_faces_tag = c.faces_tag;
            // The item states two faces and the mesh has two triangles, so the counts agree. What
            // separates the rows is then the tag and the length of the map's own face list.
            part.source_faces = 2;
            if (c.textured) part.texture = texture;
            part.texture_coords = c.uv;
            const auto records = emit_body(std::move(part), with_trace ? traced : untraced);
            ASSERT_EQ(records.size(), c.records);
            if (!with_trace) {
                for (const MeshData& r : records) EXPECT_FALSE(r.appearance_trace);
                continue;
            }
            ASSERT_TRUE(records[0].appearance_trace);
            const AppearanceTrace& t = *records[0].appearance_trace;
            EXPECT_EQ(t.texture_state, c.texture_state);
            EXPECT_EQ(t.item_id, 42u);
            // The trace keeps the id 77 for the texture that did not fit as well. The record has
            // no texture in that case, and the trace still tells which one was meant.
            EXPECT_EQ(t.texture_id, c.textured ? 77u : 0u);
            EXPECT_EQ(t.uv_source, c.uv_source);
            EXPECT_EQ(t.colour_source, c.colour_source);
            EXPECT_EQ(t.split_state, c.split_state);
            EXPECT_EQ(t.map_id, c.map_id);
            EXPECT_EQ(t.mapped_to, c.mapped_to);
            EXPECT_EQ(t.palette_index, c.palette_index);
            // The mesh came without normals: they were made for it.
            EXPECT_EQ(t.normals_status, 2);
            // In the split row the faces name position 1 and then 0. The first record has position
            // 0 all the same, because the pieces follow the palette and not the order of the
            // faces.
            if (c.records == 2) {
                EXPECT_EQ(records[1].appearance_trace->palette_index, 1u);
            }
        }
    }
}

TEST(EmitBody, IndexedColoursCutTheBodyIntoOneRecordPerColour) {
    const core::IfcType proxy(core::IfcType::IfcBuildingElementProxy);
    const MeshIdentity identity{&proxy, nullptr, 9, false};
    IndexedColourMaps table;
    FullIndexedColourMap map;
    map.colours = {{1, 0, 0, 1}, {0, 1, 0, 1}};
    map.face_colours = {1, 0};
    map.mapped_to = 42;
    map.exact = 1;
    table[42] = map;
    // The rows differ only in the face list and the exact flag. Three entries for two triangles
    // cannot be assigned, so the body stays whole. The flag does not prevent a cut: with exact at
    // 0 the body still falls into two records.
    struct Case {
        const char* name;
        std::vector<std::uint32_t> faces;
        std::uint8_t exact;
        std::size_t records;
    } cases[] = {
        {"two colours", {1, 0}, 1, 2},
        {"one colour", {0, 0}, 1, 1},
        {"a face count off", {0, 1, 0}, 1, 1},
        // The flag says the file's map was imperfect; its faces still name colours.
        {"not exact", {1, 0}, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        table[42].face_colours = c.faces;
        table[42].exact = c.exact;
        BodyPart part;
        // The grey is not in the palette, so a body that keeps its own colour can be told from one
        // that took a colour from the map.
        part.colour = {0.5f, 0.5f, 0.5f, 1};
        part.indexed_colours = &table;
        part.item_id = 42;
        part.mesh = two_triangles();
        part.body_marker = {1, 42};
        part.piece_marker = {2, 42};
        const auto records = emit_body(std::move(part), identity);
        ASSERT_EQ(records.size(), c.records);
        if (c.records == 2) {
            // In ascending colour position, each with its triangle and vertices only.
            EXPECT_EQ(records[0].color, (Rgba{1, 0, 0, 1}));
            EXPECT_EQ(records[1].color, (Rgba{0, 1, 0, 1}));
            for (const MeshData& r : records) {
                EXPECT_EQ(r.indices.size(), 3u);
                // Nine floats are three vertices. The square shares its diagonal, so two of its
                // four vertices go into both pieces and the pieces have six between them. Each
                // record can then be used without the other.
                EXPECT_EQ(r.positions.size(), 9u);
                EXPECT_EQ(r.secondary_item, 42u) << "the piece marker";
                EXPECT_FALSE(r.geometry_item);
            }
        } else {
            // This also holds for the row where both faces name position 0: a map with a single
            // colour in use does not recolour the body, which stays grey and not red. A caller
            // that wants the map's colour has to set it on the part beforehand.
            EXPECT_EQ(records[0].color, (Rgba{0.5f, 0.5f, 0.5f, 1}));
            EXPECT_EQ(records[0].geometry_item, 42u) << "the body marker";
        }
    }
}

} // namespace
