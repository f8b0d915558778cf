#include "element_session.hpp"

#include <utility>
#include <vector>

#include "tessik/geometry/kernel/budget/state.hpp"

namespace tessik::processing::element {

namespace resource = geometry::resource;
using core::ExecutionIdentity;
using core::ExecutionLease;
using core::ExecutionLeaseError;
using core::ProgramStop;

namespace {

// The capabilities of one running epoch: nested sessions on the same thread lease from them.
struct ActiveOwner {
    core::ExecutionChildCapability router_side;
    core::ExecutionChildCapability decoder_side;
};

// Newest last. Only its own thread touches it; an epoch's entry lives exactly as long as the
// epoch's work.
thread_local std::vector<ActiveOwner> ACTIVE_OWNERS;

class ActiveScope {
public:
    explicit ActiveScope(ActiveOwner owner) : depth_(ACTIVE_OWNERS.size()) {
        ACTIVE_OWNERS.push_back(std::move(owner));
    }
    ActiveScope(const ActiveScope&) = delete;
    ActiveScope& operator=(const ActiveScope&) = delete;
    ~ActiveScope() {
        ACTIVE_OWNERS.erase(ACTIVE_OWNERS.begin() + static_cast<std::ptrdiff_t>(depth_),
                            ACTIVE_OWNERS.end());
    }

private:
    std::size_t depth_;
};

// A lease from the newest open epoch whose capability on this side owns `identity`; none when no
// epoch does. Any refusal other than "not this owner" is an error.
template <class Side>
std::expected<std::optional<ExecutionLease>, SessionError>
inherited_half(ExecutionIdentity identity, Side side) {
    for (auto it = ACTIVE_OWNERS.rbegin(); it != ACTIVE_OWNERS.rend(); ++it) {
        auto lease = side(*it).try_lease(identity);
        if (lease) return std::optional<ExecutionLease>(std::move(*lease));
        if (lease.error() != ExecutionLeaseError::ForeignOwner)
            return std::unexpected(SessionError::WrongOwner);
    }
    return std::optional<ExecutionLease>();
}

struct ProductOwner {
    ExecutionLease router_side;
    ExecutionLease decoder_side;
};

// The owner of a session: the leases inherited from an enclosing epoch on this thread where there
// is one, fresh exclusive leases for the sides that have none.
std::expected<ProductOwner, SessionError> take_owner(core::EntityDecoder& decoder,
                                                    geometry::GeometryRouter& router) {
    auto router_side = inherited_half(router.execution_owner().identity(),
                                      [](ActiveOwner& o) -> auto& { return o.router_side; });
    if (!router_side) return std::unexpected(router_side.error());
    auto decoder_side = inherited_half(decoder.execution_owner().identity(),
                                       [](ActiveOwner& o) -> auto& { return o.decoder_side; });
    if (!decoder_side) return std::unexpected(decoder_side.error());
    if (!*router_side) {
        auto fresh = router.execution_owner().try_lease();
        if (!fresh) return std::unexpected(SessionError::LeaseUnavailable);
        router_side->emplace(std::move(*fresh));
    }
    if (!*decoder_side) {
        auto fresh = decoder.try_execution_lease();
        if (!fresh) return std::unexpected(SessionError::LeaseUnavailable);
        decoder_side->emplace(std::move(*fresh));
    }
    return ProductOwner{std::move(**router_side), std::move(**decoder_side)};
}

// The account and stop chain of a source that the decoder publishes (auxiliary work borrowing
// the decoder of a running product): the session then runs inside them.
struct SourceResources {
    resource::ExecutionAccount account;
    core::SourceStopHandle stop;
};

std::expected<std::optional<SourceResources>, ProgramStop>
borrowed_source(const core::EntityDecoder& decoder) {
    auto lease = decoder.try_source_execution_lease();
    if (!lease || !*lease) return std::optional<SourceResources>();
    auto context = (*lease)->source_resource_context();
    auto handle = (*lease)->source_stop_handle();
    if (!context || !*context || !handle || !*handle) return std::optional<SourceResources>();
    auto account = resource::account_from_source_context(**context);
    if (!account) return std::unexpected(account.error());
    return std::optional<SourceResources>(SourceResources{std::move(*account), **handle});
}

// One epoch under the session's owner, the account already chosen (`install` none: the thread's
// current account stays in force).
SessionResult run_epoch(core::EntityDecoder& decoder, geometry::GeometryRouter& router,
                        const std::optional<resource::ExecutionAccount>& install,
                        core::worker_pool::FunctionRef<void()> work) {
    auto owner = take_owner(decoder, router);
    if (!owner) return std::unexpected(owner.error());
    if (!owner->router_side.validate(router.execution_owner().identity()) ||
        !owner->decoder_side.validate(decoder.execution_owner().identity()))
        return std::unexpected(SessionError::WrongOwner);

    auto router_work =
        owner->router_side.begin_synchronous_work(router.execution_owner().identity());
    auto decoder_work =
        owner->decoder_side.begin_synchronous_work(decoder.execution_owner().identity());
    if (!router_work || !decoder_work) return std::unexpected(SessionError::WrongOwner);

    std::optional<ProgramStop> stop;
    {
        // In the order accounts expect: the source's stop chain (which opens the terminal slot),
        // the account, and a check for a stop before the work begins.
        const std::optional<resource::SourceResourceContext> context =
            install ? install->source_context() : resource::current_source_context();
        const core::ExecutionSourceScope source =
            decoder_work->source_borrow_scope_with_resources(context);
        const resource::SourceStopRestore stop_chain{core::SourceStopHandle(source.epoch())};
        const auto terminal = resource::terminal_scope();
        std::optional<resource::ExecutionAccount::Restore> current;
        if (install) current.emplace(*install);
        stop = resource::check_current();
        if (!stop) {
            const ActiveScope active(
                ActiveOwner{router_work->child_capability(), decoder_work->child_capability()});
            geometry::kernel::budget::state::ElementState element_budget;
            const auto poll = geometry::kernel::budget::state::PollScope::enter(element_budget);
            work();
            stop = resource::check_current();
        }
    }

    const bool decoder_committed =
        std::move(*decoder_work).commit(decoder.execution_owner().identity()).has_value();
    const bool router_committed =
        std::move(*router_work).commit(router.execution_owner().identity()).has_value();
    if (!decoder_committed || !router_committed ||
        !owner->router_side.validate(router.execution_owner().identity()) ||
        !owner->decoder_side.validate(decoder.execution_owner().identity()))
        return std::unexpected(SessionError::WrongOwner);
    // The enclosing scope of the thread, if any, learns of the stop too.
    if (stop) stop = resource::stop(std::move(*stop));
    return stop;
}

} // namespace

ProductAccount ProductAccount::from_budgets(const ProductBudgets& budgets,
                                            std::shared_ptr<const std::atomic<bool>> cancel) {
    ProductAccount out;
    const auto set = [&](core::Dimension dimension, const std::optional<std::uint64_t>& limit) {
        if (limit) out.limits.with(dimension, *limit);
    };
    set(core::Dimension::Work, budgets.work);
    set(core::Dimension::CopyBytes, budgets.copy_bytes);
    set(core::Dimension::OutputBytes, budgets.output_bytes);
    set(core::Dimension::Occurrences, budgets.occurrences);
    set(core::Dimension::LiveBytes, budgets.live_bytes);
    out.controls.cancel_flag = std::move(cancel);
    out.controls.time_budget_ms = budgets.time_ms;
    return out;
}

resource::ExecutionAccount ProductAccount::create() const {
    return resource::ExecutionAccount::create(limits, controls);
}

std::string_view session_error_message(SessionError error) {
    switch (error) {
    case SessionError::LeaseUnavailable:
        return "element session: the decoder or the router is leased to other work";
    case SessionError::WrongOwner:
        return "element session: the decoder or the router changed owner during the work";
    }
    return "element session failed";
}

SessionResult run_session(core::EntityDecoder& decoder, geometry::GeometryRouter& router,
                          const ProductAccount& account,
                          core::worker_pool::FunctionRef<void()> work) {
    // A stop already pending here ends the session before any work.
    if (auto pending = resource::check_current()) return std::optional<ProgramStop>(*pending);

    auto borrowed = borrowed_source(decoder);
    if (!borrowed) return std::optional<ProgramStop>(resource::stop(borrowed.error()));
    if (*borrowed) {
        const resource::SourceStopRestore stop_chain((*borrowed)->stop);
        const auto terminal = resource::terminal_scope();
        const resource::ExecutionAccount::Restore current((*borrowed)->account);
        if (auto pending = resource::check_current()) return std::optional<ProgramStop>(*pending);
        return run_epoch(decoder, router, std::nullopt, work);
    }
    // The thread's account, when it has one, stays in force; otherwise the product gets its own.
    if (resource::is_active()) return run_epoch(decoder, router, std::nullopt, work);
    return run_epoch(decoder, router, account.create(), work);
}

std::size_t open_sessions() {
    return ACTIVE_OWNERS.size();
}

} // namespace tessik::processing::element
