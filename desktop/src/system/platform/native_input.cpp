#include "system/platform/native_input.hpp"

#include "base/logging/logging.hpp"
#include "system/platform/viewer_host.hpp"

#include <map>

namespace quovix::platform::linux {

std::array<bool, 256> KEYS{};
bool FOCUSED = false;

namespace {

using native_renderer::NativeInput;
namespace input = native_renderer::input;

constexpr std::string_view LOG_TARGET = "native_renderer::input";

// Mask bits of the buttons whose press went to the viewport.
constexpr std::uint8_t LEFT_BIT = 1;
constexpr std::uint8_t RIGHT_BIT = 2;
constexpr std::uint8_t MIDDLE_BIT = 4;

std::function<void(NativeInput)>& sink() {
    static std::function<void(NativeInput)> s;
    return s;
}

// The pressed-button mask of each window with input installed; main thread only.
std::map<std::string, std::uint8_t, std::less<>>& masks() {
    static std::map<std::string, std::uint8_t, std::less<>> m;
    return m;
}

std::function<void(NativeInput)>& sender() {
    static std::function<void(NativeInput)> s;
    return s;
}

std::function<bool()>& hover_guard() {
    static std::function<bool()> g;
    return g;
}

void send(NativeInput event) {
    if (auto& s = sink())
        s(std::move(event));
    else if (auto& installed = sender())
        installed(std::move(event));
}

void record_modifiers(const shell::Modifiers& modifiers) {
    KEYS[input::VK_SHIFT] = modifiers.shift;
    KEYS[input::VK_CONTROL] = modifiers.ctrl;
    KEYS[input::VK_MENU] = modifiers.alt;
}

// The viewport loses the keyboard: every key counts as released. A loss needs a keyboard to
// lose, so only one FocusLost goes out however many ways the loss is noticed.
void lose_focus() {
    const bool had = FOCUSED;
    FOCUSED = false;
    KEYS.fill(false);
    if (had) send(NativeInput{NativeInput::FocusLost{}});
}

struct ButtonOf {
    std::uint8_t index; // 0 left, 1 middle, 2 right
    std::uint8_t bit;
};

std::optional<ButtonOf> button_of(int gdk_button) {
    switch (gdk_button) {
    case 1:
        return ButtonOf{0, LEFT_BIT};
    case 2:
        return ButtonOf{1, MIDDLE_BIT};
    case 3:
        return ButtonOf{2, RIGHT_BIT};
    default:
        return std::nullopt;
    }
}

bool press(shell::Window& window, const shell::PointerEvent& event, std::uint8_t& mask) {
    auto hit = hit_viewport(window, event.x, event.y);
    if (!hit) return false;
    // The extra press of a double or triple click: the single presses already went.
    if (event.clicks > 1) return hit->inside;
    auto button = button_of(event.button);
    if (!button) return false;
    if (!hit->inside) {
        mask = 0;
        lose_focus();
        return false;
    }
    record_modifiers(event.modifiers);
    take_keyboard(window);
    mask |= button->bit;
    send(NativeInput{NativeInput::Button{
        button->index, true, event.modifiers.shift || event.modifiers.ctrl, hit->x, hit->y}});
    return true;
}

bool release(shell::Window& window, const shell::PointerEvent& event, std::uint8_t& mask) {
    auto button = button_of(event.button);
    if (!button || (mask & button->bit) == 0) return false;
    auto hit = hit_viewport(window, event.x, event.y);
    if (!hit) return false;
    mask &= static_cast<std::uint8_t>(~button->bit);
    record_modifiers(event.modifiers);
    // Also outside: the press went to the viewport, so its release does too.
    send(NativeInput{NativeInput::Button{
        button->index, false, event.modifiers.shift || event.modifiers.ctrl, hit->x, hit->y}});
    return true;
}

bool motion(shell::Window& window, const shell::PointerEvent& event, std::uint8_t& mask) {
    auto hit = hit_viewport(window, event.x, event.y);
    if (!hit) return false;
    if (!FOCUSED) mask = 0;
    if (!hit->inside && mask == 0) return false;
    // The pointer over the viewport takes the keyboard, so its shortcuts work without a click
    // first (a tree row picked, then H over the model).
    if (hit->inside && !FOCUSED) {
        const auto& allowed = hover_guard();
        if (!allowed || allowed()) take_keyboard(window);
    }
    record_modifiers(event.modifiers);
    std::uint8_t held = 0;
    if (event.modifiers.button1) held |= LEFT_BIT;
    if (event.modifiers.button2) held |= MIDDLE_BIT;
    if (event.modifiers.button3) held |= RIGHT_BIT;
    mask &= held;
    // A drag that began in the viewport keeps reaching it outside.
    send(NativeInput{NativeInput::Motion{event.modifiers.shift, event.modifiers.ctrl,
                                         (mask & LEFT_BIT) != 0, (mask & MIDDLE_BIT) != 0,
                                         (mask & RIGHT_BIT) != 0, hit->x, hit->y,
                                         NativeInput::Clock::now()}});
    return true;
}

bool scroll(shell::Window& window, const shell::PointerEvent& event) {
    auto hit = hit_viewport(window, event.x, event.y);
    if (!hit || !hit->inside) return false;
    record_modifiers(event.modifiers);
    float delta = 0.0f;
    switch (event.scroll) {
    case shell::PointerEvent::Scroll::up:
        delta = 120.0f;
        break;
    case shell::PointerEvent::Scroll::down:
        delta = -120.0f;
        break;
    case shell::PointerEvent::Scroll::smooth:
        delta = static_cast<float>(-120.0 * event.scroll_dy);
        break;
    case shell::PointerEvent::Scroll::left:
    case shell::PointerEvent::Scroll::right:
        return false; // horizontal scrolling stays with GTK
    }
    send(NativeInput{NativeInput::Wheel{event.modifiers.ctrl, event.modifiers.shift, delta,
                                        NativeInput::Clock::now()}});
    return true;
}

NativeInput::Key key_record(bool down, bool repeat, std::uint16_t code) {
    return NativeInput::Key{
        down, KEYS[input::VK_CONTROL], KEYS[input::VK_SHIFT], KEYS[input::VK_MENU], repeat, code};
}

} // namespace

void take_keyboard(shell::Window& window) {
    (void)window.clear_focus_widget(); // no web view keeps the keyboard
    FOCUSED = true;
}

bool handle_pointer(shell::Window& window, const shell::PointerEvent& event) {
    std::uint8_t& mask = masks()[window.label()];
    switch (event.kind) {
    case shell::PointerEvent::Kind::press:
        return press(window, event, mask);
    case shell::PointerEvent::Kind::release:
        return release(window, event, mask);
    case shell::PointerEvent::Kind::motion:
        return motion(window, event, mask);
    case shell::PointerEvent::Kind::scroll:
        return scroll(window, event);
    }
    return false;
}

bool handle_key(shell::Window&, const shell::KeyEvent& event) {
    record_modifiers(event.modifiers);
    if (auto modifier = input::modifier_code_for_keysym(event.keysym)) {
        // The event's state is the one before the key, so the key itself sets its flag.
        KEYS[*modifier] = event.down;
        if (FOCUSED) {
            if (event.widget_has_focus)
                lose_focus();
            else
                send(NativeInput{key_record(event.down, false, *modifier)});
        }
        return false; // modifiers also reach the web views
    }
    if (!FOCUSED) return false;
    if (event.widget_has_focus) {
        lose_focus();
        return false;
    }
    auto code = input::key_code_for_hardware(event.hardware_keycode);
    if (!code) return false;
    const bool repeat = event.down && KEYS[*code];
    KEYS[*code] = event.down;
    send(NativeInput{key_record(event.down, repeat, *code)});
    return true;
}

std::expected<void, std::string> install_native_input(shell::Window& window) {
    if (auto hosted = ensure_host(window); !hosted) return hosted;
    const std::string label = window.label();
    masks()[label] = 0;
    auto installed = window.set_input_handlers(
        [window](const shell::PointerEvent& event) mutable {
            return handle_pointer(window, event);
        },
        [window](const shell::KeyEvent& event) mutable { return handle_key(window, event); });
    if (!installed) return installed;
    (void)window.add_event_handler([label](const shell::WindowEvent& event) {
        using Kind = shell::WindowEvent::Kind;
        if (event.kind == Kind::focus_lost || event.kind == Kind::destroyed) lose_focus();
        if (event.kind == Kind::destroyed) masks().erase(label);
        return false;
    });
    logging::info(LOG_TARGET, "native Vulkan viewport GTK input handlers installed");
    return {};
}

void set_input_sender(std::function<void(NativeInput)> s) {
    sender() = std::move(s);
}

void set_hover_focus_guard(std::function<bool()> allowed) {
    hover_guard() = std::move(allowed);
}

namespace testing {

void set_input_sink(std::function<void(NativeInput)> s) {
    sink() = std::move(s);
}

void reset_input_state() {
    KEYS.fill(false);
    FOCUSED = false;
    masks().clear();
}

} // namespace testing

} // namespace quovix::platform::linux
