// Labels pinned to elements in the native view: the colour texts, the label text, how global ids
// become renderer element pairs through the registry, and the command as a page calls it, against
// a fake renderer thread.
#include "bridge/ipc/dispatcher.hpp"
#include "viewer/hub_adapter/labels.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/shell/test_shell.hpp"
#include "../support/view_renderer_fake.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quovix::view_test {
namespace {

using Json = nlohmann::json;
using native_renderer::LabelSpec;
using panel_state::parse_label_color;

// The text is trimmed first, then must be a hash and exactly six hex digits; a failing text gives
// the caller's fallback rather than an error. "#+12345" and "# 12345" have the right length but
// not six digits, so a length check followed by a lenient number reader would wrongly take them.
TEST(LabelColours, OnlyAHashAndSixHexDigitsAreAColour) {
    struct Case {
        std::string text;
        std::uint32_t colour;
    };
    // This is 0x111827, as the command test further down shows. No accepted row yields that value,
    // so a fallback can't pass for a parsed colour.
    const std::uint32_t fallback = panel_state::DEFAULT_LABEL_TEXT_COLOR;
    const std::vector<Case> cases = {
        {" #1a2B3c ", 0x1A2B3C},
        {"#000000", 0x000000},
        {"#FFFFFF", 0xFFFFFF},
        {"\t#00ff7f\n", 0x00FF7F},
        // Unicode white space around it goes too (a no-break space and an ideographic space).
        {"\u00a0#abcdef\u3000", 0xABCDEF},
        {"#abc", fallback},
        {"1a2b3c", fallback},
        {"#1a2b3g", fallback},
        {"#1a2b3c4", fallback},
        {"#+12345", fallback},
        {"# 12345", fallback},
        {"##12345", fallback},
        {"", fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_label_color(c.text, fallback), c.colour);
    }
    // The same empty text gives white here because the fallback is the argument passed in, not one
    // fixed colour.
    EXPECT_EQ(parse_label_color("", panel_state::DEFAULT_LABEL_BACKGROUND), 0xFFFFFFu);
}

// An empty line keeps its place: "A", "", "B" has two gaps and so two line feeds, and two empty
// lines still give one.
TEST(LabelText, LinesAreJoinedByOneLineFeedBetweenNeighbours) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(panel_state::label_text(Lines{"A", "B"}), "A\nB");
    EXPECT_EQ(panel_state::label_text(Lines{"A"}), "A");
    EXPECT_EQ(panel_state::label_text(Lines{"A", "", "B"}), "A\n\nB");
    EXPECT_EQ(panel_state::label_text(Lines{"", ""}), "\n");
}

// Runs the label command through a test shell and a real dispatcher, with two registered models.
// The state has to be managed before the models are added to it.
class Labels : public ::testing::Test {
protected:
    void SetUp() override {
        // One test compares the recorded calls as a whole, so calls left by an earlier test would
        // break it.
        api::testing::reset();
        state_ = panel_state::manage(shell_.app());
        state_->set_emitter([](const panel_state::Change&) {});
        panel_state::register_label_commands(dispatcher_);
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
        // Order matters: the first model registered gets offset 0, and the tests expect it as
        // renderer model 1 and the next as 2.
        m0_ = add("/m/a.ifc", 100);
        m1_ = add("/m/b.ifc", 10);
    }
    void TearDown() override {
        api::testing::reset();
        panel_state::unmanage(shell_.app());
    }

    panel_state::ModelRecord add(std::string path, std::int64_t max_id) {
        // A failed registration is recorded as a test failure and yields an empty record, so the
        // error is reported instead of a missing value being read.
        auto r = panel_state::register_federation_model(*state_, path, path, 1.0, max_id, false);
        EXPECT_TRUE(r) << r.error();
        return r.value_or(panel_state::ModelRecord{});
    }
    // Flattens the reply to one string, "ok " or "error " followed by the reply's JSON text. The
    // reply must be there as soon as the call returns.
    std::string set(const Json& args) {
        auto c = shell_.invoke_as({"main", "main", "quovix", true}, "native_labels_set",
                                  ipc::JsonText{args.dump()});
        EXPECT_TRUE(c->answered);
        return c->reply.kind == ipc::Reply::Kind::error ? "error " + c->reply.text
                                                        : "ok " + c->reply.text;
    }
    static Json args(Json items, std::string text = "#111827", std::string background = "#ffffff",
                     bool enabled = true) {
        return {{"items", std::move(items)},
                {"textColor", text},
                {"backgroundColor", background},
                {"backgroundEnabled", enabled}};
    }

    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
    std::shared_ptr<panel_state::SharedState> state_;
    panel_state::ModelRecord m0_, m1_;
};

// An id becomes its model and the id less that model's offset. Ids outside both ranges and items
// without lines are left out; the rest keep the input order, and a repeated id stays twice.
TEST_F(Labels, IdsBecomeElementPairsOfTheModelWhoseRangeHoldsThem) {
    ASSERT_EQ(m0_.offset, 0);
    // The range includes its largest id: with a maximum of 10, offset + 10 maps to element 10 of
    // model 2, while offset + 11 belongs to no model.
    const std::int64_t edge = m1_.offset + m1_.max_express_id;
    const std::vector<panel_state::LabelItem> items = {
        {7, {"A", "B"}},         {5000000, {"nowhere"}},  {12, {}},           {edge, {"edge"}},
        {edge + 1, {"reserve"}}, {m1_.offset, {"first"}}, {-1, {"negative"}}, {7, {"again"}},
    };
    const std::vector<LabelSpec> expected = {
        {1, 7, "A\nB"}, {2, 10, "edge"}, {2, 0, "first"}, {1, 7, "again"}};
    const auto models = state_->with_hub([](panel_state::StateHub& h) { return h.models(); });
    EXPECT_EQ(panel_state::label_specs(models, items), expected);
}

TEST_F(Labels, TheCommandReplacesTheRenderersLabelsWithItsColours) {
    ViewRenderer renderer;
    // The last id lies in neither model. It disappears from the specs without failing the command
    // or the other two labels.
    const Json items = {{{"id", 7}, {"lines", {"A", "B"}}},
                        {{"id", m1_.offset + 3}, {"lines", {"Wall"}}},
                        {{"id", 99999999}, {"lines", {"gone"}}}};
    EXPECT_EQ(set(args(items, " #1a2B3c ", "#abc")), "ok null");
    // Off: no background, whatever the colour says.
    EXPECT_EQ(set(args(items, "#abc", "#000000", false)), "ok null");
    // On with no colour: white.
    EXPECT_EQ(set(args(Json::array(), "#abc", "", true)), "ok null");

    // One update is expected per command, in call order. The count is asserted because the lines
    // below index into the result.
    auto got = renderer.settled();
    ASSERT_EQ(got.size(), 3u);
    const std::vector<LabelSpec> two = {{1, 7, "A\nB"}, {2, 3, "Wall"}};
    EXPECT_EQ(got[0].labels->labels, two);
    EXPECT_EQ(got[0].labels->text_color, 0x1A2B3Cu);
    EXPECT_EQ(got[0].labels->background, 0xFFFFFFu);
    EXPECT_EQ(got[1].labels->labels, two);
    EXPECT_EQ(got[1].labels->text_color, 0x111827u);
    // A background that is off is an absent value, not a colour, so the black sent with it can't
    // be drawn by mistake.
    EXPECT_EQ(got[1].labels->background, std::nullopt);
    // An empty list clears every label.
    EXPECT_TRUE(got[2].labels->labels.empty());
    EXPECT_EQ(got[2].labels->background, 0xFFFFFFu);
}

TEST_F(Labels, WithoutARendererTheLabelsAreDroppedAndTheReplyIsStillNull) {
    EXPECT_EQ(set(args({{{"id", 7}, {"lines", {"A"}}}})), "ok null");
    // The call is still made, with one label and both colours already resolved; having no renderer
    // does not turn it into an error.
    EXPECT_EQ(api::calls(), (std::vector<std::string>{"set_labels 1 #111827 #ffffff"}));
    stop_renderer();
    EXPECT_EQ(set(args(Json::array())), "ok null");
}

// One bad item refuses the whole command. In the third row element 0 is valid and element 1 is
// not, and still no label reaches the renderer.
TEST_F(Labels, AnItemThatDoesNotDecodeIsAnArgumentError) {
    ViewRenderer renderer;
    struct Case {
        Json items;
        std::string error_start;
    };
    const std::vector<Case> cases = {
        {{{{"id", 7}}}, "element 0: missing field `lines`"},
        {{{{"lines", {"A"}}}}, "element 0: missing field `id`"},
        {{{{"id", 7}, {"lines", {"A"}}}, {{"id", 1.5}, {"lines", {"A"}}}},
         "element 1: field `id`: "},
        {{{{"id", 7}, {"lines", {1}}}}, "element 0: field `lines`: "},
        {{{{"id", 7}, {"lines", "A"}}}, "element 0: field `lines`: "},
        {{7}, "element 0: expected a LabelItem object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items.dump());
        const std::string reply = set(args(c.items));
        ASSERT_TRUE(reply.starts_with("error ")) << reply;
        // The error is itself a JSON string, so the six characters of "error " are cut off and the
        // rest is parsed to get the plain text.
        const std::string text = Json::parse(reply.substr(6)).get<std::string>();
        EXPECT_TRUE(text.starts_with("invalid args `items` for command `native_labels_set`: " +
                                     c.error_start))
            << text;
    }
    EXPECT_TRUE(renderer.settled().empty());
}

} // namespace
} // namespace quovix::view_test
