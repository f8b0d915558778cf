#include "system/platform/viewer_host.hpp"

#include "base/runtime/oneshot.hpp"
#include "base/runtime/runtime.hpp"
#include "system/platform/native_input.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

namespace quovix::platform::linux {
namespace {

// The latest metrics of each hosted window, written on the main thread and read anywhere.
struct MetricsTable {
    std::mutex mutex;
    std::map<std::string, WindowMetrics, std::less<>> by_label;
};

MetricsTable& metrics_table() {
    static MetricsTable table;
    return table;
}

// The installed reader of the current layout; main thread only.
std::function<std::optional<ViewportLayout>()>& layout_reader() {
    static std::function<std::optional<ViewportLayout>()> reader;
    return reader;
}

// Windows whose metrics are followed; main thread only.
std::set<std::string, std::less<>>& followed() {
    static std::set<std::string, std::less<>> labels;
    return labels;
}

std::uint32_t physical(int logical, int scale) {
    const long long value = static_cast<long long>(logical) * std::max(1, scale);
    return static_cast<std::uint32_t>(std::clamp<long long>(value, 0, UINT32_MAX));
}

void store(const std::string& label, const WindowMetrics& metrics) {
    MetricsTable& table = metrics_table();
    std::lock_guard lock(table.mutex);
    table.by_label.insert_or_assign(label, metrics);
}

void forget(const std::string& label) {
    MetricsTable& table = metrics_table();
    std::lock_guard lock(table.mutex);
    table.by_label.erase(label);
}

void follow(shell::Window& window) {
    const std::string label = window.label();
    if (!followed().insert(label).second) return;
    const int scale = window.scale_factor().value_or(1);
    const shell::Size size = window.size().value_or(shell::Size{});
    store(label, {physical(size.width, scale), physical(size.height, scale),
                  static_cast<double>(std::max(1, scale)), window.minimised()});
    (void)window.add_event_handler([label](const shell::WindowEvent& event) {
        using Kind = shell::WindowEvent::Kind;
        switch (event.kind) {
        case Kind::resized:
        case Kind::scale_changed: {
            MetricsTable& table = metrics_table();
            std::lock_guard lock(table.mutex);
            WindowMetrics& m = table.by_label[label];
            m.width = physical(event.inner.width, event.scale);
            m.height = physical(event.inner.height, event.scale);
            m.scale = std::max(1, event.scale);
            break;
        }
        case Kind::minimised: {
            MetricsTable& table = metrics_table();
            std::lock_guard lock(table.mutex);
            table.by_label[label].minimised = event.minimised;
            break;
        }
        case Kind::destroyed:
            forget(label);
            followed().erase(label);
            break;
        default:
            break;
        }
        return false;
    });
}

std::mutex g_wait_mutex;
std::optional<std::chrono::milliseconds> g_surface_wait;

std::chrono::milliseconds surface_wait() {
    std::lock_guard lock(g_wait_mutex);
    return g_surface_wait.value_or(std::chrono::milliseconds(SURFACE_WAIT));
}

int clamp_i32(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<int>(std::clamp<double>(std::round(value), INT_MIN, INT_MAX));
}

} // namespace

std::expected<void, std::string> ensure_host(shell::Window& window) {
    if (auto made = window.ensure_viewport_host(); !made) return std::unexpected(made.error());
    follow(window);
    return {};
}

std::expected<gpu::Surface, std::string> create_surface(const shell::Window& window,
                                                        const gpu::Instance& instance) {
    using Result = std::expected<gpu::Surface, std::string>;
    auto [reply, answer] = runtime::oneshot<Result>();
    runtime::post_main([w = shell::Window(window), instance, reply = std::move(reply)]() mutable {
        if (auto hosted = ensure_host(w); !hosted) {
            reply.send(std::unexpected(hosted.error()));
            return;
        }
        auto handles = w.viewport_handles();
        if (!handles) {
            reply.send(std::unexpected(handles.error()));
            return;
        }
        gpu::SurfaceSource source;
        source.kind = handles->kind == shell::ViewportHandles::Kind::wayland
                          ? gpu::SurfaceSource::Kind::wayland
                          : gpu::SurfaceSource::Kind::xlib;
        source.display = handles->display;
        source.window = handles->window;
        source.wayland_surface = handles->surface;
        reply.send(instance.create_surface(source));
    });
    auto made = answer.wait_for(surface_wait());
    if (!made)
        return std::unexpected(std::string(SURFACE_DID_NOT_COMPLETE) +
                               (made.error() == runtime::WaitError::timed_out
                                    ? "no answer within 15 s"
                                    : "the task was dropped"));
    return std::move(*made);
}

NativeWindow viewer_native_window(const shell::Window& window, std::uint32_t width,
                                  std::uint32_t height) {
    NativeWindow native;
    native.width = width;
    native.height = height;
    native.make_surface = [window](const gpu::Instance& instance) {
        return create_surface(window, instance);
    };
    return native;
}

void set_child_bounds(shell::WebView& view, const ChildRect& rect) {
    if (!view.exists()) return;
    double divisor = 1.0;
    if (rect.units == Units::physical) divisor = std::max(1, view.scale_factor().value_or(1));
    const shell::Rect bounds{clamp_i32(rect.x / divisor), clamp_i32(rect.y / divisor),
                             clamp_i32(rect.width / divisor), clamp_i32(rect.height / divisor)};
    (void)view.set_bounds(bounds);
}

void raise_child(shell::WebView& view) {
    (void)view.raise();
}

void focus_surface(const shell::Window& window) {
    runtime::post_main([window = shell::Window(window)]() mutable { take_keyboard(window); });
}

std::optional<ViewportHit> hit_viewport(const shell::Window& window, double x, double y) {
    const auto& read = layout_reader();
    const std::optional<ViewportLayout> layout = read ? read() : std::nullopt;
    if (!layout) return std::nullopt;
    const double scale = std::max(1, window.scale_factor().value_or(1));
    ViewportHit hit;
    hit.x = static_cast<float>(x * scale);
    hit.y = static_cast<float>(y * scale);
    const double top = static_cast<double>(layout->top) + layout->advice;
    const double bottom = static_cast<double>(layout->height) - layout->bottom;
    hit.inside = layout->left <= hit.x &&
                 hit.x < static_cast<double>(layout->left) + layout->viewport_width &&
                 top <= hit.y && hit.y < bottom;
    return hit;
}

void set_layout_reader(std::function<std::optional<ViewportLayout>()> reader) {
    layout_reader() = std::move(reader);
}

std::optional<WindowMetrics> window_metrics(std::string_view label) {
    MetricsTable& table = metrics_table();
    std::lock_guard lock(table.mutex);
    auto it = table.by_label.find(label);
    if (it == table.by_label.end()) return std::nullopt;
    return it->second;
}

namespace testing {

void set_surface_wait(std::optional<std::chrono::milliseconds> wait) {
    std::lock_guard lock(g_wait_mutex);
    g_surface_wait = wait;
}

void reset_host_state() {
    followed().clear();
    MetricsTable& table = metrics_table();
    std::lock_guard lock(table.mutex);
    table.by_label.clear();
}

} // namespace testing

} // namespace quovix::platform::linux
