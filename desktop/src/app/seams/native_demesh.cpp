/*
 * Records the demeshed list as one-line JSON; the replace handler keeps invalid UTF-8 from making
 * the dump throw.
 */
#include "app/seams/native_demesh.hpp"

#include "app/seams/record.hpp"

namespace quovix::seams::native_demesh {

void reconcile(const std::vector<panel_state::ModelRecord>&, const panel_state::Json& demeshed) {
    record("native_demesh::reconcile",
           demeshed.dump(-1, ' ', false, panel_state::Json::error_handler_t::replace));
}

} // namespace quovix::seams::native_demesh
