/*
 * Reduces a composed layer stack to its entity ids and JSON metadata, recording each request
 * first. A stored answer, when one is set, replaces the composer and its result is returned
 * unchanged.
 */
#include "models/native_ifcx/stack_summary.hpp"

#include "base/call_record/call_record.hpp"
#include "models/native_ifcx/native_ifcx.hpp"

#include <algorithm>
#include <mutex>

namespace quovix::native_ifcx {
namespace {

std::mutex g_mutex;
testing::OpenLayersAnswer g_answer;

} // namespace

std::uint32_t StackSummary::max_express_id() const {
    return entity_ids.empty() ? 0 : *std::max_element(entity_ids.begin(), entity_ids.end());
}

std::expected<std::shared_ptr<const StackSummary>, std::string>
open_document(const std::string& path, const std::vector<panel_state::IfcxLayer>& layers) {
    std::string detail = path;
    for (const auto& l : layers) detail += " " + l.id;
    // Recorded before composing, so a failed open leaves its record too.
    call_record::record("native_ifcx::open_layers", std::move(detail));
    testing::OpenLayersAnswer answer;
    {
        // The answer is copied under the lock but called after it is released, so an answer that
        // itself calls set_open_layers_answer does not deadlock on g_mutex.
        std::lock_guard lock(g_mutex);
        answer = g_answer;
    }
    if (answer) return answer(path, layers);
    auto composed = open_layers(path, layers);
    if (!composed) return std::unexpected(std::move(composed.error()));
    auto document = std::make_shared<StackSummary>();
    document->entity_ids.reserve((*composed)->metadata.entities.size());
    for (const auto& e : (*composed)->metadata.entities)
        document->entity_ids.push_back(e.express_id);
    document->metadata = to_json((*composed)->metadata);
    return document;
}

namespace testing {
void set_open_layers_answer(OpenLayersAnswer answer) {
    std::lock_guard lock(g_mutex);
    g_answer = std::move(answer);
}
} // namespace testing

} // namespace quovix::native_ifcx
