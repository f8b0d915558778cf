// The self-checks' waits and read-only probes. Every wait polls with a fixed interval against a
// deadline taken on entry, so a check never blocks without a limit and never holds a lock
// between polls.
#pragma once

#include "app/harness/switches.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quovix::panel_state {
class StateHub;
}

namespace quovix::harness {

inline constexpr auto WAIT_POLL = std::chrono::milliseconds(25);
inline constexpr auto WAIT_LIMIT = std::chrono::seconds(300);

// The checks' own wait limits are sized for a user's machine and a real model; a test run sets
// this factor so that a check that fails ends in well under a minute (below 1), or gives a slow
// machine more time (above 1). Unset, the limits are the checks' own.
inline constexpr std::string_view WAIT_SCALE_ENV = "QUOVIX_SELFCHECK_WAIT_SCALE";
// A shortened wait keeps at least this long, and a wait already this short is not shortened:
// the short waits are the ones a passing check needs in full on a loaded machine.
inline constexpr auto SCALED_WAIT_FLOOR = std::chrono::seconds(20);

// The factor: a finite decimal above 0 ("0.02", "3", "1e-2"), else 1.
double wait_scale(const EnvLookup& env);
// A check's fixed wait limit under the factor; a wait that cannot pass in less than `floor` takes
// a larger one. A limit the user gave (a time-out switch) is not scaled: the checks pass it on as
// it is.
std::chrono::milliseconds scaled_limit(std::chrono::milliseconds limit, const EnvLookup& env,
                                       std::chrono::milliseconds floor = SCALED_WAIT_FLOOR);
// The same over the process environment.
std::chrono::milliseconds scaled_limit(std::chrono::milliseconds limit);

// Tests the condition at once, then every poll until the limit (scaled): "timed out waiting for
// {what}".
std::expected<void, std::string> wait_until(std::string_view what, const std::function<bool()>& condition,
                                            std::chrono::milliseconds limit = WAIT_LIMIT,
                                            std::chrono::milliseconds poll = WAIT_POLL);

// The largest instance id "#N=" (blanks allowed before "=") in a STEP file; 0 when none.
std::expected<std::int64_t, std::string> max_step_id(const std::string& path);
// The same over text already read.
std::int64_t max_step_id_of(std::string_view text);

// The express id the newest load of a renderer model recorded first.
std::expected<std::uint32_t, std::string> first_express_of(std::uint32_t model_id);
// Federation report rows whose status is "loaded".
std::size_t loaded_report_count();
// Entries of the hub's "filter.groups" when it holds an array; else 0.
std::size_t hub_filter_groups(const panel_state::StateHub& hub);

} // namespace quovix::harness
