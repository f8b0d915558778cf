// The GUI tests' entry. Run with "--second-launch <app-id> args..." it is a second launch of a
// running test application instead: it hands its arguments over and exits with the shell's
// status, which the single-instance test checks. Run with "--drag-source X Y URI..." it is
// another program's window at (X, Y) from which a press and a drag carry the URIs as a
// "text/uri-list", as a file manager's would (drop_gui_test.cpp).
#include "drag_source.hpp"
#include "system/shell/shell.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--second-launch") == 0) {
        quovix::shell::App app(argv[2]);
        bool became_first = false;
        app.on_ready([&became_first](quovix::shell::App& self) {
            // Reached only when no first instance runs: that is a failed hand-over.
            became_first = true;
            self.quit();
        });
        // argv[0] stays first; the application id and the marker are not part of the launch.
        std::vector<char*> args{argv[0]};
        for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        int status = app.run(static_cast<int>(args.size()) - 1, args.data());
        return became_first ? 3 : status;
    }
    if (argc >= 5 && std::strcmp(argv[1], "--drag-source") == 0)
        return quovix::gui_test::run_drag_source(argc - 2, argv + 2);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
