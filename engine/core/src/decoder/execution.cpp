/*
 * Passes both kinds of lease request on to the execution owner, whose answer goes back to the
 * caller unchanged.
 */
#include "tessik/core/decoder.hpp"

namespace tessik::core::decoder {

execution_owner::LeaseResult<ExecutionLease> EntityDecoder::try_execution_lease() const {
    return execution_owner_.try_lease();
}

execution_owner::LeaseResult<std::optional<ExecutionLease>>
EntityDecoder::try_source_execution_lease() const {
    return execution_owner_.try_source_borrow_lease();
}

} // namespace tessik::core::decoder
