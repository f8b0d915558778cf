// The stand-ins of the asynchronous command bodies' operations whose features are not built yet:
// the GLB export, simplification, deletion, the BCF document and the automation screenshot. Each
// call is written to a process-wide record that tests read, and answers a plain result (empty
// payloads, zero statistics) or, for the screenshot, the renderer's not-running error. A test may
// put its own answer in place of one operation's (set_behaviour), for example to block it or to
// fail it. When a feature lands its stand-in goes: the bodies call the module, as they already
// do for the built ones.
//
// Safe from any thread: the bodies call these from the runtime's workers, several at once.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quovix::shell {
class App;
}

namespace quovix::async_bodies {

using Json = nlohmann::json;

struct GlbExport {
    std::string path;
    std::string filename;
    std::optional<std::vector<std::uint32_t>> isolated; // none: nothing isolated
    std::vector<std::uint32_t> hidden;
    std::optional<std::string> model_id;
    std::optional<bool> apply_native_edits;
    bool lit = false;
    bool emissive = false;
};

// A JSON value kept behind a pointer, so that this header needs only nlohmann's forward
// declarations.
using JsonBox = std::shared_ptr<const Json>;

template <class T>
using Result = std::expected<T, std::string>;
using Done = Result<void>;
using JsonResult = Result<JsonBox>;
using OptionalJsonResult = Result<std::optional<JsonBox>>;

namespace seams {

// One recorded call: the operation's qualified name ("export_native::export_ifc_native"), its
// arguments as a JSON object (keyed as the page names them; "webview" and "window" hold labels)
// and the application handle it was given, if any.
struct Call {
    std::string operation;
    JsonBox args;
    const shell::App* app = nullptr;
};

// What a replaced operation answers: nothing or a JSON value, as the operation's result type
// wants (none and a value for an optional result), or an error text.
using Outcome = std::variant<std::monostate, JsonBox>;
using Behaviour = std::function<Result<Outcome>(const Call&)>;

// The calls so far (the latest 1,024), in the order they were made; or only those of one
// operation.
std::vector<Call> calls();
std::vector<Call> calls(std::string_view operation);
// Replaces one operation's answer; an empty behaviour restores the stand-in's.
void set_behaviour(std::string_view operation, Behaviour behaviour);
// Forgets the record and every replaced answer.
void reset();

} // namespace seams

namespace automation {
// The PNG image as base64 text, as a JSON string.
JsonResult automation_screenshot(std::optional<std::uint32_t> max_side);
} // namespace automation

namespace export_native {
JsonResult export_glb_native(shell::App& app, GlbExport request);
} // namespace export_native

namespace native_demesh {
JsonResult native_demesh(shell::App& app, std::vector<std::int64_t> ids, std::uint8_t level);
} // namespace native_demesh

namespace native_edits {
// Absent ids stand for the current selection; an empty list is a different request.
Done native_delete_request(shell::App& app, std::optional<std::vector<std::int64_t>> ids);
} // namespace native_edits

namespace native_bcf {
Done native_bcf_document_set(shell::App& app, JsonBox document);
OptionalJsonResult native_bcf_document_get(shell::App& app);
} // namespace native_bcf

} // namespace quovix::async_bodies
