/*
 * Forwards each call unchanged to the geometry cache's directory module, holding no state of its
 * own, so callers get the cache without including its header.
 */
#include "native_renderer/load/cache_directory.hpp"

#include "native_geometry_cache/directory.hpp"

namespace quovix::native_renderer::load::cache_directory {

namespace ngc = native_geometry_cache;

std::optional<std::filesystem::path> root() {
    return ngc::root();
}
void protect(std::uint32_t model, const std::filesystem::path& entry) {
    ngc::protect(model, entry);
}
void release(std::uint32_t model) {
    ngc::release(model);
}
void refresh_protected_size(std::uint32_t model, const std::filesystem::path& entry) {
    ngc::refresh_protected_size(model, entry);
}
void touch(const std::filesystem::path& entry) {
    ngc::touch(entry);
}
void prune_shared_budget() {
    ngc::prune_shared_budget();
}

// The three counter functions return references to the cache's own atomics, so a caller reads live
// values and a write through them changes the shared count.
std::atomic<std::uint64_t>& hits() {
    return ngc::CACHE_HITS;
}
std::atomic<std::uint64_t>& misses() {
    return ngc::CACHE_MISSES;
}
std::atomic<std::uint64_t>& sealed() {
    return ngc::CACHE_SEALED;
}

namespace testing {
void reset() {
    ngc::testing::reset();
}
} // namespace testing

} // namespace quovix::native_renderer::load::cache_directory
