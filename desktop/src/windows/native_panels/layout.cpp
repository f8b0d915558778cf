/*
 * Places the surfaces over the main window and controls which are visible, stacked and focused.
 * The registry holds the wanted size, anchor, order and flags of each; layout() turns these into
 * physical bounds, and sync_backdrop() restacks the web views. Functions that touch windows or
 * views first move to the main loop by calling themselves there. Registry data is copied out
 * before any view is touched, and a surface has to be marked open before layout() will place it.
 */
#include "windows/native_panels/layout.hpp"

#include "windows/native_panels/main_thread.hpp"
#include "windows/native_panels/registry.hpp"
#include "base/runtime/runtime.hpp"
#include "system/shell/shell.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace quovix::native_panels {

using detail::with_registry;

namespace {

using Surfaces = std::map<std::string, Surface, std::less<>>;

Status failed(const std::string& text) {
    return std::unexpected(text);
}

// Limits that keep a value that is not a number as it is, for the conversion to decide.
double limit(double value, double lo, double hi) {
    // Both comparisons are false for NaN, which falls through. The lower bound is tested first, so
    // callers make sure that hi is not below lo.
    if (value < lo) return lo;
    if (value > hi) return hi;
    return value;
}

// The window as layouts read it: its scale and its client size in logical pixels.
struct Frame {
    // Kept at 1 or more by frame_of(), so callers can divide by it.
    int scale = 1;
    double width = 0;  // W
    double height = 0; // H
    // Left undivided, so that anchor sums divide it by the scale themselves.
    int physical_width = 0;
};

std::expected<Frame, std::string> frame_of(shell::App& app) {
    auto window = app.window(std::string(MAIN_WINDOW));
    if (!window) return std::unexpected(detail::no_window_text(MAIN_WINDOW));
    auto scale = window->scale_factor();
    if (!scale) return std::unexpected(scale.error());
    auto inner = window->physical_inner_size();
    if (!inner) return std::unexpected(inner.error());
    Frame f;
    f.scale = std::max(1, *scale);
    f.width = static_cast<double>(inner->width) / f.scale;
    f.height = static_cast<double>(inner->height) / f.scale;
    f.physical_width = inner->width;
    return f;
}

// The left dock's right edge in logical pixels; 0 without it.
double dock_edge(shell::App& app, int scale) {
    // A missing dock or unreadable bounds count as no dock, so placement goes on without it.
    auto dock = app.webview(std::string(LEFT_DOCK));
    if (!dock) return 0;
    auto bounds = dock->physical_bounds();
    if (!bounds) return 0;
    const double edge =
        (static_cast<double>(bounds->x) + static_cast<double>(bounds->width)) / scale;
    return std::max(edge, 0.0);
}

int position_pixels(double value) {
    if (std::isnan(value)) return 0;
    // Clamped before the cast, because converting a double outside the range of int is undefined.
    return static_cast<int>(std::clamp<double>(std::round(value), INT_MIN, INT_MAX));
}

double size_pixels(double value) {
    // A size never drops below one pixel, even for NaN or a negative value.
    if (std::isnan(value)) return 1;
    return std::clamp<double>(std::round(value), 1,
                              static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
}

// The topmost entry among those `pick` takes: the largest order, the later label on a tie.
template <class Pick>
std::optional<std::string> topmost(Pick pick) {
    return with_registry([&](Surfaces& s) -> std::optional<std::string> {
        std::optional<std::string> best;
        std::uint64_t order = 0;
        for (const auto& [name, entry] : s) {
            if (!pick(entry)) continue;
            if (!best || entry.order >= order) {
                best = name;
                order = entry.order;
            }
        }
        return best;
    });
}

} // namespace

Status layout(shell::App& app, std::string_view label) {
    // The closure owns a copy of the label, so it does not depend on the caller's string staying
    // alive. The last argument is the result to give when the main loop does not answer.
    if (!app.on_main_thread())
        return on_main(
            app, [&app, label = std::string(label)] { return layout(app, label); },
            failed(std::string(MAIN_LOOP_SILENT)));
    auto entry = find(label);
    // An unknown or closed surface is a success with nothing to do, so callers may lay out any
    // label.
    if (!entry || !entry->open) return {};
    auto view = app.webview(std::string(label));
    if (!view) return {};

    auto frame = frame_of(app);
    if (!frame) return std::unexpected(frame.error());
    const double W = frame->width;
    const double H = frame->height;
    const double s = frame->scale;
    // The dock can claim at most W - DOCK_BOUND, which leaves room for surfaces when a wide dock
    // meets a narrow window.
    const double D = std::min(std::max(W - DOCK_BOUND, 0.0), dock_edge(app, frame->scale));
    const double AW = std::max(W - D - MARGIN_PAIR, 1.0);
    const double AH = std::max(H - MARGIN_PAIR, 1.0);
    // fmin and fmax pass over a side that is not a number.
    const double w = std::fmax(std::fmin(entry->width, AW), 1.0);
    // Rounded up so that a fractional content height is not cut off: 300.2 becomes 301.
    const double h = std::fmax(std::fmin(std::ceil(entry->height), AH), 1.0);

    // Centred on the whole window, not on the area beside the dock. With W 1000 and w 400 this is
    // 300; if D is 350, the limit below moves it to 350 + WINDOW_MARGIN.
    double x0 = (W - w) / 2;
    double y0 = (H - h) / 2;
    if (const auto& a = entry->anchor) {
        // The anchor is stored by its distance from the window's right edge, so it follows that
        // edge when the window is resized.
        const double anchor_right = W - a->right;
        x0 = anchor_right - w;
        // Right edges are aligned first; if that would run into the dock, left edges are aligned
        // instead. With anchor_right 200, an anchor 40 wide and w 300, x0 would be -100 and
        // becomes 160.
        if (x0 < D + WINDOW_MARGIN) x0 = anchor_right - a->width;
        const double below = a->top + a->height + ANCHOR_GAP;
        const double above = a->top - h - ANCHOR_GAP;
        // Below is preferred. Above is taken only when below overflows and above fits; when
        // neither fits, below stays and the limit on y slides the surface into the window.
        y0 = below + h <= H - WINDOW_MARGIN || above < WINDOW_MARGIN ? below : above;
    }
    // The upper bound is raised to the lower one when the surface has too little room, so the left
    // margin wins over the right.
    const double x =
        limit(x0, D + WINDOW_MARGIN, std::max(W - w - WINDOW_MARGIN, D + WINDOW_MARGIN));
    const double y = limit(y0, WINDOW_MARGIN, std::max(H - h - WINDOW_MARGIN, WINDOW_MARGIN));

    return detail::set_physical_bounds(*view, position_pixels(x * s), position_pixels(y * s),
                                       size_pixels(w * s), size_pixels(h * s), frame->scale);
}

void layout_all(shell::App& app) {
    if (!app.on_main_thread()) return on_main(app, [&app] { layout_all(app); });
    // Labels are collected first so that layout() runs outside with_registry(). One failing
    // surface does not stop the others.
    auto labels = with_registry([](Surfaces& s) {
        std::vector<std::string> all;
        for (const auto& [name, entry] : s) all.push_back(name);
        return all;
    });
    for (const std::string& label : labels) (void)layout(app, label);
    sync_backdrop(app);
}

Status fit_content(shell::App& app, std::string_view label, double height) {
    // Rejected before the clamp, which would let NaN through into the registry.
    if (!std::isfinite(height)) return failed(std::string(INVALID_HEIGHT));
    if (!app.on_main_thread())
        return on_main(
            app,
            [&app, label = std::string(label), height] { return fit_content(app, label, height); },
            failed(std::string(MAIN_LOOP_SILENT)));
    struct Seen {
        bool known = false, open = false, was_ready = false;
    };
    const Seen seen = with_registry([&](Surfaces& s) {
        auto it = s.find(label);
        if (it == s.end()) return Seen{};
        Surface& entry = it->second;
        entry.height = std::clamp(height, MIN_FIT_HEIGHT, MAX_FIT_HEIGHT);
        // The old ready flag is saved before it is set; this is how the first fit, which also
        // shows the surface, is told from later ones.
        Seen out{true, entry.open, entry.ready};
        entry.ready = true;
        return out;
    });
    if (!seen.known || !seen.open) return {};
    // Placed before it is shown, so that it does not appear at its old bounds. Focus comes last,
    // after sync_backdrop() has restacked the views.
    if (auto placed = layout(app, label); !placed) return placed;
    if (seen.was_ready) return {}; // later fits only resize
    auto view = app.webview(std::string(label));
    if (!view) return failed(detail::no_webview_text(label));
    if (auto shown = view->show(); !shown) return shown;
    sync_backdrop(app);
    return view->focus();
}

Status remember(shell::App& app, std::string_view label, std::string_view webview_label,
                const Anchor& anchor) {
    // A surface anchored to its own view would take its position from itself and shift with each
    // layout.
    if (webview_label == label) return failed(std::string(SELF_ANCHOR));
    if (!std::isfinite(anchor.x) || !std::isfinite(anchor.y) || !std::isfinite(anchor.width) ||
        !std::isfinite(anchor.height) || anchor.width <= 0 || anchor.height <= 0)
        return failed(std::string(INVALID_ANCHOR));
    if (!app.on_main_thread())
        return on_main(
            app,
            [&app, label = std::string(label), owner = std::string(webview_label), anchor] {
                return remember(app, label, owner, anchor);
            },
            failed(std::string(MAIN_LOOP_SILENT)));
    auto view = app.webview(std::string(webview_label));
    // The stored distances are measured in the main window, so a view of another window cannot
    // serve as an anchor.
    if (!view || view->window_label() != MAIN_WINDOW) return failed(std::string(FOREIGN_ANCHOR));
    auto frame = frame_of(app);
    if (!frame) return std::unexpected(frame.error());
    auto at = view->physical_bounds();
    if (!at) return std::unexpected(at.error());
    const double s = frame->scale;
    // Converts from the view's coordinates to the window's. With a window 2000 physical pixels
    // wide at scale 2, a view at physical x 200, and an anchor at x 50 with width 40, right is
    // 1000 - 100 - 50 - 40 = 810.
    SurfaceAnchor stored{std::string(webview_label),
                         frame->physical_width / s - at->x / s - anchor.x - anchor.width,
                         at->y / s + anchor.y, anchor.width, anchor.height};
    with_registry([&](Surfaces& surfaces) {
        // An anchor may arrive before its surface exists; a transient entry with default sizes
        // then holds it. An existing entry keeps its size and flags, and only its anchor is
        // replaced.
        auto [it, inserted] = surfaces.try_emplace(std::string(label));
        if (inserted) {
            it->second.label = std::string(label);
            it->second.width = REMEMBERED_WIDTH;
            it->second.height = REMEMBERED_HEIGHT;
            it->second.transient = true;
        }
        it->second.anchor = std::move(stored);
    });
    // Moves a surface that is already open; for any other this does nothing.
    return layout(app, label);
}

void sync_backdrop(shell::App& app) {
    if (!app.on_main_thread()) return on_main(app, [&app] { sync_backdrop(app); });
    auto shown = with_registry([](Surfaces& s) {
        std::vector<Surface> copies;
        for (const auto& [name, entry] : s)
            if (entry.open && entry.ready) copies.push_back(entry);
        return copies;
    });
    // The map yields labels in ascending order and the sort is stable, so equal orders stay sorted
    // by label, the same tie rule as in topmost().
    std::ranges::stable_sort(shown, {}, &Surface::order);
    if (auto backdrop = app.webview(std::string(BACKDROP_LABEL))) {
        // One surface that is not transient is enough to bring up the backdrop; transient ones
        // alone leave it hidden.
        const bool modal =
            std::ranges::any_of(shown, [](const Surface& e) { return !e.transient; });
        if (modal) {
            if (auto window = app.window(std::string(MAIN_WINDOW))) {
                const int scale = std::max(1, window->scale_factor().value_or(1));
                if (auto inner = window->physical_inner_size())
                    (void)detail::set_physical_bounds(*backdrop, 0, 0, inner->width, inner->height,
                                                      scale);
            }
            (void)backdrop->show();
            (void)backdrop->raise();
        } else {
            (void)backdrop->hide();
        }
    }
    // Raised in ascending order after the backdrop, so every shown surface ends up above it and
    // the largest order on top. Orders 2 and 5 give backdrop, 2, 5.
    for (const Surface& entry : shown)
        if (auto view = app.webview(entry.label)) (void)view->raise();
}

bool focus_active(shell::App& app) {
    if (!app.on_main_thread())
        return on_main(
            app, [&app] { return focus_active(app); }, false);
    // Surfaces still waiting for their first fit are passed over, as they are not shown yet.
    auto top = topmost([](const Surface& e) { return e.open && e.ready; });
    if (!top) return false;
    auto view = app.webview(*top);
    if (!view) return false;
    (void)view->focus();
    // True means that a surface with a view was found, even if focusing it failed.
    return true;
}

bool dismiss_transient(shell::App& app) {
    auto labels = with_registry([](Surfaces& s) {
        std::vector<std::string> out;
        for (const auto& [name, entry] : s)
            if (entry.open && entry.transient && name != MARKUP_LABEL) out.push_back(name);
        return out;
    });
    if (labels.empty()) return false;
    // The labels are captured by value because a posted closure can run after this function has
    // returned.
    auto close_each = [&app, labels] {
        for (const std::string& label : labels) (void)close(app, label);
    };
    if (app.on_main_thread())
        close_each();
    else
        runtime::post_main(std::move(close_each));
    // Reports that there was something to dismiss. Off the main thread, the closing may still be
    // pending at this point.
    return true;
}

Status native_surface_show(shell::App& app, std::string_view caller) {
    if (!app.on_main_thread())
        return on_main(
            app, [&app, caller = std::string(caller)] { return native_surface_show(app, caller); },
            failed(std::string(MAIN_LOOP_SILENT)));
    // Marked open and ready before layout(), which ignores closed entries. The fresh order puts
    // the surface on top, and no fit is needed first.
    const bool known = with_registry([&](Surfaces& s) {
        auto it = s.find(caller);
        if (it == s.end()) return false;
        it->second.open = true;
        it->second.ready = true;
        it->second.order = next_order();
        return true;
    });
    if (!known) return failed(std::string(UNKNOWN_SURFACE));
    if (auto placed = layout(app, caller); !placed) return placed;
    auto view = app.webview(std::string(caller));
    if (!view) return failed(detail::no_webview_text(caller));
    if (auto shown = view->show(); !shown) return shown;
    publish(app);
    return view->focus();
}

void native_surface_outside(shell::App& app, std::string_view caller, double x, double y) {
    if (!app.on_main_thread())
        return on_main(app, [&app, caller = std::string(caller), x, y] {
            native_surface_outside(app, caller, x, y);
        });
    // Copies are taken because close() is called on them later, outside with_registry(). The
    // caller's own surface is left out: a press inside it is not outside of it.
    auto candidates = with_registry([&](Surfaces& s) {
        std::vector<Surface> out;
        for (const auto& [name, entry] : s)
            if (entry.open && entry.transient && name != caller && name != MARKUP_LABEL)
                out.push_back(entry);
        return out;
    });
    if (candidates.empty()) return;
    // True when the point lies on the anchor that the surface hangs from in the calling view; such
    // a press leaves it open. If the frame or the view cannot be read, it counts as a miss and the
    // surface closes.
    auto hit = [&](const Surface& entry) {
        if (!entry.anchor || entry.anchor->owner != caller) return false;
        auto frame = frame_of(app);
        auto view = app.webview(std::string(caller));
        if (!frame || !view) return false;
        auto at = view->physical_bounds();
        if (!at) return false;
        const double s = frame->scale;
        const SurfaceAnchor& a = *entry.anchor;
        // Undoes the conversion in remember(): with the numbers there, 1000 - 810 - 40 - 100 gives
        // back x 50. Both edges count as inside.
        const double left = frame->physical_width / s - a.right - a.width - at->x / s;
        const double top = a.top - at->y / s;
        return left <= x && x <= left + a.width && top <= y && y <= top + a.height;
    };
    for (const Surface& entry : candidates)
        if (!hit(entry)) (void)close(app, entry.label);
}

Status native_surface_close_top(shell::App& app) {
    if (!app.on_main_thread())
        return on_main(
            app, [&app] { return native_surface_close_top(app); },
            failed(std::string(MAIN_LOOP_SILENT)));
    // Unlike focus_active(), this also takes a surface that is open but not yet ready, so one
    // whose page has not reported a height can still be closed.
    auto top = topmost([](const Surface& e) { return e.open; });
    if (!top) return {};
    return request_close(app, *top);
}

} // namespace quovix::native_panels
