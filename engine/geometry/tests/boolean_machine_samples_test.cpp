// The boolean items of the geometry regression set, evaluated twice: drained in one call by the
// boolean processor, and as item programs that get one step each in turn, so that every program
// is suspended after each step and resumed later with the others' work in between. Both ways
// give the same mesh (or the same error) and record the same failures. Skipped when
// ../shared/ifc is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "processors/boolean.hpp"
#include "program/geometry_program.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/geometry/router/router.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using V = core::IfcType::Variant;

// Shards over the files, so that the test runner spreads them over its cores.
constexpr int SHARDS = 16;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build evaluates the smaller files only, and leaves the two whose booleans take
// most of its time to the other builds.
constexpr std::uintmax_t MAX_FILE_BYTES = 64 * 1024;
constexpr std::array<std::string_view, 2> SLOW = {"599--beam--segfault.ifc",
                                                  "557--wall--segfault.ifc"};
#else
constexpr std::uintmax_t MAX_FILE_BYTES = 1024 * 1024;
constexpr std::array<std::string_view, 0> SLOW = {};
#endif

// The boolean items of the file's shape representations, in file order, each once.
std::vector<core::DecodedEntity> boolean_items(const std::string& text,
                                               core::EntityDecoder& decoder) {
    std::vector<core::DecodedEntity> out;
    std::vector<std::uint32_t> seen;
    core::parser::EntityScanner scanner(text);
    while (const auto record = scanner.next_entity()) {
        if (record->keyword != "IFCSHAPEREPRESENTATION") continue;
        auto rep = decoder.decode_at_with_id(record->id, record->start, record->end);
        if (!rep) continue;
        for (const std::uint32_t id : rep->get_refs(3).value_or(std::vector<std::uint32_t>{})) {
            auto e = decoder.decode_by_id(id);
            if (!e) continue;
            const V v = e->ifc_type.variant();
            if (v != V::IfcBooleanResult && v != V::IfcBooleanClippingResult) continue;
            if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
            seen.push_back(id);
            out.push_back(std::move(*e));
        }
    }
    return out;
}

std::string describe(const Result<Mesh>& mesh) {
    if (!mesh) return "error: " + mesh.error().message();
    return std::to_string(mesh->vertex_count()) + " vertices, " +
           std::to_string(mesh->triangle_count()) + " triangles";
}

struct SteppedVersusDrained : ::testing::TestWithParam<int> {};

TEST_P(SteppedVersusDrained, GeometryCasesGiveTheSameMeshes) {
    TESSIK_REQUIRE_SHARED_IFC();
    std::vector<std::filesystem::path> files;
    for (const auto& path : test::shared_ifc_files("geometry-cases")) {
        std::error_code ec;
        if (std::filesystem::file_size(path, ec) > MAX_FILE_BYTES || ec) continue;
        if (std::find(SLOW.begin(), SLOW.end(), path.filename().string()) != SLOW.end()) continue;
        files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    std::size_t compared = 0;
    for (std::size_t f = static_cast<std::size_t>(GetParam()); f < files.size(); f += SHARDS) {
        const std::string text = test::read_file(files[f]);
        if (text.find("IFCBOOLEAN") == std::string::npos) continue;
        core::EntityDecoder decoder(text);
        const std::vector<core::DecodedEntity> items = boolean_items(text, decoder);
        if (items.empty()) continue;
        const std::string name = files[f].filename().string();

        GeometryRouter router;
        router.set_unit_scale(decoder.length_unit_scale());
        const double scale = router.unit_scale();

        // Drained, each item by a processor of its own.
        std::vector<Result<Mesh>> drained;
        std::size_t drained_failures = 0;
        for (const core::DecodedEntity& item : items) {
            processors::BooleanClippingProcessor processor;
            Result<Mesh> mesh =
                processor.process(item, decoder, router.schema(), router.tessellation_quality());
            if (mesh) router::finish_item_mesh(*mesh, std::nullopt, scale);
            drained_failures += processor.bool_failure_count();
            drained.push_back(std::move(mesh));
        }

        // Stepped: one request of each unfinished program per round.
        std::vector<program::GeometryProgram> programs;
        for (const core::DecodedEntity& item : items)
            programs.push_back(program::GeometryProgram::item(
                item, program::ItemControl(program::item::SourceKind::Auto, {0, 0, 0}, false)));
        std::vector<bool> finished(items.size(), false);
        for (std::size_t open = items.size(); open > 0;) {
            for (std::size_t i = 0; i < programs.size(); ++i) {
                if (finished[i]) continue;
                auto request = programs[i].request();
                ASSERT_TRUE(request.has_value()) << name;
                if (!*request) {
                    finished[i] = true;
                    --open;
                    continue;
                }
                auto executed = programs[i].execute(**request, router, decoder);
                ASSERT_TRUE(executed.has_value()) << name;
                ASSERT_TRUE(programs[i].accept(std::move(*executed), router).has_value()) << name;
            }
        }
        std::size_t stepped_failures = 0;
        router::processor::GeometryProcessor* counted = nullptr;
        for (const V v : {V::IfcBooleanResult, V::IfcBooleanClippingResult}) {
            router::processor::GeometryProcessor* p = router.processor_for(core::IfcType(v));
            ASSERT_NE(p, nullptr);
            if (p != counted) stepped_failures += p->bool_failure_count();
            counted = p;
        }
        EXPECT_EQ(stepped_failures, drained_failures) << name;

        for (std::size_t i = 0; i < items.size(); ++i) {
            const Result<Mesh> stepped = std::move(programs[i]).finish();
            const Result<Mesh>& reference = drained[i];
            ASSERT_EQ(stepped.has_value(), reference.has_value())
                << name << " #" << items[i].id << ": stepped " << describe(stepped) << ", drained "
                << describe(reference);
            if (!reference) {
                EXPECT_EQ(stepped.error().message(), reference.error().message())
                    << name << " #" << items[i].id;
                continue;
            }
            EXPECT_EQ(stepped->positions, reference->positions) << name << " #" << items[i].id;
            EXPECT_EQ(stepped->indices, reference->indices) << name << " #" << items[i].id;
            ++compared;
        }
    }
    RecordProperty("compared", static_cast<int>(compared));
}

INSTANTIATE_TEST_SUITE_P(Shards, SteppedVersusDrained, ::testing::Range(0, SHARDS));

} // namespace
