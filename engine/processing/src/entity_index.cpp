/*
 * Scans a file's bytes into an entity index and returns it as shared, immutable data.
 */
#include "tessik/processing/entity_index.hpp"

#include "parallel_scan.hpp"

namespace tessik::processing {

std::shared_ptr<const core::EntityIndexMap> shared_entity_index(std::string_view bytes) {
    return std::make_shared<const core::EntityIndexMap>(parallel_scan::native::build(bytes));
}

} // namespace tessik::processing
