// The self-checks' two test documents as this program reads them: the release test model meshed
// by our engine and queried by the native data service, the variants the checks derive from it,
// and the IFCX test document composed alone and under an overlay layer.
#include "models/native_files/test_documents.hpp"
#include "models/native_ifcx/native_ifcx.hpp"
#include "models/native_ifcx/geometry.hpp"
#include "models/native_model/native_model.hpp"
#include "models/native_query/properties.hpp"
#include "models/ifc_engine/run.hpp"
#include "../support/ifcx_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <bit>
#include <limits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace quovix {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using ifcx_test::Json;

// Binary mode keeps the bytes as they are on disk. A file that does not open gives an empty
// string, so a caller that needs content has to check for it.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Express id -> keyword of every record of a STEP text.
std::map<int, std::string> keywords(const std::string& text) {
    // The map is ordered by id, which lets a caller take the highest id from its end. If an id
    // occurred twice, the later record would win.
    std::map<int, std::string> out;
    // Only `#id=KEYWORD(` without spaces matches. A reference such as `#13` inside an argument
    // list has no `=` after it and is passed over.
    static const std::regex record(R"(#(\d+)=([A-Z0-9]+)\()");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), record);
         it != std::sregex_iterator(); ++it)
        out[std::stoi((*it)[1])] = (*it)[2];
    return out;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Triangles our engine makes per element of a STEP text.
std::map<std::uint32_t, std::size_t> triangles_by_element(const std::string& bytes) {
    std::map<std::uint32_t, std::size_t> out;
    ifc_engine::run::Sink sink(
        [&](std::span<const tessik::processing::MeshData> batch, std::size_t, std::size_t) {
            // An element may arrive as several meshes or in several batches, so counts are added
            // up: 36 indices add 12 triangles. A mesh without indices still creates an entry, with
            // 0.
            for (const auto& m : batch) out[m.express_id] += m.indices.size() / 3;
        });
    (void)tessik::processing::process(bytes, tessik::processing::ProcessingRequest{}, sink);
    return out;
}

// Each element's box in world coordinates, lower x, y, z then upper. The engine delivers
// positions relative to each mesh's origin, in its delivered frame (the placement already in
// them, a large offset taken off); the frame's translation is put back here.
using Box = std::array<double, 6>;
// Boxes are gathered while the engine streams and corrected afterwards in one pass, since the same
// frame applies to every mesh of the run.
std::map<std::uint32_t, Box> world_boxes(const std::string& bytes) {
    std::map<std::uint32_t, Box> out;
    constexpr double inf = std::numeric_limits<double>::infinity();
    ifc_engine::run::FrameSlot frame;
    ifc_engine::run::Sink sink(
        [&](std::span<const tessik::processing::MeshData> batch, std::size_t, std::size_t) {
            for (const auto& m : batch) {
                // A new box starts inverted, so the first vertex sets both its lower and upper
                // bounds. For an element already seen, `try_emplace` returns the existing box and
                // later meshes widen it.
                auto [it, fresh] =
                    out.try_emplace(m.express_id, Box{inf, inf, inf, -inf, -inf, -inf});
                for (std::size_t i = 0; i + 2 < m.positions.size(); i += 3)
                    for (int a = 0; a < 3; ++a) {
                        // Widened to double before the sum: near 5400000 a float can only step by
                        // 0.5, far coarser than the tolerances the tests use.
                        const double v = double(m.positions[i + a]) + m.origin[a];
                        it->second[a] = std::min(it->second[a], v);
                        it->second[3 + a] = std::max(it->second[3 + a], v);
                    }
            }
        },
        &frame);
    (void)tessik::processing::process(bytes, tessik::processing::ProcessingRequest{}, sink);
    // Without a frame there is nothing to undo, and the boxes stay as gathered.
    if (frame) {
        const auto& f = *frame;
        // These documents are not rotated: the frame is a translation (row order).
        EXPECT_EQ((std::array<double, 9>{f[0], f[1], f[2], f[4], f[5], f[6], f[8], f[9], f[10]}),
                  (std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
        // `c % 3` maps lower and upper bounds to the same axis, and the index lands on 3, 7 or 11,
        // the translation column. For c = 4, the upper y, it is f[7]. The frame leads from native
        // to delivered coordinates, so it is subtracted: with f[3] = -500000, a delivered 10
        // becomes 500010.
        for (auto& [id, box] : out)
            for (int c = 0; c < 6; ++c) box[c] -= f[3 + 4 * (c % 3)];
    }
    return out;
}

// One decoded property or quantity. `type_own` marks a row that belongs to a type object itself,
// not to an element.
struct Row {
    std::uint32_t entity;
    bool quantity, type_own;
    std::string set, name, text;
};

// Decodes the service's packed answer with one cursor, `at`, that both readers below advance.
// Fields must therefore be read in exactly the order they are packed, even those that are not
// kept. A failed query is reported as a test failure and gives no rows.
std::vector<Row> property_rows(const std::string& path) {
    auto bytes = native_query::native_property_rows(path, "", std::nullopt);
    EXPECT_TRUE(bytes) << bytes.error();
    if (!bytes) return {};
    const Bytes& b = *bytes;
    std::size_t at = 0;
    // Least significant byte first: the bytes 01 02 00 00 give 513.
    auto u32 = [&] {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t{b.at(at++)} << (8 * i);
        return v;
    };
    // A string is its length in bytes followed by that many bytes, with no terminator. The text is
    // copied, so rows stay valid after the buffer is gone.
    auto str = [&] {
        const std::uint32_t n = u32();
        std::string s(reinterpret_cast<const char*>(b.data() + at), n);
        at += n;
        return s;
    };
    // The leading number is the row count, and it fixes how many records the loop reads.
    std::vector<Row> rows(u32());
    for (Row& r : rows) {
        r.entity = u32();
        (void)u32(); // set id
        // Bit 0 marks a quantity and bit 1 a row of the type's own; a value of 3 would set both.
        const std::uint8_t flags = b.at(at++);
        r.quantity = flags & 1;
        r.type_own = flags & 2;
        at += 1 + 8; // value kind and number
        r.set = str();
        r.name = str();
        r.text = str();
    }
    // The cursor must end exactly at the end of the buffer. A field added to or dropped from the
    // layout shows up here even if the rows look plausible.
    EXPECT_EQ(at, b.size());
    return rows;
}

// "set/name=text" of one entity's rows.
std::set<std::string> facts_of(const std::vector<Row>& rows, std::uint32_t entity) {
    // A set makes the comparison independent of row order, but it also folds identical rows into
    // one.
    std::set<std::string> out;
    for (const Row& r : rows)
        if (r.entity == entity) out.insert(r.set + "/" + r.name + "=" + r.text);
    return out;
}

// Both paths are looked up once, before any test runs. A test that changes where the documents lie
// must call the lookup again instead of reading these.
const std::string kRelease = native_files::release_fixture_path();
const std::string kIfcx = native_files::ifcx_fixture_path();

TEST(ReleaseTestModel, IsFoundInTheSourceTreeUnlessACopyLiesBesideTheProgram) {
    ASSERT_TRUE(fs::is_regular_file(kRelease)) << kRelease;
    EXPECT_TRUE(kRelease.ends_with("/../testdata/native-release.ifc")) << kRelease;
    ASSERT_TRUE(fs::is_regular_file(kIfcx)) << kIfcx;
    EXPECT_EQ(fs::path(kIfcx).parent_path(), fs::path(kRelease).parent_path());

    // The link resolves to the running executable, so the folder does not depend on the working
    // directory.
    const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "testdata";
    const fs::path copy = beside / "native-release.ifc";
    // Skipped because the steps below would otherwise delete a copy this test did not make.
    if (fs::exists(copy)) GTEST_SKIP() << "a copy already lies beside the program: " << copy;
    fs::create_directories(beside);
    fs::copy_file(kRelease, copy);
    // The answer is stored so that the copy can be removed before anything is checked; the other
    // tests then never run with it in place.
    const std::string found = native_files::release_fixture_path();
    fs::remove(copy);
    std::error_code ec;
    fs::remove(beside, ec); // only when empty
    EXPECT_EQ(found, copy.string());
    // With the copy gone the lookup returns to the source tree, so it is made afresh on each call
    // and not remembered.
    EXPECT_EQ(native_files::release_fixture_path(), kRelease);
}

TEST(ReleaseTestModel, OurEngineMeshesTwoWallsOfTwelveTriangles) {
    const std::string text = read_text(kRelease);
    ASSERT_FALSE(text.empty());
    const auto triangles = triangles_by_element(text);
    // Comparing the whole map also proves that no other element yields a mesh. Twelve is a plain
    // box: six faces of two triangles.
    EXPECT_EQ(triangles, (std::map<std::uint32_t, std::size_t>{{100, 12}, {101, 12}}));

    // One body, placed at X = 10 and X = 20: 4 x 0.2 x 3 m each.
    const auto boxes = world_boxes(text);
    ASSERT_EQ(boxes.size(), 2u);
    const auto& a = boxes.at(100);
    const auto& b = boxes.at(101);
    const double size[3] = {4.0, 0.2, 3.0};
    for (int axis = 0; axis < 3; ++axis) {
        // Bounds of one axis lie three apart. For x, Wall A runs from 10 to 14, which gives the
        // length of 4, and Wall B starts at 20, hence the difference of 10 on that axis only.
        EXPECT_NEAR(a[3 + axis] - a[axis], size[axis], 1e-6) << axis;
        EXPECT_NEAR(b[axis] - a[axis], axis == 0 ? 10.0 : 0.0, 1e-6) << axis;
    }
    EXPECT_NEAR(a[0], 10.0, 1e-6);
}

TEST(ReleaseTestModel, TheDataServiceReadsNamesPropertiesTypeAndQuantities) {
    auto model = native_model::acquire(kRelease);
    ASSERT_TRUE(model) << model.error();
    // Attribute 2, counted from zero, is the name of an IFC wall, after its global id and owner
    // history.
    auto names = native_query::native_attribute_strings(kRelease, {{"IFCWALL", 2, false}});
    const auto rows = property_rows(kRelease);
    // Closed before the first check on the results, because a failing ASSERT leaves the test at
    // once and would skip the close.
    native_model::native_model_close(kRelease);

    ASSERT_TRUE(names) << names.error();
    const Bytes& n = *names;
    ASSERT_GE(n.size(), 4u);
    EXPECT_EQ(n[0], 2u) << "two wall names";
    // The names are searched for in the raw bytes, so this check does not depend on how the
    // strings are framed.
    const std::string all(n.begin(), n.end());
    EXPECT_NE(all.find("Wall A"), std::string::npos);
    EXPECT_NE(all.find("Wall B"), std::string::npos);

    const std::set<std::string> wall_common{"Pset_WallCommon/FireRating=REI60",
                                            "Pset_WallCommon/LoadBearing=true"};
    // The sets are compared for equality, so an unexpected extra property fails as surely as a
    // missing one.
    std::set<std::string> a = wall_common;
    a.insert({"Qto_WallBaseQuantities/Length=4", "Qto_WallBaseQuantities/NetSideArea=12"});
    EXPECT_EQ(facts_of(rows, 100), a);
    EXPECT_EQ(facts_of(rows, 101), wall_common) << "the quantities are on Wall A only";
    EXPECT_EQ(facts_of(rows, 110),
              (std::set<std::string>{"Pset_TypeFixture/Reference=TYPE-01"}));
    for (const Row& r : rows) {
        // Each flag is checked against something decoded separately: the set's name prefix for
        // quantities, the wall type's id 110 for the type's own rows.
        EXPECT_EQ(r.quantity, r.set.starts_with("Qto_")) << r.set << "/" << r.name;
        EXPECT_EQ(r.type_own, r.entity == 110) << r.set << "/" << r.name;
    }
}

// What the checks build on: the records they name, the ids they leave free for records of their
// own, and the text their exports and edits look for.
TEST(ReleaseTestModel, HoldsTheRecordsTheChecksNameAndLeavesTheirIdsFree) {
    const std::string text = read_text(kRelease);
    const auto kind = keywords(text);
    const std::map<int, std::string> named{
        {1, "IFCPROJECT"},         {2, "IFCSIUNIT"},
        {9, "IFCUNITASSIGNMENT"},  {11, "IFCDIRECTION"},
        {12, "IFCDIRECTION"},      {13, "IFCAXIS2PLACEMENT3D"},
        {14, "IFCGEOMETRICREPRESENTATIONCONTEXT"},
        {20, "IFCLOCALPLACEMENT"}, {30, "IFCSITE"},
        {36, "IFCBUILDING"},       {42, "IFCBUILDINGSTOREY"},
        {73, "IFCEXTRUDEDAREASOLID"},
        {75, "IFCPRODUCTDEFINITIONSHAPE"},
        {100, "IFCWALL"},          {101, "IFCWALL"},
        {110, "IFCWALLTYPE"}};
    for (const auto& [id, keyword] : named) {
        ASSERT_TRUE(kind.contains(id)) << "#" << id;
        EXPECT_EQ(kind.at(id), keyword) << "#" << id;
    }
    // The located variant below defines #16 and #17 itself; a record already using one of them
    // would clash.
    for (int id : {16, 17, 105}) EXPECT_FALSE(kind.contains(id)) << "#" << id;
    EXPECT_LT(kind.rbegin()->first, 5000) << "the grid records start at #5000";
    // Exactly one, because the located variant rewrites the first match and relies on it being the
    // only one.
    EXPECT_EQ(occurrences(text, "#20=IFCLOCALPLACEMENT($,#13);"), 1u);
    // The opening bracket keeps IFCWALLTYPE out of the count.
    EXPECT_EQ(occurrences(text, "=IFCWALL("), 2u);
    EXPECT_EQ(occurrences(text, "FILE_SCHEMA(('IFC4'));"), 1u);
    EXPECT_NE(text.find("FILE_DESCRIPTION(('Native release regression fixture'),'2;1');"),
              std::string::npos);
    EXPECT_NE(text.find("FILE_NAME('native-release.ifc','2026-10-06T00:00:00',('Quovix tests'),"
                        "('NORVEL'),'Quovix','Quovix','');"),
              std::string::npos);
}

// The federation check moves the model far from the world origin by rewriting placement #20.
TEST(ReleaseTestModel, TheLocatedVariantMovesBothWallsToTheFarPosition) {
    const std::string text = read_text(kRelease);
    std::string located = text;
    const std::string from = "#20=IFCLOCALPLACEMENT($,#13);";
    // Placement #20 keeps its id, so whatever refers to it moves along without being edited. The
    // new axis placement reuses directions #11 and #12 from the file. If the searched text were
    // missing, `replace` would throw.
    located.replace(located.find(from), from.size(),
                    "#16=IFCCARTESIANPOINT((500000.,5400000.,10.));\n"
                    "#17=IFCAXIS2PLACEMENT3D(#16,#11,#12);\n#20=IFCLOCALPLACEMENT($,#17);");
    // Both boxes must be in world coordinates: in the delivered frame a large offset may have been
    // taken off, which would hide the very move being tested.
    const auto near = world_boxes(text);
    const auto far = world_boxes(located);
    ASSERT_EQ(far.size(), 2u);
    const double shift[3] = {500000.0, 5400000.0, 10.0};
    for (std::uint32_t id : {100u, 101u})
        for (int c = 0; c < 6; ++c)
            EXPECT_NEAR(far.at(id)[c] - near.at(id)[c], shift[c % 3], 1e-3) << id << " " << c;
}

// ---- the IFCX test document ----

class IfcxTestDocument : public ::testing::Test {
protected:
    // Reset on both sides, so that a test neither starts from what an earlier one left in the
    // reader nor leaves anything behind, even when it fails.
    void SetUp() override { native_ifcx::testing::reset(); }
    void TearDown() override { native_ifcx::testing::reset(); }

    // Returns a pointer into `m`, valid only while that metadata lives and is unchanged, or null
    // when no entity has the path.
    static const native_ifcx::Entity* by_path(const native_ifcx::Metadata& m,
                                              const std::string& path) {
        for (const auto& e : m.entities)
            if (e.path == path) return &e;
        return nullptr;
    }
};

constexpr std::string_view kFireRating = "bsi::ifc::v5a::Pset_WallCommon::FireRating";

TEST_F(IfcxTestDocument, WallAIsNamedInCyrillicAndInheritsItsFireRating) {
    auto metadata = native_ifcx::metadata(kIfcx);
    ASSERT_TRUE(metadata) << metadata.error();
    const native_ifcx::Entity* wall = by_path(*metadata, "wall-a");
    ASSERT_NE(wall, nullptr);
    // "Стена А", Cyrillic throughout (the last letter too).
    EXPECT_EQ(wall->name, "\u0421\u0442\u0435\u043d\u0430 \u0410");
    EXPECT_EQ(wall->type, "IfcWall");
    EXPECT_TRUE(wall->has_geometry);
    ASSERT_TRUE(wall->attributes.contains(std::string(kFireRating)));
    EXPECT_EQ(wall->attributes.at(std::string(kFireRating)), "60");

    // The value comes from the node the wall inherits from, not from the wall's own record.
    auto records = native_ifcx::read_file(kIfcx);
    // These are the records as written in the file, before inheritance is applied, unlike the
    // composed metadata above. Comparing the two shows where the value comes from.
    ASSERT_TRUE(records);
    // Without this flag the loop would pass silently if the file had no record for the wall.
    bool seen = false;
    for (const auto& r : *records) {
        if (r.path != "wall-a") continue;
        seen = true;
        EXPECT_FALSE(r.attributes.contains(std::string(kFireRating)));
        ASSERT_EQ(r.inherits.size(), 1u);
        const std::string base = *r.inherits.begin()->second;
        ASSERT_NE(by_path(*metadata, base), nullptr) << base;
        EXPECT_EQ(by_path(*metadata, base)->attributes.at(std::string(kFireRating)), "60");
    }
    EXPECT_TRUE(seen);
}

TEST_F(IfcxTestDocument, ItsBaseLayerAloneAndUnderAnOverlayKeepsTheWallsId) {
    using Layer = panel_state::IfcxLayer;
    const std::vector<Layer> base{{"base", kIfcx, "native-ifcx.ifcx", true}};
    auto alone = native_ifcx::open_layers(kIfcx, base);
    ASSERT_TRUE(alone) << alone.error();
    const native_ifcx::Entity* wall = by_path((*alone)->metadata, "wall-a");
    ASSERT_NE(wall, nullptr);
    // Kept to compare with the composed result: adding a layer must not renumber the wall.
    const std::uint32_t id = wall->express_id;

    std::size_t triangles = 0, meshes = 0;
    ASSERT_TRUE(native_ifcx::load_meshes(**alone, [&](tessik::processing::MeshData&& m)
                                                      -> std::expected<void, std::string> {
        // Counted across calls, so the totals show that the whole document yields one mesh, a box
        // of 12 triangles, and that it belongs to the wall.
        ++meshes;
        triangles += m.indices.size() / 3;
        EXPECT_EQ(m.express_id, id);
        return {};
    }));
    EXPECT_EQ(meshes, 1u);
    EXPECT_EQ(triangles, 12u);

    // The overlay the federation check adds wins over the inherited value.
    ifcx_test::Folder folder;
    // The overlay holds only the wall's path and one attribute. The path ties it to the base
    // layer's wall.
    const std::string fire = folder.write(
        "fire.ifcx", ifcx_test::file_text(Json::array(
                         {ifcx_test::node("wall-a", {{std::string(kFireRating), "L14-90"}})})));
    // The overlay is appended after the base, and the later entry's value is the one expected to
    // win: "L14-90" over the inherited "60".
    std::vector<Layer> stack = base;
    stack.push_back({"layer-1", fire, "fire.ifcx", true});
    auto composed = native_ifcx::open_layers(kIfcx, stack);
    ASSERT_TRUE(composed) << composed.error();
    const native_ifcx::Entity* over = by_path((*composed)->metadata, "wall-a");
    ASSERT_NE(over, nullptr);
    EXPECT_EQ(over->attributes.at(std::string(kFireRating)), "L14-90");
    EXPECT_EQ(over->express_id, id);

    // A disabled layer stays in the list but contributes nothing, so the fire rating falls back to
    // the inherited 60.
    stack.back().enabled = false;
    auto off = native_ifcx::open_layers(kIfcx, stack);
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(by_path((*off)->metadata, "wall-a")->attributes.at(std::string(kFireRating)), "60");
}

} // namespace
} // namespace quovix
