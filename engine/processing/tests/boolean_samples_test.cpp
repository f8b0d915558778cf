// Boolean samples through the whole pipeline: every geometry case with a boolean result or a
// polygonal bounded half-space meshes its products or refuses them with a reason, and no sample
// model leaves an item unmeshed because a built-in family has no processor. Skipped when
// ../shared/ifc is absent. Each file's time is printed (not asserted) so slow ones show up.
// A small written product shows that a cutter which cannot be meshed costs only its own cut.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include "processing_test_support.hpp"
#include "tessik/geometry/router/builtin_family.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik::processing;
using tessik::processing::test::ifc_file;
using tessik::processing::test::RecordingSink;
using tessik::processing::test::volume_of;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// The canonical names of every type that a built-in family meshes.
const std::set<std::string>& builtin_type_names() {
    static const std::set<std::string> names = [] {
        std::set<std::string> out;
        for (std::uint8_t f = 0; f < tessik::geometry::router::processor::BUILTIN_FAMILY_COUNT; ++f)
            for (auto variant : tessik::geometry::router::processor::family_types(f))
                out.emplace(tessik::core::IfcType(variant).name());
        return out;
    }();
    return names;
}

bool has_boolean_items(const std::string& bytes) {
    for (const char* keyword :
         {"IFCBOOLEANCLIPPINGRESULT", "IFCBOOLEANRESULT", "IFCPOLYGONALBOUNDEDHALFSPACE"})
        if (bytes.find(keyword) != std::string::npos) return true;
    return false;
}

// Runs one file and checks that no item of a built-in family was left without a processor: no
// record of such a type lacks one, and no product was refused as of an unsupported type. Items
// that a processor refused with their own error are counted by type too; those are printed.
void expect_no_unsupported_builtin(const std::filesystem::path& path, const std::string& bytes,
                                   bool mesh = true) {
    SCOPED_TRACE(path.filename().string());
    const tessik::core::IfcSchema schema;
    std::set<std::string> keywords;
    for (std::size_t at = bytes.find("=IFC"); at != std::string::npos;
         at = bytes.find("=IFC", at + 1)) {
        const std::size_t end = bytes.find('(', at);
        if (end == std::string::npos || end - at > 64) continue;
        keywords.insert(bytes.substr(at + 1, end - at - 1));
    }
    for (const std::string& keyword : keywords) {
        const auto type = tessik::core::IfcType::from_str(keyword);
        if (!tessik::geometry::router::processor::builtin_family(type)) continue;
        EXPECT_NE(tessik::geometry::router::processor::builtin_processor(type, schema), nullptr)
            << keyword;
    }
    // Under the sanitizers a model of several megabytes full of booleans takes tens of seconds;
    // its types are still checked above.
    if (!mesh || (SANITIZED && bytes.size() > 1'000'000)) {
        std::cout << "  " << path.filename().string() << ": not meshed under the sanitizers\n";
        return;
    }
    RecordingSink sink;
    const auto start = std::chrono::steady_clock::now();
    const ProcessingResult result = process(bytes, ProcessingRequest{}, sink);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "  " << path.filename().string() << ": " << sink.meshes.size() << " meshes, "
              << seconds << " s\n";
    if (!result.stats.diagnostics) return;
    for (const auto& row : result.stats.diagnostics->unsupported_items_by_type)
        if (builtin_type_names().contains(row.reason))
            std::cout << "    refused items: " << row.reason << " x" << row.count << "\n";
    // The item step's own refusal of a type without a processor; the pipeline's summary of an
    // empty product ("dropped representation items: ") lists the types of items that were
    // refused with their own errors, and is not looked at here.
    const std::string no_processor = "Geometry processing error: Unsupported representation type: ";
    for (const auto& product : result.stats.diagnostics->unmeshed_products) {
        std::cout << "    unmeshed #" << product.express_id << ": " << product.reason << "\n";
        const std::size_t at = product.reason.find(no_processor);
        if (at == std::string::npos) continue;
        std::string type = product.reason.substr(at + no_processor.size());
        type = type.substr(0, type.find_first_of(" ,;:"));
        EXPECT_FALSE(builtin_type_names().contains(type)) << product.reason;
    }
}

// The geometry cases, in eight shards so that one test stays short under the sanitizers.
constexpr std::size_t SHARDS = 8;

class BooleanCases : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BooleanCases, MeshOrRefuse) {
    TESSIK_REQUIRE_SHARED_IFC();
    std::size_t index = 0;
    for (const auto& path : tessik::test::shared_ifc_files("geometry-cases")) {
        const std::string bytes = tessik::test::read_file(path);
        if (!has_boolean_items(bytes)) continue;
        if (index++ % SHARDS != GetParam()) continue;
        expect_no_unsupported_builtin(path, bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, BooleanCases, ::testing::Range<std::size_t>(0, SHARDS));

// Every other sample model: no built-in family is missing its processor.
void other_samples(const std::string& folder, bool boolean_cases_too) {
    for (const auto& path : tessik::test::shared_ifc_files(folder)) {
        const std::string bytes = tessik::test::read_file(path);
        if (!boolean_cases_too && has_boolean_items(bytes)) continue;
        expect_no_unsupported_builtin(path, bytes);
    }
}

TEST(BooleanSamples, EveryBuiltInFamilyHasItsProcessorSamples) {
    TESSIK_REQUIRE_SHARED_IFC();
    other_samples("samples-ifc4x3", true);
}
TEST(BooleanSamples, EveryBuiltInFamilyHasItsProcessorRealModels) {
    TESSIK_REQUIRE_SHARED_IFC();
    other_samples("real-models", true);
}
// The other geometry cases (the boolean ones ran above), sharded as those are.
class OtherCases : public ::testing::TestWithParam<std::size_t> {};

TEST_P(OtherCases, EveryBuiltInFamilyHasItsProcessor) {
    TESSIK_REQUIRE_SHARED_IFC();
    std::size_t index = 0;
    for (const auto& path : tessik::test::shared_ifc_files("geometry-cases")) {
        const std::string bytes = tessik::test::read_file(path);
        if (has_boolean_items(bytes)) continue;
        if (index++ % SHARDS != GetParam()) continue;
        // Some opening cuts take tens of seconds under the sanitizers; the types are still
        // checked.
        expect_no_unsupported_builtin(path, bytes, !SANITIZED);
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, OtherCases, ::testing::Range<std::size_t>(0, SHARDS));

// A work budget of one unit stops every boolean product before its tree is evaluated; no product
// may come out with a partial or wrong mesh, and running again without the budget gives exactly the
// meshes of a run that was never stopped.
TEST(BooleanSamples, AWorkBudgetOfOneStopsBooleanProductsAndARerunMeshesThemTheSame) {
    TESSIK_REQUIRE_SHARED_IFC();
    using Meshes = std::map<std::uint32_t,
                            std::vector<std::pair<std::vector<float>, std::vector<std::uint32_t>>>>;
    const auto by_product = [](const RecordingSink& sink) {
        Meshes out;
        for (const MeshData& m : sink.meshes)
            out[m.express_id].emplace_back(m.positions, m.indices);
        return out;
    };
    for (const char* name :
         {"ifcopenshell_halfspaces.ifc", "revit2011_wall1.ifc",
          "347--slab--segfault--augmented.ifc", "702--slab--segfault--augmented.ifc"}) {
        SCOPED_TRACE(name);
        const auto path = tessik::test::shared_ifc_dir() / "geometry-cases" / name;
        if (!std::filesystem::exists(path)) continue;
        const std::string bytes = tessik::test::read_file(path);

        RecordingSink first;
        process(bytes, ProcessingRequest{}, first);
        const Meshes reference = by_product(first);
        ASSERT_FALSE(reference.empty());

        ProcessingRequest stopped;
        stopped.product_budgets = ProductBudgets::unlimited();
        stopped.product_budgets.work = 1;
        RecordingSink under_budget;
        const ProcessingResult r = process(bytes, stopped, under_budget);
        ASSERT_TRUE(r.stats.diagnostics);
        std::size_t refused = 0;
        for (const auto& u : r.stats.diagnostics->unmeshed_products)
            if (u.reason.find("resource admission refused") != std::string::npos) ++refused;
        EXPECT_GT(refused, 0u);
        // What did come out under the budget is exactly what the unstopped run made.
        for (const auto& [id, meshes] : by_product(under_budget)) {
            ASSERT_TRUE(reference.contains(id)) << "#" << id;
            EXPECT_EQ(meshes, reference.at(id)) << "#" << id;
        }

        RecordingSink again;
        process(bytes, ProcessingRequest{}, again);
        EXPECT_EQ(by_product(again), reference);
    }
}

// A bar 4 x 2 x 2 with its end (x in [3, 4]) cut off and a second cutter extruded from a
// self-crossing outline: the product comes out with the end cut and the other cutter's
// subtraction recorded as its one CSG failure.
TEST(BooleanSamples, ACutterThatCannotBeMeshedCostsOnlyItsOwnCut) {
    const std::string bytes =
        ifc_file(test::HEADER_RECORDS +
                 "#200=IFCBLOCK(#3,4.,2.,2.);\n"
                 "#201=IFCCARTESIANPOINT((3.,-1.,-1.));\n#202=IFCAXIS2PLACEMENT3D(#201,$,$);\n"
                 "#203=IFCBLOCK(#202,2.,4.,4.);\n"
                 "#210=IFCCARTESIANPOINT((0.5,0.5));\n#211=IFCCARTESIANPOINT((1.5,0.5));\n"
                 "#212=IFCCARTESIANPOINT((0.5,1.5));\n#213=IFCCARTESIANPOINT((1.5,1.5));\n"
                 "#214=IFCPOLYLINE((#210,#211,#212,#213,#210));\n"
                 "#215=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#214);\n"
                 "#216=IFCEXTRUDEDAREASOLID(#215,#3,#315,1.);\n"
                 "#220=IFCBOOLEANRESULT(.DIFFERENCE.,#200,#203);\n"
                 "#221=IFCBOOLEANRESULT(.DIFFERENCE.,#220,#216);\n"
                 "#300=IFCSHAPEREPRESENTATION(#5,'Body','CSG',(#221));\n"
                 "#301=IFCPRODUCTDEFINITIONSHAPE($,$,(#300));\n"
                 "#400=IFCBUILDINGELEMENTPROXY('w',$,$,$,$,#306,#301,$,$);\n");
    RecordingSink sink;
    const ProcessingResult r = process(bytes, ProcessingRequest{}, sink);
    ASSERT_TRUE(r.stats.diagnostics);
    for (const auto& u : r.stats.diagnostics->unmeshed_products)
        ADD_FAILURE() << "#" << u.express_id << ": " << u.reason;
    ASSERT_EQ(sink.meshes.size(), 1u);
    EXPECT_EQ(sink.meshes[0].express_id, 400u);
    EXPECT_NEAR(volume_of(sink.meshes[0]), 12.0, 1e-4);
    EXPECT_EQ(r.stats.diagnostics->total_csg_failures, 1u);
    EXPECT_EQ(r.stats.diagnostics->failures_by_reason,
              (std::vector<tessik::geometry::router::ReasonCount>{{"EmptyOperand", 1}}));
}

// The beam samples whose tiny cutters have such outlines: each beam comes out with the volume
// its authoring tool states (the cutters that fail are too small to count), its failed cuts
// recorded against it.
TEST(BooleanSamples, BeamsWithSelfCrossingCuttersAreMeshed) {
    TESSIK_REQUIRE_SHARED_IFC();
    // The files' own "Net volume" properties, in cubic millimetres.
    for (const auto& [name, net_mm3] :
         {std::pair{"336--beam--segfault--2--augmented.ifc", 587905.233},
          std::pair{"336--beam--segfault--3--augmented.ifc", 621506.184}}) {
        SCOPED_TRACE(name);
        const auto path = tessik::test::shared_ifc_dir() / "geometry-cases" / name;
        if (!std::filesystem::exists(path)) continue;
        RecordingSink sink;
        const ProcessingResult r =
            process(tessik::test::read_file(path), ProcessingRequest{}, sink);
        ASSERT_TRUE(r.stats.diagnostics);
        for (const auto& u : r.stats.diagnostics->unmeshed_products)
            ADD_FAILURE() << "#" << u.express_id << ": " << u.reason;
        ASSERT_EQ(sink.meshes.size(), 1u);
        EXPECT_NEAR(volume_of(sink.meshes[0]), net_mm3 * 1e-9, net_mm3 * 1e-9 * 0.005);
        EXPECT_EQ(r.stats.diagnostics->failures_by_reason,
                  (std::vector<tessik::geometry::router::ReasonCount>{{"EmptyOperand", 2}}));
        // Both failures are the beam's own.
        EXPECT_EQ(r.stats.diagnostics->products_with_failures, 1u);
    }
}

// Samples whose hosts the kernel takes as closed (every edge run once each way) without their being
// strictly closed: a zero-area sliver, a thin triangle. Consolidation gave such a cut result back
// with unpaired edges, or the product's finish dropped its thin triangles without closing the
// gap, and the kernel refused every later cut of the open host: the 995 beam's cut by a 900 mm
// section, the 617 wall's 52 openings, the openings of the 380, 693 and 803 walls, and at low
// detail all but one of the 599 beam's large cuts were dropped. And the kernel answered two of the
// 599 beam's cuts with an open result when the cutter's corners were moved onto the beam's
// planes. Each now comes out with every cut made.
TEST(BooleanSamples, CutsOfHostsTheKernelTakesAsClosedAreMade) {
    TESSIK_REQUIRE_SHARED_IFC();
    for (const auto& [name, quality] :
         {std::pair{"995--beam--timeout--augmented.ifc", 2},
          std::pair{"617--wall--missing-subtractions.ifc", 2},
          std::pair{"380--wall--missing-subtraction--2--augmented.ifc", 2},
          std::pair{"693--wall--segfault.ifc", 2},
          std::pair{"803--wall--missing-subtractions.ifc", 2},
          std::pair{"599--beam--segfault.ifc", 1}, std::pair{"599--beam--segfault.ifc", 2}}) {
        SCOPED_TRACE(std::string(name) + " at detail " + std::to_string(quality));
        const auto path = tessik::test::shared_ifc_dir() / "geometry-cases" / name;
        if (!std::filesystem::exists(path)) continue;
        ProcessingRequest request;
        request.tessellation_quality = static_cast<std::uint8_t>(quality);
        RecordingSink sink;
        const ProcessingResult r = process(tessik::test::read_file(path), request, sink);
        EXPECT_FALSE(sink.meshes.empty());
        EXPECT_EQ(r.stats.total_csg_failures, 0u);
        // Diagnostics are only collated when there is something to report.
        if (r.stats.diagnostics)
            for (const auto& f : r.stats.diagnostics->failures_by_reason)
                ADD_FAILURE() << f.reason << " x" << f.count;
    }
}

} // namespace
