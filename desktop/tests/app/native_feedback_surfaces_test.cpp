// The surfaces check's placement rule and its texts.

#include <gtest/gtest.h>

#include "app/native_feedback/surfaces.hpp"
#include "system/shell/test_shell.hpp"

using namespace quovix;

TEST(SurfacePlacement, ChildMustLieInsideTheClientWithTwoPixelsSlack) {
    const shell::Size client{1600, 900};
    struct Case {
        shell::Rect child;
        bool fits;
    };
    // The slack holds on the right and bottom alone: 1500 + 102 = 1602 passes and 1603 does not,
    // while -1 on the left or top already fails. The smallest size taken is 100 by 48, and a child
    // below it is refused even when it lies well inside.
    const Case cases[] = {
        {{0, 0, 100, 48}, true},
        {{1500, 852, 102, 50}, true},   // exactly 2 px over on both edges
        {{1500, 852, 103, 48}, false},  // 3 px over the right edge
        {{1500, 852, 100, 51}, false},  // 3 px over the bottom
        {{10, 10, 99, 300}, false},     // too narrow anywhere
        {{10, 10, 300, 47}, false},     // too low anywhere
        {{-1, 10, 300, 300}, false},
        {{10, -1, 300, 300}, false},
    };
    for (const auto& c : cases) {
        // An empty text means the child fits; otherwise the text is the fault itself, which the
        // message below prints with the rectangle.
        const std::string fault = surfaces_smoke::placement_fault("native-section", c.child, client);
        EXPECT_EQ(fault.empty(), c.fits) << c.child.x << "," << c.child.y << " " << c.child.width
                                         << "x" << c.child.height << ": " << fault;
    }
}

TEST(SurfacePlacement, FaultNamesPositionSizeAndClient) {
    // 1500 + 103 = 1603 is one pixel past the slack. The numbers come as position, size, then
    // client size, as they were given and not as computed edges.
    EXPECT_EQ(surfaces_smoke::placement_fault("native-export", {1500, 20, 103, 300}, {1600, 900}),
              "native-export escaped the main client: (1500, 20) (103, 300) (1600, 900)");
}

TEST(SurfacePlacement, ASurfaceGoneBeforeItsLookupSaysSo) {
    EXPECT_EQ(surfaces_smoke::closed_early("native-grids"),
              "native-grids closed before it could be checked");
}

TEST(SurfaceChild, OnlyAPlacedChildOfTheMainWindowPasses) {
    shell::TestShell shell;
    auto& app = shell.app();
    ASSERT_TRUE(app.create_window({.label = "native-renderer", .size = {1600, 900}, .webview = false}));
    ASSERT_TRUE(app.create_window({.label = "elsewhere", .size = {800, 600}, .webview = false}));
    // A window of its own instead of a child: it exists under the right label, yet must be refused
    // as independent.
    ASSERT_TRUE(app.create_window({.label = "native-grids", .size = {300, 300}}));
    ASSERT_TRUE(app.create_child_webview(
        {.window_label = "native-renderer", .label = "native-section", .bounds = {10, 10, 300, 200}}));
    // Reaches to 1400 + 300 = 1700 in a client 1600 wide, so it has the right parent but fails on
    // placement.
    ASSERT_TRUE(app.create_child_webview(
        {.window_label = "native-renderer", .label = "native-export", .bounds = {1400, 10, 300, 200}}));
    // A true child with good bounds, but in the other window. It gets the same text as a separate
    // window, so being a child somewhere is not enough.
    ASSERT_TRUE(app.create_child_webview(
        {.window_label = "elsewhere", .label = "native-sun", .bounds = {10, 10, 300, 200}}));

    const auto placed = surfaces_smoke::check_child(app, "native-section");
    ASSERT_TRUE(placed) << placed.error();
    EXPECT_EQ(placed->label(), "native-section");
    // No webview or window has this label, and that is told apart from one that exists in the
    // wrong place.
    EXPECT_EQ(surfaces_smoke::check_child(app, "native-points").error(), "Missing child native-points");
    EXPECT_EQ(surfaces_smoke::check_child(app, "native-sun").error(),
              "native-sun is still an independent OS window");
    EXPECT_EQ(surfaces_smoke::check_child(app, "native-grids").error(),
              "native-grids is still an independent OS window");
    EXPECT_EQ(surfaces_smoke::check_child(app, "native-export").error(),
              "native-export escaped the main client: (1400, 10) (300, 200) (1600, 900)");
}
