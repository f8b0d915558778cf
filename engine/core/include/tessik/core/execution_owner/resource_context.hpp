// The resource accounts of a running source, published with its scope so that auxiliary tasks
// that borrow a lease on another thread charge the same accounts.
#pragma once

#include <memory>
#include <optional>

#include "tessik/core/execution_owner/allocation_account.hpp"

namespace tessik::core::execution_owner::resource_context {

// Only carried, copied and released here; the account holders give the accounts their meaning
// (the secondary one included).
struct SourceResourceContext {
    std::shared_ptr<AllocationAccount> account;
    std::optional<std::shared_ptr<AllocationAccount>> secondary_account;

    bool operator==(const SourceResourceContext&) const = default;
};

} // namespace tessik::core::execution_owner::resource_context

namespace tessik::core::execution_owner {
using resource_context::SourceResourceContext;
} // namespace tessik::core::execution_owner
