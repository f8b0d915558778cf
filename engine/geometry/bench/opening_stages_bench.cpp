// opening-stages: the opening control of one wall host with twelve windows driven to its void
// context through its host loop, and its rectangle and planar stages alone over the same
// openings; each on a fresh router, so every opening is meshed and probed anew. Prints the
// host-loop rounds of each and the median milliseconds.
#include "bench_registry.hpp"
#include "median_time.hpp"
#include "void_models.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "program/voids/drive.hpp"
#include "program/voids/host.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/geometry/router/router.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using namespace tessik::bench::void_models;
using tessik::bench::median_ms;
namespace voids = program::voids;

// The component's rounds up to its output, answered as the void control answers them.
template <class Component>
std::size_t rounds(Component& component, router::GeometryRouter& router,
                   core::EntityDecoder& decoder) {
    std::size_t n = 0;
    (void)voids::drive(
        component, router, decoder,
        [&](std::uint8_t kind) { return component.source(kind, router, decoder); }, [&] { ++n; });
    return n;
}

int run(std::span<const std::string> args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: tessik-bench opening-stages\n");
        return 2;
    }
    const std::string text = model(0.0);
    core::EntityDecoder decoder(text);
    const core::DecodedEntity host = *decoder.decode_by_id(HOST);
    const std::vector<std::uint32_t> ids = openings();
    std::size_t control_rounds = 0, rectangle_rounds = 0, planar_rounds = 0;
    const double control_ms = median_ms(5, [&] {
        router::GeometryRouter router;
        voids::OpeningControl control(host, ids, {true, true});
        control_rounds = rounds(control, router, decoder);
    });
    const double rectangle_ms = median_ms(5, [&] {
        router::GeometryRouter router;
        voids::RectangleStage stage(host, ids);
        rectangle_rounds = rounds(stage, router, decoder);
    });
    const double planar_ms = median_ms(5, [&] {
        router::GeometryRouter router;
        voids::planar::Capture stage(host, ids);
        planar_rounds = rounds(stage, router, decoder);
    });
    std::printf("opening_stages_openings: %d\n", WINDOWS);
    std::printf("opening_control_rounds: %zu\n", control_rounds);
    std::printf("opening_control_ms: %.3f\n", control_ms);
    std::printf("rectangle_stage_rounds: %zu\n", rectangle_rounds);
    std::printf("rectangle_stage_ms: %.3f\n", rectangle_ms);
    std::printf("planar_stage_rounds: %zu\n", planar_rounds);
    std::printf("planar_stage_ms: %.3f\n", planar_ms);
    return 0;
}

const tessik::bench::BenchRegistration registration("opening-stages", "", run);

} // namespace
