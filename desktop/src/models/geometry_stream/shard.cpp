/*
 * Lays meshes out as one contiguous blob and reads such a blob back. pack_shard sums the pool
 * sizes first, allocates once, then moves a single write cursor through header, table and pools;
 * read_shard checks the lengths from the outside in before it copies data out. Both sides go
 * through memcpy, so a blob needs no particular alignment. The word order written here has to
 * match the order read_shard indexes.
 */
#include "models/geometry_stream/shard.hpp"

#include <bit>
#include <cstring>

namespace quovix::geometry_stream {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the shard's pools are copied in bulk: the host must be little-endian");

// Eleven words: the id in 0, offset and count pairs in 1 to 6, the colour's bits in 7 to 10;
// read_shard indexes records by these numbers.
constexpr std::size_t RECORD_WORDS = SHARD_RECORD_BYTES / 4;

// Counts single values, neither vertices nor bytes: a triangle with normals is 9 positions, 9
// normals and 3 indices. pack_shard uses the type both for the sums and for the running offsets.
struct Totals {
    std::size_t positions = 0;
    std::size_t normals = 0;
    std::size_t indices = 0;
};

Totals totals_of(std::span<const PackMesh> meshes) {
    Totals t;
    for (const auto& mesh : meshes) {
        t.positions += mesh.positions.size();
        t.normals += mesh.normals.size();
        t.indices += mesh.indices.size();
    }
    return t;
}

std::uint32_t word(std::size_t value) {
    // Counts past 2^32 cannot be told in a shard's words; the engine's batches are far smaller.
    return static_cast<std::uint32_t>(value);
}

// Returns the position just past the copied values, so calls chain into one cursor. The count test
// keeps memcpy from getting the null pointer an empty vector may hand out.
template <typename T>
std::uint8_t* put(std::uint8_t* at, const T* values, std::size_t count) {
    if (count) std::memcpy(at, values, count * sizeof(T));
    return at + count * sizeof(T);
}

std::uint8_t* put_word(std::uint8_t* at, std::uint32_t value) {
    return put(at, &value, 1);
}

std::uint32_t get_word(const std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

// Offset and count are in values of T, so offset 9 starts 36 bytes into a pool of floats. Nothing
// is checked here; the caller must have tested both against the pool's size.
template <typename T>
std::vector<T> copy_out(const std::uint8_t* pool, std::uint32_t offset, std::uint32_t count) {
    std::vector<T> out(count);
    if (count) std::memcpy(out.data(), pool + std::size_t{offset} * sizeof(T), count * sizeof(T));
    return out;
}

} // namespace

// One mesh with 9 positions, 9 normals and 3 indices gives 32 + 44 + 4 * 21 = 160 bytes.
std::size_t shard_size(std::span<const PackMesh> meshes) {
    const Totals t = totals_of(meshes);
    return SHARD_HEADER_BYTES + SHARD_RECORD_BYTES * meshes.size() +
           4 * (t.positions + t.normals + t.indices);
}

std::vector<std::uint8_t> pack_shard(std::span<const PackMesh> meshes, std::uint32_t jobs_done,
                                     std::uint32_t jobs_total) {
    const Totals t = totals_of(meshes);
    std::vector<std::uint8_t> blob(SHARD_HEADER_BYTES + SHARD_RECORD_BYTES * meshes.size() +
                                   4 * (t.positions + t.normals + t.indices));
    std::uint8_t* at = blob.data();
    for (std::uint32_t value : {SHARD_MAGIC, SHARD_VERSION, word(meshes.size()), word(t.positions),
                                word(t.normals), word(t.indices), jobs_done, jobs_total})
        at = put_word(at, value);

    // Each record stores the offsets before its own mesh is added: with 9 and then 12 position
    // values the records say 0 and 9, and a third mesh would start at 21.
    Totals offset;
    for (const auto& mesh : meshes) {
        for (std::uint32_t value :
             {mesh.express_id, word(offset.positions), word(mesh.positions.size()),
              word(offset.normals), word(mesh.normals.size()), word(offset.indices),
              word(mesh.indices.size())})
            at = put_word(at, value);
        at = put(at, mesh.color.data(), mesh.color.size());
        offset.positions += mesh.positions.size();
        offset.normals += mesh.normals.size();
        offset.indices += mesh.indices.size();
    }
    // The pools must follow the table's mesh order, since the offsets were summed in it.
    for (const auto& mesh : meshes) at = put(at, mesh.positions.data(), mesh.positions.size());
    for (const auto& mesh : meshes) at = put(at, mesh.normals.data(), mesh.normals.size());
    for (const auto& mesh : meshes) at = put(at, mesh.indices.data(), mesh.indices.size());
    return blob;
}

std::expected<Shard, std::string> read_shard(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < SHARD_HEADER_BYTES) return std::unexpected(std::string(SHARD_TOO_SMALL));
    std::array<std::uint32_t, 8> header{};
    for (std::size_t i = 0; i < header.size(); ++i) header[i] = get_word(bytes.data() + 4 * i);
    if (header[0] != SHARD_MAGIC) return std::unexpected(std::string(SHARD_BAD_MAGIC));
    if (header[1] != SHARD_VERSION)
        return std::unexpected(std::string(SHARD_BAD_VERSION) + std::to_string(header[1]));

    // In 64 bits: the words are at most 2^32 - 1 each, so none of these sums can wrap.
    const std::uint64_t count = header[2];
    const std::uint64_t positions = header[3];
    const std::uint64_t normals = header[4];
    const std::uint64_t indices = header[5];
    const std::uint64_t need =
        SHARD_HEADER_BYTES + SHARD_RECORD_BYTES * count + 4 * (positions + normals + indices);
    // The pool pointers and the reserve below rest on this check, which also limits count to the
    // blob's size divided by 44.
    if (bytes.size() < need)
        return std::unexpected(std::string(SHARD_TRUNCATED) + "have " +
                               std::to_string(bytes.size()) + ", need " + std::to_string(need));

    const std::uint8_t* table = bytes.data() + SHARD_HEADER_BYTES;
    const std::uint8_t* position_pool = table + SHARD_RECORD_BYTES * count;
    const std::uint8_t* normal_pool = position_pool + 4 * positions;
    const std::uint8_t* index_pool = normal_pool + 4 * normals;

    Shard shard{header[6], header[7], {}};
    shard.meshes.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::array<std::uint32_t, RECORD_WORDS> record{};
        for (std::size_t w = 0; w < RECORD_WORDS; ++w)
            record[w] = get_word(table + SHARD_RECORD_BYTES * i + 4 * w);
        // The 64-bit parameters keep the sum from wrapping: offset 4294967295 with length 2 gives
        // 4294967297 and is refused, where 32 bits would give 1.
        const auto fits = [](std::uint64_t offset, std::uint64_t length, std::uint64_t pool) {
            return offset + length <= pool;
        };
        if (!fits(record[1], record[2], positions) || !fits(record[3], record[4], normals) ||
            !fits(record[5], record[6], indices))
            return std::unexpected(std::string(SHARD_MESH_OUT_OF_BOUNDS) + std::to_string(i) +
                                   " pool offset out of bounds");
        PackMesh mesh;
        mesh.express_id = record[0];
        mesh.positions = copy_out<float>(position_pool, record[1], record[2]);
        mesh.normals = copy_out<float>(normal_pool, record[3], record[4]);
        mesh.indices = copy_out<std::uint32_t>(index_pool, record[5], record[6]);
        for (std::size_t c = 0; c < 4; ++c) std::memcpy(&mesh.color[c], &record[7 + c], 4);
        shard.meshes.push_back(std::move(mesh));
    }
    return shard;
}

} // namespace quovix::geometry_stream
