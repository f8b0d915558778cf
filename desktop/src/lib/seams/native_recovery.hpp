// Stand-in for the scene's rebuild after a lost device and for the recovery rehearsal: the
// renderer thread calls it before a new renderer is built (rehearsal false) and inside a running
// renderer for the rehearsal (rehearsal true). Until the recovery exists nothing is reloaded;
// the call is recorded ("native_renderer::recovery::recover_scene", "device loss" or
// "rehearsal").
#pragma once

namespace quovix::seams::native_recovery {

void recover_scene(bool rehearsal);

} // namespace quovix::seams::native_recovery
