// The program's own three caches for the settings reply and the cache commands: the web
// viewer's geometry disk cache, the native geometry cache and the point-cloud scan cache (which
// does not exist yet and reports zeros). The settings sit below the modules that own them, so
// start-up installs these (renderer_settings::set_program_caches).
#pragma once

#include "state/renderer_settings/caches.hpp"

namespace quovix::renderer_settings {

Caches program_caches();

} // namespace quovix::renderer_settings
