// A drag source in a process of its own, as a file manager is: the GUI tests start this program
// with "--drag-source X Y URI..." and drive the pointer over it with xdotool.
#pragma once

namespace quovix::gui_test {

// Shows a 120 x 120 window at (X, Y) whose button-1 drags offer the URIs as "text/uri-list";
// exits 0 when a drag has ended, 2 after 30 s without one. `argv` is X, Y, then the URIs.
int run_drag_source(int argc, char** argv);

} // namespace quovix::gui_test
