// The stand-ins still in place. Building a real body removes its TESSIK_STAND_IN line, its entry
// in stand_ins.hpp and its line here; a stand-in added without an entry does not compile.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mesh_fixtures.hpp"
#include "tessik/geometry/kernel/abutting.hpp"
#include "tessik/geometry/kernel/mesh_bridge.hpp"
#include "tessik/geometry/kernel/mesh_bridge/nary_union.hpp"
#include "tessik/geometry/stand_ins.hpp"

namespace {

using namespace tessik::geometry;

TEST(StandInRegistry, ListsEveryStandInStillInPlace) {
    const std::vector<std::string> expected = {
        "kernel::mesh_bridge::nary_union::arrange",
        "kernel::abutting::merge_abutting_components",
        "csg::ClippingProcessor::subtract_single",
        "csg::ClippingProcessor::subtract_mesh_many_inner",
        "csg::ClippingProcessor::union_pair",
        "csg::ClippingProcessor::intersection_mesh",
        "csg::consolidate::consolidate_coplanar_with_unit_scale",
        "csg::consolidate::consolidate_prism_cut",
        "rect_fast::subtract_rect_openings",
        "rect_fast::consolidate_keeping_closed",
        "router::processor::create",
        "router::voids::process_element_with_voids_parts",
        "router::voids::process_element_with_submeshes_and_voids",
        "program::boolean::source",
        "program::boolean::BooleanMachine::step",
        "program::execute::NumericalOutcome::publish",
    };
    const std::vector<std::string> listed(stand_ins::NAMES.begin(), stand_ins::NAMES.end());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size());
}

// The n-ary union's stand-in answers as the kernel does when its budget has tripped.
TEST(StandInRegistry, NaryUnionAnswersAsATrippedBudget) {
    const Mesh a = tessik::test::box({0, 0, 0}, {2, 2, 2});
    const Mesh b = tessik::test::box({1, 1, 1}, {3, 3, 3});
    EXPECT_TRUE(kernel::mesh_bridge::nary_union::arrange({a, b}, true).is_empty());
}

// The kernel's inner cross-calls give the answer that lets nothing be cut on their word:
// abutting cutters stay apart.
TEST(StandInRegistry, KernelCrossCallsGiveNoAnswer) {
    const std::vector<kernel::Soup> cutters = {tessik::test::box_soup({0, 0, 0}, {1, 1, 1}),
                                               tessik::test::box_soup({1, 0, 0}, {2, 1, 1})};
    EXPECT_EQ(kernel::abutting::merge_abutting_components(cutters), cutters);
}

} // namespace
