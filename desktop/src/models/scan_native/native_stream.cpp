/*
 * Opens a scan file, checks that it has points and finite bounds, and streams its chunks from a
 * decoder thread to a sink on the calling thread. A channel links the two: the decoder sends
 * chunks or an error, and stream() passes them on until the channel ends, the sink fails or the
 * cancel flag is set. stream() joins the thread before it returns a result.
 */
#include "models/scan_native/native_stream.hpp"

#include "base/call_record/call_record.hpp"
#include "models/scan_native/e57.hpp"
#include "models/scan_native/format.hpp"

#include <atomic>
#include <cmath>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace quovix::scan_native {

namespace {

// Guards g_body, which streams read and tests replace.
std::mutex g_body_mutex;
testing::DecoderBody g_body;

testing::DecoderBody decoder_body() {
    std::lock_guard lock(g_body_mutex);
    return g_body;
}

// The E57 open reports no bounds: the first valid, finite point stands for them.
std::expected<std::array<double, 3>, std::string> first_e57_point(const std::string& path) {
    auto file = e57::File::open(path);
    if (!file) return std::unexpected(file.error());
    std::optional<std::array<double, 3>> found;
    // Stops at the first usable point, within a scan as well as between scans. With none found the
    // origin is returned, which passes the finite check below.
    for (std::size_t i = 0; i < file->scans().size() && !found; ++i) {
        auto read = file->read(i, [&](const e57::Point& p) {
            if (!p.valid || !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
                return true;
            found = std::array<double, 3>{p.x, p.y, p.z};
            return false;
        });
        if (!read) return std::unexpected(read.error());
    }
    return found.value_or(std::array<double, 3>{0, 0, 0});
}

} // namespace

std::expected<NativeReader, std::string> open_native_reader(const std::string& path) {
    const std::optional<ScanFormat> format = format_for_path(path);
    if (!format) return std::unexpected(std::string(UNSUPPORTED_FORMAT));
    auto opened = open_scan(path, *format, 1, Origin{0, 0, 0});
    if (!opened) return std::unexpected(opened.error());
    OpenSummary summary = opened->summary;
    if (*format == ScanFormat::e57) {
        auto first = first_e57_point(path);
        if (!first) return std::unexpected(first.error());
        // Both corners are the same point, so for E57 these bounds give a position and no extent.
        summary.min = *first;
        summary.max = *first;
    }
    // Tested ahead of the bounds, so a file without points is reported as such whatever its bounds
    // hold.
    if (summary.total == 0) return std::unexpected(std::string(NO_POINTS));
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(summary.min[i]) || !std::isfinite(summary.max[i]))
            return std::unexpected(std::string(NO_FINITE_BOUNDS));
    return NativeReader{std::move(opened->plan), summary.total,          summary.min, summary.max,
                        summary.has_colour,      summary.has_classification, summary.has_intensity};
}

// Runs the full open and drops the reader, so it fails for the same reasons as a real open.
std::expected<void, std::string> check_native_reader(const std::string& path) {
    call_record::record("scan_native::native_reader", path);
    auto reader = open_native_reader(path);
    if (!reader) return std::unexpected(std::move(reader.error()));
    return {};
}

// Callable only on an rvalue, because the plan is moved into the thread and a reader can stream
// just once.
std::expected<void, std::string> NativeReader::stream(std::uint64_t stride, const Origin& origin,
                                                      const Cancel& cancel,
                                                      const ChunkSink& sink) && {
    auto [tx, rx] = runtime::channel<DecoderItem>(NATIVE_CHANNEL_CHUNKS);
    auto panicked = std::make_shared<std::atomic<bool>>(false);
    // A caller without a cancel flag gets a private one that stays false, so the code below need
    // not test for null.
    const Cancel flag = cancel ? cancel : std::make_shared<std::atomic<bool>>(false);
    testing::DecoderBody body = decoder_body();
    std::thread decoder;
    try {
        decoder = std::thread([body = std::move(body), plan = std::move(plan),
                               s = std::max<std::uint64_t>(stride, 1), origin, flag,
                               tx = std::move(tx), panicked]() mutable {
            // The kernel keeps 15 bytes of a thread name.
            pthread_setname_np(pthread_self(), std::string(DECODE_THREAD).substr(0, 15).c_str());
            // An exception leaving a thread function would terminate the process, so it is turned
            // into a flag for stream() to report.
            try {
                if (body)
                    body(std::move(plan), NATIVE_CHUNK_POINTS, s, origin, flag, std::move(tx));
                else
                    run_decoder(std::move(plan), NATIVE_CHUNK_POINTS, s, origin, flag,
                                std::move(tx));
            } catch (...) {
                panicked->store(true);
            }
        });
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }

    std::expected<void, std::string> result;
    for (;;) {
        std::optional<DecoderItem> item = rx.recv();
        if (!item) break; // the decoder ended
        // Checked after each receive, so a chunk that arrives after cancelling is dropped and does
        // not reach the sink.
        if (flag->load()) {
            result = std::unexpected(std::string(STREAM_CANCELLED));
            break;
        }
        if (!*item) {
            result = std::unexpected(std::move(item->error()));
            break;
        }
        if (auto sunk = sink(std::move(**item)); !sunk) {
            result = std::move(sunk);
            break;
        }
    }
    // A decoder still running stops at its next send once the receiver is gone.
    { const auto gone = std::move(rx); }
    decoder.join();
    // To the loop, a decoder that threw looks like a normal end of the channel. The flag is
    // certain only after the join, and it outranks the result.
    if (panicked->load()) return std::unexpected(std::string(DECODER_PANICKED));
    return result;
}

namespace testing {
// An empty body brings back run_decoder. Streams copy the body when they start, so a change
// affects later ones only.
void set_decoder_body(DecoderBody body) {
    std::lock_guard lock(g_body_mutex);
    g_body = std::move(body);
}
} // namespace testing

} // namespace quovix::scan_native
