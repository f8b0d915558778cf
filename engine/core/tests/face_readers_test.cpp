#include <string>

#include <gtest/gtest.h>

#include "tessik/core/decoder.hpp"

namespace {

using tessik::core::EntityDecoder;
using tessik::core::decoder::FaceBound;

std::string file_with(const std::string& data) {
    return "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n" + data +
           "\nENDSEC;\nEND-ISO-10303-21;\n";
}

TEST(FaceBoundFast, ReadsLoopOrientationAndOuterFlag) {
    struct Case {
        const char* record;
        std::optional<FaceBound> expected;
    } cases[] = {
        {"#5=IFCFACEOUTERBOUND(#6,.T.);", FaceBound{6, true, true}},
        {"#5=IFCFACEBOUND(#6,.F.);", FaceBound{6, false, false}},
        {"#5=IfcFaceOuterBound(#6,.F.);", FaceBound{6, false, true}},
        {"#5=IFCFACEBOUND(#6);", FaceBound{6, true, false}},
        {"#5=IFCFACEBOUND(#6,$);", FaceBound{6, true, false}},
        {"#5=IFCFACEBOUND($,.T.);", std::nullopt},
        // Read as false, as the general path reads it.
        {"#5=IFCFACEBOUND(#6,.FALSE.);", FaceBound{6, false, false}},
        {"#5=IFCFACEBOUND(#6,.U.);", std::nullopt},
        {"#5= /* c */ IFCFACEOUTERBOUND(#6,.T.);", FaceBound{6, true, true}},
        {"#5=XIFCFACEOUTERBOUND(#6,.T.);", FaceBound{6, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        const std::string bytes = file_with(c.record);
        EntityDecoder decoder(bytes);
        EXPECT_EQ(decoder.get_face_bound_fast(5), c.expected);
        if (!c.expected) continue;
        // The general path agrees on the orientation.
        const auto decoded = decoder.decode_by_id(5);
        ASSERT_TRUE(decoded);
        if (decoded->get(1) != nullptr && decoded->get(1)->as_enum()) {
            EXPECT_EQ(decoded->get(1)->as_logical() == tessik::core::schema_gen::LOGICAL_TRUE,
                      c.expected->orientation);
        }
    }
}

TEST(RefListFast, EmptyOrNullFirstAttributeIsAbsent) {
    const std::string bytes =
        file_with("#3=IFCOPENSHELL(());\n#4=IFCOPENSHELL($);\n#5=IFCCLOSEDSHELL((#1,#2,#1));");
    EntityDecoder decoder(bytes);
    EXPECT_EQ(decoder.get_entity_ref_list_fast(3), std::nullopt);
    EXPECT_EQ(decoder.get_entity_ref_list_fast(4), std::nullopt);
    EXPECT_EQ(decoder.get_entity_ref_list_fast(5), (std::vector<std::uint32_t>{1, 2, 1}));
}

} // namespace
