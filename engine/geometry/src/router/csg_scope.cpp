// Product CSG scopes: boolean failures are recorded deep inside the processors, collected here
// and kept attributed to the product whose work recorded them; failures of work that did not
// finish are discarded, never reported against another product.
#include <iterator>
#include <limits>

#include "csg/clipping_processor.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::router {

namespace {
void append(std::vector<BoolFailure>& into, std::vector<BoolFailure>&& from) {
    into.insert(into.end(), std::make_move_iterator(from.begin()),
                std::make_move_iterator(from.end()));
}
} // namespace

GeometryRouter::ProductScope::ProductScope(GeometryRouter& router)
    : router_(router), depth_before_(router.csg_scope_depth_),
      finished_before_(router.csg_product_finished_) {
    router_.capture_recorded_processor_failures();
    csg::open_topology::begin_collection();
    if (depth_before_ != std::numeric_limits<std::uint32_t>::max()) ++router_.csg_scope_depth_;
    router_.csg_product_finished_ = false;
    if (depth_before_ != 0) {
        router_.csg_opaque_ = true;
        outer_ = std::exchange(router_.recorded_csg_failures_, {});
    }
}

// A scope that ends without its product's finish leaves the router opaque, so that failures still
// held by processors are discarded when next drained, until a top-level epoch settles them.
GeometryRouter::ProductScope::~ProductScope() {
    if (!router_.csg_product_finished_) router_.csg_opaque_ = true;
    router_.park_recorded_csg_failures();
    csg::open_topology::end_collection();
    if (outer_) router_.recorded_csg_failures_ = std::move(*outer_);
    router_.csg_scope_depth_ = depth_before_;
    router_.csg_product_finished_ = finished_before_;
}

void GeometryRouter::capture_recorded_processor_failures() {
    std::vector<BoolFailure> captured;
    for_each_processor([&](processor::GeometryProcessor& p) {
        if (processor::BooleanRecorder* recorder = p.boolean_recorder())
            append(captured, recorder->failure_list().take());
    });
    // Accepted boolean results that failed the closure audit, wherever on this thread the work
    // ran them (an item's boolean, an opening cut, a layer slice): they join the product's record
    // as the open-topology audit findings they are, never deciding anything on the way.
    append(captured, csg::open_topology::take_thread_findings());
    if (!captured.empty()) append(recorded_csg_failures_[0], std::move(captured));
}

void GeometryRouter::drain_processor_failures() {
    capture_recorded_processor_failures();
    for_each_processor([&](processor::GeometryProcessor& p) {
        std::vector<BoolFailure> list = p.take_bool_failures();
        if (!csg_opaque_ && !list.empty()) append(recorded_csg_failures_[0], std::move(list));
    });
}

CsgFailureMap GeometryRouter::take_current_csg_failures() {
    drain_processor_failures();
    return std::exchange(recorded_csg_failures_, {});
}

std::expected<CsgFailureMap, core::ProgramStop> GeometryRouter::take_csg_failures_checked() {
    if (auto stop = resource::check_current()) {
        csg_opaque_ = true;
        park_recorded_csg_failures();
        return std::unexpected(std::move(*stop));
    }
    CsgFailureMap taken = take_current_csg_failures();
    if (auto stop = resource::check_current()) {
        csg_opaque_ = true;
        return std::unexpected(std::move(*stop));
    }
    return taken;
}

std::expected<CsgFailureMap, core::ProgramStop> GeometryRouter::finish_product_csg_failures() {
    auto taken = take_csg_failures_checked();
    if (taken) csg_product_finished_ = true;
    return taken;
}

void GeometryRouter::park_recorded_csg_failures() {
    capture_recorded_processor_failures();
    recorded_csg_failures_.clear();
}

void GeometryRouter::quarantine_recorded_csg_failures() {
    csg_opaque_ = true;
    park_recorded_csg_failures();
}

void GeometryRouter::quarantine_unpublished_csg_failures(CsgFailureMap) {}

void GeometryRouter::settle_opaque_csg_failures() {
    if (csg_scope_depth_ != 1 || !csg_opaque_) return;
    drain_processor_failures();
    csg_opaque_ = false;
}

void GeometryRouter::record_csg_failures(std::uint32_t host, std::vector<BoolFailure> failures) {
    if (failures.empty()) return;
    for (BoolFailure& f : failures) f.attributed_id = host;
    append(recorded_csg_failures_[host], std::move(failures));
}

} // namespace tessik::geometry::router
