// The geometry statistics of one IFC load, gathered by the IFC loader when
// QUOVIX_NATIVE_RENDERER_GEOMETRY_STATS is "1", to weigh vertex encodings against each other:
// the counts (`GeometryStats`), the four log lines they give, and the tally that gathers them
// from the engine's meshes as the load hands them on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tessik::processing {
struct MeshData;
}

namespace quovix::native_renderer::load {

inline constexpr std::size_t SIZE_CLASSES = 24;
// The class of an element mesh whose bounding-box diagonal is `diagonal_m` metres: class b
// holds diagonals below 2^(b+1) cm; the last class holds everything larger.
std::size_t size_class(double diagonal_m);

struct GeometryStats {
    std::array<std::uint64_t, SIZE_CLASSES> triangles_by_size{};
    std::array<std::uint64_t, SIZE_CLASSES> elements_by_size{};
    std::uint64_t meshes = 0;
    std::uint64_t vertices = 0;
    std::uint64_t triangles = 0;
    std::uint64_t unique_position_normals = 0;
    std::uint64_t unique_positions = 0;
    std::uint64_t welded_element_positions = 0;

    // The four lines for the file labelled `label`.
    std::vector<std::string> lines(std::string_view label) const;
    // Logs them at Info while a log is installed.
    void log(std::string_view label) const;
};

// Gathers a load's statistics from the meshes it draws (kinds other than 1 and 2, with
// positions and indices). Distinct vertices are told apart by the bit patterns of the position
// in model coordinates (mesh origin plus offset, in f64) and of the normal, across the whole
// model; welded positions by the bit patterns of the mesh's own f32 positions, per mesh.
class GeometryTally {
public:
    void add(std::span<const tessik::processing::MeshData> meshes);
    const GeometryStats& stats() const { return stats_; }

private:
    struct PositionKey {
        std::array<std::uint64_t, 3> p{};
        bool operator==(const PositionKey&) const = default;
    };
    struct PositionNormalKey {
        std::array<std::uint64_t, 3> p{};
        std::array<std::uint32_t, 3> n{};
        bool operator==(const PositionNormalKey&) const = default;
    };
    struct Hash {
        std::size_t operator()(const PositionKey& k) const;
        std::size_t operator()(const PositionNormalKey& k) const;
    };

    GeometryStats stats_;
    std::unordered_set<PositionKey, Hash> positions_;
    std::unordered_set<PositionNormalKey, Hash> position_normals_;
};

} // namespace quovix::native_renderer::load
