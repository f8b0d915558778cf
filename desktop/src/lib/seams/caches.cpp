/*
 * Records calls to clear or clean up the geometry and scan caches, and touches no cache. The
 * recorded names carry the inner namespace, which tells the two caches' identical function names
 * apart.
 */
#include "lib/seams/caches.hpp"

#include "lib/seams/record.hpp"

namespace quovix::seams {

namespace native_geometry_cache {
void clear_current() {
    record("native_geometry_cache::clear_current");
}
void cleanup_abandoned_current() {
    record("native_geometry_cache::cleanup_abandoned_current");
}
} // namespace native_geometry_cache

namespace native_scan_cache {
void clear_current() {
    record("native_scan_cache::clear_current");
}
void cleanup_abandoned_current() {
    record("native_scan_cache::cleanup_abandoned_current");
}
} // namespace native_scan_cache

} // namespace quovix::seams
