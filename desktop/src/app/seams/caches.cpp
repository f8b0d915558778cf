/*
 * Answers for the scan cache without touching the disk: the two clean-up calls leave a record, the
 * two queries return empty results unrecorded.
 */
#include "app/seams/caches.hpp"

#include "app/seams/record.hpp"

namespace quovix::seams::native_scan_cache {

void clear_current() {
    record("native_scan_cache::clear_current");
}
void cleanup_abandoned_current() {
    record("native_scan_cache::cleanup_abandoned_current");
}
std::optional<std::filesystem::path> root() {
    return std::nullopt;
}
std::map<std::filesystem::path, std::uint64_t> protected_entries() {
    return {};
}

} // namespace quovix::seams::native_scan_cache
