// opening-classify: the classifier over the twelve windows of the void benchmarks' wall, run to
// its cutter list through a host loop; on a fresh router (every item meshed anew) and again on
// the same router (items from its cache). Also the number of requests the host answered.
#include "bench_registry.hpp"
#include "median_time.hpp"
#include "void_models.hpp"

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "program/voids/classifier.hpp"
#include "program/voids/drive.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/geometry/router/router.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using namespace tessik::bench::void_models;
using tessik::bench::median_ms;
namespace voids = program::voids;

// The cutters, or none on an error; `requests` counts the answered requests.
std::size_t classify(router::GeometryRouter& router, core::EntityDecoder& decoder,
                     const core::DecodedEntity& host, const std::vector<std::uint32_t>& ids,
                     std::size_t& requests) {
    auto classifier = voids::Classifier::with_ids(host, ids, true);
    requests = 0;
    const Result<voids::OpeningOutput> result = voids::drive(
        classifier, router, decoder,
        [&](std::uint8_t kind) { return classifier.source(kind, router, decoder); },
        [&] { ++requests; });
    if (!result) return 0;
    const auto* list = std::get_if<voids::output::CutterList>(&result->value);
    return list != nullptr ? list->cutters.size() : 0;
}

int run(std::span<const std::string> args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: tessik-bench opening-classify\n");
        return 2;
    }
    const std::string text = model(0.0);
    core::EntityDecoder decoder(text);
    const core::DecodedEntity host = *decoder.decode_by_id(HOST);
    const std::vector<std::uint32_t> ids = openings();
    std::size_t cutters = 0;
    std::size_t requests = 0;
    const double fresh_ms = median_ms(5, [&] {
        router::GeometryRouter router;
        cutters = classify(router, decoder, host, ids, requests);
    });
    router::GeometryRouter warm;
    (void)classify(warm, decoder, host, ids, requests);
    const double cached_ms =
        median_ms(5, [&] { (void)classify(warm, decoder, host, ids, requests); });
    std::printf("opening_classify_openings: %d\n", WINDOWS);
    std::printf("opening_classify_cutters: %zu\n", cutters);
    std::printf("opening_classify_requests: %zu\n", requests);
    std::printf("opening_classify_fresh_ms: %.3f\n", fresh_ms);
    std::printf("opening_classify_cached_ms: %.3f\n", cached_ms);
    return 0;
}

const tessik::bench::BenchRegistration registration("opening-classify", "", run);

} // namespace
