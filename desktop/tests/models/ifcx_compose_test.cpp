/*
 * Checks how IFCX files become one document: records are parsed, merged by path with later ones
 * winning, resolved through inheritance, then walked through their children to give entities,
 * edges and meshes. Some tests hand JSON straight to compose_document; others write files to a
 * scratch folder and go through open or open_layers, which add file checks, caching and memory
 * estimates. Those two keep documents and express ids between calls, so the fixture resets that
 * state around each test. Refusals are compared by message text, so rewording an error means
 * changing the tests here too.
 */
#include "models/native_ifcx/geometry.hpp"
#include "models/native_ifcx/native_ifcx.hpp"

#include "../support/env_support.hpp"
#include "../support/ifcx_support.hpp"
#include "base/memory/memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace quovix::native_ifcx {
namespace {

using ifcx_test::cls;
using ifcx_test::element;
using ifcx_test::Folder;
using ifcx_test::Json;
using ifcx_test::node;
using panel_state::IfcxLayer;

// The reset runs before and after, so neither an earlier test nor this one leaves documents or ids
// behind; the empty status function removes the memory figures a test put in.
class IfcxCompose : public ::testing::Test {
protected:
    void SetUp() override { testing::reset(); }
    void TearDown() override {
        testing::reset();
        testing::set_memory_status({});
    }
};

// Goes through text and the parser, so composing starts from real parsed records without a file. A
// parse failure is reported and gives an empty list, which keeps the caller from reading a value
// that is not there.
std::vector<NodeRecord> records_of(const Json& data) {
    auto parsed = parse_text(ifcx_test::file_text(data));
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().text);
    return parsed ? std::move(*parsed) : std::vector<NodeRecord>{};
}

// Composes without layers or files. The Document comes back by value, so pointers found in it last
// only as long as the caller's result.
std::expected<Document, std::string> compose_json(const Json& data) {
    return compose_document(records_of(data));
}

// The pointer leads into the document's own entity list, so the document must outlive it. Null
// means that no entity has the path, which tests use to show that a node was left out.
const Entity* by_path(const Document& d, const std::string& path) {
    for (const auto& e : d.metadata.entities)
        if (e.path == path) return &e;
    return nullptr;
}

const Entity* by_path(const DocumentPtr& d, const std::string& path) {
    return by_path(*d, path);
}

// An unexpected success gives an empty string, so the caller's message comparison fails as well
// instead of calling error() on a result that holds a value.
std::string expect_error(const std::expected<DocumentPtr, std::string>& r) {
    EXPECT_FALSE(r.has_value());
    return r ? std::string() : r.error();
}

// A base file (a storey with a wall), an overlay that renames the wall and nulls one of its
// attributes, and a property-only overlay.
struct Stack {
    Folder folder;
    std::string base, rename, props;
    Stack() {
        // The storey's last matrix row, 0 0 3.5 1, is what MetadataJson later reads back as
        // elevation 3.5. The wall carries the stack's only geometry.
        base = folder.layer(
            "base.ifcx",
            Json::array(
                {node("storey",
                      {{"bsi::ifc::class", cls("IfcBuildingStorey")},
                       {"usd::xformop",
                        {{"transform",
                          Json::array({Json::array({1, 0, 0, 0}), Json::array({0, 1, 0, 0}),
                                       Json::array({0, 0, 1, 0}), Json::array({0, 0, 3.5, 1})})}}}},
                      {{"Wall", "wall"}}),
                 element("wall", "IfcWall",
                         {{"bsi::ifc::name", "Base wall"}, {"custom::fire", "R60"}})}));
        // The null is a value with a meaning: it takes "custom::fire" away, whereas a missing key
        // would leave the base's "R60" in place.
        rename = folder.layer("rename.ifcx",
                              Json::array({node("wall", {{"bsi::ifc::name", "Renamed wall"},
                                                         {"custom::fire", nullptr}})}));
        // The door exists in this layer alone and has no geometry, so switching the layer off
        // removes a whole entity.
        props = folder.layer("props.ifcx",
                             Json::array({node("wall", {{"custom::acoustic", 42}}),
                                          node("door", {{"bsi::ifc::class", cls("IfcDoor")}})}));
    }
    // List order is override order, base first. The third field is the name that error messages
    // put in front, as in "Props: ...".
    std::vector<IfcxLayer> layers(bool rename_on = true, bool props_on = true) const {
        return {IfcxLayer{"a", base, "Base", true}, IfcxLayer{"b", rename, "Rename", rename_on},
                IfcxLayer{"c", props, "Props", props_on}};
    }
};

TEST_F(IfcxCompose, LaterLayerOverridesAndItsNullRemovesTheAttribute) {
    Stack s;
    auto doc = open_layers(s.base, s.layers());
    ASSERT_TRUE(doc) << doc.error();
    const Entity* wall = by_path(*doc, "wall");
    ASSERT_NE(wall, nullptr);
    EXPECT_EQ(wall->name, "Renamed wall");
    EXPECT_FALSE(wall->attributes.contains("custom::fire"));
    EXPECT_EQ(wall->attributes.at("custom::acoustic"), 42);
    // Neither overlay repeats the mesh, so the geometry can only have come through from the base
    // layer.
    EXPECT_TRUE(wall->has_geometry);
    // The composed node keeps no null either.
    EXPECT_FALSE((*doc)->nodes.at("wall").attributes.contains("custom::fire"));

    // With the rename layer off, the base name and "R60" are back: composing the first stack did
    // not alter what the base supplies.
    auto without = open_layers(s.base, s.layers(false, true));
    ASSERT_TRUE(without) << without.error();
    EXPECT_EQ(by_path(*without, "wall")->name, "Base wall");
    EXPECT_EQ(by_path(*without, "wall")->attributes.at("custom::fire"), "R60");
}

TEST_F(IfcxCompose, ExpressIdsStayWhenALayerIsSwitchedOffAndOnAgain) {
    Stack s;
    auto first = open_layers(s.base, s.layers());
    ASSERT_TRUE(first) << first.error();
    // The ids are copied out as numbers, to be compared with the documents composed later.
    const std::uint32_t door = by_path(*first, "door")->express_id;
    const std::uint32_t wall = by_path(*first, "wall")->express_id;
    const std::uint32_t storey = by_path(*first, "storey")->express_id;

    // The door disappears with the props layer and comes back with its old id.
    auto off = open_layers(s.base, s.layers(true, false));
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(by_path(*off, "door"), nullptr);
    EXPECT_EQ(by_path(*off, "wall")->express_id, wall);
    EXPECT_EQ(by_path(*off, "storey")->express_id, storey);

    auto on = open_layers(s.base, s.layers());
    ASSERT_TRUE(on) << on.error();
    // Covers each entity of the first document, and checks that the path-to-id map agrees with the
    // entity list.
    for (const auto& e : (*first)->metadata.entities) {
        ASSERT_NE(by_path(*on, e.path), nullptr) << e.path;
        EXPECT_EQ(by_path(*on, e.path)->express_id, e.express_id) << e.path;
        EXPECT_EQ((*on)->ids.at(e.path), e.express_id);
    }
    EXPECT_EQ(by_path(*on, "door")->express_id, door);
    // The edge follows the stable ids.
    ASSERT_EQ((*on)->metadata.edges.size(), 1u);
    // The edge runs from parent to child; the 1 is the value MetadataJson sees as "kind".
    EXPECT_EQ((*on)->metadata.edges[0], (Edge{storey, wall, 1}));

    // A path that was never seen takes an id after every one handed out.
    const std::string extra = s.folder.layer(
        "extra.ifcx", Json::array({node("window", {{"bsi::ifc::class", cls("IfcWindow")}})}));
    auto more = s.layers();
    more.push_back(IfcxLayer{"d", extra, "Extra", true});
    auto grown = open_layers(s.base, more);
    ASSERT_TRUE(grown) << grown.error();
    // Ids already given are not reused or shifted: were the three 1, 2 and 3, the window would get
    // 4, although "window" sorts between no two of them.
    EXPECT_EQ(by_path(*grown, "window")->express_id, std::max({door, wall, storey}) + 1);
}

TEST_F(IfcxCompose, LayerListRefusals) {
    Stack s;
    const std::string count = "Enable at least one IFCX layer (maximum 64 files)";
    std::vector<IfcxLayer> many;
    // One more than the 64 allowed. All entries name the same file, so only the ids have to
    // differ.
    for (int i = 0; i < 65; ++i)
        many.push_back(IfcxLayer{"l" + std::to_string(i), s.base, "L", true});
    EXPECT_EQ(expect_error(open_layers(s.base, many)), count);

    // Now 64 entries, but none enabled, which gives the same message; enabling a single one is
    // enough to open the stack.
    many.pop_back();
    for (auto& l : many) l.enabled = false;
    EXPECT_EQ(expect_error(open_layers(s.base, many)), count);
    many[10].enabled = true;
    EXPECT_TRUE(open_layers(s.base, many).has_value());

    const std::string ids = "IFCX layer ids must be unique and nonempty";
    auto twice = s.layers();
    twice[2].id = "a";
    // The repeated id sits on a disabled layer and is still refused, so ids are checked across the
    // whole list.
    twice[2].enabled = false;
    EXPECT_EQ(expect_error(open_layers(s.base, twice)), ids);
    auto unnamed = s.layers();
    unnamed[1].id = "";
    EXPECT_EQ(expect_error(open_layers(s.base, unnamed)), ids);

    auto foreign = s.layers();
    // The file exists and holds valid JSON; its name, which does not end in .ifcx, is what stands
    // out.
    foreign[1].path = s.folder.write("notes.json", "{}");
    EXPECT_EQ(expect_error(open_layers(s.base, foreign)), "A layer must be a local IFCX file");

    auto missing = s.layers();
    missing[2].path = s.folder.path("gone.ifcx");
    // A disabled layer must still exist on disk. The system's message follows the layer's name,
    // not its path.
    missing[2].enabled = false;
    EXPECT_EQ(expect_error(open_layers(s.base, missing)), "Props: No such file or directory");
}

TEST_F(IfcxCompose, LayerFileErrorsNameTheLayer) {
    Stack s;
    struct Case {
        std::string text;
        std::string prefix;
    };
    // In turn: text that breaks off, a version of another form, no header at all, and a key given
    // twice. The last is refused rather than letting one of the two values win silently.
    const std::vector<Case> cases = {
        {"{\"header\": {\"ifcxVersion\": \"ifcx_alpha\"}, \"data\": [", "Rename: invalid IFCX: "},
        {ifcx_test::Json{{"header", {{"ifcxVersion", "5.0"}}}, {"data", Json::array()}}.dump(),
         "Rename: invalid IFCX header"},
        {"{\"data\": []}", "Rename: invalid IFCX header"},
        {"{\"header\": {\"ifcxVersion\": \"IFCX-1\"}, \"data\": [{\"path\": \"a\", \"path\": "
         "\"b\"}]}",
         "Rename: invalid IFCX: node record member \"path\" given twice"},
    };
    for (const auto& c : cases) {
        // Each case rewrites the same bad.ifcx, so the state is cleared to keep one case from
        // answering for the next.
        testing::reset();
        auto layers = s.layers();
        layers[1].path = s.folder.write("bad.ifcx", c.text);
        const std::string error = expect_error(open_layers(s.base, layers));
        // Only the start is compared, because for broken JSON the rest of the message comes from
        // the parser.
        EXPECT_TRUE(error.starts_with(c.prefix)) << error;
    }
}

TEST_F(IfcxCompose, SingleFileErrorsAndByteOrderMark) {
    Folder f;
    const std::string body = ifcx_test::file_text(Json::array({element("w", "IfcWall")}));
    auto plain = open(f.write("plain.ifcx", body));
    // The three bytes are the UTF-8 byte order mark. It must be skipped before parsing and leave
    // no trace in the metadata.
    auto marked = open(f.write("marked.ifcx", "\xEF\xBB\xBF" + body));
    ASSERT_TRUE(plain) << plain.error();
    ASSERT_TRUE(marked) << marked.error();
    EXPECT_EQ(to_json((*plain)->metadata), to_json((*marked)->metadata));

    // The version is a number here, not a string. Errors from a single file have their own wording
    // and no layer name in front.
    EXPECT_EQ(
        expect_error(open(f.write("h.ifcx", "{\"header\": {\"ifcxVersion\": 5}, \"data\": []}"))),
        "Invalid IFCX header.ifcxVersion");
    EXPECT_TRUE(
        expect_error(open(f.write("j.ifcx", "{\"header\": "))).starts_with("Invalid IFCX JSON: "));
    EXPECT_EQ(expect_error(open(f.path("none.ifcx"))), "No such file or directory");
}

// Composing a needs b, and b needs a again while a is still unfinished, so the message names a,
// not b.
TEST_F(IfcxCompose, InheritanceCycleNamesThePathWhereTheRepeatIsMet) {
    auto r = compose_json(
        Json::array({node("a", {{"bsi::ifc::class", cls("IfcWall")}}, {}, {{"base", "b"}}),
                     node("b", {}, {}, {{"base", "a"}})}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "IFCX cyclic/deep inheritance at a");

    // An inherited path without a node is an error, not an empty base.
    auto missing = compose_json(Json::array({node("a", {}, {}, {{"base", "nowhere"}})}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "IFCX missing local node: nowhere");
}

TEST_F(IfcxCompose, LongInheritanceChainDependsOnPathOrder) {
    // n000 inherits n001 ... inherits n299: composing n000 first needs 300 steps.
    auto chain = [](bool first_inherits_next) {
        Json data = Json::array();
        // For the first or last node the computed neighbour is n-01 or n300, which does not exist;
        // `last` drops it by giving an empty inherit map. Either name still fits the eight bytes.
        for (int i = 0; i < 300; ++i) {
            char name[8];
            std::snprintf(name, sizeof name, "n%03d", i);
            char next[8];
            std::snprintf(next, sizeof next, "n%03d", first_inherits_next ? i + 1 : i - 1);
            const bool last = first_inherits_next ? i == 299 : i == 0;
            data.push_back(node(name, {}, {}, last ? Json::object() : Json{{"up", next}}));
        }
        // Supplies visible geometry, since a document without any is refused and the shallow chain
        // could then never succeed.
        data.push_back(element("wall", "IfcWall"));
        return data;
    };
    auto deep = compose_json(chain(true));
    ASSERT_FALSE(deep);
    // The name is left open after "n", so the test does not fix the exact depth at which composing
    // gives up.
    EXPECT_TRUE(deep.error().starts_with("IFCX cyclic/deep inheritance at n")) << deep.error();
    // Each node inherits the one before it in path order, which is composed already.
    auto shallow = compose_json(chain(false));
    EXPECT_TRUE(shallow) << shallow.error();
}

TEST_F(IfcxCompose, InheritanceAndChildOverrides) {
    auto r = compose_json(Json::array({
        node("proto", {{"bsi::ifc::class", cls("IfcWall")}, {"x", 1}, {"y", 2}},
             {{"Part", "part"}, {"Other", "other"}}),
        node("wall", {{"x", nullptr}, {"bsi::ifc::class", cls("IfcWall")}}, {{"Other", nullptr}},
             {{"type", "proto"}}),
        element("part", "IfcMember"),
        element("other", "IfcPlate"),
        node("typed", {{"bsi::ifc::class", cls("IfcWallType")}}),
        node("user", {{"bsi::ifc::class", cls("IfcWall")}}, {}, {{"t", "typed"}}),
    }));
    // The wall starts from proto's x = 1 and y = 2; its own null removes x and leaves y. Children
    // work the same way: "Other" goes, "Part" stays.
    ASSERT_TRUE(r) << r.error();
    const Node& wall = r->nodes.at("wall");
    EXPECT_FALSE(wall.attributes.contains("x"));
    // A node's attributes are held through a pointer, hence the dereference; an entity's
    // attributes are read directly.
    EXPECT_EQ(*wall.attributes.at("y"), 2);
    EXPECT_EQ(wall.children, (std::map<std::string, std::string>{{"Part", "part"}}));
    // Being inherited from makes proto a type, so its IfcWall becomes IfcWallType. The node
    // "typed" already has that ending and does not get a second one, and the inheriting wall keeps
    // its own class.
    EXPECT_EQ(by_path(*r, "proto")->type, "IfcWallType");
    EXPECT_EQ(by_path(*r, "typed")->type, "IfcWallType");
    EXPECT_EQ(by_path(*r, "wall")->type, "IfcWall");
    // A child name is the default name; a name attribute wins over it.
    EXPECT_EQ(by_path(*r, "part")->name, "Part");
}

// Two records for "wall" in one list merge like two layers. The first never mentions Part, so the
// null has to survive the merge and act once proto's children are inherited.
TEST_F(IfcxCompose, LaterLayerNullRemovesAnInheritedChild) {
    auto r = compose_json(Json::array({
        node("proto", {}, {{"Part", "part"}}),
        node("wall", {{"bsi::ifc::class", cls("IfcWall")}}, {}, {{"type", "proto"}}),
        element("part", "IfcMember"),
        element("solo", "IfcSlab"),
        node("wall", {}, {{"Part", nullptr}}),
    }));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->nodes.at("wall").children.empty());
    // The removal belongs to the wall alone; the node it inherits from keeps its child.
    EXPECT_TRUE(r->nodes.at("proto").children.contains("Part"));
}

TEST_F(IfcxCompose, WalkRefusals) {
    struct Case {
        const char* what;
        Json data;
        std::string error;
    };
    // Three of these are easy to misread. In the child cycle p and q are each other's child, so
    // neither is a root, yet the cycle is still found and named at p. A face of two corners yields
    // no triangle, so that mesh counts as no geometry. A body with a mesh but no class needs an
    // entity above it.
    const std::vector<Case> cases = {
        {"geometry without an entity",
         Json::array({node("group", {}, {{"Body", "body"}}),
                      node("body", {{"usd::usdgeom::mesh", ifcx_test::triangle_mesh()}})}),
         "IFCX geometry at body has no IFC entity"},
        {"unreached child cycle",
         Json::array({element("wall", "IfcWall"), node("p", {}, {{"c", "q"}}),
                      node("q", {}, {{"c", "p"}})}),
         "IFCX cyclic/deep children at p"},
        {"missing child",
         Json::array({node("wall", {{"bsi::ifc::class", cls("IfcWall")}}, {{"c", "nowhere"}})}),
         "IFCX missing child nowhere"},
        {"property-only file",
         Json::array({node("wall", {{"bsi::ifc::class", cls("IfcWall")}, {"p", 1}})}),
         "IFCX contains no supported visible geometry. Compose property-only overlays with a base "
         "file."},
        {"faces of two corners only",
         Json::array({node("wall", {{"bsi::ifc::class", cls("IfcWall")},
                                    {"usd::usdgeom::mesh",
                                     {{"points", Json::array({{0, 0, 0}, {1, 0, 0}})},
                                      {"faceVertexIndices", Json::array({0, 1})},
                                      {"faceVertexCounts", Json::array({2})}}}})}),
         "IFCX contains no supported visible geometry. Compose property-only overlays with a base "
         "file."},
        {"geometry error",
         Json::array(
             {node("wall", {{"bsi::ifc::class", cls("IfcWall")},
                            {"usd::usdgeom::mesh", {{"faceVertexIndices", Json::array()}}}})}),
         "IFCX mesh needs points"},
        {"inherited-only parent's child walked as a root",
         Json::array({element("wall", "IfcWall"), node("proto", {}, {{"Body", "body"}}),
                      node("user", {}, {}, {{"t", "proto"}}),
                      node("body", {{"usd::usdgeom::mesh", ifcx_test::triangle_mesh()}})}),
         "IFCX geometry at body has no IFC entity"},
        {"empty path", Json::array({node("", {})}), "IFCX node has an empty path"},
    };
    for (const auto& c : cases) {
        auto r = compose_json(c.data);
        // Stops at the first case that composes after all, since reading error() below needs a
        // failed result.
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
}

// Builds a single chain n0 to n(count-1), each node the child of the one before.
TEST_F(IfcxCompose, ChildDepthLimit) {
    auto nested = [](int count) {
        Json data = Json::array();
        for (int i = 0; i < count; ++i) {
            Json children =
                i + 1 < count ? Json{{"c", "n" + std::to_string(i + 1)}} : Json::object();
            Json attributes =
                i == 0 ? Json{{"bsi::ifc::class", cls("IfcBuilding")}} : Json::object();
            // Only the last node has a mesh and only n0 has a class, so the walk must go all the
            // way down and carry the building along as the owner of the geometry.
            if (i + 1 == count) attributes["usd::usdgeom::mesh"] = ifcx_test::triangle_mesh();
            data.push_back(node("n" + std::to_string(i), attributes, children));
        }
        return data;
    };
    // 256 nodes, n0 to n255, are the deepest chain accepted; one more puts n256 over the limit,
    // and the message names it.
    EXPECT_TRUE(compose_json(nested(256)));
    auto deep = compose_json(nested(257));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "IFCX cyclic/deep children at n256");
}

TEST_F(IfcxCompose, SharedChildIsPlacedUnderEachParent) {
    // The translation stands in the last row of the matrix, so x = 10 moves the child by 10 along
    // the first axis.
    auto move_x = [](double x) {
        return Json{
            {"transform", Json::array({Json::array({1, 0, 0, 0}), Json::array({0, 1, 0, 0}),
                                       Json::array({0, 0, 1, 0}), Json::array({x, 0, 0, 1})})}};
    };
    // The column is listed once but is a child of both a and b. The deleted wall and the invisible
    // one each have a child too, which would add edges if such nodes were linked.
    auto r = compose_json(Json::array({
        node("a", {{"bsi::ifc::class", cls("IfcBuilding")}, {"usd::xformop", move_x(10)}},
             {{"Col", "col"}}),
        node("b", {{"bsi::ifc::class", cls("IfcBuildingStorey")}, {"usd::xformop", move_x(20)}},
             {{"Col", "col"}}),
        element("col", "IfcColumn"),
        node("deleted", {{"bsi::ifc::class", cls("IfcWall")}, {"tessik::deleted", true}},
             {{"x", "hidden"}}),
        node("hidden",
             {{"bsi::ifc::class", cls("IfcWall")}, {"usd::usdgeom::visibility", "invisible"}},
             {{"x", "leaf"}}),
        element("leaf", "IfcPlate"),
    }));
    ASSERT_TRUE(r) << r.error();
    std::vector<double> origins;
    // The callback takes over each mesh and returns an empty success to ask for the next one.
    ASSERT_TRUE(
        load_meshes(*r, [&](tessik::processing::MeshData&& m) -> std::expected<void, std::string> {
            origins.push_back(m.origin[0]);
            EXPECT_EQ(m.ifc_type_name, "IfcColumn");
            return {};
        }));
    // Sorted, so the test does not depend on which parent's copy is loaded first.
    std::sort(origins.begin(), origins.end());
    EXPECT_EQ(origins, (std::vector<double>{10, 20}));
    const auto col = by_path(*r, "col")->express_id;
    // One column entity with one id gets an edge from each parent, while its mesh is loaded twice,
    // at 10 and at 20.
    ASSERT_EQ(r->metadata.edges.size(), 2u);
    EXPECT_EQ(r->metadata.edges[0], (Edge{by_path(*r, "a")->express_id, col, 1}));
    EXPECT_EQ(r->metadata.edges[1], (Edge{by_path(*r, "b")->express_id, col, 1}));
    // The deleted node is no entity; the hidden subtree is neither drawn nor linked.
    EXPECT_EQ(by_path(*r, "deleted"), nullptr);
    // The leaf has a mesh of its own; being under an invisible node is what turns the flag off.
    // Both stay in the entity list, unlike the deleted wall.
    EXPECT_FALSE(by_path(*r, "leaf")->has_geometry);
    EXPECT_FALSE(by_path(*r, "hidden")->has_geometry);
    // The storey moves only along x, so its elevation is a real 0.0. The building has none at all,
    // and that is kept apart from zero.
    EXPECT_EQ(by_path(*r, "b")->elevation, 0.0);
    EXPECT_EQ(by_path(*r, "a")->elevation, std::nullopt);
}

TEST_F(IfcxCompose, PropertyOverlayComposesOverABase) {
    Folder f;
    const std::string base = f.layer("base.ifcx", Json::array({element("w", "IfcWall")}));
    const std::string props = f.layer("p.ifcx", Json::array({node("w", {{"p", 1}})}));
    // The same overlay that is refused alone composes below once a base supplies the geometry.
    EXPECT_EQ(expect_error(open(props)),
              "IFCX contains no supported visible geometry. Compose property-only overlays with a "
              "base file.");
    auto doc =
        open_layers(base, {IfcxLayer{"1", base, "B", true}, IfcxLayer{"2", props, "P", true}});
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(by_path(*doc, "w")->attributes.at("p"), 1);
}

TEST_F(IfcxCompose, CachesFollowTheFilesAndForget) {
    Folder f;
    const std::string path = f.layer("m.ifcx", Json::array({element("w", "IfcWall")}));
    auto a = open(path);
    auto b = open(path);
    ASSERT_TRUE(a && b);
    // Compares addresses: the second open returns the same document, not an equal one.
    EXPECT_EQ(a->get(), b->get());
    forget(path);
    auto c = open(path);
    ASSERT_TRUE(c);
    // `a` is still held, so its address cannot be reused and a different pointer does mean a new
    // document.
    EXPECT_NE(a->get(), c->get());
    // Forgetting drops the document but not the path's id, which must stay stable for whoever
    // stored it.
    EXPECT_EQ(by_path(*c, "w")->express_id, by_path(*a, "w")->express_id);

    // A changed file (another size) is composed again.
    f.layer("m.ifcx", Json::array({element("w", "IfcWall"), element("v", "IfcSlab")}));
    // No forget comes before this open, so the change to the file alone has to make the cached
    // document stale.
    auto d = open(path);
    ASSERT_TRUE(d);
    EXPECT_NE(by_path(*d, "v"), nullptr);

    const std::vector<IfcxLayer> layers{IfcxLayer{"1", path, "M", true}};
    auto s1 = open_layers(path, layers);
    auto s2 = open_layers(path, layers);
    ASSERT_TRUE(s1 && s2);
    // Layer stacks are cached as well: the same list gives the same document.
    EXPECT_EQ(s1->get(), s2->get());
    // The held document outlives its cache entry.
    forget(path);
    EXPECT_EQ(by_path(*s1, "v")->type, "IfcSlab");
}

TEST_F(IfcxCompose, ConcurrentOpensComposeOnce) {
    Folder f;
    Json data = Json::array();
    // Many elements make composing take longer, so the threads are more likely to overlap.
    for (int i = 0; i < 200; ++i) data.push_back(element("w" + std::to_string(i), "IfcWall"));
    const std::string path = f.layer("m.ifcx", data);
    const std::vector<IfcxLayer> layers{IfcxLayer{"1", path, "M", true}};
    std::vector<DocumentPtr> singles(4), stacks(4);
    {
        // The inner scope joins the threads when the vector is destroyed, so the reads below
        // cannot race. Each thread writes only its own slot in the two vectors.
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                singles[t] = open(path).value_or(nullptr);
                stacks[t] = open_layers(path, layers).value_or(nullptr);
            });
    }
    for (std::size_t t = 0; t < 4; ++t) {
        ASSERT_NE(singles[t], nullptr);
        // Equal pointers show that the four threads ended up with one shared document, whichever
        // of them came first.
        EXPECT_EQ(singles[t], singles[0]);
        EXPECT_EQ(stacks[t], stacks[0]);
    }
    // Both documents of the one path share its stable ids.
    EXPECT_EQ(by_path(singles[0], "w7")->express_id, by_path(stacks[0], "w7")->express_id);
}

TEST_F(IfcxCompose, MemoryEstimates) {
    Folder f;
    const std::string path = f.layer("m.ifcx", Json::array({element("w", "IfcWall")}));
    constexpr std::uint64_t MIB = 1024 * 1024;
    memory::MemoryStatus tight;
    // The estimate of 32 MiB would fit into 40 by itself; with the 256 MiB reserve, 288 are
    // needed, so the open is refused.
    tight.avail_commit = 40 * MIB;
    tight.total_commit = 8192 * MIB; // reserve 245 -> 256 MiB
    testing::set_memory_status([tight] { return tight; });
    {
        // The variable is unset for this block, whatever the machine running the test has, so the
        // guard's default applies.
        env_test::ScopedEnv guard("QUOVIX_NATIVE_RENDERER_GUARD", std::nullopt);
        EXPECT_EQ(
            expect_error(open(path)),
            "Not enough system memory to open this IFCX (estimated 32 MiB plus system reserve)");
    }
    {
        // "off" lifts the check for a single file only. That the file now opens also shows that
        // the refusal above was not cached.
        env_test::ScopedEnv guard("QUOVIX_NATIVE_RENDERER_GUARD", "off");
        EXPECT_TRUE(open(path));
        // A stack is always estimated: 512 MiB and more is needed.
        EXPECT_EQ(expect_error(open_layers(path, {IfcxLayer{"1", path, "M", true}})),
                  "Not enough memory to compose the IFCX layer stack");
    }
    // A default status stands for figures that could not be read, and these must not block
    // opening.
    memory::MemoryStatus unknown;
    testing::set_memory_status([unknown] { return unknown; });
    // The single file was opened above, so without the reset the next open could be answered from
    // the cache and skip the estimate.
    testing::reset();
    EXPECT_TRUE(open(path));
    EXPECT_TRUE(open_layers(path, {IfcxLayer{"1", path, "M", true}}));
}

TEST_F(IfcxCompose, MetadataJson) {
    Stack s;
    auto doc = open_layers(s.base, s.layers());
    ASSERT_TRUE(doc) << doc.error();
    const Json j = to_json((*doc)->metadata);
    ASSERT_EQ(j["entities"].size(), 3u);
    // Entities come in path order, door, storey, wall, so the indices 0, 1 and 2 used below depend
    // on these names.
    const Json& door = j["entities"][0];
    EXPECT_EQ(door["path"], "door");
    EXPECT_TRUE(door["elevation"].is_null());
    EXPECT_EQ(door["hasGeometry"], false);
    EXPECT_EQ(door["globalId"], "door");
    const Json& storey = j["entities"][1];
    EXPECT_EQ(storey["elevation"], 3.5);
    EXPECT_EQ(storey["type"], "IfcBuildingStorey");
    // The storey has no name attribute and is nobody's child, so there is nothing to take a name
    // from.
    EXPECT_EQ(storey["name"], "");
    // Geometry and class keys stay out of the entity's attributes.
    EXPECT_EQ(j["entities"][2]["attributes"],
              (Json{{"bsi::ifc::name", "Renamed wall"}, {"custom::acoustic", 42}}));
    EXPECT_EQ(j["edges"][0]["kind"], 1);
    // Checks the order of the keys in the text by where each first appears: attributes, elevation,
    // and expressId before globalId.
    const std::string text = j.dump();
    EXPECT_LT(text.find("\"attributes\""), text.find("\"elevation\""));
    EXPECT_LT(text.find("\"expressId\""), text.find("\"globalId\""));
    EXPECT_TRUE(metadata(s.base));
}

TEST_F(IfcxCompose, ArrayRecordsAndIsPath) {
    // A record may also be an array, with the path first and the attributes last; the places
    // between may hold an empty object or null.
    auto r = compose_json(
        Json::array({Json::array({"wall", Json::object(), nullptr,
                                  Json{{"bsi::ifc::class", cls("IfcWall")},
                                       {"usd::usdgeom::mesh", ifcx_test::triangle_mesh()}}})}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(by_path(*r, "wall")->type, "IfcWall");
    // Letter case does not matter, but the ending must be the last one of the file name itself:
    // neither a further ".json" nor a folder called a.ifcx counts.
    EXPECT_TRUE(is_path("/a/b.IfCx"));
    EXPECT_FALSE(is_path("/a/b.ifcx.json"));
    EXPECT_FALSE(is_path("/a.ifcx/b"));
}

} // namespace
} // namespace quovix::native_ifcx
