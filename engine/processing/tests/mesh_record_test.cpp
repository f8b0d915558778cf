#include "tessik/processing/processor.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using tessik::processing::Boxed;
using tessik::processing::MeshData;

// A member few meshes have is held out of line; copies of the mesh must still own theirs.
TEST(MeshRecord, CopiedInstanceBindingIsItsOwn) {
    MeshData a;
    EXPECT_FALSE(a.instance_block);
    tessik::geometry::InstanceBinding binding;
    binding.source_id = 7;
    binding.template_ = 1;
    a.instance_block = binding;
    ASSERT_TRUE(a.instance_block.has_value());

    MeshData b = a;
    ASSERT_TRUE(b.instance_block);
    EXPECT_EQ(*b.instance_block, binding);
    b.instance_block->source_id = 9;
    EXPECT_EQ(a.instance_block->source_id, 7u);

    a = b;
    EXPECT_EQ(a.instance_block->source_id, 9u);
    b.instance_block.reset();
    EXPECT_FALSE(b.instance_block);
    a = b;
    EXPECT_FALSE(a.instance_block);

    // Moving hands the binding over; a list of meshes grows by moving them.
    MeshData c;
    c.instance_block = std::optional<tessik::geometry::InstanceBinding>(binding);
    std::vector<MeshData> list;
    list.push_back(std::move(c));
    list.emplace_back();
    ASSERT_TRUE(list[0].instance_block);
    EXPECT_EQ(list[0].instance_block->source_id, 7u);
    EXPECT_FALSE(list[1].instance_block);
    EXPECT_FALSE(Boxed<int>(std::optional<int>()));
}

} // namespace
