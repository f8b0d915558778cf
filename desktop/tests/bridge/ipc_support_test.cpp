// The helpers beside the dispatcher: script-safe JSON strings, the path registry and the
// terminate handler's report.
#include "base/panic/panic.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "base/script_text/script_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quovix {
namespace {

namespace fs = std::filesystem;

TEST(ScriptText, JsonStringEscapesWhatWouldBreakAScript) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"line\nfeed\r\t", R"("line\nfeed\r\t")"},
        {"\x01\x1f\x7f", R"("\u0001\u001f\u007f")"},
        {"ls\u2028ps\u2029", R"("ls\u2028ps\u2029")"},
        {"</script>", R"("</script>")"},
        {"caf\u00e9 \U0001F600", "\"caf\u00e9 \U0001F600\""},
        // invalid UTF-8: a lone continuation byte, a truncated sequence, a surrogate, overlong
        {"a\x80z", R"("a\ufffdz")"},
        {"\xE2\x80", R"("\ufffd\ufffd")"},
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"\xC0\xAF", R"("\ufffd\ufffd")"},
        {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
    };
    for (const auto& c : cases) EXPECT_EQ(script_text::json_string(c.in), c.out) << c.out;
}

TEST(ScriptText, AnAwkwardPathSurvivesTheRoundTrip) {
    const std::string path = "/tmp/a \"quoted\" C:\\dir\\model\nnext\u2028line.ifc";
    std::string literal = script_text::json_string(path);
    // The path holds a real line feed and a real U+2028. Neither may stand raw in the literal, yet
    // parsing it must give both back.
    EXPECT_EQ(literal.find('\n'), std::string::npos);
    EXPECT_EQ(literal.find("\u2028"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), path);
}

TEST(ScriptText, ScriptSafeJsonEscapesOnlyTheLineSeparators) {
    // The input is already JSON, so its quotes stay as they are; escaping them again would break
    // the document.
    EXPECT_EQ(script_text::script_safe_json("{\"a\":\"x\u2028y\u2029\"}"),
              R"({"a":"x\u2028y\u2029"})");
    // In this raw literal \n is a backslash and an n, an escape already made, and it must come out
    // untouched.
    EXPECT_EQ(script_text::script_safe_json(R"({"a":[1,"\n"]})"), R"({"a":[1,"\n"]})");
}

TEST(ScriptText, ValidUtf8) {
    EXPECT_TRUE(script_text::valid_utf8(""));
    EXPECT_TRUE(script_text::valid_utf8("caf\u00e9 \U0001F600"));
    EXPECT_FALSE(script_text::valid_utf8("\xff"));
    EXPECT_FALSE(script_text::valid_utf8("\xF4\x90\x80\x80")); // beyond U+10FFFF
}

TEST(ScriptText, LossyUtf8ReplacesEachBadByte) {
    EXPECT_EQ(script_text::lossy_utf8("caf\u00e9 \U0001F600"), "caf\u00e9 \U0001F600");
    // The literal is split because a hex escape takes every hex digit that follows: "\xffb" would
    // be read as one escape.
    EXPECT_EQ(script_text::lossy_utf8("a\xff" "b"), "a\uFFFDb");
    EXPECT_EQ(script_text::lossy_utf8("\xC3"), "\uFFFD");                     // cut short
    EXPECT_EQ(script_text::lossy_utf8("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD"); // a surrogate
}

class PathRegistryTest : public ::testing::Test {
protected:
    // Builds models/a.ifc and a link to the models folder, so the tests can reach one real file
    // under two folder names.
    void SetUp() override {
        root_ =
            fs::temp_directory_path() /
            ("quovix_paths_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(root_ / "models");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a test looks at it.
        std::ofstream(root_ / "models" / "a.ifc") << "x";
        fs::create_symlink(root_ / "models", root_ / "link");
    }
    // remove_all deletes the link itself and does not follow it, so the order in which entries go
    // does not matter.
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(PathRegistryTest, AllowsARecordedFileUnderAnySpellingAndNothingElse) {
    PathRegistry reg;
    // The file exists on disk, but a registry that has recorded nothing refuses it: being there is
    // not enough.
    EXPECT_FALSE(reg.allows(root_ / "models" / "a.ifc"));
    ASSERT_TRUE(reg.record(root_ / "models" / "a.ifc", PathSource::picked));
    EXPECT_TRUE(reg.allows(root_ / "models" / "a.ifc"));
    EXPECT_TRUE(reg.allows(root_ / "models" / ".." / "models" / "./a.ifc"));
    EXPECT_TRUE(reg.allows(root_ / "link" / "a.ifc")) << "a link to the folder is the same file";
    // Recording a file grants neither its siblings nor, in the next check, the folder that holds
    // it.
    EXPECT_FALSE(reg.allows(root_ / "models" / "b.ifc"));
    EXPECT_FALSE(reg.allows(root_ / "models"));
    EXPECT_FALSE(reg.allows(""));
    // An empty path names no file, so record reports false and leaves nothing that allows could
    // match.
    EXPECT_FALSE(reg.record("", PathSource::opened));
}

TEST_F(PathRegistryTest, RelativePathsResolveAgainstTheirBase) {
    PathRegistry reg;
    // A second launch names "a.ifc" from its own working directory.
    ASSERT_TRUE(reg.record("a.ifc", PathSource::start, root_ / "models"));
    EXPECT_TRUE(reg.allows(root_ / "models" / "a.ifc"));
    // A setup lists a model that is not there yet; it is allowed once written.
    ASSERT_TRUE(reg.record("../out/new.ifc", PathSource::setup_listed, root_ / "models"));
    // From models, "../out/new.ifc" leads to out/new.ifc under the root. SetUp makes no out
    // folder, so resolving must cope with missing parents as well as a missing file.
    EXPECT_TRUE(reg.allows(root_ / "out" / "new.ifc"));
    EXPECT_EQ(reg.size(), 2u);
}

TEST(Panic, CutTextKeepsWholeCharacters) {
    EXPECT_EQ(panic::cut_text(std::string(5000, 'x'), 2000).size(), 2000u);
    EXPECT_EQ(panic::cut_text("short", 2000), "short");
    // 3 characters of 2 bytes each: cutting at 2 keeps 4 bytes, never half a character.
    EXPECT_EQ(panic::cut_text("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");
}

TEST(Panic, ReportsGoOutOnlyAfterAcceptance) {
    std::vector<panic::LogReport> sent;
    bool accepted = false;
    // The first callable is asked whether reports may go out, the second takes the report. Both
    // hold references to locals of this test, so the seam has to be replaced before the test
    // returns, as happens further down.
    panic::set_report_seam(
        {[&] { return accepted; }, [&](panic::LogReport r) { sent.push_back(std::move(r)); }});
    panic::report({4, "before", "native-fatal"});
    EXPECT_TRUE(sent.empty());
    accepted = true;
    panic::report({3, std::string(5000, 'e'), "webview"});
    // One report, not two: the one made before acceptance was dropped, not queued for later.
    ASSERT_EQ(sent.size(), 1u);
    // The message went in with 5000 characters; report cuts it before the seam sees it.
    EXPECT_EQ(sent[0].message.size(), 2000u);
    EXPECT_EQ(sent[0].severity, 3);
    // A seam that throws costs the report, nothing else.
    panic::set_report_seam(
        {[] { return true; }, [](panic::LogReport) { throw std::runtime_error("down"); }});
    EXPECT_NO_THROW(panic::report({4, "x", "native-fatal"}));
    // With neither callable set, report must still return quietly. This also leaves no test lambda
    // in the seam, which outlives the test.
    panic::set_report_seam({});
    EXPECT_NO_THROW(panic::report({4, "x", "native-fatal"}));
}

TEST(Panic, FailureTextNamesTheException) {
    EXPECT_EQ(panic::failure_text(nullptr), "terminate called without an active exception");
    EXPECT_EQ(panic::failure_text(std::make_exception_ptr(std::runtime_error("boom"))),
              "uncaught exception: boom");
    // An int has no what() to quote, so the text can only say that the type is unknown.
    EXPECT_EQ(panic::failure_text(std::make_exception_ptr(42)),
              "uncaught exception of an unknown type");
}

// Stands for the handler that was in place before the program's own. A terminate handler must not
// return, and _Exit ends the process without running exit handlers or static destructors. Status 3
// is what the death tests look for, as proof that this function ran last.
[[noreturn]] void previous_handler() {
    std::fputs("previous handler ran\n", stderr);
    std::_Exit(3);
}

// Where a death test's child leaves the pending report: the parent names the file in the
// environment, since the child starts the test again from the top.
std::filesystem::path pending_report_file() {
    constexpr const char* VARIABLE = "QUOVIX_PANIC_PENDING_TEST_FILE";
    // The child inherits the variable and returns here, so both processes use one name although
    // their process ids differ.
    if (const char* inherited = std::getenv(VARIABLE)) return inherited;
    const auto file = std::filesystem::temp_directory_path() /
                      ("quovix-panic-pending-" + std::to_string(::getpid()) + "-" + std::to_string(::time(nullptr)));
    // Only the process that chose the name gets this far, so a child never deletes a report.
    std::filesystem::remove(file);
    ::setenv(VARIABLE, file.c_str(), 1);
    return file;
}

// The dying process hands nothing to the report seam (its sender may never run again): the
// report, cut to the limit, waits in the pending file for the next start.
TEST(PanicDeathTest, TerminateLogsReportsAndRunsThePreviousHandler) {
    // In this style the child is a fresh run of the test binary, which repeats the test up to its
    // EXPECT_EXIT.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto pending = pending_report_file();
    auto die = [&] {
        // Has to come before the install, so that this handler is the one found in place and run
        // afterwards.
        std::set_terminate(previous_handler);
        panic::install_terminate_handler();
        panic::set_pending_file(pending);
        panic::set_report_seam({[] { return true; },
                                [](panic::LogReport r) {
                                    // Should a report reach the seam, this line would land on
                                    // stderr and break the anchored pattern below.
                                    std::fprintf(stderr, "report %d %s: %zu\n", r.severity,
                                                 r.source.c_str(), r.message.size());
                                }});
        try {
            // 3000 characters exceed the limit of 2000, so the cut shows in the pending file.
            throw std::runtime_error(std::string(3000, 'z'));
        } catch (...) {
            std::terminate(); // as an exception escaping a thread or a noexcept body would
        }
    };
    // The pattern leaves the number of z's on stderr open; the exact length is checked on the
    // pending report.
    EXPECT_EXIT(die(), ::testing::ExitedWithCode(3),
                "^quovix-desktop: fatal error: uncaught exception: z+\n"
                "previous handler ran\n$");
    // The prefix "uncaught exception: " is 20 characters long, which leaves room for 1980 of the
    // 3000 z's.
    EXPECT_EQ(panic::take_pending(pending), "uncaught exception: " + std::string(2000 - 20, 'z'));
    ::unsetenv("QUOVIX_PANIC_PENDING_TEST_FILE");
}

TEST(PanicDeathTest, NothingIsReportedBeforeAcceptance) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto pending = pending_report_file();
    auto die = [&] {
        std::set_terminate(previous_handler);
        panic::install_terminate_handler();
        panic::set_pending_file(pending);
        // The seam refuses, and the pattern below has no place for "SENT".
        panic::set_report_seam(
            {[] { return false; }, [](panic::LogReport) { std::fputs("SENT\n", stderr); }});
        std::terminate();
    };
    EXPECT_EXIT(die(), ::testing::ExitedWithCode(3),
                "^quovix-desktop: fatal error: terminate called without an active exception\n"
                "previous handler ran\n$");
    // Acceptance governs the pending file too: after a refusal the next start must find nothing to
    // send.
    EXPECT_FALSE(std::filesystem::exists(pending)) << "nothing left to send either";
    ::unsetenv("QUOVIX_PANIC_PENDING_TEST_FILE");
}

} // namespace
} // namespace quovix
