// Turns the geometry attributes of a composed IFCX node into numbers: local placement, triangle
// meshes with normals, point clouds with colours (world coordinates), the spatial
// classification, and the two load passes the model load pipeline runs over a cached document.
//
// Transforms and checks run once, in f64; only the origin-relative positions and the normals
// are then cut down to f32, which keeps models far from the world origin precise.
#pragma once

#include "models/native_ifcx/native_ifcx.hpp"

#include <tessik/processing/processor.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_ifcx {

inline constexpr std::uint32_t DEFAULT_POINT_COLOUR = 0xFFCDBEB4u;

struct PointRecord {
    std::array<double, 3> position{};
    // Red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
    std::uint32_t colour = DEFAULT_POINT_COLOUR;
};

// Red, green and blue in 0..1 (clamped, rounded to the nearest step) with alpha 255.
std::uint32_t pack_colour(const std::array<double, 3>& rgb);

inline constexpr Matrix IDENTITY{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The node's "usd::xformop" placement, or the identity without one.
std::expected<Matrix, std::string> transform(const std::map<std::string, Value>& attributes);
// An array of exactly three finite numbers.
std::expected<std::array<double, 3>, std::string> triple(const Json& value);
// The point through the matrix, divided by w.
std::expected<std::array<double, 3>, std::string> placed(const std::array<double, 3>& point,
                                                         const Matrix& matrix);
// a x b (a applied last).
Matrix multiply(const Matrix& a, const Matrix& b);
double determinant(const Matrix& m);

// One mesh record in world coordinates (type "IfcBuildingElementProxy").
std::expected<tessik::processing::MeshData, std::string>
mesh_data(const Json& mesh, const Matrix& world, std::uint32_t owner, const Colour& colour);
// The points of one point attribute ("pcd::base64", "points::array", "points::base64").
std::expected<std::vector<PointRecord>, std::string>
decode_points(std::string_view key, const Json& value, const Matrix& world);

// Reads a complete PCD file's points (positions, and colours when the file has them). The point
// cloud readers install it; without one, "pcd::base64" is refused.
using PcdReader = std::function<std::expected<std::vector<PointRecord>, std::string>(
    std::span<const std::uint8_t> bytes)>;
void set_pcd_reader(PcdReader reader);
inline constexpr std::string_view PCD_NOT_AVAILABLE = "IFCX PCD point clouds cannot be read yet";

// "IfcProject", "IfcSite", "IfcBuilding", "IfcBuildingStorey", "IfcSpace", "IfcFacility",
// "IfcFacilityPart", exactly.
bool is_spatial(std::string_view type);

// The load pipeline's passes over the cached stack: every mesh record with at least one
// triangle, typed as its owning entity, in walk order; every decoded point cloud with its owner.
using MeshConsumer =
    std::function<std::expected<void, std::string>(tessik::processing::MeshData&& mesh)>;
using PointsConsumer = std::function<std::expected<void, std::string>(
    std::uint32_t owner, std::vector<PointRecord>&& points)>;
std::expected<void, std::string>
load_meshes_layers(const std::string& model_path, const std::vector<panel_state::IfcxLayer>& layers,
                   const MeshConsumer& consumer);
std::expected<void, std::string>
load_points_layers(const std::string& model_path, const std::vector<panel_state::IfcxLayer>& layers,
                   const PointsConsumer& consumer);
// The same passes over a document already held.
std::expected<void, std::string> load_meshes(const Document& document,
                                             const MeshConsumer& consumer);
std::expected<void, std::string> load_points(const Document& document,
                                             const PointsConsumer& consumer);

} // namespace quovix::native_ifcx
