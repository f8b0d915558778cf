// The prism strategy step on the walls of the geometry regression set whose names report missing
// or wrong subtractions and crashes: each host with openings, meshed plainly, and its openings'
// meshes as mesh cutters. Nothing crashes or hangs, and every host the step cuts stays closed.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "program/execute.hpp"
#include "router/voids/strategy/prism.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"
#include "tessik/geometry/router/router.hpp"
#include "test_support.hpp"
#include "void_samples.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;

bool names_a_subtraction_case(const std::string& name) {
    return name.find("missing-subtraction") != std::string::npos ||
           name.find("wrong-subtractions") != std::string::npos ||
           name.find("wall--segfault") != std::string::npos;
}

CutterKind mesh_cutter(Mesh mesh) {
    const auto [lo, hi] = mesh.bounds();
    Vec3 mn{}, mx{};
    for (int k = 0; k < 3; ++k) {
        mn[k] = double(lo[k]) + mesh.origin[k];
        mx[k] = double(hi[k]) + mesh.origin[k];
    }
    return {MeshCutter{std::move(mesh), mn, mx, std::nullopt}};
}

TEST(PrismSamples, SubtractionCasesNeverCrashAndCutHostsStayClosed) {
    TESSIK_REQUIRE_SHARED_IFC();
    std::size_t files = 0, hosts = 0, cut = 0, continued = 0;
    for (const auto& path : tessik::test::shared_ifc_files("geometry-cases")) {
        const std::string name = path.filename().string();
        if (!names_a_subtraction_case(name)) continue;
#if defined(__SANITIZE_ADDRESS__)
        // Ten prisms cut one after another into this wall take seconds of ray casts in the
        // sanitizer build; the release build runs it.
        if (name.starts_with("793--")) continue;
#endif
        ++files;
        const std::string text = tessik::test::read_file(path);
        tessik::test::SampleModel model(text);
        core::EntityDecoder& decoder = *model.decoder;
        router::GeometryRouter& router = model.router;
        for (const auto& [host_id, openings] : tessik::test::voids_of(model.text, decoder)) {
            const Mesh host = tessik::test::mesh_of(router, decoder, host_id);
            if (host.is_empty()) continue;
            VoidContext context;
            for (const std::uint32_t opening : openings) {
                Mesh m = tessik::test::mesh_of(router, decoder, opening);
                if (!m.is_empty()) context.cutters.push_back(mesh_cutter(std::move(m)));
            }
            if (context.cutters.empty()) continue;
            context.merged_cutters = context.cutters;
            ++hosts;
            program::execute::Execution execution(2);
            const StrategyOutcome outcome =
                strategy::prism::try_cut(execution, host, context, host_id);
            const Mesh* result = nullptr;
            if (const auto* f = std::get_if<Finished>(&outcome)) {
                result = &f->mesh;
                ++cut;
            } else if (const auto* c = std::get_if<Continue>(&outcome)) {
                result = &c->host;
                ++continued;
                EXPECT_LT(c->context.merged_cutters.size(), context.merged_cutters.size());
            }
            if (result != nullptr) {
                EXPECT_TRUE(mesh_check::closure::closed_enough_to_emit(*result))
                    << name << " #" << host_id;
            }
        }
    }
    std::cout << "prism step on " << files << " files: " << hosts << " hosts, " << cut
              << " finished, " << continued << " partly cut\n";
    EXPECT_GT(files, 30u);
    EXPECT_GT(continued + cut, 0u);
}

} // namespace
