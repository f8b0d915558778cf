// Stand-ins for the caches start-up clears after an update: the native geometry cache and the
// point-cloud replay cache. Each records its call and does nothing.
#pragma once

namespace quovix::seams {

namespace native_geometry_cache {
void clear_current();
}

namespace native_scan_cache {
void clear_current();
}

} // namespace quovix::seams
