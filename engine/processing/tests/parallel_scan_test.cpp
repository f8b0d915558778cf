// The parallel index build and the chunked processing scan: the mode chosen by length and
// threads, chunk scans, and stitching that always gives the serial scan's map, counts, flag and
// scan output, with chunk bounds falling inside strings, comments and records, on fixtures and
// on every sample model.
#include <gtest/gtest.h>

#include <string>

#include "parallel_scan.hpp"
#include "processing_test_support.hpp"
#include "scan.hpp"
#include "tessik/core/decoder.hpp"
#include "test_support.hpp"

namespace tessik::processing::parallel_scan {
namespace {

void expect_same_as_serial(std::string_view bytes, std::size_t n, const std::string& what) {
    const BuildOutcome serial = build_serial(bytes);
    const BuildOutcome chunked = build_in_chunks(bytes, n);
    EXPECT_EQ(chunked.map, serial.map) << what << " in " << n << " chunks";
    EXPECT_EQ(chunked.oversized, serial.oversized) << what << " in " << n << " chunks";
    EXPECT_EQ(chunked.malformed, serial.malformed) << what << " in " << n << " chunks";
}

TEST(ParallelScan, ChoosesSerialOrChunksByLengthAndThreads) {
    struct Case {
        std::uint64_t length;
        std::size_t threads;
        std::size_t chunks;
    };
    const Case cases[] = {
        {8'388'607, 4, 1}, {8'388'608, 4, 4},     {8'388'608, 1, 1},
        {8'388'608, 0, 1}, {8'388'608, 16, 4},    {20'000'000, 8, 8},
        {5'000'000, 8, 1}, {1'000'000'000, 8, 8}, {9'000'000, 2, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chunk_count(c.length, c.threads), c.chunks) << c.length << " " << c.threads;
}

// The processing scan cuts more ranges than threads, but never ranges below 256 KiB, and scans
// serially where the index build does.
TEST(ParallelScan, ProcessingScanTakesSeveralStretchesPerThread) {
    struct Case {
        std::uint64_t length;
        std::size_t threads;
        std::size_t stretches;
    };
    const Case cases[] = {
        {8'388'607, 8, 1},   {8'388'608, 1, 1},   {8'388'608, 0, 1},      {8'388'608, 4, 16},
        {8'388'608, 16, 32}, {20'000'000, 8, 32}, {1'000'000'000, 8, 32}, {9'000'000, 2, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tessik::processing::stretch_count(c.length, c.threads), c.stretches)
            << c.length << " " << c.threads;
}

TEST(ParallelScan, ChunkScanStopsAtTheFirstRecordPastItsUpperBound) {
    const std::string bytes =
        test::ifc_file("#1=IFCWALL('a');\n#2=IFCWALL('b');\n#3=IFCWALL('c');\n");
    const std::size_t second = bytes.find("#2=");
    const std::size_t third = bytes.find("#3=");
    ShardScan shard = scan_shard_result(bytes, 0, second + 1, true);
    ASSERT_EQ(shard.scan.rows.size(), 2u);
    EXPECT_EQ(shard.scan.rows[1], (ChunkRow{second, 2, third - 1}));
    EXPECT_TRUE(shard.scan.reached_end);
    EXPECT_EQ(shard.scan.next_start, third);
    ASSERT_TRUE(shard.classes);
    EXPECT_EQ(*shard.classes, (std::vector<std::uint8_t>{128, 128}));
    // The last chunk runs out of records.
    ShardScan last = scan_shard_result(bytes, third, bytes.size(), false);
    EXPECT_FALSE(last.classes);
    ASSERT_EQ(last.scan.rows.size(), 1u);
    EXPECT_FALSE(last.scan.reached_end);
}

TEST(ParallelScan, ShardClassesByKeywordAndContent) {
    struct Case {
        const char* keyword;
        const char* record;
        std::uint8_t shard_class;
    };
    const Case cases[] = {
        {"IfcSite", "#1=IfcSite('g',$,$,$,$,$,$,$,$,$,$,$,$,$);", 3},
        {"IFCSITE", "#1=IFCSITE('g',$,$,$,$,$,$,$,$,$,$,$,$,$);", 3},
        {"IFCPROJECT", "#1=IFCPROJECT('g',$,$,$,$,$,$,$,$);", 2},
        {"IFCSTYLEDITEM", "#1=IFCSTYLEDITEM($,(),$);", 4},
        {"IFCRELDEFINESBYTYPE", "#1=IFCRELDEFINESBYTYPE('g',$,$,$,(),#2);", 12},
        {"IFCMAPPEDITEM", "#1=IFCMAPPEDITEM(#2,#3);", 11},
        {"IFCMATERIALLAYERSETUSAGE", "#1=IFCMATERIALLAYERSETUSAGE(#2,.AXIS2.,.POSITIVE.,0.);", 13},
        {"IFCBUILDING", "#1=IFCBUILDING('g',$,$,$,$,#5,#6,$,$,$,$,$);", 128},
        {"IFCWALLTYPE", "#1=IFCWALLTYPE('g',$,$,$,$,$,$,$,$,.STANDARD.);", 64},
        {"IFCWALL", "#1=IFCWALL('g',$,$,$,$,$,$,$,$);", 128},
        {"IFCBUILDINGSTOREY", "#1=IFCBUILDINGSTOREY('g',$,$,$,$,#5,#6,$,$,0.);", 128},
        {"IFCBUILDINGSTOREY", "#1=IFCBUILDINGSTOREY('g',$,$,$,$,#5,$,$,$,0.);", 0},
        {"IFCPROPERTYSINGLEVALUE", "#1=IFCPROPERTYSINGLEVALUE('a',$,$,$);", 0},
        {"IFCPROPERTYSET", "#1=IFCPROPERTYSET('g',$,'a',$,());", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shard_classes::classify_type_name_with_content(c.keyword, c.record),
                  c.shard_class)
            << c.record;
}

// Records whose text is made to straddle chunk bounds: a string holding a record-shaped text, a
// comment holding one, a record longer than a chunk, a repeated id and a truncated last record.
std::string tricky_file() {
    std::string data;
    for (int i = 1; i <= 40; ++i)
        data +=
            "#" + std::to_string(i) + "=IFCCARTESIANPOINT((" + std::to_string(i) + ".,0.,0.));\n";
    data += "#41=IFCLABEL('text #900=IFCWALL(\\'x\\',$,$);\n #901=IFCSLAB($); inside a string');\n";
    data += "/* a comment #902=IFCWALL('y'); with a record in it */\n";
    data += "#42=IFCPOLYLINE((";
    for (int i = 0; i < 200; ++i) data += "#" + std::to_string(i % 40 + 1) + ",";
    data += "#1));\n";
    data += "#7=IFCCARTESIANPOINT((7.,7.,7.));\n";
    for (int i = 43; i <= 60; ++i) data += "#" + std::to_string(i) + "=IFCDIRECTION((1.,0.,0.));\n";
    std::string bytes = test::ifc_file(data);
    // No ENDSEC: the last record is truncated.
    return bytes.substr(0, bytes.find("ENDSEC;\nEND-ISO")) + "#61=IFCWALL('never closed',";
}

// The chunked processing scan against the serial one: every job, prepass list, first record of
// a kind, mapped-item count and index entry, in the same order.
void expect_scan_same_as_serial(std::string_view bytes, std::size_t n, const std::string& what) {
    ProcessingRequest request;
    request.instancing = true;
    request.zone_properties = true;
    const auto run = [&](std::size_t chunks) {
        core::EntityDecoder decoder(bytes);
        IndexBuilder builder = IndexBuilder::for_length(bytes.size());
        ScanOutput out = scan_entities_in_chunks(bytes, request, decoder, &builder, true, chunks);
        return std::pair{std::move(out), std::move(builder).finish()};
    };
    const auto [serial, serial_index] = run(1);
    const auto [chunked, chunked_index] = run(n);
    const std::string where = what + " in " + std::to_string(n) + " chunks";
    ASSERT_EQ(chunked.jobs.size(), serial.jobs.size()) << where;
    for (std::size_t i = 0; i < serial.jobs.size(); ++i) {
        const EntityJob& a = chunked.jobs[i];
        const EntityJob& b = serial.jobs[i];
        EXPECT_TRUE(a.express_id == b.express_id && a.start == b.start && a.end == b.end &&
                    a.type.name() == b.type.name() && a.part == b.part)
            << where << ": job " << i << " is #" << a.express_id << ", not #" << b.express_id;
    }
    for (auto member :
         {&PrepassSpans::styled_items, &PrepassSpans::indexed_colour_maps,
          &PrepassSpans::material_definition_representations, &PrepassSpans::material_associations,
          &PrepassSpans::void_relations, &PrepassSpans::fill_relations, &PrepassSpans::aggregations,
          &PrepassSpans::type_relations})
        EXPECT_EQ(chunked.prepass.*member, serial.prepass.*member) << where;
    EXPECT_EQ(chunked.property_relation_spans, serial.property_relation_spans) << where;
    EXPECT_EQ(chunked.site_span, serial.site_span) << where;
    EXPECT_EQ(chunked.building_span, serial.building_span) << where;
    EXPECT_EQ(chunked.project_id, serial.project_id) << where;
    EXPECT_EQ(chunked.mapped_item_usage, serial.mapped_item_usage) << where;
    EXPECT_EQ(chunked.omitted_type_records, serial.omitted_type_records) << where;
    EXPECT_EQ(chunked.entity_count, serial.entity_count) << where;
    const BuildOutcome map = build_serial(bytes);
    for (const auto& [id, span] : map.map)
        EXPECT_EQ(chunked_index->lookup(id), std::optional{span}) << where << ": #" << id;
    // Record-shaped texts inside the fixtures' strings and comments are no records.
    for (std::uint32_t id : {900u, 901u, 902u})
        EXPECT_EQ(chunked_index->lookup(id), serial_index->lookup(id)) << where << ": #" << id;
}

// Products, a typed type object with maps, mapped items, prepass records and properties, with
// the same record-shaped texts in strings and comments as the index fixture.
std::string scan_fixture() {
    std::string data = "#1=IFCPROJECT('p',$,'P',$,$,$,$,$,$);\n"
                       "#2=IFCSITE('s',$,'S',$,$,$,$,$,$,$,$,$,$,$);\n"
                       "#3=IFCBUILDING('b',$,'B',$,$,$,$,$,$,$,$,$);\n";
    for (int i = 10; i < 60; ++i) {
        const std::string id = std::to_string(i);
        data += "#" + id + "=IFCWALL('w" + id + "',$,'#900=IFCWALL($);',$,$,$,#5,$,$);\n";
        if (i % 9 == 0) data += "/* #901=IFCSLAB($); */\n";
        if (i % 7 == 0)
            data += "#" + std::to_string(i + 100) + "=IFCMAPPEDITEM(#" +
                    std::to_string(300 + i % 3) + ",#4);\n";
        if (i % 11 == 0)
            data += "#" + std::to_string(i + 200) + "=IFCSTYLEDITEM(#" + id + ",(#6),$);\n";
    }
    data += "#70=IFCWALLTYPE('t',$,'T',$,$,$,(#300,#301),$,$,.STANDARD.);\n"
            "#71=IFCRELDEFINESBYTYPE('r',$,$,$,(#10),#72);\n"
            "#73=IFCRELVOIDSELEMENT('v',$,$,$,#10,#74);\n"
            "#75=IFCRELDEFINESBYPROPERTIES('d',$,$,$,(#10),#76);\n"
            "#2=IFCSITE('s2',$,'S',$,$,$,$,$,$,$,$,$,$,$);\n"
            "#1=IFCPROJECT('p2',$,'P',$,$,$,$,$,$);\n";
    return test::ifc_file(data);
}

TEST(ParallelEntityScan, ChunkedScanEqualsTheSerialScanForEveryChunkCount) {
    const std::string fixture = scan_fixture();
    ASSERT_EQ(build_serial(fixture).map.count(900), 0u);
    for (std::size_t n = 2; n <= 300; n += 7) expect_scan_same_as_serial(fixture, n, "fixture");
    const std::string tricky = tricky_file();
    for (std::size_t n = 2; n <= 200; n += 3) expect_scan_same_as_serial(tricky, n, "tricky");
}

TEST(ParallelEntityScan, SampleModelsScanAlikeInAnyChunkCount) {
    TESSIK_REQUIRE_SHARED_IFC();
    for (const char* folder : {"real-models", "samples-ifc4x3"}) {
        for (const auto& path : tessik::test::shared_ifc_files(folder)) {
            const std::string bytes = tessik::test::read_file(path);
            for (std::size_t n : {2u, 5u, 8u})
                expect_scan_same_as_serial(bytes, n, path.filename().string());
        }
    }
}

TEST(ParallelScan, StitchedMapEqualsTheSerialScanForEveryChunkCount) {
    const std::string bytes = tricky_file();
    const BuildOutcome serial = build_serial(bytes);
    EXPECT_TRUE(serial.malformed);
    EXPECT_FALSE(serial.map.contains(900));
    EXPECT_FALSE(serial.map.contains(902));
    EXPECT_EQ(serial.map.find(7)->second.start, bytes.find("#7=IFCCARTESIANPOINT((7.,7."));
    // Every chunk count up to one chunk per few bytes puts bounds inside every string, comment
    // and record of the file.
    for (std::size_t n = 2; n <= 400; ++n) expect_same_as_serial(bytes, n, "fixture");
}

// The file ends inside an open comment that holds record-shaped text: the serial scan stops
// there, and chunks that start inside it are not used.
TEST(ParallelScan, ChunksPastTheLastRecordTheSerialScanFindsAreIgnored) {
    std::string tail = "/* never closed\n";
    for (int i = 900; i < 960; ++i) tail += "#" + std::to_string(i) + "=IFCWALL($);\n";
    const std::string bytes =
        "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n#1=IFCWALL($);\n#2=IFCWALL($);\n" + tail;
    const BuildOutcome serial = build_serial(bytes);
    EXPECT_FALSE(serial.map.contains(930));
    for (std::size_t n = 2; n <= 60; ++n) expect_same_as_serial(bytes, n, "open comment");
}

TEST(ParallelScan, RecordLongerThanAChunkContributesNothingAndTheNextChunkStitches) {
    std::string big = "#2=IFCLABEL('";
    big += std::string(3000, 'x');
    big += "');\n";
    const std::string bytes = test::ifc_file("#1=IFCWALL($);\n" + big + "#3=IFCWALL($);\n");
    // Chunks of a few hundred bytes: several fall entirely inside record #2.
    for (std::size_t n : {4u, 8u, 11u, 16u}) expect_same_as_serial(bytes, n, "long record");
    EXPECT_EQ(build_in_chunks(bytes, 8).map.size(), 3u);
}

TEST(ParallelScan, SampleModelsGiveTheSerialMapInAnyChunkCount) {
    TESSIK_REQUIRE_SHARED_IFC();
    for (const char* folder : {"real-models", "samples-ifc4x3", "geometry-cases"}) {
        for (const auto& path : tessik::test::shared_ifc_files(folder)) {
            const std::string bytes = tessik::test::read_file(path);
            for (std::size_t n : {2u, 3u, 7u, 8u, 31u})
                expect_same_as_serial(bytes, n, path.filename().string());
        }
    }
}

// Past the serial limit, on the pool's own threads: quoted texts full of record-shaped text
// make several chunk starts fall out of step.
TEST(ParallelScan, NativeBuildOfALargeFileEqualsTheSerialScan) {
    std::string data;
    data.reserve(9u << 20);
    for (std::uint32_t id = 1; data.size() < (9u << 20); ++id) {
        if (id % 7 == 0)
            data += "#" + std::to_string(id) + "=IFCLABEL('#" + std::to_string(id + 1000000) +
                    "=IFCWALL($);\n" + std::string(700, 'q') + "');\n";
        else
            data += "#" + std::to_string(id) + "=IFCCARTESIANPOINT((1.,2.,3.));\n";
        if (id % 5000 == 0) data += "#1=IFCCARTESIANPOINT((0.,0.," + std::to_string(id) + ".));\n";
    }
    const std::string bytes = test::ifc_file(data);
    const BuildOutcome serial = build_serial(bytes);
    EXPECT_EQ(native::build(bytes), serial.map);
    for (std::size_t n : {2u, 4u, 5u, 8u}) expect_same_as_serial(bytes, n, "large file");
}

// Records that cannot be closed, placed so that chunk and stretch bounds fall inside, before and
// after each of them; the ones that never close run to the end of the file.
std::string points(int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i)
        out +=
            "#" + std::to_string(i) + "=IFCCARTESIANPOINT((" + std::to_string(i) + ".,0.,0.));\n";
    return out;
}

std::string repeated(std::string_view unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

struct UnclosedCase {
    const char* name;
    std::string bytes;
};

std::vector<UnclosedCase> unclosed_cases() {
    const std::string empty = test::ifc_file("");
    const std::string header = empty.substr(0, empty.find("ENDSEC;\nEND"));
    std::string interleaved, unescaped, oversized;
    for (int i = 1; i <= 40; ++i) {
        interleaved += points(i, i) + "#" + std::to_string(i + 100) + "=IFCWALL((1,2;\n";
        unescaped += points(i, i) + "#" + std::to_string(i + 100) + "=IFCLABEL('it's');\n";
        oversized += points(i, i) + "#9999999999" + std::to_string(i) + "=IFCWALL($);\n" +
                     (i % 4 == 0 ? "#" + std::to_string(i + 200) + "=IFCWALL(" : "");
    }
    return {
        {"records that never close, to the end of the file",
         header + points(1, 30) + repeated("#1=IFCWALL(", 200)},
        {"records that never close, then records",
         test::ifc_file(points(1, 20) + repeated("#1=IFCWALL(", 150) + "\n" + points(21, 40))},
        {"long unbalanced record, then records",
         test::ifc_file(points(1, 20) + "#21=IFCPOLYLINE((" + repeated("#5,", 300) + "\n" +
                        points(22, 40))},
        {"unbalanced records resumed after their '#'", test::ifc_file(interleaved)},
        {"string that never closes",
         test::ifc_file(points(1, 20) + "#21=IFCLABEL('open\n" + points(22, 50))},
        {"comment that never closes", test::ifc_file(points(1, 20) + "/* open\n" + points(22, 50))},
        {"unescaped quotes", test::ifc_file(unescaped)},
        {"ids above 32 bits among records that never close", test::ifc_file(oversized)},
    };
}

// The malformed-record and oversized-id reports of the chunked scans are the serial scan's,
// wherever the bounds fall.
TEST(ParallelScan, UnclosedRecordsAtRangeBoundsAreReportedAsTheSerialScanDoes) {
    for (const UnclosedCase& c : unclosed_cases()) {
        SCOPED_TRACE(c.name);
        const BuildOutcome serial = build_serial(c.bytes);
        EXPECT_TRUE(serial.malformed);
        const auto scan_report = [&](std::size_t chunks) {
            ProcessingRequest request;
            core::EntityDecoder decoder(c.bytes);
            IndexBuilder builder = IndexBuilder::for_length(c.bytes.size());
            testing::internal::CaptureStderr();
            (void)scan_entities_in_chunks(c.bytes, request, decoder, &builder, true, chunks);
            return testing::internal::GetCapturedStderr();
        };
        // The records the scan dropped, as it notes them for the products they hold.
        const auto dropped = [&](std::size_t chunks) {
            ProcessingRequest request;
            core::EntityDecoder decoder(c.bytes);
            IndexBuilder builder = IndexBuilder::for_length(c.bytes.size());
            testing::internal::CaptureStderr();
            const ScanOutput out =
                scan_entities_in_chunks(c.bytes, request, decoder, &builder, true, chunks);
            (void)testing::internal::GetCapturedStderr();
            EXPECT_TRUE(out.dropped_records);
            return out.dropped_starts;
        };
        const std::string serial_report = scan_report(1);
        const std::vector<std::size_t> serial_dropped = dropped(1);
        EXPECT_FALSE(serial_dropped.empty());
        EXPECT_NE(serial_report.find("dropped a record"), std::string::npos);
        for (std::size_t n = 2; n <= 160; n += 3) {
            expect_same_as_serial(c.bytes, n, c.name);
            expect_scan_same_as_serial(c.bytes, n, c.name);
            EXPECT_EQ(scan_report(n), serial_report) << n << " chunks";
            EXPECT_EQ(dropped(n), serial_dropped) << n << " chunks";
        }
    }
}

// A chunk inside a run of records that never close: its scan pauses at the first record head
// past its upper bound, and notes only the records of its own range, not those of the rest of
// the file.
TEST(ParallelScan, ChunkInsideANeverClosingTailStopsAtItsUpperBound) {
    const std::string unit = "#1=IFCWALL(";
    const std::string file = test::ifc_file("#1=IFCWALL($);\n");
    const std::string head = file.substr(0, file.find("ENDSEC;\nEND"));
    const std::string bytes = head + repeated(unit, 10000);
    // From inside the 100th record to just inside the 300th.
    const std::size_t lower = head.size() + 100 * unit.size() + 5;
    const std::size_t upper = head.size() + 300 * unit.size() + 5;
    const ChunkScan chunk = scan_range(bytes, lower, upper, [](const core::parser::ScannedEntity&) {
        ADD_FAILURE() << "no record in the range";
    });
    EXPECT_TRUE(chunk.reached_end);
    EXPECT_EQ(chunk.next_start, head.size() + 301 * unit.size());
    EXPECT_FALSE(chunk.first_start);
    EXPECT_EQ(chunk.malformed.size(), 200u);
    EXPECT_EQ(chunk.malformed.last(), std::optional<std::size_t>(head.size() + 300 * unit.size()));
    EXPECT_LE(chunk.malformed.first().size(), core::parser::NotedStarts::KEPT);
    for (std::size_t n : {2u, 3u, 8u, 33u}) {
        expect_same_as_serial(bytes, n, "never closing tail");
        expect_scan_same_as_serial(bytes, n, "never closing tail");
    }
}

TEST(ParallelScan, NativeBuildOfEmptyOrRecordlessBytesIsEmpty) {
    EXPECT_TRUE(native::build("").empty());
    EXPECT_TRUE(native::build(test::ifc_file("")).empty());
    const std::string bytes = test::ifc_file("#5=IFCWALL($);\n");
    EXPECT_EQ(native::build(bytes), build_serial(bytes).map);
}

} // namespace
} // namespace tessik::processing::parallel_scan
