// Entity text and reference closures: the records of given ids, and of everything they reach,
// as the front end adds them to its sparse copy of a file; and the cap that refuses a reply too
// large to send instead of cutting it short.

#include "models/native_model/native_model.hpp"
#include "models/native_query/closure.hpp"
#include "models/native_query/entity_text.hpp"
#include "../support/native_store_reader.hpp"
#include "../support/shared_paths.hpp"

#include <gtest/gtest.h>
#include <tessik/core/parser/scanner.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <numeric>

namespace quovix {
namespace {

namespace fs = std::filesystem;
namespace nq = native_query;
using test_support::read_entity_text;

// A sample that may be absent from a checkout; the tests using it check for the file and skip. The
// ids, counts and byte sums they expect belong to this exact file.
const fs::path kIssue044 =
    test_support::shared_ifc_dir() / "real-models" / "ISSUE_044_test_IFCCOMPOSITEPROFILEDEF.ifc";

// Lowers the payload cap for one test.
class ScopedCap {
public:
    // set_payload_cap returns the cap it replaces, which the destructor puts back. Scopes may
    // nest, since the inner one ends first and restores the outer one's value.
    explicit ScopedCap(std::uint64_t cap) : old_(nq::set_payload_cap(cap)) {}
    ~ScopedCap() { nq::set_payload_cap(old_); }

private:
    std::uint64_t old_;
};

// The model of a file, acquired for one test and released after it.
class Opened {
public:
    // A constructor cannot use ASSERT, so a failed open is only recorded and model_ stays empty.
    // model() may be called only after a successful open.
    explicit Opened(std::string path) : path_(std::move(path)) {
        auto model = native_model::acquire(path_);
        EXPECT_TRUE(model) << model.error();
        if (model) model_ = *model;
    }
    // The path is closed first; the share in model_ is released afterwards, when the members are
    // destroyed.
    ~Opened() { native_model::native_model_close(path_); }
    const native_model::NativeModel& model() const { return *model_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    native_model::ModelShare model_;
};

// A file that lasts as long as the object. Declare it before the Opened that reads it: locals are
// destroyed in reverse order, so the model is closed before the file is removed.
class TempFile {
public:
    // The process id in the name keeps test programs running side by side from overwriting each
    // other's files.
    TempFile(const std::string& name, const std::string& text)
        : path_(fs::temp_directory_path() /
                ("quovix-closure-" + std::to_string(::getpid()) + "-" + name)) {
        // The stream is a temporary, so the text is flushed and the file closed by the end of this
        // statement, before anything opens it.
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~TempFile() {
        // With an error code, remove does not throw, which matters in a destructor.
        std::error_code ec;
        fs::remove(path_, ec);
    }
    std::string path() const { return path_.string(); }

private:
    fs::path path_;
};

// Keeps the order and repeats of the reply, so comparisons check the sequence as well as the set.
std::vector<std::uint32_t> ids_of(const std::vector<test_support::TextRecord>& records) {
    std::vector<std::uint32_t> out;
    for (const auto& r : records) out.push_back(r.id);
    return out;
}

// Adds up the record text alone, without the ids, offsets or keywords sent with it. This is the
// sum the payload cap is compared with.
std::size_t record_bytes(const std::vector<test_support::TextRecord>& records) {
    return std::accumulate(records.begin(), records.end(), std::size_t{0},
                           [](std::size_t n, const auto& r) { return n + r.bytes.size(); });
}

TEST(NativeEntityText, RepeatsKeptAndMissingIdsLeftOut) {
    if (!fs::exists(kIssue044)) GTEST_SKIP() << "no sample models";
    Opened opened(kIssue044.string());
    // Id 5 is asked for twice and must come back twice. The file has no #999999, which is dropped
    // without failing the whole call.
    const std::vector<std::uint32_t> ids{5, 5, 999999};
    auto payload = nq::native_entity_text(opened.path(), ids);
    ASSERT_TRUE(payload) << payload.error();
    const auto records = read_entity_text(*payload);
    ASSERT_TRUE(records);
    ASSERT_EQ(ids_of(*records), (std::vector<std::uint32_t>{5, 5}));
    const auto span = opened.model().span(5);
    ASSERT_TRUE(span);
    for (const auto& r : *records) {
        EXPECT_EQ(r.offset, span->start);
        // The text must be the file's own bytes at the span the model reports, not a rewritten
        // record.
        EXPECT_EQ(r.bytes, opened.model().bytes().substr(span->start, span->end - span->start));
        EXPECT_TRUE(r.bytes.starts_with("#5=")) << r.bytes;
        EXPECT_FALSE(r.keyword.empty());
        EXPECT_NE(r.bytes.find(r.keyword), std::string::npos);
    }
}

TEST(NativeEntityClosure, WallWithoutAndWithGeometry) {
    if (!fs::exists(kIssue044)) GTEST_SKIP() << "no sample models";
    Opened opened(kIssue044.string());
    const std::vector<std::uint32_t> wall{280};

    auto plain = nq::native_entity_closure(opened.path(), wall, false);
    ASSERT_TRUE(plain) << plain.error();
    const auto p = read_entity_text(*plain);
    ASSERT_TRUE(p);
    // The root comes first and the rest in the order the walk reaches them, nearest references
    // before further ones.
    EXPECT_EQ(ids_of(*p), (std::vector<std::uint32_t>{280, 32, 27, 31, 9, 20, 30, 1, 5, 14, 16}));
    EXPECT_EQ(record_bytes(*p), 1103u);

    auto full = nq::native_entity_closure(opened.path(), wall, true);
    ASSERT_TRUE(full) << full.error();
    const auto f = read_entity_text(*full);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size(), 43u);
    EXPECT_EQ(record_bytes(*f), 2373u);
    const auto ids = ids_of(*f);
    // These two ids show what the geometry flag adds: they must be in the full closure and missing
    // from the plain one.
    for (const std::uint32_t id : {254u, 275u}) {
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
        const auto in_plain = ids_of(*p);
        EXPECT_EQ(std::find(in_plain.begin(), in_plain.end(), id), in_plain.end()) << id;
    }
}

TEST(NativeEntityClosure, OverTheCapIsRefusedWhole) {
    if (!fs::exists(kIssue044)) GTEST_SKIP() << "no sample models";
    Opened opened(kIssue044.string());
    // The default cap is 256 MiB: 256 * 1024 * 1024 = 268435456. The text starts with a fixed code
    // and names the cap in force, so it changes with ScopedCap.
    EXPECT_EQ(nq::too_large_error(nq::PAYLOAD_CAP), "TOO_LARGE: closure over 268435456 bytes");
    ScopedCap cap(1000);
    // This wall's plain closure is 1,103 bytes, just over the lowered cap. The reply must be an
    // error, not the first records that would fit.
    const std::vector<std::uint32_t> wall{280};
    auto closure = nq::native_entity_closure(opened.path(), wall, false);
    ASSERT_FALSE(closure);
    EXPECT_EQ(closure.error(), "TOO_LARGE: closure over 1000 bytes");
    // Entity text counts the same record bytes: 1,103 of them cross the cap, 1,000 do not.
    auto ids = nq::closure_ids(opened.model(), wall, false);
    ASSERT_FALSE(ids);
    {
        // A closure of exactly the cap's size is accepted; only going over it is refused. The cap
        // returns to 1000 at the end of this block, which the check on repeated ids relies on.
        ScopedCap exact(1103);
        auto within = nq::closure_ids(opened.model(), wall, false);
        ASSERT_TRUE(within) << within.error();
        auto text = nq::native_entity_text(opened.path(), *within);
        EXPECT_TRUE(text);
    }
    // Entity text sends repeats, so each of the 20 copies counts towards the cap although they are
    // all the same record.
    const std::vector<std::uint32_t> many(20, 280);
    auto text = nq::native_entity_text(opened.path(), many);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "TOO_LARGE: closure over 1000 bytes");
}

TEST(NativeEntityClosure, WalkRulesOnASmallFile) {
    // #1 a wall (root) naming its history #2, a storey #3 reached by reference (sent, not
    // followed: #4 behind it stays out), a placement #5 (geometry), and a string naming #6.
    const TempFile file("walk.ifc",
                        "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
                        "#1=IFCWALL('g',#2,'see #6 and ''#6''',$,$,#5,$,$,$);\n"
                        "#2=IFCOWNERHISTORY(#7,$,$,$,$,$,$,0);\n"
                        "#3=IFCBUILDINGSTOREY('s',#2,$,$,$,#4,$,$,$,$);\n"
                        "#4=IFCLOCALPLACEMENT($,#8);\n"
                        "#5=IFCLOCALPLACEMENT($,#8);\n"
                        "#6=IFCPERSON($,$,$,$,$,$,$,$);\n"
                        "#7=IFCPERSONANDORGANIZATION(#6,#9,$);\n"
                        "#8=IFCAXIS2PLACEMENT3D(#10,$,$);\n"
                        "#9=XVENDORTHING(#3,#99999999999,#);\n"
                        "#10=IFCCARTESIANPOINT((0.,0.,0.));\n"
                        "ENDSEC;\nEND-ISO-10303-21;\n");
    Opened opened(file.path());
    // The same root given twice yields one record: unlike entity text, a closure lists an id once.
    const std::vector<std::uint32_t> roots{1, 1};
    auto plain = nq::closure_ids(opened.model(), roots, false);
    ASSERT_TRUE(plain) << plain.error();
    // #6 comes only through #7 (the string's "#6" is not a reference); the unknown #9 is
    // followed to the storey #3, which is sent but not followed.
    EXPECT_EQ(*plain, (std::vector<std::uint32_t>{1, 2, 7, 6, 9, 3}));
    auto geometry = nq::closure_ids(opened.model(), roots, true);
    ASSERT_TRUE(geometry) << geometry.error();
    // The walk goes level by level: #1 gives 2 and 5, these give 7 and 8, then come 6, 9 and 10,
    // and last 3. Without geometry #5 is not entered, which also keeps out #8 and #10 behind it.
    EXPECT_EQ(*geometry, (std::vector<std::uint32_t>{1, 2, 5, 7, 8, 6, 9, 10, 3}));
    // A product given as a root is followed.
    const std::vector<std::uint32_t> storey{3};
    // The rule that stops at a product applies to references, not to roots. Here #3 is followed to
    // #4, and so to #8 and #10. The reference from #9 back to #3 adds nothing, as #3 is already
    // listed.
    EXPECT_EQ(*nq::closure_ids(opened.model(), storey, true),
              (std::vector<std::uint32_t>{3, 2, 4, 7, 8, 6, 9, 10}));
}

// The class of a keyword decides what the walk does on meeting a reference: Geometry is entered
// only on request, Leaf is sent without its own references, and Follow is sent and walked on.
// Unknown and empty keywords fall under Follow, so vendor records keep what they refer to.
TEST(NativeEntityClosure, KeywordClasses) {
    struct Case {
        const char* keyword;
        nq::Walk walk;
    };
    const Case cases[] = {
        {"IFCCARTESIANPOINT", nq::Walk::Geometry},
        {"IFCSHAPEREPRESENTATION", nq::Walk::Geometry},
        {"IFCPRODUCTDEFINITIONSHAPE", nq::Walk::Geometry},
        {"IFCREPRESENTATIONMAP", nq::Walk::Geometry},
        {"IFCLOCALPLACEMENT", nq::Walk::Geometry},
        {"IFCGEOMETRICREPRESENTATIONSUBCONTEXT", nq::Walk::Geometry},
        {"IFCSTYLEDITEM", nq::Walk::Geometry},
        {"IFCWALL", nq::Walk::Leaf},
        {"IFCBUILDINGSTOREY", nq::Walk::Leaf},
        {"IFCOWNERHISTORY", nq::Walk::Follow},
        {"IFCPROPERTYSET", nq::Walk::Follow},
        {"XVENDORTHING", nq::Walk::Follow},
        {"", nq::Walk::Follow},
    };
    for (const Case& c : cases) EXPECT_EQ(nq::walk_class(c.keyword), c.walk) << c.keyword;
}

TEST(NativeEntityClosure, NotOpenIsAnError) {
    const std::vector<std::uint32_t> ids{1};
    auto text = nq::native_entity_text("/nowhere/never-opened.ifc", ids);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "native model not open: /nowhere/never-opened.ifc");
    auto closure = nq::native_entity_closure("/nowhere/never-opened.ifc", ids, true);
    ASSERT_FALSE(closure);
    EXPECT_EQ(closure.error(), "native model not open: /nowhere/never-opened.ifc");
    // The count covers the whole process, so this also depends on earlier tests having closed
    // their models.
    EXPECT_EQ(native_model::open_count(), 0u) << "nothing is opened by a read";
}

// The keyword read from a record alone is the one the scanner finds for it in the whole file.
TEST(NativeEntityText, RecordKeywordsAgreeWithTheFileScan) {
    // The records vary in spacing, line breaks, comments and letter case, and the keyword must
    // come back as spelled. The last three have no single keyword to report: a complex record made
    // of several parts, one without an id number, and empty text.
    const std::pair<const char*, const char*> cases[] = {
        {"#5=IFCWALL('a');", "IFCWALL"},
        {"#5 = IFCWALL ('a');", "IFCWALL"},
        {"#5=\nIFCWALL(\n'a');", "IFCWALL"},
        {"#5=/* c */IFCWALL('a');", "IFCWALL"},
        {"#5=ifcWall('a');", "ifcWall"},
        {"#5=IFC_X2('a');", "IFC_X2"},
        {"#5=(IFCA()IFCB());", ""},
        {"#=IFCWALL();", ""},
        {"", ""},
    };
    for (const auto& [record, keyword] : cases) {
        namespace parser = tessik::core::parser;
        const std::string_view r(record);
        parser::EntityScanner scanner(r, 0);
        const auto first = scanner.next_entity();
        // When the scanner finds no record its keyword counts as empty, so record_keyword must
        // return empty for such text too.
        const std::string_view scanned = first ? first->keyword : std::string_view();
        EXPECT_EQ(nq::record_keyword(r), scanned) << record;
        // For an empty expected keyword, agreement with the scanner is the only check made.
        if (std::string_view(keyword) != "") {
            EXPECT_EQ(nq::record_keyword(r), keyword) << record;
        }
    }
    const auto file = test_support::shared_ifc_dir() / "real-models" / "ISSUE_021_Mini Project.ifc";
    if (!fs::exists(file)) GTEST_SKIP() << "no sample models";
    Opened opened(file.string());
    const std::string_view bytes = opened.model().bytes();
    namespace parser = tessik::core::parser;
    // Scanning starts at the data section, so the header's records are not taken for entities.
    parser::EntityScanner scanner(bytes, parser::scanner_header::data_section_start(bytes));
    std::size_t n = 0;
    while (auto record = scanner.next_entity()) {
        const auto text = bytes.substr(record->start, record->end - record->start);
        // record_keyword sees only the record's own bytes, while the scanner had the whole file
        // around them. ASSERT stops at the first mismatch instead of printing one for every
        // record.
        ASSERT_EQ(nq::record_keyword(text), record->keyword) << text;
        ++n;
    }
    // Without this count the loop would pass even if the scanner stopped at once and compared
    // nothing.
    EXPECT_GT(n, 40000u);
}

TEST(NativeEntityClosure, SparseHugeIdsAreWalkedToo) {
    // Ids near four billion fit an unsigned 32-bit number but not a signed one, and they lie far
    // from #7. The two large records refer to each other, so the walk must remember visited ids in
    // order to end.
    const TempFile file("sparse.ifc", "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n"
                                      "#4000000000=IFCOWNERHISTORY(#7,#4000000001);\n"
                                      "#7=IFCPERSON($,$,$,$,$,$,$,$);\n"
                                      "#4000000001=IFCOWNERHISTORY(#4000000000,#7);\n"
                                      "ENDSEC;\nEND-ISO-10303-21;\n");
    Opened opened(file.path());
    const std::vector<std::uint32_t> roots{4000000000u};
    EXPECT_EQ(*nq::closure_ids(opened.model(), roots, false),
              (std::vector<std::uint32_t>{4000000000u, 7, 4000000001u}));
}

} // namespace
} // namespace quovix
