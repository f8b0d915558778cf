// Router construction, settings, item-level operations and world placement.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "math/mat4.hpp"
#include "placement/chain.hpp"
#include "processors/boolean.hpp"
#include "processors/csg_primitive.hpp"
#include "shared_schema.hpp"
#include "tessik/geometry/mesh_weld.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::router {

namespace {

placement::Matrix scaled_translation(placement::Matrix m, double scale) {
    if (scale != 1.0) {
        m.e[12] *= scale;
        m.e[13] *= scale;
        m.e[14] *= scale;
    }
    return m;
}

constexpr std::string_view REFUSED_LENGTH_UNIT = "length unit refused (#7678): no scaled placement";

placement::PlacementError core_placement_error(core::Error error) {
    return placement::PlacementError(placement::PlacementError::Core{std::move(error)});
}

} // namespace

GeometryRouter::GeometryRouter(const core::IfcSchema* schema)
    : schema_(schema != nullptr ? schema : &shared_schema()) {}

GeometryRouter GeometryRouter::with_scale(double scale, const core::IfcSchema* schema) {
    GeometryRouter router(schema);
    router.set_unit_scale(scale);
    router.set_rtc_offset({0.0, 0.0, 0.0});
    router.set_tessellation_quality(tessellation::TessellationQuality::Medium);
    router.local_frame_mode = 2;
    router.set_skip_small_cuts(false);
    router.set_instancing_batch_local(false);
    return router;
}

bool GeometryRouter::set_unit_scale(double scale) {
    owner_.changed();
    // Kept sources are in metres of the old scale.
    local_mapped_sources_.clear();
    local_item_meshes_.clear();
    // Exactly the positive finite numbers, tested on the bit pattern: bits - 1 below the pattern
    // of the largest finite double refuses 0, -0, negatives, NaN and infinities at once.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(scale);
    const bool accepted = bits - 1 < 0x7FEFFFFFFFFFFFFFull;
    if (!accepted) {
        length_unit_refused_ = true;
        unit_scale_ = 1.0;
        return false;
    }
    unit_scale_ = scale;
    return true;
}

void GeometryRouter::refuse_length_unit() {
    owner_.changed();
    length_unit_refused_ = true;
}

void GeometryRouter::set_rtc_offset(const std::array<double, 3>& offset) {
    owner_.changed();
    rtc_offset_ = offset;
}

void GeometryRouter::set_tessellation_quality(tessellation::TessellationQuality quality) {
    if (quality == quality_) return;
    owner_.changed();
    quality_ = quality;
    // Items counted at one quality may mesh at another.
    unmeshable_openings_.clear();
    // Sources and item meshes kept at one quality are not the meshes of another.
    local_mapped_sources_.clear();
    local_item_meshes_.clear();
}

void GeometryRouter::set_skip_small_cuts(bool flag) {
    if (flag == skip_small_cuts_) return;
    // The boolean processors' pending lists must not be lost when their family is replaced.
    drain_processor_failures();
    owner_.changed();
    skip_small_cuts_ = flag;
    // Both boolean families carry the switch from their creation on.
    registry_.register_with_origin(std::make_unique<processors::BooleanClippingProcessor>(flag), 1);
    registry_.register_with_origin(std::make_unique<processors::CsgSolidProcessor>(flag), 1);
}

void GeometryRouter::set_instancing_batch_local(bool flag) {
    owner_.changed();
    instancing_batch_local_ = flag;
}

bool GeometryRouter::local_frame_in_force() const {
    return transforms::local_frame_in_force(local_frame_mode);
}

void GeometryRouter::register_with_origin(std::unique_ptr<processor::GeometryProcessor> processor,
                                          std::uint8_t origin) {
    owner_.changed();
    registry_.register_with_origin(std::move(processor), origin);
}

// ---- item-level operations

void finish_item_mesh(Mesh& mesh, const std::optional<std::array<double, 3>>& bounds_origin,
                      double unit_scale) {
    mesh.validate_indices();
    scale_item_positions(mesh, unit_scale);
    if (bounds_origin) publish_object_frame_bounds(mesh, *bounds_origin);
}

void scale_item_positions(Mesh& mesh, double unit_scale) {
    // A NaN scale counts as not 1.0.
    if (unit_scale == 1.0) return;
    const float s = static_cast<float>(unit_scale);
    for (float& v : mesh.positions) v *= s;
}

void publish_object_frame_bounds(Mesh& mesh, const std::array<double, 3>& origin) {
    if (mesh.positions.empty()) return;
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::array<double, 3> lo{inf, inf, inf};
    std::array<double, 3> hi{-inf, -inf, -inf};
    const std::size_t n = mesh.positions.size() / 3;
    for (std::size_t i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a) {
            const float v = mesh.positions[3 * i + a];
            if (std::isnan(v)) continue;
            lo[a] = std::min(lo[a], static_cast<double>(v));
            hi[a] = std::max(hi[a], static_cast<double>(v));
        }
    std::array<float, 6> out{};
    for (int a = 0; a < 3; ++a) {
        out[a] = transforms::f32_round_down(lo[a] + origin[a]);
        out[3 + a] = transforms::f32_round_up(hi[a] + origin[a]);
    }
    mesh.object_bounds = out;
}

std::optional<Mesh> GeometryRouter::alignment_mesh(const core::DecodedEntity& alignment,
                                                   core::EntityDecoder& decoder) {
    if (length_unit_refused_) return std::nullopt;
    processor::GeometryProcessor* p = processor_for(core::IfcType(core::IfcType::IfcAlignment));
    if (p == nullptr) return std::nullopt;
    Result<Mesh> mesh = p->process(alignment, decoder, *schema_, quality_);
    if (!mesh || mesh->positions.empty()) return std::nullopt;
    finish_item_mesh(*mesh, std::nullopt, unit_scale_);
    return std::move(*mesh);
}

bool GeometryRouter::member_face_selected(const core::IfcType& item_type,
                                          const core::IfcType& product_type) {
    using T = core::IfcType;
    if (item_type != T(T::IfcFaceSurface) && item_type != T(T::IfcFace) &&
        item_type != T(T::IfcAdvancedFace))
        return false;
    if (!product_type.is_subtype_of(T(T::IfcStructuralMember))) return false;
    if (length_unit_refused_) return false;
    const auto& registered = registry_.registered();
    const auto it = registered.find(item_type);
    return it == registered.end() || it->second.origin == 0;
}

Result<std::optional<std::array<double, 3>>>
GeometryRouter::raw_item_element_offset(const core::DecodedEntity& item,
                                        const core::DecodedEntity& element,
                                        core::EntityDecoder& decoder) {
    if (!far_first_vertex(item, decoder, &element)) return std::optional<std::array<double, 3>>{};
    return element_frame_rtc(element, decoder);
}

std::optional<std::array<double, 3>>
GeometryRouter::far_first_vertex(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                 const core::DecodedEntity* element) {
    const auto& k = rtc_offset_;
    if (cut_frame_active_ || (k[0] == 0.0 && k[1] == 0.0 && k[2] == 0.0)) return std::nullopt;
    if (element != nullptr) {
        const bool meshed = (!length_unit_refused_ && processor_for(item.ifc_type) != nullptr) ||
                            member_face_selected(item.ifc_type, element->ifc_type);
        if (!meshed) return std::nullopt;
    }
    auto vertex = representation_item_first_vertex_meters(item, decoder);
    if (!vertex || !(std::abs((*vertex)[0]) > 1000.0 || std::abs((*vertex)[1]) > 1000.0 ||
                     std::abs((*vertex)[2]) > 1000.0))
        return std::nullopt;
    return vertex;
}

Result<std::optional<std::array<double, 3>>>
GeometryRouter::element_frame_rtc(const core::DecodedEntity& element,
                                  core::EntityDecoder& decoder) {
    using Offset = std::optional<std::array<double, 3>>;
    auto placed = placement_in_frame(element, decoder);
    if (!placed) return std::unexpected(Error(placed.error()));
    const std::array<double, 3> k =
        cut_frame_active_ ? std::array<double, 3>{0.0, 0.0, 0.0} : rtc_offset_;
    if (!*placed) return Offset{k};
    // Only the axes take part: the block [L 0; 0 1] inverts to [L^-1 0; 0 1].
    math::Matrix4Elements axes = (*placed)->e;
    axes[3] = axes[7] = axes[11] = 0.0;
    axes[12] = axes[13] = axes[14] = 0.0;
    axes[15] = 1.0;
    const auto inverse = math::mat4::inverse(axes);
    if (!inverse) return Offset{};
    std::array<double, 3> out{};
    for (int r = 0; r < 3; ++r)
        out[r] = (*inverse)[r] * k[0] + (*inverse)[4 + r] * k[1] + (*inverse)[8 + r] * k[2];
    return Offset{out};
}

// ---- placement and world transforms

transforms::WorldFrame GeometryRouter::world_frame() const {
    if (cut_frame_active_) return transforms::WorldFrame{};
    return transforms::WorldFrame{rtc_offset_};
}

void GeometryRouter::place_mesh(Mesh& mesh, const transforms::ProductPlacement& placement) {
    mesh_weld::weld(mesh, std::nullopt);
    mesh.welded = 1;
    if (placement.placed && mesh.instance)
        mesh.instance->placement = math::to_row_major(placement.matrix);
    const transforms::WorldFrame frame = world_frame();
    const bool local = frame.needs_local_frame(mesh, placement.matrix) || local_frame_in_force();
    frame.transform_mesh_world_framed(mesh, placement.matrix, local);
}

void GeometryRouter::place_sub_meshes(SubMeshCollection& sub_meshes,
                                      const transforms::ProductPlacement& placement) {
    for (SubMesh& sub : sub_meshes) {
        sub.texture_coords = mesh_weld::weld(sub.mesh, std::move(sub.texture_coords));
        sub.mesh.welded = 1;
    }
    if (placement.placed)
        for (SubMesh& sub : sub_meshes)
            if (sub.mesh.instance)
                sub.mesh.instance->placement = math::to_row_major(placement.matrix);
    const transforms::WorldFrame frame = world_frame();
    const bool forced = local_frame_in_force();
    for (SubMesh& sub : sub_meshes) {
        const bool local = frame.needs_local_frame(sub.mesh, placement.matrix) || forced;
        frame.transform_mesh_world_framed(sub.mesh, placement.matrix, local);
    }
}

std::expected<std::optional<placement::Matrix>, placement::PlacementError>
GeometryRouter::placement_in_frame(const core::DecodedEntity& element,
                                   core::EntityDecoder& decoder) {
    if (!cut_frame_active_) return placement::chain::resolve_object_placement(element, decoder);
    auto placement_entity = decoder.resolve_optional(element, 5);
    if (!placement_entity) return std::unexpected(core_placement_error(placement_entity.error()));
    const std::uint32_t key = *placement_entity ? (*placement_entity)->id : 0;
    if (const auto it = frame_placement_cache_.find(key); it != frame_placement_cache_.end())
        return it->second;
    auto frame = decoder.decode_by_id(cut_frame_id_);
    if (!frame) return std::unexpected(core_placement_error(frame.error()));
    placement::Matrix result;
    if (!*placement_entity) {
        auto world = placement::chain::resolve_chain(*frame, decoder);
        if (!world) return std::unexpected(world.error());
        const auto inverse = math::mat4::inverse(world->e);
        if (!inverse)
            return std::unexpected(placement::PlacementError(placement::PlacementError::Invalid{
                "placement frame is not invertible", cut_frame_id_}));
        result.e = *inverse;
    } else {
        auto relative =
            placement::chain::resolve_chain_relative(**placement_entity, *frame, decoder);
        if (!relative) return std::unexpected(relative.error());
        result = *relative;
    }
    frame_placement_cache_.emplace(key, result);
    return result;
}

GeometryRouter::CutFrameScope::CutFrameScope(GeometryRouter& router, std::uint32_t frame_placement)
    : router_(router), previous_active_(router.cut_frame_active_),
      previous_id_(router.cut_frame_id_) {
    if (!previous_active_ || previous_id_ != frame_placement)
        router_.frame_placement_cache_.clear();
    router_.cut_frame_active_ = true;
    router_.cut_frame_id_ = frame_placement;
}

GeometryRouter::CutFrameScope::~CutFrameScope() {
    const bool same = previous_active_ && previous_id_ == router_.cut_frame_id_;
    router_.cut_frame_active_ = previous_active_;
    router_.cut_frame_id_ = previous_id_;
    if (!same) router_.frame_placement_cache_.clear();
}

Result<transforms::ProductPlacement>
GeometryRouter::resolve_object_placement(const core::DecodedEntity& product,
                                         core::EntityDecoder& decoder) {
    auto placed = placement_in_frame(product, decoder);
    if (!placed) return std::unexpected(Error(placed.error()));
    if (!*placed) return transforms::ProductPlacement{};
    return transforms::ProductPlacement{scaled_translation(**placed, unit_scale_), true};
}

Result<placement::Matrix>
GeometryRouter::resolve_scaled_placement(const core::DecodedEntity& product,
                                         core::EntityDecoder& decoder) {
    if (length_unit_refused_) return std::unexpected(Error::geometry(REFUSED_LENGTH_UNIT));
    auto placed = resolve_object_placement(product, decoder);
    if (!placed) return std::unexpected(std::move(placed.error()));
    return placed->matrix;
}

Result<placement::Matrix>
GeometryRouter::resolve_scaled_placement_strict(const core::DecodedEntity& product,
                                                core::EntityDecoder& decoder) {
    if (length_unit_refused_) return std::unexpected(Error::geometry(REFUSED_LENGTH_UNIT));
    if (product.attribute_count() >= 6) {
        using V = core::AttributeValue;
        const V& value = *product.get(5);
        const auto unresolved = [&] {
            return Error::geometry(
                fmt::format("ObjectPlacement for #{} cannot be resolved", product.id));
        };
        if (const auto* ref = value.get_if<V::EntityRef>()) {
            auto decoded = decoder.decode_by_id(ref->id);
            if (!decoded) return std::unexpected(Error(decoded.error()));
        } else if (!value.is<V::Null>() && !value.is<V::Derived>()) {
            return std::unexpected(unresolved());
        }
    }
    return resolve_scaled_placement(product, decoder);
}

Result<placement::Matrix>
GeometryRouter::get_placement_transform_from_element(const core::DecodedEntity& element,
                                                     core::EntityDecoder& decoder) {
    auto placed = placement_in_frame(element, decoder);
    if (!placed) return std::unexpected(Error(placed.error()));
    return placed->value_or(placement::Matrix::identity());
}

void GeometryRouter::drop_slivers(Mesh& mesh, program::product::SliverMode mode) const {
    const std::uint8_t removal = raw_sliver ? 0 : program::product::removal_mode(mode);
    mesh.drop_thin_triangles_inner(removal, Mesh::THIN_TRIANGLE_TOLERANCE);
}

Result<std::vector<Mesh>>
GeometryRouter::place_frame_parts(const transforms::ProductPlacement& placement,
                                  program::product::SliverMode mode, Mesh&& primary,
                                  frame_parts::FrameParts&& parts, Mesh&& rtc,
                                  std::optional<frame_parts::Box6> rtc_bounds) {
    if (auto stop = resource::check_current()) return std::unexpected(Error(std::move(*stop)));
    std::vector<Mesh> out;
    out.reserve(2 + parts.size());
    out.push_back(std::move(primary));
    for (frame_parts::SourcePart& part : parts) {
        part.mesh.object_bounds = part.bounds;
        drop_slivers(part.mesh, mode);
        place_mesh(part.mesh, placement);
        out.push_back(std::move(part.mesh));
    }
    if (!rtc.positions.empty()) {
        drop_slivers(rtc, mode);
        place_mesh(rtc, placement);
        if (const auto found = frame_parts::matching_frame(out, rtc.origin)) {
            Mesh& into = out[*found];
            into.merge(rtc);
            if (rtc_bounds) {
                if (into.object_bounds)
                    frame_parts::unite(*into.object_bounds, *rtc_bounds);
                else
                    into.object_bounds = rtc_bounds;
            }
        } else {
            rtc.object_bounds = rtc_bounds;
            out.push_back(std::move(rtc));
        }
    }
    return out;
}

} // namespace tessik::geometry::router
