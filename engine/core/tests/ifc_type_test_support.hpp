// Readable test output for type values.
#pragma once

#include <ostream>

#include <tessik/core/generated/schema.hpp>

namespace tessik::core::generated::schema {
inline void PrintTo(const IfcType& type, std::ostream* os) {
    *os << type.debug();
}
} // namespace tessik::core::generated::schema
