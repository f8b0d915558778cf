// What the footer and demesh checks decide by: the level the footer switches to, the demesh
// reply that counts as a bounding box, and the renderer counters they wait for.
#include "app/native_feedback/footer_demesh.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quovix::native_feedback {
namespace {

TEST(FooterCheck, SwitchesToLowOrFromLowToHigh) {
    EXPECT_EQ(footer_target("low"), "high");
    // "low" is matched exactly, so "Low" and the empty text count as other levels. The target thus
    // differs from the current level in every case here, and the switch has something to change.
    for (const char* level : {"lowest", "medium", "high", "highest", "", "Low"})
        EXPECT_EQ(footer_target(level), "low") << level;
}

// Wraps the elements in a reply of one row. The refused cases change one thing at a time from this
// shape, so each fails for its own reason.
Json reply_with(Json elements) {
    return Json::array(
        {Json{{"elements", std::move(elements)}, {"modelId", "m"}, {"skipped", Json::array()}}});
}

TEST(DemeshCheck, OnlyOneElementWithABoxsTriangleCountIsABoundingBox) {
    const auto one = [](Json tris) { return reply_with(Json::array({Json{{"trisAfter", tris}}})); };
    // A box has six faces of two triangles, so 12 is the most that is taken. Fewer pass as well,
    // down to 1.
    EXPECT_TRUE(bounding_box_reply(one(12)));
    EXPECT_TRUE(bounding_box_reply(one(1)));
    // The count must be an integer: 12.0 and "12" fail though their value is right. With two rows
    // the second has no elements, so the number of rows is checked apart from the number of
    // elements.
    const std::vector<std::pair<Json, const char*>> refused{
        {one(0), "no triangle"},
        {one(13), "more than a box"},
        {one(12.0), "a float count"},
        {one(-1), "negative"},
        {one("12"), "text"},
        {reply_with(Json::array({Json{{"trisAfter", 12}}, Json{{"trisAfter", 12}}})),
         "two elements"},
        {reply_with(Json::array()), "none"},
        {Json::array(), "no row"},
        {Json::array(
             {reply_with(Json::array({Json{{"trisAfter", 12}}}))[0], reply_with(Json::array())[0]}),
         "two rows"},
        {Json::object(), "not the command's rows"},
    };
    for (const auto& [reply, why] : refused) EXPECT_FALSE(bounding_box_reply(reply)) << why;
}

TEST(DemeshCheck, CountersMatchOnlyAsIntegers) {
    // Parsed from text so that 1.0 stays a float. The library calls 1.0 and 1 equal, so the
    // comparison has to look at the type too.
    const Json report = Json::parse(R"({"replaced": 1, "demeshGroups": 1, "demeshOverlaySlots": 1.0,
                                        "deleted": 0})");
    // Counters in the report that are not asked for, such as "deleted", do not matter.
    EXPECT_TRUE(counters_are(report, {{"replaced", 1}, {"demeshGroups", 1}}));
    EXPECT_FALSE(counters_are(report, {{"replaced", 1}, {"demeshOverlaySlots", 1}}))
        << "1.0 is not the integer 1";
    EXPECT_FALSE(counters_are(report, {{"replaced", 0}}));
    // A counter the report lacks is not read as zero, so waiting for 0 does not succeed on a
    // report without it.
    EXPECT_FALSE(counters_are(report, {{"missing", 0}}));
    EXPECT_FALSE(counters_are(Json(), {{"replaced", 1}}));
}

} // namespace
} // namespace quovix::native_feedback
