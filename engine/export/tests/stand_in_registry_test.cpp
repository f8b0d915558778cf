// The stand-ins still in place. Building a real body removes its TESSIK_STAND_IN line, its entry
// in stand_ins.hpp and its line here; a stand-in added without an entry does not compile.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "schema_convert.hpp"
#include "stand_ins.hpp"

namespace {

using namespace tessik::exporter;

TEST(StandInRegistry, ListsEveryStandInStillInPlace) {
    const std::vector<std::string> expected = {};
    const std::vector<std::string> listed(stand_ins::NAMES.begin(), stand_ins::NAMES.end());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size());
}

TEST(StandInRegistry, NeedsConversionComparesSchemaFamilies) {
    struct Case {
        const char* a;
        const char* b;
        bool differ;
    };
    const Case cases[] = {{"IFC4X3_ADD2", "IFC4X3", false}, {"ifc2x3", "IFC2X3", false},
                          {"IFC4", "IFC4X3", true},         {"NOT_A_SCHEMA", "IFC4", false},
                          {"IFCX_ALPHA", "IFC5", false},    {"IFC2X3", "IFC4", true}};
    for (const Case& c : cases)
        EXPECT_EQ(schema_convert::needs_conversion(c.a, c.b), c.differ) << c.a << " " << c.b;
}

} // namespace
