// Sections and entity commands as a page calls them through the shell's test double and the
// dispatcher: what reaches a fake renderer thread, and which checks answer with or without one.
#include "../support/view_commands_support.hpp"

namespace quovix::view_test {
namespace {

using native_renderer::AnchoredPlane;
using native_renderer::AxisPlane;
using native_renderer::ClearBox;
using native_renderer::ClearPlane;
using native_renderer::EntityAction;
using native_renderer::EntityCommand;
using native_renderer::OrientedPlane;
using native_renderer::SectionBox;
using native_renderer::SectionCommand;

// One table drives two tests, with a renderer and without. A row fills either error or sent, never
// both, so an empty sent also means that nothing may reach the renderer.
struct SectionCase {
    Json args;
    std::string error;                  // empty: accepted
    std::optional<SectionCommand> sent; // what the renderer gets when accepted
};

// Each refused plane row lacks one argument, so its message names exactly that one. The
// clear_plane row carries an axis of 9 and still passes: arguments an action does not use are not
// checked. Action names match by case, and the refused name is echoed as given, even when empty.
std::vector<SectionCase> section_cases() {
    return {
        {{{"action", "plane"}, {"fraction", 0.5}}, "plane needs an axis", {}},
        {{{"action", "plane"}, {"axis", 1}}, "plane needs a fraction", {}},
        {{{"action", "plane"}, {"axis", 2}, {"fraction", 0.25}}, "", AxisPlane{2, 0.25f, false}},
        {{{"action", "plane"}, {"axis", 0}, {"fraction", 0.5}, {"flip", true}},
         "",
         AxisPlane{0, 0.5f, true}},
        // Null is "not given", as for every optional argument.
        {{{"action", "plane"}, {"axis", nullptr}, {"fraction", 0.5}}, "plane needs an axis", {}},
        {{{"action", "box"}, {"axis", 1}}, "box needs an inset fraction", {}},
        {{{"action", "box"}, {"fraction", 0.1}}, "", SectionBox{0.1f}},
        {{{"action", "clear_plane"}, {"axis", 9}}, "", ClearPlane{}},
        {{{"action", "clear_box"}}, "", ClearBox{}},
        {{{"action", "Plane"}, {"axis", 1}, {"fraction", 0.5}},
         "unknown native section action: Plane",
         {}},
        {{{"action", ""}}, "unknown native section action: ", {}},
    };
}

TEST_F(ViewCommands, SectionActionsAreCheckedThenSent) {
    // One renderer serves the whole table, so settled() has to return just the commands since its
    // last call; otherwise the expected size of 1 would fail at the second accepted row.
    ViewRenderer renderer;
    for (const auto& c : section_cases()) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(result("native_spike_section", c.args), c.error.empty() ? "ok null" : c.error);
        auto got = renderer.settled();
        if (!c.sent) {
            // A refused call must send nothing at all, not merely answer with an error.
            EXPECT_TRUE(got.empty());
            continue;
        }
        // ASSERT, because the next line reads got[0].
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].section, c.sent);
    }
}

// No renderer is made here. A bad row still gets its own message and a good one gets kNotRunning,
// which shows that the arguments are checked before the sender is looked for.
TEST_F(ViewCommands, SectionChecksAnswerAheadOfTheSenderWithoutARenderer) {
    for (const auto& c : section_cases()) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(result("native_spike_section", c.args),
                  c.error.empty() ? std::string(kNotRunning) : c.error);
    }
    // A stopped renderer is answered differently from an absent one. clear_box needs no further
    // arguments, so this reply can only come from the sending step.
    stop_renderer();
    EXPECT_EQ(result("native_spike_section", {{"action", "clear_box"}}),
              "native renderer renderer stopped");
}

// Whether a point is given decides both which plane is sent and which check runs. Flip and caps
// travel along unchanged in either form.
TEST_F(ViewCommands, OrientedSectionsGoToTheAnchoredPlaneOnlyWithAPoint) {
    struct Case {
        Json args;
        std::string reply;
        std::optional<SectionCommand> sent;
    };
    // The normal has length 2 on purpose: the expected commands hold {0, 0, 2} too, so it is
    // passed on without being normalised.
    const Json base{{"normal", {0, 0, 2}}, {"fraction", 0.5}, {"flip", true}, {"caps", false}};
    // Works on a copy of base, so a row differs from it just in the keys it names. A null given
    // here is stored as null and does not remove the key, which is how the null point row differs
    // from the plain base row.
    auto with = [&](Json extra) {
        Json j = base;
        j.update(extra);
        return j;
    };
    // Two texts for much the same fault, so a row also proves which of the two checks refused it:
    // the zero normal gives the first without a point and the second with one.
    const std::string oriented_bad = "Section plane requires a finite nonzero normal and position";
    const std::string anchored_bad = "Section plane requires a finite point and nonzero normal";
    const std::vector<Case> cases = {
        {base, "ok null", OrientedPlane{{0, 0, 2}, 0.5f, true, false}},
        {with({{"point", nullptr}}), "ok null", OrientedPlane{{0, 0, 2}, 0.5f, true, false}},
        {with({{"point", {1, 2, 3}}, {"caps", true}}), "ok null",
         AnchoredPlane{{0, 0, 2}, {1, 2, 3}, 0.5f, true, true}},
        {with({{"normal", {0, 0, 0}}}), oriented_bad, {}},
        {with({{"normal", {0, 0, 0}}, {"point", {1, 2, 3}}}), anchored_bad, {}},
        // 1e39 does not fit a 32-bit float: it arrives infinite.
        {with({{"normal", {1e39, 0, 0}}}), oriented_bad, {}},
        {with({{"fraction", 1e39}}), oriented_bad, {}},
        {with({{"point", {0, -1e39, 0}}}), anchored_bad, {}},
        // Through a point, the fraction does not place the plane.
        {with({{"point", {1, 2, 3}}, {"fraction", 1e39}}), "ok null",
         AnchoredPlane{{0, 0, 2}, {1, 2, 3}, std::numeric_limits<float>::infinity(), true, false}},
    };
    ViewRenderer renderer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(result("native_spike_oriented_section", c.args), c.reply);
        auto got = renderer.settled();
        // Covers refused rows as well, where the count must be 0, and guards the read of got[0]
        // below.
        ASSERT_EQ(got.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(got[0].section, c.sent);
        }
    }
}

TEST_F(ViewCommands, EntityActionsCarryWhatTheyActOn) {
    using native_renderer::Rgb;
    struct Case {
        Json args;
        std::string reply;
        std::optional<EntityCommand> sent;
    };
    // A command carries only what its action uses. Show drops the rgb it was given, show_all drops
    // ids and rgb, and clear_colors drops ids [7] but keeps model 2. An empty id list is no error
    // for isolate and is sent as it is.
    const std::vector<Case> cases = {
        {{{"action", "hide"}, {"ids", {1, 2}}, {"model", 3}},
         "ok null",
         EntityCommand{EntityAction::hide, {1, 2}, {}, 3}},
        {{{"action", "show"}, {"ids", {4}}, {"rgb", {1, 2, 3}}},
         "ok null",
         EntityCommand{EntityAction::show, {4}, {}, {}}},
        {{{"action", "isolate"}, {"ids", Json::array()}},
         "ok null",
         EntityCommand{EntityAction::isolate, {}, {}, {}}},
        {{{"action", "color"}, {"ids", {5}}}, "color action needs an rgb value", {}},
        {{{"action", "color"}, {"ids", {5}}, {"rgb", nullptr}},
         "color action needs an rgb value",
         {}},
        {{{"action", "color"}, {"ids", {5, 6}}, {"rgb", {255, 0, 16}}, {"model", 1}},
         "ok null",
         EntityCommand{EntityAction::color, {5, 6}, Rgb{255, 0, 16}, 1}},
        {{{"action", "show_all"}, {"ids", {1}}, {"rgb", {1, 2, 3}}},
         "ok null",
         EntityCommand{EntityAction::show_all, {}, {}, {}}},
        {{{"action", "clear_colors"}, {"ids", {7}}, {"model", 2}},
         "ok null",
         EntityCommand{EntityAction::clear_colors, {}, {}, 2}},
        {{{"action", "Hide"}, {"ids", {1}}}, "unknown native entity action: Hide", {}},
    };
    ViewRenderer renderer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(result("native_spike_entities", c.args), c.reply);
        auto got = renderer.settled();
        ASSERT_EQ(got.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(got[0].entities, c.sent);
        }
    }
    // Without a renderer the checks still answer first.
    api::set_render_tx(std::nullopt);
    // The renderer object is still alive at this point; taking the sender away is enough to make
    // the commands see none.
    EXPECT_EQ(result("native_spike_entities", {{"action", "color"}, {"ids", {1}}}),
              "color action needs an rgb value");
    // The same call shape with valid arguments gets past the checks and fails at the missing
    // sender.
    EXPECT_EQ(result("native_spike_entities", {{"action", "hide"}, {"ids", {1}}}), kNotRunning);
}

} // namespace
} // namespace quovix::view_test
