// The instancing record of a mesh: a new record is the identity placement with no key, and the
// grouping key keeps the source id in its low bits, where the pipeline looks it up.
#include <cstdint>

#include <gtest/gtest.h>

#include "tessik/geometry/mesh.hpp"

namespace {

using tessik::geometry::InstanceBinding;
using tessik::geometry::u128;
using tessik::geometry::instancing::DontBakeRecord;
using tessik::geometry::math::RowMajorMatrix4;

TEST(InstancingRecord, NewRecordAndGroupingKey) {
    const InstanceBinding fresh{};
    EXPECT_EQ(fresh.placement, RowMajorMatrix4::identity());
    EXPECT_FALSE(fresh.mapping.has_value());
    EXPECT_FALSE(fresh.inner.has_value());
    EXPECT_EQ(fresh.template_, 0);
    EXPECT_EQ(fresh.key(), u128{0});

    struct Case {
        std::uint32_t source_id;
        std::uint64_t discriminator;
    };
    const Case cases[] = {{0xDEADBEEFu, 0}, {7, 5}, {0xFFFFFFFFu, ~std::uint64_t{0}}};
    for (const Case& c : cases) {
        DontBakeRecord r;
        r.source_id = c.source_id;
        r.discriminator = c.discriminator;
        EXPECT_EQ(static_cast<std::uint32_t>(r.key()), c.source_id);
        EXPECT_EQ(static_cast<std::uint64_t>(r.key() >> 64), c.discriminator);
        EXPECT_EQ(static_cast<std::uint32_t>(r.key() >> 32), 0u);
    }
}

} // namespace
