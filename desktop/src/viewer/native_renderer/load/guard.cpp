/*
 * Decides whether a model load may start, by weighing its predicted memory against what is free,
 * and measures the loads it lets through. A prediction goes into admit, which repeats its checks
 * on fresh readings until it reserves memory in LOAD_SLOT_STATE, refuses the load or skips it; a
 * refusal is then reported by refuse. For an admitted load, start_watch comes before the loader
 * and finish_load after it, and a clean result is fed back to the estimator. Reservations are
 * shared under LOAD_SLOTS, and releasing a slot wakes the loads that wait in admit. The policy and
 * the hooks have mutexes of their own.
 */
#include "viewer/native_renderer/load/guard.hpp"

#include "base/logging/logging.hpp"
#include "viewer/native_renderer/load/brake_mark.hpp"
#include "viewer/native_renderer/load/load_progress.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/thread.hpp"
#include "viewer/native_renderer/device/vram_guard.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace quovix::native_renderer::load {
namespace {

// Every "MB" in this code is 1024 * 1024 bytes, in log texts and thresholds too.
constexpr double MIB = 1048576.0;
constexpr std::string_view LOG_TARGET = "app_lib::native_renderer::load::guard";
constexpr std::string_view INSTANCING_ENV = "QUOVIX_NATIVE_RENDERER_INSTANCING";

constexpr std::chrono::milliseconds ORIGIN_WAIT{50};
constexpr std::chrono::milliseconds MEMORY_WAIT{500};
// Compared directly with the clock, so WAIT_SCALE does not shorten it as it does the two waits
// above.
constexpr std::chrono::seconds TURN_PATIENCE{10};

std::mutex POLICY_MUTEX;
std::optional<GuardPolicy> POLICY;

std::mutex HOOKS_MUTEX;
GuardHooks HOOKS;

std::atomic<double> WAIT_SCALE{1.0};

// Hands out a copy, so the callbacks run without HOOKS_MUTEX held and a caller keeps one
// consistent set even if set_guard_hooks runs meanwhile.
GuardHooks hooks() {
    std::lock_guard lock(HOOKS_MUTEX);
    return HOOKS;
}

std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 1023 bytes is cut off, since vsnprintf writes no more than the buffer holds and ends
// it with a null.
std::string printed(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// The view points into the process environment, not at a copy, so it must be used before anything
// changes that variable. An unset variable gives none, while one set to nothing gives an empty
// view.
std::optional<std::string_view> env_value(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string_view(value);
}

// None passes through as none, so an unreadable value stays distinct from 0 MB.
std::optional<double> mb(std::optional<std::uint64_t> bytes) {
    if (!bytes) return std::nullopt;
    return double(*bytes) / MIB;
}

std::uint64_t to_bytes(double mb) {
    // Zero, negative and NaN input all fail the comparison and give 0; without it a negative size
    // would wrap to a huge unsigned number.
    return mb > 0.0 ? static_cast<std::uint64_t>(std::llround(mb * MIB)) : 0;
}

// Never shorter than 1 ms: 50 ms at a scale of 0.001 rounds to 0 and is raised to 1, so the loop
// in admit cannot spin on empty waits.
std::chrono::milliseconds scaled(std::chrono::milliseconds wait) {
    return std::chrono::milliseconds(
        std::max<std::int64_t>(1, std::llround(double(wait.count()) * WAIT_SCALE.load())));
}

bool instancing_on() {
    const std::optional<std::string_view> value = env_value(INSTANCING_ENV);
    // On when the variable is unset or exactly "1"; "0", "true" or an empty value turn it off.
    return !value || *value == "1";
}

} // namespace

// ---- policy ---------------------------------------------------------------------------------

bool guard_enabled_for(std::optional<std::string_view> value) {
    // Unset, empty and "OFF" all leave the guard on, because the comparison is exact and
    // case-sensitive.
    return !(value && *value == "off");
}

bool guard_enabled() {
    return guard_enabled_for(env_value(GUARD_ENV));
}

GuardPolicy policy_from(const memory::MemoryStatus& status, const std::optional<VramInfo>& vram,
                        std::optional<std::string_view> reserve_env) {
    GuardPolicy p;
    // A tenth of the total, within 512..4096 MB: 32768 MB gives 3276.8, 4096 MB gives 512 and
    // 65536 MB gives 4096. Without a total the default of GuardPolicy stays.
    if (const std::optional<std::uint64_t> base = total_bytes(status))
        p.commit_reserve_mb = std::clamp(double(*base) / MIB * 0.10, 512.0, 4096.0);
    // The same tenth for video memory, within 64..512 MB: a 4096 MB card keeps 409.6 MB and an
    // 8192 MB card 512 MB.
    if (vram) p.vram_reserve_mb = std::clamp(vram->total_mb * 0.10, 64.0, 512.0);
    if (reserve_env) {
        double value = 0.0;
        const char* first = reserve_env->data();
        const char* last = first + reserve_env->size();
        const auto [end, ec] = std::from_chars(first, last, value);
        // The whole value must parse, so "2048" counts but "2048MB" is ignored and the computed
        // reserve stays. A negative number becomes 0. NaN, which from_chars accepts, needs its own
        // test because std::max(NaN, 0.0) returns NaN, and every comparison in check would then be
        // false.
        if (ec == std::errc() && end == last && !reserve_env->empty())
            p.commit_reserve_mb = std::isnan(value) ? 0.0 : std::max(value, 0.0);
    }
    return p;
}

std::string policy_line(const GuardPolicy& policy, const memory::MemoryStatus& status) {
    return printed("native guard policy: commit reserve %.0f MB, VRAM reserve %.0f MB, commit "
                   "brake %.0f MB; commit limit %.0f MB, RAM %.0f MB, pagefile growth %.0f MB",
                   policy.commit_reserve_mb, policy.vram_reserve_mb, brake_threshold_mb(status),
                   mb(status.total_commit).value_or(0.0), mb(status.total_phys).value_or(0.0),
                   mb(status.commit_growth).value_or(0.0));
}

GuardPolicy guard_policy() {
    {
        std::lock_guard lock(POLICY_MUTEX);
        if (POLICY) return *POLICY;
    }
    // Read outside the lock (the video-memory query takes VRAM_PROBE's); the first to finish
    // sets the policy and the others take it.
    const memory::MemoryStatus status = read_memory_status();
    const GuardPolicy computed = policy_from(status, vram_info(), env_value(RESERVE_ENV));
    std::lock_guard lock(POLICY_MUTEX);
    if (!POLICY) {
        POLICY = computed;
        logging::info(LOG_TARGET, policy_line(computed, status));
    }
    return *POLICY;
}

double brake_threshold_mb(const memory::MemoryStatus& status) {
    const std::optional<std::uint64_t> base = total_bytes(status);
    if (!base) return 1536.0;
    // For example, 32768 MB in total gives 983 MB, 8192 MB is raised to 256 and 65536 MB is cut to
    // 1536. The result stays below the computed commit reserve, so there is a band in which new
    // loads are refused while a running one goes on.
    return std::clamp(double(*base) / MIB * 0.03, 256.0, 1536.0);
}

std::uint64_t brake_threshold_bytes(const memory::MemoryStatus& status, bool guard_on) {
    if (!guard_on) return 0;
    return static_cast<std::uint64_t>(brake_threshold_mb(status) * MIB);
}

std::string brake_text() {
    return brake_reason_text(brake_threshold_mb(read_memory_status()));
}

// ---- prediction -----------------------------------------------------------------------------

Prediction predict_model(double file_mb, const Rates& rates, bool residency_budget) {
    // PEAK_BASE_MB is added to the peak alone. A file whose size could not be read counts as 0 MB
    // and is therefore predicted at just that base, with nothing kept and no video memory.
    Prediction p{rates.peak_commit_per_mb * file_mb + PEAK_BASE_MB,
                 rates.steady_commit_per_mb * file_mb, rates.gpu_per_mb * file_mb};
    if (residency_budget) p.gpu_mb = std::min(p.gpu_mb, 8.0);
    return p;
}

Prediction predict_points(std::uint64_t kept) {
    const double n = double(kept);
    // Bytes per point for the peak, for what stays and for the GPU, in the field order of
    // Prediction. For 1,048,576 points this is 64 + 32 = 96 MB, 48 MB and 20 MB.
    return {n * 64.0 / MIB + 32.0, n * 48.0 / MIB, n * 20.0 / MIB};
}

double file_mb_of(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // The error_code overload keeps a missing or unreadable file from throwing; such a file counts
    // as 0 MB.
    return ec ? 0.0 : double(size) / MIB;
}

// ---- load slots -----------------------------------------------------------------------------

LoadSlotState LOAD_SLOT_STATE;

LoadSlot::LoadSlot(double commit_mb, double gpu_mb, std::uint64_t admission, bool alone)
    : commit_mb_(commit_mb), gpu_mb_(gpu_mb), admission_(admission), alone_(alone), held_(true) {}

// The exchange leaves the source not holding, so its destructor gives nothing back and the
// reservation is returned just once.
LoadSlot::LoadSlot(LoadSlot&& other) noexcept
    : commit_mb_(other.commit_mb_), gpu_mb_(other.gpu_mb_), admission_(other.admission_),
      alone_(other.alone_), held_(std::exchange(other.held_, false)) {}

LoadSlot& LoadSlot::operator=(LoadSlot&& other) noexcept {
    // The old reservation is given back before the new one is taken over. Without the self check,
    // assigning a slot to itself would release the memory it still stands for.
    if (this != &other) {
        release();
        commit_mb_ = other.commit_mb_;
        gpu_mb_ = other.gpu_mb_;
        admission_ = other.admission_;
        alone_ = other.alone_;
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

LoadSlot::~LoadSlot() {
    release();
}

bool LoadSlot::overlapped() const {
    if (!alone_) return true;
    std::lock_guard lock(LOAD_SLOTS);
    // admission_ is the counter's value right after this load was admitted, so any later admission
    // makes the two differ. A slot admitted alone as number 7 counts as overlapped once number 8
    // is let in, even if that load has already ended.
    return LOAD_SLOT_STATE.admissions != admission_;
}

void LoadSlot::release() {
    // Makes a second call, or the destructor after an explicit release, do nothing. held_ is read
    // outside the lock, so a slot must not be released from two threads at once.
    if (!held_) return;
    held_ = false;
    {
        std::lock_guard lock(LOAD_SLOTS);
        LoadSlotState& s = LOAD_SLOT_STATE;
        // The check here and the floors at 0 below matter when reset_guard cleared the state while
        // a slot was alive: the unsigned count would wrap and the sums would turn negative,
        // promising memory that is not there.
        if (s.active > 0) --s.active;
        s.reserved_commit_mb = std::max(s.reserved_commit_mb - commit_mb_, 0.0);
        s.reserved_gpu_mb = std::max(s.reserved_gpu_mb - gpu_mb_, 0.0);
    }
    // Wakes every waiter, because each one in admit has its own prediction and turn to check
    // again; waking a single one could pick a load that still does not fit.
    LOAD_SLOTS_CV.notify_all();
}

// ---- admission ------------------------------------------------------------------------------

void set_guard_hooks(GuardHooks h) {
    std::lock_guard lock(HOOKS_MUTEX);
    HOOKS = std::move(h);
}

GuardHooks guard_hooks() {
    return hooks();
}

AttemptReadings take_readings() {
    AttemptReadings r;
    r.vram = vram_info();
    r.status = read_memory_status();
    r.resident = read_resident_bytes();
    // Free commit is preferred and free physical memory stands in when it is missing. With
    // neither, free_mb stays empty and check leaves out its commit test.
    r.free_mb = mb(r.status.avail_commit ? r.status.avail_commit : r.status.avail_phys);
    // Usage can exceed the budget; a budget of 6000 MB with 6500 MB used counts as 0 free, not as
    // -500.
    if (r.vram) r.free_vram_mb = std::max(r.vram->budget_mb - r.vram->used_mb, 0.0);
    return r;
}

std::optional<Refusal> check(const Prediction& prediction, const GuardPolicy& policy,
                             const AttemptReadings& readings, const LoadSlotState& slots,
                             const memory::MemoryStatus& emergency) {
    // The commit test comes first, the VRAM test runs only if that one passed, and the emergency
    // test at the end replaces whatever was found. A reading that is missing skips its test, so
    // unknown memory does not refuse a load by itself.
    std::optional<Refusal> refusal;
    if (readings.free_mb) {
        const double available =
            (*readings.free_mb - slots.reserved_commit_mb) - policy.commit_reserve_mb;
        // With 10000 MB free, 3000 MB reserved by other loads and 3277 MB kept back, 3723 MB is
        // available: a peak of 3723 passes and 4000 is refused. The value may be negative here and
        // is raised to 0 just for the message.
        if (prediction.peak_commit_mb > available)
            refusal = Refusal{"commit",
                              printed("needs about %.0f MB of commit while loading but only %.0f "
                                      "MB is free after keeping %.0f MB in reserve",
                                      prediction.peak_commit_mb, std::max(available, 0.0),
                                      policy.commit_reserve_mb)};
    }
    if (!refusal && readings.free_vram_mb) {
        // The reserve is taken off after the floor at 0, so the result can be negative. With 300
        // MB free and 512 MB in reserve it is -212, and even a prediction of 0 MB is refused.
        const double available =
            std::max(*readings.free_vram_mb - slots.reserved_gpu_mb, 0.0) - policy.vram_reserve_mb;
        if (prediction.gpu_mb > available)
            refusal =
                Refusal{"vram", printed("needs about %.0f MB of VRAM but only %.0f MB is free "
                                        "after keeping %.0f MB in reserve",
                                        prediction.gpu_mb, std::max(available, 0.0),
                                        policy.vram_reserve_mb)};
    }
    const std::optional<double> free = mb(emergency_free_bytes(emergency));
    const double threshold = brake_threshold_mb(emergency);
    // Free memory exactly at the threshold already refuses. The kind is "commit" like the ordinary
    // refusal, so the emergency flag is what stops admit from waiving it.
    if (free && threshold >= *free)
        refusal = Refusal{
            "commit",
            printed("available memory is below the emergency reserve (%.0f MB)", threshold), true};
    return refusal;
}

Admission admit(const AdmissionRequest& request) {
    // Taken before LOAD_SLOTS is locked, since the first call reads the system's memory and writes
    // a log line. The policy and the hooks then stay the same through all passes of the loop.
    const GuardPolicy policy = guard_policy();
    const GuardHooks h = hooks();
    const auto reached = std::chrono::steady_clock::now();
    for (;;) {
        // Read anew on each pass and before the lock, so slow system queries do not hold up other
        // loads or a slot being released.
        AttemptReadings readings = take_readings();
        std::unique_lock lock(LOAD_SLOTS);
        LoadSlotState& slots = LOAD_SLOT_STATE;
        // Checked on each pass, so a load that has been waiting also ends here, without a
        // reservation, once the queue has moved to another epoch.
        if (request.epoch != QUEUE_EPOCH.load()) return Skipped{};

        // Until the federation's origin is fixed, loads start one at a time and in order (a
        // late one stops waiting for its turn after 10 s).
        if (h.origin_fixed && !h.origin_fixed()) {
            // With the turn at 3, order 5 waits and order 3 goes on. After the patience runs out
            // only the order is ignored; the load still waits until no other one is active.
            const bool early = h.frame_turn && request.order > h.frame_turn() &&
                               std::chrono::steady_clock::now() - reached < TURN_PATIENCE;
            if (slots.active > 0 || early) {
                // The wait gives up the lock, so running loads can release their slots. Its time
                // limit makes the loop look again at the origin, the turn and the epoch even when
                // nobody notifies.
                LOAD_SLOTS_CV.wait_for(lock, scaled(ORIGIN_WAIT));
                continue;
            }
        }

        std::optional<Refusal> refusal;
        std::optional<double> emergency_free;
        const bool on = guard_enabled();
        if (on) {
            // A second reading, taken under the lock, because the first may have aged while this
            // thread waited for LOAD_SLOTS.
            const memory::MemoryStatus emergency = read_memory_status();
            emergency_free = mb(emergency_free_bytes(emergency));
            refusal = check(request.prediction, policy, readings, slots, emergency);
        }
        // Others running may give memory back: never final while they do.
        if (refusal && slots.active > 0) {
            LOAD_SLOTS_CV.wait_for(lock, scaled(MEMORY_WAIT));
            continue;
        }
        // No other load is active at this point, so the refusal would be final. An ordinary commit
        // refusal can be waived for an empty scene; a VRAM or emergency refusal cannot.
        if (refusal && refusal->kind == "commit" && !refusal->emergency) {
            const double threshold = brake_threshold_mb(readings.status);
            const bool loaded = h.scene_has_loaded_model && h.scene_has_loaded_model();
            // The reserve may be used up here but not the brake's share. With 9000 MB free, a
            // threshold of 983 and a peak of 7000, 8017 MB remains and the load goes on, although
            // a reserve of 3277 would have left just 5723. An unknown free value counts as room.
            const bool room = !emergency_free ||
                              (*emergency_free > threshold &&
                               *emergency_free - threshold >= request.prediction.peak_commit_mb);
            if (!loaded && !RECOVERING.load() && room) {
                logging::warn(LOG_TARGET, "native guard: " + request.name + " would be refused (" +
                                              refusal->message +
                                              ") but the scene is empty; loading under the "
                                              "commit brake");
                refusal.reset();
            }
        }
        // Passes that wait have already gone back to the top of the loop, so this is logged once
        // per decision, also with the guard off.
        logging::info(LOG_TARGET,
                      printed("native guard: %s (%.0f MB) predicted peak commit +%.0f MB, GPU "
                              "%.0f MB; free commit %.0f MB, free VRAM %.0f MB",
                              request.name.c_str(), request.file_mb,
                              request.prediction.peak_commit_mb, request.prediction.gpu_mb,
                              readings.free_mb.value_or(0.0), readings.free_vram_mb.value_or(0.0)));
        if (refusal) return Refused{std::move(*refusal), std::move(readings)};

        // Must be read before the count goes up, or no load would ever count as alone and
        // finish_load would never teach the estimator.
        const bool alone = slots.active == 0;
        ++slots.active;
        ++slots.admissions;
        // The full predicted peak is held until the slot is released, because free memory read by
        // other loads does not yet show what this one is going to use. This is counted with the
        // guard off too.
        slots.reserved_commit_mb += request.prediction.peak_commit_mb;
        slots.reserved_gpu_mb += request.prediction.gpu_mb;
        // Built after the counter was raised, so the slot carries its own admission number, which
        // overlapped compares later.
        LoadSlot slot(request.prediction.peak_commit_mb, request.prediction.gpu_mb,
                      slots.admissions, alone);
        lock.unlock();
        return Admitted{std::move(slot), std::move(readings)};
    }
}

std::string refusal_notice(std::string_view name, const Refusal& refusal,
                           const Prediction& prediction, std::optional<double> free_mb,
                           double commit_reserve_mb, bool spanish) {
    std::string reason;
    if (refusal.kind == "vram") {
        reason =
            spanish ? "no hay suficiente memoria gráfica libre" : "not enough free graphics memory";
    } else {
        // The reserve is deducted here but other loads' reservations are not: 5000 MB free with
        // 3277 in reserve reads as 1723 available. An unreadable free value shows as 0.
        const double available = std::max(free_mb.value_or(0.0) - commit_reserve_mb, 0.0);
        reason = spanish ? printed("no hay suficiente memoria libre (necesita unos %.0f MB, "
                                   "%.0f MB disponibles)",
                                   prediction.peak_commit_mb, available)
                         : printed("not enough free memory (needs about %.0f MB, %.0f MB "
                                   "available)",
                                   prediction.peak_commit_mb, available);
    }
    return std::string(name) + (spanish ? " no se abrió: " : " was not opened: ") + reason;
}

ModelStats refuse(const AdmissionRequest& request, const Refused& refused) {
    const GuardHooks h = hooks();
    const bool spanish = h.spanish && h.spanish();
    const Refusal& r = refused.refusal;
    ModelStats stats;
    stats.order = request.order;
    stats.name = request.name;
    stats.path = request.path;
    stats.status = "refused";
    // Gives for example "vram: needs about ...". This longer text goes to the record and the
    // memory advice, while the failure report gets the shorter one from refusal_notice.
    stats.reason = r.kind + ": " + r.message;
    stats.file_mb = request.file_mb;
    stats.queries = request.queries;
    stats.instancing = instancing_on();
    stats.sys_avail_commit_before_mb = refused.readings.free_mb;
    stats.vram_free_before_mb = refused.readings.free_vram_mb;
    stats.predicted = request.prediction;

    // Called for any refused path, whatever its file type, so the hook has to cope with paths it
    // does not know.
    if (h.forget_ifcx) h.forget_ifcx(request.path);
    logging::warn(LOG_TARGET, "native load refused by the " + r.kind + " guard: " + request.name +
                                  ": " + r.message);
    emit_load_status("error",
                     (spanish ? "Rechazado " : "Refused ") + request.name + ": " + r.message);
    report_failure(request.path,
                   refusal_notice(request.name, r, request.prediction, refused.readings.free_mb,
                                  guard_policy().commit_reserve_mb, spanish));
    // Built from the readings that led to the refusal rather than from new ones, so the advice
    // agrees with the numbers in the message.
    const ResourceSnapshot snapshot =
        snapshot_from(refused.readings.status, refused.readings.resident, refused.readings.vram);
    publish_memory_advice(
        request.path, *stats.reason,
        {.geometry_bytes = to_bytes(request.prediction.gpu_mb),
         .peak_commit_bytes = to_bytes(request.prediction.peak_commit_mb),
         .vram_free_bytes = refused.readings.free_vram_mb
                                ? std::optional(to_bytes(*refused.readings.free_vram_mb))
                                : std::nullopt,
         .vram_budget_bytes = snapshot.vram_budget_mb
                                  ? std::optional(to_bytes(*snapshot.vram_budget_mb))
                                  : std::nullopt});
    if (h.record_stats) h.record_stats(stats);
    return stats;
}

// ---- the admitted load's watch --------------------------------------------------------------

std::expected<LoadWatch, std::string> start_watch(std::shared_ptr<std::atomic<bool>> cancel,
                                                  std::chrono::milliseconds period) {
    // The baseline has to be read before the load allocates anything. If it cannot be read it is
    // 0, and finish_load then reports the whole process as the load's cost.
    const std::uint64_t before = read_resident_bytes().value_or(0);
    const std::uint64_t threshold = brake_threshold_bytes(read_memory_status(), guard_enabled());
    // The callback keeps its own copy of the shared pointer, so the flag outlives the caller's
    // reference. The threshold is computed once here and stays fixed for this load.
    auto sampler = MemorySampler::start_with_brake(period, threshold, [cancel] {
        logging::error(LOG_TARGET,
                       "native commit brake tripped: cancelling the model being loaded");
        // Without a flag the brake is logged but cancels nothing.
        if (!cancel) return;
        mark_braked(cancel); // first: the loader that sees the flag must see it was the brake
        cancel->store(true);
    });
    if (!sampler) return std::unexpected(std::move(sampler.error()));
    return LoadWatch{before, std::move(*sampler), std::chrono::steady_clock::now()};
}

ModelStats admitted_stats(const AdmissionRequest& request, const AttemptReadings& readings,
                          std::uint32_t model) {
    ModelStats stats;
    stats.order = request.order;
    stats.model = model;
    stats.name = request.name;
    stats.path = request.path;
    stats.file_mb = request.file_mb;
    stats.queries = request.queries;
    stats.instancing = instancing_on();
    stats.sys_avail_commit_before_mb = readings.free_mb;
    stats.vram_free_before_mb = readings.free_vram_mb;
    stats.predicted = request.prediction;
    return stats;
}

std::string parsing_status(std::string_view name, double file_mb, bool spanish) {
    // The copy guarantees the ending null that %s needs; a string_view need not have one.
    const std::string n(name);
    return spanish ? printed("Analizando %s (%.0f MB)… el primer lote puede tardar en archivos "
                             "grandes.",
                             n.c_str(), file_mb)
                   : printed("Parsing %s (%.0f MB)... the first batch can take a while on large "
                             "files.",
                             n.c_str(), file_mb);
}

void finish_load(ModelStats& stats, LoadWatch&& watch, const std::optional<ModelDone>& done,
                 const LoadSlot& slot, bool point_cloud) {
    // The sampler is finished first, since its peak, lowest free commit and brake state are used
    // for everything below. The call consumes it, so a watch can be finished just once.
    const SamplerResult sampled = std::move(watch.sampler).finish();
    {
        std::lock_guard lock(CANCEL_FLAGS.mutex);
        std::erase_if(CANCEL_FLAGS.loads,
                      [&](const RunningLoad& l) { return l.model == stats.model; });
    }
    const ResourceSnapshot after = resource_snapshot();
    stats.load_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - watch.started).count();

    const double before_mb = double(watch.resident_before) / MIB;
    // The comparison guards an unsigned subtraction that would wrap if the process never rose
    // above its baseline. A baseline of 2000 MB and a peak of 5200 MB give 3200.
    stats.peak_commit_mb = sampled.peak_resident > watch.resident_before
                               ? double(sampled.peak_resident - watch.resident_before) / MIB
                               : 0.0;
    // Signed, unlike the peak: it is negative when the process ends up smaller than it was before
    // the load.
    stats.steady_commit_mb = after.process_commit_mb - before_mb;
    stats.process_commit_after_mb = after.process_commit_mb;
    stats.sys_avail_commit_after_mb = after.avail_commit_mb;
    stats.sys_min_avail_commit_mb = mb(sampled.min_free_commit);
    if (after.vram_budget_mb && after.vram_usage_mb)
        stats.vram_free_after_mb = std::max(*after.vram_budget_mb - *after.vram_usage_mb, 0.0);
    // Set ahead of the outcome on purpose of order: a load that finished although the brake
    // tripped stays "loaded" and keeps this reason, while an error in the completion record
    // replaces it.
    if (sampled.braked) stats.reason = brake_text();

    if (!done) {
        stats.status = "cancelled";
        if (auto reason = brake_reason(stats, sampled.braked)) stats.reason = std::move(reason);
    } else if (done->error) {
        stats.status = "failed";
        stats.reason = done->error;
    } else {
        stats.status = "loaded";
        stats.meshes = done->meshes;
        stats.triangles = done->triangles;
        stats.instanced_triangles = done->unmaterialized_triangles;
        stats.occurrences = done->occurrences;
        stats.entities = done->entities;
        stats.gpu_mb = double(done->gpu_bytes) / MIB;
        stats.query_mb = double(done->cpu_bytes) / MIB;
    }
    // The memory figures are for the whole process, so a load that shared its time with another
    // would teach the estimator the cost of both. Point clouds are left out because predict_points
    // uses fixed sizes per point, not the learned rates. overlapped locks LOAD_SLOTS, so the
    // caller must not hold it.
    if (stats.status == "loaded" && !point_cloud && !slot.overlapped())
        learn(stats.file_mb, stats.peak_commit_mb, stats.steady_commit_mb, stats.gpu_mb);

    logging::info(LOG_TARGET,
                  printed("native federation member %llu %s: file %.0f MB, %.1f s, gpu %.0f MB, "
                          "query %.0f MB, peak commit +%.0f MB, kept +%.0f MB, system free "
                          "commit %.0f MB",
                          static_cast<unsigned long long>(stats.order), stats.status.c_str(),
                          stats.file_mb, stats.load_s, stats.gpu_mb, stats.query_mb,
                          stats.peak_commit_mb, stats.steady_commit_mb,
                          stats.sys_avail_commit_after_mb.value_or(0.0)));
    const GuardHooks h = hooks();
    if (h.record_stats) h.record_stats(stats);
}

namespace testing {
// Each lock is dropped before the next is taken, so no two are held together. Waiting loads are
// not notified; they see the cleared state when their timed wait ends.
void reset_guard() {
    {
        std::lock_guard lock(POLICY_MUTEX);
        POLICY.reset();
    }
    {
        std::lock_guard lock(LOAD_SLOTS);
        LOAD_SLOT_STATE = {};
    }
    set_guard_hooks({});
    WAIT_SCALE = 1.0;
}
void set_wait_scale(double scale) {
    WAIT_SCALE = scale;
}
} // namespace testing

} // namespace quovix::native_renderer::load
