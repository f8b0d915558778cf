// void-control: one wall host with twelve windows cut through the void control's program, under
// a site at the origin and under a site 500 km away (cut in the site's frame), and the same host
// driven in-process; each on a fresh router, so every opening is meshed and probed anew.
#include "bench_registry.hpp"
#include "median_time.hpp"
#include "void_models.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "program/voids.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/geometry/router/router.hpp"
#include "tessik/geometry/router/voids/voids.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using tessik::bench::median_ms;
using namespace tessik::bench::void_models;

int run(std::span<const std::string> args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: tessik-bench void-control\n");
        return 2;
    }
    VoidIndex index;
    index.insert_or_assign(HOST, openings());
    std::size_t triangles = 0;
    const auto program_ms = [&](double site_x) {
        const std::string text = model(site_x);
        core::EntityDecoder decoder(text);
        const core::DecodedEntity host = *decoder.decode_by_id(HOST);
        return median_ms(5, [&] {
            router::GeometryRouter router;
            router.set_rtc_offset({site_x, 0.0, 0.0});
            auto parts =
                router::voids::process_element_with_voids_parts(router, host, decoder, index);
            triangles = 0;
            if (parts)
                for (const auto& part : *parts) triangles += part.mesh.indices.size() / 3;
        });
    };
    const double near_ms = program_ms(0.0);
    const double far_ms = program_ms(500000.0);
    const std::string text = model(0.0);
    core::EntityDecoder decoder(text);
    const core::DecodedEntity host = *decoder.decode_by_id(HOST);
    const double drive_ms = median_ms(5, [&] {
        router::GeometryRouter router;
        program::voids::VoidControl control(host, openings(), false);
        (void)control.run(router, decoder);
    });
    std::printf("void_control_openings: %d\n", WINDOWS);
    std::printf("void_control_triangles: %zu\n", triangles);
    std::printf("void_control_steps_ms: %.3f\n", near_ms);
    std::printf("void_control_far_site_ms: %.3f\n", far_ms);
    std::printf("void_control_in_process_ms: %.3f\n", drive_ms);
    return 0;
}

const tessik::bench::BenchRegistration registration("void-control", "", run);

} // namespace
