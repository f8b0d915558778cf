// Stand-ins for the checks of pending_checks.hpp that live in other modules: delete one when its
// module defines it.
#include "app/native_feedback/pending_checks.hpp"

namespace quovix::harness {
std::expected<void, std::string> feedback_orthographic_zoom(shell::App&, native_renderer::Vec3,
                                                            native_renderer::Vec3) {
    return std::unexpected(std::string("harness::feedback_orthographic_zoom is not built yet"));
}
} // namespace quovix::harness
