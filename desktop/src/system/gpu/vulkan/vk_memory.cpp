/*
 * Turns Vulkan memory requirements into Allocations: either a range cut from a pooled block or a
 * VkDeviceMemory of its own. allocate() walks the types from candidate_types() in order of
 * preference and, for small requests, tries the existing blocks of a type before asking the driver
 * for a new one. free() undoes either case. An Allocation names its block by index, so slots in
 * blocks_ are emptied and reused but never erased. Nothing here takes a lock, so callers must
 * serialise their calls.
 */
#include "system/gpu/vulkan/vk_memory.hpp"

#include <algorithm>

namespace quovix::gpu::vk {

namespace {

// Rounds up by division, so a need not be a power of two; 0 and 1 return v unchanged, which also
// avoids dividing by zero. With v = 100 and a = 256, 355 / 256 is 1, giving 256.
VkDeviceSize align_up(VkDeviceSize v, VkDeviceSize a) {
    return a <= 1 ? v : (v + a - 1) / a * a;
}

} // namespace

Allocator::Allocator(VkDevice device, VkPhysicalDevice physical, VkDeviceSize block_size,
                     bool keep_empty_block)
    : device_(device), block_size_(block_size), keep_empty_block_(keep_empty_block) {
    vkGetPhysicalDeviceMemoryProperties(physical, &properties_);
}

Allocator::~Allocator() {
    // Only pooled blocks are listed here. A dedicated allocation is known to its holder alone and
    // must go through free() before the allocator is destroyed.
    for (auto& b : blocks_)
        if (b) vkFreeMemory(device_, b->memory, nullptr);
}

std::size_t Allocator::block_count() const {
    return static_cast<std::size_t>(
        std::count_if(blocks_.begin(), blocks_.end(), [](const auto& b) { return b != nullptr; }));
}

std::vector<std::uint32_t> Allocator::candidate_types(std::uint32_t type_bits,
                                                      MemoryUse use) const {
    VkMemoryPropertyFlags required = 0, preferred = 0;
    switch (use) {
    case MemoryUse::device:
        preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        break;
    case MemoryUse::upload:
        required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        break;
    case MemoryUse::readback:
        required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        preferred = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
        break;
    }
    std::vector<std::uint32_t> best, rest;
    for (std::uint32_t i = 0; i < properties_.memoryTypeCount; ++i) {
        if ((type_bits & (1u << i)) == 0) continue;
        const VkMemoryPropertyFlags flags = properties_.memoryTypes[i].propertyFlags;
        if ((flags & required) != required) continue;
        // Protected memory needs specially created resources, and lazily allocated memory only
        // backs transient attachments, so neither can serve a general request.
        if (flags & (VK_MEMORY_PROPERTY_PROTECTED_BIT | VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT))
            continue;
        ((flags & preferred) == preferred ? best : rest).push_back(i);
    }
    // Types with every preferred flag come first, the rest stay as fallbacks, and both groups keep
    // the driver's order. Upload prefers nothing, so all its types land in best.
    best.insert(best.end(), rest.begin(), rest.end());
    return best;
}

VkResult Allocator::allocate_memory(std::uint32_t type, VkDeviceSize size, VkDeviceMemory& memory,
                                    std::byte*& mapped) {
    VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    info.allocationSize = size;
    info.memoryTypeIndex = type;
    VkResult r = vkAllocateMemory(device_, &info, nullptr, &memory);
    if (r != VK_SUCCESS) return r;
    reserved_ += size;
    mapped = nullptr;
    // Mapped whole and once, because Vulkan does not allow a memory object to be mapped twice at a
    // time; sub-allocations add their offset to this one pointer.
    if (properties_.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
        void* p = nullptr;
        r = vkMapMemory(device_, memory, 0, VK_WHOLE_SIZE, 0, &p);
        if (r != VK_SUCCESS) {
            vkFreeMemory(device_, memory, nullptr);
            reserved_ -= size;
            memory = VK_NULL_HANDLE;
            return r;
        }
        mapped = static_cast<std::byte*>(p);
    }
    return VK_SUCCESS;
}

// First fit by lowest offset, since the map is ordered by offset. For a free range at 100 of
// length 1000, a request of 300 aligned to 256 starts at 256; the 156 bytes in front and the 544
// behind go back as free ranges, so alignment padding is not lost.
bool Allocator::sub_allocate(Block& block, const VkMemoryRequirements& req, VkDeviceSize& at) {
    for (auto it = block.free.begin(); it != block.free.end(); ++it) {
        const VkDeviceSize start = align_up(it->first, req.alignment);
        const VkDeviceSize end = it->first + it->second;
        if (start + req.size > end) continue;
        const VkDeviceSize front = start - it->first;
        const VkDeviceSize back = end - (start + req.size);
        // Copied before the erase, which invalidates it.
        const VkDeviceSize range_start = it->first;
        block.free.erase(it);
        if (front > 0) block.free.emplace(range_start, front);
        if (back > 0) block.free.emplace(start + req.size, back);
        block.used += req.size;
        at = start;
        return true;
    }
    return false;
}

VkResult Allocator::allocate(const VkMemoryRequirements& req, MemoryUse use, bool linear,
                             Allocation& out) {
    const std::vector<std::uint32_t> types = candidate_types(req.memoryTypeBits, use);
    if (types.empty()) return VK_ERROR_FEATURE_NOT_PRESENT;
    VkResult last = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    for (std::uint32_t type : types) {
        // Dedicated path: block stays -1 and offset 0, which is how free() recognises it later. If
        // the driver refuses this type, the next candidate is tried.
        if (req.size >= block_size_ / 2) {
            Allocation a;
            last = allocate_memory(type, req.size, a.memory, a.mapped);
            if (last != VK_SUCCESS) continue;
            a.size = req.size;
            a.type = type;
            a.linear = linear;
            in_use_ += a.size;
            out = a;
            return VK_SUCCESS;
        }
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            Block* b = blocks_[i].get();
            // Skips released slots as well as blocks of another type or resource kind.
            if (b == nullptr || b->type != type || b->linear != linear) continue;
            VkDeviceSize at = 0;
            if (!sub_allocate(*b, req, at)) continue;
            out = Allocation{b->memory, at,
                             req.size,  b->mapped != nullptr ? b->mapped + at : nullptr,
                             type,      static_cast<std::int32_t>(i),
                             linear};
            in_use_ += req.size;
            return VK_SUCCESS;
        }
        auto block = std::make_unique<Block>();
        block->size = block_size_;
        block->type = type;
        block->linear = linear;
        last = allocate_memory(type, block_size_, block->memory, block->mapped);
        if (last != VK_SUCCESS) continue;
        block->free.emplace(0, block_size_);
        VkDeviceSize at = 0;
        // Cannot fail: the block is one free range from offset 0, which suits any alignment, and
        // the request is below half its size.
        sub_allocate(*block, req, at);
        // Reuses the first released slot, or appends when there is none, so the indices held by
        // live Allocations stay valid.
        std::size_t index = blocks_.size();
        for (std::size_t i = 0; i < blocks_.size(); ++i)
            if (!blocks_[i]) {
                index = i;
                break;
            }
        if (index == blocks_.size()) blocks_.emplace_back();
        out = Allocation{block->memory, at,
                         req.size,      block->mapped != nullptr ? block->mapped + at : nullptr,
                         type,          static_cast<std::int32_t>(index),
                         linear};
        blocks_[index] = std::move(block);
        in_use_ += req.size;
        return VK_SUCCESS;
    }
    return last;
}

// Call once per allocation: a is const, so the caller's copy still tests true afterwards.
void Allocator::free(const Allocation& a) {
    if (!a) return;
    in_use_ -= a.size;
    if (a.block < 0) {
        vkFreeMemory(device_, a.memory, nullptr);
        reserved_ -= a.size;
        return;
    }
    Block& b = *blocks_[static_cast<std::size_t>(a.block)];
    b.used -= a.size;
    VkDeviceSize start = a.offset, length = a.size;
    // Since neighbours merge on every free, at most one range on each side can touch this one.
    // Freeing 256 to 556 between free ranges 100 to 256 and 556 to 1100 first joins the left one,
    // then the right, and leaves one range at 100 of length 1000.
    auto next = b.free.lower_bound(start);
    if (next != b.free.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == start) {
            start = prev->first;
            length += prev->second;
            b.free.erase(prev);
        }
    }
    next = b.free.lower_bound(start);
    if (next != b.free.end() && start + length == next->first) {
        length += next->second;
        b.free.erase(next);
    }
    b.free.emplace(start, length);
    if (b.used != 0) return;
    if (keep_empty_block_) {
        // Keep one empty block of this kind for the next allocation; release any other.
        for (const auto& other : blocks_)
            if (other && other.get() != &b && other->used == 0 && other->type == b.type &&
                other->linear == b.linear) {
                vkFreeMemory(device_, b.memory, nullptr);
                reserved_ -= b.size;
                blocks_[static_cast<std::size_t>(a.block)].reset();
                return;
            }
        return;
    }
    vkFreeMemory(device_, b.memory, nullptr);
    reserved_ -= b.size;
    blocks_[static_cast<std::size_t>(a.block)].reset();
}

} // namespace quovix::gpu::vk
