// The markup document, its tool state, the items' colours and segments, and what the viewport
// makes of them (sizes, hit test, overlay lines) over a plain projection.
#include "viewer/native_markup/drawing.hpp"
#include "viewer/native_markup/markup.hpp"
#include "../support/shared_paths.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <regex>
#include <set>

namespace {

using namespace quovix::native_markup;
using Json = nlohmann::json;

void expect_near(const Vec3& a, const Vec3& b, float tol, const std::string& what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << what << " [" << i << "]";
}

Item item(std::string kind, std::vector<Vec3> scene_points, std::string id = "a") {
    Item it;
    it.id = std::move(id);
    it.kind = std::move(kind);
    it.color_text = "#e03131";
    it.size = "m";
    for (const Vec3& p : scene_points) it.pts.push_back(stored(p));
    it.normal = stored({0, 0, -1}); // looking straight down
    return it;
}

// Top view: scene x to the right, scene y up the screen, 100 px per metre, origin at (500, 500).
const Project TOP = [](const Vec3& p) -> std::optional<Pixel> {
    return Pixel{500 + 100 * p[0], 500 - 100 * p[1]};
};

float linear(std::uint8_t c) {
    const double v = c / 255.0;
    return float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}

TEST(NativeMarkup, PointsSwapFramesBothWays) {
    const Point p = stored({1, 2, 3});
    EXPECT_EQ(p, (Point{1, 3, -2}));
    EXPECT_EQ(scene(p), (Vec3{1, 2, 3}));
}

TEST(NativeMarkup, ColourTexts) {
    struct Case {
        const char* text;
        std::uint32_t rgb;
    };
    const std::vector<Case> cases{
        {"#112233", 0x112233},   {"##112233", 0x112233},  {"+112233", 0x112233},
        {"#+112233", 0x112233},  {"112233", 0x112233},    {"#ABCDEF", 0xABCDEF},
        {"#123", 0x000123},      {"0x112233", 0xE03131},  {"red", 0xE03131},
        {"", 0xE03131},          {"#", 0xE03131},         {"+", 0xE03131},
        {"++112233", 0xE03131},  {"-112233", 0xE03131},   {"#11 22 33", 0xE03131},
        {"1FFFFFFFF", 0xE03131}, {"#FF112233", 0x112233}, // the top byte of 32 bits is ignored
    };
    for (const Case& c : cases) {
        Item it = item("line", {});
        it.color_text = c.text;
        const Rgba got = it.color();
        const Rgba want = {linear(c.rgb >> 16 & 0xFF), linear(c.rgb >> 8 & 0xFF),
                           linear(c.rgb & 0xFF), 1.0f};
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[i], want[i], 1e-6f) << c.text << " [" << i << "]";
    }
}

TEST(NativeMarkup, NewIdsAreLowerCaseVersionFourUuids) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string id = new_item_id();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50u);
}

// ---- the document ----

TEST(NativeMarkup, AnEmptyObjectIsTheDefaultDocument) {
    const auto d = Document::from_json(Json::object());
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(*d, Document{});
    EXPECT_FALSE(d->enabled);
    EXPECT_FALSE(d->tool);
    EXPECT_EQ(d->color, "#e03131");
    EXPECT_EQ(d->size, "m");
    EXPECT_EQ(Document{}.to_json().dump(),
              R"({"enabled":false,"tool":null,"color":"#e03131","size":"m","items":[],)"
              R"("draft":null,"selectedId":null,"textEdit":null})");
}

TEST(NativeMarkup, ADocumentSerialisesInKeyOrderAndReadsBack) {
    Document d;
    d.enabled = true;
    d.tool = "rect";
    d.color = "#112233";
    Item it = item("cloud", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, "x1");
    it.text = "note";
    it.arc = 0.25f;
    d.items.push_back(it);
    d.draft = item("pen", {{0, 0, 0}, {0.5f, 0, 0}}, "x2");
    d.selected_id = "x1";
    d.text_edit = nlohmann::ordered_json::parse(R"({"itemId":null,"value":"hi"})");
    const nlohmann::ordered_json out = d.to_json();
    std::vector<std::string> keys;
    for (const auto& [k, v] : out.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "tool", "color", "size", "items", "draft",
                                              "selectedId", "textEdit"}));
    std::vector<std::string> item_keys;
    for (const auto& [k, v] : out["items"][0].items()) item_keys.push_back(k);
    EXPECT_EQ(item_keys, (std::vector<std::string>{"id", "kind", "color", "size", "pts", "normal",
                                                   "text", "arc"}));
    EXPECT_EQ(out["items"][0]["pts"][1].dump(), R"({"x":1.0,"y":0.0,"z":-0.0})");
    const auto back = Document::from_json(Json::parse(out.dump()));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, d);
}

TEST(NativeMarkup, DocumentsThatDoNotReadAreRefused) {
    const std::string point = R"({"x":0,"y":0,"z":0})";
    const std::string good_item =
        R"({"id":"a","kind":"line","color":"#000000","size":"m","pts":[)" + point + "," + point +
        R"(],"normal":)" + point + "}";
    ASSERT_TRUE(Document::from_json(Json::parse(R"({"items":[)" + good_item + "]}")));
    const std::vector<std::string> bad{
        "[]",
        R"({"enabled":1})",
        R"({"enabled":null})",
        R"({"tool":5})",
        R"({"color":null})",
        R"({"size":2})",
        R"({"items":{}})",
        R"({"items":[5]})",
        R"({"draft":"x"})",
        R"({"selectedId":false})",
        R"({"items":[{"kind":"line","color":"#000000","size":"m","pts":[],"normal":)" + point +
            "}]}",
        R"({"items":[{"id":"a","color":"#000000","size":"m","pts":[],"normal":)" + point + "}]}",
        R"({"items":[{"id":"a","kind":"line","size":"m","pts":[],"normal":)" + point + "}]}",
        R"({"items":[{"id":"a","kind":"line","color":"#000000","pts":[],"normal":)" + point + "}]}",
        R"({"items":[{"id":"a","kind":"line","color":"#000000","size":"m","normal":)" + point +
            "}]}",
        R"({"items":[{"id":"a","kind":"line","color":"#000000","size":"m","pts":[]}]})",
        R"({"items":[{"id":7,"kind":"line","color":"#000000","size":"m","pts":[],"normal":)" +
            point + "}]}",
        R"({"items":[{"id":"a","kind":"line","color":"#000000","size":"m","pts":[{"x":0,"y":0}],"normal":)" +
            point + "}]}",
        R"({"items":[{"id":"a","kind":"line","color":"#000000","size":"m","pts":[{"x":0,"y":"0","z":0}],"normal":)" +
            point + "}]}",
        R"({"items":[{"id":"a","kind":"line","color":"#000000","size":"m","pts":[],"normal":)" +
            point + R"(,"text":3}]})",
        R"({"items":[{"id":"a","kind":"line","color":"#000000","size":"m","pts":[],"normal":)" +
            point + R"(,"arc":"1"}]})",
        R"({"draft":{"id":"a"}})",
    };
    for (const std::string& text : bad)
        EXPECT_FALSE(Document::from_json(Json::parse(text))) << text;
}

TEST(NativeMarkup, TextWithAKeyGivenTwiceIsRefused) {
    EXPECT_TRUE(Document::from_text(R"({"enabled":true,"tool":"pen"})"));
    EXPECT_FALSE(Document::from_text(R"({"enabled":true,"enabled":false})"));
    EXPECT_FALSE(Document::from_text(R"({"textEdit":{"value":"a","value":"b"}})"));
    EXPECT_FALSE(Document::from_text("{"));
}

// ---- the tool state ----

Markup tool(const char* name) {
    Markup m;
    m.document.enabled = true;
    m.document.tool = name;
    return m;
}

const Vec3 DOWN{0, 0, -1};
const Vec3 RIGHT{1, 0, 0};

TEST(NativeMarkup, APenAddsAPointOnlyBeyondTwoMillimetres) {
    Markup m = tool("pen");
    m.start({0, 0, 0}, DOWN, RIGHT, std::nullopt, 0.01f);
    ASSERT_TRUE(m.document.draft);
    EXPECT_EQ(m.document.draft->pts.size(), 2u);
    m.update({0.0015f, 0, 0});
    EXPECT_EQ(m.document.draft->pts.size(), 2u);
    m.update({0.0025f, 0, 0});
    EXPECT_EQ(m.document.draft->pts.size(), 3u);
    EXPECT_EQ(m.document.draft->pts.back(), stored({0.0025f, 0, 0}));
    m.finish();
    ASSERT_EQ(m.document.items.size(), 1u);
    EXPECT_EQ(m.document.items[0].kind, "pen");
    EXPECT_FALSE(m.document.draft);
    EXPECT_FALSE(m.drag);
}

TEST(NativeMarkup, ANewDraftTakesTheDocumentsColourSizeAndScale) {
    Markup m = tool("cloud");
    m.document.color = "#123456";
    m.document.size = "l";
    m.document.selected_id = "old";
    m.start({1, 2, 3}, DOWN, RIGHT, std::string("old"), 0.02f);
    ASSERT_TRUE(m.document.draft);
    const Item& d = *m.document.draft;
    EXPECT_EQ(d.kind, "cloud");
    EXPECT_EQ(d.color_text, "#123456");
    EXPECT_EQ(d.size, "l");
    EXPECT_FLOAT_EQ(d.arc, 0.36f);
    EXPECT_EQ(d.pts, (std::vector<Point>{stored({1, 2, 3}), stored({1, 2, 3})}));
    EXPECT_EQ(d.normal, stored(DOWN));
    EXPECT_EQ(d.id.size(), 36u);
    EXPECT_FALSE(m.document.selected_id) << "a drawing tool clears the selection";
}

TEST(NativeMarkup, ARectsCornersLieOnThePressPlaneWhereverThePointerGoes) {
    // Looking along +y from the front: the plane is x-z through the press point.
    Markup m = tool("rect");
    const Vec3 a{1, 5, 1};
    m.start(a, {0, 1, 0}, RIGHT, std::nullopt, 0.01f);
    // Far away on the plane, and off it (a point the plane would never hold).
    for (const Vec3 q : {Vec3{401, 5, -299}, Vec3{3, 40, 2}}) {
        m.update(q);
        const auto& pts = m.document.draft->pts;
        ASSERT_EQ(pts.size(), 4u);
        for (const Point& p : pts) EXPECT_NEAR(scene(p)[1], 5.0f, 1e-3f) << q[1];
        expect_near(scene(pts[0]), a, 1e-4f, "a");
        expect_near(scene(pts[1]), {q[0], 5, 1}, 1e-3f, "a + c u");
        expect_near(scene(pts[2]), {q[0], 5, q[2]}, 1e-3f, "opposite");
        expect_near(scene(pts[3]), {1, 5, q[2]}, 1e-3f, "a + d v");
    }
}

TEST(NativeMarkup, AwayFromTheViewsCentreTheBoxStillSpansThePlaneToThePointer) {
    // Pressed off the centre of a top view: the normal from the eye leans, and the camera's side
    // axis (+x) is not in the plane it faces.
    const Vec3 eye{0, 0, 12};
    const Vec3 a{-3, 1, 1};
    const Vec3 n = [&] {
        const Vec3 d{a[0] - eye[0], a[1] - eye[1], a[2] - eye[2]};
        const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        return Vec3{d[0] / l, d[1] / l, d[2] / l};
    }();
    for (const char* kind : {"rect", "ellipse", "cloud"}) {
        Markup m = tool(kind);
        m.start(a, n, RIGHT, std::nullopt, 0.01f);
        // A point of the plane, where a pointer's ray would meet it.
        const Vec3 u{0.1f, 0.9f, 0.0f};
        const float along = -(u[0] * n[0] + u[1] * n[1]) / n[2];
        const Vec3 q{a[0] + 3.3f * u[0], a[1] + 3.3f * u[1], a[2] + 3.3f * along};
        m.update(q);
        const auto& pts = m.document.draft->pts;
        ASSERT_EQ(pts.size(), 4u) << kind;
        for (const Point& p : pts) {
            const Vec3 s = scene(p);
            EXPECT_NEAR((s[0] - a[0]) * n[0] + (s[1] - a[1]) * n[1] + (s[2] - a[2]) * n[2], 0,
                        1e-5f)
                << kind;
        }
        expect_near(scene(pts[2]), q, 1e-5f, std::string(kind) + ": the far corner");
        // The first edge keeps close to the camera's side axis.
        const Vec3 edge{scene(pts[1])[0] - a[0], scene(pts[1])[1] - a[1], 0};
        EXPECT_LT(std::fabs(edge[1]), 0.05f * std::fabs(edge[0])) << kind;
    }
}

TEST(NativeMarkup, LinesAndArrowsRunFromThePressToThePointer) {
    for (const char* kind : {"line", "arrow", "other"}) {
        Markup m = tool(kind);
        m.start({0, 0, 0}, DOWN, RIGHT, std::nullopt, 0.01f);
        m.update({1, 0, 0});
        m.update({2, 1, 0});
        EXPECT_EQ(m.document.draft->pts, (std::vector<Point>{stored({0, 0, 0}), stored({2, 1, 0})}))
            << kind;
    }
}

TEST(NativeMarkup, AClickWithoutMovementLeavesNoItem) {
    Markup m = tool("line");
    m.start({0, 0, 0}, DOWN, RIGHT, std::nullopt, 0.01f);
    m.update({0.0009f, 0, 0});
    m.finish();
    EXPECT_TRUE(m.document.items.empty());
    m.start({0, 0, 0}, DOWN, RIGHT, std::nullopt, 0.01f);
    m.update({0.0011f, 0, 0});
    m.finish();
    EXPECT_EQ(m.document.items.size(), 1u);
}

TEST(NativeMarkup, TheTextToolOpensANoteWithoutADrag) {
    Markup m = tool("text");
    m.start({1, 2, 3}, DOWN, RIGHT, std::nullopt, 0.01f);
    EXPECT_FALSE(m.drag);
    EXPECT_FALSE(m.document.draft);
    EXPECT_EQ(m.document.text_edit.dump(), R"({"itemId":null,"anchor":{"x":1.0,"y":3.0,"z":-2.0},)"
                                           R"("normal":{"x":0.0,"y":-1.0,"z":-0.0},"value":""})");
}

TEST(NativeMarkup, TheSelectToolSelectsAndMovesInTheStoredFrame) {
    Markup m = tool("select");
    m.document.items = {item("line", {{0, 0, 0}, {1, 0, 0}}, "a"),
                        item("line", {{0, 1, 0}, {1, 1, 0}}, "b")};
    m.start({0.5f, 1, 0}, DOWN, RIGHT, std::string("b"), 0.01f);
    EXPECT_EQ(m.document.selected_id, "b");
    ASSERT_TRUE(m.moving);
    m.update({0.5f, 3, 0});
    m.update({1.5f, 2, 1}); // the translation is from the press, not from the last move
    const auto& b = m.document.items[1].pts;
    EXPECT_EQ(b, (std::vector<Point>{stored({1, 2, 1}), stored({2, 2, 1})}));
    EXPECT_EQ(m.document.items[0], item("line", {{0, 0, 0}, {1, 0, 0}}, "a"));
    m.finish();
    EXPECT_FALSE(m.moving);
    EXPECT_EQ(m.document.items.size(), 2u);
    // Pressing on empty space clears the selection and moves nothing.
    m.start({9, 9, 0}, DOWN, RIGHT, std::nullopt, 0.01f);
    EXPECT_FALSE(m.document.selected_id);
    EXPECT_FALSE(m.moving);
    EXPECT_TRUE(m.drag);
    m.update({10, 10, 0});
    EXPECT_EQ(m.document.items[1].pts, b);
}

TEST(NativeMarkup, AppliedDocumentsKeepOrEndTheGesture) {
    struct Case {
        const char* json;
        bool keeps;
    };
    const std::vector<Case> cases{
        {R"({"enabled": true, "tool": "rect"})", true},
        {R"({"enabled": false})", false},
        {R"({"enabled": true})", false},
        {R"({"enabled": true, "tool": null})", false},
        {R"({})", false},
    };
    for (const Case& c : cases) {
        Markup m = tool("rect");
        m.start({0, 0, 0}, DOWN, RIGHT, std::nullopt, 0.01f);
        m.update({1, 1, 0});
        ASSERT_TRUE(m.apply(Json::parse(c.json))) << c.json;
        EXPECT_EQ(m.drag.has_value(), c.keeps) << c.json;
        // The document is replaced wholesale, its null draft included.
        EXPECT_FALSE(m.document.draft) << c.json;
    }
}

TEST(NativeMarkup, ADocumentThatDoesNotReadChangesNothing) {
    Markup m = tool("pen");
    m.document.items.push_back(item("line", {{0, 0, 0}, {1, 0, 0}}));
    m.start({0, 0, 0}, DOWN, RIGHT, std::nullopt, 0.01f);
    m.update({1, 0, 0});
    const Markup before = m;
    EXPECT_FALSE(m.apply(Json::parse(R"({"enabled": false, "items": [1]})")));
    EXPECT_EQ(m.document, before.document);
    EXPECT_EQ(m.drag, before.drag);
}

TEST(NativeMarkup, ACancelDropsTheDraftAndKeepsTheItems) {
    Markup m = tool("rect");
    m.document.items.push_back(item("line", {{0, 0, 0}, {1, 0, 0}}));
    m.start({0, 0, 0}, DOWN, RIGHT, std::nullopt, 0.01f);
    m.update({1, 1, 0});
    m.cancel();
    EXPECT_FALSE(m.drag);
    EXPECT_FALSE(m.document.draft);
    EXPECT_EQ(m.document.items.size(), 1u);
    EXPECT_TRUE(m.document.to_json()["draft"].is_null());
}

// ---- segments ----

TEST(NativeMarkup, SegmentCountsByKindAndPointCount) {
    const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{1, 1, 0}, d{0, 1, 0};
    struct Case {
        const char* kind;
        std::vector<Vec3> pts;
        std::size_t segments;
    };
    const std::vector<Case> cases{
        {"text", {a, b, c}, 0},
        {"rect", {a, b, c, d}, 4},
        {"ellipse", {a, b, c, d}, 72},
        {"ellipse", {a, b, c}, 3},
        {"ellipse", {a, b}, 1},
        {"cloud", {a, b, c}, 3},
        {"cloud", {a, b}, 1},
        {"pen", {a, b, c, d}, 3},
        {"line", {a, b}, 1},
        {"unknown", {a, b, c}, 2},
        {"arrow", {a, b}, 3},
        {"arrow", {a, b, c}, 2},
        {"rect", {a}, 0},
        {"pen", {}, 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(item(k.kind, k.pts).segments().size(), k.segments)
            << k.kind << " with " << k.pts.size();
}

TEST(NativeMarkup, AnEllipseIsInscribedInItsBox) {
    const Item e = item("ellipse", {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}});
    const auto segments = e.segments();
    ASSERT_EQ(segments.size(), 72u);
    expect_near(segments[0].first, {4, 1, 0}, 1e-5f, "t = 0 lies on +a");
    expect_near(segments[18].first, {2, 2, 0}, 1e-5f, "t = pi / 2 lies on +b");
    for (const auto& [p, q] : segments) {
        const float u = (p[0] - 2) / 2, v = p[1] - 1;
        EXPECT_NEAR(u * u + v * v, 1.0f, 1e-4f);
    }
    expect_near(segments.back().second, segments.front().first, 0, "closed");
}

TEST(NativeMarkup, CloudBumpsFollowTheEdgeLengthWithinOneTo128) {
    // A 10 x 0.004 m cloud of 0.01 m bumps: the long edges want 1,000 bumps and get 128, the
    // short ones (shorter than half a radius) still get one.
    Item cloud = item("cloud", {{0, 0, 0}, {10, 0, 0}, {10, 0.004f, 0}, {0, 0.004f, 0}});
    cloud.arc = 0.0f; // floored at 0.01
    const auto segments = cloud.segments();
    EXPECT_EQ(segments.size(), std::size_t(8 * (128 + 1 + 128 + 1)));
    expect_near(segments.back().second, segments.front().first, 0, "closed");
    // A 1 m square of 0.25 m bumps: four a side, each a half circle bulging outwards.
    Item square = item("cloud", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    square.arc = 0.25f;
    const auto s = square.segments();
    ASSERT_EQ(s.size(), 4u * 4 * 8);
    expect_near(s[0].first, {0, 0, 0}, 1e-6f, "the loop starts at the first corner");
    expect_near(s[4].first, {0.125f, -0.125f, 0}, 1e-6f, "the first bump's crest, outside");
    expect_near(s[8].first, {0.25f, 0, 0}, 1e-6f, "the next bump starts where it ends");
    for (const auto& [p, q] : s)
        EXPECT_GE(std::max(std::fabs(p[0] - 0.5f), std::fabs(p[1] - 0.5f)), 0.5f - 1e-5f);
}

TEST(NativeMarkup, AnArrowOfTwoPointsGetsItsHead) {
    const Item arrow = item("arrow", {{0, 0, 0}, {1, 0, 0}});
    const auto s = arrow.segments();
    ASSERT_EQ(s.size(), 3u);
    // Seen from above (normal down), the side of +x is d x n = (0, 1, 0).
    expect_near(s[1].first, {1, 0, 0}, 0, "head from the tip");
    expect_near(s[1].second, {0.8f, 0.1f, 0}, 1e-6f, "one barb");
    expect_near(s[2].second, {0.8f, -0.1f, 0}, 1e-6f, "the other");
    // A shaft along the viewing direction has no side: the barbs collapse onto the shaft.
    const Item end_on = item("arrow", {{0, 0, 0}, {0, 0, -1}});
    const auto e = end_on.segments();
    ASSERT_EQ(e.size(), 3u);
    expect_near(e[1].second, {0, 0, -0.8f}, 1e-6f, "collapsed barb");
}

// ---- sizes, hit test and overlay lines ----

TEST(NativeMarkup, TheSizeTable) {
    EXPECT_EQ(sizes("s"), (Sizes{2, 7, 10, 13, 18.2f}));
    EXPECT_EQ(sizes("m"), (Sizes{3.5f, 8.5f, 11.5f, 16, 22.4f}));
    EXPECT_EQ(sizes("l"), (Sizes{6, 11, 14, 22, 30.8f}));
    for (const char* other : {"", "x", "ll", "S", "small"})
        EXPECT_EQ(sizes(other), sizes("m")) << other;
}

TEST(NativeMarkup, ANotesPickBoxGrowsWithItsText) {
    Item note = item("text", {{0, 0, 0}});
    note.text = "0123456789";
    const NoteBox m1 = note_box(note, {10, 20}, 1);
    EXPECT_FLOAT_EQ(m1.width, 108);
    EXPECT_FLOAT_EQ(m1.height, 30.4f);
    note.size = "l";
    const NoteBox l2 = note_box(note, {10, 20}, 2);
    EXPECT_FLOAT_EQ(l2.width, 10 * 22 * 0.6f * 2 + 12);
    EXPECT_FLOAT_EQ(l2.height, 30.8f * 2 + 8);
    // The box starts at the anchor pixel: right and bottom edges are open.
    Document d;
    note.size = "m";
    d.items.push_back(note); // anchored at (500, 500)
    struct Case {
        Pixel at;
        bool hit;
    };
    for (const Case c :
         {Case{{500, 500}, true}, Case{{607.9f, 530.3f}, true}, Case{{608, 510}, false},
          Case{{510, 530.4f}, false}, Case{{499.9f, 510}, false}})
        EXPECT_EQ(hit_item(d, c.at, TOP, 1).has_value(), c.hit) << c.at[0] << ", " << c.at[1];
    Item empty = item("text", {});
    empty.text = "never hit";
    Document only_empty;
    only_empty.items.push_back(empty);
    EXPECT_FALSE(hit_item(only_empty, {500, 500}, TOP, 1));
}

TEST(NativeMarkup, TheHitTestPicksTheTopmostItemWithinTheTolerance) {
    Document d;
    d.items = {item("line", {{0, 0, 0}, {1, 0, 0}}, "under"),
               item("line", {{0, 0, 0}, {1, 0, 0}}, "over")};
    d.draft = item("line", {{0, 0.5f, 0}, {1, 0.5f, 0}}, "draft");
    struct Case {
        Pixel at;
        float scale;
        std::optional<std::string> hit;
    };
    const std::vector<Case> cases{
        {{550, 500}, 1, "over"},       {{550, 511.4f}, 1, "over"}, {{550, 511.5f}, 1, std::nullopt},
        {{550, 522}, 2, "over"},       {{488.6f, 500}, 1, "over"}, {{488.4f, 500}, 1, std::nullopt},
        {{550, 450}, 1, std::nullopt}, // the draft is never hit
    };
    for (const Case& c : cases)
        EXPECT_EQ(hit_item(d, c.at, TOP, c.scale), c.hit) << c.at[0] << ", " << c.at[1];
    // Segments with an end that does not project are passed over.
    const Project none = [](const Vec3&) -> std::optional<Pixel> { return std::nullopt; };
    EXPECT_FALSE(hit_item(d, {550, 500}, none, 1));
}

TEST(NativeMarkup, OverlayLinesCarryTheSizeColourAndSelectionHalo) {
    Document d;
    Item big = item("line", {{0, 0, 0}, {1, 0, 0}}, "big");
    big.size = "l";
    d.items = {big, item("text", {{0, 0, 0}}, "note")};
    d.draft = item("rect", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, "draft");
    d.draft->color_text = "#00ff00";
    d.selected_id = "big";
    const std::vector<Line> lines = overlay_lines(d, TOP, 2);
    ASSERT_EQ(lines.size(), 2u + 4u);
    EXPECT_EQ(lines[0], (Line{22, {500, 500}, {600, 500}, HALO_COLOR}));
    EXPECT_EQ(lines[1], (Line{12, {500, 500}, {600, 500}, big.color()}));
    for (std::size_t i = 2; i < lines.size(); ++i) {
        EXPECT_FLOAT_EQ(lines[i].width, 7);
        EXPECT_EQ(lines[i].color, (Rgba{0, 1, 0, 1}));
    }
    EXPECT_EQ(overlay_lines(d, TOP, 1)[1].width, 6);
}

// The document the front end's drafting window writes (its own tests compare their output with
// the same file): every item reads here, in order, with its points in the stored frame.
TEST(NativeMarkup, TheDraftingWindowsDocumentReads) {
    const std::filesystem::path path = std::filesystem::path(tessik::test::paths::source_dir) /
                                       "desktop/tests/golden/markup_window_document.json";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    const auto d = Document::from_text(text.str());
    ASSERT_TRUE(d) << d.error();
    EXPECT_TRUE(d->enabled);
    EXPECT_EQ(d->tool, "text");
    EXPECT_EQ(d->color, "#1971c2");
    EXPECT_EQ(d->size, "l");
    ASSERT_EQ(d->items.size(), 3u);
    EXPECT_EQ(d->selected_id, "n1");
    const Item& arrow = d->items[0];
    EXPECT_EQ(arrow.kind, "arrow");
    EXPECT_EQ(arrow.pts[1], (Point{1, 0.5f, -2}));
    // The stored point (1, 0.5, -2) is the scene point (1, 2, 0.5); the arrow adds its two barbs.
    const auto arrow_segments = arrow.segments();
    ASSERT_EQ(arrow_segments.size(), 3u);
    expect_near(arrow_segments[0].second, {1, 2, 0.5f}, 1e-6f, "arrow tip");
    EXPECT_FLOAT_EQ(d->items[1].arc, 0.25f);
    EXPECT_FALSE(d->items[1].segments().empty());
    const Item& note = d->items[2];
    EXPECT_EQ(note.kind, "text");
    EXPECT_EQ(note.text, "Native review note");
    EXPECT_TRUE(note.segments().empty());
    EXPECT_EQ(d->text_edit["value"], "Native review note, edited");
    // Read back from what the renderer then publishes, nothing changes.
    const auto again = Document::from_json(Json::parse(d->to_json().dump()));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *d);
}

} // namespace
