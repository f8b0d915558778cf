// The void control as a program: its steps, a pause and a stop between opening steps, and the
// cut in a far site's frame.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ifc_model.hpp"
#include "mesh_check/volume.hpp"
#include "mesh_expectations.hpp"
#include "mesh_fixtures.hpp"
#include "program/execute.hpp"
#include "program/geometry_program.hpp"
#include "program/voids.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/router.hpp"
#include "tessik/geometry/router/voids/voids.hpp"
#include "void_blocks.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;

constexpr std::uint32_t HOST = 60;

using test::voids::Block;
using test::voids::block_records;

std::string num(double v) {
    return test::voids::step_real(v);
}

// A 5 x 0.3 x 3 m wall #60 with three windows, all under a site placed at `site`; the windows
// are #109, #119, #129; #139 is a round duct of radius 0.2 through a 5 x 4 x 0.3 slab #149.
struct SiteModel {
    test::IfcModel model;
    VoidIndex index;
    std::array<double, 3> site;

    // `length`: the wall's length along x.
    explicit SiteModel(const std::array<double, 3>& at, double length = 5)
        : model(records(at, length)), site(at) {
        index.insert_or_assign(HOST, std::vector<std::uint32_t>{109, 119, 129});
        index.insert_or_assign(149, std::vector<std::uint32_t>{139});
    }
    static std::string records(const std::array<double, 3>& at, double length) {
        std::string out = "#9=IFCDIRECTION((0.,0.,1.));\n#5=IFCCARTESIANPOINT((" + num(at[0]) +
                          "," + num(at[1]) + "," + num(at[2]) +
                          "));\n#6=IFCAXIS2PLACEMENT3D(#5,$,$);\n#7=IFCLOCALPLACEMENT($,#6);\n"
                          "#8=IFCSITE('0DWgwt6o1FOx7466fPk$jl',$,$,$,$,#7,$,$,.ELEMENT.,$,$,$,$,$);"
                          "\n";
        out += block_records(51, {0, 0, 0, length, 0.3, 3}, "IFCWALL", "#7");
        const Block windows[] = {
            {0.5, -0.1, 1, 1, 0.5, 1.2}, {2, -0.1, 0.5, 0.8, 0.5, 2}, {3.5, -0.1, 1.2, 1, 0.5, 1}};
        for (std::size_t i = 0; i < 3; ++i)
            out += block_records(static_cast<std::uint32_t>(100 + 10 * i), windows[i],
                                 "IFCOPENINGELEMENT", "#7");
        out += block_records(130, {1.8, 1.8, -0.1, 0.4, 0.4, 0.5}, "IFCOPENINGELEMENT", "#7", 0.2);
        out += block_records(140, {0, 0, 0, 5, 4, 0.3}, "IFCSLAB", "#7");
        return out;
    }
    // A router as the pipeline sets it up for this file: the site's translation is the offset.
    std::unique_ptr<router::GeometryRouter> router() const {
        auto r = std::make_unique<router::GeometryRouter>();
        r->set_rtc_offset(site);
        return r;
    }
    // The control keeps a reference to its host: the entity lives as long as the model.
    const core::DecodedEntity& entity(std::uint32_t id) {
        return entities.try_emplace(id, model.get(id)).first->second;
    }
    program::GeometryProgram program(std::uint32_t host = HOST) {
        return program::GeometryProgram::voids(
            program::voids::VoidControl(entity(host), index.at(host), false));
    }
    std::map<std::uint32_t, core::DecodedEntity> entities;
};

double volume(const Mesh& m) {
    return mesh_check::volume::signed_volume(m);
}

Mesh merged(const std::vector<Mesh>& parts) {
    Mesh out;
    for (const Mesh& part : parts) out.merge(Mesh(part));
    return out;
}

std::vector<Mesh> cut_parts(SiteModel& m, router::GeometryRouter& router,
                            std::uint32_t host = HOST) {
    auto program = m.program(host);
    auto ran = program.run(router, m.model.decoder);
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().message());
    auto parts = std::move(program).finish_parts();
    EXPECT_TRUE(parts) << (parts ? "" : parts.error().message());
    return parts ? std::move(*parts) : std::vector<Mesh>{};
}

// Steps the program by hand; `between` runs after each accepted opening step, with the number of
// opening steps so far.
template <class Between>
Result<std::vector<Mesh>> step_parts(program::GeometryProgram program,
                                     router::GeometryRouter& router, core::EntityDecoder& decoder,
                                     Between&& between, std::size_t* opening_steps = nullptr) {
    std::size_t local = 0;
    std::size_t& count = opening_steps != nullptr ? *opening_steps : local;
    for (;;) {
        auto request = program.request();
        if (!request) return std::unexpected(program::into_error(request.error()));
        if (!*request) break;
        auto executed = program.execute(**request, router, decoder);
        if (!executed) return std::unexpected(program::into_error(executed.error()));
        const bool opening = std::get<program::VoidReply>(executed->reply).sub_tag() ==
                             program::voids::OPENING_REPLY_TAG;
        if (auto accepted = program.accept(std::move(*executed), router); !accepted)
            return std::unexpected(program::into_error(accepted.error().error));
        if (opening) between(++count);
    }
    return std::move(program).finish_parts();
}

TEST(VoidControlSteps, APauseBetweenOpeningStepsChangesNothing) {
    // The reference is driven in-process, without requests.
    SiteModel reference_model({0, 0, 0});
    const auto reference_router = reference_model.router();
    program::voids::VoidControl in_process(reference_model.entity(HOST),
                                           reference_model.index.at(HOST), false);
    auto driven = in_process.run(*reference_router, reference_model.model.decoder);
    ASSERT_TRUE(driven) << driven.error().message();
    const std::vector<Mesh> reference = std::get<std::vector<Mesh>>(std::move(*driven));
    ASSERT_FALSE(reference.empty());

    SiteModel m({0, 0, 0});
    const auto router = m.router();
    auto program = m.program();
    EXPECT_EQ(program.root_kind(), program::RootKind::Void);
    std::size_t steps = 0;
    // Between the opening steps the router meshes other products and cuts another host.
    auto parts = step_parts(
        std::move(program), *router, m.model.decoder,
        [&](std::size_t) {
            EXPECT_TRUE(router->process_element_parts(m.model.get(119), m.model.decoder));
            EXPECT_FALSE(cut_parts(m, *router, 149).empty());
        },
        &steps);
    ASSERT_TRUE(parts) << parts.error().message();
    // One opening step per round of the opening control. Per window the classifier decodes and
    // meshes it (2), keeps its meshes (1), probes its one item for bounds (source, checked probe,
    // direction, item mesh, placement: 5), tests the entries for clusters (1), probes the item's
    // mesh (source, element offset, item mesh, placement: 4) and decides (a cutter, then the
    // end: 2); then its records are handed back and the cutters merged. The rectangle stage reads
    // the wall's rectangle, then per window decodes it, reads its rectangles, checks their frame,
    // probes its mesh (4) and reconciles. The planar stage reads the wall as an extrusion and
    // prepares it, then per window decodes it, reads its solid and refuses its footprint (the
    // windows do not pass through the wall's height): every window is residual, so no transform
    // is read and no two-dimensional cut is prepared.
    EXPECT_EQ(steps, 3 * 15 + 2u + (1 + 3 * 8) + (2 + 3 * 3));
    EXPECT_EQ(*parts, reference);
}

TEST(VoidControlSteps, AStopBetweenOpeningStepsEndsTheHostAndARerunIsUnchanged) {
    SiteModel reference_model({0, 0, 0});
    const auto reference_router = reference_model.router();
    const std::vector<Mesh> reference = cut_parts(reference_model, *reference_router);

    SiteModel m({0, 0, 0});
    const auto router = m.router();
    const auto flag = std::make_shared<std::atomic<bool>>(false);
    resource::Controls controls;
    controls.cancel_flag = flag;
    const auto account = resource::ExecutionAccount::create(resource::Limits(), controls);
    std::size_t steps = 0;
    account.source_scope([&] {
        auto stopped = step_parts(
            m.program(), *router, m.model.decoder,
            [&](std::size_t done) {
                // Once the first window is decided: its cutter, then the end of its decisions.
                if (done == 15) flag->store(true);
            },
            &steps);
        ASSERT_FALSE(stopped);
        EXPECT_TRUE(stopped.error().is_stop()) << stopped.error().message();
    });
    // The next opening step (the second window's decoding) is the last: the account stops the
    // host before the control is polled again. One opening was classified.
    EXPECT_EQ(steps, 16u);
    const auto classified = router->take_classification_stats();
    EXPECT_EQ(classified[0] + classified[1] + classified[2], 1u);
    EXPECT_TRUE(router->take_host_opening_diagnostics().empty()) << "nothing of the host was cut";

    const auto fresh = resource::ExecutionAccount::create(resource::Limits(), {});
    fresh.source_scope([&] {
        auto rerun = step_parts(m.program(), *router, m.model.decoder, [](std::size_t) {});
        ASSERT_TRUE(rerun) << rerun.error().message();
        EXPECT_EQ(*rerun, reference);
    });
}

TEST(VoidControlSteps, OneStepAtATime) {
    SiteModel m({0, 0, 0});
    const auto router = m.router();
    program::voids::VoidControl control(m.entity(HOST), m.index.at(HOST), false);
    // Walk the host to its first opening step.
    for (;;) {
        const auto stage = control.stage();
        ASSERT_TRUE(stage && *stage);
        auto reply = control.execute(*router, m.model.decoder);
        ASSERT_TRUE(reply);
        const bool opening = reply->sub_tag() == program::voids::OPENING_REPLY_TAG;
        if (opening) {
            EXPECT_EQ(*stage, program::voids::MODEL_STEP);
            // In flight: nothing more to request or execute until the reply is accepted.
            EXPECT_EQ(control.stage().error(), program::ProgramError::Outstanding);
            EXPECT_EQ(control.execute(*router, m.model.decoder).error(),
                      program::ProgramError::StaleRequest);
        }
        control.accept(std::move(*reply), *router);
        if (opening) break;
    }
    ASSERT_TRUE(control.drive(*router, m.model.decoder));
    auto result = control.take_result();
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(control.stage(), program::item::Stage(std::optional<std::uint8_t>{}));
}

TEST(VoidCutFrame, AFarSiteCutsAsAtTheOriginAndIsPlacedInTheWorld) {
    SiteModel near({0, 0, 0});
    SiteModel far({500000, 300000, 20});
    const auto near_router = near.router();
    const auto far_router = far.router();
    const std::vector<Mesh> near_parts = cut_parts(near, *near_router);
    const std::vector<Mesh> far_parts = cut_parts(far, *far_router);
    ASSERT_FALSE(near_parts.empty());
    ASSERT_EQ(near_parts.size(), far_parts.size());

    const Mesh near_cut = merged(near_parts);
    const Mesh far_cut = merged(far_parts);
    test::expect_closed_outward(far_cut, "far");
    const double wall = 5 * 0.3 * 3;
    const double windows = (1 * 1.2 + 0.8 * 2 + 1 * 1) * 0.3;
    EXPECT_NEAR(volume(near_cut), wall - windows, 1e-5);
    EXPECT_NEAR(volume(far_cut), volume(near_cut), 1e-9 * wall);

    for (std::size_t i = 0; i < far_parts.size(); ++i) {
        const Mesh& part = far_parts[i];
        if (part.positions.empty()) continue;
        // Placed in the world relative to the file's offset: where the site-local wall lies.
        const auto [lo, hi] = part.bounds();
        const auto [near_lo, near_hi] = near_parts[i].bounds();
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(double(lo[a]) + part.origin[a],
                        double(near_lo[a]) + near_parts[i].origin[a], 1e-4);
            EXPECT_NEAR(double(hi[a]) + part.origin[a],
                        double(near_hi[a]) + near_parts[i].origin[a], 1e-4);
        }
        // The host's world placement is recorded, with the map translation.
        ASSERT_TRUE(part.placement);
        const auto world = math::to_column_major(*part.placement);
        EXPECT_EQ(world.e[12], 500000.0);
        EXPECT_EQ(world.e[13], 300000.0);
        EXPECT_EQ(world.e[14], 20.0);
        ASSERT_TRUE(part.object_bounds);
        EXPECT_NEAR((*part.object_bounds)[3], 5.0, 1e-5) << "bounds in the host's own axes";
    }

    // As sub-meshes the far host is placed back in the world too.
    auto subs = router::voids::process_element_with_submeshes_and_voids(
        *far_router, far.entity(HOST), far.model.decoder, far.index);
    ASSERT_TRUE(subs) << subs.error().message();
    Mesh far_subs;
    for (SubMesh& sub : subs->sub_meshes) far_subs.merge(std::move(sub.mesh));
    EXPECT_NEAR(volume(far_subs), volume(near_cut), 1e-9 * wall);
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(double(far_subs.bounds().first[a]) + far_subs.origin[a],
                    double(near_cut.bounds().first[a]) + near_cut.origin[a], 1e-4);
        EXPECT_NEAR(double(far_subs.bounds().second[a]) + far_subs.origin[a],
                    double(near_cut.bounds().second[a]) + near_cut.origin[a], 1e-4);
    }

    // The host's recorded box is in the frame: the same as for the site at the origin.
    const auto near_hosts = near_router->take_host_opening_diagnostics();
    const auto far_hosts = far_router->take_host_opening_diagnostics();
    ASSERT_TRUE(near_hosts.contains(HOST) && far_hosts.contains(HOST));
    ASSERT_TRUE(far_hosts.at(HOST).box);
    EXPECT_EQ(far_hosts.at(HOST).box, near_hosts.at(HOST).box);
    EXPECT_EQ(far_hosts.at(HOST).triangles_after, near_hosts.at(HOST).triangles_after);
}

TEST(VoidCutFrame, AHostThatOutgrowsTheFrameIsCutInTheWorld) {
    // 1500 m of wall reach beyond the frame: the host is meshed again without it, and its cut
    // is placed once, as any host's.
    SiteModel far({500000, 300000, 20}, 1500);
    const auto router = far.router();
    const std::vector<Mesh> parts = cut_parts(far, *router);
    const Mesh cut = merged(parts);
    test::expect_closed_outward(cut, "outgrown");
    const double windows = (1 * 1.2 + 0.8 * 2 + 1 * 1) * 0.3;
    EXPECT_NEAR(volume(cut), 1500 * 0.3 * 3 - windows, 1e-3);
    const auto [lo, hi] = cut.bounds();
    EXPECT_NEAR(double(lo[0]) + cut.origin[0], 0.0, 1e-3);
    EXPECT_NEAR(double(hi[0]) + cut.origin[0], 1500.0, 1e-3);
    EXPECT_NEAR(double(hi[2]) + cut.origin[2], 3.0, 1e-3);
}

TEST(VoidCutFrame, AFarRoundDuctIsCutAsItsMesh) {
    // The duct's pieces pair with its items' meshes: a mesh cutter, whose volume is that of the
    // meshed cylinder, at the map position as at the origin.
    SiteModel near({0, 0, 0});
    SiteModel far({500000, 300000, 20});
    const auto near_router = near.router();
    const auto far_router = far.router();
    const Mesh near_cut = merged(cut_parts(near, *near_router, 149));
    const Mesh far_cut = merged(cut_parts(far, *far_router, 149));
    test::expect_closed_outward(far_cut, "far");
    auto duct_parts = near_router->process_element_parts(near.model.get(139), near.model.decoder);
    ASSERT_TRUE(duct_parts);
    const Mesh duct = merged(*duct_parts);
    const double duct_in_slab = volume(duct) * 0.3 / 0.5;
    EXPECT_NEAR(volume(near_cut), 5 * 4 * 0.3 - duct_in_slab, 1e-5);
    EXPECT_NEAR(volume(far_cut), volume(near_cut), 1e-8);
    EXPECT_EQ(far_router->take_classification_stats(), (router::ClassificationStats{0, 0, 1}));
}

} // namespace
