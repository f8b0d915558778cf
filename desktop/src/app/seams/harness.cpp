#include "app/seams/harness.hpp"

#include "app/seams/record.hpp"

namespace quovix::seams::harness {

bool bench_enabled() {
    return false;
}

void start_requested_test(shell::App&) {
    record("harness::start_requested_test");
}

} // namespace quovix::seams::harness
