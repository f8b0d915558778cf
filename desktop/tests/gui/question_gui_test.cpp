// A question shown by the real shell: modal over the window it names, and answered "cancel"
// when that window closes under it, once.
#include "gui_harness.hpp"

#include "base/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quovix::gui_test {
namespace {

TEST(QuestionGui, AQuestionWhoseWindowClosesIsCancelledOnce) {
    GuiRun run("question");
    std::vector<bool> answers;
    run.run([&](shell::App& app) {
        auto main = app.create_window(GuiRun::main_window());
        ASSERT_TRUE(main) << main.error();
        (void)main->show();
        auto other = app.create_window({"other", "other", {300, 200}});
        ASSERT_TRUE(other) << other.error();
        (void)other->show();
        app.ask_question({"Open files outside the setup's folder?", "The setup s names files",
                          "Open", "Cancel", "other"},
                         [&answers, &app](bool accepted) {
                             answers.push_back(accepted);
                             // Any second answer would come within this turn of the loop.
                             runtime::post_main([&app] { app.quit(); });
                         });
        runtime::post_main([&app] {
            if (auto w = app.window("other")) (void)w->close();
        });
    });
    ASSERT_FALSE(run.timed_out());
    EXPECT_EQ(answers, std::vector<bool>{false});
}

} // namespace
} // namespace quovix::gui_test
