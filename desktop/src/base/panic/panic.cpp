/*
 * Turns a fatal failure into text, writes it to standard error, the log and a pending file, and
 * hands other reports to installed callbacks. The seam and the pending path share one mutex: the
 * setters wait for it, while the failure paths only try it and copy what they need, so callbacks
 * and file work run unlocked. write_pending and take_pending are the two ends of one file, with
 * the same length limit on both sides.
 */
#include "base/panic/panic.hpp"

#include "base/logging/logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace quovix::panic {
namespace {

// A pending report longer than this is not one this program wrote.
constexpr std::size_t PENDING_READ_LIMIT = 4 * REPORT_TEXT_LIMIT + 16;

struct State {
    std::mutex mutex;
    ReportSeam seam;
    std::filesystem::path pending;
};

State& state() {
    static State s;
    return s;
}

// Null until the handler is installed, or when there was none before; on_terminate then goes
// straight to abort.
std::atomic<std::terminate_handler> previous{nullptr};
std::atomic<bool> installed{false};
// Per thread, so another thread failing at the same time still makes its own report. Never reset,
// as the handler does not return.
thread_local bool in_handler = false;

// try_lock throughout: the failing thread may be the one holding the lock; then the report is
// lost rather than the exit blocked.
void leave_pending(std::string_view text) {
    ReportSeam seam;
    std::filesystem::path file;
    {
        auto& s = state();
        std::unique_lock lock(s.mutex, std::try_to_lock);
        if (!lock.owns_lock()) return;
        // Copied so that accepted() runs unlocked; a callback that called set_report_seam would
        // otherwise wait on its own thread's lock.
        seam = s.seam;
        file = s.pending;
    }
    if (file.empty() || !seam.accepted || !seam.accepted()) return;
    (void)write_pending(file, text);
}

[[noreturn]] void on_terminate() {
    // A second failure while reporting the first must not loop: go straight to the old handler.
    if (!in_handler) {
        in_handler = true;
        std::string text = failure_text(std::current_exception());
        std::fprintf(stderr, "quovix-desktop: fatal error: %s\n", text.c_str());
        std::fflush(stderr);
        try {
            logging::error("app_lib", "fatal error: " + text);
            leave_pending(text);
        } catch (...) {
            // The old handler still runs.
        }
    }
    // Covers both a missing old handler and one that returns: abort follows either way.
    if (auto old = previous.load()) old();
    std::abort();
}

} // namespace

void set_report_seam(ReportSeam seam) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.seam = std::move(seam);
}

void report(LogReport r) {
    try {
        ReportSeam seam;
        {
            auto& s = state();
            std::unique_lock lock(s.mutex, std::try_to_lock);
            if (!lock.owns_lock()) return;
            seam = s.seam;
        }
        if (!seam.send || !seam.accepted || !seam.accepted()) return;
        r.message = cut_text(r.message, REPORT_TEXT_LIMIT);
        seam.send(std::move(r));
    } catch (...) {
        // A report is best effort; the failure it describes matters more.
    }
}

void set_pending_file(std::filesystem::path file) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.pending = std::move(file);
}

bool write_pending(const std::filesystem::path& file, std::string_view text) {
    const std::string cut = cut_text(text, REPORT_TEXT_LIMIT);
    ::unlink(file.c_str()); // an old report or a planted link is replaced, never followed
    // O_EXCL makes the open fail if something reappears at the name after the unlink.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < cut.size()) {
        const ssize_t n = ::write(fd, cut.data() + done, cut.size() - done);
        if (n <= 0) break;
        done += std::size_t(n);
    }
    ::close(fd);
    if (done == cut.size()) return true;
    ::unlink(file.c_str());
    return false;
}

std::optional<std::string> take_pending(const std::filesystem::path& file) {
    // O_NONBLOCK keeps a FIFO at this name from blocking the open until a writer comes.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // O_NOFOLLOW refuses a link with ELOOP; unlink then removes the link itself, not its
        // target.
        if (errno == ELOOP) ::unlink(file.c_str());
        return std::nullopt;
    }
    std::optional<std::string> text;
    struct stat st {};
    // The limit is 4 * 2000 + 16 = 8016 bytes: a UTF-8 character takes at most four, so a full
    // report needs no more than 8000.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::uint64_t(st.st_size) <= PENDING_READ_LIMIT) {
        std::string read(std::size_t(st.st_size), '\0');
        std::size_t done = 0;
        while (done < read.size()) {
            const ssize_t n = ::read(fd, read.data() + done, read.size() - done);
            if (n <= 0) break;
            done += std::size_t(n);
        }
        read.resize(done);
        if (!read.empty()) text = cut_text(read, REPORT_TEXT_LIMIT);
    }
    ::close(fd);
    ::unlink(file.c_str());
    return text;
}

void install_terminate_handler() {
    bool expected = false;
    // Only the first call passes. A second would store on_terminate as its own predecessor, and
    // the handler would call itself without end.
    if (!installed.compare_exchange_strong(expected, true)) return;
    previous.store(std::set_terminate(on_terminate));
}

std::string failure_text(std::exception_ptr failure) {
    if (!failure) return "terminate called without an active exception";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return std::string("uncaught exception: ") + e.what();
    } catch (...) {
        return "uncaught exception of an unknown type";
    }
}

std::string cut_text(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    // Counts lead bytes and cuts just before the one over the limit. With limit 2, "aéb" (four
    // bytes) stops at index 3 and gives "aé", three bytes.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue; // continuation
        if (count == limit) return std::string(text.substr(0, i));
        ++count;
    }
    return std::string(text);
}

} // namespace quovix::panic
