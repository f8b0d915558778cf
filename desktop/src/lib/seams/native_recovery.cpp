/*
 * Turns the rehearsal flag into the text of the recorded detail and does nothing else.
 */
#include "lib/seams/native_recovery.hpp"

#include "lib/seams/record.hpp"

namespace quovix::seams::native_recovery {

void recover_scene(bool rehearsal) {
    record("native_renderer::recovery::recover_scene", rehearsal ? "rehearsal" : "device loss");
}

} // namespace quovix::seams::native_recovery
