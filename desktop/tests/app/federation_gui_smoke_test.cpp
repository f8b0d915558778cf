// The federation GUI smoke's pure parts: the element table's world minimum (never read past the
// table's end), the fixture texts it writes, the setup file's model entries and the waits'
// predicates.

#include <gtest/gtest.h>

#include "app/native_feedback/federation_smoke.hpp"
#include "models/native_files/test_documents.hpp"
#include "system/shell/test_shell.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

using namespace quovix;
using namespace quovix::native_feedback;
using panel_state::Json;

namespace {

// Appends the lowest byte first, so the result is little-endian whatever the host's own byte
// order: 12 becomes 0C 00 00 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void put_f64(std::vector<std::uint8_t>& out, double v) {
    // The bits are copied, not converted: a numeric cast would turn 1.5 into 1 and lose the
    // floating-point layout the table needs.
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(bits >> (8 * i)));
}
// Sends the bit pattern through put_u32 and so shares its byte order. No arithmetic touches the
// value, which lets a test place a NaN corner in a table.
void put_f32(std::vector<std::uint8_t>& out, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put_u32(out, bits);
}

// One element's bounds as offsets from the table's origin, not as world positions. The origin is
// in doubles, so large site coordinates lose nothing to the floats here.
struct Box {
    std::array<float, 3> min;
    std::array<float, 3> max;
};

// A table as the renderer lays it out; `claimed` overrides the element count in the header.
std::vector<std::uint8_t> table(std::array<double, 3> origin, const std::vector<Box>& boxes,
                                std::optional<std::uint32_t> claimed = std::nullopt) {
    // The header takes 32 bytes (two 32-bit values, then three doubles) and each element another
    // 32 (two 32-bit values, then six floats). A table with one box is therefore 64 bytes long;
    // the tests that cut or extend tables rely on these sizes.
    std::vector<std::uint8_t> out;
    put_u32(out, 1);
    // Without `claimed` the count agrees with the boxes written. With it the header can promise
    // more elements than follow, and the bytes after the header stay the same.
    put_u32(out, claimed.value_or(std::uint32_t(boxes.size())));
    for (double o : origin) put_f64(out, o);
    std::uint32_t id = 100;
    for (const Box& b : boxes) {
        put_u32(out, id++);
        put_u32(out, 12);
        for (float v : b.min) put_f32(out, v);
        for (float v : b.max) put_f32(out, v);
    }
    return out;
}

// Builds a registry entry with a fixed tag and a path made from the name: "walls.ifcx" gives
// "/models/walls.ifcx". A model built without layers has an empty list.
panel_state::ModelRecord record(std::string id, std::string name,
                                std::vector<panel_state::IfcxLayer> layers = {}) {
    panel_state::ModelRecord r;
    r.id = std::move(id);
    r.name = std::move(name);
    // Reads r.name and not the parameter, whose text has already been moved out.
    r.path = "/models/" + r.name;
    r.tag = "AR";
    r.layers = std::move(layers);
    return r;
}

} // namespace

TEST(FederationGuiSmoke, WorldMinimumIsTheOriginPlusTheSmallestBoxCorner) {
    // The smallest corner is taken for each axis separately: x and z come from the second box, y
    // from the first. The sums are 500000 - 0.5 = 499999.5, 5400000 + 2 = 5400002 and 10 - 2 = 8,
    // so taking one whole box's corner would fail.
    const auto t = table({500000.0, 5400000.0, 10.0},
                         {{{1.5f, 2.0f, 0.0f}, {2.0f, 3.0f, 1.0f}},
                          {{-0.5f, 4.0f, -2.0f}, {0.0f, 5.0f, 3.0f}}});
    auto low = federation::world_min_of(t);
    ASSERT_TRUE(low) << low.error();
    EXPECT_DOUBLE_EQ((*low)[0], 499999.5);
    EXPECT_DOUBLE_EQ((*low)[1], 5400002.0);
    EXPECT_DOUBLE_EQ((*low)[2], 8.0);
}

TEST(FederationGuiSmoke, ShortOrOverrunningTablesAreRefusedWithoutReadingPastTheEnd) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string_view error;
    };
    auto one = table({0, 0, 0}, {{{0, 0, 0}, {1, 1, 1}}});
    // A header of 32 bytes that claims two elements, grown by 8 zero bytes. Two elements would
    // need 32 + 2 * 32 = 96 bytes, so even the first is incomplete.
    auto forty = table({0, 0, 0}, {}, 2u);
    forty.resize(40, 0);
    // The length must not be worked out in 32 bits: 0xFFFFFFFF * 32 + 32 wraps to exactly 0 there,
    // and a table of 64 bytes would then look long enough.
    auto huge = table({0, 0, 0}, {{{0, 0, 0}, {1, 1, 1}}}, 0xFFFFFFFFu);
    auto cut = one;
    // Leaves 63 of the 64 bytes, so only the last float of the maximum corner is damaged. The
    // table is refused although the minimum corner is whole.
    cut.pop_back();
    const std::vector<Case> cases{
        {"empty", {}, MALFORMED_TABLE},
        {"header cut short", std::vector<std::uint8_t>(one.begin(), one.begin() + 20),
         MALFORMED_TABLE},
        // 40 bytes that claim two elements: the header's count runs past the end.
        {"40 bytes claiming 2", forty, MALFORMED_TABLE},
        {"count beyond any length", huge, MALFORMED_TABLE},
        {"last element one byte short", cut, MALFORMED_TABLE},
        {"header alone", table({0, 0, 0}, {}), MISSING_BOUNDS},
    };
    // A header alone is well formed with a count of zero, so it gets the error for missing bounds
    // and not the one for a malformed table.
    for (const Case& c : cases) {
        // An exact-size heap copy, so that ASan reports any read past the end.
        std::vector<std::uint8_t> exact(c.bytes.begin(), c.bytes.end());
        // Spare capacity would be memory the vector owns, and a read into it could go unreported.
        exact.shrink_to_fit();
        auto low = federation::world_min_of(exact);
        // Must stop the test here, because error() may only be called on a result that holds no
        // value.
        ASSERT_FALSE(low) << c.what;
        EXPECT_EQ(low.error(), c.error) << c.what;
    }
}

TEST(FederationGuiSmoke, ExtraBytesAfterTheLastElementAreIgnored) {
    auto t = table({1, 2, 3}, {{{1, 1, 1}, {2, 2, 2}}});
    // Seven bytes are less than one element, so the length check has to be "at least" and not
    // "exactly". The count in the header alone decides how many boxes are read.
    t.resize(t.size() + 7, 0xFF);
    auto low = federation::world_min_of(t);
    ASSERT_TRUE(low) << low.error();
    EXPECT_EQ(*low, (WorldMin{2, 3, 4}));
}

TEST(FederationGuiSmoke, NanCornersNeverPoisonTheMinimum) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each axis has one NaN and one usable corner. On x and z the NaN comes first, on y it comes
    // second, so a minimum that is right for only one order of comparison fails. What remains is
    // 3, 5 and 2.
    const auto t = table({0, 0, 0}, {{{nan, 5, nan}, {1, 6, 1}}, {{3, nan, 2}, {4, 7, 3}}});
    auto low = federation::world_min_of(t);
    ASSERT_TRUE(low) << low.error();
    EXPECT_EQ(*low, (WorldMin{3, 5, 2}));
    for (double v : *low) EXPECT_FALSE(std::isnan(v));
}

TEST(FederationGuiSmoke, LocatedModelMovesEverySitePlacementToTheFarPosition) {
    // The same placement stands here twice, once before a line break and once directly before
    // other text. Both must be replaced and everything around them kept byte for byte.
    const std::string text = "A\n#20=IFCLOCALPLACEMENT($,#13);\nB\n#20=IFCLOCALPLACEMENT($,#13);C";
    auto located = federation::located_text(text);
    ASSERT_TRUE(located) << located.error();
    EXPECT_EQ(*located, "A\n" + std::string(LOCATED_PLACEMENT) + "\nB\n" +
                            std::string(LOCATED_PLACEMENT) + "C");
    // Only the reference differs, #14 in place of #13. A text without the expected placement is an
    // error, not a copy returned unchanged, so a caller can't mistake an unmoved model for a moved
    // one.
    auto none = federation::located_text("#20=IFCLOCALPLACEMENT($,#14);");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), NO_RELEASE_PLACEMENT);
}

TEST(FederationGuiSmoke, TheReleaseModelKeepsWhatTheRelocationNeeds) {
    std::ifstream in(native_files::release_fixture_path(), std::ios::binary);
    if (!in) GTEST_SKIP() << "release test model absent";
    // The empty braces are the end-of-stream iterator, so the whole file is read, line breaks
    // included.
    const std::string release{std::istreambuf_iterator<char>(in), {}};
    auto located = federation::located_text(release);
    ASSERT_TRUE(located) << located.error();
    // #16 and #17 were free, and #11 and #12 are the directions the new placement uses.
    EXPECT_EQ(release.find("#16="), std::string::npos);
    EXPECT_EQ(release.find("#17="), std::string::npos);
    EXPECT_NE(release.find("#11=IFCDIRECTION("), std::string::npos);
    EXPECT_NE(release.find("#12=IFCDIRECTION("), std::string::npos);
    // The rewritten #20 line refers to #17, which is why that id has to be unused in the model as
    // it was.
    EXPECT_NE(located->find("#20=IFCLOCALPLACEMENT($,#17);"), std::string::npos);
}

TEST(FederationGuiSmoke, FixtureTexts) {
    EXPECT_EQ(SURVEY_XYZ.size(), 54u);
    // Compared as text, so member order and the absence of spaces count as much as the values.
    EXPECT_EQ(federation::fire_ifcx_text(),
              R"({"data":[{"attributes":{"bsi::ifc::v5a::Pset_WallCommon::FireRating":"L14-90"},)"
              R"("path":"wall-a"}],"header":{"ifcxVersion":"ifcx_alpha"}})");
}

TEST(FederationGuiSmoke, ReadinessNeedsIntegerCountsAndNothingPending) {
    struct Case {
        Json report;
        bool ready;
    };
    // Three models are wanted in each case. A count of 3.0 or "3" is refused although it looks
    // equal, a missing pendingLoads is not taken as zero, and a null report answers false without
    // throwing.
    const std::vector<Case> cases{
        {{{"readyModels", 3}, {"pendingLoads", 0}}, true},
        {{{"readyModels", 2}, {"pendingLoads", 0}}, false},
        {{{"readyModels", 3}, {"pendingLoads", 1}}, false},
        {{{"readyModels", 3.0}, {"pendingLoads", 0}}, false},
        {{{"readyModels", "3"}, {"pendingLoads", 0}}, false},
        {{{"readyModels", 3}}, false},
        {Json(nullptr), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(federation::ready_models(c.report, 3), c.ready) << c.report.dump();
}

TEST(FederationGuiSmoke, RestoredMinimaMatchWithinThreeCentimetresOnEveryAxis) {
    using Got = std::vector<std::expected<WorldMin, std::string>>;
    // The first match below is off by 0.02 on two axes and passes; the second is off by 0.04 on
    // one axis of one model, which is enough to fail the whole list. A model whose minimum is an
    // error fails it too.
    const std::vector<WorldMin> want{{1, 2, 3}, {10, 20, 30}};
    EXPECT_TRUE(federation::minima_match(Got{WorldMin{1.02, 2, 2.98}, WorldMin{10, 20, 30}}, want));
    EXPECT_FALSE(federation::minima_match(Got{WorldMin{1, 2, 3}, WorldMin{10, 20.04, 30}}, want));
    EXPECT_FALSE(federation::minima_match(
        Got{WorldMin{1, 2, 3}, std::unexpected(std::string(MISSING_BOUNDS))}, want));
    // Only as many as both lists hold are compared.
    EXPECT_TRUE(federation::minima_match(Got{WorldMin{1, 2, 3}}, want));
    // Comparisons with NaN are false, so a check that only looks for a difference above the limit
    // would let this pass. The match has to require a difference within the limit.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(federation::minima_match(Got{WorldMin{nan, 2, 3}}, want));
}

TEST(FederationGuiSmoke, ModelEntriesFollowTheRegistryAndTheEditSnapshot) {
    // No models still gives an array, not null.
    EXPECT_EQ(federation_model_entries({}, Json::object()), Json::array());
    const std::vector<panel_state::ModelRecord> models{
        record("m0", "walls.ifcx", {{"base", "/models/walls.ifcx", "walls", true},
                                    {"fire", "/a/fire.ifcx", "fire", false}}),
        record("m1", "located.ifc"),
    };
    // The snapshot's transforms are keyed by model id, not by name or position, and only m0 has
    // one. The second model shows what an entry without an edit looks like.
    const Json edits = {{"snapshot", {{"transforms", {{"m0", {{"tx", 5}}}}}}}};
    const Json entries = federation_model_entries(models, edits);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["order"], 0);
    EXPECT_EQ(entries[0]["name"], "walls.ifcx");
    EXPECT_EQ(entries[0]["path"], "/models/walls.ifcx");
    EXPECT_EQ(entries[0]["tag"], "AR");
    ASSERT_TRUE(entries[0]["layers"].is_array());
    EXPECT_EQ(entries[0]["layers"][1]["enabled"], false);
    EXPECT_EQ(entries[0]["transform"], (Json{{"tx", 5}}));
    // The order is the model's position in the registry, counted from zero.
    EXPECT_EQ(entries[1]["order"], 1);
    // A model without layers is written as null and not as an empty array.
    EXPECT_TRUE(entries[1]["layers"].is_null());
    EXPECT_TRUE(entries[1]["transform"].is_null());
    // Any missing level of the snapshot leaves the transform null.
    for (const Json& doc : {Json(nullptr), Json{{"snapshot", 1}}, Json{{"snapshot", Json::object()}}})
        EXPECT_TRUE(federation_model_entries(models, doc)[0]["transform"].is_null()) << doc.dump();
}

TEST(FederationGuiSmoke, AnUnsetArtefactFolderFailsAtOnce) {
    const char* saved = std::getenv(std::string(ARTIFACT_ENV).c_str());
    // Copied before the variable is removed, since unsetenv may invalidate the text getenv pointed
    // to. After that `saved` only tells whether there was a value.
    const std::string keep = saved ? saved : "";
    ::unsetenv(std::string(ARTIFACT_ENV).c_str());
    shell::TestShell shell;
    auto result = federation_smoke(shell.app());
    // Restored before the assertions: a failing ASSERT leaves the function at once, and later
    // tests in this process would then run without the variable.
    if (saved) ::setenv(std::string(ARTIFACT_ENV).c_str(), keep.c_str(), 1);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ARTIFACT_REQUIRED);
}
