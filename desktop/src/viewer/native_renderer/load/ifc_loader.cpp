#include "viewer/native_renderer/load/ifc_loader.hpp"
#include "viewer/native_renderer/load/text_fill.hpp"

#include "models/ifc_engine/run.hpp"
#include "models/ifczip/ifczip.hpp"
#include "bridge/ipc/join.hpp"
#include "base/logging/logging.hpp"
#include "base/script_text/script_text.hpp"
#include "viewer/native_geometry_cache/key.hpp"
#include "viewer/native_index/native_index.hpp"
#include "viewer/native_renderer/frame/culling.hpp"
#include "viewer/native_renderer/scene/entities.hpp"
#include "viewer/native_renderer/env.hpp"
#include "viewer/native_renderer/load/brake_mark.hpp"
#include "viewer/native_geometry_cache/directory.hpp"
#include "viewer/native_renderer/load/cache_replay.hpp"
#include "viewer/native_renderer/load/cache_write.hpp"
#include "viewer/native_renderer/load/federation_report.hpp"
#include "viewer/native_renderer/load/geometry_stats.hpp"
#include "viewer/native_renderer/load/intake.hpp"
#include "viewer/native_renderer/load/job.hpp"
#include "viewer/native_renderer/load/world_frame.hpp"
#include "viewer/native_renderer/load/load_progress.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/packing/packing.hpp"
#include "viewer/native_renderer/device/vram_guard.hpp"
#include "state/panel_state/model_placement.hpp"
#include "state/panel_state/shared_state.hpp"

#include <tessik/core/parser/header.hpp>
#include <tessik/processing/processor.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace quovix::native_renderer::load {
namespace {

namespace fs = std::filesystem;
namespace tp = tessik::processing;
namespace ngc = native_geometry_cache;
namespace header = tessik::core::parser::header;
using Clock = std::chrono::steady_clock;
using ipc::join;

constexpr std::string_view LOG_TARGET = "app_lib::native_renderer::load::ifc_loader";
// The first engine batch is small so that the first geometry reaches the screen early.
constexpr std::size_t FIRST_BATCH = 128;
constexpr std::size_t LATER_BATCHES = 2048;

std::mutex ENGINE_MUTEX;
testing::Engine ENGINE;

tp::ProcessingResult run_engine(std::string_view bytes, const tp::ProcessingRequest& request,
                                tp::ProcessingSink& sink) {
    testing::Engine engine;
    {
        std::lock_guard lock(ENGINE_MUTEX);
        engine = ENGINE;
    }
    return engine ? engine(bytes, request, sink) : tp::process(bytes, request, sink);
}

std::string system_text(int error) {
    return std::system_category().message(error);
}

double ms(std::chrono::nanoseconds d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The model file, open read-only and mapped whole; the mapping can go before the file closes.
class MappedFile {
public:
    static std::expected<std::unique_ptr<MappedFile>, std::string> open(const fs::path& path) {
        // Non-blocking, so a FIFO named as a model cannot stall the worker; it is then refused
        // as not a regular file.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return std::unexpected(join({OPEN_IFC_FAILURE, system_text(errno)}));
        auto file = std::unique_ptr<MappedFile>(new MappedFile(fd));
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return std::unexpected(join({OPEN_IFC_FAILURE, system_text(errno)}));
        if (!S_ISREG(st.st_mode))
            return std::unexpected(join({OPEN_IFC_FAILURE, NOT_REGULAR_FILE}));
        // An empty file has nothing to map (and mmap refuses a length of 0): the engine reads
        // it as empty.
        if (st.st_size == 0) return file;
        const auto size = static_cast<std::size_t>(st.st_size);
        void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) return std::unexpected(join({MAP_IFC_FAILURE, system_text(errno)}));
        file->data_ = data;
        file->size_ = size;
        return file;
    }
    ~MappedFile() {
        unmap();
        ::close(fd_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view bytes() const {
        return data_ ? std::string_view(static_cast<const char*>(data_), size_)
                     : std::string_view();
    }
    void unmap() {
        if (data_) ::munmap(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }

private:
    explicit MappedFile(int fd) : fd_(fd) {}
    int fd_;
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// The cache entry of this load's file and switches, when the cache is in use: the cache
// directory joined with the content key and ".ngc". None with the cache switched off, with
// geometry statistics on, without a cache directory, or when the key refuses the environment
// (it says why in the log).
std::optional<fs::path> cache_entry(const LoadSwitches& switches, std::string_view bytes) {
    if (!switches.cache_enabled || switches.geometry_stats) return std::nullopt;
    const std::optional<fs::path> root = native_geometry_cache::root();
    if (!root) return std::nullopt;
    ngc::GeometryKeyOptions options;
    options.chunk_cell_size = switches.key.chunk_cell;
    options.quality = static_cast<ngc::TessellationQuality>(switches.key.detail);
    options.instancing = switches.key.instancing;
    options.far_lod = switches.key.far_lod;
    options.legacy_chunks = switches.key.legacy_chunks;
    options.force_u32_indices = switches.key.u32_indices;
    options.f32_vertices = switches.key.f32_vertices;
    options.quantised_only = switches.key.quantized_vertices;
    const auto key = ngc::content_key(bytes, options);
    if (!key) return std::nullopt;
    return *root / (*key + ".ngc");
}

// A notice that leaves every model in place, for a file that loaded only in part.
void post_notice(const std::string& text) {
    shell::App* app = nullptr;
    {
        std::lock_guard lock(APP_HANDLE.mutex);
        app = APP_HANDLE.app;
    }
    if (app) panel_state::post_notice_text(*app, text);
}

// The meshes the engine marks as templates for instancing; the rest were delivered already.
std::vector<tp::MeshData> instance_templates(std::vector<tp::MeshData> meshes) {
    std::erase_if(meshes, [](const tp::MeshData& m) {
        return m.positions.empty() || !m.instance_block || m.instance_block->template_ != 1;
    });
    return meshes;
}

struct InstancedTotals {
    std::uint64_t occurrences = 0;
    std::uint64_t triangles = 0; // template triangles times occurrences
};

// The model's instanced groups, built under the entity index's write lock and sent one command
// each; a failed send is left to the Finished that follows.
InstancedTotals send_instanced_groups(std::span<const tp::MeshData> templates,
                                      std::span<const tp::InstanceRecord> records,
                                      const WorldFrame& placed, std::optional<Origin> origin,
                                      std::uint32_t model_id, entities::SharedEntityIndex& index,
                                      runtime::Sender<ModelCommand>& sender,
                                      const std::function<bool()>& cancelled) {
    InstancedTotals totals;
    if (!origin) {
        const auto first = std::ranges::find_if(
            templates, [](const tp::MeshData& m) { return m.positions.size() >= 3; });
        if (first == templates.end()) return totals;
        const Origin p{double(first->positions[0]) + first->origin[0],
                       double(first->positions[1]) + first->origin[1],
                       double(first->positions[2]) + first->origin[2]};
        if (cancelled()) return totals;
        origin = adopt_federation_origin(placed.world(p), cancelled());
    }
    std::vector<model::InstancedGroup> groups;
    {
        auto entities = index.write();
        for (const tp::InstanceRecord& r : records)
            entities->set_type(model_id, r.express_id, r.ifc_type_name);
        groups = model::build_instanced_groups_in_frame(
            templates, records, *origin, placed,
            [&](std::uint32_t express) { return entities->assign_in(model_id, express); });
    }
    logging::info(LOG_TARGET,
                  join({"native instancing: ", std::to_string(records.size()),
                        " engine records -> ", std::to_string(groups.size()), " template groups"}));
    for (model::InstancedGroup& g : groups) {
        const std::uint64_t occurrences = g.occurrence_count();
        totals.occurrences += occurrences;
        totals.triangles += occurrences * (g.template_indices.size() / 3);
        (void)sender.send(model_command::Instanced{.group = std::move(g), .model_id = model_id});
    }
    return totals;
}

// What the statistics log calls the file: its name, or "model".
std::string stats_label(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    return name.empty() || !script_text::valid_utf8(name) ? std::string("model") : name;
}

} // namespace

LoadSwitches read_load_switches(std::uint8_t detail) {
    LoadSwitches s;
    s.instancing_requested = instancing_switch();
    s.instancing = s.instancing_requested;
    s.geometry_stats = env_equals(GEOMETRY_STATS_ENV, "1");
    s.packet_workers = env_equals(STABLE_BATCHES_ENV, "1") ? 1 : 2;
    s.cache_enabled = !env_equals(CACHE_ENV, "0");
    s.key.chunk_cell = s.geometry_stats ? 0.0f : packing::chunk_cell_size();
    s.key.detail = detail;
    s.key.instancing = s.instancing;
    s.key.far_lod = packing::far_lod_enabled();
    s.key.legacy_chunks = env_equals(LEGACY_CHUNKS_ENV, "1");
    s.key.u32_indices = force_u32_indices();
    s.key.f32_vertices = env_equals(F32_VERTICES_ENV, "1");
    s.key.quantized_vertices = env_equals(QUANT_VERTICES_ENV, "1");
    return s;
}

void load_ifc_into_renderer(const std::string& path, std::uint32_t model_id,
                            runtime::Sender<ModelCommand> sender, CancelFlag cancel,
                            bool keep_query_geometry, std::uint8_t detail,
                            std::uint64_t queue_epoch) {
    const auto started = Clock::now();
    if (!cancel) cancel = std::make_shared<std::atomic<bool>>(false); // the workers share one
    const Matrix4 placement =
        placement_matrix(panel_state::model_placement::for_renderer(model_id));
    std::shared_ptr<entities::SharedEntityIndex> index = entities::shared_entity_index();
    const auto cancelled = [&] { return cancel->load(); };
    const auto fail = [&](const std::string& error) {
        report_load_error(sender, model_id, path, error);
    };
    // A stopped load ends silently when the user stopped it, and fails when the brake did.
    const auto stop = [&] {
        if (braked(cancel)) return fail(brake_text());
        logging::info(LOG_TARGET, join({"native model load cancelled: ", path}));
    };

    auto resolved = ifczip::resolve_path(path);
    if (!resolved) return fail(resolved.error());
    auto file = MappedFile::open(*resolved);
    if (!file) return fail(file.error());
    const LoadSwitches switches = read_load_switches(detail);
    const std::optional<fs::path> entry = cache_entry(switches, file.value()->bytes());
    if (entry) {
        // Protected, so that pruning keeps the entry this load reads or writes.
        if (!cancelled()) native_geometry_cache::protect(model_id, *entry);
        native_geometry_cache::prune_shared_budget();
        std::error_code missing;
        if (fs::symlink_status(*entry, missing).type() != fs::file_type::not_found && !missing) {
            const ReplayArgs replay{.entry = *entry,
                                    .path = path,
                                    .model_id = model_id,
                                    .sender = &sender,
                                    .cancel = cancel,
                                    .keep_query_geometry = keep_query_geometry,
                                    .placement = placement,
                                    .index = index,
                                    .instancing = switches.instancing,
                                    .started = started};
            auto replayed = replay_ifc_from_cache(replay);
            if (replayed) return;
            // A replay the user stopped ends as quietly as a stopped engine run, and its entry
            // stays: nothing is wrong with it.
            if (cancelled()) return stop();
            if (auto discarded = discard_failed_replay(replay, replayed.error(), queue_epoch);
                !discarded)
                return fail(discarded.error());
        }
        native_geometry_cache::CACHE_MISSES.fetch_add(1);
    }
    if (cancelled()) return stop();

    // The entry is written only by a load placed as the model lies; a placed model replays an
    // entry but never writes one. Declared before the workers and the intake, which hold its
    // channel, so that it goes last.
    std::optional<CacheWriteSession> writer;
    std::shared_ptr<CaptureOffset> capture_offset;
    if (entry && is_identity(placement)) {
        writer = CacheWriteSession::start(entry->parent_path());
        if (writer) capture_offset = std::make_shared<CaptureOffset>();
    }
    std::optional<CacheCaptureConfig> capture;
    if (writer) capture = CacheCaptureConfig{writer->sender(), capture_offset, index};
    PacketWorkers workers =
        PacketWorkers::start(model_id, sender, cancel, switches.packet_workers, std::move(capture));
    std::optional<Matrix4> frame_matrix;
    IntakeConfig config;
    config.model_id = model_id;
    config.cancel = cancel;
    config.index = index;
    config.on_frame = &frame_matrix;
    config.placement = placement;
    config.cell_size = switches.key.chunk_cell;
    config.keep_query_geometry = keep_query_geometry;
    if (writer) {
        config.send_cache_header = [&writer](const CacheHeader& header) {
            writer->send_header(cache_header(header.basis, header.model_origin));
        };
        config.capture_offset = capture_offset;
    }
    BatchIntake intake(std::move(config), packet_target(workers));
    std::optional<GeometryTally> tally;
    if (switches.geometry_stats) tally.emplace();

    ifc_engine::run::Sink sink(
        [&](std::span<const tp::MeshData> meshes, std::size_t done, std::size_t total) {
            intake.on_engine_batch(meshes, done, total);
            // Only what the intake took: nothing before the frame, nothing once stopped.
            if (tally && intake.frame() && !cancelled()) tally->add(meshes);
        },
        &frame_matrix);
    tp::ProcessingRequest request;
    request.first_batch_size = FIRST_BATCH;
    request.batch_size = LATER_BATCHES;
    request.tessellation_quality = detail;
    request.cancel = cancel;
    request.instancing = switches.instancing;
    // The instance templates come back among the result's meshes only.
    request.keep_meshes = switches.instancing;
    // A product that runs past its time budget is left out and named in the diagnostics, rather
    // than holding the whole file open.
    request.product_budgets.time_ms = tp::ProductBudgets::DESKTOP_TIME_MS;
    tp::ProcessingResult result = run_engine(file.value()->bytes(), request, sink);
    file.value()->unmap();
    const tp::ProcessingStats engine_stats = result.stats;
    const header::StructureFault structure = result.structure;
    // Occurrences the engine could not place relative to their template come back baked, after
    // the meshes it delivered; they are drawn like those. Of the rest only the templates are
    // read again.
    std::vector<tp::MeshData> recovered;
    if (result.meshes.size() > engine_stats.meshes) {
        const auto from = result.meshes.begin() + std::ptrdiff_t(engine_stats.meshes);
        recovered.assign(std::make_move_iterator(from),
                         std::make_move_iterator(result.meshes.end()));
        result.meshes.erase(from, result.meshes.end());
    }
    const std::vector<tp::MeshData> templates = instance_templates(std::move(result.meshes));
    const std::vector<tp::InstanceRecord> instances = std::move(result.instances);
    result = {};

    if (!recovered.empty() && !cancelled())
        intake.on_engine_batch(recovered, engine_stats.meshes, engine_stats.meshes);
    recovered = {};
    if (!cancelled()) intake.finish();
    PacketReport report = std::move(workers).finish();
    if (report.failure) return fail(*report.failure);
    const IntakeDurations& stages = intake.durations();
    logging::info(
        LOG_TARGET,
        join({"native load stages: entity index ", fixed(ms(stages.entity_index), 0), " ms, cells ",
              fixed(ms(stages.cells), 0), " ms, batch build ", fixed(ms(stages.batch_build), 0),
              " ms on the engine thread; packing ", fixed(ms(report.packing), 0),
              " ms (far levels ", fixed(ms(report.far_levels), 0), " ms), render-queue wait ",
              fixed(ms(report.queue_wait), 0), " ms on ", std::to_string(report.workers),
              " workers"}));
    if (tally) tally->stats().log(stats_label(path));
    if (cancelled()) return stop();
    // A file that holds no model fails with the engine's sentence rather than loading as an
    // empty model.
    if (header::holds_no_model(structure)) return fail(std::string(header::describe(structure)));
    if (intake.frame_error()) return fail(world_frame_failure(*intake.frame_error()));

    // The model's frame: the run's, else the engine's matrix, else the identity. The instanced
    // groups are placed by it.
    std::expected<WorldFrame, std::string> settled =
        intake.frame() ? std::expected<WorldFrame, std::string>(*intake.frame())
        : frame_matrix ? WorldFrame::from_basis(*frame_matrix)
                       : std::expected<WorldFrame, std::string>(WorldFrame::identity());
    if (!settled) return fail(settled.error());
    InstancedTotals instanced;
    if (switches.instancing && !instances.empty() && !cancelled()) {
        const std::optional<Origin> origin =
            intake.federation_origin() ? intake.federation_origin() : federation_origin();
        instanced = send_instanced_groups(templates, instances, settled->transformed(placement),
                                          origin, model_id, *index, sender, cancelled);
    }
    if (cancelled()) return stop();

    if (writer) {
        // Not kept: a model too far from the federation origin for cached f32 positions, and a
        // damaged or cut-short file, whose replay would hide that it loaded only in part.
        if ((capture_offset->decided() && !capture_offset->offset()) ||
            structure != header::StructureFault::None) {
            writer->abandon();
        } else {
            if (capture_offset->decide(std::nullopt))
                writer->send_header(cache_header(frame_basis(*settled), std::nullopt));
            TailInputs tail;
            tail.types = &intake.types();
            tail.templates = templates;
            tail.instances = instances;
            tail.frame = &*settled;
            tail.meshes = intake.meshes();
            tail.first_express = intake.first_express();
            tail.parse_ms = engine_stats.parse_time_ms;
            tail.geometry_ms = engine_stats.geometry_time_ms;
            tail.total_ms = engine_stats.total_time_ms;
            tail.u32_indices = switches.key.u32_indices;
            std::optional<ngc::CachedTail> built = build_cache_tail(tail);
            if (!built) {
                writer->abandon();
            } else if (auto finished = writer->finish(std::move(*built))) {
                commit_in_background(std::move(*finished), *entry, model_id);
            }
        }
    }
    const std::uint64_t occurrences = instanced.occurrences;
    const std::uint64_t instanced_triangles = instanced.triangles;

    logging::info(
        LOG_TARGET,
        join({"native model engine complete: parse=", std::to_string(engine_stats.parse_time_ms),
              " ms geometry=", std::to_string(engine_stats.geometry_time_ms),
              " ms total=", std::to_string(engine_stats.total_time_ms), " ms"}));
    const auto elapsed = Clock::now() - started;
    // The user sees every mesh the engine made, whether it is drawn flat or as an occurrence of
    // an instanced template. The renderer says it once a presented frame holds the geometry.
    load::job_finalizing();
    model_command::Finished finished;
    finished.ready = model_command::ReadyStatus{
        load::current_job_epoch(),
        ready_text(intake.meshes() + occurrences, report.triangles + instanced_triangles,
                   std::chrono::duration<double>(elapsed).count())};
    finished.occurrences = occurrences;
    finished.unmaterialized_triangles = instanced_triangles;
    // The QueryGeometry commands actually sent: the renderer completes the model after exactly
    // that many.
    finished.query_geometries = report.query_geometries;
    finished.meshes = intake.meshes();
    finished.vertices = report.vertices;
    finished.triangles = report.triangles;
    finished.elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
    finished.model_id = model_id;
    if (!sender.send(std::move(finished))) return fail(std::string(IFC_RENDERER_STOPPED));

    // A damaged or cut-short file loads what it holds; the user is told it is not whole.
    if (structure != header::StructureFault::None) {
        const std::string sentence(header::describe(structure));
        logging::warn(LOG_TARGET, join({"native model ", path, " is incomplete: ", sentence}));
        post_notice(join({file_label(path), ": ", sentence}));
    }
}

namespace testing {
void set_engine(Engine engine) {
    std::lock_guard lock(ENGINE_MUTEX);
    ENGINE = std::move(engine);
}
} // namespace testing

} // namespace quovix::native_renderer::load
