// The binary entity store: the payload of real models read back field by field against facts
// known of them, the golden payloads handed to the front end's readers, and the selection and
// relationship rules on small fixtures of their own.

#include "../support/env_support.hpp"
#include "base/utf8/utf8.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/native_model/native_model.hpp"
#include "models/native_store/relationships.hpp"
#include "models/native_store/store.hpp"
#include "../support/native_store_reader.hpp"
#include "../support/shared_paths.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quovix {
namespace {

namespace fs = std::filesystem;
using test_support::read_store;
using test_support::Store;

// The sample models may be absent from a checkout, so tests that use this path check that it
// exists and skip otherwise.
fs::path real_model(const std::string& name) {
    return test_support::shared_ifc_dir() / "real-models" / name;
}

// Opened as binary so that offsets into the text match the file's bytes. A file that cannot be
// opened gives an empty string, which the golden test relies on to notice a missing file.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A model file of the test's own, removed with the object.
class TempModel {
public:
    // The process id keeps test processes running side by side apart; within one process, two
    // models of the same name would share a file. The stream is a temporary, so the file is
    // flushed and closed when the constructor returns.
    TempModel(const std::string& name, const std::string& text) {
        path_ =
            fs::temp_directory_path() / ("quovix-store-" + std::to_string(::getpid()) + "-" + name);
        std::ofstream(path_, std::ios::binary) << text;
    }
    // The error_code form does not throw when the removal fails, as a destructor must not.
    ~TempModel() {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    std::string path() const { return path_.string(); }

private:
    fs::path path_;
};

// Wraps `data` into a small but complete IFC4 file. Each record in `data` brings its own line
// break, and `header` goes in just before the ENDSEC that closes the header section.
std::string step_file(const std::string& data, const std::string& header = "") {
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('a','',(''),(''),'"
           "','','');\nFILE_SCHEMA(('IFC4'));\n" +
           header + "ENDSEC;\nDATA;\n" + data + "ENDSEC;\nEND-ISO-10303-21;\n";
}

// The whole store of a file, read back.
std::optional<Store> store_of(const std::string& path) {
    // The model is closed before the payload is parsed, which works because the payload owns its
    // bytes. Failures use EXPECT and an empty result, since ASSERT can only be used in functions
    // returning void.
    auto model = native_model::acquire(path);
    EXPECT_TRUE(model) << model.error();
    if (!model) return std::nullopt;
    auto payload = native_store::store_payload(**model);
    native_model::native_model_close(path);
    auto store = read_store(payload);
    EXPECT_TRUE(store) << "the payload does not read back";
    return store;
}

// "SHA256-HEX SIZE".
std::string sha256_and_size(const std::vector<std::uint8_t>& bytes) {
    // GLib returns a newly allocated string that the caller has to free with g_free().
    gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, bytes.data(), bytes.size());
    std::string out = std::string(hex) + " " + std::to_string(bytes.size());
    g_free(hex);
    return out;
}

// Gives the brace list a type; inside EXPECT_EQ a bare one could not be deduced, and its commas
// would split the macro's arguments.
std::map<unsigned, std::size_t>
kinds(std::initializer_list<std::pair<const unsigned, std::size_t>> l) {
    return l;
}

TEST(NativeStore, Issue044FactsReadBack) {
    const auto path = real_model("ISSUE_044_test_IFCCOMPOSITEPROFILEDEF.ifc");
    if (!fs::exists(path)) GTEST_SKIP() << "no sample models";
    auto model = native_model::acquire(path.string());
    ASSERT_TRUE(model) << model.error();
    std::vector<std::uint8_t> payload;
    {
        // An automatic open also prints the store's summary.
        env_test::ScopedEnv auto_open("IFC_AUTO_OPEN", path.string());
        ::testing::internal::CaptureStderr();
        // The printed size leaves out the 2187 bytes of header text and 12 bytes more, hence the
        // subtraction. The kinds add up to the groups: 1 + 4 + 27 + 1 + 5 + 1 = 39.
        payload = native_store::store_payload(**model);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "[native-store] entities=70 edge groups=39 by kind {1: 1, 2: 4, 10: 27, 11: 1, "
                  "20: 5, 30: 1} payload=" +
                      std::to_string(payload.size() - 4 - 2187 - 8) + " bytes\n");
    }
    {
        env_test::ScopedEnv unset("IFC_AUTO_OPEN", std::nullopt);
        ::testing::internal::CaptureStderr();
        // Built a second time from the same model, the payload must be equal byte for byte; the
        // golden files depend on that. Without the variable nothing is printed.
        EXPECT_EQ(native_store::store_payload(**model), payload);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    native_model::native_model_close(path.string());
    // Checked before the first 8 bytes are taken, as a range over a shorter payload would run past
    // its end.
    ASSERT_GE(payload.size(), 8u);
    EXPECT_EQ(std::vector<std::uint8_t>(payload.begin(), payload.begin() + 8),
              (std::vector<std::uint8_t>{0x54, 0x53, 0x56, 0x51, 9, 0, 0, 0}));
    const auto s = read_store(payload);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->entities.size(), 70u);
    EXPECT_EQ(s->project, 88u);
    EXPECT_EQ(s->groups.size(), 39u);
    EXPECT_EQ(s->groups_by_kind(), kinds({{1, 1}, {2, 4}, {10, 27}, {11, 1}, {20, 5}, {30, 1}}));
    EXPECT_EQ(s->header.size(), 2187u);
    EXPECT_TRUE(s->header.starts_with("ISO-10303-21;"));
    EXPECT_TRUE(s->header.ends_with("ENDSEC;"));
    EXPECT_EQ(s->unit, 1.0);

    // A group is found by its three-part key of source, kind and relationship. The pointer refers
    // into s->groups and stays null when no group matches.
    const test_support::StoreGroup* group = nullptr;
    for (const auto& g : s->groups)
        if (g.from == 164 && g.kind == 1 && g.relationship == 295) group = &g;
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->to, std::vector<std::uint32_t>{280});
    // Strictly ascending by source, then kind, then relationship, so no two groups share a key
    // either.
    for (std::size_t i = 1; i < s->groups.size(); ++i) {
        const auto& a = s->groups[i - 1];
        const auto& b = s->groups[i];
        EXPECT_LT(std::tie(a.from, a.kind, a.relationship),
                  std::tie(b.from, b.kind, b.relationship));
    }

    const auto* wall = s->entity(280);
    ASSERT_NE(wall, nullptr);
    EXPECT_EQ(wall->type_name, "IfcWall");
    EXPECT_EQ(wall->flags, 1);
    EXPECT_EQ(wall->global_id, "26aI5fmBWBJABaLrRFxgWH");
    // Offset and length refer to the model file itself: the slice must run from "#280=" to the
    // closing semicolon. This is why the file is read as raw bytes.
    const std::string bytes = read_file(path);
    EXPECT_EQ(bytes.substr(wall->offset, wall->length).substr(0, 5), "#280=");
    EXPECT_TRUE(bytes.substr(wall->offset, wall->length).ends_with(";"));

    EXPECT_EQ(s->map_kinds, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(s->maps[1].at(280),
              (std::vector<std::uint32_t>{711, 719, 725, 731, 741, 751, 761, 771, 777, 783, 790}));
    EXPECT_EQ(s->maps[2].at(280), (std::vector<std::uint32_t>{804, 814, 824, 834}));
    EXPECT_EQ(s->maps[3].at(280), std::vector<std::uint32_t>{841});
    EXPECT_EQ(s->maps[4].at(345), std::vector<std::uint32_t>{352});
    // The 27 relationships agree with the 27 groups of kind 10 above. Types that are not listed,
    // such as property sets, give a null pointer and not an empty list.
    const auto* by_properties = s->type_ids("IFCRELDEFINESBYPROPERTIES");
    ASSERT_NE(by_properties, nullptr);
    EXPECT_EQ(by_properties->size(), 27u);
    EXPECT_EQ(s->type_ids("IFCPROPERTYSET"), nullptr);
}

TEST(NativeStore, OpenHouseAndMiniProjectFactsReadBack) {
    const auto house = real_model("IfcOpenHouse_IFC4.ifc");
    const auto mini = real_model("ISSUE_021_Mini Project.ifc");
    if (!fs::exists(house) || !fs::exists(mini)) GTEST_SKIP() << "no sample models";
    const auto h = store_of(house.string());
    ASSERT_TRUE(h);
    EXPECT_EQ(h->entities.size(), 97u);
    EXPECT_EQ(h->project, 18u);
    EXPECT_EQ(h->header.size(), 234u);
    // The length unit is stored as a factor: 0.001 here, 1.0 in the model above and 0.0 when it is
    // unknown. It is compared exactly, without a tolerance.
    EXPECT_EQ(h->unit, 0.001);
    EXPECT_EQ(h->groups.size(), 28u);
    const auto* wall = h->entity(40);
    ASSERT_NE(wall, nullptr);
    EXPECT_EQ(wall->type_name, "IfcWallStandardCase");
    EXPECT_EQ(wall->name, "South wall");
    EXPECT_EQ(wall->global_id, "3g46_woBL6sugXeY5_WP6n");

    const auto m = store_of(mini.string());
    // For the large model only the counts are checked here; its bytes are covered by the digest in
    // the golden test.
    ASSERT_TRUE(m);
    EXPECT_EQ(m->entities.size(), 5012u);
    EXPECT_EQ(m->groups.size(), 3549u);
}

TEST(NativeStore, AHugeNameCrossesToThePageCut) {
    // A 64 MiB name, and a description of many three-byte characters: both come out within
    // the page cap, cut on a character boundary with "…"; the short ones stay whole.
    const std::string name(64u << 20, 'N');
    // Grows three bytes at a time until it reaches 10,000, so it ends at 3,334 characters or
    // 10,002 bytes.
    std::string description;
    while (description.size() < 10'000) description += "\xE4\xB8\xAD";
    // STEP writes non-ASCII as \X2\ escapes; the decoder gives UTF-8 back.
    std::string escaped = "\\X2\\";
    // Steps through the UTF-8 text by three bytes and adds one four-digit code per character:
    // U+4E2D is E4 B8 AD in UTF-8.
    for (std::size_t i = 0; i < description.size(); i += 3) escaped += "4E2D";
    escaped += "\\X0\\";
    const TempModel model("huge_name.ifc",
                          step_file("#1=IFCWALL('w1',$,'" + name + "','" + escaped +
                                    "','ot',$,$,$,$);\n"
                                    "#2=IFCWALL('w2',$,'Wall-2',$,$,$,$,$,$);\n"));
    const auto s = store_of(model.path());
    ASSERT_TRUE(s);
    const auto* wall = s->entity(1);
    ASSERT_NE(wall, nullptr);
    EXPECT_LE(wall->name.size(), utf8::PAGE_TEXT_CAP);
    // The ellipsis takes three bytes, so cap - 3 letters are left and the ASCII name fills the cap
    // exactly.
    EXPECT_EQ(wall->name, std::string(utf8::PAGE_TEXT_CAP - 3, 'N') + "\xE2\x80\xA6");
    EXPECT_LE(wall->description.size(), utf8::PAGE_TEXT_CAP);
    EXPECT_TRUE(wall->description.ends_with(utf8::ELLIPSIS));
    // Without the ellipsis, what remains must be a whole number of three-byte characters. The cut
    // may therefore fall a byte or two short of the cap, which is why the size above is checked
    // with "at most" and not "equal".
    EXPECT_EQ((wall->description.size() - 3) % 3, 0u) << "cut between characters";
    EXPECT_EQ(wall->object_type, "ot");
    EXPECT_EQ(s->entity(2)->name, "Wall-2");
}

// Sorts one small file's records three ways. Walls, the wall type, the surface style and the unit
// become entities; relationships, the styled item, vendor records, the placement and the product
// shape are listed by type. The property set, its value and the point appear in neither list.
TEST(NativeStore, WhichRecordsAreEntitiesAndWhichAreListedByType) {
    const TempModel model("select.ifc",
                          step_file("#1=IFCWALL('w1',$,IFCLABEL('Wall-1'),'d','ot',$,$,$,$);\n"
                                    "#2=IFCWALL('w2',$,'Wall-2',$,$,$,#20,$,$);\n"
                                    "#3=IFCPROPERTYSET('p',$,'Pset',$,(#4));\n"
                                    "#4=IFCPROPERTYSINGLEVALUE('a',$,IFCLABEL('x'),$);\n"
                                    "#5=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#1),#3);\n"
                                    "#6=IFCSTYLEDITEM(#7,(#8),$);\n"
                                    "#7=IFCCARTESIANPOINT((0.,0.,0.));\n"
                                    "#8=IFCSURFACESTYLE('s',.BOTH.,());\n"
                                    "#9=XVENDORTHING('v',$,'n');\n"
                                    "#10=IFCLOCALPLACEMENT($,$);\n"
                                    "#11=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
                                    "#12=IFCWALLTYPE('t',$,'T',$,$,$,$,$,$,.NOTDEFINED.);\n"
                                    "#13=XVENDORTHING('v2',$,'m');\n"
                                    "#14=IFCWALL('w3',$,'Wall-3',$,$,$,*,$,$);\n"
                                    "#20=IFCPRODUCTDEFINITIONSHAPE($,$,());\n"));
    const auto s = store_of(model.path());
    ASSERT_TRUE(s);
    // Compared as a list and not as a set, so the order of the entities is checked as well.
    std::vector<std::uint32_t> ids;
    for (const auto& e : s->entities) ids.push_back(e.id);
    // File order; property records, points, placements and vendor records are no entities.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 8, 11, 12, 14}));
    EXPECT_EQ(s->entity(1)->name, "Wall-1") << "the typed value's text, without its wrapper";
    EXPECT_EQ(s->entity(1)->description, "d");
    EXPECT_EQ(s->entity(1)->object_type, "ot");
    EXPECT_EQ(s->entity(1)->flags, 0) << "Representation $";
    // The flag follows the seventh attribute: #2 refers to #20 there and gets 1, while both $ and
    // * count as no representation.
    EXPECT_EQ(s->entity(2)->flags, 1);
    EXPECT_EQ(s->entity(14)->flags, 0) << "Representation *";
    EXPECT_EQ(s->entity(8)->type_name, "IfcSurfaceStyle");
    EXPECT_EQ(s->entity(8)->global_id, "s") << "attribute 0 whatever the type";
    EXPECT_EQ(s->entity(8)->description, "") << "no IfcRoot: no Description";
    EXPECT_EQ(s->entity(12)->type_name, "IfcWallType");

    // The keywords come in the order of their first record (#5, #6, #9, #10, #20), not
    // alphabetically. #13 joins the list that #9 opened.
    std::vector<std::string> keywords;
    for (const auto& [k, list] : s->by_type) keywords.push_back(k);
    EXPECT_EQ(keywords, (std::vector<std::string>{"IFCRELDEFINESBYPROPERTIES", "IFCSTYLEDITEM",
                                                  "XVENDORTHING", "IFCLOCALPLACEMENT",
                                                  "IFCPRODUCTDEFINITIONSHAPE"}));
    EXPECT_EQ(*s->type_ids("XVENDORTHING"), (std::vector<std::uint32_t>{9, 13}));
    EXPECT_EQ(s->project, 0u);
    // #11 does declare metres, but no project leads to it, so the unit is not picked up from the
    // stray record.
    EXPECT_EQ(s->unit, 0.0) << "no project: the unit is unknown";
    // Relationship #5 ties wall #1 to set #3. The map names the set even though it is neither an
    // entity nor listed by type.
    EXPECT_EQ(s->maps[1].at(1), std::vector<std::uint32_t>{3});
}

// The slice runs from the start of the text through the first "ENDSEC;" that follows "HEADER;".
// When there is none within the first 64 KiB, it is those 64 KiB, or the whole text if that is
// shorter.
TEST(NativeStore, HeaderSliceBounds) {
    const std::string plain = step_file("#1=IFCWALL('w',$,$,$,$,$,$,$,$);\n");
    // The + 7 is the length of "ENDSEC;", which belongs to the slice. In this text the first match
    // is the header's own end.
    EXPECT_EQ(native_store::header_slice(plain), plain.substr(0, plain.find("ENDSEC;") + 7));
    const std::string no_header = "ISO-10303-21;\nDATA;\n#1=IFCWALL();\nENDSEC;\n";
    // The "ENDSEC;" here closes the data section; with no "HEADER;" before it, it does not count
    // and the whole text comes back.
    EXPECT_EQ(native_store::header_slice(no_header), no_header);
    // "ENDSEC;" beyond the first 64 KiB does not count: exactly 65,536 bytes.
    const std::string long_header =
        "ISO-10303-21;\nHEADER;\n/*" + std::string(70000, 'x') + "*/\nENDSEC;\nDATA;\n";
    EXPECT_EQ(native_store::header_slice(long_header).size(), 65536u);
    // "ENDSEC;" before "HEADER;" is not the header's end.
    const std::string early = "ENDSEC;HEADER;x";
    EXPECT_EQ(native_store::header_slice(early), early);
    EXPECT_EQ(native_store::header_slice("ISO"), "ISO");
}

// One small file covers the rules together: several definitions in one relationship, repeats, ends
// that are missing or of the wrong shape, and two projects. The edges and the per-object maps are
// built from the same records but treat repeats differently, so both are checked.
TEST(NativeStore, RelationshipEdgesAndMaps) {
    // Records out of id order; #60 and #50 both give #1 the material #30.
    const std::string data = "#2=IFCPROJECT('p',$,$,$,$,$,$,$,$);\n"
                             "#3=IFCPROJECT('q',$,$,$,$,$,$,$,$);\n"
                             "#10=IFCPROPERTYSET('a',$,$,$,());\n"
                             "#11=IFCPROPERTYSET('b',$,$,$,());\n"
                             "#12=IFCELEMENTQUANTITY('c',$,$,$,$,());\n"
                             "#13=IFCPROPERTYDEFINITION('d',$,$,$);\n"
                             "#40=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#1,#5),(#10,#11,#12));\n"
                             "#41=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#1),#13);\n"
                             "#60=IFCRELASSOCIATESMATERIAL('m',$,$,$,(#1),#30);\n"
                             "#50=IFCRELASSOCIATESMATERIAL('m',$,$,$,(#1),#30);\n"
                             "#70=IFCRELASSOCIATESCLASSIFICATION('k',$,$,$,(#1),#31);\n"
                             "#71=IFCRELASSOCIATESCLASSIFICATION('k',$,$,$,(#1,#1),#31);\n"
                             "#72=IFCRELASSOCIATESDOCUMENT('k',$,$,$,(#5),#32);\n"
                             "#80=IFCRELNESTS('n',$,$,$,#1,(#5,#6));\n"
                             "#81=IFCRELAGGREGATES('n',$,$,$,#1,$);\n"
                             "#82=IFCRELAGGREGATES('n',$,$,$,#1,('x',3));\n"
                             "#83=IFCRELAGGREGATES('n',$,$,$,(#1),(#5));\n"
                             "#84=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#5,#6,#5),#1);\n"
                             "#85=IFCRELDEFINESBYTYPE('t',$,$,$,(#5),#1);\n"
                             "#86=IFCRELVOIDSELEMENT('v',$,$,$,#1,#7);\n";
    const auto rel = native_store::relationship_edges(step_file(data));
    // Of the two projects, #2 and #3, the first is the one reported.
    EXPECT_EQ(rel.project_id, 2u);
    using Ids = std::vector<std::uint32_t>;
    // Copied into a map so that the comparison does not depend on the order of the edges. The key
    // is source, kind and relationship, the value the list of targets.
    std::map<std::tuple<std::uint32_t, int, std::uint32_t>, Ids> edges;
    for (const auto& [k, to] : rel.edges) edges[{k.from, k.kind, k.relationship}] = to;
    // #40 names three definitions for #1 and #5, so it gives three groups, each from a definition
    // to {1, 5}. The one IFCRELNESTS, #80, gives two groups, of kinds 2 and 3. Repeated targets
    // stay, as in {5, 6, 5} for #84. #81 has $ for its targets, #82 a list without references and
    // #83 a list where one reference belongs, so none of them leaves an edge.
    const std::map<std::tuple<std::uint32_t, int, std::uint32_t>, Ids> expected{
        {{10, 10, 40}, {1, 5}}, {{11, 10, 40}, {1, 5}}, {{12, 10, 40}, {1, 5}},
        {{13, 10, 41}, {1}},    {{30, 20, 50}, {1}},    {{30, 20, 60}, {1}},
        {{31, 30, 70}, {1}},    {{31, 30, 71}, {1, 1}}, {{32, 31, 72}, {5}},
        {{1, 2, 80}, {5, 6}},   {{1, 3, 80}, {5, 6}},   {{1, 1, 84}, {5, 6, 5}},
        {{1, 11, 85}, {5}},     {{1, 42, 86}, {7}},
    };
    EXPECT_EQ(edges, expected);
    // The definition's type decides the map: the property sets #10 and #11 go here and the
    // quantity set #12 into quantities. #13 is of neither type, so it has an edge but appears in
    // neither map.
    EXPECT_EQ(rel.maps.properties.at(1), (Ids{10, 11}));
    EXPECT_EQ(rel.maps.properties.at(5), (Ids{10, 11}));
    EXPECT_EQ(rel.maps.quantities.at(1), Ids{12});
    EXPECT_EQ(rel.maps.materials.at(1), (Ids{30, 30})) << "repeats kept, in relationship order";
    // #31 reaches #1 three times, once through #70 and twice through #71, but is listed once.
    // Materials, by contrast, keep their repeats.
    EXPECT_EQ(rel.maps.classifications.at(1), Ids{31}) << "once";
    EXPECT_EQ(rel.maps.documents.at(5), Ids{32});
    // Only #1 and #5 have entries; an object without property sets gets no empty list.
    EXPECT_EQ(rel.maps.properties.size(), 2u);
}

// The payloads handed to the front end's readers as golden files: whole for the small models,
// as SHA-256 and size for the large one. QUOVIX_WRITE_GOLDEN=1 writes them afresh.
TEST(NativeStore, GoldenPayloads) {
    // `whole` chooses between storing the payload itself and storing one line with its digest and
    // size, which keeps the large model's golden file small.
    struct Golden {
        const char* model;
        bool whole;
    };
    const Golden goldens[] = {
        {"ISSUE_044_test_IFCCOMPOSITEPROFILEDEF.ifc", true},
        {"IfcOpenHouse_IFC4.ifc", true},
        {"ISSUE_021_Mini Project.ifc", false},
    };
    // Points into the source tree, so a writing run changes the golden files there directly.
    const fs::path dir =
        fs::path(tessik::test::paths::source_dir) / "desktop/tests/golden/native_store";
    // Only the variable's presence counts: setting it to 0 also rewrites the files.
    const bool write = std::getenv("QUOVIX_WRITE_GOLDEN") != nullptr;
    for (const Golden& g : goldens) {
        const auto path = real_model(g.model);
        // Skipping leaves the whole test and not just this round, so the models after a missing
        // one are not checked.
        if (!fs::exists(path)) GTEST_SKIP() << "no sample models";
        auto model = native_model::acquire(path.string());
        ASSERT_TRUE(model) << model.error();
        const auto payload = native_store::store_payload(**model);
        native_model::native_model_close(path.string());
        const std::string stem = fs::path(g.model).stem().string();
        const std::string digest = sha256_and_size(payload);
        // For example "IfcOpenHouse_IFC4.qvst" for a whole payload and "ISSUE_021_Mini
        // Project.qvst.sha256" for a digest.
        const fs::path file = dir / (stem + (g.whole ? ".qvst" : ".qvst.sha256"));
        if (write) {
            fs::create_directories(dir);
            std::ofstream out(file, std::ios::binary);
            if (g.whole)
                out.write(reinterpret_cast<const char*>(payload.data()),
                          static_cast<std::streamsize>(payload.size()));
            else
                out << digest << "\n";
            // A writing run compares nothing; it takes a second run without the variable to check
            // the files.
            continue;
        }
        const std::string golden = read_file(file);
        // An absent golden file reads as empty, so it fails here with its path and not as a
        // mismatch further down.
        ASSERT_FALSE(golden.empty()) << file;
        // Compared with == inside EXPECT_TRUE, so that a mismatch does not print two binary
        // payloads. The digest line is short enough for EXPECT_EQ, and its line break must match
        // the one written above.
        if (g.whole)
            EXPECT_TRUE(golden == std::string(payload.begin(), payload.end())) << g.model;
        else
            EXPECT_EQ(golden, digest + "\n") << g.model;
    }
}

} // namespace
} // namespace quovix
