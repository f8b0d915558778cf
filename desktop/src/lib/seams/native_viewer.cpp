/*
 * Answers the viewer's panel, harness and federation calls by recording them and touching nothing
 * else: the app arguments stay unused, bench mode reads as off without a record, and a federation
 * load succeeds at once.
 */
#include "lib/seams/native_viewer.hpp"

#include "lib/seams/record.hpp"

namespace quovix::seams {

namespace native_panels {
void layout_all(shell::App&) {
    record("native_panels::layout_all");
}
void close_all(shell::App&) {
    record("native_panels::close_all");
}
} // namespace native_panels

namespace harness {
bool bench_enabled() {
    return false;
}
void start_requested_test(shell::App&) {
    record("harness::start_requested_test");
}
} // namespace harness

namespace native_renderer::load {
std::expected<void, std::string> open_federation(shell::App&, const std::string& path) {
    record("load::open_federation", path);
    return {};
}
} // namespace native_renderer::load

} // namespace quovix::seams
