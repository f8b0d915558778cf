// What the open queue asks about a model file before it registers it: the open-model registry
// of the native data service, the IFCX layer composer and the glTF reader (all built: the calls
// are recorded and passed on), and a stand-in of the point-cloud reader. Calls are recorded in
// seams::calls() with the path as detail.
#pragma once

#include "models/native_model/native_model.hpp"
#include "state/panel_state/hub.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::seams::native_model {

// The open-model registry is built (native_model/native_model.hpp); these calls still note
// themselves, with the path as detail, and go there.
using ::quovix::native_model::NativeModel;

// `native_model::acquire`: opens the model of `path` into the registry, or finds it there.
std::expected<std::shared_ptr<const NativeModel>, std::string> acquire(const std::string& path);
// `native_model::native_model_close`: releases one acquisition.
void native_model_close(const std::string& path);
// How many models the registry holds (tests).
std::size_t open_count();

} // namespace quovix::seams::native_model

namespace quovix::seams::native_ifcx {

// A composed IFCX document: the express ids of its entities and its metadata object.
struct Document {
    std::vector<std::uint32_t> entity_ids;
    panel_state::Json metadata = panel_state::Json::object();
    // The highest express id of its entities; 0 without any.
    std::uint32_t max_express_id() const;
};

// Composes the layer stack rooted at `path` with native_ifcx::open_layers, unless a test answers.
// Recorded as "PATH" followed by " LAYER-ID" per layer.
std::expected<std::shared_ptr<const Document>, std::string>
open_layers(const std::string& path, const std::vector<panel_state::IfcxLayer>& layers);

// Tests: an empty answer restores the composer.
using OpenLayersAnswer = std::function<std::expected<std::shared_ptr<const Document>, std::string>(
    const std::string& path, const std::vector<panel_state::IfcxLayer>& layers)>;
void set_open_layers_answer(OpenLayersAnswer answer);

} // namespace quovix::seams::native_ifcx

namespace quovix::seams::native_glb {

// True when the extension of `path` is "glb" or "gltf" in any ASCII case.
bool is_path(std::string_view path);

// The element objects of a glTF or GLB file, a JSON array; through the "native_glb_metadata"
// command's seam (async_bodies::seams, operation "native_glb::metadata"), which reads the file.
std::expected<panel_state::Json, std::string> metadata(const std::string& path);

} // namespace quovix::seams::native_glb

namespace quovix::seams::scan_native {

// Opens a reader of the point cloud at `path` (closed when the result goes). Here: nothing is
// read; the file must exist.
std::expected<void, std::string> native_reader(const std::string& path);

} // namespace quovix::seams::scan_native
