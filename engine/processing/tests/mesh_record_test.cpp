#include "tessik/processing/processor.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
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

// The boxed texts of a mesh compare, convert and copy as the optionals they stand for.
TEST(MeshRecord, BoxedTextsBehaveAsOptionals) {
    MeshData a;
    a.layer_name = "Walls";
    EXPECT_EQ(a.layer_name, "Walls");
    EXPECT_EQ(a.layer_name, std::optional<std::string>("Walls"));
    EXPECT_FALSE(a.presentation_label == "Walls");
    EXPECT_EQ(a.presentation_label, std::nullopt);
    EXPECT_EQ(a.presentation_label.value_or("none"), "none");

    MeshData b = a;
    b.layer_name->append(" 2");
    EXPECT_EQ(a.layer_name, "Walls");
    EXPECT_FALSE(a.layer_name == b.layer_name);

    // Converting a copy leaves the box alone; converting a box that is given up takes its value.
    const std::optional<std::string> copied = a.layer_name;
    EXPECT_EQ(copied, "Walls");
    EXPECT_EQ(a.layer_name, "Walls");
    const std::optional<std::string> taken = std::move(b.layer_name);
    EXPECT_EQ(taken, "Walls 2");

    a.presentation_label.emplace(3, 'x');
    EXPECT_EQ(a.presentation_label, "xxx");
    a.presentation_label = std::nullopt;
    EXPECT_FALSE(a.presentation_label);
}

} // namespace
