// The program's report sender and the crash report a dying process leaves for the next start.
#include "../support/report_recorder.hpp"
#include "app/eula/eula.hpp"
#include "app/usage_reports/usage_reports.hpp"
#include "base/logging/logging.hpp"
#include "base/panic/panic.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace quovix {
namespace {
namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A folder of the test's own: a death test's child (started again from the top) finds the
// parent's through the environment instead of making another.
fs::path test_root(const char* variable) {
    if (const char* inherited = std::getenv(variable)) return inherited;
    fs::path dir = fs::temp_directory_path() /
                   ("quovix-reports-" + std::to_string(::getpid()) + "-" + std::to_string(::time(nullptr)));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::setenv(variable, dir.c_str(), 1);
    return dir;
}

struct Folders {
    fs::path root, config, data, logs;
    explicit Folders(fs::path r) : root(std::move(r)), config(root / "config"), data(root / "data"), logs(root / "logs") {
        fs::create_directories(config);
        fs::create_directories(data);
    }
    void accept(bool accepted) const {
        std::error_code ec;
        if (accepted) std::ofstream(config / eula::FLAG_FILE) << "1";
        else fs::remove(config / eula::FLAG_FILE, ec);
    }
    fs::path pending() const { return usage_reports::pending_crash_file(data); }
};

// In the child: the program's start as far as the crash needs it (log, licence flag, report
// seam, pending file, terminate handler), then an exception nothing catches. The seam notes any
// report it is handed in a file, so the parent sees whether the dying process tried to send.
[[noreturn]] void crash(const Folders& f) {
    (void)logging::install(f.logs);
    eula::testing::reset_flag_store();
    eula::init_flag_store(f.config);
    const fs::path attempted = f.root / "attempted-send";
    panic::set_report_seam({[] { return eula::accepted(); },
                            [attempted](panic::LogReport) { std::ofstream(attempted) << "sent"; }});
    panic::set_pending_file(f.pending());
    panic::install_terminate_handler();
    try {
        throw std::runtime_error("boom while reading /home/ann/Tower.ifc");
    } catch (...) {
        std::terminate();
    }
}

TEST(CrashReportDeathTest, ADyingProcessSendsNothingAndTheNextStartSendsItOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Folders f(test_root("QUOVIX_CRASH_REPORT_TEST_DIR"));
    for (bool accepted : {false, true}) {
        SCOPED_TRACE(accepted ? "licence accepted" : "licence not accepted");
        std::error_code ec;
        fs::remove(f.logs / logging::FILE_NAME, ec);
        f.accept(accepted);
        EXPECT_DEATH(crash(f), "fatal error: uncaught exception: boom while reading");

        EXPECT_FALSE(fs::exists(f.root / "attempted-send")) << "a dying process hands nothing to the sender";
        const std::string log = read_text(f.logs / logging::FILE_NAME);
        EXPECT_EQ(count_of(log, "[error][app_lib] fatal error: uncaught exception: boom while reading"), 1u) << log;
        // The report waits only when it may be sent: with the licence accepted.
        ASSERT_EQ(fs::exists(f.pending()), accepted);
        if (!accepted) continue;
        struct stat st {};
        ASSERT_EQ(::stat(f.pending().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(read_text(f.pending()), "uncaught exception: boom while reading /home/ann/Tower.ifc");

        // The next start: one severity-4 report, its path scrubbed, and the file gone.
        eula::testing::reset_flag_store();
        eula::init_flag_store(f.config);
        test::ReportRecorder reports;
        reports.install();
        EXPECT_TRUE(usage_reports::send_pending_crash(f.data));
        EXPECT_FALSE(fs::exists(f.pending()));
        EXPECT_FALSE(usage_reports::send_pending_crash(f.data)) << "sent once";
        const auto sent = reports.sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].path, "/api/Logs");
        EXPECT_EQ(sent[0].entry("severity"), 4);
        EXPECT_EQ(sent[0].entry("message"), "uncaught exception: boom while reading <path>");
        EXPECT_EQ(sent[0].entry("properties"), nlohmann::json({{"source", "native-fatal"}}));
        usage_reports::testing::uninstall();
    }
    eula::testing::reset_flag_store();
    std::error_code ec;
    fs::remove_all(f.root, ec);
    ::unsetenv("QUOVIX_CRASH_REPORT_TEST_DIR");
}

TEST(CrashReport, APendingReportIsWrittenSafelyAndTakenOnce) {
    const Folders f(test_root("QUOVIX_PENDING_REPORT_TEST_DIR"));
    ::unsetenv("QUOVIX_PENDING_REPORT_TEST_DIR");
    const fs::path file = f.pending();

    // A link planted at the name is replaced, never followed: its target keeps its text.
    const fs::path target = f.root / "target";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, file);
    ASSERT_TRUE(panic::write_pending(file, std::string(5000, 'x')));
    EXPECT_EQ(read_text(target), "keep");
    EXPECT_FALSE(fs::is_symlink(file));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_text(file).size(), panic::REPORT_TEXT_LIMIT) << "cut before it is stored";

    EXPECT_EQ(panic::take_pending(file), std::string(panic::REPORT_TEXT_LIMIT, 'x'));
    EXPECT_EQ(panic::take_pending(file), std::nullopt);

    // What is not a regular file of ours is read as nothing, and a link at the name goes.
    fs::create_symlink(target, file);
    EXPECT_EQ(panic::take_pending(file), std::nullopt);
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(read_text(target), "keep");
    fs::create_directory(file);
    EXPECT_EQ(panic::take_pending(file), std::nullopt);
    fs::remove(file);
    std::ofstream(file) << std::string(100'000, 'y');
    EXPECT_EQ(panic::take_pending(file), std::nullopt) << "far longer than a report this program writes";
    EXPECT_FALSE(fs::exists(file));

    // Without the licence the next start removes the report and sends nothing.
    eula::testing::reset_flag_store();
    eula::init_flag_store(f.config);
    f.accept(false);
    test::ReportRecorder reports;
    reports.install();
    ASSERT_TRUE(panic::write_pending(file, "terminate called without an active exception"));
    EXPECT_FALSE(usage_reports::send_pending_crash(f.data));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(reports.sent().empty());
    EXPECT_FALSE(usage_reports::send_pending_crash(std::nullopt));

    usage_reports::testing::uninstall();
    eula::testing::reset_flag_store();
    std::error_code ec;
    fs::remove_all(f.root, ec);
}

// The program's sender before and after its start: nothing before `install`, one sender for the
// process after it, and a report service left unset drops reports with one info line.
TEST(ProgramReports, TheProgramInstallsOneSenderWhoseUnsetServiceDropsReports) {
    const Folders f(test_root("QUOVIX_REPORTS_INSTALL_TEST_DIR"));
    ::unsetenv("QUOVIX_REPORTS_INSTALL_TEST_DIR");
    eula::testing::reset_flag_store();
    eula::init_flag_store(f.config);
    f.accept(true);
    ASSERT_TRUE(logging::install(f.logs));

    usage_reports::testing::uninstall();
    usage_reports::track_event("app_started", nlohmann::json::object()); // no sender: nothing
    usage_reports::install(f.config, f.data);
    for (int i = 0; i < 3; ++i) usage_reports::track_event("app_started", nlohmann::json::object());
    usage_reports::testing::flush();
    logging::flush();
    const std::string log = read_text(f.logs / logging::FILE_NAME);
    EXPECT_EQ(count_of(log, "usage reports are not configured for this build; none is sent"), 1u) << log;
    EXPECT_FALSE(fs::exists(f.data / "install-id")) << "no service, no install id";

    // A second install keeps the first sender: a test's recorder stays in place.
    test::ReportRecorder reports;
    reports.install();
    usage_reports::install(f.config, f.data);
    usage_reports::track_event("update_check", {{"result", "up-to-date"}});
    EXPECT_EQ(reports.paths(), std::vector<std::string>{"/api/Events"});

    usage_reports::testing::uninstall();
    logging::uninstall();
    eula::testing::reset_flag_store();
    std::error_code ec;
    fs::remove_all(f.root, ec);
}

} // namespace
} // namespace quovix
