/*
 * Builds an error reply by encoding plain text as a JSON string.
 */
#include "base/invocation/invocation.hpp"

#include "base/script_text/script_text.hpp"

namespace quovix::ipc {

Reply Reply::error_text(std::string_view message) {
    return {Kind::error, script_text::json_string(message), {}};
}

} // namespace quovix::ipc
