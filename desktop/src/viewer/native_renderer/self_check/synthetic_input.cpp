#include "viewer/native_renderer/self_check/synthetic_input.hpp"

#include "viewer/native_renderer/api_commands.hpp"
#include "viewer/native_renderer/camera/input.hpp"
#include "viewer/native_renderer/protocol.hpp"

#include <chrono>
#include <cstdlib>

namespace quovix::native_renderer::synthetic {

namespace {

void click(int x, int y, bool additive) {
    for (const bool pressed : {true, false})
        input::send_native_input(
            NativeInput{NativeInput::Button{0, pressed, additive, float(x), float(y)}});
}

} // namespace

std::expected<void, std::string> markup_smoke() {
    return api::ask<void>(
        [](AnswerSender tx) { return RenderCommand{command::MarkupSmoke{std::move(tx)}}; },
        std::chrono::seconds(10), api::MARKUP_SMOKE_TIMED_OUT);
}

std::expected<void, std::string> surface_input_smoke(bool escape) {
    const char* mode = std::getenv(std::string(SURFACES_TEST_ENV).c_str());
    if (mode == nullptr || std::string_view(mode) != "1")
        return std::unexpected(std::string(SURFACES_NEED_TEST_MODE));
    if (auto sent = api::send_render(command::Input{NativeInput{NativeInput::FocusLost{}}}); !sent)
        return std::unexpected(std::move(sent.error()));
    NativeInput::Key key;
    key.down = true;
    key.key = escape ? input::VK_ESCAPE : std::uint16_t{'A'};
    if (auto sent = api::send_render(command::Input{NativeInput{key}}); !sent)
        return std::unexpected(std::move(sent.error()));
    if (auto read = api::inspect_tools(); !read) return std::unexpected(std::move(read.error()));
    return {};
}

void click_native(int x, int y) {
    click(x, y, false);
}
void ctrl_click_native(int x, int y) {
    click(x, y, true);
}

std::expected<void, std::string> test_panel_close() {
    return std::unexpected(std::string(PANEL_CLOSE_REFUSED));
}
std::expected<void, std::string> exercise_camera_input() {
    return std::unexpected(std::string(CAMERA_INPUT_REFUSED));
}

} // namespace quovix::native_renderer::synthetic
