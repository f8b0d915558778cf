// The window-state file: per window label its size, position and maximised state, kept between
// runs. Visibility, decorations and full screen are not kept; excluded labels never enter it.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::shell {

struct WindowState {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    bool maximised = false;
    bool operator==(const WindowState&) const = default;
};

// A monitor's work area, in the screen's logical pixels.
struct WorkArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// `saved` as a window opens with it on `area`: no larger than the area (a size saved on a
// larger screen, or one a damaged file names), and moved so that it lies on it whole. The
// maximised flag stays. Unchanged when the area is empty (no monitor known).
WindowState fit_to_work_area(WindowState saved, const WorkArea& area);

// $XDG_CONFIG_HOME/quovix-desktop/window-state.json, with $HOME/.config when XDG_CONFIG_HOME is
// unset or not absolute.
std::string window_state_default_path();

class WindowStateFile {
public:
    // An excluded entry ending in "*" excludes every label that begins with the rest of it.
    WindowStateFile(std::string path, std::vector<std::string> excluded);

    // A missing or unreadable file is an empty state, never an error: the windows then open at
    // their default geometry.
    void load();
    std::expected<void, std::string> save() const;

    bool excluded(std::string_view label) const;
    std::optional<WindowState> get(std::string_view label) const;
    // Ignored for excluded labels and for sizes that are not positive.
    void put(std::string_view label, const WindowState& state);

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::vector<std::string> excluded_;
    std::map<std::string, WindowState, std::less<>> states_;
};

} // namespace quovix::shell
