/*
 * Turns one model file into a saved GLB and a JSON reply. The export fetches the edit log through
 * an installed hook, reads the file, applies a log that is not empty, projects the size, builds
 * the GLB, and only then asks where to save it. Each step returns its error text at once, so
 * nothing is written unless all steps before the write succeed. The hooks and the test projector
 * are shared by the process under one mutex and are copied out before they are called.
 */
#include "models/export_native/export_native.hpp"

#include "models/native_files/file_reads.hpp"
#include "state/save_file/save_file.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <utility>
#include <variant>

namespace quovix::export_native {


namespace {

namespace gltf = tessik::exporter::gltf;
namespace error = tessik::exporter::error;

// Reached only by a program assembled without the edit state's export hooks (a test binary).
constexpr std::string_view NOT_AVAILABLE =
    "Exporting edited models needs the edit state, which this program did not set up";

std::mutex hooks_mutex;
EditHooks hooks;                // under hooks_mutex
testing::Projector projector;  // under hooks_mutex

// Returns a copy, so one export keeps the same pair of hooks from start to end even if
// set_edit_hooks runs meanwhile, and the hooks run without hooks_mutex held.
EditHooks current_hooks() {
    std::lock_guard lock(hooks_mutex);
    return hooks;
}

gltf::GlbSizeProjection project(std::span<const std::uint8_t> bytes,
                                const gltf::GltfOptions& options) {
    testing::Projector answer;
    {
        // Held only for the copy: an answer that itself calls set_projector would otherwise lock
        // hooks_mutex twice on one thread.
        std::lock_guard lock(hooks_mutex);
        answer = projector;
    }
    return answer ? answer(bytes, options) : gltf::project_glb_size(bytes, options);
}

} // namespace

// GB here means 2^30 bytes, to match the format's bound: 5,368,709,120 bytes give "5.0". The
// largest 64-bit count prints as 17179869184.0, which fits the buffer with room to spare.
std::string too_large_text(std::uint64_t bytes, bool with_advice) {
    char size[32];
    std::snprintf(size, sizeof size, "%.1f", static_cast<double>(bytes) / double(1ull << 30));
    std::string text = "TOO_LARGE: the GLB would be about ";
    text += size;
    text += " GB, over the 4 GB limit of the glTF format.";
    if (with_advice) text += " Isolate or hide part of the model and export again.";
    return text;
}

gltf::GltfOptions glb_options(const GlbRequest& request) {
    gltf::GltfOptions options =
        gltf::GltfOptions{}.with_isolated(request.isolated).with_hidden(request.hidden);
    options.lit = request.lit;
    options.emissive = request.emissive;
    return options;
}

std::expected<std::string, std::string> export_glb_native(shell::App& app, GlbRequest request) {
    // The export lock first; the edit log takes the shared state's lock inside it.
    ExportGuard queue;
    // Taken once the guard is held, so the reported time leaves out the wait for another export
    // but includes the time the save dialog stays open.
    const auto start = std::chrono::steady_clock::now();
    const bool apply_edits = request.apply_native_edits.value_or(true);
    const EditHooks edits = current_hooks();

    MutationLog log;
    // An installed hook is called even when edits are not wanted, with the flag passed on to it.
    // The flag decides here only when there is no hook.
    if (edits.export_log) {
        auto got = edits.export_log(app, request.path, request.model_id, apply_edits);
        if (!got) return std::unexpected(std::move(got.error()));
        log = std::move(*got);
    } else if (apply_edits) {
        return std::unexpected(std::string(NOT_AVAILABLE));
    }

    auto read = native_files::read_ifc_bytes(request.path);
    if (!read) return std::unexpected(std::move(read.error()));
    std::vector<std::uint8_t> bytes = std::move(*read);
    if (!log.is_empty()) {
        // Checked only for a log that has edits: with an empty one the file's bytes go on
        // untouched and apply_log is not needed.
        if (!edits.apply_log) return std::unexpected(std::string(NOT_AVAILABLE));
        auto edited = edits.apply_log(bytes, log);
        if (!edited) return std::unexpected(std::move(edited.error()));
        bytes = std::move(*edited);
    }

    const gltf::GltfOptions options = glb_options(request);
    const gltf::GlbSizeProjection projection = project(bytes, options);
    if (!projection.fits) return std::unexpected(too_large_text(projection.glb_bytes, true));
    auto exported = gltf::try_export_glb_streaming_bounded(bytes, options);
    if (!exported) {
        const auto& kind = exported.error().kind;
        if (std::holds_alternative<error::NoRenderGeometry>(kind))
            return std::unexpected(std::string(NO_RENDER_GEOMETRY));
        // The bounded export can still find the file too large after the projection let it
        // through; this text then carries the exporter's own size and no advice.
        if (const auto* large = std::get_if<error::TooLarge>(&kind))
            return std::unexpected(too_large_text(large->projected_bytes, false));
        return std::unexpected(std::string(EXPORT_FAILED_PREFIX) + exported.error().display());
    }
    // The source is not needed past this point; the dialog may stay open a long time.
    std::vector<std::uint8_t>().swap(bytes);

    auto chosen = save_file::choose_path(app, request.filename);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    // An empty choice is the user's cancel, told apart from a dialog that failed, and is reported
    // by a fixed text that callers can compare.
    if (!*chosen) return std::unexpected(std::string(SAVE_CANCELLED));
    const std::filesystem::path target = **chosen;
    if (auto written = save_file::write_atomic(target, exported->bytes); !written)
        return std::unexpected(std::move(written.error()));

    const auto elapsed = std::chrono::steady_clock::now() - start;
    nlohmann::ordered_json reply;
    reply["path"] = target.string();
    reply["bytes"] = exported->bytes.size();
    reply["meshes"] = exported->meshes;
    reply["triangles"] = exported->triangles;
    reply["ms"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // The replace handler keeps a path that is not valid UTF-8 from throwing here, after the file
    // has already been saved.
    return reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void set_edit_hooks(EditHooks installed) {
    std::lock_guard lock(hooks_mutex);
    hooks = std::move(installed);
}

namespace testing {
void set_projector(Projector answer) {
    std::lock_guard lock(hooks_mutex);
    projector = std::move(answer);
}
} // namespace testing

} // namespace quovix::export_native
