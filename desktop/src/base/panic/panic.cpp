#include "base/panic/panic.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace quovix::panic {
namespace {

constexpr const char* NATIVE_FATAL_SOURCE = "native-fatal";

struct State {
    std::mutex mutex;
    ReportSeam seam;
};

State& state() {
    static State s;
    return s;
}

std::atomic<std::terminate_handler> previous{nullptr};
std::atomic<bool> installed{false};
thread_local bool in_handler = false;

[[noreturn]] void on_terminate() {
    // A second failure while reporting the first must not loop: go straight to the old handler.
    if (!in_handler) {
        in_handler = true;
        std::string text = failure_text(std::current_exception());
        std::fprintf(stderr, "quovix-desktop: fatal error: %s\n", text.c_str());
        std::fflush(stderr);
        report({4, std::move(text), NATIVE_FATAL_SOURCE});
    }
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
            // try_lock: the failing thread may be the one holding it; then the report is lost
            // rather than the exit blocked.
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

void install_terminate_handler() {
    bool expected = false;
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
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue; // continuation
        if (count == limit) return std::string(text.substr(0, i));
        ++count;
    }
    return std::string(text);
}

} // namespace quovix::panic
