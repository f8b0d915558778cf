// The stand-ins of the asynchronous command bodies' operations whose features are not built yet:
// simplification. Each
// call is written to a process-wide record that tests read, and answers a plain result (empty
// payloads, zero statistics). A test may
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

// A JSON value kept behind a pointer, so that this header needs only nlohmann's forward
// declarations.
using JsonBox = std::shared_ptr<const Json>;

template <class T>
using Result = std::expected<T, std::string>;
using Done = Result<void>;
using JsonResult = Result<JsonBox>;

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


namespace export_native {
} // namespace export_native



} // namespace quovix::async_bodies
