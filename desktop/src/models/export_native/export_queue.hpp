// The process-wide export lock: native exports (IFC, merged IFC, GLB) run one at a time, each
// holding the lock from its start to its end, the save dialog included.
#pragma once

#include <mutex>

namespace quovix::export_native {

inline std::mutex EXPORT_QUEUE;

// Holds EXPORT_QUEUE for its lifetime, so every exit of a body, failures included, releases it.
class ExportGuard {
public:
    ExportGuard() : lock_(EXPORT_QUEUE) {}
    ExportGuard(const ExportGuard&) = delete;
    ExportGuard& operator=(const ExportGuard&) = delete;

private:
    std::lock_guard<std::mutex> lock_;
};

} // namespace quovix::export_native
