// Which self-check a run starts. The environment switches are read through a lookup so that the
// choice is a pure function of the values: `choose_check` is what start-up and the tests call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::harness {

// The value of one environment variable, or none when it is unset or not valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

EnvLookup process_env();

// An on/off switch is on only for exactly "1".
bool switch_on(const EnvLookup& env, std::string_view name);
// A number switch: digits with one optional leading "+", no overflow; anything else is unset.
std::optional<std::uint64_t> switch_number(const EnvLookup& env, std::string_view name);

enum class Check {
    Points,
    Labels,
    Close,
    Graphics,
    ResidencyPressure,
    SpillReload,
    BcfPanel,
    SunPanel,
    Federation,
    Stream,
    BenchWaiter,
    Instance,
    Pick,
    Soak,
    Smoke,
};

struct CheckChoice {
    Check check;
    // The valued switch's text (label report directory, close mode, capture path).
    std::string value;
    // The soak's duration in seconds.
    std::uint64_t seconds = 0;
    // The thread's name; empty for the checks that run on an unnamed thread.
    std::string_view thread_name;
};

// The first switch that is on, in the dispatch order; none when no check is asked for.
std::optional<CheckChoice> choose_check(const EnvLookup& env);

// The check's name as its log lines and the not-built text use it.
std::string_view check_name(Check check);

// What a check that is not built yet fails with: "{check} is not built yet".
std::string not_built_text(Check check);

// The benchmark switch (the renderer also prefers an uncapped presentation with it).
bool bench_enabled(const EnvLookup& env);

} // namespace quovix::harness
