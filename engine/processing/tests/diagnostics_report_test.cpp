// The run's diagnostics report: its JSON, the budget report's kept refusals and lines, the
// per-product geometry audit, and both over the sample models.
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "diagnostics_report.hpp"
#include "execute.hpp"
#include "processing_test_support.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik::processing;
using nlohmann::json;
using tessik::geometry::router::BudgetRefusal;

// By default the reached value of 11 is one over the limit of 10. Leaving out the product also
// leaves out its type and GlobalId, so the three identity fields are absent together.
BudgetRefusal refusal(std::optional<std::uint32_t> product, std::uint32_t source = 1,
                      std::uint64_t reached = 11) {
    return {"csg_operands",
            10,
            reached,
            source,
            product,
            product ? std::optional<std::string>("IfcWall") : std::nullopt,
            product ? std::optional<std::string>("2O2Fr$t4X7Zf8NOew3FLOH") : std::nullopt};
}

TEST(DiagnosticsJson, AnEmptyReportHasEveryCountButNoRefusalRows) {
    // An empty worstHosts list is still written as an array, while budgetRefusals is left out
    // altogether; a reader must test for that key but can rely on totalBudgetRefusals.
    const json j = json::parse(geometry_diagnostics_json(GeometryDiagnostics{}));
    EXPECT_EQ(j["schemaVersion"], 5);
    EXPECT_EQ(j["classification"]["total"], 0);
    EXPECT_TRUE(j["worstHosts"].empty());
    EXPECT_FALSE(j.contains("budgetRefusals"));
    EXPECT_EQ(j["totalBudgetRefusals"], 0);
    EXPECT_EQ(j["rectFast"].size(), 8u);
}

TEST(DiagnosticsJson, KeysAreInByteOrderAndAbsentValuesAreNull) {
    GeometryDiagnostics d;
    // The rows are set straight into the struct, bypassing the collectors, so the JSON shows them
    // in exactly this order: the one without a product at index 0, product 7 at index 1.
    d.budget_refusals = {refusal(std::nullopt), refusal(7)};
    d.total_budget_refusals = 2;
    tessik::geometry::router::diagnostics::WorstHost host;
    host.product_id = 4;
    host.csg_failures = 1;
    // JSON has no NaN, so the one bad coordinate must become null while the rest of the box stays
    // numeric.
    host.bbox = tessik::geometry::router::diagnostics::HostBbox{
        {0, std::numeric_limits<float>::quiet_NaN(), 0}, {1, 2, 3}};
    // The second host is default-constructed, to show that a host's optional fields are omitted
    // when unset. Refusal rows differ: they write null instead.
    d.worst_hosts = {host, tessik::geometry::router::diagnostics::WorstHost{}};
    const std::string text = geometry_diagnostics_json(d);
    // Top level: budgetRefusals first and worstHosts last; GlobalId before budget.
    EXPECT_EQ(text.rfind("{\"budgetRefusals\":[{\"GlobalId\":null,\"budget\":", 0), 0u) << text;
    EXPECT_LT(text.find("\"totalUnsupportedItems\""), text.find("\"worstHosts\""));
    const json j = json::parse(text);
    EXPECT_TRUE(j["budgetRefusals"][0]["productId"].is_null());
    EXPECT_TRUE(j["budgetRefusals"][0]["productType"].is_null());
    EXPECT_EQ(j["budgetRefusals"][1]["productId"], 7);
    // Seven keys even for the refusal without a product: its identity keys are present with null
    // values, so each row has the same shape.
    EXPECT_EQ(j["budgetRefusals"][0].size(), 7u);
    EXPECT_TRUE(j["worstHosts"][0]["bbox"]["min"][1].is_null());
    EXPECT_EQ(j["worstHosts"][0]["bbox"]["max"][2], 3.0);
    EXPECT_FALSE(j["worstHosts"][1].contains("bbox"));
    EXPECT_FALSE(j["worstHosts"][1].contains("triangleCount"));
    EXPECT_FALSE(j["worstHosts"][1].contains("firstFailureLabel"));
}

TEST(DiagnosticsJson, InvalidUtf8IsReplacedNotRefused) {
    GeometryDiagnostics d;
    // 0xff and 0xfe can't occur in UTF-8, and each becomes its own U+FFFD, the bytes EF BF BD.
    // Model text can hold such bytes, and nlohmann's dump throws on them by default, which would
    // lose the whole report.
    d.unsupported_items_by_type = {{"Ifc\xff\xfeThing", 2}};
    // These cover other forms of bad text: a lead byte at the end of the string, stray
    // continuation bytes, and a three-byte sequence cut short by a space. The two 0x80 bytes give
    // two replacement characters.
    d.unmeshed_products = {UnmeshedProduct{9, "IfcWall\xc3", std::string("0abc\x80\x80"),
                                           std::nullopt, "no \xe2\x82 mesh"}};
    const json j = json::parse(geometry_diagnostics_json(d));
    EXPECT_EQ(j["unsupportedItemsByType"][0]["reason"], "Ifc\xef\xbf\xbd\xef\xbf\xbdThing");
    EXPECT_EQ(j["unmeshedProducts"][0]["GlobalId"], "0abc\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(j["unmeshedProducts"][0]["expressId"], 9);
    EXPECT_TRUE(j["unmeshedProducts"][0]["part"].is_null());
}

TEST(BudgetReport, TwentyRefusalsKeepTheSixteenSmallestAndCountTheRest) {
    DiagnosticCollectors collectors;
    // Arriving in descending order, as jobs may finish.
    for (std::uint32_t id = 20; id >= 1; --id) collectors.add_budget_refusals(1, {refusal(id)});
    const auto d = collectors.collate();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->total_budget_refusals, 20u);
    ASSERT_EQ(d->budget_refusals.size(), 16u);
    for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(d->budget_refusals[i].product_id, i + 1);
    const auto lines = budget_report::budget_refusal_lines(*d);
    // Sixteen kept refusals take one line each, and one closing line gives the remainder, 20 - 16
    // = 4.
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[0], "Work budget refusal: csg_operands limit=10 reached=11 product=#1 IfcWall "
                        "GlobalId=2O2Fr$t4X7Zf8NOew3FLOH source=#1");
    EXPECT_EQ(lines[16], "Work budget refusals: and 4 more");
}

TEST(BudgetReport, AbsentIdentitySortsFirstAndEqualRefusalsKeepArrivalOrder) {
    DiagnosticCollectors collectors;
    BudgetRefusal first = refusal(5), second = refusal(5);
    // The first argument is the number of refusals that occurred, which may exceed the rows handed
    // over: here 3 occurred and 2 are passed. With the next call the total is 3 + 1 = 4 against 3
    // rows, hence "and 1 more" although the list is far from its limit of sixteen.
    collectors.add_budget_refusals(3, {first, refusal(std::nullopt, 9)});
    // Equal in every compared field: a later arrival goes after the earlier one.
    second.global_id = first.global_id;
    collectors.add_budget_refusals(1, {second});
    const auto d = collectors.collate();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->total_budget_refusals, 4u);
    ASSERT_EQ(d->budget_refusals.size(), 3u);
    // An absent product id compares less than any present one, as std::optional orders them, so
    // this refusal comes first although it was handed over second.
    EXPECT_FALSE(d->budget_refusals[0].product_id);
    const auto lines = budget_report::budget_refusal_lines(*d);
    EXPECT_EQ(lines[0], "Work budget refusal: csg_operands limit=10 reached=11 product=#unknown "
                        "unknown GlobalId=unavailable source=#9");
    EXPECT_EQ(lines.back(), "Work budget refusals: and 1 more");
}

TEST(BudgetReport, NothingToReportGivesNoDiagnostics) {
    DiagnosticCollectors collectors;
    // The count decides, not the rows: with a total of 0 there is nothing to report, and collate
    // returns no diagnostics despite the row passed.
    collectors.add_budget_refusals(0, {refusal(1)});
    EXPECT_FALSE(collectors.collate());
}

TEST(Collation, UnsupportedItemsSumPerTypeOverJobs) {
    DiagnosticCollectors collectors;
    collectors.add_unsupported({{"IfcA", 2}, {"IfcB", 1}});
    collectors.add_unsupported({{"IfcA", 3}});
    const auto d = collectors.collate();
    ASSERT_TRUE(d);
    // Jobs are added up by type: IfcA is 2 + 3 = 5 in a single row, and with IfcB's 1 the total is
    // 6.
    EXPECT_EQ(d->total_unsupported_items, 6u);
    const std::vector<tessik::geometry::router::ReasonCount> rows = {{"IfcA", 5}, {"IfcB", 1}};
    EXPECT_EQ(d->unsupported_items_by_type, rows);
}

// A host's later record replaces its earlier one whether either had a failed cut: the collector
// keeps only the failing hosts whole, and counts the others.
TEST(Collation, ALaterHostRecordReplacesTheEarlierOne) {
    using tessik::geometry::GeometryRouter;
    // Makes a record that collation keeps whole among the worst hosts, because its summary carries
    // a failure.
    const auto failed = [](GeometryRouter& router, std::uint32_t host) {
        router.record_host_opening_diagnostic(host, "IfcWall", 2);
        router.record_host_failure_summary(host, {}, 1);
    };
    // Makes the opposite record: the two equal counts of 12 say that the cuts left the host as it
    // was, and no failure is recorded. Such a host is only counted, as a silent no-op.
    const auto silent = [](GeometryRouter& router, std::uint32_t host) {
        router.record_host_opening_diagnostic(host, "IfcWall", 2);
        router.record_host_cut_effect(host, 12, 12, 2, std::nullopt);
    };
    struct Case {
        const char* name;
        bool first_fails, second_fails;
        std::uint64_t silent_no_ops, worst_hosts;
    };
    // The last record alone decides each row. In the first, the kept failing record has to
    // disappear; in the second, the no-op already counted has to be taken back; in the last two,
    // the same host must not be counted twice.
    const Case cases[] = {
        {"failed, then silent", true, false, 1, 0},
        {"silent, then failed", false, true, 0, 1},
        {"failed twice", true, true, 0, 1},
        {"silent twice", false, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticCollectors collectors;
        // Each pass stands for one job with its own router, drained before the next begins, so the
        // drain order defines which record is the later one.
        for (const bool fails : {c.first_fails, c.second_fails}) {
            GeometryRouter router;
            fails ? failed(router, 7) : silent(router, 7);
            // Another host, quiet and not a no-op, in every job.
            router.record_host_opening_diagnostic(8, "IfcSlab", 1);
            collectors.drain_router(router);
        }
        const auto d = collectors.collate();
        ASSERT_TRUE(d);
        // Hosts 7 and 8 were each recorded in both jobs; adding up per job would give 4.
        EXPECT_EQ(d->hosts_with_openings, 2u);
        EXPECT_EQ(d->silent_no_ops, c.silent_no_ops);
        ASSERT_EQ(d->worst_hosts.size(), c.worst_hosts);
        if (c.worst_hosts != 0) {
            EXPECT_EQ(d->worst_hosts[0].product_id, 7u);
        }
        // Collation empties the collectors.
        const auto again = collectors.collate();
        EXPECT_TRUE(!again || again->hosts_with_openings == 0);
    }
}

// The run's CSG warning, from the failures the jobs handed in: which message, how many cuts were
// dropped and how many kept with an open-topology finding, and the breakdown by reason.
TEST(CsgWarning, MessageAndCountsFollowTheReasons) {
    using tessik::geometry::router::diagnostics::BoolFailure;
    using tessik::geometry::router::diagnostics::BoolFailureKind;
    using tessik::geometry::router::diagnostics::BoolFailureReason;
    using tessik::geometry::router::diagnostics::BoolOp;
    // A kernel error with this text is the finding for a cut whose result was kept, so the warning
    // counts it as accepted and not as dropped.
    const auto kernel = [](std::uint32_t host) {
        return BoolFailure{BoolFailureReason::kernel_error("open topology"), host,
                           BoolOp::DIFFERENCE};
    };
    const auto failed = [](BoolFailureKind kind, std::uint32_t host) {
        return BoolFailure{kind, host, BoolOp::DIFFERENCE};
    };
    struct Case {
        const char* what;
        tessik::geometry::router::CsgFailureMap failures;
        std::string_view message_start;
        std::uint64_t products, dropped, accepted;
        std::string breakdown;
    };
    // In the third case host 7 has two kernel errors and one dropped cut, and entry 0 has three
    // dropped cuts. That makes dropped 1 + 3 = 4, accepted 2 and total 6, but one product, since
    // key 0 stands for failures without a host. The breakdown merges both entries by reason and
    // lists the largest count first.
    const std::vector<Case> cases = {
        {"every failure a kept result",
         {{7, {kernel(7), kernel(7)}}, {8, {kernel(8)}}},
         "CSG diagnostics during geometry extraction (accepted result(s)",
         2,
         0,
         3,
         "KernelError=3"},
        {"every failure a dropped cut",
         {{7, {failed(BoolFailureKind::EmptyOperand, 7)}}},
         "CSG failures during geometry extraction (cut dropped, host kept uncut)",
         1,
         1,
         0,
         "EmptyOperand=1"},
        {"both kinds, the unattributed entry counted but not as a product",
         {{7, {kernel(7), kernel(7), failed(BoolFailureKind::NoBoundsOverlap, 7)}},
          {0,
           {failed(BoolFailureKind::NoBoundsOverlap, 0), failed(BoolFailureKind::EmptyOperand, 0),
            failed(BoolFailureKind::NoBoundsOverlap, 0)}}},
         "CSG diagnostics during geometry extraction (mix of cuts dropped",
         1,
         4,
         2,
         "NoBoundsOverlap=3 KernelError=2 EmptyOperand=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiagnosticCollectors collectors;
        collectors.absorb_produced(0, c.failures);
        const auto d = collectors.collate();
        ASSERT_TRUE(d);
        const auto w = csg_report::csg_warning(*d);
        ASSERT_TRUE(w);
        EXPECT_TRUE(w->message.starts_with(c.message_start)) << w->message;
        EXPECT_EQ(w->total_csg_failures, c.dropped + c.accepted);
        EXPECT_EQ(w->products_with_failures, c.products);
        EXPECT_EQ(w->dropped, c.dropped);
        EXPECT_EQ(w->open_topology_accepted, c.accepted);
        EXPECT_EQ(w->breakdown, c.breakdown);
    }
    // No failed cut, no warning.
    DiagnosticCollectors clean;
    // The unsupported item is there so that collate returns a report; an empty collector would
    // give none, and the warning could not be asked for.
    clean.add_unsupported({{"IfcA", 1}});
    const auto d = clean.collate();
    ASSERT_TRUE(d);
    EXPECT_FALSE(csg_report::csg_warning(*d));
}

// A run whose one product has a cut that failed and was dropped: the warning counts it as dropped,
// not as a kept result, and counts the product it belongs to.
TEST(CsgWarning, ADroppedCutIsCountedAsDroppedAgainstItsProduct) {
    namespace cutters = test::failed_cutters;
    struct Case {
        const char* what;
        std::string file;
        const char* reason;
    };
    // Just the cutter that meshes to nothing is reported as EmptyOperand; the other four count as
    // UnsupportedOperand. Both kinds must end up as dropped cuts, through the clipping form of the
    // boolean as well as the general one.
    const Case cases[] = {
        {"a prism that cannot be built",
         test::product_with_cut(cutters::CROSSING_BOUNDARY, "IFCBOOLEANCLIPPINGRESULT"),
         "UnsupportedOperand"},
        {"a boundary over the vertex cap",
         test::product_with_cut(cutters::boundary_over_the_cap(), "IFCBOOLEANCLIPPINGRESULT"),
         "UnsupportedOperand"},
        {"a void shell that does not mesh",
         test::product_with_cut(cutters::VOID_WITHOUT_FACES, "IFCBOOLEANRESULT"),
         "UnsupportedOperand"},
        {"a cutter that meshes empty",
         test::product_with_cut(cutters::BOW_TIE_EXTRUSION, "IFCBOOLEANRESULT"), "EmptyOperand"},
        {"a cutter that is not a closed solid",
         test::product_with_cut(cutters::OPEN_TETRAHEDRON, "IFCBOOLEANRESULT"),
         "UnsupportedOperand"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::RecordingSink sink;
        const ProcessingResult r = process(c.file, ProcessingRequest{}, sink);
        ASSERT_EQ(sink.meshes.size(), 1u);
        // 16 is the volume of the whole host, so a smaller value would mean that the failed cutter
        // had still removed something.
        EXPECT_NEAR(test::volume_of(sink.meshes[0]), 16.0, 1e-4) << "the host stays uncut";
        // The same failure is checked in the run's totals and again in the warning built from its
        // diagnostics, so the two can't drift apart unnoticed.
        EXPECT_EQ(r.stats.total_csg_failures, 1u);
        EXPECT_EQ(r.stats.products_with_failures, 1u);
        ASSERT_TRUE(r.stats.diagnostics);
        const auto w = csg_report::csg_warning(*r.stats.diagnostics);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->message,
                  "CSG failures during geometry extraction (cut dropped, host kept uncut)");
        EXPECT_EQ(w->products_with_failures, 1u);
        EXPECT_EQ(w->dropped, 1u);
        EXPECT_EQ(w->open_topology_accepted, 0u);
        EXPECT_EQ(w->breakdown, std::string(c.reason) + "=1");
    }
}

TEST(GeometryAudit, VerdictsJoinTheirReasonsInOrder) {
    const std::string bytes = test::ifc_file(test::HEADER_RECORDS);
    tessik::core::EntityDecoder decoder(bytes);
    // A default mesh is enough, because the audit asks whether any mesh was produced; even the
    // case expected to be clean passes with this one.
    MeshData mesh;
    struct Case {
        const char* name;
        std::unordered_map<std::string, std::uint64_t> unsupported;
        bool csg, empty_csg_list, dropped, meshes;
        std::optional<std::string> expected;
    };
    // Expected texts fix the order of the reasons: dropped items come before the missing mesh, and
    // the CSG note before the degenerate triangles. No value means a clean verdict, which differs
    // from an empty text.
    const Case cases[] = {
        {"clean", {}, false, false, false, true, std::nullopt},
        {"dropped items and no mesh",
         {{"IfcFoo", 2}},
         false,
         false,
         false,
         false,
         "dropped representation items: IfcFoo=2; no mesh output"},
        {"csg and degenerate",
         {},
         true,
         false,
         true,
         true,
         "CSG diagnostic/fallback; degenerate triangles dropped"},
        {"an empty failure list is no CSG problem", {}, false, true, false, true, std::nullopt},
    };
    ProductGeometryAudit audit;
    std::uint32_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProducedElementMeshes produced;
        if (c.meshes) produced.meshes.push_back(mesh);
        if (c.csg)
            produced.csg_failures[3].push_back(
                {tessik::geometry::router::diagnostics::BoolFailureKind::EmptyOperand, std::nullopt,
                 tessik::geometry::router::diagnostics::BoolOp::DIFFERENCE});
        // Indexing alone creates key 3 with an empty list. The audit must therefore look for
        // failures inside the lists, not just for a non-empty map.
        if (c.empty_csg_list) produced.csg_failures[3];
        if (c.dropped) produced.dropped_triangles = 4;
        audit.record(id, produced, decoder, c.unsupported);
        EXPECT_EQ(audit.verdicts().at(id).problems, c.expected);
        ++id;
    }
    // A later verdict replaces an earlier one.
    audit.record(1, ProducedElementMeshes{}, decoder, {});
    EXPECT_EQ(audit.verdicts().at(1).problems, "no mesh output");
}

// Returning an audit from this override is how a sink gets the run's verdicts. The sink shares
// ownership, so the verdicts can still be read once process has returned.
struct AuditSink : test::RecordingSink {
    std::shared_ptr<ProductGeometryAudit> audit = std::make_shared<ProductGeometryAudit>();
    std::shared_ptr<ProductGeometryAudit> product_geometry_audit() override { return audit; }
};

TEST(GeometryAudit, EverySessionProductOfTheOpenHouseHasAVerdict) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto path = tessik::test::shared_ifc_dir() / "real-models" / "IfcOpenHouse_IFC4.ifc";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path;
    AuditSink sink;
    const ProcessingResult result = process(tessik::test::read_file(path), {}, sink);
    const auto verdicts = sink.audit->verdicts();
    ASSERT_FALSE(verdicts.empty());
    std::set<std::uint32_t> meshed;
    for (const MeshData& m : sink.meshes) meshed.insert(m.express_id);
    std::size_t clean = 0;
    for (const auto& [id, verdict] : verdicts) {
        SCOPED_TRACE(id);
        // A clean verdict requires meshes, but the reverse does not hold: a product with a CSG
        // note or degenerate triangles may still be meshed. So the problem branch checks only the
        // text, that it is not empty and stays short.
        if (verdict.success()) {
            ++clean;
            EXPECT_TRUE(meshed.contains(id)) << "a clean product has meshes";
        } else {
            EXPECT_FALSE(verdict.problems->empty());
            EXPECT_LT(verdict.problems->size(), 200u) << *verdict.problems;
        }
    }
    EXPECT_GT(clean, 0u);
    // The check also runs the other way, from meshes to verdicts, so a product that was meshed
    // without being audited is caught.
    for (const std::uint32_t id : meshed) EXPECT_TRUE(verdicts.contains(id)) << id;
    // Products whose session ran but made nothing are named in both.
    if (result.stats.diagnostics) {
        for (const UnmeshedProduct& u : result.stats.diagnostics->unmeshed_products) {
            // An unmeshed product may have no verdict, when no session ran for it, and is then
            // passed over. Where there is one, the missing mesh is the last of the joined reasons,
            // hence ends_with.
            if (verdicts.contains(u.express_id)) {
                EXPECT_TRUE(verdicts.at(u.express_id).problems->ends_with("no mesh output"));
            }
        }
    }
}

// Each file runs the whole pipeline with its openings cut, so the files are dealt to shards by
// name order, which lets CTest spread them over the cores.
constexpr std::size_t REPORT_SHARDS = 8;

// GoogleTest puts the instantiation prefix before the suite name, giving Shards/DiagnosticsJson,
// so these cases don't mix with the plain DiagnosticsJson tests above, which don't use this
// fixture.
class DiagnosticsJson : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DiagnosticsJson, EveryGeometryCaseGivesAReportThatParses) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto files = tessik::test::shared_ifc_files("geometry-cases");
    if (files.empty()) GTEST_SKIP() << "no geometry cases";
    std::size_t with_unmeshed = 0, seen = 0;
    for (const auto& file : files) {
        // The counter must advance for skipped files too: file 0, 8, 16 and so on go to shard 0,
        // file 1, 9, 17 to shard 1. Adding or removing a geometry case moves later files to other
        // shards, which can leave one without an unmeshed product and fail the last check.
        if (seen++ % REPORT_SHARDS != GetParam()) continue;
        SCOPED_TRACE(file.filename().string());
        test::RecordingSink sink;
        const ProcessingResult result = process(tessik::test::read_file(file), {}, sink);
        // A run with nothing to report has no diagnostics; an empty report takes its place so that
        // the JSON is still written and parsed for that file.
        const GeometryDiagnostics d = result.stats.diagnostics.value_or(GeometryDiagnostics{});
        // With exceptions switched off, bad JSON comes back as a discarded value, and the
        // assertion can then fail under the file name given in the trace.
        const json j = json::parse(geometry_diagnostics_json(d), nullptr, false);
        ASSERT_FALSE(j.is_discarded());
        EXPECT_EQ(j["totalUnsupportedItems"], d.total_unsupported_items);
        // The report must carry a row for each unmeshed product; unlike the budget refusals, this
        // list is not cut to a fixed length.
        ASSERT_EQ(j["unmeshedProducts"].size(), d.unmeshed_products.size());
        for (const json& u : j["unmeshedProducts"]) {
            EXPECT_TRUE(u["reason"].is_string());
            EXPECT_FALSE(u["reason"].get<std::string>().empty()) << u.dump();
        }
        // The counts per type must add up to the stated total, which would fail if a type were
        // left out of the rows.
        std::uint64_t by_type = 0;
        for (const json& row : j["unsupportedItemsByType"])
            by_type += row["count"].get<std::uint64_t>();
        EXPECT_EQ(by_type, d.total_unsupported_items);
        // Adds one for a file with unmeshed products, however many it has.
        with_unmeshed += !d.unmeshed_products.empty();
    }
    // Every shard holds a case that leaves products unmeshed. Now that boolean results mesh, the
    // cases that drop items are few; the product tests show a dropped item reaching the report.
    EXPECT_GT(with_unmeshed, 0u);
}

// The end of the range is exclusive, giving parameters 0 to 7. It has to match the modulus in the
// test, or some remainders, and the files dealt to them, would not be run.
INSTANTIATE_TEST_SUITE_P(Shards, DiagnosticsJson, ::testing::Range<std::size_t>(0, REPORT_SHARDS));

} // namespace

namespace {

// An annotation drawn as a 4 x 3 m fill with a 1 m square hole, beside a polyline that the
// drawing's fill mode leaves out; `closing` is the outer ring's last point.
std::string annotation(const std::string& closing) {
    // The argument is the reference that ends the outer ring. "#500" returns to the starting
    // corner and closes it; "#503" repeats the last corner, so the ring ends at (0, 3) and stays
    // open. The hole is closed in both cases.
    return test::ifc_file(
        test::HEADER_RECORDS +
        "#500=IFCCARTESIANPOINT((0.,0.));\n#501=IFCCARTESIANPOINT((4.,0.));\n"
        "#502=IFCCARTESIANPOINT((4.,3.));\n#503=IFCCARTESIANPOINT((0.,3.));\n"
        "#504=IFCPOLYLINE((#500,#501,#502,#503," +
        closing +
        "));\n"
        "#510=IFCCARTESIANPOINT((1.,1.));\n#511=IFCCARTESIANPOINT((2.,1.));\n"
        "#512=IFCCARTESIANPOINT((2.,2.));\n#513=IFCCARTESIANPOINT((1.,2.));\n"
        "#514=IFCPOLYLINE((#510,#511,#512,#513,#510));\n"
        "#520=IFCANNOTATIONFILLAREA(#504,(#514));\n"
        "#521=IFCPOLYLINE((#500,#502));\n"
        "#530=IFCSHAPEREPRESENTATION(#1,'Annotation','Annotation2D',(#520,#521));\n"
        "#531=IFCPRODUCTDEFINITIONSHAPE($,$,(#530));\n"
        "#532=IFCANNOTATION('1kTvXnbbzCWw8lcMd1dR4o',$,'Area',$,$,#306,#531);\n");
}

} // namespace

TEST(AnnotationFills, AFillMeshesWithItsAreaAndARefusedOneIsReported) {
    {
        test::RecordingSink sink;
        const ProcessingResult result = process(annotation("#500"), {}, sink);
        ASSERT_EQ(sink.meshes.size(), 1u);
        const MeshData& m = sink.meshes[0];
        EXPECT_EQ(m.express_id, 532u);
        double area = 0;
        // Writing t + 2 < size avoids the unsigned wrap that size - 2 would give for an empty
        // index list.
        for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
            const auto p = [&](std::size_t k, int d) {
                return double(m.positions[3 * m.indices[t + k] + d]);
            };
            // Half the absolute cross product in x and y, so the winding of a triangle doesn't
            // matter. The sum should be 4 x 3 - 1 x 1 = 11; a filled hole would give 12. Exact
            // equality works because corners at whole numbers give areas in steps of one half,
            // which a double holds exactly.
            area += 0.5 * std::abs((p(1, 0) - p(0, 0)) * (p(2, 1) - p(0, 1)) -
                                   (p(2, 0) - p(0, 0)) * (p(1, 1) - p(0, 1)));
        }
        EXPECT_EQ(area, 11.0);
        // The polyline #521 is left out on purpose, so it must not show up as unsupported.
        // Diagnostics may be missing altogether here, which is just as good.
        EXPECT_FALSE(result.stats.diagnostics && result.stats.diagnostics->total_unsupported_items);
    }
    test::RecordingSink sink;
    const ProcessingResult result = process(annotation("#503"), {}, sink);
    EXPECT_TRUE(sink.meshes.empty());
    ASSERT_TRUE(result.stats.diagnostics);
    const auto& d = *result.stats.diagnostics;
    // Still one and not two: the fill is refused, while the polyline beside it goes uncounted as
    // before. With nothing else to draw, the product itself is listed as unmeshed with the fill's
    // own reason.
    EXPECT_EQ(d.total_unsupported_items, 1u);
    ASSERT_EQ(d.unsupported_items_by_type.size(), 1u);
    EXPECT_EQ(d.unsupported_items_by_type[0].reason, "IfcAnnotationFillArea");
    ASSERT_EQ(d.unmeshed_products.size(), 1u);
    EXPECT_NE(d.unmeshed_products[0].reason.find("boundary must be explicitly closed"),
              std::string::npos)
        << d.unmeshed_products[0].reason;
}

namespace {

// An accepted cut whose result fails the closure audit (a wall of the geometry cases) is reported
// against its product as the open-topology finding: in the run's failures by reason, in the run's
// CSG warning as an accepted result, and in the JSON the desktop shows; the product still meshes.
TEST(DiagnosticsReport, AnOpenTopologyFindingReachesTheProductsDiagnostics) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string bytes = tessik::test::read_file(tessik::test::shared_ifc_dir() /
                                                      "geometry-cases" / "425--wall--segfault.ifc");
    test::RecordingSink sink;
    // Capture has to start before the run and end right after it, because the warning is written
    // to stderr while process runs.
    testing::internal::CaptureStderr();
    const ProcessingResult r = process(bytes, ProcessingRequest{}, sink);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.stats.diagnostics);
    const GeometryDiagnostics& d = *r.stats.diagnostics;
    ASSERT_EQ(d.failures_by_reason.size(), 1u);
    // The reason is grouped under its kind alone; the text about the open topology doesn't appear
    // in this row.
    EXPECT_EQ(d.failures_by_reason[0].reason, "KernelError");
    EXPECT_EQ(d.failures_by_reason[0].count, 1u);
    EXPECT_EQ(d.products_with_failures, 1u);
    EXPECT_EQ(r.stats.total_csg_failures, 1u);
    EXPECT_TRUE(d.unmeshed_products.empty()) << "the finding never costs the product its mesh";
    EXPECT_FALSE(sink.meshes.empty());
    // The whole line is compared, with its level, target, field order and closing newline, so any
    // change to the wording or the fields of the warning has to be made here as well.
    EXPECT_NE(err.find("WARN tessik_processing::processor: CSG diagnostics during geometry "
                       "extraction (accepted result(s) recorded an open-topology audit finding; "
                       "mesh unchanged, non-gating) total_csg_failures=1 products_with_failures=1 "
                       "dropped=0 open_topology_accepted=1 breakdown=\"KernelError=1\"\n"),
              std::string::npos)
        << err;
    const json report = json::parse(geometry_diagnostics_json(d));
    // Parsing both sides makes this a comparison of values, so spacing and key order in the text
    // play no part.
    EXPECT_EQ(report["failuresByReason"], json::parse(R"([{"count":1,"reason":"KernelError"}])"));
}

} // namespace
