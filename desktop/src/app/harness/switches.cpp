/*
 * Turns the environment switches into at most one check to run. choose_check asks for the switches
 * in a fixed order through the lookup it is given and returns at the first match, so the order of
 * its lines is the precedence when several are set. The file keeps no state: process_env hands out
 * a lookup that reads the real environment anew for each name, and a test can pass its own lookup
 * instead.
 */
#include "app/harness/switches.hpp"

#include "base/decimal/decimal.hpp"
#include <cstdlib>

#include "base/script_text/script_text.hpp"

namespace quovix::harness {

EnvLookup process_env() {
    return [](std::string_view name) -> std::optional<std::string> {
        // The name is copied into a string because a string_view need not end in a null character,
        // which getenv requires.
        const char* v = std::getenv(std::string(name).c_str());
        if (!v || !script_text::valid_utf8(v)) return std::nullopt;
        return std::string(v);
    };
}

bool switch_on(const EnvLookup& env, std::string_view name) {
    auto v = env(name);
    return v && *v == "1";
}

std::optional<std::uint64_t> switch_number(const EnvLookup& env, std::string_view name) {
    auto v = env(name);
    if (!v) return std::nullopt;
    return decimal::parse_unsigned(*v);
}

bool bench_enabled(const EnvLookup& env) {
    return switch_on(env, "QUOVIX_NATIVE_RENDERER_BENCH");
}

std::optional<CheckChoice> choose_check(const EnvLookup& env) {
    auto on = [&](std::string_view name) { return switch_on(env, name); };
    // A valued switch counts as soon as the lookup returns a text, whatever it says: "0" in the
    // close switch still picks the close check, with "0" as its mode.
    auto valued = [&](std::string_view name) { return env(name); };
    if (on("QUOVIX_NATIVE_POINTS_TEST")) return CheckChoice{Check::Points, {}, 0, {}};
    if (auto dir = valued("QUOVIX_NATIVE_LABEL_TEST")) return CheckChoice{Check::Labels, *dir, 0, {}};
    if (auto mode = valued("QUOVIX_NATIVE_CLOSE_TEST")) return CheckChoice{Check::Close, *mode, 0, {}};
    if (on("QUOVIX_NATIVE_GRAPHICS_TEST")) return CheckChoice{Check::Graphics, {}, 0, {}};
    if (on("QUOVIX_NATIVE_D29_TEST")) return CheckChoice{Check::ResidencyPressure, {}, 0, {}};
    if (on("QUOVIX_NATIVE_D22_RELOAD_TEST")) return CheckChoice{Check::SpillReload, {}, 0, {}};
    if (on("QUOVIX_NATIVE_BCF_PANEL_TEST")) return CheckChoice{Check::BcfPanel, {}, 0, {}};
    if (on("QUOVIX_NATIVE_SUN_PANEL_TEST")) return CheckChoice{Check::SunPanel, {}, 0, {}};
    // From here on a choice also names its thread. The name is a view of a literal, so it stays
    // valid after the choice is returned.
    if (on("QUOVIX_NATIVE_RENDERER_FEDERATION_TEST"))
        return CheckChoice{Check::Federation, {}, 0, "native-renderer-federation-test"};
    if (on("QUOVIX_NATIVE_RENDERER_STREAM_TEST")) return CheckChoice{Check::Stream, {}, 0, "native-renderer-stream-test"};
    // The benchmark and the capture share one check kind. With both set the benchmark wins, and
    // the choice carries an empty value instead of the capture path.
    if (bench_enabled(env)) return CheckChoice{Check::BenchWaiter, {}, 0, "native-renderer-bench"};
    if (auto capture = valued("QUOVIX_NATIVE_RENDERER_CAPTURE"))
        return CheckChoice{Check::BenchWaiter, *capture, 0, "native-renderer-bench"};
    if (on("QUOVIX_NATIVE_RENDERER_INSTANCE_TEST"))
        return CheckChoice{Check::Instance, {}, 0, "native-renderer-instance-test"};
    if (on("QUOVIX_NATIVE_RENDERER_PICK_TEST")) return CheckChoice{Check::Pick, {}, 0, "native-renderer-pick-test"};
    // Zero or text that is not a number falls through to the smoke switches below; "90" gives a
    // soak with seconds = 90.
    if (auto s = switch_number(env, "QUOVIX_NATIVE_RENDERER_SOAK_SECONDS"); s && *s > 0)
        return CheckChoice{Check::Soak, {}, *s, "native-renderer-soak"};
    // Five switches lead to the same check; the value keeps the name of the first one in this list
    // that is on.
    for (std::string_view name : {"QUOVIX_NATIVE_RENDERER_SMOKE", "QUOVIX_NATIVE_OPEN_FORMATS_TEST",
                                  "QUOVIX_NATIVE_MEMORY_UI_TEST", "QUOVIX_NATIVE_TOOL_UI_TEST",
                                  "QUOVIX_NATIVE_GRIDS_TEST"})
        if (on(name)) return CheckChoice{Check::Smoke, std::string(name), 0, "native-renderer-smoke"};
    return std::nullopt;
}

std::string_view check_name(Check check) {
    switch (check) {
        case Check::Points: return "native points test";
        case Check::Labels: return "native dense label test";
        case Check::Close: return "native lifecycle test";
        case Check::Graphics: return "native graphics test";
        case Check::ResidencyPressure: return "D29 test";
        case Check::SpillReload: return "D22 residency test";
        case Check::BcfPanel: return "native BCF test";
        case Check::SunPanel: return "native sun panel focused test";
        case Check::Federation: return "native renderer federation test";
        case Check::Stream: return "native renderer stream test";
        case Check::BenchWaiter: return "native renderer benchmark";
        case Check::Instance: return "native renderer instance test";
        case Check::Pick: return "native renderer pick test";
        case Check::Soak: return "native renderer soak test";
        case Check::Smoke: return "native renderer smoke test";
    }
    // Reached only for a value outside the enumerators, as each of them has a case above.
    return "native self-check";
}

std::string not_built_text(Check check) {
    return std::string(check_name(check)) + " is not built yet";
}

} // namespace quovix::harness
