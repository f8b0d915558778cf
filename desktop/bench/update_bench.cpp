// The update's and the usage reports' costs, run by hand: `ninja quovix_update_bench` (release
// build), then
//   quovix_update_bench [MiB]      (the package's size, default 200)
// Prints `name: value` lines:
//   track_event_us, track_log_us   a caller's cost of handing one report to the sender
//                                  (queueing only; median and 99th percentile over 4,096 calls)
//   thread_start_us                starting one thread in the same run (median of 256), what a
//                                  thread per report would cost the caller instead
//   download_digest_s              the package downloaded from the fake HTTPS server on loopback,
//                                  its SHA-256 taken as it arrives and checked (update::download)
//   sha256sum_s                    `sha256sum` of the same file (from the page cache)
//   download_vs_sha256sum          the ratio of the two medians (five runs each, alternating);
//                                  1.3 or less is the aim
//   check_for_updates_ms           the command's check on loopback: the feed and its signature
//                                  fetched over new connections and the signature verified
//                                  (median of 20)
#include "../tests/support/fake_https_server.hpp"
#include "app/update_commands/update_commands.hpp"
#include "system/telemetry/reports.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace tessik::test::paths {
const char* const shared_ifc_dir = "";
const char* const source_dir = QUOVIX_SOURCE_DIR;
} // namespace tessik::test::paths

namespace {

using namespace quovix;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size())))];
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Batches below the queue's limit, drained between batches, so every call queues its report.
template <class Call>
std::vector<double> caller_costs(telemetry::Reporter& reporter, Call call) {
    std::vector<double> out;
    for (int batch = 0; batch < 128; ++batch) {
        for (int i = 0; i < 32; ++i) {
            const auto t0 = Clock::now();
            call(i);
            out.push_back(micros(Clock::now() - t0));
        }
        reporter.flush();
    }
    return out;
}

double run_seconds(const char* program, const std::string& arg) {
    const auto t0 = Clock::now();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    std::string a = arg;
    char* argv[] = {const_cast<char*>(program), a.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, program, &files, nullptr, argv, environ) != 0) return -1;
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;

    // Caller cost of a report, against a thread's start.
    {
        telemetry::Reporter reporter({"https://reports.invalid", std::string(62, 'k')}, [] { return true; },
                                     "0123456789abcdef0123456789abcdef", {}, [](telemetry::Outgoing) {});
        reporter.set_version("3.1.0");
        const auto events = caller_costs(reporter, [&](int i) {
            reporter.track_event("app_started", {{"first_run", i % 2 ? "true" : "false"}});
        });
        const auto logs = caller_costs(reporter, [&](int) {
            reporter.track_log(3, "TypeError: x is undefined at /home/ann/app.js:12", {{"source", "webview"}});
        });
        std::vector<double> starts;
        for (int i = 0; i < 256; ++i) {
            const auto t0 = Clock::now();
            std::thread t([] {});
            starts.push_back(micros(Clock::now() - t0));
            t.join();
        }
        std::printf("track_event_us: %.2f\n", percentile(events, 0.5));
        std::printf("track_event_p99_us: %.2f\n", percentile(events, 0.99));
        std::printf("track_log_us: %.2f\n", percentile(logs, 0.5));
        std::printf("track_log_p99_us: %.2f\n", percentile(logs, 0.99));
        std::printf("thread_start_us: %.2f\n", percentile(starts, 0.5));
        std::printf("reports_dropped: %llu\n", static_cast<unsigned long long>(reporter.dropped()));
        std::fflush(stdout);
    }

    test::FakeHttps server;
    if (const std::string problem = server.start(); !problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }

    // The download with its digest, against sha256sum of the same bytes.
    {
        std::string package(mib << 20, '\0');
        std::mt19937_64 random(7);
        for (std::size_t i = 0; i + 8 <= package.size(); i += 8) {
            const auto word = random();
            std::memcpy(package.data() + i, &word, 8);
        }
        server.serve("pkg/quovix.deb", package);
        const update::Asset asset{server.url("pkg/quovix.deb"), test::sha256_hex(package)};
        package.clear();
        package.shrink_to_fit();
        const std::string served = (server.dir_ / "root/pkg/quovix.deb").string();
        const std::string target = (server.dir_ / "downloaded.deb").string();
        std::vector<double> downloads, sums;
        (void)run_seconds("sha256sum", served); // into the page cache
        for (int run = 0; run < 5; ++run) {
            std::filesystem::remove(target);
            const auto t0 = Clock::now();
            auto done = update::download(asset, target, [](int) {});
            if (!done) {
                std::fprintf(stderr, "download failed: %s\n", done.error().c_str());
                server.stop();
                return 1;
            }
            downloads.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            sums.push_back(run_seconds("sha256sum", served));
        }
        const double d = percentile(downloads, 0.5), s = percentile(sums, 0.5);
        std::printf("package_mib: %zu\n", mib);
        std::printf("download_digest_s: %.3f\n", d);
        std::printf("sha256sum_s: %.3f\n", s);
        std::printf("download_vs_sha256sum: %.2f\n", s > 0 ? d / s : 0.0);
        std::fflush(stdout);
    }

    // The check, signature included.
    {
        const std::string feed = nlohmann::json{{"version", "3.2.0"},
                                                {"assets", {{"deb", {{"url", server.url("pkg/quovix.deb")},
                                                                     {"sha256", std::string(64, '0')}}}}}}
                                     .dump();
        server.publish(feed, server.sign(feed));
        update_commands::Environment env;
        env.version = "3.1.0";
        env.settings = [&] {
            net::NetworkSettings s;
            s.feed_base = server.url("");
            s.feed_public_key = test::b64(server.public_key_, sizeof server.public_key_);
            return s;
        };
        env.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
        env.eula_accepted = [] { return false; };
        env.track_event = [](std::string_view, nlohmann::json) {};
        env.data_dir = [] { return std::optional<std::filesystem::path>(); };
        std::vector<double> checks;
        for (int i = 0; i < 21; ++i) {
            const auto t0 = Clock::now();
            auto status = update_commands::check_for_updates(env);
            const double ms = micros(Clock::now() - t0) / 1000.0;
            if (!status) {
                std::fprintf(stderr, "check failed: %s\n", status.error().c_str());
                server.stop();
                return 1;
            }
            if (i > 0) checks.push_back(ms); // the first pays for the client's start
        }
        std::printf("check_for_updates_ms: %.2f\n", percentile(checks, 0.5));
    }
    server.stop();
    return 0;
}
