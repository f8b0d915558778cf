// Execution accounts and a thread's ambient resource scope.
//
// An account caps the work and memory one source of work (one product's geometry) may use. Deep
// geometry code is not handed the account, so it needs no extra parameter: it charges its thread's
// ambient account with `charge` and polls `check_current` for a stop. A stop is a refused demand or
// a cancellation. It sticks once recorded, so every later charge and check in that scope reports
// the same stop, which callers return as `Error::Stopped`.
//
// A thread's ambient state has three layers. Guards install each one for a limited stretch of code
// and restore the previous state on exit:
//   CURRENT      the account in effect (inactive, or active with a possibly empty account);
//   SOURCE_STOP  the stop chain of the source, shared with the sources enclosing it;
//   TERMINAL     while open, remembers the earliest stop seen in its scope, even with no
//                account installed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "tessik/core/execution_owner.hpp"
#include "tessik/core/resource_stop.hpp"
#include "tessik/core/sync.hpp"

namespace tessik::geometry::resource {

using core::Dimension;
using core::ProgramStop;
using core::RefusalReason;
using core::ResourceFailure;
using core::execution_owner::SourceResourceContext;

// The five dimensions an account counts, in the order admission checks them.
inline constexpr std::size_t COUNTED_DIMENSIONS = 5;

// What one operation asks for. All zeros is valid and only checks for a stop.
struct Demand {
    // Abstract work units (the storage helpers count one per element or per 4 bytes).
    std::uint64_t work = 0;
    std::uint64_t copy_bytes = 0;
    std::uint64_t output_bytes = 0;
    // Counted occurrences, such as mapped-item instances.
    std::uint64_t occurrences = 0;
    // Bytes that stay allocated while the resulting `Reservation` lives.
    std::uint64_t live_bytes = 0;

    // The amounts in dimension order (Work, CopyBytes, OutputBytes, Occurrences, LiveBytes).
    std::array<std::uint64_t, COUNTED_DIMENSIONS> amounts() const {
        return {work, copy_bytes, output_bytes, occurrences, live_bytes};
    }
    bool operator==(const Demand&) const = default;
};

// One optional limit per counted dimension, in dimension order; absent = unlimited.
struct Limits {
    std::array<std::optional<std::uint64_t>, COUNTED_DIMENSIONS> limit{};

    static Limits unlimited() { return {}; }
    Limits& with(Dimension dimension, std::uint64_t value) {
        limit[static_cast<std::size_t>(dimension)] = value;
        return *this;
    }
};

// What stops an account besides its limits. Both are tested wherever the account is asked for
// its stop (every `check_current`, `charge` and `prepare` under it), so they take effect at the
// next such check of the work, not inside a step that makes none.
struct Controls {
    // Shared with the account's owner: once it is set the account stops with "execution
    // cancelled", as if `cancel` had been called.
    std::shared_ptr<const std::atomic<bool>> cancel_flag;
    // Wall-clock milliseconds from the account's creation. Past them the account refuses with
    // dimension `Time`, reason `Limit`, the milliseconds spent as `requested` and 0 remaining.
    // Absent: no time budget; 0: stopped at the first check.
    std::optional<std::uint64_t> time_budget_ms;
};

// A byte pool shared by several accounts. An account's share is returned to the pool when the
// last handle to the account goes.
class Pool {
public:
    explicit Pool(std::uint64_t capacity) : capacity_(capacity) {}
    // Takes `amount` when it fits beside what is taken; false (nothing taken) otherwise.
    bool take(std::uint64_t amount);
    // Gives `amount` back, never below zero.
    void give_back(std::uint64_t amount);
    std::uint64_t used() const;
    std::uint64_t capacity() const { return capacity_; }

private:
    mutable core::sync::Mutex mutex_;
    std::uint64_t capacity_ = 0;
    std::uint64_t used_ = 0;
};

class Reservation;
class ExecutionAccount;

namespace detail {
struct Inner;
struct Access;
// A snapshot of an account's bookkeeping.
struct Usage {
    std::array<std::uint64_t, COUNTED_DIMENSIONS> used{};
    std::uint64_t live_peak = 0;
    std::optional<ProgramStop> stop;
};
} // namespace detail

// Shared-ownership handle to an account. The empty handle does no bookkeeping: it grants every
// demand and records nothing. Copying shares the underlying account.
class ExecutionAccount {
public:
    // The empty handle.
    ExecutionAccount() = default;
    // A new account with `limits`; with a pool share, `share` bytes already taken from `pool`
    // (returned to it when the last handle goes).
    static ExecutionAccount create(const Limits& limits);
    static ExecutionAccount create(const Limits& limits, Controls controls);
    static ExecutionAccount create(const Limits& limits, std::shared_ptr<Pool> pool,
                                   std::uint64_t share);

    bool empty() const { return inner_ == nullptr; }

    // Admits `demand` against this account alone, or refuses it with the stop in force. A
    // refusal adds nothing in any dimension and is recorded in the account and every installed
    // ambient layer.
    std::expected<Reservation, ProgramStop> prepare(const Demand& demand) const;

    // Sets the cancellation mark: the next check or charge on the account stops with
    // "execution cancelled". Nothing happens for an empty handle.
    void cancel() const;

    // The account as the opaque value a source's work carries; none for the empty handle.
    std::optional<SourceResourceContext> source_context() const;

    // The used amounts, live-bytes peak and recorded stop; all zero and none when empty.
    detail::Usage usage() const;
    std::uint64_t used(Dimension dimension) const;

    // Installs the account as the active CURRENT for as long as the guard lives.
    class Restore;

    // Runs `body` with the account installed as the active CURRENT.
    template <class F>
    decltype(auto) source_scope(F&& body) const;

    bool operator==(const ExecutionAccount& other) const { return inner_ == other.inner_; }

private:
    friend class Reservation;
    friend struct detail::Access;

    explicit ExecutionAccount(std::shared_ptr<detail::Inner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<detail::Inner> inner_;
};

class ExecutionAccount::Restore {
public:
    explicit Restore(ExecutionAccount account);
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;
    ~Restore();

private:
    std::optional<ExecutionAccount> saved_;
};

template <class F>
decltype(auto) ExecutionAccount::source_scope(F&& body) const {
    Restore restore(*this);
    return std::forward<F>(body)();
}

// What an admitted demand holds: the account that admitted it (empty when none) and the live
// bytes it keeps counted. Destroying it returns those live bytes (never below zero); the other
// four dimensions are cumulative.
class Reservation {
public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation();

    const ExecutionAccount& account() const { return account_; }
    std::uint64_t live_bytes() const { return live_bytes_; }
    // Returns the live bytes now instead of at destruction.
    void release();
    // Keeps the live bytes counted for as long as the account lives: for storage that outlives
    // the reservation's holder (a mesh handed on, a cache entry).
    void commit();

private:
    friend class ExecutionAccount;
    Reservation(ExecutionAccount account, std::uint64_t live_bytes)
        : account_(std::move(account)), live_bytes_(live_bytes) {}

    ExecutionAccount account_;
    std::uint64_t live_bytes_ = 0;
};

// Charges the ambient account: the stop in force is returned first; with CURRENT inactive the
// demand is admitted with an empty reservation.
std::expected<Reservation, ProgramStop> charge(const Demand& demand);
// Work charged ahead of the step that does it (a step's whole budget charged before its input is
// read, so that an account which cannot afford it refuses at once). `advance_work` keeps the
// admitted units as the thread's advance for the account that admitted them, replacing any
// earlier advance; `draw_advance` takes up to `units` of it while that account is CURRENT and
// returns what it took, so the step charges only the rest and the work is charged once.
void advance_work(const Reservation& admitted, std::uint64_t units);
std::uint64_t draw_advance(std::uint64_t units);
// The stop in force for this thread: the source chain's, then the current account's, then the
// open terminal slot's.
std::optional<ProgramStop> check_current();
// Whether `check_current` finds a stop.
bool check_active_stop();
// Whether the current work is stopped.
bool is_stopped();
// Whether CURRENT is active.
bool is_active();
// Whether any layer is in force: CURRENT active, a SOURCE_STOP installed or TERMINAL open.
bool ambient_scope_active();
// Records `failure` in every installed layer; the answer is the stop in force afterwards (the
// first one recorded wins).
ProgramStop stop(ProgramStop failure);

// The open terminal slot; destroying it closes the slot and discards any stop kept in it.
class TerminalScope {
public:
    TerminalScope(TerminalScope&& other) noexcept : armed_(std::exchange(other.armed_, false)) {}
    TerminalScope& operator=(TerminalScope&&) = delete;
    TerminalScope(const TerminalScope&) = delete;
    TerminalScope& operator=(const TerminalScope&) = delete;
    ~TerminalScope();

private:
    friend std::optional<TerminalScope> terminal_scope();
    TerminalScope() = default;
    bool armed_ = true;
};

// Opens the terminal slot when it is closed; none (nothing changed) when it is already open.
[[nodiscard]] std::optional<TerminalScope> terminal_scope();

// Installs `handle` as SOURCE_STOP and opens TERMINAL without a stop while the guard lives; puts
// back the previous handle and terminal state.
class SourceStopRestore {
public:
    explicit SourceStopRestore(core::SourceStopHandle handle);
    SourceStopRestore(const SourceStopRestore&) = delete;
    SourceStopRestore& operator=(const SourceStopRestore&) = delete;
    ~SourceStopRestore();

private:
    std::optional<core::SourceStopHandle> saved_handle_;
    std::optional<std::optional<ProgramStop>> saved_terminal_;
};

template <class F>
decltype(auto) with_source_stop(core::SourceStopHandle handle, F&& body) {
    SourceStopRestore restore(std::move(handle));
    return std::forward<F>(body)();
}

// Clears all three layers while the guard lives (work handed to the parallel task pool is neither
// charged to nor stopped through the caller's scope); puts all three back.
class DetachedRestore {
public:
    DetachedRestore();
    DetachedRestore(const DetachedRestore&) = delete;
    DetachedRestore& operator=(const DetachedRestore&) = delete;
    ~DetachedRestore();

private:
    std::optional<ExecutionAccount> saved_current_;
    std::optional<core::SourceStopHandle> saved_handle_;
    std::optional<std::optional<ProgramStop>> saved_terminal_;
};

template <class F>
decltype(auto) detached(F&& body) {
    DetachedRestore restore;
    return std::forward<F>(body)();
}

// The current non-empty account as an opaque value for the pipeline to keep with the source's
// work; none when CURRENT is inactive or holds an empty account.
std::optional<SourceResourceContext> current_source_context();
// The account a context carries; anything else records and returns the Coverage /
// UnsupportedCoverage refusal (requested 0, remaining 0).
std::expected<ExecutionAccount, ProgramStop>
account_from_source_context(const SourceResourceContext& context);

} // namespace tessik::geometry::resource
