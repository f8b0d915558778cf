// The native GLB export: one model opened from disk written as one binary glTF file, edits
// applied, only what is isolated and nothing hidden. Its size is projected first, so a model
// that cannot fit the format is refused before anything is built; the file is saved where the
// user picks, atomically.
#pragma once

#include "models/export_native/export_queue.hpp"

#include "tessik/export/gltf.hpp"
#include "tessik/export/step_log.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::shell {
class App;
}

namespace quovix::export_native {

inline constexpr std::string_view SAVE_CANCELLED = "SAVE_CANCELLED";
inline constexpr std::string_view NO_RENDER_GEOMETRY =
    "The selection has no render geometry \xE2\x80\x94 nothing would be written.";
inline constexpr std::string_view EXPORT_FAILED_PREFIX = "export failed: ";


struct GlbRequest {
    std::string path;
    std::string filename;
    std::optional<std::vector<std::uint32_t>> isolated; // none: nothing isolated
    std::vector<std::uint32_t> hidden;
    std::optional<std::string> model_id;
    std::optional<bool> apply_native_edits; // none: true
    bool lit = true;
    bool emissive = false;
};

// The refusal of a file over the format's 4 GiB bound, its size given in GB to one decimal;
// `with_advice` appends what the user can do about it.
std::string too_large_text(std::uint64_t bytes, bool with_advice);

// The GLB options of a request: isolation, hiding and the two shading switches.
tessik::exporter::gltf::GltfOptions glb_options(const GlbRequest& request);

// Writes the GLB and replies with the JSON text {"path", "bytes", "meshes", "triangles", "ms"}
// in that order; a failure replies with a text and writes nothing. Blocks its thread, the dialog
// included: run it on a worker.
std::expected<std::string, std::string> export_glb_native(shell::App& app, GlbRequest request);

// The edit log of the model an export names and its application to the source bytes.
using MutationLog = tessik::exporter::step_log::MutationLog;
struct EditHooks {
    std::function<std::expected<MutationLog, std::string>(
        shell::App&, const std::string& path, const std::optional<std::string>& model_id,
        bool apply_edits)>
        export_log;
    std::function<std::expected<std::vector<std::uint8_t>, std::string>(
        std::span<const std::uint8_t>, const MutationLog&)>
        apply_log;
};
// Installs the edit port (app/ fills it). Without one, an export that applies edits is refused
// and one that does not exports the file as it is.
void set_edit_hooks(EditHooks hooks);

namespace testing {
// Answers the size projection in place of the planning pass; empty restores it.
using Projector = std::function<tessik::exporter::gltf::GlbSizeProjection(
    std::span<const std::uint8_t>, const tessik::exporter::gltf::GltfOptions&)>;
void set_projector(Projector projector);
} // namespace testing

} // namespace quovix::export_native
