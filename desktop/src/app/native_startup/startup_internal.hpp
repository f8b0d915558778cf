// What the start-up's files (startup.cpp, startup_renderer.cpp) share among themselves. Nothing
// outside them includes it.
#pragma once

#include "system/shell/shell.hpp"

#include <expected>
#include <memory>
#include <string>

namespace quovix::native_renderer {

class RendererOps;
namespace layout {
struct Layout;
}

namespace startup::detail {

// The renderer of the window: the test's factory (testing::set_renderer_factory), else the
// native renderer on the viewport. Kept out of startup.cpp, the only reason that file would
// need the renderer's own header.
std::expected<std::unique_ptr<RendererOps>, std::string>
create_renderer(shell::App& app, const shell::Window& window, const layout::Layout& l);

} // namespace startup::detail
} // namespace quovix::native_renderer
