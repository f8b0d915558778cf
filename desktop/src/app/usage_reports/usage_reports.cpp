#include "app/usage_reports/usage_reports.hpp"

#include "app/eula/eula.hpp"
#include "base/logging/logging.hpp"
#include "base/panic/panic.hpp"
#include "system/net/settings.hpp"

#include <memory>
#include <mutex>

namespace quovix::usage_reports {
namespace fs = std::filesystem;
namespace {

std::mutex g_mutex;
// Never destroyed: at exit the sender may be inside a transfer, and joining it would hold the
// process up to the report time limit for a report nobody waits for.
std::shared_ptr<telemetry::Reporter>& slot() {
    static auto* held = new std::shared_ptr<telemetry::Reporter>();
    return *held;
}

std::shared_ptr<telemetry::Reporter> current() {
    std::lock_guard lock(g_mutex);
    return slot();
}

void info_line(std::string_view line) { logging::info(LOG_TARGET, line); }

} // namespace

void install(const std::optional<fs::path>& config_dir, const std::optional<fs::path>& data_dir) {
    std::lock_guard lock(g_mutex);
    if (slot()) return;
    const auto settings = net::load(config_dir, net::build_defaults()).settings;
    std::string machine;
    if (!settings.report_base.empty() && data_dir) {
        std::error_code ec;
        fs::create_directories(*data_dir, ec);
        machine = telemetry::install_id(data_dir->string());
    }
    slot() = std::make_shared<telemetry::Reporter>(
        telemetry::ReportConfig{settings.report_base, settings.report_api_key}, [] { return eula::accepted(); },
        std::move(machine), info_line);
}

void set_version(std::string version) {
    if (auto r = current()) r->set_version(std::move(version));
}

void track_event(std::string_view name, nlohmann::json properties) {
    if (auto r = current()) r->track_event(name, std::move(properties));
}

void track_log(std::uint8_t severity, std::string_view message, nlohmann::json properties) {
    if (auto r = current()) r->track_log(severity, message, std::move(properties));
}

void track_page_error(std::string_view message) {
    if (auto r = current()) r->track_page_error(message);
}

void post(std::string path, nlohmann::json body) {
    if (auto r = current()) r->post(std::move(path), std::move(body));
}

fs::path pending_crash_file(const fs::path& data_dir) { return data_dir / PENDING_CRASH_FILE; }

bool send_pending_crash(const std::optional<fs::path>& data_dir) {
    if (!data_dir) return false;
    auto text = panic::take_pending(pending_crash_file(*data_dir));
    if (!text || !eula::accepted()) return false;
    track_log(4, *text, {{"source", NATIVE_FATAL_SOURCE}});
    return true;
}

namespace testing {

void install(telemetry::Transport transport) {
    auto made = std::make_shared<telemetry::Reporter>(
        telemetry::ReportConfig{std::string(SERVICE), std::string(62, 'k')}, [] { return eula::accepted(); },
        std::string(MACHINE), info_line, std::move(transport));
    std::shared_ptr<telemetry::Reporter> old;
    {
        std::lock_guard lock(g_mutex);
        old = std::exchange(slot(), std::move(made));
    }
}

void flush() {
    if (auto r = current()) r->flush();
}

void uninstall() {
    std::shared_ptr<telemetry::Reporter> old;
    std::lock_guard lock(g_mutex);
    old = std::exchange(slot(), nullptr);
}

} // namespace testing

} // namespace quovix::usage_reports
