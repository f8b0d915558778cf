/*
 * Opening a model stream registers an entry under the stream's name, then either replays a
 * disk-cache entry or maps the file and meshes it through the engine. Shards land in the entry's
 * slots, are announced to the web views and are handed out of memory once; later fetches need a
 * kept disk entry. Shard and total updates find the entry by run number, so a replaced run no
 * longer changes its successor's slots. One mutex guards the registry and is released before file
 * reads, pruning and announcements.
 */
#include "models/geometry_stream/streaming.hpp"

#include "base/regular_file/regular_file.hpp"
#include "base/runtime/runtime.hpp"
#include "base/script_text/script_text.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/geometry_stream/sink.hpp"
#include "models/ifc_engine/run.hpp"
#include "system/shell/shell.hpp"

#include <tessik/core/heap.hpp>
#include <tessik/processing/reports.hpp>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace quovix::geometry_stream {

namespace {

// Raised once the program ends; every stream's engine run watches it.
const std::shared_ptr<std::atomic<bool>>& stop_flag() {
    // Each engine request holds a share of the flag, so the flag outlives static destruction for
    // as long as a run still holds its request.
    static const auto flag = std::make_shared<std::atomic<bool>>(false);
    return flag;
}

using Clock = std::chrono::steady_clock;
using tessik::processing::ProcessingResult;

// Source of the run numbers; the first run gets 1. Relaxed order is enough, since only uniqueness
// matters and the entries themselves are guarded by the registry mutex.
std::atomic<std::uint64_t> g_runs{0};

// The variable only has to exist; an empty value also turns the timing lines on.
bool developer_lines() {
    return std::getenv("IFC_AUTO_OPEN") != nullptr;
}

// The steady clock is never set back, so a change of the wall clock cannot bend a duration.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string errno_text(int error) {
    return std::system_category().message(error);
}

// The model file mapped read-only for the engine, never copied; unmapped when it goes.
class MappedFile {
public:
    // "read error: ..." when the file cannot be opened, "mmap error: ..." when its length cannot
    // be read or it cannot be mapped.
    static std::expected<MappedFile, std::string> open(const std::string& path) {
        // A FIFO or device named as a model is refused rather than waited on.
        auto opened = regular_file::open_for_read(path);
        if (!opened) return std::unexpected("read error: " + opened.error().text(path));
        // From here the descriptor is a bare number, so every way out of the function has to close
        // it.
        const int fd = opened->release();
        MappedFile file;
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            // The error is saved first, because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            return std::unexpected("mmap error: " + errno_text(error));
        }
        file.size_ = static_cast<std::size_t>(st.st_size);
        // An empty file has nothing to map; the engine gets an empty view.
        if (file.size_ > 0) {
            // A mapping stays valid after its descriptor is closed, so the object need not keep
            // fd.
            void* at = ::mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (at == MAP_FAILED) {
                const int error = errno;
                ::close(fd);
                return std::unexpected("mmap error: " + errno_text(error));
            }
            file.data_ = static_cast<const char*>(at);
        }
        ::close(fd);
        return file;
    }

    // The source is left with a null pointer, so its destructor unmaps nothing and the mapping
    // keeps a single owner.
    MappedFile(MappedFile&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    MappedFile& operator=(MappedFile&&) = delete;
    ~MappedFile() { unmap(); }

    // Tests data_ rather than size_, because unmap() clears only the pointer. For an empty file,
    // or after unmap(), the view is empty but its pointer is not null.
    std::string_view bytes() const { return {data_ ? data_ : "", data_ ? size_ : 0}; }
    // May be called more than once: mesh() unmaps as soon as the engine is done, and the
    // destructor then finds a null pointer.
    void unmap() {
        if (data_) ::munmap(const_cast<char*>(data_), size_);
        data_ = nullptr;
    }

private:
    MappedFile() = default;
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

// --- replies ---------------------------------------------------------------------------------

std::string number(double value) {
    // The JSON library writes text that reads back to the same double, and null for a value that
    // is not finite; std::to_string would give six fixed decimals, or "nan", which is not JSON.
    return nlohmann::json(value).dump();
}

// Counts of merged meshes, taken from the manifest on a replay and from the batch state after an
// engine run.
struct Totals {
    std::uint64_t meshes = 0;
    std::uint64_t vertices = 0;
    std::uint64_t triangles = 0;
};

// parseTimeMs and geometryTimeMs both carry the engine's whole time, which is measured once around
// the run; a replay passes 0. The diagnostics are pasted in unquoted, so they must already be JSON
// text; without them the key is left out.
std::string stream_stats(const Totals& t, double engine_ms, double total_ms,
                         const std::optional<std::string>& diagnostics) {
    std::string out = "{\"totalMeshes\":" + std::to_string(t.meshes) +
                      ",\"totalVertices\":" + std::to_string(t.vertices) +
                      ",\"totalTriangles\":" + std::to_string(t.triangles) +
                      ",\"parseTimeMs\":" + number(engine_ms) +
                      ",\"geometryTimeMs\":" + number(engine_ms) +
                      ",\"totalTimeMs\":" + number(total_ms);
    if (diagnostics) out += ",\"geometryDiagnostics\":" + *diagnostics;
    return out + "}";
}

// --- coordinates -----------------------------------------------------------------------------

// What the engine frame alone tells: with M the native-to-baked matrix, R its rotation and t its
// translation, the shift is v = R^T t, taken off the baked positions.
ModelCoordinates provisional_coordinates(const std::array<double, 16>& m) {
    const double t[3] = {m[3], m[7], m[11]};
    double v[3] = {0.0, 0.0, 0.0};
    // The matrix is row-major, so summing m[4 * row + col] * t[row] over the rows multiplies by
    // the transpose. With R the identity and t = (-10, -20, -3), v is (-10, -20, -3), which gives
    // origin_shift_ifc (10, 20, 3) and origin_shift (10, 3, -20).
    for (std::size_t col = 0; col < 3; ++col)
        for (std::size_t row = 0; row < 3; ++row) v[col] += m[4 * row + col] * t[row];
    ModelCoordinates c;
    c.world_to_baked_basis = m;
    c.origin_shift_ifc = {-v[0], -v[1], -v[2]};
    // The same shift in the Y-up viewer frame, where (x, y, z) becomes (x, z, -y).
    c.origin_shift = {-v[0], -v[2], v[1]};
    c.mesh_coordinate_space = "baked";
    c.has_rtc_offset = v[0] != 0.0 || v[1] != 0.0 || v[2] != 0.0;
    return c;
}

// A kind outside the three known ones gives nothing, which leaves the reply's coordinate space
// unset instead of naming a wrong one.
std::optional<std::string> coordinate_space(std::uint64_t frame_kind) {
    switch (frame_kind) {
    case 0:
        return "site_local";
    case 1:
        return "model_rtc";
    case 2:
        return "raw_ifc";
    default:
        return std::nullopt;
    }
}

// Replaces the provisional answer once the engine has finished. The shift now comes from the
// engine's metadata instead of being worked out from the matrix, and the site placement, unit
// scale and georeferencing, which provisional_coordinates() leaves at their defaults, are filled
// in.
ModelCoordinates final_coordinates(const ProcessingResult& result,
                                   const ifc_engine::run::FrameSlot& frame) {
    const auto& meta = result.metadata;
    const auto& o = meta.rtc_offset;
    ModelCoordinates c;
    c.world_to_baked_basis = frame;
    c.origin_shift_ifc = {o[0], o[1], o[2]};
    c.origin_shift = {o[0], o[2], -o[1]};
    c.mesh_coordinate_space = coordinate_space(meta.frame.kind());
    c.site_transform = result.site_placement;
    c.length_unit_scale = meta.length_unit_scale;
    c.has_rtc_offset = meta.has_rtc_offset;
    if (meta.georeferencing)
        c.georeferencing = tessik::processing::georeferencing_json(*meta.georeferencing);
    return c;
}

// --- the registry ----------------------------------------------------------------------------

// The entry a run made, or nothing when it is gone or another run replaced it.
CacheEntry* own_entry(StreamRegistry& registry, std::string_view stream, std::uint64_t run) {
    // The caller must hold registry.mutex and use the pointer only while holding it: once it is
    // released, another open of the same stream may replace the entry.
    auto it = registry.entries.find(stream);
    return it != registry.entries.end() && it->second.run == run ? &it->second : nullptr;
}

// Reports both the directory that serves finished shards and the one a run is still writing. It
// takes the registry mutex, so whatever asks this provider has to be called without that lock. At
// the end of a kept run both fields briefly name the same path, which is then listed twice.
std::vector<std::filesystem::path> held_directories() {
    StreamRegistry& registry = cache();
    std::lock_guard lock(registry.mutex);
    std::vector<std::filesystem::path> out;
    for (const auto& [name, entry] : registry.entries) {
        if (entry.directory) out.push_back(*entry.directory);
        if (entry.writing) out.push_back(*entry.writing);
    }
    return out;
}

// Every web view hears of shards first..first+count-1, in order, from the main loop.
void announce(shell::App& app, std::uint32_t first, std::uint32_t count) {
    if (count == 0) return;
    // The views are looked up when the main loop runs the task, so one opened since the call is
    // included and one closed since is skipped. For first 0 and count 2, every view gets
    // {"shardIndex":0} before {"shardIndex":1}.
    runtime::post_main([app = &app, first, count] {
        const std::vector<std::string> labels = app->webview_labels();
        for (std::uint32_t i = first; i < first + count; ++i) {
            const std::string payload = "{\"shardIndex\":" + std::to_string(i) + "}";
            for (const std::string& label : labels)
                if (auto view = app->webview(label)) view->emit(SHARD_READY_EVENT, payload);
        }
    });
}

// The file's bytes, read straight into the reply's buffer, or the system's text for why they
// cannot be read.
std::expected<Bytes, std::string> read_whole(const std::filesystem::path& path) {
    auto opened = regular_file::open_for_read(path);
    if (!opened) return std::unexpected(opened.error().text(path));
    const int fd = opened->release();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(errno_text(error));
    }
    // The size seen by fstat is the upper bound. A file that grows meanwhile is cut there; one
    // that shrinks ends the loop with a read of 0 and is trimmed by the final resize.
    Bytes bytes(static_cast<std::size_t>(st.st_size));
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (got == 0) break;
        if (got < 0) {
            // A signal interrupted the call before any byte was read, so the same read is tried
            // again.
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return std::unexpected(errno_text(error));
        }
        have += static_cast<std::size_t>(got);
    }
    ::close(fd);
    bytes.resize(have);
    return bytes;
}

// --- the disk entry's instanced files --------------------------------------------------------

enum class InstancedFiles { none, complete, broken };

// An entry written with instancing on carries the marker and an instanced file beside every shard
// (empty when its batch had no blob); one written without carries neither. Anything else lost
// files, and a replay would lose the instances with them.
InstancedFiles instanced_files(const std::filesystem::path& entry, std::uint32_t shard_count) {
    std::error_code ec;
    if (std::filesystem::exists(entry / INSTANCED_MARKER_FILE, ec)) {
        // With a manifest of 3 shards and instanced_00002.bin missing, the entry is broken and the
        // caller meshes the model again instead of replaying it.
        for (std::uint32_t i = 0; i < shard_count; ++i)
            if (!std::filesystem::is_regular_file(instanced_path(entry, i), ec))
                return InstancedFiles::broken;
        return InstancedFiles::complete;
    }
    for (const auto& file : std::filesystem::directory_iterator(entry, ec))
        if (file.path().filename().string().starts_with("instanced_"))
            return InstancedFiles::broken;
    // A directory that cannot be listed counts as broken, since it was not shown to be free of
    // stray instanced files.
    return ec ? InstancedFiles::broken : InstancedFiles::none;
}

// A miss rewrites the entry: what an earlier run left there must not pass for this run's work,
// so the manifest goes first (nobody replays the entry until this run writes its own), and the
// instanced files and their marker with it. With instancing on, the marker is written at once.
bool begin_entry(const std::filesystem::path& entry, bool instancing) {
    std::error_code ec;
    std::filesystem::remove(entry / MANIFEST_FILE, ec);
    std::filesystem::remove(entry / INSTANCED_MARKER_FILE, ec);
    // Paths are gathered first and removed afterwards, because it is unspecified whether a
    // directory iterator still visits files removed while it runs.
    std::vector<std::filesystem::path> stale;
    for (const auto& file : std::filesystem::directory_iterator(entry, ec))
        if (file.path().filename().string().starts_with("instanced_")) stale.push_back(file.path());
    for (const auto& path : stale) std::filesystem::remove(path, ec);
    if (!instancing) return true;
    // An empty file is enough, as only the marker's existence is tested. When it cannot be
    // created, the caller runs this stream without writing to disk.
    std::ofstream marker(entry / INSTANCED_MARKER_FILE, std::ios::binary | std::ios::trunc);
    return static_cast<bool>(marker);
}

// --- the stream ------------------------------------------------------------------------------

struct Stream {
    shell::App& app;
    std::string name;
    // Compared with CacheEntry::run by own_entry(), so a run whose stream was opened again no
    // longer finds an entry to update.
    std::uint64_t run = 0;
    Clock::time_point started;
};

// The message is copied into the stream's entry for pollers and also returned to the caller.
// fail() takes the registry mutex, so this must not be called with it held.
std::expected<std::string, std::string> fail_with(const Stream& s, std::string message) {
    fail(s.name, message);
    return std::unexpected(std::move(message));
}

// The run no longer writes its entry directory: the registry stops holding it on that account.
void forget_writing(const Stream& s) {
    StreamRegistry& registry = cache();
    std::lock_guard lock(registry.mutex);
    // Called only after the directory has been removed or handed over to the entry's `directory`
    // field, so a kept directory stays held without a gap.
    if (CacheEntry* e = own_entry(registry, s.name, s.run)) e->writing.reset();
}

std::expected<std::string, std::string> replay(const Stream& s, const std::filesystem::path& entry,
                                               const CachedManifest& manifest,
                                               bool instanced_on_disk) {
    {
        // The entry is filled in completely before any shard is announced, so a page that reacts
        // to the event finds the slots and totals in place.
        StreamRegistry& registry = cache();
        std::lock_guard lock(registry.mutex);
        if (CacheEntry* e = own_entry(registry, s.name, s.run)) {
            // The slots start empty, so take_shard() goes straight to the files. Their number
            // still matters: it is the shard count that the status reports and the bound that
            // indices are checked against.
            e->packed.assign(manifest.shard_count, std::nullopt);
            // Without instanced files the vector stays empty, and take_shard() answers every index
            // with empty bytes instead of an error.
            if (instanced_on_disk) e->instanced.assign(manifest.shard_count, std::nullopt);
            e->instanced_on_disk = instanced_on_disk;
            e->directory = entry;
            e->coordinates = manifest.coordinates;
            e->total_meshes = manifest.total_meshes;
            e->total_vertices = manifest.total_vertices;
            e->total_triangles = manifest.total_triangles;
            e->ready_meshes = manifest.total_meshes;
            e->done = true;
        }
    }
    touch_accessed(entry);
    announce(s.app, 0, manifest.shard_count);
    const double total_ms = ms_since(s.started);
    if (developer_lines())
        std::fprintf(stderr, "[native-geo] disk-cache HIT meshes=%llu shards=%u total_ms=%.0f\n",
                     static_cast<unsigned long long>(manifest.total_meshes), manifest.shard_count,
                     total_ms);
    return stream_stats({manifest.total_meshes, manifest.total_vertices, manifest.total_triangles},
                        0.0, total_ms, manifest.diagnostics);
}

// Maps the model, prepares the disk entry, runs the engine with a sink that publishes shards as
// they come, then settles the totals and decides whether the disk entry stays. It stays only after
// a complete run that was still writing its shards at the end, took long enough and got its
// manifest written; every other ending after the mapping removes the directory.
std::expected<std::string, std::string> mesh(const Stream& s, const std::string& path,
                                             const std::optional<std::filesystem::path>& root,
                                             const std::optional<std::filesystem::path>& entry,
                                             std::uint8_t detail) {
    // Opened before the disk entry is touched, so a model that cannot be read leaves an earlier
    // entry as it was.
    auto file = MappedFile::open(path);
    if (!file) return fail_with(s, std::move(file.error()));
    const bool instancing = instancing_enabled();

    bool writing = false;
    if (entry) {
        std::error_code ec;
        std::filesystem::create_directories(*entry, ec);
        // A failure here only turns disk writing off; the stream still runs and serves its shards
        // from memory.
        writing =
            !ec && std::filesystem::is_directory(*entry, ec) && begin_entry(*entry, instancing);
    }
    if (writing) {
        StreamRegistry& registry = cache();
        std::lock_guard lock(registry.mutex);
        // From here until forget_writing() the registry reports this directory as held, so pruning
        // started by another stream can skip it.
        if (CacheEntry* e = own_entry(registry, s.name, s.run)) e->writing = entry;
    }

    const Clock::time_point engine_start = Clock::now();
    tessik::processing::ProcessingRequest request;
    request.first_batch_size = FIRST_BATCH_JOBS;
    request.batch_size = BATCH_JOBS;
    request.tessellation_quality = detail;
    request.cancel = stop_flag();
    // A product that runs past its time budget is left out and named in the diagnostics, rather
    // than holding the whole file open.
    request.product_budgets.time_ms = tessik::processing::ProductBudgets::DESKTOP_TIME_MS;

    // Handed to the sink by address and read through `state` and by the publish callback during
    // the run, so it has to outlive all of them.
    ifc_engine::run::FrameSlot frame;
    StreamBatchState state;
    if (writing) state.directory = entry;
    state.disk_writing = writing;
    state.instancing = instancing;
    state.frame = &frame;
    state.publish = [&](ShardOut shard) {
        {
            StreamRegistry& registry = cache();
            std::lock_guard lock(registry.mutex);
            if (CacheEntry* e = own_entry(registry, s.name, s.run)) {
                // The first shard to arrive with the engine frame known sets provisional
                // coordinates, so the manifest can be answered while meshing goes on; the final
                // ones replace them at the end.
                if (!e->coordinates && frame) e->coordinates = provisional_coordinates(*frame);
                if (e->window_closed) {
                    // Once the window is closed the bytes are dropped, but empty slots are still
                    // added: shard 5 has to sit at slot 5 for a kept disk entry to serve it by
                    // index.
                    e->packed.emplace_back();
                    e->instanced.emplace_back();
                } else {
                    e->packed.emplace_back(std::move(shard.packed));
                    e->instanced.push_back(std::move(shard.instanced));
                }
                // During the run both counts are the engine's jobs; at the end total_meshes
                // becomes the number of merged meshes.
                e->ready_meshes = shard.jobs_done;
                e->total_meshes = shard.jobs_total;
            }
        }
        // Sent after the slot is filled and the lock released, so a page that fetches at once
        // finds the shard.
        announce(s.app, shard.index, 1);
    };

    ProcessingResult result;
    try {
        ifc_engine::run::Sink sink(
            [&state](std::span<const MeshData> meshes, std::size_t done, std::size_t total) {
                streaming_batch(state, meshes, done, total);
            },
            &frame);
        result = tessik::processing::process(file->bytes(), request, sink);
    } catch (const std::exception& e) {
        // The engine reports product trouble in its diagnostics; what reaches here (memory
        // exhausted, say) ends the stream, so its pollers do not wait for shards that never come.
        file->unmap();
        if (entry) {
            std::error_code ec;
            std::filesystem::remove_all(*entry, ec);
            forget_writing(s);
        }
        return fail_with(s, std::string("engine error: ") + e.what());
    }
    // Includes the time spent in the sink, since batches are packed, written and published while
    // process() runs.
    const double engine_ms = ms_since(engine_start);
    file->unmap();
    // The run freed its model-sized working memory across the engine's worker threads; the
    // allocator would keep those pages per thread, and the program's size would creep with
    // every open.
    tessik::core::heap::return_free_pages();
    if (result.cancelled) {
        // A run stopped part way must never become a cache entry that a later open replays.
        if (entry) {
            std::error_code ec;
            std::filesystem::remove_all(*entry, ec);
            forget_writing(s);
        }
        return fail_with(s, std::string(STREAM_STOPPED));
    }

    std::optional<std::string> diagnostics;
    if (result.stats.diagnostics)
        diagnostics = tessik::processing::geometry_diagnostics_json(*result.stats.diagnostics);
    if (developer_lines()) {
        const auto& st = result.stats;
        std::fprintf(stderr,
                     "[native-geo] engine: parse=%llu scan=%llu lookup=%llu preprocess=%llu "
                     "geometry=%llu total=%llu | tris=%llu csg_failures=%llu "
                     "products_with_csg_fail=%llu\n",
                     static_cast<unsigned long long>(st.parse_time_ms),
                     static_cast<unsigned long long>(st.entity_scan_time_ms),
                     static_cast<unsigned long long>(st.lookup_time_ms),
                     static_cast<unsigned long long>(st.preprocess_time_ms),
                     static_cast<unsigned long long>(st.geometry_time_ms),
                     static_cast<unsigned long long>(st.total_time_ms),
                     static_cast<unsigned long long>(st.triangles),
                     static_cast<unsigned long long>(st.total_csg_failures),
                     static_cast<unsigned long long>(st.products_with_failures));
    }

    const ModelCoordinates coordinates = final_coordinates(result, frame);
    const Totals totals{state.meshes, state.vertices, state.triangles};
    {
        StreamRegistry& registry = cache();
        std::lock_guard lock(registry.mutex);
        if (CacheEntry* e = own_entry(registry, s.name, s.run)) {
            e->coordinates = coordinates;
            // Set before the manifest is written, so pollers do not wait for the disk. Until
            // `directory` is set below, a shard already taken from memory cannot be fetched again.
            e->done = true;
            e->total_meshes = totals.meshes;
            e->total_vertices = totals.vertices;
            e->total_triangles = totals.triangles;
        }
    }

    if (entry) {
        bool kept = false;
        // A quick run is not kept: with a minimum of 500 and an engine time of 320 ms, the entry
        // is removed and the next open meshes the model again.
        if (writing && state.disk_writing && min_mesh_ms() <= engine_ms) {
            const CachedManifest manifest{coordinates,     diagnostics,      totals.meshes,
                                          totals.vertices, totals.triangles, state.shard_index};
            if (write_manifest(*entry, manifest)) {
                kept = true;
                touch_accessed(*entry);
                {
                    StreamRegistry& registry = cache();
                    std::lock_guard lock(registry.mutex);
                    if (CacheEntry* e = own_entry(registry, s.name, s.run)) {
                        // From here a shard taken from memory can be read again from disk. The
                        // lock's scope closes before prune_disk_cache(), because pruning asks
                        // held_directories(), which takes the same mutex.
                        e->directory = entry;
                        e->instanced_on_disk = state.instancing;
                    }
                }
                if (root) (void)prune_disk_cache(*root, DISK_CACHE_MAX_BYTES, max_age());
            }
        }
        // Without a manifest the shard files would never be replayed, so the whole directory goes.
        if (!kept) {
            std::error_code ec;
            std::filesystem::remove_all(*entry, ec);
        }
        forget_writing(s);
    }

    const double total_ms = ms_since(s.started);
    if (developer_lines())
        std::fprintf(stderr,
                     "[native-geo] streaming meshes=%llu shards=%u parse+mesh_ms=%.0f "
                     "total_ms=%.0f\n",
                     static_cast<unsigned long long>(totals.meshes), state.shard_index, engine_ms,
                     total_ms);
    return stream_stats(totals, engine_ms, total_ms, diagnostics);
}

// Selects which of an entry's two slot vectors take_shard() serves. Only for packed shards is an
// absent item an error.
enum class Slots { packed, instanced };

// Hands out slot `index` of a stream's packed shards or instanced blobs: its bytes the first
// time, then the entry's file when the disk keeps one. A missing or already taken blob is no
// error, only nothing: a shard without instances has none.
std::expected<Bytes, std::string> take_shard(std::string_view stream, std::uint64_t index,
                                             Slots which) {
    const bool packed = which == Slots::packed;
    const auto shard_text = [&](std::string_view what) {
        return "shard " + std::to_string(index) + std::string(what) + std::string(stream);
    };
    std::filesystem::path file;
    {
        StreamRegistry& registry = cache();
        std::lock_guard lock(registry.mutex);
        auto it = registry.entries.find(stream);
        if (it == registry.entries.end())
            return std::unexpected("no cache entry for " + std::string(stream));
        CacheEntry& e = it->second;
        auto& slots = packed ? e.packed : e.instanced;
        if (index >= slots.size()) {
            // Also the path of a replayed entry that has no instanced files, whose vector is
            // empty.
            if (!packed) return Bytes{};
            return std::unexpected(shard_text(" not ready for "));
        }
        // The bytes are moved out under the lock, so two callers cannot both get them. Asking
        // twice for packed shard 3 gives the bytes, then the file's content if `directory` is set,
        // or else the error "shard 3 already taken for" with the stream's name.
        if (auto held = std::exchange(slots[static_cast<std::size_t>(index)], std::nullopt))
            return std::move(*held);
        if (!e.directory || (!packed && !e.instanced_on_disk)) {
            if (!packed) return Bytes{};
            return std::unexpected(shard_text(" already taken for "));
        }
        const auto i = static_cast<std::uint32_t>(index);
        file = packed ? shard_path(*e.directory, i) : instanced_path(*e.directory, i);
    }
    // Read after the lock is released, so a slow disk does not hold up publishing or status calls.
    auto bytes = read_whole(file);
    if (!bytes) return std::unexpected(shard_text(" re-read failed for ") + ": " + bytes.error());
    return bytes;
}

} // namespace

// The first call builds the registry and installs the directory provider; later calls only return
// the reference. Function-local statics make this happen once even when threads race.
StreamRegistry& cache() {
    // Never destroyed: a stream still meshing on a pool thread at exit may touch it after static
    // destruction has begun.
    static StreamRegistry& registry = *new StreamRegistry;
    // Pruning and clearing must skip what the streams hold from the moment a stream exists.
    [[maybe_unused]] static const bool provided =
        (set_registry_directories_provider(held_directories), true);
    return registry;
}

// Marks the entry now under this name as failed; an unknown name is ignored. The slots are left as
// they are, so shards already published can still be fetched.
void fail(std::string_view stream, std::string message) {
    StreamRegistry& registry = cache();
    std::lock_guard lock(registry.mutex);
    auto it = registry.entries.find(stream);
    if (it == registry.entries.end()) return;
    it->second.failed = true;
    it->second.error = std::move(message);
}

// The whole text has to be a number: "250" gives 250, while "250ms", " 250" and "1e999" give the
// default. A negative value passes and rules out no run for being quick; "inf" passes and lets
// none be kept.
double min_mesh_ms_from(std::optional<std::string_view> text) {
    if (!text || text->empty()) return DEFAULT_MIN_MESH_MS;
    double value = 0.0;
    const char* end = text->data() + text->size();
    const auto [at, ec] = std::from_chars(text->data(), end, value);
    // NaN is refused because every comparison with it is false, so no run would ever reach the
    // threshold.
    if (ec != std::errc() || at != end || std::isnan(value)) return DEFAULT_MIN_MESH_MS;
    return value;
}

double min_mesh_ms() {
    // The copy into a string supplies the terminating null that getenv needs and a string_view
    // does not promise.
    const char* value = std::getenv(std::string(MIN_MESH_MS_ENV).c_str());
    return min_mesh_ms_from(value ? std::optional<std::string_view>(value) : std::nullopt);
}

// The entry is registered first, so pollers find the stream at once and a refused path can be
// recorded as its failure. An allowed path is then looked up in the disk cache: a readable
// manifest whose instanced files are not broken is replayed, and every other case goes to mesh().
std::expected<std::string, std::string>
get_geometry_streaming_from_path(shell::App& app, std::string_view window, const std::string& path,
                                 const std::string& stream) {
    Stream s{app, stream, g_runs.fetch_add(1, std::memory_order_relaxed) + 1, Clock::now()};
    {
        StreamRegistry& registry = cache();
        std::lock_guard lock(registry.mutex);
        CacheEntry fresh;
        fresh.run = s.run;
        fresh.window = std::string(window);
        // Opening a name again discards the earlier entry with its slots. The earlier run goes on,
        // but own_entry() gives it nothing from now on.
        registry.entries.insert_or_assign(stream, std::move(fresh));
    }
    if (!PathRegistry::global().allows(path)) return fail_with(s, path_not_allowed(path));

    const std::uint8_t detail = native_detail();
    const std::optional<std::filesystem::path> root = disk_cache_root(app);
    std::optional<std::filesystem::path> entry;
    // Without a root or a key the stream runs with no disk cache: nothing is replayed and nothing
    // is written.
    if (root)
        if (auto key = disk_cache_key(path, detail)) entry = *root / *key;

    if (entry) {
        std::error_code ec;
        if (std::filesystem::is_directory(*entry, ec))
            if (auto manifest = read_manifest(*entry)) {
                const InstancedFiles files = instanced_files(*entry, manifest->shard_count);
                if (files != InstancedFiles::broken)
                    return replay(s, *entry, *manifest, files == InstancedFiles::complete);
            }
    }
    return mesh(s, path, root, entry, detail);
}

// readyShardCount counts slots, not bytes still held, so fetching a shard does not lower it.
std::optional<std::string> get_native_geometry_cache_stream_status(std::string_view stream) {
    StreamRegistry& registry = cache();
    std::lock_guard lock(registry.mutex);
    auto it = registry.entries.find(stream);
    if (it == registry.entries.end()) return std::nullopt;
    const CacheEntry& e = it->second;
    std::string out =
        "{\"cacheKey\":" + script_text::json_string(it->first) +
        ",\"totalMeshes\":" + std::to_string(e.total_meshes) +
        ",\"readyShardCount\":" + std::to_string(static_cast<std::uint32_t>(e.packed.size())) +
        ",\"readyMeshes\":" + std::to_string(e.ready_meshes) +
        ",\"done\":" + (e.done ? "true" : "false") + ",\"failed\":" + (e.failed ? "true" : "false");
    if (e.error) out += ",\"errorMessage\":" + script_text::json_string(*e.error);
    return out + "}";
}

std::optional<std::string> get_native_geometry_cache_manifest(std::string_view stream) {
    StreamRegistry& registry = cache();
    std::lock_guard lock(registry.mutex);
    auto it = registry.entries.find(stream);
    if (it == registry.entries.end()) return std::nullopt;
    const CacheEntry& e = it->second;
    // Also answered before the stream is done, as soon as coordinates are known; the counts are
    // then those of the moment. A finished stream without coordinates still gets a reply, only
    // without that key.
    if (!e.done && !e.coordinates) return std::nullopt;
    std::string out =
        "{\"version\":1,\"totalMeshes\":" + std::to_string(e.total_meshes) +
        ",\"totalVertices\":" + std::to_string(e.total_vertices) +
        ",\"totalTriangles\":" + std::to_string(e.total_triangles) +
        ",\"shardCount\":" + std::to_string(static_cast<std::uint32_t>(e.packed.size())) +
        ",\"metadataSnapshotSize\":0";
    if (e.coordinates) out += ",\"coordinates\":" + coordinates_reply_json(*e.coordinates);
    return out + "}";
}

std::expected<Bytes, std::string> get_native_geometry_cache_packed_shard(std::string_view stream,
                                                                         std::uint64_t index) {
    return take_shard(stream, index, Slots::packed);
}

// Empty bytes mean there is no blob to give, be it absent, not ready or already taken. An error
// means that the stream is unknown or its file could not be read.
std::expected<Bytes, std::string> get_native_instanced_shard(std::string_view stream,
                                                             std::uint64_t index) {
    return take_shard(stream, index, Slots::instanced);
}

void release_window_shards(std::string_view window) {
    // Has to stay declared before the lock guard, since locals are destroyed in reverse order.
    std::vector<std::optional<Bytes>> dropped; // freed outside the lock
    StreamRegistry& registry = cache();
    std::lock_guard lock(registry.mutex);
    for (auto& [name, e] : registry.entries) {
        if (e.window != window) continue;
        // Makes the publish callback add empty slots for shards still to come. The engine run
        // itself goes on and can still complete the disk entry.
        e.window_closed = true;
        // Slots are emptied, not erased, so the indices and the shard count hold and a kept disk
        // entry can still serve them.
        for (auto* slots : {&e.packed, &e.instanced})
            for (auto& slot : *slots)
                if (slot) dropped.push_back(std::exchange(slot, std::nullopt));
    }
}

void register_commands(ipc::Dispatcher& dispatcher) {
    // The registry exists from start-up on, so the first prune already asks it what it holds.
    (void)cache();
    dispatcher.register_body(
        "get_native_geometry_cache_stream_status",
        [](const ipc::Args& a, const ipc::CallContext&) -> ipc::BodyResult {
            auto status = get_native_geometry_cache_stream_status(a.get<std::string>("cacheKey"));
            // An unknown stream gives a null reply, not an error, so a page may poll before the
            // stream is registered.
            return status ? ipc::Reply::json(std::move(*status)) : ipc::reply_null();
        });
    dispatcher.register_body(
        "get_native_geometry_cache_manifest",
        [](const ipc::Args& a, const ipc::CallContext&) -> ipc::BodyResult {
            auto manifest = get_native_geometry_cache_manifest(a.get<std::string>("cacheKey"));
            return manifest ? ipc::Reply::json(std::move(*manifest)) : ipc::reply_null();
        });
    dispatcher.register_body("get_native_instanced_shard",
                             [](const ipc::Args& a, const ipc::CallContext&) -> ipc::BodyResult {
                                 auto blob =
                                     get_native_instanced_shard(a.get<std::string>("cacheKey"),
                                                                a.get<std::uint64_t>("shardIndex"));
                                 if (!blob) return std::unexpected(std::move(blob.error()));
                                 // The blob travels as raw bytes, and an empty one is a valid
                                 // reply.
                                 return ipc::Reply::raw(std::move(*blob));
                             });
}

// An engine run that ends as cancelled fails its stream, and mesh() removes its disk entry. The
// flag stays raised, so a stream opened later hands the engine a raised flag too.
void stop_streams() {
    stop_flag()->store(true);
}

namespace testing {
void allow_streams() {
    stop_flag()->store(false);
}

// A run still going finds no entry of its own afterwards, so the shards it publishes are dropped
// from memory.
void reset_streams() {
    StreamRegistry& registry = cache();
    {
        std::lock_guard lock(registry.mutex);
        registry.entries.clear();
    }
    // cache() installs the provider only on its first call, so one replaced since then has to be
    // put back here.
    set_registry_directories_provider(held_directories);
}
} // namespace testing

} // namespace quovix::geometry_stream
