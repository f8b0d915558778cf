/*
 * Each call takes a copy of the installed hooks and runs the one it needs; a hook that is not set
 * gives nullopt, an empty map or no action, so callers need not check whether set_hooks has run.
 */
#include "viewer/native_geometry_cache/scan_cache.hpp"

#include "base/port/port.hpp"

#include <utility>

namespace quovix::native_geometry_cache::scan_cache {
namespace {

Hooks hooks() {
    return quovix::port::installed<Hooks>().get();
}

} // namespace

void set_hooks(Hooks h) {
    quovix::port::installed<Hooks>().set(std::move(h));
}

std::optional<std::filesystem::path> root() {
    if (const auto h = hooks(); h.root) return h.root();
    return std::nullopt;
}

std::map<std::filesystem::path, std::uint64_t> protected_entries() {
    if (const auto h = hooks(); h.protected_entries) return h.protected_entries();
    return {};
}

void cleanup_abandoned_current() {
    if (const auto h = hooks(); h.cleanup_abandoned_current) h.cleanup_abandoned_current();
}

} // namespace quovix::native_geometry_cache::scan_cache
