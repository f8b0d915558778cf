// How a self-check spends its time: the checks mostly wait for pages and the renderer, so the
// share of a run spent sleeping between polls, and how long one page probe takes to come back
// through the hub, say whether a slow check is slow for its own sake or for its waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace quovix::harness {

using Duration = std::chrono::steady_clock::duration;

struct WaitFigures {
    Duration waiting{};          // summed over every poll interval slept
    std::uint64_t probes = 0;    // page probes that answered
    Duration probe_total{};      // from the script handed to the page to its token in the hub
    Duration probe_longest{};
};

// Both are cheap and safe from any thread; the figures belong to the process's one check.
void note_waiting(Duration slept);
void note_probe(Duration round_trip);

WaitFigures wait_figures();

// "{check} took 12.3 s, 8.1 s of it waiting (66 %); 40 page probes, round trip mean 9.5 ms,
// longest 31.0 ms" — the line a run logs when its check ends, whatever the outcome.
std::string wait_figures_line(std::string_view check, Duration wall, const WaitFigures& figures);

namespace testing {
void reset_wait_figures();
} // namespace testing

} // namespace quovix::harness
