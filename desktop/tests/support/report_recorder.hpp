// A recording transport for the program's report sender: each report that would have gone out
// (its path under the test service, headers and parsed body), so a test sees what the service
// would receive without a network.
#pragma once

#include "app/usage_reports/usage_reports.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quovix::test {

struct SentReport {
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    nlohmann::json body;
    // The first entry's field, or null.
    nlohmann::json entry(const char* key) const {
        if (!body.contains("entries") || body["entries"].empty()) return nullptr;
        return body["entries"][0].value(key, nlohmann::json());
    }
};

class ReportRecorder {
public:
    // Installs the recording sender in place of the program's.
    void install() {
        usage_reports::testing::install([state = state_](telemetry::Outgoing out) {
            const std::string service(usage_reports::testing::SERVICE);
            SentReport sent{out.url.starts_with(service) ? out.url.substr(service.size()) : out.url,
                            std::move(out.headers), nlohmann::json::parse(out.body, nullptr, false)};
            std::lock_guard lock(state->mutex);
            state->sent.push_back(std::move(sent));
        });
    }
    // Every report handed to the sender so far, once it has reached the transport.
    std::vector<SentReport> sent() const {
        usage_reports::testing::flush();
        std::lock_guard lock(state_->mutex);
        return state_->sent;
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& s : sent()) out.push_back(s.path);
        return out;
    }
    void clear() {
        usage_reports::testing::flush();
        std::lock_guard lock(state_->mutex);
        state_->sent.clear();
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<SentReport> sent;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace quovix::test
