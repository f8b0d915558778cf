// tessik-bench instanced-shard [MESHES] [PER_KEY]: one batch of MESHES box meshes, PER_KEY of
// them placing each mapping source, collated into templates and encoded as an instanced shard,
// then read back. A desktop viewer pays this per batch that it streams.
#include "bench_registry.hpp"
#include "median_time.hpp"

#include "tessik/geometry/instancing/group.hpp"
#include "tessik/geometry/instancing/wire.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace instancing = tessik::geometry::instancing;

// The 8 corners and 12 triangles of a 1 m box, relative to its origin.
const std::vector<float> BOX_POSITIONS = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0,
                                          0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
const std::vector<float> BOX_NORMALS(24, 0.577f);
const std::vector<std::uint32_t> BOX_INDICES = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7,
                                                0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5,
                                                2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};

int run(std::span<const std::string> args) {
    std::size_t meshes = 2048;
    std::size_t per_key = 2;
    if (!args.empty()) meshes = std::stoul(args[0]);
    if (args.size() > 1) per_key = std::max<std::size_t>(std::stoul(args[1]), 1);

    // Each mesh sits at its own place; its record's placement says where, so every member of a
    // group rebuilds exactly from the group's first one.
    std::vector<instancing::DontBakeRecord> records(meshes);
    std::vector<instancing::InstanceMeshRef> refs(meshes);
    for (std::size_t i = 0; i < meshes; ++i) {
        const double x = 3.0 * double(i % 64), y = 3.0 * double(i / 64);
        auto& record = records[i];
        record.source_id = static_cast<std::uint32_t>(1000 + i / per_key);
        record.template_ = 1;
        record.placement.e[3] = x;
        record.placement.e[7] = y;
        auto& ref = refs[i];
        ref.positions = BOX_POSITIONS;
        ref.normals = BOX_NORMALS;
        ref.indices = BOX_INDICES;
        ref.origin = {x, y, 0.0};
        ref.record = &record;
        ref.express_id = static_cast<std::uint32_t>(i + 1);
    }
    const std::array<double, 3> origin{0.0, 0.0, 0.0};

    instancing::Collated collated;
    const double collate_ms = tessik::bench::median_ms(
        5, [&] { collated = instancing::group::collate_refs(refs, 2, origin); });
    std::vector<std::uint8_t> blob;
    const double encode_ms =
        tessik::bench::median_ms(5, [&] { blob = instancing::wire::encode_refs(refs, collated); });
    std::optional<instancing::DecodedInstanced> decoded;
    const double decode_ms = tessik::bench::median_ms(
        5, [&] { decoded = instancing::wire_decode::decode_instanced(blob); });

    std::printf("instanced_shard_meshes: %zu\n", meshes);
    std::printf("instanced_shard_meshes_per_key: %zu\n", per_key);
    std::printf("instanced_shard_templates: %zu\n", collated.templates.size());
    std::printf("instanced_shard_flat: %zu\n", collated.flat.size());
    std::printf("instanced_shard_rejected_groups: %zu\n", collated.rejected_groups);
    std::printf("instanced_shard_bytes: %zu\n", blob.size());
    std::printf("instanced_shard_collate_ms: %.3f\n", collate_ms);
    std::printf("instanced_shard_encode_ms: %.3f\n", encode_ms);
    std::printf("instanced_shard_decode_ms: %.3f\n", decode_ms);
    const bool whole = decoded && decoded->instances.size() == meshes;
    std::printf("instanced_shard_round_trip: %d\n", whole ? 1 : 0);
    return whole ? 0 : 1;
}

const tessik::bench::BenchRegistration REGISTRATION("instanced-shard", "[MESHES] [PER_KEY]", run);

} // namespace
