// The boolean machine's protocol (construction, stepping, finish) and what it records while the
// exact booleans are not built: operands it cannot use are recorded, chains are walked with
// their limits and cycle checks, and a program step out of order is refused.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessik/geometry/program/boolean.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using program::boolean::BooleanMachine;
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

TEST_F(BooleanMachineSteps, ANewMachineHoldsOneSourcingFrame) {
    BooleanMachine m = machine(10);
    EXPECT_EQ(m.next_step(), NextStep::Source);
    EXPECT_EQ(m.frame_count(), 1u);
    EXPECT_EQ(m.visits(), 0u);
    EXPECT_FALSE(m.failure_mark().has_value());
    // Steps out of order are refused.
    EXPECT_EQ(program::boolean::finish(m).error().message(),
              "Geometry processing error: Boolean continuation step requested out of order");
    BooleanMachine n = machine(10);
    EXPECT_EQ(program::boolean::numerical(n, recorder).error().message(),
              "Geometry processing error: Boolean continuation step requested out of order");
}

TEST_F(BooleanMachineSteps, SteppedToTheEndThenFinishedOnce) {
    BooleanMachine m = machine(10);
    ASSERT_TRUE(program::boolean::source(m, recorder, decoder).has_value());
    EXPECT_EQ(m.next_step(), NextStep::Finished);
    EXPECT_EQ(m.visits(), 1u);
    EXPECT_TRUE(program::boolean::finish(m).has_value());
    EXPECT_EQ(program::boolean::finish(m).error().message(),
              "Geometry processing error: Boolean continuation completed without a value");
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
            EXPECT_EQ(mesh.error().message(), "Geometry processing error: " + c.error) << c.id;
        }
        EXPECT_EQ(recorder.failures(), c.recorded) << c.id;
    }
}

} // namespace
