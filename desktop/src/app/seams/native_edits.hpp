// Stand-in of the edit log's export functions until the edit history lands; app/ports installs
// it as the native exports' edit port (models/export_native/export_native.hpp). A model without
// edits exports its file as it is; one with edits is refused, never exported as if unedited.
// Each call is recorded in seams::calls() with the path as detail.
#pragma once

#include "models/export_native/export_native.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::seams::native_edits {

inline constexpr std::string_view EDITED_EXPORT_NOT_AVAILABLE =
    "Exporting edited models is not available in this version yet";

// The empty log when edits are not applied, when no open model has the path, or when the
// model's part of the edit snapshot is empty: no overlay, no created entity and no confirmed
// deletion in its id range. Otherwise EDITED_EXPORT_NOT_AVAILABLE, or the texts the real log
// gives for an ambiguous or closed model. Takes the shared state's lock itself.
std::expected<export_native::MutationLog, std::string>
export_log(shell::App& app, const std::string& path, const std::optional<std::string>& model_id,
           bool apply_edits);

// Only the empty log ever reaches it: the bytes as they are.
std::expected<std::vector<std::uint8_t>, std::string>
apply_log(std::span<const std::uint8_t> bytes, const export_native::MutationLog& log);

} // namespace quovix::seams::native_edits
