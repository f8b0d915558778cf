// The constant tables behind attrs, retype and values: generated ones (src/generated/) and the
// hand-written ones, which tools/schema_gen checks against the schemas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "step_log/attrs.hpp"
#include "step_log/nominal.hpp"
#include "step_log/retype.hpp"
#include "step_log/values.hpp"

namespace tessik::exporter::step_log::tables::detail {

struct PoolList {
    std::uint32_t offset;
    std::uint32_t count;
};

extern const std::string_view POOL_TEXTS[];
extern const PoolList POOL_LISTS[];
extern const std::size_t POOL_LIST_COUNT;

extern const attrs::AttributeRow ATTRIBUTE_ROWS[];
extern const std::size_t ATTRIBUTE_ROW_COUNT;

extern const retype::RetypeRow RETYPE_ROWS[];
extern const std::size_t RETYPE_ROW_COUNT;

extern const values::SelectMember SELECT_MEMBERS[];
extern const std::size_t SELECT_MEMBER_COUNT;

} // namespace tessik::exporter::step_log::tables::detail
