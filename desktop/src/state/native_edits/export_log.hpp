// What an export of one model takes from the edit state: the model's mutation log (its overlay,
// its created entities and one DELETE_ENTITY per confirmed deletion of its ids), and the source
// bytes with that log replayed over them. Neither changes the edit state or any file.
#pragma once

#include "state/native_edits/edits.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::native_edits {

inline constexpr std::string_view AMBIGUOUS_MEMBER =
    "Edited export requires the federation member id";
inline constexpr std::string_view EXPORT_MODEL_GONE = "Export model is no longer loaded";
inline constexpr std::string_view CONVERSION_LOSS =
    "IFC conversion cannot preserve all required data in the requested schema. Keep the source "
    "schema; no artifact was saved.";

// The log of the model at `path` (narrowed by `model_id` when given); the lock is held.
std::expected<MutationLog, std::string> log_for(const panel_state::StateHub& hub,
                                                std::string_view path,
                                                const std::optional<std::string>& model_id);
// The same taking the lock itself; with `apply_edits` false the empty log, locking nothing.
std::expected<MutationLog, std::string> export_log(panel_state::SharedState& state,
                                                   std::string_view path,
                                                   const std::optional<std::string>& model_id,
                                                   bool apply_edits);
std::expected<MutationLog, std::string> export_log(shell::App& app, std::string_view path,
                                                   const std::optional<std::string>& model_id,
                                                   bool apply_edits);

// The edited-STEP writer: the edited bytes and whether the writer reports lost data.
struct WrittenLog {
    std::string bytes;
    bool lost = false;
};
using LogWriter =
    std::function<std::expected<WrittenLog, std::string>(std::string_view, const MutationLog&)>;
// Installed where the writer is linked; without one a log with content cannot be applied.
void set_log_writer(LogWriter writer);

// The source bytes as the log says they should be now: an unchanged copy for an empty log.
std::expected<std::string, std::string> apply_log(std::string_view bytes, const MutationLog& log);

} // namespace quovix::native_edits
