// The express-id index of a whole file, built once so that several runs over the same bytes
// share it through `ProcessingRequest::with_index`.
#pragma once

#include <memory>
#include <string_view>

#include "tessik/core/entity_index_map.hpp"

namespace tessik::processing {

// Serially or in chunks on the worker pool, as the file's length decides. Never fails: a file
// without records gives an empty index.
std::shared_ptr<const core::EntityIndexMap> shared_entity_index(std::string_view bytes);

} // namespace tessik::processing
