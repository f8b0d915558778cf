// The open queue turns files into federation models in native renderer mode. A list of paths
// (or one federation setup file) is checked file by file; each file that can be opened natively
// is registered in the hub's model registry, configured, given its saved placement and queued in
// the renderer's load pipeline. Open, remove, detail change and tag or layer-stack edits all
// take one process-wide open lock, so two of them never change the model set at once.
//
// Per-model failures become problem texts ("NAME: ERROR", or the error alone when it already
// begins with the model's name, as "x.ifc is empty" does) and never stop the other models;
// failures of configuration and placement end the whole request. Every path a request names is
// checked against the path registry first.
#pragma once

#include "state/panel_state/hub.hpp"

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::ipc {
class Dispatcher;
}
namespace quovix::shell {
class App;
}

namespace quovix::native_files {

inline constexpr std::string_view NATIVE_OPEN_REQUIRES =
    "Native opening requires a local IFC, IFCZIP, IFCX, GLB/glTF or supported point-cloud file";
inline constexpr std::string_view INVALID_STEP = "Invalid or truncated IFC STEP file";
// The endings of the refusals that name their file ("x.ifc is empty").
inline constexpr std::string_view FILE_IS_EMPTY = " is empty";
inline constexpr std::string_view FILE_IS_NOT_STEP =
    " is not an IFC file: it does not start with ISO-10303-21;";
inline constexpr std::string_view FILE_IS_A_FOLDER = " is a folder, not a model file";
inline constexpr std::string_view MODEL_NOT_FOUND = "Model not found: ";
inline constexpr std::string_view NO_LOADABLE_MODELS = "Federation has no loadable models. ";
inline constexpr std::string_view NO_MODEL_OPENED = "No model opened. ";
inline constexpr std::string_view INVALID_SAVED_PLACEMENT = "Invalid saved placement";
inline constexpr std::string_view FILE_OPERATION_FAILED = "file operation failed: ";
inline constexpr std::string_view MODEL_REMOVAL_FAILED = "model removal failed: ";
inline constexpr std::string_view MODEL_CHANGED = "The model changed; retry the action";
inline constexpr std::string_view MISSING_ACTION = "Missing federation action";
inline constexpr std::string_view INVALID_TAG = "Invalid tag";
inline constexpr std::string_view LAYERS_REQUIRE_IFCX = "Layers require an IFCX model";
inline constexpr std::string_view MISSING_LAYER_PATH = "Missing IFCX layer path";
inline constexpr std::string_view LAYER_IN_STACK = "This layer is already in the stack";
inline constexpr std::string_view LAYER_NOT_FOUND = "Layer not found";
inline constexpr std::string_view KEEP_ONE_LAYER = "Keep at least one layer";
inline constexpr std::string_view INVALID_LAYER_MOVE = "Invalid layer move";
inline constexpr std::string_view LAYER_AT_BOUNDARY = "Layer is already at the stack boundary";
inline constexpr std::string_view UNKNOWN_ACTION = "Unknown federation action";
inline constexpr std::string_view WAIT_FOR_LOADING = "Wait for model loading to finish";
inline constexpr std::string_view PROBLEM_SEPARATOR = "; ";
// What the top strip puts before the reason an open of its failed.
inline constexpr std::string_view OPEN_FAILED = "Project not opened: ";

// ---- Classification ----

// What opening needs to know of a file before it registers it: the highest element id the
// model will use (its id range is reserved from it) and its size in bytes.
struct SourceInfo {
    std::uint32_t id_count = 0;
    std::uint64_t byte_size = 0;
};

// Reads the file at `path` by its kind (IFCX with `layers`, GLB/glTF, point cloud, IFC or
// IFCZIP); a folder is refused with its name and FILE_IS_A_FOLDER, any other file with
// NATIVE_OPEN_REQUIRES. An IFC file (an IFCZIP's extracted model) that is no STEP file at all is
// refused by step_refusal, one that starts as one but has no DATA section or no instance in it
// with INVALID_STEP.
std::expected<SourceInfo, std::string>
source_info_layers(const std::string& path, const std::vector<panel_state::IfcxLayer>& layers);

// Why `bytes`, the content of the file called `name`, is no STEP file at all: "NAME is empty"
// for no bytes, "NAME is not an IFC file: it does not start with ISO-10303-21;" when the first
// thing after byte-order marks and white space is not that line. Nothing when it starts as a
// STEP file; whether it also ends as one is valid_step_envelope's to say.
std::optional<std::string> step_refusal(std::string_view name, std::string_view bytes);

// Whether the engine reads a model out of `bytes`: they open with "ISO-10303-21;" (after a
// byte-order mark, blanks and comments) and have a DATA section. How the file ends does not
// matter here: one cut short or not closed loads what it holds, and its load posts a notice that
// it is incomplete.
bool valid_step_envelope(std::string_view bytes);

// ---- Opening ----

// The reply of an open: {"queued", "problems", "setupPath"} in this order.
struct OpenResult {
    std::uint32_t queued = 0;
    std::vector<std::string> problems;
    std::optional<std::string> setup_path;
};
std::string to_json_text(const OpenResult& result);

// Opens `paths` as models. The first path ending in ".json" (any case) makes the request the
// open of that setup file alone. A setup open, or `add` false, replaces the scene; the
// registry is cleared only once the first file has passed its check, so a request whose files
// all fail leaves the scene as it was. `hidden_paths` name the plain paths that start hidden.
// Blocks; never run it on the main thread.
std::expected<OpenResult, std::string> open_paths(shell::App& app,
                                                  const std::vector<std::string>& paths, bool add,
                                                  const std::vector<std::string>& hidden_paths);

// open_paths as a request runs it: counted as an open batch ("models.opening") from before it
// waits for the open lock to after it has run.
std::expected<OpenResult, std::string> open_request(shell::App& app,
                                                    const std::vector<std::string>& paths, bool add,
                                                    const std::vector<std::string>& hidden_paths);

// The notice for files a launch named that the path registry does not hold (missing, a folder,
// a FIFO, a file of no model kind), each told as this queue tells a file that fails its check
// ("NAME: REASON", a setup's "could not read PATH: REASON"), so a later launch says what the
// first says of the same file instead of a refusal of access. With `nothing_opens` (no file of
// the launch opens) it reads as the top strip's failed open: OPEN_FAILED, NO_MODEL_OPENED and
// the problems; otherwise the problems alone. Reads no file that is not regular.
std::string launch_refusal(const std::vector<std::string>& refused, bool nothing_opens);

// Sets a registered model's tag, layers and id count (StateHub::configure_model) and emits the
// change to every web view.
std::expected<void, std::string> configure(shell::App& app, std::string_view id,
                                           std::uint64_t scene, std::string_view tag,
                                           std::vector<panel_state::IfcxLayer> layers,
                                           std::uint32_t id_count);

// ---- The open lock ----

// A lock its waiters get in the order they asked for it. The commands' bodies already run on
// the runtime's blocking pool, so waiting for it holds a pool worker, never the main loop.
class OpenLock {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() { release(); }
        void release();

    private:
        friend class OpenLock;
        explicit Guard(OpenLock* lock) : lock_(lock) {}
        OpenLock* lock_;
    };

    Guard lock();

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

// The process's open lock, made at first use.
OpenLock& queue();

// ---- The other three commands, under the open lock ----

// Drops the model's geometry and its record; an unknown id changes nothing.
std::expected<void, std::string> remove_model(shell::App& app, const std::string& id);
// Reloads every model at `level`; how many loads were queued.
std::expected<std::uint32_t, std::string> detail_set(shell::App& app, const std::string& level);
// Edits the tag or the IFCX layer stack of the model `id` as of scene and revision.
std::expected<void, std::string> federation_edit(shell::App& app, const std::string& id,
                                                 std::uint64_t scene, std::uint64_t revision,
                                                 const panel_state::Json& action);

// Registers native_open_paths, native_remove_model, native_detail_set and
// native_federation_edit; `app` must outlive the dispatcher.
void register_commands(ipc::Dispatcher& dispatcher, shell::App& app);

} // namespace quovix::native_files
