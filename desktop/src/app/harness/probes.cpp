/*
 * Supplies the checks with their time limits, a general polling wait, and small readings of model
 * files, load records and the filter state. The limits pass through one environment factor, so a
 * slow machine can stretch them together. The load records are shared with the loader and are read
 * under their own mutexes.
 */
#include "app/harness/probes.hpp"

#include "app/harness/wait_figures.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "state/panel_state/hub.hpp"
#include "viewer/native_renderer/load/intake.hpp"
#include "viewer/native_renderer/load/stats.hpp"

namespace quovix::harness {

double wait_scale(const EnvLookup& env) {
    const auto text = env(WAIT_SCALE_ENV);
    if (!text || text->empty()) return 1.0;
    double value = 0.0;
    const char* end = text->data() + text->size();
    auto [ptr, ec] = std::from_chars(text->data(), end, value);
    // The whole text must be one finite positive number: "1.5" gives 1.5, while "2x", "inf", "-1"
    // and "0" fall back to 1.0.
    if (ec != std::errc{} || ptr != end || !std::isfinite(value) || value <= 0.0) return 1.0;
    return value;
}

std::chrono::milliseconds scaled_limit(std::chrono::milliseconds limit, const EnvLookup& env,
                                       std::chrono::milliseconds floor) {
    const double scale = wait_scale(env);
    if (scale == 1.0) return limit;
    // No wait runs longer than a month: a huge factor stays a finite deadline.
    constexpr double MAX_MS = 30.0 * 24 * 3600 * 1000;
    const double ms = std::min(double(limit.count()) * scale, MAX_MS);
    auto scaled = std::chrono::milliseconds(std::llround(ms));
    // The floor keeps a small factor from making a wait too short, yet never lifts it above the
    // original limit. With a floor of 2 s and a factor of 0.1, 10 s becomes 2 s instead of 1 s,
    // and a limit of 1 s stays 1 s.
    if (scale < 1.0)
        scaled = std::max(scaled, std::min(limit, floor));
    return scaled;
}

std::chrono::milliseconds scaled_limit(std::chrono::milliseconds limit) {
    return scaled_limit(limit, process_env());
}

// The limit is scaled in here, so pass it unscaled or the factor applies twice.
std::expected<void, std::string> wait_until(std::string_view what, const std::function<bool()>& condition,
                                            std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
    const auto deadline = std::chrono::steady_clock::now() + scaled_limit(limit);
    for (;;) {
        if (condition()) return {};
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected("timed out waiting for " + std::string(what));
        const auto before = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(poll);
        // The measured time is noted and not the poll value, since a sleep may last longer than
        // asked.
        note_waiting(std::chrono::steady_clock::now() - before);
    }
}

// Only definitions count, meaning digits followed by optional spaces and "=". In "#3=A(#9);#12
// =B(#3);" the references #9 and #3 are passed over and the result is 12. Text without a
// definition gives 0, and a number too large for 64 bits is ignored.
std::int64_t max_step_id_of(std::string_view text) {
    std::int64_t best = 0;
    std::size_t i = 0;
    while ((i = text.find('#', i)) != std::string_view::npos) {
        std::size_t start = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        std::size_t end = i;
        std::size_t k = end;
        while (k < text.size() && text[k] == ' ') ++k;
        if (end == start || k >= text.size() || text[k] != '=') continue;
        std::int64_t id = 0;
        auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + end, id);
        if (ec == std::errc{} && ptr == text.data() + end) best = std::max(best, id);
    }
    return best;
}

std::expected<std::int64_t, std::string> max_step_id(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("read " + path + ": " + std::strerror(errno));
    std::string text{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) return std::unexpected("read " + path + ": " + std::strerror(errno));
    return max_step_id_of(text);
}

std::expected<std::uint32_t, std::string> first_express_of(std::uint32_t model_id) {
    auto& log = native_renderer::load::FIRST_EXPRESS_LOG;
    std::lock_guard lock(log.mutex);
    // Searched from the back, so the entry nearest the end wins when a model id occurs twice: (4,
    // 100) followed by (4, 250) gives 250.
    for (auto it = log.entries.rbegin(); it != log.entries.rend(); ++it)
        if (it->first == model_id) return it->second;
    return std::unexpected("no first express id was recorded for renderer model " + std::to_string(model_id));
}

std::size_t loaded_report_count() {
    auto& report = native_renderer::load::FED_REPORT;
    std::lock_guard lock(report.mutex);
    return std::size_t(std::count_if(report.records.begin(), report.records.end(),
                                     [](const auto& r) { return r.status == "loaded"; }));
}

// A missing value and one that is not an array both count as 0. The caller supplies the hub, for
// example from inside with_hub.
std::size_t hub_filter_groups(const panel_state::StateHub& hub) {
    auto groups = hub.value("filter.groups");
    return groups && groups->is_array() ? groups->size() : 0;
}

} // namespace quovix::harness
