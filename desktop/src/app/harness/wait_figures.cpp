/*
 * Adds up, from whichever threads wait or probe, the time slept and the page round trips, and
 * formats them into one line. The note functions change a single shared record under one mutex and
 * wait_figures copies it out, while the formatting works on its arguments alone and needs no lock.
 */
#include "app/harness/wait_figures.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace quovix::harness {
namespace {

std::mutex g_lock;
WaitFigures g_figures; // under g_lock

double seconds(Duration d) {
    return std::chrono::duration<double>(d).count();
}

double millis(Duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

void note_waiting(Duration slept) {
    std::lock_guard lock(g_lock);
    g_figures.waiting += slept;
}

void note_probe(Duration round_trip) {
    std::lock_guard lock(g_lock);
    ++g_figures.probes;
    g_figures.probe_total += round_trip;
    g_figures.probe_longest = std::max(g_figures.probe_longest, round_trip);
}

WaitFigures wait_figures() {
    std::lock_guard lock(g_lock);
    // The copy is made while the lock is held, so its four figures belong to the same moment.
    return g_figures;
}

std::string wait_figures_line(std::string_view check, Duration wall, const WaitFigures& f) {
    // Waits on helper threads can overlap the check's own; the share never reads over 100 %.
    const double wall_s = seconds(wall);
    // With a wall time of 10 s and 12 s of summed waits, the line reads 10.0 s and 100 %.
    const double waiting_s = std::min(seconds(f.waiting), wall_s);
    const double share = wall_s > 0 ? 100.0 * waiting_s / wall_s : 0.0;
    char head[160];
    std::snprintf(head, sizeof head, " took %.1f s, %.1f s of it waiting (%.0f %%)", wall_s,
                  waiting_s, share);
    std::string line = std::string(check) + head;
    // Leaving here also keeps the mean below from dividing by zero.
    if (f.probes == 0) return line + "; no page probes";
    char tail[160];
    std::snprintf(tail, sizeof tail, "; %llu page probe%s, round trip mean %.1f ms, longest %.1f ms",
                  static_cast<unsigned long long>(f.probes), f.probes == 1 ? "" : "s",
                  millis(f.probe_total) / static_cast<double>(f.probes), millis(f.probe_longest));
    return line + tail;
}

namespace testing {
void reset_wait_figures() {
    std::lock_guard lock(g_lock);
    g_figures = {};
}
} // namespace testing

} // namespace quovix::harness
