// Stand-in for the automation control server: start and shutdown are recorded; start answers
// what a test set (success by default).
#pragma once

#include <expected>
#include <string>

namespace quovix::shell {
class App;
}

namespace quovix::seams::automation {

std::expected<void, std::string> start(shell::App& app);
void shutdown();

namespace testing {
// What start() answers from now on.
void set_start_result(std::expected<void, std::string> result);
} // namespace testing

} // namespace quovix::seams::automation
