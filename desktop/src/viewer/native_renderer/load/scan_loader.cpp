/*
 * Loads one scan into the renderer, from a cached replay file when one can be used and otherwise
 * by decoding the source. Either path sends ScanInfo first, then Points chunks, then Finished, all
 * through the same sender. While decoding an unplaced scan, the loader also passes each chunk to a
 * writer thread, and a second detached thread commits the finished file. Cache trouble does not
 * fail a load by itself: the source is read instead, or the load goes on without a replay file.
 */
#include "viewer/native_renderer/load/scan_loader.hpp"

#include "base/logging/logging.hpp"
#include "base/runtime/runtime.hpp"
#include "models/native_scan_cache/store.hpp"
#include "models/scan_native/native_stream.hpp"
#include "state/panel_state/model_placement.hpp"
#include "state/renderer_settings/store.hpp"
#include "viewer/native_geometry_cache/directory.hpp"
#include "viewer/native_points/chunk.hpp"
#include "viewer/native_renderer/load/job.hpp"
#include "viewer/native_renderer/load/load_progress.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/load/world_frame.hpp"
#include "viewer/native_renderer/scene/entities.hpp"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <variant>

namespace quovix::native_renderer::load {

namespace {

namespace fs = std::filesystem;
namespace sc = native_scan_cache;
namespace np = native_points;
using Clock = std::chrono::steady_clock;

constexpr std::string_view LOG_TARGET = "app_lib::native_renderer::load::scan";
constexpr std::string_view WRITE_THREAD = "native-scan-cache-write";
constexpr std::string_view COMMIT_THREAD = "native-scan-cache-commit";

// The cache threads still running, so that tests can wait for them.
struct CacheThreads {
    std::mutex mutex;
    std::condition_variable cv;
    int running = 0;
};
CacheThreads CACHE_THREADS;

// Called by the launching side before it creates the thread, so a waiter cannot see zero while a
// thread is starting. If the creation throws, the launcher calls thread_ended itself.
void thread_started() {
    std::lock_guard lock(CACHE_THREADS.mutex);
    ++CACHE_THREADS.running;
}
void thread_ended() {
    {
        std::lock_guard lock(CACHE_THREADS.mutex);
        --CACHE_THREADS.running;
    }
    // Notified after the lock is released, so a woken waiter does not run straight into a held
    // mutex.
    CACHE_THREADS.cv.notify_all();
}
void name_thread(std::string_view name) {
    // Linux takes at most 15 characters plus the terminator and rejects longer names, so both
    // cache threads show up as "native-scan-cac".
    pthread_setname_np(pthread_self(), std::string(name.substr(0, 15)).c_str());
}

std::string format_seconds(double seconds, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, seconds);
    return buf;
}

// Row-major 4 x 4 placement applied to a point (w = 1) or, linear part only, to a direction.
Origin apply(const Matrix4& m, const Origin& p) {
    Origin out{};
    for (int r = 0; r < 3; ++r)
        out[r] = m[r * 4] * p[0] + m[r * 4 + 1] * p[1] + m[r * 4 + 2] * p[2] + m[r * 4 + 3];
    return out;
}
// Replayed points need only the linear part, because the placement's translation is already inside
// Frame::offset.
Origin apply_linear(const Matrix4& m, const Origin& p) {
    Origin out{};
    for (int r = 0; r < 3; ++r) out[r] = m[r * 4] * p[0] + m[r * 4 + 1] * p[1] + m[r * 4 + 2] * p[2];
    return out;
}

// What one load knows about where its points go.
struct Frame {
    Matrix4 placement = IDENTITY_MATRIX;
    bool identity = true;
    Origin federation{};
    Origin offset{}; // D: the scan's world origin less the federation origin
    np::Vec3 offset_f{};
    // When the offset is exactly zero the callers can skip shifting the chunk.
    bool shifted() const { return offset_f != np::Vec3{0, 0, 0}; }
};

// Settles where the load's points go. For a placed scan the origin itself is moved by the
// placement first, so offset covers both the translation and the distance to the federation
// origin.
Frame frame_for(const Matrix4& placement, const Origin& scan_origin) {
    Frame f;
    f.placement = placement;
    f.identity = is_identity(placement);
    const Origin world = f.identity ? scan_origin : apply(placement, scan_origin);
    f.federation = adopt_federation_origin(world, false);
    for (int i = 0; i < 3; ++i) {
        // Subtracted before the cast to float, which keeps the number small: near 500,000 a float
        // moves in steps of 0.03125, while an offset of 10 keeps far finer detail.
        f.offset[i] = world[i] - f.federation[i];
        f.offset_f[i] = static_cast<float>(f.offset[i]);
    }
    return f;
}

std::uint8_t channel_byte(float v) {
    const float c = std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f);
    return static_cast<std::uint8_t>(std::clamp(std::lround(c * 255.0f), 0L, 255L));
}

// One slot serves the whole scan, and each Points command carries it. The index is declared before
// the write guard so that it outlives it.
std::uint32_t scan_slot(std::uint32_t model) {
    auto index = entities::shared_entity_index();
    auto entities = index->write();
    return entities->assign_in(model, 1);
}

bool send(runtime::Sender<ModelCommand>& sender, ModelCommand command) {
    return sender.send(std::move(command));
}

// ---- the replay writer and its seal --------------------------------------------------------

struct WriteEnd {};
using WriteItem = std::variant<sc::ChunkRecord, WriteEnd>;

// The loader's end of the writer thread. Destroying it without sending WriteEnd closes the record
// channel, which makes the writer quit with nothing sealed.
struct ReplayWriting {
    runtime::Sender<WriteItem> records;
    runtime::Receiver<std::optional<sc::FinishedScanCache>> result;
    fs::path path;
};

// Takes records until the end marker, then answers once on result: the finished file, or an empty
// value if a write or the finish failed.
void run_writer(sc::ScanCacheWriter writer, runtime::Receiver<WriteItem> records,
                runtime::Sender<std::optional<sc::FinishedScanCache>> result) {
    name_thread(WRITE_THREAD);
    std::optional<sc::ScanCacheWriter> w(std::move(writer));
    std::uint64_t points = 0;
    for (;;) {
        std::optional<WriteItem> item = records.recv();
        if (!item) break; // the loader went away without an end: nothing is kept
        if (auto* chunk = std::get_if<sc::ChunkRecord>(&*item)) {
            // A failed write leaves the writer unusable; later records are taken and dropped so
            // the loader never waits on it.
            if (w && !w->write_chunk(chunk->points, chunk->nodes)) w.reset();
            // Counted even for dropped records, which does no harm: the total is used only if the
            // writer survived, and then each record was written.
            points += chunk->points.size();
            continue;
        }
        std::optional<sc::FinishedScanCache> finished;
        if (w) {
            auto done = std::move(*w).finish(points);
            w.reset();
            if (done) finished = std::move(*done);
        }
        (void)result.send(std::move(finished));
        break;
    }
    // Last step on both ways out of the loop, so the count drops only once the writer's work is
    // over.
    thread_ended();
}

// Seals the file under its final name, away from the loading thread. A failure is only logged,
// since the points have already been sent.
void run_commit(sc::FinishedScanCache finished, fs::path path, std::uint32_t model) {
    name_thread(COMMIT_THREAD);
    const auto started = Clock::now();
    auto committed = std::move(finished).commit(path);
    if (committed) {
        sc::SCAN_SEALED.fetch_add(1);
        // The size is refreshed once the file is in place, and before the prune that follows.
        sc::refresh_protected_size(model, path);
        native_geometry_cache::prune_shared_budget();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        logging::info(LOG_TARGET, "native scan cache MISS sealed: " + path.string() + " (" +
                                      format_seconds(ms, 0) + " ms commit)");
        shell::App* app = nullptr;
        {
            // The mutex covers only the pointer read, so publish_settings runs without holding it.
            // A null app means there is nobody to publish to.
            std::lock_guard lock(APP_HANDLE.mutex);
            app = APP_HANDLE.app;
        }
        if (app) renderer_settings::publish_settings(*app);
    } else {
        logging::warn(LOG_TARGET, "native scan cache seal skipped: " + committed.error());
    }
    thread_ended();
}

// Starts writing a replay file, or nothing when any step fails (the load goes on without one).
std::optional<ReplayWriting> start_writing(const std::string& source, std::uint32_t model,
                                           std::uint64_t stride, const sc::ScanCacheHeader& header) {
    const std::optional<fs::path> dir = sc::root();
    if (!dir || !sc::switched_on()) return std::nullopt;
    // The stride is part of the key, so the same source at 1:1 and at 1:4 gets two separate files.
    const auto key = sc::content_key(source, stride);
    if (!key) return std::nullopt;
    fs::path path = *dir / (*key + "." + std::string(sc::EXTENSION));
    sc::protect(model, path);
    native_geometry_cache::prune_shared_budget();
    // The writer is given only the directory; the final path is first used at commit, so an
    // abandoned write never takes that name.
    auto writer = sc::ScanCacheWriter::create(*dir);
    if (!writer || !writer->write_header(header)) return std::nullopt;
    auto [records_tx, records_rx] = runtime::channel<WriteItem>(CACHE_WRITE_RECORDS);
    // Room for one result is enough, as the writer sends at most one and need not wait for the
    // loader to collect it.
    auto [result_tx, result_rx] = runtime::channel<std::optional<sc::FinishedScanCache>>(1);
    thread_started();
    try {
        std::thread(run_writer, std::move(*writer), std::move(records_rx), std::move(result_tx))
            .detach();
    } catch (const std::system_error&) {
        thread_ended();
        return std::nullopt;
    }
    return ReplayWriting{std::move(records_tx), std::move(result_rx), std::move(path)};
}

// ---- one load ------------------------------------------------------------------------------

class ScanLoad {
public:
    // Keeps a reference to the sender, which must outlive the object. A stride of 0 is raised to
    // 1, because the replay path takes remainders by it.
    ScanLoad(const std::string& path, std::uint32_t model, runtime::Sender<ModelCommand>& sender,
             std::shared_ptr<std::atomic<bool>> cancel, std::uint64_t stride, std::uint64_t epoch)
        : path_(path), model_(model), sender_(sender), cancel_(std::move(cancel)),
          stride_(std::max<std::uint64_t>(stride, 1)), epoch_(epoch), label_(stride_label(stride)),
          placement_(placement_matrix(panel_state::model_placement::for_renderer(model))) {
        // A caller may pass no flag; a private one lets cancelled() dereference without a check.
        if (!cancel_) cancel_ = std::make_shared<std::atomic<bool>>(false);
    }

    // A false from replay_hit normally means "read the source"; failed_ marks the one case where
    // the load is over despite it.
    void run() {
        if (auto replay = sc::open_for_replay(path_, stride_)) {
            if (replay_hit(std::move(*replay))) return;
            if (failed_) return; // the reset after the cache error could not be done
        }
        miss();
    }

private:
    bool cancelled() const { return cancel_->load(); }

    // Ends the load with an error: gives up the model's hold on its cache file and tells the
    // renderer why.
    void fail(const std::string& error) {
        failed_ = true;
        sc::release(model_);
        report_load_error(sender_, model_, path_, error);
    }
    // Cancellation is not an error, so it is logged and nothing is sent to the renderer.
    void stop() {
        failed_ = true;
        logging::info(LOG_TARGET, "native model load cancelled: " + path_);
    }

    // The time runs from construction, so a load that fell back from a bad replay file includes
    // that attempt. If Finished cannot be sent, the load ends as a failure instead.
    void finish(bool from_cache) {
        model_command::Finished finished;
        finished.vertices = delivered_;
        finished.elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started_);
        finished.model_id = model_;
        const std::string counts =
            std::to_string(delivered_) + " / " + std::to_string(declared_) + " points (" + label_ + ")";
        finished.ready = model_command::ReadyStatus{current_job_epoch(), "Scan ready: " + counts};
        const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
        if (!send(sender_, std::move(finished)))
            return fail(std::string(runtime::CLOSED_CHANNEL));
        logging::info(LOG_TARGET, std::string(from_cache ? "native scan ready (cache HIT): "
                                                         : "native scan ready: ") +
                                      path_ + " \u2014 " + counts + " in " +
                                      format_seconds(seconds, 1) + "s");
    }

    bool send_info(const sc::ScanCacheHeader& h, const Frame& frame) {
        return send(sender_, model_command::ScanInfo{.declared_count = h.declared_count,
                                                     .stride = stride_,
                                                     .origin_offset = frame.federation,
                                                     .model_id = model_,
                                                     .has_color = h.has_colour,
                                                     .has_intensity = h.has_intensity,
                                                     .has_classification = h.has_classification});
    }

    bool send_chunk(np::Chunk chunk) {
        // Counted before the send, because the chunk is moved away by it.
        delivered_ += chunk.points.size();
        return send(sender_, model_command::Points{std::move(chunk), model_, slot_});
    }

    // The hit path. True when the load ended here (loaded, cancelled or failed); false sends it
    // to the source.
    bool replay_hit(sc::ScanReplay replay) {
        sc::protect(model_, replay.path);
        const sc::ScanCacheHeader header = replay.reader.header();
        const Frame frame = frame_for(placement_, header.min);
        // The length is the distance between the scan's origin and the federation origin: an
        // offset of (3, 4, 0) measures 5. Placed scans are not held to the limit. Nothing has been
        // sent yet, so miss() can start from scratch.
        if (frame.identity && std::hypot(frame.offset[0], frame.offset[1], frame.offset[2]) >=
                                  REPLAY_SHIFT_LIMIT) {
            sc::release(model_);
            return false; // the file stays for a load nearer the origin
        }
        slot_ = scan_slot(model_);
        declared_ = header.declared_count;
        delivered_ = 0;
        bool info_sent = false;
        std::string error;
        // Runs the whole replay and returns nothing on success or the error text otherwise, so
        // that all failures meet in one place below.
        const auto replayed = [&]() -> std::optional<std::string> {
            if (!send_info(header, frame)) return std::string(runtime::CLOSED_CHANNEL);
            info_sent = true;
            std::vector<np::Point> pending;
            // Runs on across chunks so that the stride keeps its step. At stride 3 with chunks of
            // 4, the first chunk keeps points 0 and 3 and the second keeps only 6.
            std::uint64_t index = 0;
            while (!cancelled()) {
                auto record = replay.reader.next_record();
                if (!record) return record.error();
                if (auto* end = std::get_if<sc::EndRecord>(&*record)) {
                    // Sends the last group, which never reached SCAN_GROUP_POINTS.
                    if (replay.from_full_resolution && !pending.empty())
                        if (auto built = np::Chunk::build(std::move(pending)))
                            if (!send_chunk(std::move(*built))) return std::string(runtime::CLOSED_CHANNEL);
                    // The stored total can be compared only if the file was replayed point for
                    // point; thinning here delivers fewer by design. Zero points is an error
                    // either way.
                    if (delivered_ == 0 || (!replay.from_full_resolution && delivered_ != end->total))
                        return std::string(CACHED_COUNT_MISMATCH);
                    return std::nullopt;
                }
                auto& chunk = std::get<sc::ChunkRecord>(*record);
                if (replay.from_full_resolution) {
                    for (const np::Point& p : chunk.points) {
                        if (index++ % stride_ != 0) continue;
                        pending.push_back(place(p, frame));
                        if (pending.size() == SCAN_GROUP_POINTS) {
                            // The exchange leaves pending empty and usable for the next group.
                            auto built = np::Chunk::build(std::exchange(pending, {}));
                            if (built && !send_chunk(std::move(*built)))
                                return std::string(runtime::CLOSED_CHANNEL);
                        }
                    }
                } else if (!frame.identity) {
                    // The chunk is built anew from the moved points, and the cached nodes, made
                    // for the unplaced positions, are dropped.
                    for (np::Point& p : chunk.points) p = place(p, frame);
                    if (auto built = np::Chunk::build(std::move(chunk.points)))
                        if (!send_chunk(std::move(*built))) return std::string(runtime::CLOSED_CHANNEL);
                } else {
                    // Without a placement the stored nodes can be reused, and the offset is
                    // applied to the rebuilt chunk as a whole.
                    auto rebuilt = np::Chunk::from_cached(std::move(chunk.points), chunk.nodes);
                    if (!rebuilt) return std::string(CORRUPT_CACHED_CHUNK);
                    if (frame.shifted()) rebuilt->shift(frame.offset_f);
                    if (!send_chunk(std::move(*rebuilt))) return std::string(runtime::CLOSED_CHANNEL);
                }
                emit_load_status("loading", scan_progress_text(delivered_, declared_, label_, true));
            }
            // Reached only when the loop saw the cancel flag.
            return std::string(scan_native::STREAM_CANCELLED);
        }();
        // Tested before the cancel flag, so a cancel that arrives after the last record does not
        // undo a complete load.
        if (!replayed) {
            sc::touch(replay.path);
            sc::SCAN_HITS.fetch_add(1);
            finish(true);
            return true;
        }
        if (cancelled()) {
            stop(); // the file stays: nothing was wrong with it
            return true;
        }
        logging::warn(sc::LOG_TARGET,
                      "native scan cache discarded: " + replay.path.string() + ": " + *replayed);
        { const sc::ScanCacheReader closed = std::move(replay.reader); }
        ::unlink(replay.path.c_str());
        sc::release(model_);
        // If ScanInfo went out, the renderer may already hold part of this scan, which must be
        // cleared before the source sends it all again. Without it there is nothing to undo.
        if (info_sent) {
            auto reset = reset_model_after_cache_error(sender_, epoch_, model_, path_, cancel_);
            if (!reset) {
                // The reset can fail because of a cancel, which ends quietly, or for another
                // reason, which is reported. Both set failed_, so run() does not go on to miss().
                if (cancelled()) stop();
                else fail(reset.error());
                return false;
            }
        }
        return false;
    }

    // A replayed point in the renderer's frame: moved by the placement's linear part when the
    // scan is placed, then shifted to the federation origin.
    np::Point place(np::Point p, const Frame& frame) const {
        if (!frame.identity) {
            const Origin q = apply_linear(frame.placement, {p.x, p.y, p.z});
            p.x = static_cast<float>(q[0]);
            p.y = static_cast<float>(q[1]);
            p.z = static_cast<float>(q[2]);
        }
        // The offset is added after the linear part. A quarter turn about z takes (1, 0, 0) to (0,
        // 1, 0), and an offset of (10, 0, 0) then gives (10, 1, 0).
        p.x += frame.offset_f[0];
        p.y += frame.offset_f[1];
        p.z += frame.offset_f[2];
        return p;
    }

    // Reads the source itself, either because no replay file was found or because the one found
    // was turned down or discarded.
    void miss() {
        // With the cache off or without a folder, a load is not counted as a miss.
        if (sc::root() && sc::switched_on()) sc::SCAN_MISSES.fetch_add(1);
        auto reader = scan_native::open_native_reader(path_);
        if (!reader) return fail(reader.error());
        const Origin origin = reader->min;
        const Frame frame = frame_for(placement_, origin);
        if (cancelled()) return stop();
        const sc::ScanCacheHeader header{reader->total,      stride_,
                                         reader->min,        reader->max,
                                         reader->has_colour, reader->has_intensity,
                                         reader->has_classification};
        std::optional<ReplayWriting> writing;
        // Only unplaced scans are written. Placed points have the placement worked into them, and
        // the file's key, made from source and stride, could not tell one placement from another.
        if (frame.identity) writing = start_writing(path_, model_, stride_, header);

        slot_ = scan_slot(model_);
        declared_ = reader->total;
        // Clears what an abandoned replay had counted, or the totals would include its points.
        delivered_ = 0;
        if (!send_info(header, frame)) return fail(std::string(runtime::CLOSED_CHANNEL));

        const bool identity = frame.identity;
        auto streamed = std::move(*reader).stream(
            stride_, origin, cancel_, [&](scan_native::Chunk&& decoded) -> std::expected<void, std::string> {
                // Returning an error from the callback is how the decoding is stopped early.
                if (cancelled()) return std::unexpected(std::string(scan_native::STREAM_CANCELLED));
                std::vector<np::Point> points;
                points.reserve(decoded.size());
                const std::size_t n = decoded.size();
                for (std::size_t i = 0; i < n; ++i) {
                    const float x = decoded.positions[3 * i];
                    const float y = decoded.positions[3 * i + 1];
                    const float z = decoded.positions[3 * i + 2];
                    // Points with a NaN or infinite coordinate are left out, so the delivered
                    // count can fall short of what the stride suggests.
                    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) continue;
                    np::Point p{x, y, z, NO_COLOUR, 0};
                    if (!identity) {
                        // Decoded positions are relative to the scan's origin. It is added back
                        // before the placement, which acts on world coordinates, and the
                        // federation origin is taken off before the cast to float.
                        const Origin q = apply(frame.placement, {x + origin[0], y + origin[1], z + origin[2]});
                        p.x = static_cast<float>(q[0] - frame.federation[0]);
                        p.y = static_cast<float>(q[1] - frame.federation[1]);
                        p.z = static_cast<float>(q[2] - frame.federation[2]);
                    }
                    if (decoded.colors)
                        p.colour = np::pack_colour(channel_byte((*decoded.colors)[3 * i]),
                                                   channel_byte((*decoded.colors)[3 * i + 1]),
                                                   channel_byte((*decoded.colors)[3 * i + 2]));
                    // Missing channels become 0 here, and a scan without colours keeps NO_COLOUR;
                    // ScanInfo tells the renderer which ones are real.
                    const std::uint8_t cls = decoded.classes ? (*decoded.classes)[i] : 0;
                    const std::uint16_t inten = decoded.intensities ? (*decoded.intensities)[i] : 0;
                    p.attributes = np::pack_attributes(cls, inten);
                    points.push_back(p);
                }
                if (auto built = np::Chunk::build(std::move(points))) {
                    // The record is taken before the shift below, so the file holds points
                    // relative to the scan's own origin and a later replay can shift them to
                    // another federation origin.
                    if (writing &&
                        !writing->records.send(sc::ChunkRecord{built->points, built->export_nodes()}))
                        writing.reset(); // the writer has gone: no replay file this time
                    if (identity && frame.shifted()) built->shift(frame.offset_f);
                    if (!send_chunk(std::move(*built)))
                        return std::unexpected(std::string(runtime::CLOSED_CHANNEL));
                }
                emit_load_status("loading", scan_progress_text(delivered_, declared_, label_, false));
                return {};
            });
        // Checked before the stream's result, because a cancelled stream also returns an error and
        // would otherwise be reported as a failed load. Leaving here drops writing, so no partial
        // file is sealed.
        if (cancelled()) return stop();
        if (!streamed) return fail(streamed.error());
        // The decoding can succeed with no usable point, for instance when all coordinates are
        // NaN.
        if (delivered_ == 0) return fail(std::string(NO_FINITE_POINTS));

        if (writing && writing->records.send(WriteEnd{})) {
            // The outer optional is empty if the writer went away without answering, the inner one
            // if it could not write or finish the file. The loader waits here for the writer to
            // finish, but not for the commit.
            std::optional<std::optional<sc::FinishedScanCache>> result = writing->result.recv();
            if (result && *result) {
                thread_started();
                try {
                    std::thread(run_commit, std::move(**result), writing->path, model_).detach();
                } catch (const std::system_error&) {
                    // The file is then not committed, but the count is put right and the load
                    // still ends well.
                    thread_ended();
                }
            }
        }
        finish(false);
    }

    std::string path_;
    std::uint32_t model_;
    runtime::Sender<ModelCommand>& sender_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::uint64_t stride_;
    std::uint64_t epoch_;
    std::string label_;
    Matrix4 placement_;
    // Set when the object is made, before any cache lookup.
    Clock::time_point started_ = Clock::now();
    std::uint32_t slot_ = 0;
    // The source's full count, before the stride. At 1:4 a complete load of 1000 points therefore
    // ends at about 250 / 1000.
    std::uint64_t declared_ = 0;
    // Points sent so far, reset at the start of each path.
    std::uint64_t delivered_ = 0;
    // Set by fail() and stop(), and read by run() after a replay that returned false.
    bool failed_ = false;
};

} // namespace

// Strides 0 and 1 both read as full resolution; 4 gives "1:4 auto budget".
std::string stride_label(std::uint64_t stride) {
    if (stride < 2) return "full resolution";
    return "1:" + std::to_string(stride) + " auto budget";
}

// For example "Scan (cached): 250 / 1000 points (1:4 auto budget)".
std::string scan_progress_text(std::uint64_t delivered, std::uint64_t declared,
                               std::string_view label, bool cached) {
    return std::string(cached ? "Scan (cached): " : "Scan: ") + std::to_string(delivered) + " / " +
           std::to_string(declared) + " points (" + std::string(label) + ")";
}

// Runs the whole load on the calling thread. The sender is taken by value, so it outlives the
// ScanLoad that refers to it.
void load_scan_into_renderer(const std::string& path, std::uint32_t model_id,
                             runtime::Sender<ModelCommand> sender,
                             std::shared_ptr<std::atomic<bool>> cancel, std::uint64_t stride,
                             std::uint64_t epoch) {
    ScanLoad(path, model_id, sender, std::move(cancel), stride, epoch).run();
}

namespace testing {
// Meant to be called after the load has returned: between the writer's end and the commit's start
// the count can touch zero while the load is still running.
void wait_for_cache_threads() {
    std::unique_lock lock(CACHE_THREADS.mutex);
    CACHE_THREADS.cv.wait(lock, [] { return CACHE_THREADS.running == 0; });
}
} // namespace testing

} // namespace quovix::native_renderer::load
