/*
 * Tests the rules by which an owner lends out its state: one exclusive lease at a time, works
 * begun under a lease, child leases tied to a work, and leases borrowed through an open source
 * scope. An identity with a generation links them, and a change of the owner makes older
 * identities stale until a commit adopts the new one. Failures come back as error values, which
 * the tests compare one by one. The stop tests follow a stop reason through nested works. Some
 * tests reach into the owner's state to set up situations that the public calls do not produce.
 */
#include "tessik/core/execution_owner.hpp"

#include <optional>
#include <thread>

#include <gtest/gtest.h>

using namespace tessik::core;
using execution_owner::LeaseResult;
using execution_owner::next_execution_id;
using execution_owner::SourceResourceContext;

namespace {

// Runs `body` on a second thread and returns what it returned.
template <class F>
auto on_other_thread(F body) {
    // An optional is used because the result may have no default constructor, as is the case for
    // std::expected of such a type.
    std::optional<decltype(body())> out;
    std::thread t([&] { out.emplace(body()); });
    // The join comes before the read, so the result and everything the body wrote through
    // references is visible to the caller without further locking.
    t.join();
    return std::move(*out);
}

// An account that can be recognised again behind the base class: account_as is given the type, and
// the override returns the tag that belongs to it.
struct CountingAccount final : execution_owner::AllocationAccount {
    static constexpr execution_owner::AccountTypeTag TYPE_TAG{"CountingAccount"};
    const execution_owner::AccountTypeTag& concrete_type() const noexcept override {
        return TYPE_TAG;
    }
    // A plain int is enough, since the other thread writes it and the test reads it only after the
    // join.
    int charged = 0;
};

// Exists only to be asked for when the account is of another type, so that a downcast which
// accepts everything is noticed.
struct OtherAccount final : execution_owner::AllocationAccount {
    static constexpr execution_owner::AccountTypeTag TYPE_TAG{"OtherAccount"};
    const execution_owner::AccountTypeTag& concrete_type() const noexcept override {
        return TYPE_TAG;
    }
};

// An owner with its exclusive lease and one work begun at the owner's identity.
struct WorkRun : ::testing::Test {
    // The order of the members matters: the lease is made from the owner and the work from the
    // lease, and destruction runs the other way, so the work ends first and the owner goes last.
    ExecutionOwner owner;
    // value() throws if the lease is refused, so a test on this fixture does not start with a
    // half-built state.
    ExecutionLease lease{owner.try_lease().value()};
    ExecutionWork work{lease.begin_synchronous_work(owner.identity()).value()};
};

using ExecutionChildLeaseInWork = WorkRun;
using ExecutionSourceBorrowInWork = WorkRun;
using ExecutionStopInWork = WorkRun;

TEST(ExecutionLease, SecondLeaseIsBusyUntilTheFirstIsDropped) {
    ExecutionOwner owner;
    // Drawing an id here gives the reference. If it is 10, the two attempts take 11 and 12 and the
    // next draw gives 13. The ids are not counted per owner, so no other thread may draw any
    // meanwhile.
    const std::uint64_t before = next_execution_id();
    // The lease is moved out of a temporary that dies at the end of this statement. The moved-from
    // object must not free the slot, or the second attempt would succeed.
    std::optional<ExecutionLease> first(*owner.try_lease());
    auto second = owner.try_lease();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), ExecutionLeaseError::Busy);
    // Each attempt, refused or not, drew one id.
    EXPECT_EQ(next_execution_id(), before + 3);
    EXPECT_EQ(first->identity(), owner.identity());
    EXPECT_TRUE(first->is_exclusive());
    // Destroying the lease is what frees the slot; there is no separate call for it.
    first.reset();
    EXPECT_TRUE(owner.try_lease().has_value());
}

TEST(ExecutionLease, ChangeMakesLeaseStaleUntilCommitAdoptsTheNewIdentity) {
    ExecutionOwner owner;
    auto lease = owner.try_lease();
    ASSERT_TRUE(lease.has_value());
    // A copy of the identity from before the change, kept to compare both generations later.
    const ExecutionIdentity i0 = owner.identity();
    auto work = lease->begin_synchronous_work(i0);
    ASSERT_TRUE(work.has_value());

    owner.changed();
    const ExecutionIdentity i1 = owner.identity();
    EXPECT_EQ(i1.generation, i0.generation + 1);
    // The old identity fails because the owner has moved on, the new one because the lease has not
    // adopted it yet. Until the commit there is no identity with which this lease validates.
    EXPECT_EQ(lease->validate(i0).error(), ExecutionLeaseError::Stale);
    EXPECT_EQ(lease->validate(i1).error(), ExecutionLeaseError::Stale);
    EXPECT_EQ(lease->begin_synchronous_work(i0).error(), ExecutionLeaseError::Stale);

    // The commit takes the work as an rvalue and so uses it up. Given the owner's current
    // identity, it succeeds although the work began under the older one, and it brings the lease
    // up to date.
    EXPECT_TRUE(std::move(*work).commit(i1).has_value());
    EXPECT_EQ(lease->identity(), i1);
    EXPECT_TRUE(lease->validate(i1).has_value());
}

TEST(ExecutionLease, CommitWithAnIdentityThatIsNotCurrentIsStale) {
    ExecutionOwner owner;
    auto lease = owner.try_lease();
    ASSERT_TRUE(lease.has_value());
    const ExecutionIdentity i0 = owner.identity();
    auto work = lease->begin_synchronous_work(i0);
    ASSERT_TRUE(work.has_value());
    // Taken before the commit, since it is the means to ask afterwards whether the work's epoch
    // still lives.
    auto capability = work->child_capability();
    owner.changed();
    // The identity matches the one the lease holds, but the owner is already one generation
    // further. The commit compares with the owner, so it refuses and leaves the lease as it was.
    EXPECT_EQ(std::move(*work).commit(i0).error(), ExecutionLeaseError::Stale);
    EXPECT_EQ(lease->identity(), i0);
    // The refused commit ended the work's epoch all the same.
    EXPECT_EQ(capability.try_lease(owner.identity()).error(), ExecutionLeaseError::Inactive);
}

TEST(ExecutionLease, CacheRevisionDoesNotMakeLeasesStale) {
    ExecutionOwner owner;
    auto lease = owner.try_lease();
    ASSERT_TRUE(lease.has_value());
    // The cache has a counter of its own, apart from the generation in the identity. That is why a
    // lease stays valid when only the cache changes.
    owner.cache_changed();
    EXPECT_EQ(owner.cache_revision(), 1u);
    EXPECT_TRUE(lease->validate(owner.identity()).has_value());
}

TEST(ExecutionLease, ForeignIdentityIsRefused) {
    ExecutionOwner owner;
    ExecutionOwner other;
    auto lease = owner.try_lease();
    ASSERT_TRUE(lease.has_value());
    // An identity from another owner is told apart from an outdated one: the error is
    // ForeignOwner, not Stale.
    EXPECT_EQ(lease->validate(other.identity()).error(), ExecutionLeaseError::ForeignOwner);
    auto work = lease->begin_synchronous_work(owner.identity());
    ASSERT_TRUE(work.has_value());
    EXPECT_EQ(std::move(*work).commit(other.identity()).error(), ExecutionLeaseError::ForeignOwner);
}

TEST(ExecutionLease, DroppedOwnerFailsValidateAndCommit) {
    // Held in an optional so that the owner can be destroyed while its lease, work and capability
    // are still there.
    std::optional<ExecutionOwner> owner(std::in_place);
    // Copied now, because there is no owner left to ask after the reset.
    const ExecutionIdentity id = owner->identity();
    auto lease = owner->try_lease();
    ASSERT_TRUE(lease.has_value());
    auto work = lease->begin_synchronous_work(id);
    ASSERT_TRUE(work.has_value());
    auto capability = work->child_capability();
    owner.reset();
    // All three ways in must report the missing owner. The commit comes last because it uses up
    // the work.
    EXPECT_EQ(lease->validate(id).error(), ExecutionLeaseError::OwnerDropped);
    EXPECT_EQ(capability.try_lease(id).error(), ExecutionLeaseError::OwnerDropped);
    EXPECT_EQ(std::move(*work).commit(id).error(), ExecutionLeaseError::OwnerDropped);
}

TEST(ExecutionLease, MovedOwnerKeepsItsLeasesAlive) {
    ExecutionOwner owner;
    auto lease = owner.try_lease();
    ASSERT_TRUE(lease.has_value());
    // A lease is bound to the owner's state and not to the address of the owner object. After the
    // move the new object has the same identity and its slot still counts as taken.
    ExecutionOwner moved = std::move(owner);
    EXPECT_TRUE(lease->validate(moved.identity()).has_value());
    EXPECT_EQ(moved.try_lease().error(), ExecutionLeaseError::Busy);
}

TEST_F(ExecutionChildLeaseInWork, ValidOnItsThreadInactiveOnAnother) {
    auto capability = work.child_capability();
    auto child = capability.try_lease(owner.identity());
    ASSERT_TRUE(child.has_value());
    EXPECT_FALSE(child->is_exclusive());
    EXPECT_TRUE(child->validate(owner.identity()).has_value());
    // Copied before the threads start, so the bodies ask only the child and the capability and do
    // not touch the owner.
    const ExecutionIdentity id = owner.identity();
    // Both an existing child lease and the attempt to get one are refused on a thread other than
    // that of the work, with the same error.
    EXPECT_EQ(on_other_thread([&] { return child->validate(id); }).error(),
              ExecutionLeaseError::Inactive);
    EXPECT_EQ(on_other_thread([&] { return capability.try_lease(id).error(); }),
              ExecutionLeaseError::Inactive);

    // A child lease does not hold the owner's exclusive slot: dropping it leaves the parent's.
    child = std::unexpected(ExecutionLeaseError::Busy);
    // Assigning an error to child destroyed the lease it held; the value of that error plays no
    // part. Busy here means that the parent's slot is still taken.
    EXPECT_EQ(owner.try_lease().error(), ExecutionLeaseError::Busy);

    owner.changed();
    // The epoch is still live at this point, so the old identity is reported as Stale. After the
    // commit the same capability reports Inactive, even for the current identity.
    EXPECT_EQ(capability.try_lease(id).error(), ExecutionLeaseError::Stale);
    // Once the work has ended its epoch is inactive for every child.
    EXPECT_TRUE(std::move(work).commit(owner.identity()).has_value());
    EXPECT_EQ(capability.try_lease(owner.identity()).error(), ExecutionLeaseError::Inactive);
}

TEST(ExecutionSourceBorrow, NoneWithoutStateScopeOrLiveEpoch) {
    // Having nothing to borrow is not an error: the call succeeds and holds an empty optional. The
    // three parts of the test reach that answer in different ways.
    ExecutionOwner fresh;
    auto none = fresh.try_source_borrow_lease();
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    // Asking must not create the state as a side effect.
    EXPECT_EQ(fresh.state_if_created(), nullptr);

    ExecutionOwner owner;
    // Taking a lease creates the state, so this part tests the case with a state but without an
    // open scope.
    auto lease = owner.try_lease();
    ASSERT_TRUE(lease.has_value());
    auto no_scope = owner.try_source_borrow_lease();
    ASSERT_TRUE(no_scope.has_value());
    EXPECT_FALSE(no_scope->has_value());

    // An entry whose epoch no longer exists (scopes keep theirs alive, so it is placed by hand).
    std::weak_ptr<WorkEpoch> gone = std::make_shared<WorkEpoch>(nullptr, false);
    // The shared pointer that made the epoch was a temporary and is gone, so the weak pointer has
    // already expired when the entry is added.
    owner.state()->active_sources.emplace_back(next_execution_id(),
                                               execution_owner::ActiveSource{gone, std::nullopt});
    auto expired = owner.try_source_borrow_lease();
    ASSERT_TRUE(expired.has_value());
    EXPECT_FALSE(expired->has_value());
}

TEST(ExecutionSourceBorrow, InactiveWhenTheTopEpochHasEnded) {
    ExecutionOwner owner;
    auto lease = owner.try_lease();
    ASSERT_TRUE(lease.has_value());
    // Declared outside the block so that the scope outlives the work it was opened from.
    std::optional<ExecutionSourceScope> scope;
    {
        auto work = lease->begin_synchronous_work(owner.identity());
        ASSERT_TRUE(work.has_value());
        scope.emplace(work->source_borrow_scope_with_resources(std::nullopt));
        // While the work lives, the borrow succeeds, so the error after the block can only come
        // from its end.
        ASSERT_TRUE(owner.try_source_borrow_lease().has_value());
    }
    // The work was dropped without a commit, which ends its epoch as well. The entry of the open
    // scope is still there, so the answer is an error and not an empty optional.
    EXPECT_EQ(owner.try_source_borrow_lease().error(), ExecutionLeaseError::Inactive);
}

TEST_F(ExecutionSourceBorrowInWork, InactiveWithoutExclusiveLease) {
    auto scope = work.source_borrow_scope_with_resources(std::nullopt);
    auto borrowed = owner.try_source_borrow_lease();
    // Proves that the borrow works while the slot is taken, before the slot is changed.
    ASSERT_TRUE(borrowed && borrowed->has_value());
    // No public sequence keeps a live epoch once its exclusive lease is gone, so the owner's
    // slot is released by hand: a borrowed lease is only given while the slot is taken.
    owner.state()->leased.store(false);
    EXPECT_EQ(owner.try_source_borrow_lease().error(), ExecutionLeaseError::Inactive);
    // Put back so that the scope, the work and the lease are destroyed in the state they were made
    // in.
    owner.state()->leased.store(true);
}

TEST_F(ExecutionSourceBorrowInWork, BorrowedLeaseValidatesOnAnotherThreadWithItsResources) {
    auto account = std::make_shared<CountingAccount>();
    // The account is shared with the test, which reads its counter after the other thread has
    // finished.
    SourceResourceContext resources{account, std::nullopt};
    auto scope = work.source_borrow_scope_with_resources(resources);
    const ExecutionIdentity id = owner.identity();

    // The fatal checks of the test library need a function that returns nothing, so the body
    // returns the name of the first step that failed, and "ok" only when it gets through all of
    // them.
    auto outcome = on_other_thread([&] {
        auto borrowed = owner.try_source_borrow_lease();
        if (!borrowed || !borrowed->has_value()) return std::string("no lease");
        ExecutionLease& b = **borrowed;
        // This is the difference from a child lease, which is refused on another thread.
        if (!b.cross_thread()) return std::string("not cross-thread");
        if (!b.validate(id)) return std::string("invalid");
        auto ctx = b.source_resource_context();
        if (!ctx || !ctx->has_value()) return std::string("no resources");
        auto* counting = execution_owner::account_as<CountingAccount>(*(*ctx)->account);
        if (counting == nullptr) return std::string("wrong account");
        if (execution_owner::account_as<OtherAccount>(*(*ctx)->account) != nullptr)
            return std::string("downcast accepted another type");
        // The charge goes to the same account object that the scope was given, so the count of 1
        // seen by the test shows that the context was passed on.
        counting->charged += 1;
        // Nested work under the borrowed lease may run on this thread too.
        auto nested = b.begin_synchronous_work(id);
        if (!nested) return std::string("no nested work");
        auto child = nested->child_capability().try_lease(id);
        if (!child || !child->validate(id)) return std::string("nested child refused");
        return std::string("ok");
    });
    EXPECT_EQ(outcome, "ok");
    EXPECT_EQ(account->charged, 1);
    // A borrowed lease never releases the exclusive slot.
    EXPECT_EQ(owner.try_lease().error(), ExecutionLeaseError::Busy);
}

TEST(ExecutionSourceBorrow, ScopesClosedOutOfOrderLeaveTheOpenOnes) {
    ExecutionOwner owner;
    auto lease = owner.try_lease();
    ASSERT_TRUE(lease.has_value());
    auto w1 = lease->begin_synchronous_work(owner.identity());
    auto w2 = lease->begin_synchronous_work(owner.identity());
    auto w3 = lease->begin_synchronous_work(owner.identity());
    ASSERT_TRUE(w1 && w2 && w3);
    std::optional<ExecutionSourceScope> s1(w1->source_borrow_scope_with_resources(std::nullopt));
    std::optional<ExecutionSourceScope> s2(w2->source_borrow_scope_with_resources(std::nullopt));
    std::optional<ExecutionSourceScope> s3(w3->source_borrow_scope_with_resources(std::nullopt));
    // Kept while all scopes are open, so that the entries left over later can be told by key.
    const std::uint64_t k1 = s1->key(), k3 = s3->key();
    // Closes the middle scope first. Each scope has to remove its own entry by its key; taking off
    // the last entry would remove the third one.
    s2.reset();
    auto keys = [&] {
        std::vector<std::uint64_t> out;
        for (const auto& [key, source] : owner.state()->active_sources) out.push_back(key);
        return out;
    };
    EXPECT_EQ(keys(), (std::vector<std::uint64_t>{k1, k3}));
    auto borrowed = owner.try_source_borrow_lease();
    ASSERT_TRUE(borrowed && borrowed->has_value());
    auto handle = (*borrowed)->source_stop_handle();
    ASSERT_TRUE(handle && handle->has_value());
    // The borrow takes the scope opened last among those still open, so its stop handle belongs to
    // the third work.
    EXPECT_EQ((*handle)->epoch(), w3->epoch_if_created());
    s3.reset();
    s1.reset();
    EXPECT_TRUE(keys().empty());
}

TEST(ExecutionStop, ExclusiveLeaseHasNoStopHandle) {
    ExecutionOwner owner;
    auto lease = owner.try_lease();
    ASSERT_TRUE(lease.has_value());
    auto handle = lease->source_stop_handle();
    // As with the borrow, the call succeeds and the optional inside is empty. An exclusive lease
    // stands above all works, so there is no epoch that it could stop.
    ASSERT_TRUE(handle.has_value());
    EXPECT_FALSE(handle->has_value());
}

TEST_F(ExecutionStopInWork, StopTravelsUpAndTheRootmostReasonWins) {
    auto child = work.child_capability().try_lease(owner.identity());
    ASSERT_TRUE(child.has_value());
    // Work begun under a child lease has its own epoch below that of the outer work. This gives
    // the chain of two that the test needs.
    auto nested = child->begin_synchronous_work(owner.identity());
    ASSERT_TRUE(nested.has_value());
    auto grandchild = nested->child_capability().try_lease(owner.identity());
    ASSERT_TRUE(grandchild.has_value());

    // Two dereferences: one for the expected value, one for the optional in it. This handle stands
    // for the outer work, the next one for the nested work.
    const SourceStopHandle parent = **child->source_stop_handle();
    const SourceStopHandle leaf = **grandchild->source_stop_handle();
    EXPECT_TRUE(leaf.check_chain().has_value());
    EXPECT_TRUE(parent.check_chain().has_value());

    // Parent stopped first with Cancelled; a later refusal on the child gives Cancelled and
    // records Cancelled on the child.
    EXPECT_EQ(parent.stop(ProgramStop::cancelled()), ProgramStop::cancelled());
    EXPECT_EQ(parent.check_chain().error(), ProgramStop::cancelled());
    const ProgramStop refused =
        ProgramStop::refused({Dimension::LiveBytes, 10, 2, RefusalReason::Limit});
    // The call returns the reason that holds for the chain, not the one passed in. The outer work
    // was stopped first as cancelled, so that wins over the refusal.
    EXPECT_EQ(leaf.stop(refused), ProgramStop::cancelled());
    EXPECT_EQ(*leaf.epoch()->stop_reason, ProgramStop::cancelled());
    EXPECT_EQ(leaf.check_chain().error().message(), "execution cancelled");
}

TEST_F(ExecutionStopInWork, StopOnALeafStopsEveryEnclosingWork) {
    auto capability = work.child_capability();
    // Two leases from one capability belong to the same work. Only the first gets a work of its
    // own below it.
    auto a = capability.try_lease(owner.identity());
    auto b = capability.try_lease(owner.identity());
    ASSERT_TRUE(a && b);
    auto work_a = a->begin_synchronous_work(owner.identity());
    ASSERT_TRUE(work_a.has_value());
    auto leaf = work_a->child_capability().try_lease(owner.identity());
    ASSERT_TRUE(leaf.has_value());

    const ProgramStop refused =
        ProgramStop::refused({Dimension::Work, 5, 3, RefusalReason::Overflow});
    // Nothing was stopped before, so the reason passed in is returned. It is also set on the outer
    // work, although the stop was asked for two levels further down.
    EXPECT_EQ((*leaf->source_stop_handle())->stop(refused), refused);
    // The sibling shares the root epoch, so it sees the stop on its own chain.
    EXPECT_EQ((*b->source_stop_handle())->check_chain().error(), refused);
    // The text carries the numbers of the refusal made above: 5 requested with 3 remaining.
    EXPECT_EQ((*b->source_stop_handle())->check_chain().error().message(),
              "resource admission refused: ResourceFailure { dimension: Work, requested: 5, "
              "remaining: 3, reason: Overflow }");
    // A second stop on the stopped leaf keeps the first reason.
    EXPECT_EQ((*leaf->source_stop_handle())->stop(ProgramStop::cancelled()), refused);
}

TEST(ExecutionLeaseError, VariantNamesInOrder) {
    const char* names[] = {"Busy", "ForeignOwner", "Stale", "OwnerDropped", "Inactive"};
    // The cast runs through the values 0 to 4, so this pins the order of the enumerators as well
    // as their names.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(execution_owner::execution_lease_error_name(static_cast<ExecutionLeaseError>(i)),
                  names[i]);
}

} // namespace
