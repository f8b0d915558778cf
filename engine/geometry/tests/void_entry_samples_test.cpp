// The void entry points on sample models: every host with openings that meshes comes out cut,
// closed and outward, smaller than the uncut host, and with exactly the volume of the host minus
// its openings where the openings lie inside it.
#include <gtest/gtest.h>

#include <string>

#include "mesh_check/volume.hpp"
#include "mesh_expectations.hpp"
#include "tessik/geometry/router/voids/voids.hpp"
#include "test_support.hpp"
#include "void_samples.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;

double volume(const Mesh& mesh) {
    return mesh_check::volume::signed_volume(mesh);
}

struct CutHost {
    std::uint32_t id = 0;
    std::string type;
    Mesh uncut;
    Mesh parts;
    Mesh sub_meshes;
    // The sum of the openings' own volumes.
    double openings = 0.0;
};

// Every host of the model, meshed plainly and through both entry points.
std::vector<CutHost> cut_hosts(const std::filesystem::path& path) {
    test::SampleModel model(test::read_file(path));
    const auto voids = test::voids_of(model.text, *model.decoder);
    VoidIndex index;
    for (const auto& [host, openings] : voids) index.insert_or_assign(host, openings);
    std::vector<CutHost> out;
    for (const auto& [host, openings] : voids) {
        CutHost h;
        h.id = host;
        auto entity = model.decoder->decode_by_id(host);
        EXPECT_TRUE(entity) << host;
        if (!entity) continue;
        h.type = std::string(entity->ifc_type.name());
        h.uncut = test::mesh_of(model.router, *model.decoder, host);
        auto parts = router::voids::process_element_with_voids_parts(model.router, *entity,
                                                                     *model.decoder, index);
        EXPECT_TRUE(parts) << host << ": " << (parts ? "" : parts.error().message());
        if (parts)
            for (auto& part : *parts) h.parts.merge(std::move(part.mesh));
        auto subs = router::voids::process_element_with_submeshes_and_voids(model.router, *entity,
                                                                            *model.decoder, index);
        EXPECT_TRUE(subs) << host << ": " << (subs ? "" : subs.error().message());
        if (subs)
            for (auto& sub : subs->sub_meshes) h.sub_meshes.merge(std::move(sub.mesh));
        for (const std::uint32_t o : openings)
            h.openings += volume(test::mesh_of(model.router, *model.decoder, o));
        out.push_back(std::move(h));
    }
    return out;
}

TEST(VoidEntrySamples, SlabLosesExactlyItsOpenings) {
    TESSIK_REQUIRE_SHARED_IFC();
    // A round duct through the slab and a recess in its top face, both inside its outline.
    const auto hosts = cut_hosts(test::shared_ifc_dir() / "samples-ifc4x3" / "slab-openings.ifc");
    ASSERT_EQ(hosts.size(), 1u);
    const CutHost& slab = hosts.front();
    ASSERT_GT(slab.openings, 0.0);
    const double expected = volume(slab.uncut) - slab.openings;
    for (const auto& [what, cut] :
         {std::pair{"frame parts", &slab.parts}, std::pair{"sub-meshes", &slab.sub_meshes}}) {
        test::expect_closed_outward(*cut, what);
        EXPECT_NEAR(volume(*cut), expected, 1e-6 * expected) << what;
    }
}

TEST(VoidEntrySamples, RealModelHostsComeOutCut) {
    TESSIK_REQUIRE_SHARED_IFC();
    // Hosts whose own bodies do not mesh yet (their boolean clipping results have no processor)
    // have nothing to cut; every other one must lose volume.
    const std::pair<const char*, std::size_t> models[] = {{"IfcOpenHouse_IFC4.ifc", 1},
                                                          {"tested_sample_project.ifc", 2}};
    for (const auto& [name, at_least] : models) {
        SCOPED_TRACE(name);
        std::size_t cut = 0;
        for (const CutHost& h : cut_hosts(test::shared_ifc_dir() / "real-models" / name)) {
            const std::string what = "#" + std::to_string(h.id) + " " + h.type;
            if (h.uncut.is_empty()) {
                EXPECT_TRUE(h.parts.is_empty()) << what;
                continue;
            }
            ++cut;
            for (const Mesh* m : {&h.parts, &h.sub_meshes}) {
                test::expect_closed_outward(*m, what);
                EXPECT_LT(volume(*m), volume(h.uncut) - 1e-6) << what;
            }
            EXPECT_NEAR(volume(h.parts), volume(h.sub_meshes), 1e-9 * volume(h.uncut)) << what;
        }
        EXPECT_GE(cut, at_least);
    }
}

} // namespace
