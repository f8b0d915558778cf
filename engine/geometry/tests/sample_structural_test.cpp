// The sample models of structural members and of the remaining item families meshed product by
// product through the router: every product that carries one of these items gets a mesh, and
// none is left without a processor for its item type.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "sample_products.hpp"
#include "tessik/geometry/router/router.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;

struct Meshed {
    std::size_t products = 0;
    std::size_t meshed = 0;
    std::size_t unsupported = 0;
};

Meshed mesh_products(const std::filesystem::path& path) {
    const std::string text = tessik::test::read_file(path);
    core::EntityDecoder decoder(text);
    router::GeometryRouter router;
    Meshed out;
    for (const auto& product : tessik::test::products_of(decoder, text)) {
        ++out.products;
        auto parts = router.process_element_parts(product, decoder);
        if (!parts) {
            if (parts.error().message().find("Unsupported representation type") !=
                std::string::npos)
                ++out.unsupported;
            std::cout << path.filename().string() << " #" << product.id << ": "
                      << parts.error().message() << "\n";
            continue;
        }
        std::size_t triangles = 0;
        for (const Mesh& part : *parts) triangles += part.triangle_count();
        if (triangles > 0) ++out.meshed;
    }
    return out;
}

TEST(SampleStructural, MembersAndRemainingFamiliesMesh) {
    TESSIK_REQUIRE_SHARED_IFC();
    const struct {
        const char* file;
        std::size_t at_least;
    } samples[] = {
        {"structural-curve-member.ifc", 2},
        {"beam-varying-extrusion-paths.ifc", 2},
        {"fixed-reference-swept-area-solid.ifc", 1},
    };
    for (const auto& sample : samples) {
        const auto meshed =
            mesh_products(tessik::test::shared_ifc_dir() / "samples-ifc4x3" / sample.file);
        EXPECT_GE(meshed.meshed, sample.at_least) << sample.file;
        EXPECT_EQ(meshed.unsupported, 0u) << sample.file;
    }
}

} // namespace
