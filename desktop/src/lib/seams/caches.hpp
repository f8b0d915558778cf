// Stand-ins for the caches start-up clears after an update, and whose abandoned entries the
// native renderer's start removes: the native geometry cache and the point-cloud replay cache.
// Each records its call and does nothing.
#pragma once

namespace quovix::seams {

namespace native_geometry_cache {
void clear_current();
void cleanup_abandoned_current();
} // namespace native_geometry_cache

namespace native_scan_cache {
void clear_current();
void cleanup_abandoned_current();
} // namespace native_scan_cache

} // namespace quovix::seams
