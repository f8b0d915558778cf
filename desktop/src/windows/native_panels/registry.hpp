// The surface registry itself, shared by surfaces.cpp and layout.cpp: one process-wide lock
// around the entries by label, in byte-wise label order. Internal to native_panels.
#pragma once

#include "windows/native_panels/surfaces.hpp"

#include <map>
#include <mutex>
#include <vector>

namespace quovix::shell {
class WebView;
}

namespace quovix::native_panels::detail {

struct Registry {
    std::mutex mutex;
    std::map<std::string, Surface, std::less<>> surfaces;
};

Registry& registry();

// Runs `fn(surfaces)` under the registry lock; `fn` must not call out of the registry.
template <class Fn>
decltype(auto) with_registry(Fn&& fn) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return std::forward<Fn>(fn)(r.surfaces);
}

// The shell's refusal of a label it does not know, in its own words.
std::string no_window_text(std::string_view label);
std::string no_webview_text(std::string_view label);

// Places a web view at a rectangle in physical pixels of a window at `scale`: whole logical
// pixels (halves away from zero, within 32 bits), the size at least 1.
Status set_physical_bounds(shell::WebView& view, double x, double y, double width, double height,
                           int scale);

} // namespace quovix::native_panels::detail
