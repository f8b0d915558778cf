// The plain export of one model: whole, as a subset, with edits, and over the sample models.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tessik/core/guid.hpp"
#include "tessik/core/id_map.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/core/parser/tokenizer.hpp"
#include "tessik/export/step.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik::exporter;
using namespace tessik::exporter::step;
namespace core = tessik::core;

std::string core_placeholder(std::uint32_t id) {
    return tessik::core::guid::placeholder(id);
}

// Returns the text between the DATA line and the closing ENDSEC. The 7 is the length of
// "\nDATA;\n". An empty section gives "", while a file without the section gives a marker text, so
// the two cannot be confused in a comparison.
std::string data_section(const std::string& file) {
    const auto open = file.find("\nDATA;\n");
    const auto close = file.rfind("ENDSEC;\nEND-ISO-10303-21;\n");
    if (open == std::string::npos || close == std::string::npos) return "<no data section>";
    return file.substr(open + 7, close - open - 7);
}

// A failed export is reported with EXPECT, since ASSERT cannot be used in a function that returns
// a value. The caller then goes on with empty diagnostics, so its own checks may fail as well.
StepDiagnostics run(std::string_view source, const StepOptions& options = {}) {
    auto result = export_step_with_diagnostics(source, options);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
    return result ? std::move(*result) : StepDiagnostics{};
}

// `records` must bring its own line ends, because ENDSEC is appended directly after it. There is
// no FILE_NAME record, so the tests see the exporter's defaults for that one.
std::string model(std::string_view records) {
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('d'),'2;1');\nFILE_SCHEMA(('IFC4'));\n"
           "ENDSEC;\nDATA;\n" +
           std::string(records) + "ENDSEC;\nEND-ISO-10303-21;\n";
}

// No record here refers to another, so a subset rooted at #2 holds #2 alone. Slot 2, counted from
// zero, is the name 'w' of #2 and 's' of #3.
const std::string SMALL = model("#1=IFCPERSON($,$,'a',$,$,$,$,$);\n"
                                "#2=IFCWALL('0000000000000000000002',$,'w',$,$,$,$,$,$);\n"
                                "#3=IFCSLAB('0000000000000000000003',$,'s',$,$,$,$,$,$);\n");

TEST(PlainExport, DuplicateIdWritesTheLaterRecordOnceAtItsPlace) {
    const std::string file = model("#1=IFCA(1);\n#2=IFCB(2);\n#1=IFCC(3);\n");
    auto r = run(file);
    // The first #1 disappears and the later one keeps its own place, after #2, instead of moving
    // up to where the first one stood.
    EXPECT_EQ(data_section(r.output), "#2=IFCB(2);\n#1=IFCC(3);\n");
    EXPECT_EQ(r.stats.duplicate_ids, 1u);
    // This counts distinct ids: three records stand in the file, but two ids.
    EXPECT_EQ(r.stats.records_in_source, 2u);
    EXPECT_EQ(r.stats.records_written, 2u);
}

TEST(PlainExport, NothingBetweenRecordsIsWrittenAndLineBreaksInsideStay) {
    const std::string file =
        model("/* note */\r\n#1=IFCA('x',\r\n 2);\r\n\r\ngarbage\r\n#2=IFCB(#1);\r\n");
    auto r = run(file);
    // The CR LF inside #1 belongs to the record and is copied. The CR LF after each record does
    // not, and is replaced by a single line feed.
    EXPECT_EQ(data_section(r.output), "#1=IFCA('x',\r\n 2);\n#2=IFCB(#1);\n");
}

TEST(PlainExport, BadInputStillGivesHeaderAndTrailer) {
    // A fixed seed and wrapping 32-bit arithmetic give the same 4096 bytes on each run, so a
    // failure can be repeated. The top byte of each step is used.
    std::string noise;
    std::uint32_t x = 12345;
    for (int k = 0; k < 4096; ++k) {
        x = x * 1103515245u + 12345u;
        noise += static_cast<char>(x >> 24);
    }
    for (const std::string& source : {noise, std::string()}) {
        auto r = run(source);
        EXPECT_TRUE(r.output.starts_with("ISO-10303-21;\nHEADER;\n"));
        EXPECT_TRUE(r.output.ends_with("DATA;\nENDSEC;\nEND-ISO-10303-21;\n"));
        // Neither input names a schema, so the header falls back to IFC4.
        EXPECT_NE(r.output.find("FILE_SCHEMA(('IFC4'));"), std::string::npos);
    }
    // A truncated model writes the records it holds.
    const std::string cut = SMALL.substr(0, SMALL.find("#3=") + 10);
    // The ten characters counted from "#3=" are "#3=IFCSLAB", so the cut falls before the opening
    // bracket. That leaves #1 and #2 as the complete records.
    auto r = run(cut);
    EXPECT_EQ(r.stats.records_written, 2u);
    EXPECT_NE(r.output.find("\n#2=IFCWALL("), std::string::npos);
}

TEST(PlainExport, SchemaOptionOfTheSameFamilyKeepsTheSourceText) {
    const std::string file = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4X3_ADD2'));\nENDSEC;\n"
                             "DATA;\n#1=IFCA(1);\nENDSEC;\nEND-ISO-10303-21;\n";
    StepOptions o;
    // IFC4X3 and IFC4X3_ADD2 are one family, so nothing is converted and the source's more exact
    // identifier must not be replaced by the option's text.
    o.schema = "IFC4X3";
    EXPECT_NE(run(file, o).output.find("FILE_SCHEMA(('IFC4X3_ADD2'));"), std::string::npos);
}

TEST(PlainExport, ARecordTheTargetCannotHoldFailsTheExport) {
    StepOptions o;
    // The source is IFC4. #1 has a counterpart in IFC2X3 but the point list #2 has none, and that
    // one record is enough to fail the whole export instead of being dropped.
    o.schema = "IFC2X3";
    const std::string source =
        model("#1=IFCWALL('" + core_placeholder(1) + "',$,$,$,$,$,$,$,$);\n"
              "#2=IFCCARTESIANPOINTLIST3D(((0.,0.,0.)));\n");
    auto r = export_step_with_diagnostics(source, o);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, IoError::Kind::InvalidData);
    EXPECT_TRUE(r.error().message.starts_with("Cannot convert #2 (IFCCARTESIANPOINTLIST3D) to "
                                              "IFC2X3:"))
        << r.error().message;
    // The same source goes through with a target that knows the type, so the failure above comes
    // from the target schema and not from the records.
    o.schema = "IFC4X3";
    EXPECT_TRUE(export_step_with_diagnostics(source, o).has_value());
}

TEST(PlainExport, HeaderOptionsReachTheHeader) {
    StepOptions o;
    o.file_name = "out.ifc";
    o.timestamp = "2027-01-02T00:00:00";
    // The one application text fills two slots of FILE_NAME, the preprocessor and the originating
    // system, as the expected line shows with 'app' twice.
    o.application = "app";
    auto r = run(SMALL, o);
    EXPECT_NE(r.output.find("FILE_NAME('out.ifc','2027-01-02T00:00:00',(''),(''),'app','app','');"),
              std::string::npos)
        << r.output;
}

// Values that would close their slot or record and add a #9 of their own.
TEST(PlainExportEdits, InjectedValuesAreRefusedAndCounted) {
    const std::vector<std::string> values = {"'a\\S\\'');#9=IFCWALL(", "$);#9=IFCWALL(",
                                             "'a\n#9=IFCWALL($);'", "'a' /* c */"};
    StepOptions o;
    // Each value goes through all three edit routes, so each of the three counters below must
    // equal the number of values.
    for (const auto& v : values) {
        o.attribute_mutations.push_back({2, 2, v});
        o.property_mutations.push_back({2, "P", "N", v});
        o.copy_on_write.push_back({1, 2, 2, 4, v});
    }
    auto r = run(SMALL, o);
    EXPECT_EQ(r.stats.attribute_edits_failed, values.size());
    EXPECT_EQ(r.stats.property_edits_skipped, values.size());
    EXPECT_EQ(r.stats.copy_on_write_skipped, values.size());
    EXPECT_EQ(r.output.find("#9="), std::string::npos);
    // Counting refusals is not enough: the records must also come out exactly as they went in,
    // with no part of a refused value applied.
    EXPECT_EQ(data_section(r.output), data_section(SMALL));
}

TEST(PlainExportEdits, EditsOfRecordsNotWrittenAreCounted) {
    StepOptions o;
    // #2 refers to nothing, so the subset is #2 alone. Id 50 has no record, and the export still
    // succeeds.
    o.roots = std::vector<std::uint32_t>{2, 50};
    o.attribute_mutations = {{3, 2, "'gone'"}, {77, 0, "$"}, {2, 2, "'kept'"}, {2, 20, "$"}};
    o.property_mutations = {{50, "P", "N", "IFCLABEL('x')"}, {3, "P", "N", "IFCLABEL('x')"}};
    auto r = run(SMALL, o);
    // #3 is outside the subset and #77 has no record; slot 20 of #2 does not exist.
    EXPECT_EQ(r.stats.attribute_edits_failed, 3u);
    // Root #50 names no record: a set related to it would point at nothing.
    EXPECT_EQ(r.stats.property_edits_skipped, 2u);
    // The refused edit of slot 20 does not undo the accepted edit of slot 2 in the same record.
    EXPECT_EQ(data_section(r.output),
              "#2=IFCWALL('0000000000000000000002',$,'kept',$,$,$,$,$,$);\n");
}

TEST(PlainExportEdits, CopiesAndSetsTakeTheIdsAfterTheSource) {
    const std::string file = model("#1=IFCPROPERTYSINGLEVALUE('W',$,IFCREAL(1.),$);\n"
                                   "#2=IFCPROPERTYSET('0000000000000000000002',$,'A',$,(#1));\n"
                                   "#3=IFCPROPERTYSET('0000000000000000000003',$,'B',$,(#1));\n"
                                   "#4=IFCPROPERTYSET('0000000000000000000004',$,'C',$,(#1));\n"
                                   "#5=IFCWALL('0000000000000000000005',$,'w',$,$,$,$,$,$);\n");
    StepOptions o;
    // #2 and #3 each get their own copy of the shared property #1, while #4 has no mutation and
    // must still list #1 afterwards.
    o.copy_on_write = {{1, 2, 2, 4, "IFCREAL(2.)"}, {1, 3, 2, 4, "IFCREAL(3.)"}};
    // This edit of the shared record has to reach the copies too: #1, #6 and #7 all carry 'Width'
    // in the expected text.
    o.attribute_mutations = {{1, 0, "'Width'"}};
    o.property_mutations = {{5, "Pset_X", "Y", ".T."}};
    auto r = run(file, o);
    // New ids start at 6, one above the highest source id. Copies come first (#6, #7), then the
    // property #8, its set #9 and the relation #10. The order matters beyond the numbering,
    // because the placeholder GUIDs of #9 and #10 are made from their ids.
    EXPECT_EQ(data_section(r.output), "#1=IFCPROPERTYSINGLEVALUE('Width',$,IFCREAL(1.),$);\n"
                                      "#2=IFCPROPERTYSET('0000000000000000000002',$,'A',$,(#6));\n"
                                      "#3=IFCPROPERTYSET('0000000000000000000003',$,'B',$,(#7));\n"
                                      "#4=IFCPROPERTYSET('0000000000000000000004',$,'C',$,(#1));\n"
                                      "#5=IFCWALL('0000000000000000000005',$,'w',$,$,$,$,$,$);\n"
                                      "#6=IFCPROPERTYSINGLEVALUE('Width',$,IFCREAL(2.),$);\n"
                                      "#7=IFCPROPERTYSINGLEVALUE('Width',$,IFCREAL(3.),$);\n"
                                      "#8=IFCPROPERTYSINGLEVALUE('Y',$,.T.,$);\n"
                                      "#9=IFCPROPERTYSET('" +
                                          core_placeholder(9) +
                                          "',$,'Pset_X',$,(#8));\n"
                                          "#10=IFCRELDEFINESBYPROPERTIES('" +
                                          core_placeholder(10) + "',$,$,$,(#5),#9);\n");
    // Five source records, two copies, and three records for the new property.
    EXPECT_EQ(r.stats.records_written, 10u);
}

TEST(PlainExportEdits, NoIdLeftAfterTheLargestMeansNothingNew) {
    const std::string file =
        model("#1=IFCPROPERTYSINGLEVALUE('W',$,IFCREAL(1.),$);\n"
              "#2=IFCPROPERTYSET('0000000000000000000002',$,'A',$,(#1));\n"
              "#4294967295=IFCWALL('0000000000000000000005',$,$,$,$,$,$,$,$);\n");
    StepOptions o;
    // #4294967295 holds the largest 32-bit id, so no id follows it. The gap between #2 and that id
    // is not used for new records.
    o.copy_on_write = {{1, 2, 2, 4, "IFCREAL(2.)"}};
    o.property_mutations = {{2, "P", "A", "1"}, {2, "P", "B", "2"}};
    auto r = run(file, o);
    EXPECT_EQ(r.stats.copy_on_write_skipped, 1u);
    // The count is per mutation and not per group: A and B would share one set "P", yet both are
    // counted.
    EXPECT_EQ(r.stats.property_edits_skipped, 2u);
    // Running out of ids does not fail the export. The three source records are still written.
    EXPECT_EQ(r.stats.records_written, 3u);
}

// --- the sample models -------------------------------------------------------------------------

// The records a scan of the core reader finds, last record of each id, in file order.
std::vector<std::string_view> source_records(std::string_view file) {
    core::parser::EntityScanner scanner(file);
    std::vector<std::pair<std::uint32_t, std::string_view>> all;
    // Maps an id to the position in `all` of its latest record; each repeat overwrites the earlier
    // position.
    core::IdMap<std::size_t> last;
    while (auto e = scanner.next_entity()) {
        last[e->id] = all.size();
        all.emplace_back(e->id, file.substr(e->start, e->end - e->start));
    }
    // A record is kept if it is the last of its id. For ids 1, 2, 1 the map holds 1 at position 2
    // and 2 at position 1, so position 0 is dropped and the result is #2, #1. The views point into
    // `file`, which has to outlive them.
    std::vector<std::string_view> out;
    for (std::size_t k = 0; k < all.size(); ++k)
        if (last[all[k].first] == k) out.push_back(all[k].second);
    return out;
}

TEST(PlainExportSamples, EveryRecordIsCopiedByteForByteInFileOrder) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto files = tessik::test::shared_ifc_files("real-models");
    // Without this check an empty folder would pass, because the loop would compare nothing.
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        const std::string file = tessik::test::read_file(path);
        auto r = run(file);
        const auto records = source_records(file);
        std::string expected;
        for (std::string_view rec : records) {
            expected.append(rec);
            expected += '\n';
        }
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole data sections.
        EXPECT_TRUE(data_section(r.output) == expected) << "data section differs";
        EXPECT_EQ(r.stats.records_written, records.size());
        EXPECT_EQ(r.stats.records_in_source, records.size());
        // Records hold no line break in these models: no CR reaches the output.
        EXPECT_EQ(r.output.find('\r'), std::string::npos);
        // Nine lines surround the records: seven from ISO-10303-21 to DATA, then ENDSEC and
        // END-ISO-10303-21. The sum holds because each record of these models takes exactly one
        // line.
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'),
                  static_cast<std::ptrdiff_t>(records.size() + 9));
        // Nothing that changes between two runs, such as the current time, may reach the output.
        auto again = run(file);
        EXPECT_TRUE(again.output == r.output) << "a rerun gives other bytes";
        // A fixed number for one model also catches an error that the scan above and the export
        // might have in common.
        if (path.filename() == "example.ifc") {
            EXPECT_EQ(r.stats.records_in_source, 6490u);
            EXPECT_EQ(r.stats.records_written, 6490u);
        }
    }
}

// References found by the core's token parser, a reader that shares no code with the export's
// reference walk.
void collect_refs(const core::parser::tokenizer::Token& t, std::vector<std::uint32_t>& out) {
    using namespace core::parser::tokenizer;
    // References may sit at any depth, inside lists and typed values, so both are walked
    // recursively. For (#10,(#11,#10)) this appends 10, 11, 10; repeats are left for the caller to
    // drop.
    if (auto r = t.get_if<EntityRef>()) out.push_back(r->id);
    if (auto l = t.get_if<List>())
        for (const auto& i : l->items) collect_refs(i, out);
    if (auto v = t.get_if<TypedValue>())
        for (const auto& i : v->args) collect_refs(i, out);
}

TEST(PlainExportSamples, RootsWriteExactlyTheirClosure) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string file = tessik::test::read_file(tessik::test::shared_ifc_dir() /
                                                     "real-models/IfcOpenHouse_IFC4.ifc");
    ASSERT_FALSE(file.empty());
    core::IdMap<std::string_view> records;
    std::vector<std::uint32_t> order;
    for (std::string_view rec : source_records(file)) {
        auto parsed = core::parser::tokenizer::parse_entity(rec);
        ASSERT_TRUE(parsed.has_value()) << rec;
        // source_records gives one record for each id, so `order` holds no id twice and the
        // expected text below repeats no record.
        records[parsed->id] = rec;
        order.push_back(parsed->id);
    }
    core::IdSet closure;
    // The walk starts from #40 and follows references forward. Records that merely refer to #40
    // are not added.
    std::vector<std::uint32_t> work = {40};
    while (!work.empty()) {
        const auto id = work.back();
        work.pop_back();
        // An id that is already in the set is not expanded again, which also ends the walk when
        // records refer to each other in a circle.
        if (!closure.insert(id).second) continue;
        // `at` throws if a reference names no record, so this walk needs a model whose reachable
        // references all resolve. The parse result is used unchecked because the same text passed
        // the ASSERT above.
        auto parsed = core::parser::tokenizer::parse_entity(records.at(id));
        for (const auto& a : parsed->attributes) collect_refs(a, work);
    }
    // The expected text follows file order and not the order of the walk, since the export writes
    // a subset in file order.
    std::string expected;
    for (std::uint32_t id : order)
        if (closure.contains(id)) expected += std::string(records.at(id)) + "\n";

    StepOptions o;
    o.roots = std::vector<std::uint32_t>{40};
    auto r = run(file, o);
    // Guards the test itself: with a closure of only a few records the comparison below would
    // prove little.
    EXPECT_GT(closure.size(), 10u);
    EXPECT_EQ(data_section(r.output), expected);
    EXPECT_EQ(r.stats.records_written, closure.size());
    // The source count covers the whole file, not the subset.
    EXPECT_EQ(r.stats.records_in_source, 2885u);
}

TEST(PlainExportSamples, EmptyRootsWriteNoRecordAndSkipEveryProperty) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string file = tessik::test::read_file(tessik::test::shared_ifc_dir() /
                                                     "real-models/IfcOpenHouse_IFC4.ifc");
    StepOptions o;
    // An empty list is not the same as no list: unset roots write the whole model, empty roots
    // write nothing.
    o.roots = std::vector<std::uint32_t>{};
    o.property_mutations = {{40, "Pset_Test", "Note", "IFCLABEL('x')"}, {41, "P", "Q", "1"}};
    auto r = run(file, o);
    EXPECT_EQ(data_section(r.output), "");
    EXPECT_EQ(r.stats.records_written, 0u);
    // Both mutations are skipped because their target records are not written, and a relation to
    // them would point at nothing.
    EXPECT_EQ(r.stats.property_edits_skipped, 2u);
}

TEST(PlainExportSamples, PropertyMutationAddsThreeRecordsAfterTheHighestId) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string file = tessik::test::read_file(tessik::test::shared_ifc_dir() /
                                                     "real-models/IfcOpenHouse_IFC4.ifc");
    StepOptions o;
    // One property needs three records: the value, a set that lists it, and a relation that ties
    // the set to #40. The highest source id is 2885, so they get 2886, 2887 and 2888, in an order
    // where each new record refers only to earlier ones.
    o.property_mutations = {{40, "Pset_Test", "Note", "IFCLABEL('x')"}};
    auto r = run(file, o);
    const std::string tail = "#2886=IFCPROPERTYSINGLEVALUE('Note',$,IFCLABEL('x'),$);\n"
                             "#2887=IFCPROPERTYSET('" +
                             core_placeholder(2887) +
                             "',$,'Pset_Test',$,(#2886));\n"
                             "#2888=IFCRELDEFINESBYPROPERTIES('" +
                             core_placeholder(2888) +
                             "',$,$,$,(#40),#2887);\nENDSEC;\nEND-ISO-10303-21;\n";
    EXPECT_TRUE(r.output.ends_with(tail)) << r.output.substr(r.output.size() - 400);
    EXPECT_EQ(r.stats.records_written, 2885u + 3u);
    EXPECT_EQ(r.stats.property_edits_skipped, 0u);
}

} // namespace

namespace {

TEST(PlainExport, RootsCountReferencesPastTheIdRange) {
    // 4294967296 is one more than the largest 32-bit id, and 99999999999 is far above it. Neither
    // may wrap round to a smaller id and pull in a wrong record. #1 and #2 refer to each other, so
    // the walk has to cope with a circle as well.
    const std::string file = model("#1=IFCA(#2,#99999999999,'#3');\n#2=IFCB(#1,#4294967296);\n"
                                   "#3=IFCC(1);\n#4=IFCD(#1);\n");
    StepOptions o;
    o.roots = std::vector<std::uint32_t>{1, 70};
    auto r = run(file, o);
    // #3 is named only in a string and #4 only refers to the subset: neither is reached.
    EXPECT_EQ(data_section(r.output), "#1=IFCA(#2,#99999999999,'#3');\n#2=IFCB(#1,#4294967296);\n");
    // Such references are counted but not rewritten: both records appear above with their text
    // unchanged. The root 70, which has no record, is not part of this count.
    EXPECT_EQ(r.stats.oversized_references, 2u);
    EXPECT_EQ(r.stats.records_written, 2u);
}

} // namespace
