// What the model registry's files (models.cpp, model.cpp, model_clear.cpp, model_remove.cpp,
// vram_guard.cpp) share among themselves: their log target, their text formatting and the few
// questions they ask the entity index and the entity state. Nothing outside them includes it.
#pragma once

#include "viewer/native_renderer/frame/camera_uniform.hpp"
#include "viewer/native_renderer/scene/entities.hpp"
#include "viewer/native_renderer/load/load_state.hpp"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_renderer::models_detail {

inline constexpr std::string_view LOG_TARGET = "app_lib::native_renderer::models";
inline constexpr double MIB = 1048576.0;
// Ids of the renderer's own overlay models (simplified elements, context meshes) start here.
inline constexpr std::uint32_t OVERLAY_MODEL_BASE = 0x40000000u;
// The state bits that keep a slot from being drawn: hidden, outside the isolation, deleted,
// replaced by a simplified overlay.
inline constexpr std::uint32_t NOT_DRAWN_BITS =
    HIDDEN_BIT | ISOLATED_OUT_BIT | DELETED_BIT | REPLACED_BIT;

// printf formatting into a string (the log lines' and the guard's fixed texts).
template <class... Args>
std::string printf_text(const char* format, Args... args) {
    const int n = std::snprintf(nullptr, 0, format, args...);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, args...);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The slots from 1 upward whose own entry (no alias) belongs to `model`, in slot order. Call
// under the index's lock.
inline std::vector<entities::Slot> slots_of_model(const entities::EntityIndex& index,
                                                  std::uint32_t model) {
    std::vector<entities::Slot> out;
    const auto table = index.entities();
    for (std::size_t slot = 1; slot < table.size(); ++slot)
        if (table[slot].model == model) out.push_back(static_cast<entities::Slot>(slot));
    return out;
}

// How many state words keep their slot from being drawn.
inline std::uint64_t hidden_count(std::span<const std::uint32_t> words) {
    std::uint64_t n = 0;
    for (std::uint32_t w : words)
        if ((w & NOT_DRAWN_BITS) != 0) ++n;
    return n;
}

// CLEARED_EPOCH := max(CLEARED_EPOCH, epoch): a late, older clear never lowers it.
inline void raise_cleared_epoch(std::uint64_t epoch) {
    std::uint64_t seen = CLEARED_EPOCH.load();
    while (seen < epoch && !CLEARED_EPOCH.compare_exchange_weak(seen, epoch)) {
    }
}

} // namespace quovix::native_renderer::models_detail
