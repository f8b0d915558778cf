// Page commands that change the native renderer's models: replace the scene with a file, add a
// file, open a federation setup, remove or hide a model, read the geometry detail. Each wrapper
// calls the load pipeline's entry operation (native_renderer/load/entry.hpp,
// federation_open.hpp) and replies with its value, or its error text unchanged.
//
// A page names files by path, so the path-taking commands first ask the path registry: a path
// the user did not pick, open, pass at start or find listed in an opened setup is refused
// before anything is read or cleared. The members a federation open queues are listed by the
// opened setup and become allowed paths (the load pipeline's wiring records them).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace quovix::ipc {
class Dispatcher;
}

namespace quovix::native_commands {

using Done = std::expected<void, std::string>;

Done native_spike_open_ifc(const std::string& path, std::optional<std::uint32_t> model);
Done native_spike_add_ifc(const std::string& path, std::optional<std::uint32_t> model);
// {"missing": [...], "queued": n, "skipped": [...]}.
std::expected<nlohmann::json, std::string> native_spike_open_federation(const std::string& path);
Done native_spike_remove_model(std::uint32_t model);
Done native_spike_model_visible(std::uint32_t model, bool visible);
// The level name in force ("medium", ...).
std::string native_detail_get();

// The bodies: native_spike_open_ifc, native_spike_add_ifc, native_spike_open_federation,
// native_spike_remove_model, native_spike_model_visible, native_detail_get.
void register_load_commands(ipc::Dispatcher& dispatcher);

} // namespace quovix::native_commands
