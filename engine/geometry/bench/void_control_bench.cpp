// void-control: one wall host with twelve windows cut through the void control's program, under
// a site at the origin and under a site 500 km away (cut in the site's frame), and the same host
// driven in-process; each on a fresh router, so every opening is meshed and probed anew.
#include "bench_registry.hpp"
#include "median_time.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/program/voids.hpp"
#include "tessik/geometry/router/router.hpp"
#include "tessik/geometry/router/voids/voids.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using tessik::bench::median_ms;

constexpr int WINDOWS = 12;
constexpr std::uint32_t HOST = 60;

std::string num(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    std::string s = buffer;
    if (s.find_first_of(".e") == std::string::npos) s += ".";
    return s;
}

std::string block(std::uint32_t base, double x, double y, double z, double dx, double dy, double dz,
                  const char* keyword) {
    const auto id = [&](std::uint32_t k) { return "#" + std::to_string(base + k); };
    return id(0) + "=IFCCARTESIANPOINT((" + num(x) + "," + num(y) + "," + num(z) + "));\n" + id(1) +
           "=IFCAXIS2PLACEMENT3D(" + id(0) + ",$,$);\n" + id(2) + "=IFCLOCALPLACEMENT(#7," + id(1) +
           ");\n" + id(3) + "=IFCCARTESIANPOINT((" + num(dx / 2) + "," + num(dy / 2) + "));\n" +
           id(4) + "=IFCAXIS2PLACEMENT2D(" + id(3) + ",$);\n" + id(5) +
           "=IFCRECTANGLEPROFILEDEF(.AREA.,$," + id(4) + "," + num(dx) + "," + num(dy) + ");\n" +
           id(6) + "=IFCEXTRUDEDAREASOLID(" + id(5) + ",$,#9," + num(dz) + ");\n" + id(7) +
           "=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(" + id(6) + "));\n" + id(8) +
           "=IFCPRODUCTDEFINITIONSHAPE($,$,(" + id(7) + "));\n" + id(9) + "=" + keyword + "('" +
           std::to_string(base) + "DWgwt6o1FOx7466fPk$j',$,$,$,$," + id(2) + "," + id(8) +
           ",$,$);\n";
}

std::string model(double site_x) {
    std::string out = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4X3'));\nENDSEC;\nDATA;\n"
                      "#9=IFCDIRECTION((0.,0.,1.));\n#5=IFCCARTESIANPOINT((" +
                      num(site_x) +
                      ",0.,0.));\n#6=IFCAXIS2PLACEMENT3D(#5,$,$);\n#7=IFCLOCALPLACEMENT($,#6);\n"
                      "#8=IFCSITE('0DWgwt6o1FOx7466fPk$jl',$,$,$,$,#7,$,$,.ELEMENT.,$,$,$,$,$);\n";
    out += block(51, 0, 0, 0, 1.0 * WINDOWS + 0.5, 0.3, 3, "IFCWALL");
    for (int i = 0; i < WINDOWS; ++i)
        out += block(static_cast<std::uint32_t>(100 + 10 * i), 0.5 + i, -0.1, 1, 0.5, 0.5, 1.2,
                     "IFCOPENINGELEMENT");
    return out + "ENDSEC;\nEND-ISO-10303-21;\n";
}

std::vector<std::uint32_t> openings() {
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < WINDOWS; ++i) ids.push_back(static_cast<std::uint32_t>(109 + 10 * i));
    return ids;
}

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
