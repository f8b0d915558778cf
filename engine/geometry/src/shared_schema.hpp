// The one schema instance the geometry library reads from.
#pragma once

#include "tessik/core/schema_gen.hpp"

namespace tessik::geometry {

// Every schema instance is equal and building one fills two hash maps, so readers made per
// product or per operand share this one. Created on first use and never freed, so readers on any
// thread may use it until the process ends.
inline const core::IfcSchema& shared_schema() {
    static const core::IfcSchema* const schema = new core::IfcSchema();
    return *schema;
}

} // namespace tessik::geometry
