// Labels pinned to elements: which show (known, anchored, not cut away, on screen, not hidden),
// their priority (selected or hovered, then nearer, then earlier in the list), the cap on
// candidates, the layout that drops the loser of an overlap, and the instance centres that
// anchor elements drawn only as instances. A camera at -Y looks along +Y at the origin.
#include "viewer/native_renderer/camera/camera.hpp"
#include "viewer/native_renderer/labels/element_labels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>

namespace quovix::native_renderer::labels {
namespace {

using native_text::TextItem;

constexpr float W = 800.0f;
constexpr float H = 600.0f;

Screen front_screen() {
    camera::Camera c;
    c.yaw = -std::numbers::pi_v<float> / 2.0f;
    c.distance = 10.0f;
    return Screen{c.view_projection(W / H), 0.0f, 0.0f, W, H};
}

// Every label the size of a 60 x 20 box centred on its position.
native_labels::Rect box_of(const TextItem& item) {
    return {item.position[0] - 30.0f, item.position[1] - 10.0f, 60.0f, 20.0f};
}

// Elements by express id in model 1, slot = express id; centres, hidden and flagged slots.
struct World {
    std::map<Slot, Vec3> centres;
    std::vector<Slot> hidden;
    std::vector<Slot> flagged;
    SectionCut cut;

    LabelScene scene() const {
        LabelScene s;
        s.slot_of = [this](std::uint32_t model, std::uint32_t express) -> std::optional<Slot> {
            if (model != 1 || !centres.contains(express)) return std::nullopt;
            return express;
        };
        s.centre = [this](Slot slot) -> std::optional<Vec3> {
            const auto it = centres.find(slot);
            if (it == centres.end() || std::isnan(it->second[0])) return std::nullopt;
            return it->second;
        };
        s.hidden = [this](Slot slot) { return std::ranges::find(hidden, slot) != hidden.end(); };
        s.flagged = [this](Slot slot) { return std::ranges::find(flagged, slot) != flagged.end(); };
        s.cut = cut;
        s.screen = front_screen();
        s.eye = {0.0f, -10.0f, 0.0f};
        return s;
    }
};

std::vector<LabelSpec> specs(std::initializer_list<std::uint32_t> ids) {
    std::vector<LabelSpec> out;
    for (const std::uint32_t id : ids) out.push_back({1, id, "#" + std::to_string(id)});
    return out;
}

std::vector<std::string> texts(const std::vector<TextItem>& items) {
    std::vector<std::string> out;
    for (const TextItem& i : items) out.push_back(i.text);
    return out;
}

TEST(ElementLabels, OfOverlappingLabelsTheSelectedThenTheNearerThenTheEarlierWins) {
    struct Case {
        const char* name;
        std::map<Slot, Vec3> centres; // all on the view's centre line, so they overlap
        std::vector<Slot> flagged;
        std::vector<std::uint32_t> order;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"selected beats nearer", {{1, {0, -5, 0}}, {2, {0, 5, 0}}}, {2}, {1, 2}, "#2"},
        {"nearer beats farther", {{1, {0, 5, 0}}, {2, {0, -5, 0}}}, {}, {1, 2}, "#2"},
        {"earlier at equal distance", {{1, {0, 0, 0}}, {2, {0, 0, 0}}}, {}, {2, 1}, "#2"},
        {"flagged nearer beats flagged farther",
         {{1, {0, 5, 0}}, {2, {0, -5, 0}}, {3, {0, -8, 0}}},
         {1, 2},
         {3, 1, 2},
         "#2"},
    };
    for (const Case& c : cases) {
        World world;
        world.centres = c.centres;
        world.flagged = c.flagged;
        std::vector<LabelSpec> labels;
        for (const std::uint32_t id : c.order) labels.push_back({1, id, "#" + std::to_string(id)});
        const std::vector<TextItem> items = label_items(labels, world.scene(), {}, 1.0f, box_of);
        EXPECT_EQ(texts(items), std::vector<std::string>{c.shown}) << c.name;
    }
}

TEST(ElementLabels, LabelsThatDoNotOverlapAllShowInPriorityOrder) {
    World world;
    world.centres = {{1, {-2, 0, 0}}, {2, {0, -3, 0}}, {3, {2, 0, 0}}};
    world.flagged = {3};
    const std::vector<TextItem> items =
        label_items(specs({1, 2, 3}), world.scene(), {}, 1.0f, box_of);
    EXPECT_EQ(texts(items), (std::vector<std::string>{"#3", "#2", "#1"}));
}

TEST(ElementLabels, OnlyShownElementsOnScreenGetALabel) {
    struct Case {
        const char* name;
        Vec3 centre;
        std::vector<Slot> hidden;
        SectionCut cut;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {"hidden", {0, 0, 0}, {1}, {}},
        {"cut away by the plane",
         {0, 0, 1},
         {},
         {SectionCut::Plane{{0, 0, 1}, 0.5f}, std::nullopt}},
        {"outside the clip box", {0, 0, 1}, {}, {std::nullopt, Box{{-1, -1, -1}, {1, 1, 0.5f}}}},
        {"behind the camera", {0, -20, 0}, {}, {}},
        {"off the screen", {40, 0, 0}, {}, {}},
        {"no anchor", {nan, 0, 0}, {}, {}},
    };
    for (const Case& c : cases) {
        World world;
        world.centres = {{1, c.centre}};
        world.hidden = c.hidden;
        world.cut = c.cut;
        EXPECT_TRUE(label_items(specs({1}), world.scene(), {}, 1.0f, box_of).empty()) << c.name;
    }
    // On the kept side of the plane and inside the box it shows; an element the index does not
    // know gets none.
    World kept;
    kept.centres = {{1, {0, 0, 0.2f}}};
    kept.cut = {SectionCut::Plane{{0, 0, 1}, 0.5f}, Box{{-1, -1, -1}, {1, 1, 0.5f}}};
    EXPECT_EQ(texts(label_items(specs({1, 99}), kept.scene(), {}, 1.0f, box_of)),
              std::vector<std::string>{"#1"});
}

TEST(ElementLabels, TheEntityStateHidesByItsTopByteFlags) {
    struct Case {
        std::uint32_t state;
        bool hides;
    };
    const std::vector<Case> cases = {
        {0x00000000, false}, {0x80000000, true},  {0x20000000, true},  {0x02000000, true},
        {0x01000000, true},  {0x40000000, false}, {0x1C000000, false}, {0x00FFFFFF, false},
    };
    for (const Case& c : cases) EXPECT_EQ(state_hides(c.state), c.hides) << std::hex << c.state;
}

TEST(ElementLabels, CandidatesAreCappedAtFiveThousandOfTheBest) {
    std::vector<LabelCandidate> candidates;
    for (std::size_t i = 0; i < 6000; ++i)
        candidates.push_back({i, 0, 0, static_cast<float>(6000 - i), i == 10});
    candidates.push_back({6000, 0, 0, std::numeric_limits<float>::quiet_NaN(), false});
    order_candidates(candidates);
    ASSERT_EQ(candidates.size(), MAX_LABEL_CANDIDATES);
    EXPECT_EQ(candidates.front().index, 10u);  // flagged
    EXPECT_EQ(candidates[1].index, 5999u);     // then the nearest
    EXPECT_EQ(candidates.back().index, 1001u); // the farthest 1000 and the NaN dropped
}

// The order over distances in IEEE total order, given out of list order: -0 before +0, both
// infinities at their ends, NaN last, equal distances by list index, flagged ones first.
TEST(ElementLabels, CandidatesAreOrderedByFlagThenTotalDistanceOrderThenIndex) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<LabelCandidate> candidates = {{7, 0, 0, nan, false},   {3, 0, 0, 2.0f, false},
                                              {9, 0, 0, 0.0f, false},  {1, 0, 0, 2.0f, false},
                                              {4, 0, 0, -0.0f, false}, {8, 0, 0, inf, false},
                                              {6, 0, 0, 5.0f, true},   {2, 0, 0, -inf, false},
                                              {5, 0, 0, nan, true},    {0, 0, 0, 1e-30f, true}};
    order_candidates(candidates);
    std::vector<std::size_t> order;
    for (const LabelCandidate& c : candidates) order.push_back(c.index);
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 6, 5, 2, 4, 9, 1, 3, 8, 7}));
}

TEST(ElementLabels, TheStyleGivesABoxedOrAnUnboxedItemScaledByTheDevice) {
    const LabelStyle boxed{true, {0.1f, 0.2f, 0.3f, 1.0f}, {1, 1, 1, 1}};
    const TextItem a = label_item("Wall", {0, 50, 60, 1, false}, boxed, 2.0f);
    EXPECT_EQ(a.text, "Wall");
    EXPECT_EQ(a.position, (native_text::Vec2f{50, 60}));
    EXPECT_EQ(a.anchor, (native_text::Vec2f{0.5f, 0.5f}));
    EXPECT_EQ(a.size, 24.0f);
    EXPECT_EQ(a.padding, (native_text::Vec2f{14, 4}));
    EXPECT_TRUE(a.boxed);
    EXPECT_EQ(a.box_color, boxed.background);
    EXPECT_EQ(a.corner_radius, 8.0f);
    EXPECT_FALSE(a.halo) << "a boxed label needs no halo";
    const TextItem b = label_item("Wall", {0, 50, 60, 1, false}, {false, {}, {1, 0, 0, 1}}, 1.0f);
    EXPECT_FALSE(b.boxed);
    EXPECT_EQ(b.color, (native_text::Rgba{1, 0, 0, 1}));
    EXPECT_EQ(b.halo, LABEL_HALO);
    EXPECT_EQ(LABEL_HALO, (native_text::Rgba{0, 0, 0, 0.35f}));
}

// A crowded view laid out as the plain greedy rule does: every candidate in order built,
// measured and offered to the layout. Anchors fall on cell edges, between them, on the margin's
// edge and outside the area.
TEST(ElementLabels, ACrowdedViewKeepsWhatTheGreedyRuleKeeps) {
    std::vector<LabelSpec> labels;
    std::vector<LabelCandidate> ordered;
    for (std::size_t i = 0; i < 900; ++i) {
        labels.push_back({1, std::uint32_t(i + 1), "#" + std::to_string(i)});
        const float x = float((i * 37) % 830) - 10.0f + (i % 3 == 0 ? 0.0f : 0.37f * float(i % 5));
        const float y = float((i * 53) % 620) - 8.0f + (i % 4 == 0 ? 0.0f : 0.5f);
        ordered.push_back({i, x, y, float(i), false});
    }
    // Boxes of varying widths centred on the position, points half a pixel wide, and boxes with
    // the position on their top-left corner, so that anchors meet the margins' very edges.
    const std::vector<std::pair<const char*, ItemBounds>> shapes = {
        {"centred",
         [](const TextItem& item) {
             const float w = 20.0f + float(item.text.size()) * 9.0f;
             return native_labels::Rect{item.position[0] - w / 2, item.position[1] - 7.0f, w,
                                        14.0f};
         }},
        {"points",
         [](const TextItem& item) {
             return native_labels::Rect{item.position[0] - 0.25f, item.position[1] - 0.25f, 0.5f,
                                        0.5f};
         }},
        {"cornered",
         [](const TextItem& item) {
             return native_labels::Rect{item.position[0], item.position[1], 30.0f, 9.0f};
         }},
    };
    const native_labels::Rect area{0, 0, W, H};
    for (const auto& [shape, bounds] : shapes)
        for (const float scale : {1.0f, 1.5f, 0.25f}) {
            native_labels::Layout layout;
            layout.area = area;
            layout.margin = 6.0f * scale;
            std::vector<std::string> want;
            for (const LabelCandidate& c : ordered) {
                const TextItem item = label_item(labels[c.index].text, c, {}, scale);
                if (layout.accept(bounds(item))) want.push_back(item.text);
            }
            ASSERT_GT(want.size(), 10u);
            EXPECT_EQ(texts(lay_out_labels(labels, ordered, {}, area, scale, bounds)), want)
                << shape << " at scale " << scale;
        }
}

TEST(ElementLabels, AnInstancedOnlyElementIsAnchoredAtItsInstanceCentre) {
    InstanceCentres instances;
    int builds = 0;
    auto build = [&] {
        ++builds;
        return std::vector<std::pair<Slot, Vec3>>{{5, {1, 1, 1}}, {5, {2, 2, 2}}, {6, {3, 3, 3}}};
    };
    instances.refresh(3, build);
    EXPECT_EQ(label_centre(std::nullopt, instances, 5), (Vec3{2, 2, 2})); // the last wins
    // The element box comes first; neither table: no anchor.
    EXPECT_EQ(label_centre(Box{{0, 0, 0}, {2, 4, 6}}, instances, 5), (Vec3{1, 2, 3}));
    EXPECT_FALSE(label_centre(std::nullopt, instances, 7));
    // Rebuilt only when the number of instances changes: a further model moves the anchors.
    instances.refresh(3, build);
    EXPECT_EQ(builds, 1);
    instances.refresh(4, [] { return std::vector<std::pair<Slot, Vec3>>{{5, {9, 9, 9}}}; });
    EXPECT_EQ(label_centre(std::nullopt, instances, 5), (Vec3{9, 9, 9}));
    EXPECT_FALSE(label_centre(std::nullopt, instances, 6));
}

TEST(ElementLabels, NoLabelsGiveNoItems) {
    World world;
    world.centres = {{1, {0, 0, 0}}};
    EXPECT_TRUE(label_items({}, world.scene(), {}, 1.0f, box_of).empty());
}

} // namespace
} // namespace quovix::native_renderer::labels
