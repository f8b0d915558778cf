// The stand-ins still in place. Building a real body removes its TESSIK_STAND_IN line, its entry
// in stand_ins.hpp and its line here; a stand-in added without an entry does not compile.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/mesh_bridge.hpp"
#include "mesh_fixtures.hpp"
#include "stand_ins.hpp"

namespace {

using namespace tessik::geometry;

TEST(StandInRegistry, ListsEveryStandInStillInPlace) {
    const std::vector<std::string> expected = {};
    const std::vector<std::string> listed(stand_ins::NAMES.begin(), stand_ins::NAMES.end());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size());
}

} // namespace
