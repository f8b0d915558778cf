#include "lib/seams/caches.hpp"

#include "lib/seams/record.hpp"

namespace quovix::seams {

namespace geometry_stream {
void init_disk_cache_root(shell::App&) {
    record("geometry_stream::init_disk_cache_root");
}
void clear_disk_cache(shell::App&, bool all) {
    record("geometry_stream::clear_disk_cache", all ? "true" : "false");
}
void prune_disk_cache_at_startup(shell::App&) {
    record("geometry_stream::prune_disk_cache_at_startup");
}
} // namespace geometry_stream

namespace native_geometry_cache {
void clear_current() {
    record("native_geometry_cache::clear_current");
}
} // namespace native_geometry_cache

namespace native_scan_cache {
void clear_current() {
    record("native_scan_cache::clear_current");
}
} // namespace native_scan_cache

} // namespace quovix::seams
