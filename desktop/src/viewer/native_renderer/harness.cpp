#include "viewer/native_renderer/harness.hpp"

#include "base/port/port.hpp"

#include <utility>

namespace quovix::native_renderer::harness {
namespace {

Hooks hooks() {
    return quovix::port::installed<Hooks>().get();
}

} // namespace

void set_hooks(Hooks h) {
    quovix::port::installed<Hooks>().set(std::move(h));
}

bool bench_enabled() {
    const auto h = hooks();
    return h.bench_enabled && h.bench_enabled();
}

void start_requested_test(shell::App& app) {
    if (const auto h = hooks(); h.start_requested_test) h.start_requested_test(app);
}

} // namespace quovix::native_renderer::harness
