#include "tessik/geometry/resource/resource.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>

namespace tessik::geometry::resource {

namespace detail {

// The shared account. It is also what a source's resource context carries, recognised by its
// type tag when the pipeline hands the context back.
struct Inner final : core::execution_owner::AllocationAccount {
    using Clock = std::chrono::steady_clock;
    static constexpr core::execution_owner::AccountTypeTag TYPE_TAG{
        "tessik::geometry::resource::ExecutionAccount"};

    Inner(const Limits& account_limits, std::shared_ptr<Pool> share_pool, std::uint64_t share,
          Controls controls = {})
        : limits(account_limits), pool(std::move(share_pool)), pool_share(share),
          cancel_flag(std::move(controls.cancel_flag)), created(Clock::now()),
          deadline(deadline_after(created, controls.time_budget_ms)) {}
    Inner(const Inner&) = delete;
    Inner& operator=(const Inner&) = delete;
    ~Inner() override {
        if (pool) pool->give_back(pool_share);
    }

    const core::execution_owner::AccountTypeTag& concrete_type() const noexcept override {
        return TYPE_TAG;
    }

    const Limits limits;
    mutable core::sync::Mutex mutex;
    // Guarded by `mutex`.
    std::array<std::uint64_t, COUNTED_DIMENSIONS> used{};
    std::uint64_t live_peak = 0;
    std::optional<ProgramStop> stop;
    // Whether `stop` holds a stop: set, under `mutex`, whenever it is; read without it by the
    // checks, which then need the mutex only once there is something to report.
    std::atomic<bool> stop_recorded{false};
    // Set by the owner; turned into a recorded `Cancelled` at the next check.
    std::atomic<bool> cancelled{false};
    const std::shared_ptr<Pool> pool;
    const std::uint64_t pool_share = 0;
    // The owner's shared cancellation flag, if any.
    const std::shared_ptr<const std::atomic<bool>> cancel_flag;
    const Clock::time_point created;
    // None without a time budget, or with one too large to end before the clock does.
    const std::optional<Clock::time_point> deadline;
    static constexpr std::uint32_t CHECKS_PER_CLOCK_READ = 64;
    // Checks left before the clock is read again.
    std::atomic<std::uint32_t> clock_countdown{0};

    static std::optional<Clock::time_point> deadline_after(Clock::time_point start,
                                                           std::optional<std::uint64_t> ms) {
        if (!ms) return std::nullopt;
        const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(
                              Clock::time_point::max() - start)
                              .count();
        if (room <= 0 || *ms >= static_cast<std::uint64_t>(room)) return std::nullopt;
        return start + std::chrono::milliseconds(static_cast<std::int64_t>(*ms));
    }

    // With `mutex` held: the recorded stop, after turning a set cancellation mark (the account's
    // own or the owner's flag) or a spent time budget into one.
    const std::optional<ProgramStop>& recorded_locked() {
        if (stop) return stop;
        if (is_cancelled()) {
            record_locked(ProgramStop::cancelled());
        } else if (Clock::time_point now; time_spent(now)) {
            record_time_stop_locked(now);
        }
        return stop;
    }

    // With `mutex` held.
    void record_locked(ProgramStop recorded) {
        stop = std::move(recorded);
        stop_recorded.store(true, std::memory_order_release);
    }

    // With `mutex` held: the time budget found spent at `now`, unless a stop came first.
    const std::optional<ProgramStop>& record_time_stop_locked(Clock::time_point now) {
        if (stop) return stop;
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - created).count();
        record_locked(ProgramStop::refused(
            {Dimension::Time, static_cast<std::uint64_t>(spent), 0, RefusalReason::Limit}));
        return stop;
    }

    bool is_cancelled() const {
        return cancelled.load(std::memory_order_acquire) ||
               (cancel_flag && cancel_flag->load(std::memory_order_acquire));
    }

    // Whether this check reads the clock. Reading it at every check was the account's main cost;
    // a budget of seconds needs no finer grain than every few dozen checks. The first check
    // reads it. Each check counts once, whichever thread makes it.
    bool clock_due() {
        std::uint32_t left = clock_countdown.load(std::memory_order_relaxed);
        for (;;) {
            const std::uint32_t next = left == 0 ? CHECKS_PER_CLOCK_READ - 1 : left - 1;
            if (clock_countdown.compare_exchange_weak(left, next, std::memory_order_relaxed))
                return left == 0;
        }
    }

    // Whether this check finds the time budget spent; the clock, when read, is read into `now`.
    bool time_spent(Clock::time_point& now) {
        if (!deadline || !clock_due()) return false;
        now = Clock::now();
        return now >= *deadline;
    }

    enum class Check : std::uint8_t { Quiet, Locked, PastDeadline };
    // A check without the mutex, as `recorded_locked` would make it: `Quiet` when there is
    // nothing to record or report (most checks), `PastDeadline` when the clock it read at `now`
    // is past the deadline, else `Locked`, for `recorded_locked` to answer.
    Check check_unlocked(Clock::time_point& now) {
        if (stop_recorded.load(std::memory_order_acquire) || is_cancelled()) return Check::Locked;
        return time_spent(now) ? Check::PastDeadline : Check::Quiet;
    }
};

// The library's own view of a handle's shared account.
struct Access {
    static Inner* inner(const ExecutionAccount& account) { return account.inner_.get(); }
    static const std::shared_ptr<Inner>& shared(const ExecutionAccount& account) {
        return account.inner_;
    }
    static ExecutionAccount wrap(std::shared_ptr<Inner> inner) {
        return ExecutionAccount(std::move(inner));
    }
};

} // namespace detail

namespace {

using detail::Access;
using detail::Inner;

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// CURRENT: none = inactive; a value = active with that (possibly empty) account.
thread_local std::optional<ExecutionAccount> CURRENT;
thread_local std::optional<core::SourceStopHandle> SOURCE_STOP;
// TERMINAL: none = closed; a value = open, holding the first stop met (or none yet).
thread_local std::optional<std::optional<ProgramStop>> TERMINAL;

// The thread's advance: the account that paid it, held weakly so that an account gone (its pool
// share returned) is never matched again, and the units not drawn yet.
struct Advance {
    std::weak_ptr<Inner> account;
    std::uint64_t units = 0;
};
thread_local Advance ADVANCE;

std::optional<ProgramStop> chain_stop(const core::SourceStopHandle& handle) {
    if (auto chain = handle.check_chain(); !chain) return chain.error();
    return std::nullopt;
}

} // namespace

bool Pool::take(std::uint64_t amount) {
    core::sync::Lock lock(mutex_);
    if (amount > capacity_ || used_ > capacity_ - amount) return false;
    used_ += amount;
    return true;
}

void Pool::give_back(std::uint64_t amount) {
    core::sync::Lock lock(mutex_);
    used_ = amount > used_ ? 0 : used_ - amount;
}

std::uint64_t Pool::used() const {
    core::sync::Lock lock(mutex_);
    return used_;
}

ExecutionAccount ExecutionAccount::create(const Limits& limits) {
    return ExecutionAccount(std::make_shared<Inner>(limits, nullptr, 0));
}

ExecutionAccount ExecutionAccount::create(const Limits& limits, Controls controls) {
    return ExecutionAccount(std::make_shared<Inner>(limits, nullptr, 0, std::move(controls)));
}

ExecutionAccount ExecutionAccount::create(const Limits& limits, std::shared_ptr<Pool> pool,
                                          std::uint64_t share) {
    return ExecutionAccount(std::make_shared<Inner>(limits, std::move(pool), share));
}

std::expected<Reservation, ProgramStop> ExecutionAccount::prepare(const Demand& demand) const {
    if (!inner_) return Reservation();
    Inner& account = *inner_;
    std::optional<ProgramStop> recorded;
    {
        core::sync::Lock lock(account.mutex);
        recorded = account.recorded_locked();
    }
    if (recorded) return std::unexpected(stop(*recorded));

    const auto amounts = demand.amounts();
    std::optional<ProgramStop> refusal;
    {
        core::sync::Lock lock(account.mutex);
        if (account.recorded_locked()) {
            recorded = account.stop;
        } else {
            for (std::size_t d = 0; d < COUNTED_DIMENSIONS && !refusal; ++d) {
                const std::uint64_t used = account.used[d];
                const auto& limit = account.limits.limit[d];
                RefusalReason reason;
                if (amounts[d] > U64_MAX - used) {
                    reason = RefusalReason::Overflow;
                } else if (limit && used + amounts[d] > *limit) {
                    reason = RefusalReason::Limit;
                } else {
                    continue;
                }
                const std::uint64_t ceiling = limit.value_or(U64_MAX);
                refusal = ProgramStop::refused({static_cast<Dimension>(d), amounts[d],
                                                ceiling > used ? ceiling - used : 0, reason});
                account.record_locked(*refusal);
            }
            if (!refusal) {
                for (std::size_t d = 0; d < COUNTED_DIMENSIONS; ++d) account.used[d] += amounts[d];
                const std::uint64_t live =
                    account.used[static_cast<std::size_t>(Dimension::LiveBytes)];
                if (live > account.live_peak) account.live_peak = live;
            }
        }
    }
    if (recorded) return std::unexpected(stop(*recorded));
    if (refusal) return std::unexpected(stop(*refusal));
    return Reservation(*this, demand.live_bytes);
}

void ExecutionAccount::cancel() const {
    if (inner_) inner_->cancelled.store(true, std::memory_order_release);
}

detail::Usage ExecutionAccount::usage() const {
    detail::Usage out;
    if (!inner_) return out;
    core::sync::Lock lock(inner_->mutex);
    out.used = inner_->used;
    out.live_peak = inner_->live_peak;
    out.stop = inner_->stop;
    return out;
}

std::uint64_t ExecutionAccount::used(Dimension dimension) const {
    const auto d = static_cast<std::size_t>(dimension);
    return d < COUNTED_DIMENSIONS ? usage().used[d] : 0;
}

ExecutionAccount::Restore::Restore(ExecutionAccount account) : saved_(std::move(CURRENT)) {
    CURRENT.emplace(std::move(account));
}

ExecutionAccount::Restore::~Restore() {
    CURRENT = std::move(saved_);
}

Reservation::Reservation(Reservation&& other) noexcept
    : account_(std::move(other.account_)), live_bytes_(std::exchange(other.live_bytes_, 0)) {
    other.account_ = ExecutionAccount();
}

Reservation& Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        release();
        account_ = std::exchange(other.account_, ExecutionAccount());
        live_bytes_ = std::exchange(other.live_bytes_, 0);
    }
    return *this;
}

Reservation::~Reservation() {
    release();
}

void Reservation::release() {
    if (account_.inner_ && live_bytes_ != 0) {
        Inner& account = *account_.inner_;
        core::sync::Lock lock(account.mutex);
        auto& live = account.used[static_cast<std::size_t>(Dimension::LiveBytes)];
        live = live_bytes_ > live ? 0 : live - live_bytes_;
    }
    live_bytes_ = 0;
    account_ = ExecutionAccount();
}

void Reservation::commit() {
    live_bytes_ = 0;
    account_ = ExecutionAccount();
}

ProgramStop stop(ProgramStop failure) {
    if (SOURCE_STOP) {
        if (auto earlier = chain_stop(*SOURCE_STOP)) failure = *earlier;
    }
    if (CURRENT && !CURRENT->empty()) {
        Inner& account = *Access::inner(*CURRENT);
        core::sync::Lock lock(account.mutex);
        if (!account.stop) account.record_locked(failure);
        failure = *account.stop;
    }
    if (SOURCE_STOP) {
        ProgramStop in_force = SOURCE_STOP->stop(std::move(failure));
        if (TERMINAL) *TERMINAL = in_force;
        return in_force;
    }
    if (!TERMINAL) return failure;
    if (*TERMINAL) return **TERMINAL;
    *TERMINAL = failure;
    return failure;
}

std::optional<ProgramStop> check_current() {
    if (SOURCE_STOP) {
        const auto& epoch = SOURCE_STOP->epoch();
        if (epoch && (epoch->parent || epoch->stopped.load(std::memory_order_acquire))) {
            if (auto chained = chain_stop(*SOURCE_STOP)) return stop(*chained);
        }
    }
    if (CURRENT && !CURRENT->empty()) {
        Inner& account = *Access::inner(*CURRENT);
        Inner::Clock::time_point now;
        const Inner::Check check = account.check_unlocked(now);
        if (check != Inner::Check::Quiet) {
            std::optional<ProgramStop> recorded;
            {
                core::sync::Lock lock(account.mutex);
                recorded = check == Inner::Check::PastDeadline
                               ? account.record_time_stop_locked(now)
                               : account.recorded_locked();
            }
            if (recorded) return stop(*recorded);
        }
    }
    if (TERMINAL && *TERMINAL) return **TERMINAL;
    return std::nullopt;
}

bool check_active_stop() {
    return check_current().has_value();
}

bool is_stopped() {
    if (SOURCE_STOP && chain_stop(*SOURCE_STOP)) {
        (void)check_active_stop();
        return true;
    }
    if (!CURRENT) return TERMINAL && TERMINAL->has_value();
    return check_active_stop();
}

bool is_active() {
    return CURRENT.has_value();
}

bool ambient_scope_active() {
    return CURRENT.has_value() || SOURCE_STOP.has_value() || TERMINAL.has_value();
}

std::expected<Reservation, ProgramStop> charge(const Demand& demand) {
    if (auto in_force = check_current()) return std::unexpected(*in_force);
    if (!CURRENT) return Reservation();
    const ExecutionAccount account = *CURRENT;
    auto admitted = account.prepare(demand);
    if (!admitted) return std::unexpected(stop(admitted.error()));
    return admitted;
}

void advance_work(const Reservation& admitted, std::uint64_t units) {
    if (admitted.account().empty()) return;
    ADVANCE = Advance{Access::shared(admitted.account()), units};
}

std::uint64_t draw_advance(std::uint64_t units) {
    if (ADVANCE.units == 0 || !CURRENT || CURRENT->empty()) return 0;
    if (ADVANCE.account.lock().get() != Access::inner(*CURRENT)) return 0;
    const std::uint64_t taken = std::min(units, ADVANCE.units);
    ADVANCE.units -= taken;
    if (ADVANCE.units == 0) ADVANCE = Advance{};
    return taken;
}

TerminalScope::~TerminalScope() {
    if (armed_) TERMINAL.reset();
}

std::optional<TerminalScope> terminal_scope() {
    if (TERMINAL) return std::nullopt;
    TERMINAL.emplace();
    return TerminalScope();
}

SourceStopRestore::SourceStopRestore(core::SourceStopHandle handle)
    : saved_handle_(std::move(SOURCE_STOP)), saved_terminal_(std::move(TERMINAL)) {
    SOURCE_STOP.emplace(std::move(handle));
    TERMINAL.emplace();
}

SourceStopRestore::~SourceStopRestore() {
    SOURCE_STOP = std::move(saved_handle_);
    TERMINAL = std::move(saved_terminal_);
}

DetachedRestore::DetachedRestore()
    : saved_current_(std::move(CURRENT)), saved_handle_(std::move(SOURCE_STOP)),
      saved_terminal_(std::move(TERMINAL)) {
    CURRENT.reset();
    SOURCE_STOP.reset();
    TERMINAL.reset();
}

DetachedRestore::~DetachedRestore() {
    CURRENT = std::move(saved_current_);
    SOURCE_STOP = std::move(saved_handle_);
    TERMINAL = std::move(saved_terminal_);
}

std::optional<SourceResourceContext> ExecutionAccount::source_context() const {
    if (!inner_) return std::nullopt;
    return SourceResourceContext{inner_, std::nullopt};
}

std::optional<SourceResourceContext> current_source_context() {
    if (!CURRENT) return std::nullopt;
    return CURRENT->source_context();
}

std::expected<ExecutionAccount, ProgramStop>
account_from_source_context(const SourceResourceContext& context) {
    if (context.account) {
        if (Inner* inner = core::execution_owner::account_as<Inner>(*context.account))
            return Access::wrap(std::shared_ptr<Inner>(context.account, inner));
    }
    return std::unexpected(stop(
        ProgramStop::refused({Dimension::Coverage, 0, 0, RefusalReason::UnsupportedCoverage})));
}

} // namespace tessik::geometry::resource
