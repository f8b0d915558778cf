// The processing scan: keyword classes, the index builder, admission of products and type
// objects, and the type-geometry plan.
#include <gtest/gtest.h>

#include <algorithm>

#include "processing_test_support.hpp"
#include "scan.hpp"
#include "type_admission.hpp"

namespace {

using namespace tessik::processing;
using tessik::processing::test::ifc_file;

// Feeds small models, written as text, to the entity scan and checks what comes out: the index,
// the job list, the relations set aside for later passes and the plan for geometry held by type
// objects. Most scan tests go through scan_text, which sizes an index builder by the byte length
// and hands it to scan_entities along with a decoder over the same bytes. The builder is also
// driven on its own: insert fills it, finish consumes it, and the resulting index answers lookups
// by id with a byte span.
ScanOutput scan_text(const std::string& bytes, const ProcessingRequest& request = {}) {
    tessik::core::EntityDecoder decoder(bytes);
    IndexBuilder builder = IndexBuilder::for_length(bytes.size());
    return scan_entities(bytes, request, decoder, &builder, true);
}

TEST(ScanClass, KeywordsInAnyCase) {
    // Matching ignores case but needs the whole stem: IFCPROPERT, one letter short of IFCPROPERTY,
    // is Other. IFCPROPERTYSET begins with IFCPROPERTY too and must still get its own class, so a
    // bare prefix test for properties would misplace it.
    const std::pair<const char*, ScanClass> cases[] = {
        {"IFCSTYLEDITEM", ScanClass::StyledItem},
        {"IfcSite", ScanClass::Site},
        {"ifcrelvoidselement", ScanClass::RelVoidsElement},
        {"IFCMATERIALLAYERSETUSAGE", ScanClass::MaterialLayerSet},
        {"IFCPROPERTYSET", ScanClass::PropertySet},
        {"IFCPROPERTYSINGLEVALUE", ScanClass::Property},
        {"IfcPropertyEnumeratedValue", ScanClass::Property},
        {"IFCPROPERTY", ScanClass::Property},
        {"IFCPROPERT", ScanClass::Other},
        {"IFCWALL", ScanClass::Other},
        {"IFCRELDEFINESBYPROPERTIES", ScanClass::RelDefinesByProperties},
    };
    for (const auto& [keyword, expected] : cases)
        EXPECT_EQ(scan_class::classify(keyword), expected) << keyword;
}

TEST(IndexBuilder, ModeByLengthAndLastRecordWins) {
    // Compact mode starts at exactly 32 MiB (33554432 bytes) and one byte less stays hashed. There
    // is an upper limit as well: a length of 4 GiB is not compact.
    EXPECT_TRUE(IndexBuilder::for_length(33554432).compact());
    EXPECT_FALSE(IndexBuilder::for_length(33554431).compact());
    EXPECT_FALSE(IndexBuilder::for_length(4ull << 30).compact());
    // One length for each mode, 1000 bytes for hashed and 40 MiB for compact, so both storage
    // forms must give the same answers.
    for (std::uint64_t length : {std::uint64_t{1000}, std::uint64_t{40} << 20}) {
        IndexBuilder b = IndexBuilder::for_length(length);
        // Ids arrive out of order and 7 comes twice. The later span (50, 60) must replace (10,
        // 20), and an id never inserted must give an empty result rather than a neighbour's span.
        b.insert(7, 10, 20);
        b.insert(3, 30, 40);
        b.insert(7, 50, 60);
        auto index = std::move(b).finish();
        ASSERT_EQ(index->lookup(7), (tessik::core::EntitySpan{50, 60})) << length;
        EXPECT_EQ(index->lookup(3), (tessik::core::EntitySpan{30, 40}));
        EXPECT_FALSE(index->lookup(4));
        EXPECT_EQ(index->kind() == 0, length == 1000);
    }
}

// A run's own hashed index gives way to the dense form with the same answers; a sparse one
// stays hashed, and a column index is left alone.
TEST(IndexBuilder, DensifiedKeepsEveryLookup) {
    IndexBuilder b = IndexBuilder::for_length(1000);
    for (std::uint32_t id = 1; id <= 50; ++id) b.insert(id, 20ull * id, 20ull * id + 15);
    // Id 9 already holds the span 180 to 195 from the loop, so this second insert checks that the
    // dense form carries over the replaced value, not the first one.
    b.insert(9, 5000, 5030);
    const auto hashed = std::move(b).finish();
    ASSERT_EQ(hashed->kind(), 0u);
    const auto dense = ProcessingIndex::densified(hashed);
    EXPECT_EQ(dense->kind(), 2u);
    // The range runs past both ends of the ids 1 to 50, so 0 and 51 to 60 check that a missing id
    // stays missing once the index is dense.
    for (std::uint32_t id = 0; id <= 60; ++id)
        EXPECT_EQ(dense->lookup(id), hashed->lookup(id)) << id;

    // Two ids spread over a range of 100000 are too sparse for the dense form. The input itself
    // must come back, which is why the comparison is between the two handles and not between
    // lookups.
    IndexBuilder sparse = IndexBuilder::for_length(1000);
    sparse.insert(1, 0, 10);
    sparse.insert(100000, 10, 20);
    const auto kept = std::move(sparse).finish();
    EXPECT_EQ(ProcessingIndex::densified(kept), kept);

    IndexBuilder compact = IndexBuilder::for_length(std::uint64_t{40} << 20);
    compact.insert(1, 0, 10);
    compact.insert(100000, 10, 20);
    const auto columnar = std::move(compact).finish();
    ASSERT_EQ(columnar->kind(), 1u);
    EXPECT_EQ(ProcessingIndex::densified(columnar), columnar);
}

// A 40 MiB file whose records average fewer than 50 bytes overruns the row budget: the builder
// turns hashed part-way and keeps every record from before and after the switch.
TEST(IndexBuilder, RowBudgetOverrunSwitchesToHashed) {
    const std::uint64_t length = std::uint64_t{40} << 20;
    IndexBuilder b = IndexBuilder::for_length(length);
    // 41943040 / 50 gives 838860, and the extra 1000 takes the count past the budget, to 839860
    // records. At 40 bytes apiece they cover about 33.6 million bytes, so the spans still lie
    // within the stated length.
    const std::uint32_t records = static_cast<std::uint32_t>(length / 50) + 1000;
    // The 40ull factor makes the offsets 64-bit before they are passed on. Ids start at 1 while i
    // starts at 0, hence i + 1 here and in the lookups below.
    for (std::uint32_t i = 0; i < records; ++i) b.insert(i + 1, i * 40ull, i * 40ull + 39);
    EXPECT_FALSE(b.compact());
    auto index = std::move(b).finish();
    EXPECT_EQ(index->kind(), 0u);
    for (std::uint32_t i : {0u, 5000u, records - 1})
        EXPECT_EQ(index->lookup(i + 1), (tessik::core::EntitySpan{i * 40ull, i * 40ull + 39}));
}

TEST(Admission, ProductsAndNonProducts) {
    const std::string bytes =
        ifc_file("#1=IFCPROJECT('0YvctVUKr0kugbFTf53O9L',$,'P',$,$,$,$,$,$);\n"
                 "#2=IFCWALL('1',$,$,$,$,$,#90,$,$);\n"
                 "#3=IFCRELAGGREGATES('2',$,$,$,#1,(#5));\n"
                 "#4=IFCPROPERTYSET('3',$,'P',$,());\n"
                 "#5=IfcBuildingStorey('4',$,$,$,$,$,$,$,$,$);\n"
                 "#6=IFCBUILDINGSTOREY('5',$,$,$,$,$,#91,$,$,$);\n"
                 "#7=IFCMAPPEDITEM(#20,#21);\n"
                 "#8=IFCOPENINGELEMENT('6',$,$,$,$,$,#92,$,$);\n"
                 "#9=IFCSPACE('7',$,$,$,$,$,#93,$,$,$,$);\n"
                 "#10=IFCRELVOIDSELEMENT('8',$,$,$,#2,#8);\n"
                 "#11=IFCSITE('9',$,$,$,$,$,#94,$,$,$,$,$,$,$);\n"
                 "#12=IFCSITE('10',$,$,$,$,$,#95,$,$,$,$,$,$,$);\n");
    const ScanOutput out = scan_text(bytes);
    std::vector<std::uint32_t> ids;
    for (const auto& j : out.jobs) ids.push_back(j.express_id);
    // A storey becomes a job only when it has a representation: #5 has $ in that place and is left
    // out, while #6 points at #91 and is kept. The project, the relations, the property set and
    // the mapped item give no job.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{2, 6, 8, 9, 11, 12}));
    EXPECT_EQ(out.entity_count, 12u);
    EXPECT_EQ(out.project_id, 1u);
    // Of the two sites the first in the file supplies the span, and the span starts at the
    // record's # sign. The check for a value comes first because the next line dereferences it.
    ASSERT_TRUE(out.site_span);
    EXPECT_EQ(bytes.substr(out.site_span->first, 4), "#11=");
    ASSERT_EQ(out.prepass.void_relations.size(), 1u);
    EXPECT_EQ(out.prepass.void_relations[0].id, 10u);
    EXPECT_EQ(out.prepass.aggregations.size(), 1u);
    // Index 2 is the opening #8, the third id in the list above, so this line depends on the job
    // order checked there.
    EXPECT_EQ(out.jobs[2].colour, (Rgba{1.0f, 0.42f, 0.29f, 0.4f}));
}

TEST(Admission, TypeGeometryPlan) {
    const std::string bytes = ifc_file(
        // Two maps, unassigned and not instanced: two jobs.
        "#100=IFCWALLTYPE('a',$,'T',$,$,$,(#110,#111),$,$,.NOTDEFINED.);\n"
        // Assigned by a type relation: no job.
        "#101=IFCWALLTYPE('b',$,'T',$,$,$,(#112),$,$,.NOTDEFINED.);\n"
        "#102=IFCRELDEFINESBYTYPE('c',$,$,$,(#2),#101);\n"
        // Its only map is instanced: no job, not decoded.
        "#103=IFCDOORTYPE('d',$,'T',$,$,$,(#113),$,$,.DOOR.,.NOTDEFINED.,$,$);\n"
        "#104=IFCMAPPEDITEM(#113,#120);\n"
        // A null among the maps is skipped.
        "#105=IFCSLABTYPE('e',$,'T',$,$,$,(#114,$,#115),$,$,.FLOOR.);\n"
        // A map to mesh, but the record does not decode: omitted.
        "#107=IFCCOLUMNTYPE('g',$,'T',$,$,$,(#117),$,$,.COLUMN.,@);\n"
        "#106=IFCBEAMTYPE('f',$,'T',$,$,$,(#116),$,$,.BEAM.,@);\n");
    // Built by hand instead of through scan_text because this decoder reads reals strictly.
    tessik::core::EntityDecoder decoder = tessik::core::EntityDecoder(bytes).with_strict_reals();
    IndexBuilder builder = IndexBuilder::for_length(bytes.size());
    const ScanOutput out = scan_entities(bytes, ProcessingRequest{}, decoder, &builder, true);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> jobs;
    // The part is the id of the representation map that a job meshes, so one type can give several
    // jobs. Zero stands in for a job without a part.
    for (const auto& j : out.jobs) jobs.emplace_back(j.express_id, j.part.value_or(0));
    // The relation #102 and the mapped item #104 come after the types they rule out, so the plan
    // can't be settled at the moment a type record is read.
    EXPECT_EQ(jobs, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                        {100, 110}, {100, 111}, {105, 114}, {105, 115}}));
    // The file has #107 before #106, yet the list is expected in ascending id order.
    EXPECT_EQ(out.omitted_type_records, (std::vector<std::uint32_t>{106, 107}));
}

TEST(Admission, MappedItemUsageWithInstancing) {
    const std::string bytes = ifc_file("#50=IFCMAPPEDITEM(#5,#9);\n#20=IFCMAPPEDITEM(#5,#9);\n"
                                       "#70=IFCMAPPEDITEM(#5,#9);\n#71=IFCMAPPEDITEM(#6,#9);\n");
    ProcessingRequest request;
    EXPECT_TRUE(scan_text(bytes, request).mapped_item_usage.empty());
    request.instancing = true;
    const ScanOutput out = scan_text(bytes, request);
    // The pair is the number of uses and the lowest id among the users. Map 5 is used by #50, #20
    // and #70 in file order, which gives 3 and 20, not 3 and 50.
    EXPECT_EQ(out.mapped_item_usage.at(5), (std::pair<std::uint32_t, std::uint32_t>{3, 20}));
    EXPECT_EQ(out.mapped_item_usage.at(6), (std::pair<std::uint32_t, std::uint32_t>{1, 71}));
}

TEST(Discovery, ReferencesOfAnAttribute) {
    // Each attribute tests one form: a plain reference, a list with a null and a string in it, a
    // null, and a reference behind a comment. The last list entry is 2 to the power 32, one more
    // than a 32-bit id can hold, and it must be dropped rather than wrap round to 0.
    const std::string record = "#5=IFCX(#1,(#10,$,#11,'a',#4294967296),$,/*c*/ #7);";
    EXPECT_EQ(discovery::record_ref_at(record, 0), 1u);
    EXPECT_EQ(discovery::record_ref_at(record, 2), std::nullopt);
    EXPECT_EQ(discovery::record_refs_at(record, 1), (std::vector<std::uint32_t>{10, 11}));
    EXPECT_EQ(discovery::record_refs_at(record, 0), (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(discovery::record_refs_at(record, 3), (std::vector<std::uint32_t>{7}));
    // An attribute index past the end gives an empty list, and so does a record cut off before its
    // closing bracket, even though #1 can be read in it.
    EXPECT_TRUE(discovery::record_refs_at(record, 9).empty());
    EXPECT_TRUE(discovery::record_refs_at("#5=IFCX(#1", 0).empty());
}

TEST(Scan, EmptyBytes) {
    const ScanOutput out = scan_text("");
    EXPECT_EQ(out.entity_count, 0u);
    EXPECT_TRUE(out.jobs.empty());
}

} // namespace
