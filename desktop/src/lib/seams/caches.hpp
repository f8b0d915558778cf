// Stand-ins for the caches start-up tidies: the web viewer's geometry disk cache, the native
// geometry cache and the point-cloud replay cache. Each records its call and does nothing.
#pragma once

namespace quovix::shell {
class App;
}

namespace quovix::seams {

namespace geometry_stream {
// Resolves and remembers the disk cache's root folder.
void init_disk_cache_root(shell::App& app);
// Deletes the disk cache; `all` as the setup step passes it after an update.
void clear_disk_cache(shell::App& app, bool all);
// Starts the thread that removes entries past their age, and returns at once.
void prune_disk_cache_at_startup(shell::App& app);
} // namespace geometry_stream

namespace native_geometry_cache {
void clear_current();
}

namespace native_scan_cache {
void clear_current();
}

} // namespace quovix::seams
