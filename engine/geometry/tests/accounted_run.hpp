// Runs a test body as it is, or under a fresh unlimited execution account.
#pragma once

#include <utility>

#include "tessik/geometry/resource/resource.hpp"

namespace tessik::test {

template <class F>
decltype(auto) maybe_accounted(bool accounted, F&& body) {
    namespace resource = tessik::geometry::resource;
    if (!accounted) return std::forward<F>(body)();
    return resource::ExecutionAccount::create(resource::Limits::unlimited())
        .source_scope(std::forward<F>(body));
}

} // namespace tessik::test
