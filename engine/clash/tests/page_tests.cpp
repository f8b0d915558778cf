/*
 * Checks that the request-based Sessions interface gives the same bytes as calling ClashSession
 * and the reply writers directly. Each scene goes down both roads, and both the prepare and the
 * run reply are compared whole. A second test covers session ids, release and refused requests.
 */
#include <tessik/clash/page.hpp>

#include "scene_files.hpp"

#include <gtest/gtest.h>

namespace tessik::clash::page {
namespace {

// The desktop's road: prepared rows into a session, then the two reply writers.
struct DesktopReplies {
    std::vector<std::uint8_t> prepare, run;
};
DesktopReplies desktop_replies(const test::SceneDoc& s, std::uint32_t session_id) {
    const auto p = s.prepared();
    ClashSession session;
    session.ingest(p.positions, p.vertex_ranges, p.indices, p.index_ranges, p.bounds);
    const auto records = session.run_rule(s.rule.group_a, s.group_b(), s.rule.tolerance,
                                          s.rule.clearance, s.rule.mode, s.rule.report_touch);
    return {reply::prepare_reply(session_id, p.rows), reply::run_reply(records)};
}

TEST(ClashPage, RepliesAreTheDesktopsBytesOnEveryScene) {
    Sessions sessions;
    std::uint32_t id = 0;
    for (const auto& f : test::scene_files()) {
        auto scene = test::read_scene(f);
        SCOPED_TRACE(scene.name);
        // An element with positions and no indices is not a row: the rows stay the scene's.
        reply::ElementMesh loose;
        // Inserted second rather than last, so if it wrongly took a row, the rows after it would
        // shift and the comparison would fail.
        loose.express_id = 999;
        loose.positions = {1, 2, 3};
        scene.elements.insert(scene.elements.begin() + 1, loose);
        // Sessions hands out ids from 1 upwards, so counting along predicts the id in each prepare
        // reply.
        const auto want = desktop_replies(scene, ++id);
        const auto prepared = sessions.prepare(encode_prepare_request(scene.elements));
        ASSERT_TRUE(prepared) << prepared.error();
        EXPECT_EQ(*prepared, want.prepare);
        // The header takes 16 bytes and each row 32; the 1 taken off is the loose element. Four
        // elements including it give 16 + 96 = 112.
        EXPECT_EQ(prepared->size(), 16 + 32 * (scene.elements.size() - 1));
        scene.rule.session_id = id;
        const auto run = sessions.run_rule(encode_rule_request(scene.rule));
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(*run, want.run);
        // More than a bare header means at least one clash was found, so the equality above is not
        // between two empty results.
        EXPECT_GT(run->size(), 16u);
    }
}

TEST(ClashPage, SessionIdsReleaseAndRefusals) {
    Sessions s;
    const auto first = s.prepare(encode_prepare_request({}));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 16u);
    // Byte 8 follows the magic and version words and is the low byte of the little-endian session
    // id.
    EXPECT_EQ((*first)[8], 1);
    const auto second = s.prepare(encode_prepare_request({}));
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)[8], 2);

    RuleRequest rule;
    rule.session_id = 2;
    // The session has no elements, so rows 0 and 1 are filtered out and the reply is empty instead
    // of an error.
    rule.group_a = {0, 1};
    const auto empty = s.run_rule(encode_rule_request(rule));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, reply::run_reply({}));

    s.release(2);
    EXPECT_EQ(s.run_rule(encode_rule_request(rule)).error(), "no clash session 2");
    s.release(2); // again: nothing happens
    // Releasing session 2 twice must leave session 1 in place.
    EXPECT_NE(s.find(1), nullptr);

    // Truncated, lengthened or mislabelled requests are refused, and take no id.
    auto bytes = encode_prepare_request({});
    bytes.push_back(0);
    EXPECT_FALSE(s.prepare(bytes));
    bytes.resize(12);
    EXPECT_FALSE(s.prepare(bytes));
    auto wrong = encode_rule_request(rule);
    wrong[0] ^= 1;
    EXPECT_FALSE(s.run_rule(wrong));
    reply::ElementMesh e;
    e.positions = {0, 0, 0};
    e.indices = {0, 0, 0};
    auto lying = encode_prepare_request(std::vector{e});
    lying[12] = 4; // claims four position values but carries three
    EXPECT_FALSE(s.prepare(lying));
    const auto third = s.prepare(encode_prepare_request({}));
    ASSERT_TRUE(third);
    // The id is 3 because refused requests used none up and the released 2 is not handed out
    // again.
    EXPECT_EQ((*third)[8], 3);
}

} // namespace
} // namespace tessik::clash::page
