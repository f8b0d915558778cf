// Device memory for the Vulkan backend: a small block sub-allocator. Each memory type has pools
// of large blocks (one pool for buffers, one for images, so linear and optimal resources never
// share a block and the buffer-image granularity never matters); a block is a free list of
// ranges, first fit, merged again on free. Big resources get a block of their own. Host-visible
// blocks stay mapped for their whole life.
#pragma once

#include <volk.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace quovix::gpu::vk {

struct Allocation {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    std::byte* mapped = nullptr; // null unless host-visible
    std::uint32_t type = 0;
    std::int32_t block = -1; // -1: a dedicated allocation
    bool linear = true;
    explicit operator bool() const { return memory != VK_NULL_HANDLE; }
};

enum class MemoryUse : std::uint8_t {
    device,   // device-local preferred
    upload,   // host-visible, coherent (staging, map-write)
    readback, // host-visible, coherent, cached preferred (map-read)
};

class Allocator {
public:
    // block_size: the size of pooled blocks; resources of half a block or more are dedicated.
    Allocator(VkDevice device, VkPhysicalDevice physical, VkDeviceSize block_size,
              bool keep_empty_block);
    ~Allocator();
    Allocator(const Allocator&) = delete;
    Allocator& operator=(const Allocator&) = delete;

    // VK_SUCCESS and the allocation, or the driver's error (out of memory).
    VkResult allocate(const VkMemoryRequirements& requirements, MemoryUse use, bool linear,
                      Allocation& out);
    void free(const Allocation& allocation);

    // For tests and the benchmark: blocks held and bytes handed out.
    std::size_t block_count() const;
    VkDeviceSize bytes_in_use() const { return in_use_; }
    // Device memory held: every pooled block whole, and the dedicated allocations.
    VkDeviceSize bytes_reserved() const { return reserved_; }

private:
    struct Block {
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkDeviceSize size = 0;
        std::byte* mapped = nullptr;
        std::uint32_t type = 0;
        bool linear = true;
        std::map<VkDeviceSize, VkDeviceSize> free; // offset -> length
        VkDeviceSize used = 0;
    };

    std::vector<std::uint32_t> candidate_types(std::uint32_t type_bits, MemoryUse use) const;
    VkResult allocate_memory(std::uint32_t type, VkDeviceSize size, VkDeviceMemory& memory,
                             std::byte*& mapped);
    bool sub_allocate(Block& block, const VkMemoryRequirements& requirements, VkDeviceSize& at);

    VkDevice device_;
    VkPhysicalDeviceMemoryProperties properties_{};
    VkDeviceSize block_size_;
    bool keep_empty_block_;
    std::vector<std::unique_ptr<Block>> blocks_; // null entries are released blocks
    VkDeviceSize in_use_ = 0;
    VkDeviceSize reserved_ = 0;
};

} // namespace quovix::gpu::vk
