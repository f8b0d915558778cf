/*
 * Checks the path of grid overlays from a call to drawable data: buckets of line points and labels
 * are validated, matched to a registered model, sent to the renderer as a command, and built into
 * vertices and labels relative to an origin. The early tests cover limits and JSON reading, the
 * middle ones the send path through a process-wide render sender, and the later ones the pure
 * build and its rebuild decision. Tests that install the sender must clear it again, because a
 * leftover one would change what a later test sees. The build tests share one small scene whose
 * path and revision agree between grids and model, and then disturb one part of it at a time.
 */
#include "viewer/native_renderer/overlays/grid_overlay.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "state/panel_state/hub.hpp"
#include "state/panel_state/shared_state.hpp"
#include "base/runtime/channel.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace quovix::native_renderer::native_grids {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr Matrix IDENTITY{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A bucket of `segments` unit segments along x and `labels` labels.
Bucket bucket(std::string key, std::size_t segments, std::size_t labels = 0) {
    // Segment i runs from (0, i, 0) to (1, i, 0), so two segments give (0,0,0), (1,0,0), (0,1,0),
    // (1,1,0) in that order. The build tests index into this order, so changing it breaks their
    // expected positions and bounds.
    Bucket b{.key = std::move(key), .label = "Grid", .lines = {}, .labels = {}};
    b.lines.reserve(segments * 2);
    for (std::size_t i = 0; i < segments; ++i) {
        b.lines.push_back({0, static_cast<double>(i), 0});
        b.lines.push_back({1, static_cast<double>(i), 0});
    }
    // Labels are named A0, A1 and so on and all sit at the origin; tests that care about text or
    // position overwrite them.
    for (std::size_t i = 0; i < labels; ++i)
        b.labels.push_back({"A" + std::to_string(i), {0, 0, 0}});
    return b;
}

// The buckets come from a function instead of a stored value, so the cases with a million points
// are built only inside the test that uses them.
struct LimitCase {
    const char* name;
    std::function<std::vector<Bucket>()> make;
    bool ok;
};

class GridLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(GridLimits, AcceptOrRefuseTheWholeCall) {
    const auto buckets = GetParam().make();
    const auto checked = validate(buckets);
    if (GetParam().ok) {
        EXPECT_TRUE(checked) << checked.error();
    } else {
        // One broken bucket refuses the whole call, with the same error text whichever rule was
        // broken. ASSERT is needed because error() is read next.
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), INVALID_GRID_OVERLAY);
    }
}

// Takes the buckets by value, lets f spoil or stretch one detail, and returns them, so a case
// shows only how it differs from a valid call.
std::vector<Bucket> with(std::vector<Bucket> b,
                         const std::function<void(std::vector<Bucket>&)>& f) {
    f(b);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    NativeGridOverlay, GridLimits,
    ::testing::Values(
        // The totals run over all buckets of the call.
        LimitCase{
            "exactly_at_both_limits",
            [] {
                // Two points per segment: 2 x (250,000 + 250,000) = 1,000,000 line points, and
                // 60,000 + 40,000 = 100,000 labels. Both totals are inclusive limits, and neither
                // bucket reaches one alone.
                return std::vector{bucket("A", 250'000, 60'000), bucket("B", 250'000, 40'000)};
            },
            true},
        LimitCase{"one_line_point_pair_more",
                  [] {
                      // One segment more makes 1,000,002 line points. An odd count would be
                      // refused for another reason, so the smallest step over the limit is a pair.
                      return std::vector{bucket("A", 250'000), bucket("B", 250'001)};
                  },
                  false},
        LimitCase{"one_label_more",
                  [] {
                      // 100,001 labels in total, with only two segments, so the label limit alone
                      // decides.
                      return std::vector{bucket("A", 1, 60'000), bucket("B", 1, 40'001)};
                  },
                  false},
        LimitCase{"odd_line_points_beside_valid_buckets",
                  [] {
                      // B keeps three of its four points, leaving one without a partner. The valid
                      // buckets on either side do not rescue the call.
                      return with({bucket("A", 3), bucket("B", 2), bucket("C", 1)},
                                  [](auto& b) { b[1].lines.pop_back(); });
                  },
                  false},
        LimitCase{"repeated_key",
                  [] {
                      // A key identifies a bucket within its call, so two buckets with the same
                      // key are refused even when their contents are identical.
                      return std::vector{bucket("A", 1), bucket("A", 1)};
                  },
                  false},
        LimitCase{"key_and_label_of_512_bytes",
                  [] {
                      // The 512 byte limit is inclusive and holds for key and label separately:
                      // this bucket carries 1,024 bytes across the two and still passes.
                      return with({bucket(std::string(512, 'k'), 1)},
                                  [](auto& b) { b[0].label = std::string(512, 'l'); });
                  },
                  true},
        LimitCase{"key_of_513_bytes", [] { return std::vector{bucket(std::string(513, 'k'), 1)}; },
                  false},
        LimitCase{"label_of_513_bytes",
                  [] {
                      return with({bucket("A", 1)},
                                  [](auto& b) { b[0].label = std::string(513, 'l'); });
                  },
                  false},
        LimitCase{"content_of_1024_bytes",
                  [] {
                      // Label content has its own, larger limit of 1,024 bytes, also inclusive.
                      return with({bucket("A", 1, 1)},
                                  [](auto& b) { b[0].labels[0].content = std::string(1024, 'c'); });
                  },
                  true},
        LimitCase{"content_of_1025_bytes",
                  [] {
                      return with({bucket("A", 1, 1)},
                                  [](auto& b) { b[0].labels[0].content = std::string(1025, 'c'); });
                  },
                  false},
        LimitCase{"non_finite_line_point",
                  [] { return with({bucket("A", 2)}, [](auto& b) { b[0].lines[3][2] = NaN; }); },
                  false},
        LimitCase{"non_finite_label_position",
                  [] {
                      return with({bucket("A", 1, 2)}, [](auto& b) {
                          // The bad value sits in the second label, so checking only the first
                          // would miss it.
                          b[0].labels[1].pos[0] = std::numeric_limits<double>::infinity();
                      });
                  },
                  false},
        LimitCase{"no_buckets", [] { return std::vector<Bucket>{}; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NativeGridOverlay, BucketsReadFromJsonWithEveryKeyRequired) {
    const auto good = nlohmann::json::parse(R"([{"key":"G1","label":"Grid 1",
        "lines":[[0,0,0],[1.5,2,3]],"labels":[{"content":"A","pos":[1,2,3]}]}])");
    const auto read = buckets_from_json(good);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), 1u);
    // Compares the whole bucket, so the integer coordinates and the fractional 1.5 must both
    // arrive as the same doubles.
    EXPECT_EQ((*read)[0], (Bucket{.key = "G1",
                                  .label = "Grid 1",
                                  .lines = {{0, 0, 0}, {1.5, 2, 3}},
                                  .labels = {{"A", {1, 2, 3}}}}));

    // Each text is well-formed JSON, so parsing succeeds and the refusal must come from
    // buckets_from_json. The entries cover a root that is not an array, each absent key, wrong
    // types and a point with two coordinates; the last has the right shape but an odd point count.
    const char* bad[] = {
        R"({"key":"G1"})",
        R"([{"label":"L","lines":[],"labels":[]}])",
        R"([{"key":"G1","lines":[],"labels":[]}])",
        R"([{"key":"G1","label":"L","labels":[]}])",
        R"([{"key":"G1","label":"L","lines":[]}])",
        R"([{"key":1,"label":"L","lines":[],"labels":[]}])",
        R"([{"key":"G1","label":"L","lines":[[0,0]],"labels":[]}])",
        R"([{"key":"G1","label":"L","lines":[[0,"0",0]],"labels":[]}])",
        R"([{"key":"G1","label":"L","lines":[],"labels":[{"content":"A"}]}])",
        R"([{"key":"G1","label":"L","lines":[],"labels":[{"pos":[0,0,0]}]}])",
        R"([{"key":"G1","label":"L","lines":[[0,0,0]],"labels":[]}])", // odd
    };
    for (const char* text : bad) {
        const auto r = buckets_from_json(nlohmann::json::parse(text));
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), INVALID_GRID_OVERLAY) << text;
    }
}

TEST(NativeGridOverlay, TheRegistryMustStillHoldTheModelByIndexPathAndScene) {
    panel_state::ModelRecord r;
    // The record's index counts from zero while the call's model number counts from one, so index
    // 2 is model 3. That is why asking for model 2 below fails.
    r.model_index = 2;
    r.path = "/m/a.ifc";
    r.scene = 7;
    const std::vector<panel_state::ModelRecord> models = {r};
    EXPECT_TRUE(model_registered(models, 3, "/m/a.ifc", 7));
    EXPECT_FALSE(model_registered(models, 2, "/m/a.ifc", 7));
    EXPECT_FALSE(model_registered(models, 3, "/m/b.ifc", 7));
    EXPECT_FALSE(model_registered(models, 3, "/m/a.ifc", 8));
    // An empty registry holds no model, so the same arguments that matched above are refused.
    EXPECT_FALSE(model_registered({}, 3, "/m/a.ifc", 7));
}

// Fixture for calling grids_set directly, with the registry question passed in as a callback.
// Clearing the sender after each test also gives the last test here its starting state, in which
// no renderer is attached.
class GridsSet : public ::testing::Test {
protected:
    void TearDown() override { api::set_render_tx(std::nullopt); }
    GridsCall call() {
        return {.model = 3,
                .path = "/m/a.ifc",
                .scene = 7,
                .revision = 4,
                .buckets = {bucket("A", 2, 1)}};
    }
};

TEST_F(GridsSet, SendsTheGridsOfARegisteredModel) {
    auto [tx, rx] = runtime::channel<RenderCommand>();
    api::set_render_tx(std::move(tx));
    std::vector<std::string> asked;
    // The callback stands for the registry and notes what it was asked, which shows that model,
    // path and scene are passed on unchanged and that it is asked exactly once.
    const auto sent = grids_set(call(), [&](std::uint32_t m, std::string_view p, std::uint64_t s) {
        asked.push_back(std::to_string(m) + " " + std::string(p) + " " + std::to_string(s));
        return true;
    });
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(asked, std::vector<std::string>{"3 /m/a.ifc 7"});
    // The command is already queued when grids_set returns, so a receive that does not wait is
    // enough.
    auto got = rx.try_recv();
    ASSERT_TRUE(got);
    auto* grids = std::get_if<command::Grids>(&*got);
    ASSERT_NE(grids, nullptr);
    EXPECT_EQ(grids->model, 3u);
    EXPECT_EQ(grids->path, "/m/a.ifc");
    EXPECT_EQ(grids->revision, 4u);
    ASSERT_TRUE(grids->grids);
    // Path and revision travel twice, in the command and in the grids it carries, and the two must
    // agree: the build later compares the carried pair with the model's source.
    EXPECT_EQ(grids->grids->path, "/m/a.ifc");
    EXPECT_EQ(grids->grids->revision, 4u);
    EXPECT_EQ(grids->grids->buckets, call().buckets);
}

TEST_F(GridsSet, AStaleModelOrBadBucketsSendNothing) {
    auto [tx, rx] = runtime::channel<RenderCommand>();
    api::set_render_tx(std::move(tx));
    const auto stale = grids_set(call(), [](auto, auto, auto) { return false; });
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), GRID_MODEL_GONE);

    bool asked = false;
    GridsCall bad = call();
    // call() already has a bucket "A", so this one repeats the key and makes the call invalid.
    bad.buckets.push_back(bucket("A", 1));
    // This callback would accept the model and notes that it ran. Since asked stays false, the
    // buckets are validated before the registry is consulted.
    const auto refused = grids_set(bad, [&](auto, auto, auto) { return asked = true; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), INVALID_GRID_OVERLAY);
    EXPECT_FALSE(asked);
    // Covers both refused calls above, as they share this channel.
    EXPECT_FALSE(rx.try_recv());
}

TEST_F(GridsSet, ARendererThatIsNotRunningIsTheCallsError) {
    // The buckets are valid and the model is accepted, so the absent sender is the only thing left
    // that can fail.
    const auto r = grids_set(call(), [](auto, auto, auto) { return true; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), api::RENDERER_NOT_RUNNING);
}

// The command as the left panel's page calls it, against a hub with one registered model.
class GridsCommand : public ::testing::Test {
protected:
    void SetUp() override {
        shell_.install_main_poster();
        register_commands(dispatcher_);
        // Routes the shell's invocations through the dispatcher, so the tests also cover argument
        // decoding and the error reply, not just grids_set.
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
        auto state = panel_state::manage(shell_.app());
        auto registered = state->with_hub([](panel_state::StateHub& hub) {
            return hub.register_model("/m/a.ifc", "a.ifc", 1.0, 100, false);
        });
        ASSERT_TRUE(registered) << registered.error();
        // The command counts models from one, the hub's record from zero.
        model_ = registered->record.model_index + 1;
        scene_ = registered->record.scene;
        auto [tx, rx] = runtime::channel<RenderCommand>();
        api::set_render_tx(std::move(tx));
        // The receiver is kept for the whole test so that the tests can look into the channel
        // after the command has been answered.
        rx_.emplace(std::move(rx));
    }
    void TearDown() override {
        api::set_render_tx(std::nullopt);
        panel_state::unmanage(shell_.app());
    }
    // The reply: "null" or the error's text.
    std::string call(const nlohmann::json& args) {
        auto c = shell_.invoke_as({"native-left", "native-renderer", "quovix", true},
                                  "native_grids_set", ipc::JsonText{args.dump()});
        // The reply arrives through the shell's loop, so the loop must run until the call is
        // marked answered before the reply is read.
        EXPECT_TRUE(shell_.run_until([&] { return c->answered; }));
        // A success reply is returned as raw JSON text, hence "null". An error reply is a JSON
        // string and is parsed to drop its quotes, so it can be compared with the error constants.
        if (c->reply.kind != ipc::Reply::Kind::error) return c->reply.text;
        return nlohmann::json::parse(c->reply.text).get<std::string>();
    }
    nlohmann::json args(nlohmann::json buckets) const {
        return {{"model", model_},
                {"path", "/m/a.ifc"},
                {"scene", scene_},
                {"revision", 2},
                {"buckets", std::move(buckets)}};
    }
    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
    std::optional<runtime::Receiver<RenderCommand>> rx_;
    std::uint32_t model_ = 0;
    std::uint64_t scene_ = 0;
};

TEST_F(GridsCommand, ARegisteredModelsGridsReachTheRenderer) {
    const auto buckets = nlohmann::json::parse(
        R"([{"key":"G","label":"Grid","lines":[[0,0,0],[1,0,0]],"labels":[{"content":"A","pos":[0,0,0]}]}])");
    EXPECT_EQ(call(args(buckets)), "null");
    auto got = rx_->try_recv();
    ASSERT_TRUE(got);
    const auto* grids = std::get_if<command::Grids>(&*got);
    ASSERT_NE(grids, nullptr);
    EXPECT_EQ(grids->model, model_);
    ASSERT_TRUE(grids->grids);
    ASSERT_EQ(grids->grids->buckets.size(), 1u);
    EXPECT_EQ(grids->grids->buckets[0].labels[0].content, "A");
}

TEST_F(GridsCommand, StaleModelsAndBadBucketsAreTheCallsError) {
    const auto ok = nlohmann::json::parse(R"([{"key":"G","label":"","lines":[],"labels":[]}])");
    nlohmann::json other_scene = args(ok);
    // Path and model number still match, so the scene number alone makes the call stale.
    other_scene["scene"] = scene_ + 1;
    EXPECT_EQ(call(other_scene), GRID_MODEL_GONE);
    nlohmann::json other_path = args(ok);
    other_path["path"] = "/m/b.ifc";
    EXPECT_EQ(call(other_path), GRID_MODEL_GONE);
    const auto twice = nlohmann::json::parse(
        R"([{"key":"G","label":"","lines":[],"labels":[]},{"key":"G","label":"","lines":[],"labels":[]}])");
    EXPECT_EQ(call(args(twice)), INVALID_GRID_OVERLAY);
    const auto odd =
        nlohmann::json::parse(R"([{"key":"G","label":"","lines":[[0,0,0]],"labels":[]}])");
    EXPECT_EQ(call(args(odd)), INVALID_GRID_OVERLAY);
    // None of the four refused calls above may leave a command behind.
    EXPECT_FALSE(rx_->try_recv());
}

TEST(NativeGridOverlay, LocalPositionPlacesInDoubleAndRoundsOnce) {
    // A quarter turn about Z, then (1000000, 2000000, 10); the origin takes the offset off again.
    const Matrix m{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1e6, 2e6, 10, 1};
    // The matrix is stored by columns, with the translation in elements 12 to 14. The turn sends
    // (x, y) to (-y, x): (0.125, 3.0625, 1) becomes (-3.0625, 0.125, 1), then the translation adds
    // z 10 and the origin cancels the large x and y.
    const auto q = local_position({0.125, 3.0625, 1}, m, {1e6, 2e6, 0});
    EXPECT_EQ(q, (std::array<float, 3>{-3.0625f, 0.125f, 11.0f}));
    // 0.1 beside 1e8 survives the subtraction only in double precision (f32 steps by 8 there).
    EXPECT_NEAR(local_position({1e8 + 0.1, 0, 0}, IDENTITY, {1e8, 0, 0})[0], 0.1f, 1e-6f);
}

// The byte the display shows for a colour byte taken as a linear value on an sRGB target.
int shown_byte(std::uint8_t linear) {
    const double c = linear / 255.0;
    // The sRGB transfer curve: a straight part near black, then a power curve. Of the whole bytes
    // only 0 falls in the straight part. For 235, c is 0.9216 and s about 0.9647, which gives 246.
    const double s = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    return static_cast<int>(std::lround(s * 255.0));
}

// One model with a shown bucket of two segments and a label, and a bucket that is not shown.
struct GridScene {
    GridScene() {
        Bucket b = bucket("axes", 2, 1);
        b.labels[0] = {"A", {5, 0, 0}};
        // Path and revision must equal those of the model's held source below, or build draws
        // nothing for this model.
        grids_[1] = std::make_shared<const ModelGrids>(
            ModelGrids{.path = "/a.ifc", .buckets = {b, bucket("other", 1, 1)}, .revision = 3});
        models_[1] = {.held = ModelSource{"/a.ifc", 3}, .visible = true, .placement = IDENTITY};
    }
    // The result points into this object's members, so it must not outlive the scene. Changes to
    // the maps and keys show through it, but dark is copied, so a theme change needs a fresh
    // inputs().
    BuildInputs inputs() {
        return {.origin = Point{1, 0, 0},
                .dark = dark_,
                .grids = &grids_,
                .models = &models_,
                .visible_keys = &keys_};
    }
    GridMap grids_;
    ModelStates models_;
    std::set<std::string> keys_{"axes"};
    bool dark_ = true;
};

// The scene is a separate base so that tests can also create plain GridScene objects and change
// those without touching the fixture's own.
class GridBuild : public ::testing::Test, public GridScene {};

TEST_F(GridBuild, ShownBucketsBecomeUnlitLinesAndLabelsInRendererCoordinates) {
    const Overlay o = build(inputs());
    ASSERT_EQ(o.vertices.size(), 4u);
    EXPECT_EQ(o.vertices[1].position, (std::array<float, 3>{0, 0, 0})); // (1, 0, 0) - origin
    EXPECT_EQ(o.vertices[2].position, (std::array<float, 3>{-1, 1, 0}));
    for (const auto& v : o.vertices) {
        EXPECT_EQ(v.slot, 0x80000000u);
        EXPECT_EQ(v.normal, (std::array<std::int8_t, 4>{}));
    }
    ASSERT_EQ(o.labels.size(), 1u); // the "other" bucket is not shown
    EXPECT_EQ(o.labels[0].text, "A");
    // The label stands at (5, 0, 0), and the origin (1, 0, 0) is taken off as it is for the lines.
    EXPECT_EQ(o.labels[0].at, (std::array<float, 3>{4, 0, 0}));
    ASSERT_TRUE(o.bounds);
    // The box covers the line vertices only: the label at x = 4 does not widen it.
    EXPECT_EQ(*o.bounds, (Bounds{{-1, 0, 0}, {0, 1, 0}}));
    EXPECT_EQ(o.dropped_vertices, 0u);
    EXPECT_EQ(
        report(o, 1, 1),
        nlohmann::json::parse(
            R"({"models":1,"vertices":4,"labels":1,"selected":1,"positions":[[4.0,0.0,0.0]]})"));
}

TEST_F(GridBuild, DarkLinesReadNearWhiteAndLightLinesSlate) {
    const auto dark = build(inputs()).vertices.at(0).color;
    EXPECT_EQ(dark, (std::array<std::uint8_t, 4>{235, 240, 247, 255}));
    // The stored bytes are linear values and look brighter once the target encodes them: 235, 240,
    // 247 show as about 246, 248, 251. Choosing colours from the stored numbers alone would give
    // lighter lines than intended.
    const int expected[3] = {246, 248, 251};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(shown_byte(dark[i]), expected[i], 1) << i;
    dark_ = false;
    EXPECT_EQ(build(inputs()).vertices.at(0).color, (std::array<std::uint8_t, 4>{31, 41, 56, 255}));
}

TEST_F(GridBuild, NothingIsDrawnForModelsThatDoNotMatchOrWithoutAnOrigin) {
    struct Case {
        const char* name;
        std::function<void(GridScene&)> change;
    };
    // Each case breaks one condition for drawing. The grids carry revision 3 and path "/a.ifc", so
    // a held source at revision 4 or with another path means they belong to something else than
    // what is loaded.
    const std::vector<Case> cases = {
        {"not held", [](GridScene& t) { t.models_.clear(); }},
        {"source not held", [](GridScene& t) { t.models_[1].held.reset(); }},
        {"hidden", [](GridScene& t) { t.models_[1].visible = false; }},
        {"reloaded", [](GridScene& t) { t.models_[1].held->revision = 4; }},
        {"other path", [](GridScene& t) { t.models_[1].held->path = "/b.ifc"; }},
        {"no keys", [](GridScene& t) { t.keys_.clear(); }},
        {"unknown key", [](GridScene& t) { t.keys_ = {"nothing"}; }},
    };
    for (const Case& c : cases) {
        // A fresh scene per case keeps one change from hiding the effect of the next.
        GridScene copy;
        c.change(copy);
        const Overlay o = build(copy.inputs());
        EXPECT_TRUE(o.vertices.empty()) << c.name;
        EXPECT_TRUE(o.labels.empty()) << c.name;
        // With nothing drawn the bounds are absent, not an empty box at zero, which would
        // otherwise pull the scene's bounds towards the origin.
        EXPECT_FALSE(o.bounds) << c.name;
    }
    BuildInputs no_origin = inputs();
    no_origin.origin.reset();
    const Overlay o = build(no_origin);
    EXPECT_TRUE(o.vertices.empty());
    EXPECT_TRUE(o.labels.empty());
}

TEST_F(GridBuild, SegmentsAndLabelsThatPlaceOutsideF32AreDroppedAlone) {
    // 1e39 is finite as a double but above the largest f32, about 3.4e38. The first segment loses
    // both ends although (0, 0, 0) would fit, since a lone vertex would shift the pairing of all
    // that follow.
    Bucket b{.key = "axes",
             .label = "",
             .lines = {{0, 0, 0}, {1e39, 0, 0}, {0, 0, 0}, {0, 1, 0}},
             .labels = {{"far", {0, -1e39, 0}}, {"near", {0, 2, 0}}}};
    grids_[1] = std::make_shared<const ModelGrids>(
        ModelGrids{.path = "/a.ifc", .buckets = {b}, .revision = 3});
    const Overlay o = build(inputs());
    ASSERT_EQ(o.vertices.size(), 2u);
    EXPECT_EQ(o.vertices[1].position, (std::array<float, 3>{-1, 1, 0}));
    ASSERT_EQ(o.labels.size(), 1u);
    EXPECT_EQ(o.labels[0].text, "near");
}

TEST_F(GridBuild, LineVerticesBeyondOneBufferAreDroppedInWholeSegments) {
    BuildInputs in = inputs();
    // 95 bytes hold three vertices of 24 bytes, and rounding down to whole segments leaves two.
    // The other two are counted as dropped.
    in.max_buffer_size = 24 * 3 + 23; // room for three vertices: one segment
    const Overlay o = build(in);
    EXPECT_EQ(o.vertices.size(), 2u);
    EXPECT_EQ(o.dropped_vertices, 2u);
    ASSERT_TRUE(o.bounds);
    // Only the segment that was kept counts, so the box no longer reaches y = 1.
    EXPECT_EQ(*o.bounds, (Bounds{{-1, 0, 0}, {0, 0, 0}}));
    EXPECT_EQ(o.labels.size(), 1u); // labels are not in the buffer
}

TEST(NativeGridOverlay, TwelveModelsAtTheGridLimitFitTheLargestBuffer) {
    // 12 x 1,000,000 vertices of 24 bytes would be 288,000,000 bytes, above 256 MiB.
    const auto grids = std::make_shared<const ModelGrids>(
        ModelGrids{.path = "/a.ifc", .buckets = {bucket("axes", 500'000)}, .revision = 1});
    GridMap map;
    ModelStates models;
    for (std::uint32_t m = 1; m <= 12; ++m) {
        map[m] = grids;
        models[m] = {.held = ModelSource{"/a.ifc", 1}, .visible = true, .placement = IDENTITY};
    }
    const std::set<std::string> keys{"axes"};
    const Overlay o = build({.origin = Point{0, 0, 0},
                             .dark = true,
                             .grids = &map,
                             .models = &models,
                             .visible_keys = &keys,
                             .max_buffer_size = 256ull << 20});
    const std::uint64_t cap = (256ull << 20) / 24; // 11,184,810, already even
    EXPECT_EQ(o.vertices.size(), cap);
    // Uses the real vertex size, so the test fails if the vertex outgrows the 24 bytes assumed
    // above. The kept vertices take 268,435,440 bytes, 16 below the limit.
    EXPECT_LE(o.vertices.size() * sizeof(vertex::SceneVertex), 256ull << 20);
    EXPECT_EQ(o.dropped_vertices, 12'000'000u - cap);
}

TEST_F(GridBuild, RebuildsOnlyWhenAnInputChanged) {
    OverlayState state;
    bool dirty = false;
    // refresh returns whether it rebuilt. A new state has no build to reuse, so it must rebuild
    // although dirty is false.
    ASSERT_TRUE(refresh(state, dirty, inputs())); // never built
    EXPECT_EQ(state.overlay.vertices.size(), 4u);
    EXPECT_FALSE(refresh(state, dirty, inputs()));

    struct Case {
        const char* name;
        std::function<void(GridScene&, bool&)> change;
    };
    // The model changes happen in place behind the same pointers, so refresh must compare with
    // values it kept from the last build. The -0 case matters because -0.0 == 0.0 is true: an
    // ordinary comparison would see no change. The dirty case alters no input, so only the flag
    // can trigger it.
    const std::vector<Case> cases = {
        {"theme", [](GridScene& t, bool&) { t.dark_ = !t.dark_; }},
        {"placement moved", [](GridScene& t, bool&) { t.models_[1].placement[12] += 1.0; }},
        {"placement -0", [](GridScene& t, bool&) { t.models_[1].placement[13] = -0.0; }},
        {"hidden", [](GridScene& t, bool&) { t.models_[1].visible = false; }},
        {"reloaded", [](GridScene& t, bool&) { t.models_[1].held->revision = 9; }},
        {"removed", [](GridScene& t, bool&) { t.models_.erase(1); }},
        {"dirty", [](GridScene&, bool& d) { d = true; }},
    };
    for (const Case& c : cases) {
        GridScene t;
        OverlayState s;
        bool d = false;
        // Makes the first build, so that the next refresh can only be caused by the change.
        refresh(s, d, t.inputs());
        c.change(t, d);
        EXPECT_TRUE(refresh(s, d, t.inputs())) << c.name;
        // A rebuild also clears the flag. Left set, it would force another rebuild on the
        // following call, which the next line rules out.
        EXPECT_FALSE(d) << c.name;
        EXPECT_FALSE(refresh(s, d, t.inputs())) << c.name;
    }

    // The theme switch rebuilds with the other colour.
    dark_ = false;
    ASSERT_TRUE(refresh(state, dirty, inputs()));
    EXPECT_EQ(state.overlay.vertices.at(0).color[0], 31);

    // Losing the origin (the federation cleared) and hiding every bucket release the old build.
    BuildInputs no_origin = inputs();
    no_origin.origin.reset();
    ASSERT_TRUE(refresh(state, dirty, no_origin));
    EXPECT_TRUE(state.overlay.vertices.empty());
    ASSERT_TRUE(refresh(state, dirty, inputs()));
    keys_.clear();
    // The flag is raised by hand here, so the test does not depend on refresh noticing a changed
    // key set by itself.
    dirty = true; // the grid options command marks the overlay
    ASSERT_TRUE(refresh(state, dirty, inputs()));
    EXPECT_TRUE(state.overlay.vertices.empty());
    EXPECT_TRUE(state.overlay.labels.empty());
    EXPECT_FALSE(state.overlay.bounds);
}

TEST(NativeGridOverlay, SceneBoundsTakeTheGridsOnlyWhenThereAreAny) {
    const Bounds models{{0, 0, 0}, {1, 1, 1}};
    const Bounds grids{{-5, 0.5f, 0}, {0.5f, 0.5f, 3}};
    // The union is taken per axis: x from min(0, -5) to max(1, 0.5), y stays 0 to 1 because the
    // grid lies inside it, and z grows to 3.
    EXPECT_EQ(scene_bounds_with_grids(models, grids), (Bounds{{-5, 0, 0}, {1, 1, 3}}));
    EXPECT_EQ(scene_bounds_with_grids(models, std::nullopt), models);
    EXPECT_EQ(scene_bounds_with_grids(std::nullopt, grids), grids);
    EXPECT_EQ(scene_bounds_with_grids(std::nullopt, std::nullopt), std::nullopt);
}

} // namespace
} // namespace quovix::native_renderer::native_grids
