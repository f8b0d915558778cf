// The cache directory's calls the IFC load makes (directory.hpp of the geometry cache), behind
// a header of their own: the directory's header and the writer's both define the cache's GiB
// constant, so no translation unit of the load includes the two together.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace quovix::native_renderer::load::cache_directory {

std::optional<std::filesystem::path> root();
void protect(std::uint32_t model, const std::filesystem::path& entry);
void release(std::uint32_t model);
void refresh_protected_size(std::uint32_t model, const std::filesystem::path& entry);
void touch(const std::filesystem::path& entry);
void prune_shared_budget();

std::atomic<std::uint64_t>& hits();
std::atomic<std::uint64_t>& misses();
std::atomic<std::uint64_t>& sealed();

namespace testing {
// Empties the working set and zeroes the counters.
void reset();
} // namespace testing

} // namespace quovix::native_renderer::load::cache_directory
