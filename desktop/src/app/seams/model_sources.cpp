/*
 * Answers questions about model files by passing them to the real modules, in several cases after
 * noting the call. Acquire and close go straight through to one registry, so a successful acquire
 * needs its own close. Layer composition can be answered by a test; otherwise the composed result
 * is reduced to entity ids and metadata JSON. The point-cloud check looks only at whether the path
 * exists.
 */
#include "app/seams/model_sources.hpp"

#include "app/async_bodies/seams.hpp"
#include "app/seams/record.hpp"
#include "base/utf8/utf8.hpp"
#include "models/native_glb/gltf.hpp"
#include "models/native_ifcx/native_ifcx.hpp"
#include "models/scan_native/format.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace quovix::seams {

namespace native_model {

std::expected<std::shared_ptr<const NativeModel>, std::string> acquire(const std::string& path) {
    record("native_model::acquire", path);
    return ::quovix::native_model::acquire(path);
}

void native_model_close(const std::string& path) {
    record("native_model::native_model_close", path);
    ::quovix::native_model::native_model_close(path);
}

std::size_t open_count() {
    return ::quovix::native_model::open_count();
}

} // namespace native_model

namespace native_ifcx {
namespace {

std::mutex g_mutex;
OpenLayersAnswer g_answer;

} // namespace

std::uint32_t Document::max_express_id() const {
    // For an empty list max_element returns the end iterator, which must not be dereferenced; ids
    // 4, 9 and 7 give 9.
    return entity_ids.empty() ? 0 : *std::max_element(entity_ids.begin(), entity_ids.end());
}

std::expected<std::shared_ptr<const Document>, std::string>
open_layers(const std::string& path, const std::vector<panel_state::IfcxLayer>& layers) {
    std::string detail = path;
    for (const auto& l : layers) detail += " " + l.id;
    record("native_ifcx::open_layers", std::move(detail));
    OpenLayersAnswer answer;
    {
        // The answer is copied out under the lock and called after its release, so it may run long
        // or call set_open_layers_answer itself without a deadlock.
        std::lock_guard lock(g_mutex);
        answer = g_answer;
    }
    if (answer) return answer(path, layers);
    auto composed = ::quovix::native_ifcx::open_layers(path, layers);
    if (!composed) return std::unexpected(std::move(composed.error()));
    auto document = std::make_shared<Document>();
    document->entity_ids.reserve((*composed)->metadata.entities.size());
    for (const auto& e : (*composed)->metadata.entities)
        document->entity_ids.push_back(e.express_id);
    document->metadata = ::quovix::native_ifcx::to_json((*composed)->metadata);
    return document;
}

void set_open_layers_answer(OpenLayersAnswer answer) {
    std::lock_guard lock(g_mutex);
    g_answer = std::move(answer);
}

} // namespace native_ifcx

namespace native_glb {

bool is_path(std::string_view path) {
    return ::quovix::native_glb::is_path(path);
}

std::expected<panel_state::Json, std::string> metadata(const std::string& path) {
    auto elements = async_bodies::native_glb::metadata(path);
    if (!elements) return std::unexpected(std::move(elements.error()));
    // The first star opens the expected, the second follows what it holds; the caller gets its own
    // copy of the array.
    return **elements;
}

} // namespace native_glb

namespace scan_native {

std::expected<void, std::string> native_reader(const std::string& path) {
    record("scan_native::native_reader", path);
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return {};
    // A file that is simply absent gives false with no error code, so one is filled in; otherwise
    // the message would report success.
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::unexpected(path + ": " + ec.message());
}

} // namespace scan_native

} // namespace quovix::seams
