// The program's last word on a fatal error: a std::terminate handler that logs the failure to
// standard error and the log, leaves its text in the pending report file for the next start to
// send (a dying process sends nothing: its sender thread may never run again), and then runs the
// handler that was installed before it, so the process still ends as it would have.
//
// The report seam is also how web views' error log lines are reported. It sends nothing until
// the EULA has been accepted.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::panic {

// Longest message a report carries; longer failure texts are cut.
inline constexpr std::size_t REPORT_TEXT_LIMIT = 2000;

struct LogReport {
    int severity;        // 4: a fatal error of the native side; 3: a web view's error line
    std::string message; // at most REPORT_TEXT_LIMIT characters
    std::string source;  // which kind of failure: "native-fatal", "webview"
};

struct ReportSeam {
    std::function<bool()> accepted;      // whether the EULA has been accepted
    std::function<void(LogReport)> send; // fire and forget; must not block
};

// Installs the seam (the program's usage reports, at start-up). Until then nothing is sent.
void set_report_seam(ReportSeam seam);

// Hands a report to the seam when the EULA is accepted; cuts the message to the limit. Never
// throws, never waits.
void report(LogReport report);

// Where the terminate handler leaves its report, when the seam's EULA test passes (empty: nowhere).
void set_pending_file(std::filesystem::path file);
// Writes `text`, cut to the limit, as the pending report: a file already there (or a link planted
// at its name) is replaced, never followed; the new file is 0600. False when it cannot be written.
bool write_pending(const std::filesystem::path& file, std::string_view text);
// The pending report's text, the file removed, so a report is taken once. Nothing when there is
// none, or when it is not a regular file (removed all the same).
std::optional<std::string> take_pending(const std::filesystem::path& file);

// Installs the terminate handler, keeping the one before it. Safe to call more than once.
void install_terminate_handler();

// The text of a failure: the exception's message when there is one, else a fixed sentence.
std::string failure_text(std::exception_ptr failure);

// The first `limit` characters (code points) of `text`, never splitting a UTF-8 sequence.
std::string cut_text(std::string_view text, std::size_t limit);

} // namespace quovix::panic
