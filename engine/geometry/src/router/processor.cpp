#include "tessik/geometry/router/processor.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "processors/advanced_brep.hpp"
#include "processors/alignment.hpp"
#include "processors/boolean.hpp"
#include "processors/csg_primitive.hpp"
#include "processors/extrusion.hpp"
#include "processors/extrusion_tapered.hpp"
#include "processors/faceted_brep.hpp"
#include "processors/sectioned.hpp"
#include "processors/structural_edge.hpp"
#include "processors/structural_face.hpp"
#include "processors/surface.hpp"
#include "processors/surface_model.hpp"
#include "processors/swept/disk.hpp"
#include "processors/swept/revolved.hpp"
#include "processors/swept/surface_curve.hpp"
#include "processors/tessellated/polygonal.hpp"
#include "tessik/geometry/processors/tessellated/triangulated.hpp"

namespace tessik::geometry::router::processor {

void BooleanRecorder::record_failure(BoolOp op, BoolFailureReason reason) {
    failure_list().borrow()->push_back(BoolFailure{std::move(reason), std::nullopt, op});
}

std::size_t BooleanRecorder::failure_mark() {
    return failure_list().borrow()->size();
}

void BooleanRecorder::truncate_failures(std::size_t mark) {
    auto list = failure_list().borrow();
    if (mark < list->size())
        list->erase(list->begin() + static_cast<std::ptrdiff_t>(mark), list->end());
}

std::size_t BooleanRecorder::failures_since(std::size_t mark) {
    const std::size_t count = failure_mark();
    return count > mark ? count - mark : 0;
}

std::optional<Result<Mesh>> GeometryProcessor::process_in_rtc_frame(const core::DecodedEntity&,
                                                                    core::EntityDecoder&,
                                                                    const core::IfcSchema&,
                                                                    TessellationQuality,
                                                                    const Offset&) {
    return std::nullopt;
}

std::optional<Result<program::OwnedConstructor>>
GeometryProcessor::lower_owned(const core::DecodedEntity&, core::EntityDecoder&,
                               TessellationQuality, const std::optional<Offset>&) {
    return std::nullopt;
}

std::vector<BoolFailure> GeometryProcessor::take_bool_failures() {
    return {};
}
std::size_t GeometryProcessor::bool_failure_count() const {
    return 0;
}
void GeometryProcessor::truncate_bool_failures_to(std::size_t) {}
BooleanRecorder* GeometryProcessor::boolean_recorder() {
    return nullptr;
}

std::shared_ptr<GeometryProcessor> create(std::uint8_t family, const core::IfcSchema& schema) {
    if (family >= BUILTIN_FAMILY_COUNT) {
        std::fputs("router::processor::create: no built-in family of that index\n", stderr);
        std::abort();
    }
    switch (family) {
    case 0:
        return std::make_shared<processors::ExtrudedAreaSolidProcessor>(schema);
    case 1:
        return std::make_shared<processors::ExtrudedAreaSolidTaperedProcessor>(schema);
    case 2:
        return std::make_shared<processors::TriangulatedFaceSetProcessor>();
    case 3:
        return std::make_shared<processors::PolygonalFaceSetProcessor>();
    case 4:
        return std::make_shared<processors::FacetedBrepProcessor>();
    case 5:
        return std::make_shared<processors::BooleanClippingProcessor>();
    case 6:
        return std::make_shared<processors::SweptDiskSolidProcessor>(schema);
    case 7:
        return std::make_shared<processors::RevolvedAreaSolidProcessor>(schema);
    case 8:
        return std::make_shared<processors::SurfaceCurveSweptAreaSolidProcessor>(schema);
    case 9:
        return std::make_shared<processors::SectionedSolidHorizontalProcessor>(schema);
    case 10:
        return std::make_shared<processors::AdvancedBrepProcessor>();
    case 11:
        return std::make_shared<processors::BSplineSurfaceProcessor>();
    case 12:
        return std::make_shared<processors::ShellBasedSurfaceModelProcessor>();
    case 13:
        return std::make_shared<processors::FaceBasedSurfaceModelProcessor>();
    case 14:
        return std::make_shared<processors::BlockProcessor>();
    case 15:
        return std::make_shared<processors::SphereProcessor>();
    case 16:
        return std::make_shared<processors::CsgSolidProcessor>();
    case 17:
        return std::make_shared<processors::IfcAlignmentProcessor>();
    case 18:
        return std::make_shared<processors::IfcEdgeProcessor>();
    case 19:
        return std::make_shared<processors::IfcFaceSurfaceProcessor>();
    case 20:
        return std::make_shared<processors::SurfaceOfLinearExtrusionProcessor>();
    default:
        break;
    }
    return nullptr;
}

std::shared_ptr<GeometryProcessor> builtin_processor(core::IfcType type,
                                                     const core::IfcSchema& schema) {
    const auto family = builtin_family(type);
    if (!family) return nullptr;
    return create(*family, schema);
}

GeometryProcessor* ProcessorRegistry::get(const core::IfcType& type,
                                          const core::IfcSchema& schema) {
    if (!registered_.empty()) {
        if (const auto it = registered_.find(type); it != registered_.end())
            return it->second.processor.get();
    }
    const auto family = builtin_family(type);
    if (!family) return nullptr;
    auto& slot = slots_[*family];
    if (!slot) slot = create(*family, schema);
    return slot.get();
}

void ProcessorRegistry::register_with_origin(std::unique_ptr<GeometryProcessor> processor,
                                             std::uint8_t origin) {
    std::shared_ptr<GeometryProcessor> shared = std::move(processor);
    for (const core::IfcType& type : shared->supported_types()) {
        registered_.insert_or_assign(type, RegisteredProcessor{shared, origin});
        const auto family = builtin_family(type);
        if (!family) continue;
        const auto types = family_types(*family);
        const bool whole_family = std::all_of(types.begin(), types.end(), [&](auto variant) {
            return registered_.contains(core::IfcType(variant));
        });
        if (whole_family) slots_[*family].reset();
    }
}

} // namespace tessik::geometry::router::processor
