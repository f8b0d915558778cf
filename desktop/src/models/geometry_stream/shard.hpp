// Packed geometry shard: one little-endian, self-describing blob for each engine batch, a mesh
// table followed directly by three flat pools (positions, normals, indices).
//
// Layout (u32 words unless said otherwise, never padded):
//   header   8 words: magic, version, n meshes, P positions, N normals, I indices, jobs done,
//            jobs total
//   table    n records of 11 words: express id, then offset and count in the positions, normals
//            and indices pools (counted in values, running sums in table order), then the colour
//            as four f32
//   pools    P f32 positions, N f32 normals, I u32 indices
// so a blob is exactly 32 + 44 n + 4 (P + N + I) bytes. The front end and the geometry disk
// cache get the very same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::geometry_stream {

inline constexpr std::uint32_t SHARD_MAGIC = 0x49464342; // bytes 42 43 46 49 on disk
inline constexpr std::uint32_t SHARD_VERSION = 1;
inline constexpr std::size_t SHARD_HEADER_BYTES = 32;
inline constexpr std::size_t SHARD_RECORD_BYTES = 44;

// One mesh ready for packing, in the viewer frame (Y up), absolute coordinates.
struct PackMesh {
    std::vector<float> positions;       // x, y, z per vertex
    std::vector<float> normals;         // x, y, z per vertex
    std::vector<std::uint32_t> indices; // three per triangle, relative to this mesh's first vertex
    std::array<float, 4> color{};       // red, green, blue, alpha in 0..1
    std::uint32_t express_id = 0;
    bool operator==(const PackMesh&) const = default;
};

// The blob's exact length for these meshes.
std::size_t shard_size(std::span<const PackMesh> meshes);

// The blob, built in one allocation of the exact size with bulk copies of the pools.
std::vector<std::uint8_t> pack_shard(std::span<const PackMesh> meshes, std::uint32_t jobs_done,
                                     std::uint32_t jobs_total);

// The reader's refusals, as the front end's reader words them.
inline constexpr std::string_view SHARD_TOO_SMALL =
    "Packed geometry cache shard too small for header";
inline constexpr std::string_view SHARD_BAD_MAGIC = "Invalid packed geometry cache shard magic";
// Followed by the version.
inline constexpr std::string_view SHARD_BAD_VERSION =
    "Unsupported packed geometry cache shard version: ";
// "...truncated: have {n}, need {m}".
inline constexpr std::string_view SHARD_TRUNCATED = "Packed geometry cache shard truncated: ";
// "...mesh {i} pool offset out of bounds".
inline constexpr std::string_view SHARD_MESH_OUT_OF_BOUNDS = "Packed geometry cache shard mesh ";

// A shard read back: its progress words and its meshes, copied out of the pools.
struct Shard {
    std::uint32_t jobs_done = 0;
    std::uint32_t jobs_total = 0;
    std::vector<PackMesh> meshes;
};

// Checks a blob (length, magic, version, computed length, every mesh's pool bounds) and reads
// it; bytes past the computed length are ignored. The error is one of the texts above.
std::expected<Shard, std::string> read_shard(std::span<const std::uint8_t> bytes);

} // namespace quovix::geometry_stream
