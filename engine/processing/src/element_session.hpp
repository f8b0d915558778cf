// An element session runs one product's work as a single epoch of its product owner. It holds
// two execution leases (the job's geometry router and its entity decoder) and, while the work
// runs, installs the product's execution account, its stop chain and a terminal stop slot on
// the thread. Those are the only way budgets and cancellation reach geometry code: it charges
// the ambient account, polls for a stop, and a stop ends the product.
//
// A running epoch's owner is pushed on a per-thread stack. A session opened deeper on the same
// thread therefore borrows its leases rather than taking new ones and shares the outer
// session's account and stop chain, so stopping the inner work stops the outer work as well.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "tessik/core/decoder.hpp"
#include "tessik/core/resource_stop.hpp"
#include "tessik/core/worker_pool.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/router.hpp"
#include "tessik/processing/processor.hpp"

namespace tessik::processing::element {

// The account a product runs under when its thread has none: its limits and what else stops it.
struct ProductAccount {
    geometry::resource::Limits limits;
    geometry::resource::Controls controls;

    // The request's product budgets, stopped also by the run's cancel flag (when there is one).
    static ProductAccount from_budgets(const ProductBudgets& budgets,
                                       std::shared_ptr<const std::atomic<bool>> cancel);
    // A new account; its time budget runs from here.
    geometry::resource::ExecutionAccount create() const;
};

// Why a session could not run its work at all.
enum class SessionError : std::uint8_t {
    // The decoder or the router has an exclusive lease out that the session cannot inherit.
    LeaseUnavailable,
    // A lease refused its owner's identity, or the work could not begin or commit.
    WrongOwner,
};

std::string_view session_error_message(SessionError error);

// How the work of a session ended: the stop that ended it (budget refused, cancelled, or a stop
// already pending when the session began, in which case the work was not run), none when it ran
// to its end.
using SessionResult = std::expected<std::optional<core::ProgramStop>, SessionError>;

// Runs `work` as one element session on `decoder` and `router`. The thread's account stays in
// force when it has one (an enclosing session's, or the caller's); otherwise a new account is
// made from `account` for this session alone. The kernel's element budget is fresh for the
// session. A stop that ended the work is recorded in the thread's enclosing scope as well, and the
// caller discards what the work produced.
SessionResult run_session(core::EntityDecoder& decoder, geometry::GeometryRouter& router,
                          const ProductAccount& account, core::worker_pool::FunctionRef<void()> work);

// The number of sessions open on this thread.
std::size_t open_sessions();

} // namespace tessik::processing::element
