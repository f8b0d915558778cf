// The boolean machine: its protocol (construction, stepping, finish), the limits and cycle rules
// of the operand walk, the operator chain's shortcuts and records, the batched subtraction of
// polygonal bounded half-spaces, and the item control stepping it one frame per request.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clipping_fixtures.hpp"
#include "ifc_model.hpp"
#include "program/boolean.hpp"
#include "program/geometry_program.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/router.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using program::boolean::BooleanMachine;
using program::boolean::FrameKind;
using program::boolean::NextStep;

struct Recorder : router::processor::BooleanRecorder {
    BoolFailureList list;
    BoolFailureList& failure_list() override { return list; }
    std::vector<BoolFailure> failures() { return *list.borrow(); }
};

const std::string MODEL = R"(ISO-10303-21;
HEADER;
FILE_SCHEMA(('IFC4'));
ENDSEC;
DATA;
#10=IFCBOOLEANRESULT(.DIFFERENCE.,#11,#12);
#11=IFCBOOLEANRESULT(.UNION.,#13,#14);
#12=IFCSPHERE(#40,1.);
#13=IFCBLOCK(#40,1.,1.,1.);
#14=IFCSPHERE(#40,2.);
#20=IFCBOOLEANRESULT(.DIFFERENCE.,#21,#12);
#21=IFCBOOLEANRESULT(.DIFFERENCE.,#20,#12);
#22=IFCBOOLEANRESULT(.DIFFERENCE.,$,#12);
#23=IFCBOOLEANRESULT(.XOR.,#13,#12);
#24=IFCBOOLEANRESULT(.INTERSECTION.,#13,$);
#25=IFCBOOLEANRESULT(.DIFFERENCE.,#26,#41);
#26=IFCBOOLEANRESULT(.UNION.,#13,#41);
#30=IFCCSGSOLID(#10);
#31=IFCCSGSOLID($);
#32=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#33,#12);
#33=IFCCSGSOLID(#32);
#34=IFCCSGSOLID(#25);
#40=IFCAXIS2PLACEMENT3D(#41,$,$);
#41=IFCCARTESIANPOINT((0.,0.,0.));
ENDSEC;
END-ISO-10303-21;
)";

struct BooleanMachineSteps : ::testing::Test {
    core::EntityDecoder decoder{MODEL};
    Recorder recorder;
    BooleanMachine machine(std::uint32_t id) {
        auto e = decoder.decode_by_id(id);
        EXPECT_TRUE(e.has_value());
        return BooleanMachine(*e, tessellation::TessellationQuality::Medium);
    }
    Result<Mesh> drain(std::uint32_t id) {
        return program::boolean::drain(machine(id), recorder, decoder);
    }
};

BoolFailure unsupported(const char* type, BoolOp op) {
    return {BoolFailureReason::unsupported_operand(type), std::nullopt, op};
}

const std::string PREFIX = "Geometry processing error: ";

TEST_F(BooleanMachineSteps, ANewMachineHoldsOneSourcingFrame) {
    BooleanMachine m = machine(10);
    EXPECT_EQ(m.next_step(), NextStep::Source);
    EXPECT_EQ(m.frame_count(), 1u);
    EXPECT_EQ(m.top_kind(), FrameKind::Enter);
    EXPECT_EQ(m.visits(), 0u);
    EXPECT_FALSE(m.failure_mark().has_value());
    EXPECT_EQ(machine(30).top_kind(), FrameKind::EnterCsg);
    // Steps out of order are refused.
    EXPECT_EQ(program::boolean::finish(m).error().message(),
              PREFIX + "Boolean continuation step requested out of order");
    BooleanMachine n = machine(10);
    EXPECT_EQ(program::boolean::numerical(n, recorder).error().message(),
              PREFIX + "Boolean continuation step requested out of order");
}

// Every step leaves a geometry frame on top (control frames run inside the step), and the
// numerical step is asked for exactly when the top frame combines meshes.
TEST_F(BooleanMachineSteps, SteppedToTheEndThenFinishedOnce) {
    BooleanMachine m = machine(10);
    std::size_t steps = 0;
    bool numerical_seen = false;
    while (m.next_step() != NextStep::Finished) {
        const FrameKind top = *m.top_kind();
        EXPECT_NE(top, FrameKind::Leave);
        EXPECT_NE(top, FrameKind::AwaitLeaf);
        if (m.next_step() == NextStep::Numerical) {
            // The sourcing step refuses a numerical frame.
            numerical_seen = true;
            EXPECT_EQ(program::boolean::source(m, recorder, decoder).error().message(),
                      PREFIX + "Boolean continuation step requested out of order");
            break;
        }
        ASSERT_TRUE(program::boolean::source(m, recorder, decoder).has_value());
        ++steps;
    }
    EXPECT_TRUE(numerical_seen);
    EXPECT_GT(steps, 1u);

    BooleanMachine full = machine(10);
    while (full.next_step() != NextStep::Finished) {
        auto step = full.next_step() == NextStep::Numerical
                        ? program::boolean::numerical(full, recorder)
                        : program::boolean::source(full, recorder, decoder);
        ASSERT_TRUE(step.has_value()) << step.error().message();
    }
    // The UNION below the root is its FirstOperand: walked, not entered.
    EXPECT_EQ(full.visits(), 1u);
    EXPECT_TRUE(program::boolean::finish(full).has_value());
    EXPECT_EQ(program::boolean::finish(full).error().message(),
              PREFIX + "Boolean continuation completed without a value");
}

// The bottom operand (a block) is meshed and stands through every operator whose
// SecondOperand has no processor: each is recorded with its node's operation.
TEST_F(BooleanMachineSteps, RecordsEveryOperandItCannotUse) {
    const Result<Mesh> mesh = drain(25);
    ASSERT_TRUE(mesh.has_value()) << mesh.error().message();
    EXPECT_EQ(mesh->vertex_count(), 24u);
    EXPECT_EQ(recorder.failures(),
              (std::vector<BoolFailure>{unsupported("IfcCartesianPoint", BoolOp::UNION),
                                        unsupported("IfcCartesianPoint", BoolOp::DIFFERENCE)}));
}

TEST_F(BooleanMachineSteps, ErrorsAndRecordsTable) {
    struct Case {
        std::uint32_t id;
        std::string error; // empty: succeeds
        std::vector<BoolFailure> recorded;
    };
    const std::vector<Case> cases = {
        {20, "cyclic boolean FirstOperand chain at #20", {}},
        {22, "Failed to resolve FirstOperand", {}},
        {23,
         "",
         {{BoolFailureReason::unknown_boolean_operator("XOR"), std::nullopt, BoolOp::UNKNOWN}}},
        // An intersection with a missing operand is empty.
        {24, "", {{BoolFailureKind::EmptyOperand, std::nullopt, BoolOp::INTERSECTION}}},
        {34,
         "",
         {unsupported("IfcCartesianPoint", BoolOp::UNION),
          unsupported("IfcCartesianPoint", BoolOp::DIFFERENCE)}},
        {31, "IfcCsgSolid TreeRootExpression unresolved", {}},
        // A CSG root is not on the path: the cycle through it is met at its boolean root.
        {33, "Cyclic boolean/CSG operand reference at #32", {}},
    };
    for (const Case& c : cases) {
        recorder.list.borrow()->clear();
        const Result<Mesh> mesh = drain(c.id);
        if (c.error.empty()) {
            EXPECT_TRUE(mesh.has_value()) << c.id << ": " << mesh.error().message();
        } else {
            ASSERT_FALSE(mesh.has_value()) << c.id;
            EXPECT_EQ(mesh.error().message(), PREFIX + c.error) << c.id;
        }
        EXPECT_EQ(recorder.failures(), c.recorded) << c.id;
    }
}

// A model written record by record, with fresh ids.
struct Builder {
    std::string records;
    std::uint32_t next = 100;

    std::uint32_t add(const std::string& body) {
        const std::uint32_t id = next++;
        records += "#" + std::to_string(id) + "=" + body + ";\n";
        return id;
    }
    static std::string num(double v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.6f", v);
        return buf;
    }
    static std::string ref(std::uint32_t id) { return "#" + std::to_string(id); }

    // [lo, lo + size], placed by its corner.
    std::uint32_t block(std::array<double, 3> lo, std::array<double, 3> size) {
        const std::uint32_t p =
            add("IFCCARTESIANPOINT((" + num(lo[0]) + "," + num(lo[1]) + "," + num(lo[2]) + "))");
        const std::uint32_t a = add("IFCAXIS2PLACEMENT3D(" + ref(p) + ",$,$)");
        return add("IFCBLOCK(" + ref(a) + "," + num(size[0]) + "," + num(size[1]) + "," +
                   num(size[2]) + ")");
    }
    std::uint32_t node(const char* op, std::uint32_t first, std::uint32_t second) {
        return add(std::string("IFCBOOLEANRESULT(.") + op + ".," + ref(first) + "," + ref(second) +
                   ")");
    }
    std::uint32_t node(const char* op, std::uint32_t first, const std::string& second) {
        return add(std::string("IFCBOOLEANRESULT(.") + op + ".," + ref(first) + "," + second + ")");
    }
    std::uint32_t surface_of_linear_extrusion() {
        return add("IFCSURFACEOFLINEAREXTRUSION($,$,$,1.)");
    }
    // The plane z = `z` (normal +Z) and a polygonal bounded half-space on it whose material lies
    // below the plane within the rectangle [x0, x1] x [y0, y1].
    std::uint32_t bounded_below(double z, double x0, double x1, double y0, double y1) {
        const std::uint32_t pz = add("IFCCARTESIANPOINT((0.,0.," + num(z) + "))");
        const std::uint32_t az = add("IFCAXIS2PLACEMENT3D(" + ref(pz) + ",$,$)");
        const std::uint32_t plane = add("IFCPLANE(" + ref(az) + ")");
        const std::uint32_t o = add("IFCCARTESIANPOINT((0.,0.,0.))");
        const std::uint32_t ao = add("IFCAXIS2PLACEMENT3D(" + ref(o) + ",$,$)");
        const auto pt = [&](double x, double y) {
            return add("IFCCARTESIANPOINT((" + num(x) + "," + num(y) + "))");
        };
        const std::uint32_t c0 = pt(x0, y0), c1 = pt(x1, y0), c2 = pt(x1, y1), c3 = pt(x0, y1);
        const std::uint32_t line = add("IFCPOLYLINE((" + ref(c0) + "," + ref(c1) + "," + ref(c2) +
                                       "," + ref(c3) + "," + ref(c0) + "))");
        return add("IFCPOLYGONALBOUNDEDHALFSPACE(" + ref(plane) + ",.T.," + ref(ao) + "," +
                   ref(line) + ")");
    }
    // A polygonal bounded half-space on the plane z = `z` whose boundary, an indexed curve,
    // crosses itself: no prism can be built from it.
    std::uint32_t bounded_crossing(double z) {
        const std::uint32_t pz = add("IFCCARTESIANPOINT((0.,0.," + num(z) + "))");
        const std::uint32_t az = add("IFCAXIS2PLACEMENT3D(" + ref(pz) + ",$,$)");
        const std::uint32_t plane = add("IFCPLANE(" + ref(az) + ")");
        const std::uint32_t o = add("IFCCARTESIANPOINT((0.,0.,0.))");
        const std::uint32_t ao = add("IFCAXIS2PLACEMENT3D(" + ref(o) + ",$,$)");
        const std::uint32_t list =
            add("IFCCARTESIANPOINTLIST2D(((-1.,-1.),(1.,3.),(1.,-1.),(-1.,3.)),$)");
        const std::uint32_t curve = add("IFCINDEXEDPOLYCURVE(" + ref(list) + ",$,.F.)");
        return add("IFCPOLYGONALBOUNDEDHALFSPACE(" + ref(plane) + ",.T.," + ref(ao) + "," +
                   ref(curve) + ")");
    }
    // A solid extruded 1 along +Z from a closed polyline at height `z` that crosses itself (a
    // bow tie): its profile cannot be triangulated.
    std::uint32_t crossing_extrusion(double z) {
        const auto pt = [&](double x, double y) {
            return add("IFCCARTESIANPOINT((" + num(x) + "," + num(y) + "))");
        };
        const std::uint32_t c0 = pt(0.5, 0.5), c1 = pt(1.5, 0.5), c2 = pt(0.5, 1.5),
                            c3 = pt(1.5, 1.5);
        const std::uint32_t line = add("IFCPOLYLINE((" + ref(c0) + "," + ref(c1) + "," + ref(c2) +
                                       "," + ref(c3) + "," + ref(c0) + "))");
        const std::uint32_t profile =
            add("IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$," + ref(line) + ")");
        const std::uint32_t p = add("IFCCARTESIANPOINT((0.,0.," + num(z) + "))");
        const std::uint32_t a = add("IFCAXIS2PLACEMENT3D(" + ref(p) + ",$,$)");
        const std::uint32_t d = add("IFCDIRECTION((0.,0.,1.))");
        return add("IFCEXTRUDEDAREASOLID(" + ref(profile) + "," + ref(a) + "," + ref(d) + ",1.)");
    }
    // The unbounded half-space x >= `x` (its material on the normal's side).
    std::uint32_t beyond_x(double x) {
        const std::uint32_t p = add("IFCCARTESIANPOINT((" + num(x) + ",0.,0.))");
        const std::uint32_t d = add("IFCDIRECTION((1.,0.,0.))");
        const std::uint32_t r = add("IFCDIRECTION((0.,1.,0.))");
        const std::uint32_t a =
            add("IFCAXIS2PLACEMENT3D(" + ref(p) + "," + ref(d) + "," + ref(r) + ")");
        const std::uint32_t plane = add("IFCPLANE(" + ref(a) + ")");
        return add("IFCHALFSPACESOLID(" + ref(plane) + ",.F.)");
    }
};

// Machines over a built model, drained or stepped frame by frame.
struct Built {
    test::IfcModel model;
    Recorder recorder;
    explicit Built(const Builder& b) : model(b.records) {}

    BooleanMachine machine(std::uint32_t id) {
        return BooleanMachine(model.get(id), tessellation::TessellationQuality::Medium);
    }
    Result<Mesh> drain(std::uint32_t id) {
        return program::boolean::drain(machine(id), recorder, model.decoder);
    }
    // The top frame kinds seen after each step, and the result.
    Result<Mesh> stepped(std::uint32_t id, std::vector<FrameKind>& tops,
                         std::vector<bool>* marked = nullptr) {
        BooleanMachine m = machine(id);
        while (m.next_step() != NextStep::Finished) {
            if (auto step = program::boolean::advance(m, recorder, model.decoder); !step)
                return std::unexpected(step.error());
            if (auto top = m.top_kind()) tops.push_back(*top);
            if (marked) marked->push_back(m.failure_mark().has_value());
        }
        return program::boolean::finish(m);
    }
};

double volume6(const Mesh& m) {
    return kernel::nearest_double(test::exact_volume6(m));
}

std::size_t count(const std::vector<BoolFailure>& list, BoolFailureKind kind) {
    std::size_t n = 0;
    for (const BoolFailure& f : list) n += f.reason.kind() == kind ? 1 : 0;
    return n;
}

// Boxes nested through SecondOperands: node k at depth k subtracts node k + 1 from its own box
// (every box apart from the others, so each difference keeps its host). Ten levels below the
// root evaluate; the eleventh is refused before anything is cut, and the refusal is an error,
// not a recorded failure.
TEST(BooleanMachineLimits, NestingDepthTenEvaluatesElevenIsRefused) {
    for (const std::uint32_t deepest : {10u, 11u, 29u}) {
        Builder b;
        const std::uint32_t far = b.block({-10, -10, -10}, {1, 1, 1});
        std::uint32_t inner = far;
        for (std::uint32_t k = deepest + 1; k-- > 0;)
            inner = b.node("DIFFERENCE", b.block({3.0 * k, 0, 0}, {1, 1, 2}), inner);
        // The same tree under a CSG root: the root adds no depth and is not on the path.
        const std::uint32_t csg = b.add("IFCCSGSOLID(" + Builder::ref(inner) + ")");
        for (const std::uint32_t root : {inner, csg}) {
            Built built(b);
            const Result<Mesh> mesh = built.drain(root);
            if (deepest <= program::boolean::MAX_DEPTH) {
                ASSERT_TRUE(mesh.has_value()) << mesh.error().message();
                EXPECT_DOUBLE_EQ(volume6(*mesh), 12.0);
                EXPECT_EQ(count(built.recorder.failures(), BoolFailureKind::OperandBudgetExhausted),
                          0u);
            } else {
                ASSERT_FALSE(mesh.has_value());
                EXPECT_EQ(mesh.error().message(),
                          PREFIX + "Boolean nesting depth 11 exceeds limit 10");
                EXPECT_TRUE(built.recorder.failures().empty());
            }
        }
    }
}

// CSG solids nested through SecondOperands restart the depth count, so it is the active path
// that bounds them: node k's SecondOperand is a solid whose tree is node k + 1, and entering node
// k finds 2 (k - 1) ids on the path. Node 32 still enters; node 33 meets the limit of 64.
TEST(BooleanMachineLimits, ActivePathOfSixtyFourNodesIsTheLimit) {
    for (const std::uint32_t nodes : {32u, 33u}) {
        Builder b;
        std::uint32_t inner = b.block({-10, -10, -10}, {1, 1, 1});
        std::uint32_t innermost = 0;
        for (std::uint32_t k = nodes; k >= 1; --k) {
            const std::uint32_t node =
                b.node("DIFFERENCE", b.block({3.0 * k, 0, 0}, {1, 1, 2}), inner);
            if (k == nodes) innermost = node;
            inner = k == 1 ? node : b.add("IFCCSGSOLID(" + Builder::ref(node) + ")");
        }
        Built built(b);
        const Result<Mesh> mesh = built.drain(inner);
        if (nodes == 32) {
            ASSERT_TRUE(mesh.has_value()) << mesh.error().message();
            EXPECT_DOUBLE_EQ(volume6(*mesh), 12.0);
        } else {
            ASSERT_FALSE(mesh.has_value());
            EXPECT_EQ(mesh.error().message(),
                      PREFIX + "Boolean/CSG operand chain exceeds 64 nested nodes at #" +
                          std::to_string(innermost));
        }
    }
}

// Thirty boxes along one FirstOperand chain, alternately cut from and added to a bar: the chain
// stays at depth 0, and the result has the volume the boxes give exactly.
TEST(BooleanMachineLimits, ThirtyDeepFirstOperandChainKeepsItsExactVolume) {
    Builder b;
    // The bar [0, 60] x [0, 2] x [0, 2].
    std::uint32_t chain = b.block({0, 0, 0}, {60, 2, 2});
    double expected = 60.0 * 2 * 2;
    for (int i = 0; i < 15; ++i) {
        // A notch through the top: [4i + 0.25, +1] x [0, 1] x [1, 2] of the bar goes.
        chain = b.node("DIFFERENCE", chain, b.block({4.0 * i + 0.25, -1, 1}, {1, 2, 2}));
        expected -= 1.0;
        // A post on top, half sunk into the bar: [4i + 2.25, +1] x [0.5, 1.5] x [2, 4] is new.
        chain = b.node("UNION", chain, b.block({4.0 * i + 2.25, 0.5, 1.5}, {1, 1, 2.5}));
        expected += 2.0;
    }
    Built built(b);
    BooleanMachine m = built.machine(chain);
    std::size_t peak = 0;
    while (m.next_step() != NextStep::Finished) {
        ASSERT_TRUE(program::boolean::advance(m, built.recorder, built.model.decoder).has_value());
        peak = std::max(peak, m.frame_count());
    }
    // One node entered: the chain is walked, not nested.
    EXPECT_EQ(m.visits(), 1u);
    // Leave, Apply and the SecondOperand's two frames at most: the stack does not grow with
    // the chain.
    EXPECT_LE(peak, 4u);
    const Result<Mesh> mesh = program::boolean::finish(m);
    ASSERT_TRUE(mesh.has_value());
    EXPECT_TRUE(test::exact_volume6(*mesh) == kernel::ExactRational(6.0 * expected))
        << volume6(*mesh) / 6.0 << " vs " << expected;
}

// Node k unites node k - 1 with itself, so evaluating node k enters 2^k nodes; the leaves are
// rejected operands, so nothing is meshed. 1024 entries are allowed, the 1025th is refused and
// recorded.
TEST(BooleanMachineLimits, TheTenTwentyFifthNodeVisitIsRecordedAndRefused) {
    Builder b;
    const std::uint32_t leaf = b.surface_of_linear_extrusion();
    std::vector<std::uint32_t> nodes{b.node("UNION", leaf, leaf)};
    for (int k = 1; k <= 11; ++k) nodes.push_back(b.node("UNION", nodes.back(), nodes.back()));

    Built ok(b);
    BooleanMachine m = ok.machine(nodes[10]);
    while (m.next_step() != NextStep::Finished)
        ASSERT_TRUE(program::boolean::advance(m, ok.recorder, ok.model.decoder).has_value());
    EXPECT_EQ(m.visits(), 1024u);
    EXPECT_EQ(count(ok.recorder.failures(), BoolFailureKind::OperandBudgetExhausted), 0u);

    Built over(b);
    const Result<Mesh> mesh = over.drain(nodes[11]);
    ASSERT_FALSE(mesh.has_value());
    // The root and its chain's SecondOperands n0 .. n9 make 1024 entries; n10 is the next one.
    EXPECT_EQ(mesh.error().message(), PREFIX +
                                          "Boolean/CSG operand walk exceeds 1024 node visits at #" +
                                          std::to_string(nodes[10]));
    const std::vector<BoolFailure> failures = over.recorder.failures();
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures.back(), (BoolFailure{BoolFailureKind::OperandBudgetExhausted, std::nullopt,
                                            BoolOp::UNKNOWN}));
    EXPECT_EQ(count(failures, BoolFailureKind::OperandBudgetExhausted), 1u);
}

TEST(BooleanMachineCycles, SharedNodesEvaluateTwiceCyclesAreRefused) {
    Builder b;
    const std::uint32_t box = b.block({0, 0, 0}, {1, 1, 1});
    const std::uint32_t shared = b.node("DIFFERENCE", box, b.surface_of_linear_extrusion());
    const std::uint32_t twice = b.node("UNION", shared, shared);
    // #a's SecondOperand is #b, whose SecondOperand is #a again.
    const std::uint32_t a = b.next;
    b.node("DIFFERENCE", box, a + 1);
    b.node("DIFFERENCE", box, a);
    // The same loop through a CSG solid: the solid is on the path once it is an operand.
    const std::uint32_t c = b.next;
    b.node("DIFFERENCE", box, c + 1);
    b.add("IFCCSGSOLID(" + Builder::ref(c) + ")");

    {
        Built built(b);
        BooleanMachine m = built.machine(twice);
        while (m.next_step() != NextStep::Finished)
            ASSERT_TRUE(
                program::boolean::advance(m, built.recorder, built.model.decoder).has_value());
        EXPECT_EQ(m.visits(), 2u);
        const Result<Mesh> mesh = program::boolean::finish(m);
        ASSERT_TRUE(mesh.has_value());
        EXPECT_DOUBLE_EQ(volume6(*mesh), 6.0);
        // Each evaluation of the shared node records its rejected operand.
        EXPECT_EQ(built.recorder.failures(),
                  (std::vector<BoolFailure>{
                      unsupported("IfcSurfaceOfLinearExtrusion", BoolOp::DIFFERENCE),
                      unsupported("IfcSurfaceOfLinearExtrusion", BoolOp::DIFFERENCE)}));
    }
    for (const auto& [root, named] : {std::pair{a, a}, std::pair{c, c}}) {
        Built built(b);
        const Result<Mesh> mesh = built.drain(root);
        ASSERT_FALSE(mesh.has_value()) << root;
        EXPECT_EQ(mesh.error().message(),
                  PREFIX + "Cyclic boolean/CSG operand reference at #" + std::to_string(named));
    }
}

// The operator chain over an empty first operand, and operands it cannot use. An unresolvable
// SecondOperand (#999) would be recorded as EmptyOperand if it were read.
TEST(BooleanMachineChain, EmptyFirstOperandShortcutsAndRejectedOperands) {
    Builder b;
    const std::uint32_t sle = b.surface_of_linear_extrusion();
    const std::uint32_t box = b.block({0, 0, 0}, {1, 1, 1});
    // An empty result that is not a failure: the box minus the half-space x >= -1.
    const std::uint32_t emptied = b.add("IFCBOOLEANRESULT(.DIFFERENCE.," + Builder::ref(box) + "," +
                                        Builder::ref(b.beyond_x(-1)) + ")");
    const auto rejected = [](BoolOp op) { return unsupported("IfcSurfaceOfLinearExtrusion", op); };
    const BoolFailure empty_union{BoolFailureKind::EmptyOperand, std::nullopt, BoolOp::UNION};
    struct Case {
        std::uint32_t root;
        std::vector<BoolFailure> recorded;
        double volume6;
    };
    const std::vector<Case> cases = {
        {b.node("DIFFERENCE", sle, "#999"), {rejected(BoolOp::UNKNOWN)}, 0.0},
        {b.node("INTERSECTION", sle, "#999"), {rejected(BoolOp::UNKNOWN)}, 0.0},
        // A failed first operand is not recorded again; the SecondOperand is still evaluated.
        {b.node("UNION", sle, box), {rejected(BoolOp::UNKNOWN)}, 6.0},
        // An empty first operand that did not fail is recorded once per chain.
        {b.node("UNION", b.node("UNION", emptied, "#999"), box),
         {empty_union, {BoolFailureKind::EmptyOperand, std::nullopt, BoolOp::UNION}},
         6.0},
        {b.node("UNION", emptied, box), {empty_union}, 6.0},
        // A rejected SecondOperand: the first operand stays, or the intersection is empty.
        {b.node("DIFFERENCE", box, sle), {rejected(BoolOp::DIFFERENCE)}, 6.0},
        {b.node("INTERSECTION", box, sle), {rejected(BoolOp::INTERSECTION)}, 0.0},
        {b.node("DIFFERENCE", box, "#999"),
         {{BoolFailureKind::EmptyOperand, std::nullopt, BoolOp::DIFFERENCE}},
         6.0},
        {b.node("XOR", box, sle),
         {{BoolFailureReason::unknown_boolean_operator("XOR"), std::nullopt, BoolOp::UNKNOWN}},
         6.0},
    };
    for (const Case& c : cases) {
        Built built(b);
        const Result<Mesh> mesh = built.drain(c.root);
        ASSERT_TRUE(mesh.has_value()) << c.root << ": " << mesh.error().message();
        EXPECT_EQ(built.recorder.failures(), c.recorded) << c.root;
        EXPECT_DOUBLE_EQ(volume6(*mesh), c.volume6) << c.root;
    }
}

// A SecondOperand whose processor fails (a self-crossing profile) is an empty operand and drops
// only its own operation: it is recorded with that operation and the chain goes on, so the
// host comes out uncut or partly cut, drained or stepped. At the bottom of a chain there is
// nothing to stand in for it and its error ends the evaluation.
TEST(BooleanMachineChain, AnOperandThatFailsToMeshDropsOnlyItsOperation) {
    Builder b;
    const std::uint32_t bar = b.block({0, 0, 0}, {4, 2, 2});
    // Removes x in [3, 4]: volume 4 of the bar's 16.
    const std::uint32_t end = b.block({3, -1, -1}, {2, 4, 4});
    const std::uint32_t bad = b.crossing_extrusion(0.5);
    const auto not_meshed = [](BoolOp op) {
        return BoolFailure{BoolFailureKind::EmptyOperand, std::nullopt, op};
    };
    struct Case {
        std::uint32_t root;
        std::string error; // empty: succeeds
        std::vector<BoolFailure> recorded;
        double volume6;
    };
    const std::vector<Case> cases = {
        {b.node("DIFFERENCE", bar, bad), "", {not_meshed(BoolOp::DIFFERENCE)}, 6.0 * 16},
        {b.node("DIFFERENCE", b.node("DIFFERENCE", bar, end), bad),
         "",
         {not_meshed(BoolOp::DIFFERENCE)},
         6.0 * 12},
        {b.node("DIFFERENCE", b.node("DIFFERENCE", bar, bad), end),
         "",
         {not_meshed(BoolOp::DIFFERENCE)},
         6.0 * 12},
        // Nested through a SecondOperand: the inner node keeps its first operand.
        {b.node("DIFFERENCE", bar, b.node("DIFFERENCE", end, bad)),
         "",
         {not_meshed(BoolOp::DIFFERENCE)},
         6.0 * 12},
        {b.node("UNION", bar, bad), "", {not_meshed(BoolOp::UNION)}, 6.0 * 16},
        {b.node("INTERSECTION", bar, bad), "", {not_meshed(BoolOp::INTERSECTION)}, 0.0},
        {b.node("DIFFERENCE", bad, bar), "Triangulation failed: polygon ring intersects itself: two edges cross", {}, 0.0},
    };
    for (const bool stepped : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "#" << c.root << (stepped ? " stepped" : ""));
            Built built(b);
            std::vector<FrameKind> tops;
            const Result<Mesh> mesh = stepped ? built.stepped(c.root, tops) : built.drain(c.root);
            if (c.error.empty()) {
                ASSERT_TRUE(mesh.has_value()) << mesh.error().message();
                EXPECT_TRUE(test::exact_volume6(*mesh) == kernel::ExactRational(c.volume6))
                    << volume6(*mesh) / 6.0;
            } else {
                ASSERT_FALSE(mesh.has_value());
                EXPECT_EQ(mesh.error().message(), c.error);
            }
            EXPECT_EQ(built.recorder.failures(), c.recorded);
        }
    }
}

// A bar 4 x 2 x 2 with two bottom corners cut by polygonal bounded half-spaces (2 each) and, in
// the second chain, its end cut off by an unbounded half-space (x >= 3.5, volume 2).
struct BatchModel {
    Builder b;
    std::uint32_t batched = 0;
    std::uint32_t single = 0;
    std::uint32_t base_records = 0;
    BatchModel() {
        const std::uint32_t bar = b.block({0, 0, 0}, {4, 2, 2});
        const std::uint32_t h1 = b.bounded_below(1, -1, 1, -1, 3);
        const std::uint32_t h2 = b.bounded_below(1, 2, 3, -1, 3);
        batched = b.node("DIFFERENCE", b.node("DIFFERENCE", bar, h1), h2);
        single = b.node("DIFFERENCE", b.node("DIFFERENCE", bar, b.beyond_x(3.5)), h2);
        // The same batch over a base that records a failure of its own.
        const std::uint32_t base = b.node("DIFFERENCE", bar, b.surface_of_linear_extrusion());
        base_records = b.node("DIFFERENCE", b.node("DIFFERENCE", base, h1), h2);
    }
};

TEST(BooleanMachineBatch, TwoPolygonalCuttersAreSubtractedAsOneBatch) {
    BatchModel model;
    Built built(model.b);
    std::vector<FrameKind> tops;
    std::vector<bool> marked;
    const Result<Mesh> mesh = built.stepped(model.batched, tops, &marked);
    ASSERT_TRUE(mesh.has_value()) << mesh.error().message();
    EXPECT_TRUE(test::exact_volume6(*mesh) == kernel::ExactRational(6.0 * 12.0))
        << volume6(*mesh) / 6.0;
    const std::vector<FrameKind> expected = {
        FrameKind::Walk,  FrameKind::Operand,    FrameKind::Batch,      FrameKind::BatchPrism,
        FrameKind::Batch, FrameKind::BatchPrism, FrameKind::BatchReady, FrameKind::Apply,
    };
    ASSERT_GE(tops.size(), expected.size());
    EXPECT_EQ(std::vector<FrameKind>(tops.begin(), tops.begin() + expected.size()), expected);
    EXPECT_EQ(std::count(tops.begin(), tops.end(), FrameKind::Deferred), 0);
    // The mark stands from the chain's collection until the batch is done.
    EXPECT_EQ(std::vector<bool>(marked.begin(), marked.begin() + 8),
              (std::vector<bool>{false, true, true, true, true, true, true, false}));
    EXPECT_TRUE(built.recorder.failures().empty());
}

TEST(BooleanMachineBatch, OnePolygonalCutterIsAppliedOnItsOwn) {
    BatchModel model;
    Built built(model.b);
    std::vector<FrameKind> tops;
    const Result<Mesh> mesh = built.stepped(model.single, tops);
    ASSERT_TRUE(mesh.has_value()) << mesh.error().message();
    EXPECT_TRUE(test::exact_volume6(*mesh) == kernel::ExactRational(6.0 * 12.0))
        << volume6(*mesh) / 6.0;
    const std::set<FrameKind> seen(tops.begin(), tops.end());
    EXPECT_TRUE(seen.contains(FrameKind::HalfSpace));
    EXPECT_TRUE(seen.contains(FrameKind::BoundedHalfSpace));
    EXPECT_TRUE(seen.contains(FrameKind::PrismCut));
    EXPECT_FALSE(seen.contains(FrameKind::Batch));
    EXPECT_FALSE(seen.contains(FrameKind::BatchReady));
}

// A batch whose second cutter has no prism is abandoned without a trace and the chain is applied
// node by node: the first cutter still cuts, the second leaves the host as it is.
TEST(BooleanMachineBatch, AnAbandonedBatchIsAppliedNodeByNode) {
    Builder b;
    const std::uint32_t bar = b.block({0, 0, 0}, {4, 2, 2});
    const std::uint32_t h1 = b.bounded_below(1, -1, 1, -1, 3);
    const std::uint32_t root =
        b.node("DIFFERENCE", b.node("DIFFERENCE", bar, h1), b.bounded_crossing(1));
    Built built(b);
    std::vector<FrameKind> tops;
    const Result<Mesh> mesh = built.stepped(root, tops);
    ASSERT_TRUE(mesh.has_value()) << mesh.error().message();
    EXPECT_TRUE(test::exact_volume6(*mesh) == kernel::ExactRational(6.0 * 14.0))
        << volume6(*mesh) / 6.0;
    EXPECT_EQ(std::count(tops.begin(), tops.end(), FrameKind::Batch), 2);
    EXPECT_EQ(std::count(tops.begin(), tops.end(), FrameKind::Deferred), 1);
    EXPECT_EQ(std::count(tops.begin(), tops.end(), FrameKind::BatchReady), 0);
    EXPECT_EQ(std::count(tops.begin(), tops.end(), FrameKind::PrismCut), 1);
    EXPECT_EQ(built.recorder.failures(),
              (std::vector<BoolFailure>{
                  {BoolFailureReason::unsupported_operand(
                       "IfcPolygonalBoundedHalfSpace prism not built (Geometry processing error: "
                       "PolygonalBoundary crosses itself); host left uncut"),
                   std::nullopt, BoolOp::DIFFERENCE}}));
}

// A cut along a face of the host (within the face tolerance, just outside it) that would remove
// all of it keeps the host: for an unbounded half-space directly, for a polygonal one after its
// prism removed everything and the plane was tried instead.
TEST(BooleanMachineChain, ACutEmptyingTheHostAlongItsFaceKeepsTheHost) {
    Builder b;
    const std::uint32_t box = b.block({0, 0, 0}, {2, 2, 2});
    const std::uint32_t plain = b.node("DIFFERENCE", box, b.beyond_x(-0.0005));
    const std::uint32_t bounded = b.node("DIFFERENCE", box, b.bounded_below(2.0005, -1, 3, -1, 3));
    const BoolFailure emptied{BoolFailureKind::DifferenceEmptiedHost, std::nullopt,
                              BoolOp::DIFFERENCE};
    const BoolFailure fallback{BoolFailureKind::PolygonalBoundedHalfSpaceFallback, std::nullopt,
                               BoolOp::DIFFERENCE};
    for (const auto& [root, recorded] :
         {std::pair{plain, std::vector<BoolFailure>{emptied}},
          std::pair{bounded, std::vector<BoolFailure>{fallback, emptied}}}) {
        Built built(b);
        const Result<Mesh> mesh = built.drain(root);
        ASSERT_TRUE(mesh.has_value()) << mesh.error().message();
        EXPECT_TRUE(test::exact_volume6(*mesh) == kernel::ExactRational(6.0 * 8.0)) << root;
        EXPECT_EQ(built.recorder.failures(), recorded) << root;
    }
}

// A geometry program steps the machine one frame per request; a stop while the batch is pending
// leaves the recorder as it was when the chain was collected, so the base's own failure, recorded
// after the mark, goes too.
TEST(BooleanMachineBatch, AStopDuringABatchRestoresTheFailureList) {
    for (const bool stop : {false, true}) {
        BatchModel model;
        test::IfcModel ifc(model.b.records);
        GeometryRouter router;
        BoolFailureList& failures =
            router.processor_for(core::IfcType(core::IfcType::IfcBooleanResult))
                ->boolean_recorder()
                ->failure_list();
        auto terminal = resource::terminal_scope();
        program::ItemControl control(program::item::SourceKind::Auto, {0, 0, 0}, false);
        const core::DecodedEntity item = ifc.get(model.base_records);
        bool stopped = false;
        std::size_t before_stop = 0;
        while (!control.done()) {
            if (stop && !stopped) {
                if (const auto* b = std::get_if<program::item::Boolean>(&control.step());
                    b && b->machine->holds(FrameKind::BatchPrism)) {
                    before_stop = failures.borrow()->size();
                    resource::stop(core::ProgramStop::cancelled());
                    stopped = true;
                }
            }
            auto reply = control.execute(item, router, ifc.decoder);
            ASSERT_TRUE(reply.has_value());
            control.accept(std::move(*reply), router);
        }
        auto result = control.take_result();
        ASSERT_TRUE(result.has_value());
        const std::vector<BoolFailure> left = *failures.borrow();
        if (!stop) {
            ASSERT_TRUE(result->has_value()) << result->error().message();
            EXPECT_TRUE(test::exact_volume6(**result) == kernel::ExactRational(6.0 * 12.0));
            EXPECT_EQ(left, (std::vector<BoolFailure>{
                                unsupported("IfcSurfaceOfLinearExtrusion", BoolOp::DIFFERENCE)}));
        } else {
            ASSERT_TRUE(stopped);
            EXPECT_EQ(before_stop, 1u);
            ASSERT_FALSE(result->has_value());
            EXPECT_TRUE(result->error().is_stop());
            EXPECT_TRUE(left.empty());
        }
        failures.borrow()->clear();
    }
}

} // namespace
