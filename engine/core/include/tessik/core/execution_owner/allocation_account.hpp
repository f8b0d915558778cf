// The resource account that a running source carries to its auxiliary tasks. The core only
// carries accounts; the geometry engine recovers its own account type with `account_as`.
#pragma once

#include <string_view>

namespace tessik::core::execution_owner::allocation_account {

// The identity of one concrete account type: every such type owns one static tag, and tags are
// compared by address.
struct AccountTypeTag {
    std::string_view name;
};

class AllocationAccount {
public:
    virtual ~AllocationAccount() = default;
    // The tag of the concrete type behind this account.
    virtual const AccountTypeTag& concrete_type() const noexcept = 0;
};

// The account as `Concrete` (which declares `static constexpr AccountTypeTag TYPE_TAG`), or null
// when it is an account of any other type.
template <class Concrete>
Concrete* account_as(AllocationAccount& account) noexcept {
    if (&account.concrete_type() != &Concrete::TYPE_TAG) return nullptr;
    return static_cast<Concrete*>(&account);
}

template <class Concrete>
const Concrete* account_as(const AllocationAccount& account) noexcept {
    if (&account.concrete_type() != &Concrete::TYPE_TAG) return nullptr;
    return static_cast<const Concrete*>(&account);
}

} // namespace tessik::core::execution_owner::allocation_account

namespace tessik::core::execution_owner {
using allocation_account::account_as;
using allocation_account::AccountTypeTag;
using allocation_account::AllocationAccount;
} // namespace tessik::core::execution_owner
