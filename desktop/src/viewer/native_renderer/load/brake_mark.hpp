// Which cancel flags the commit brake raised. A braked load and a load the user cancelled see
// the same raised flag, yet end differently: the user's ends silently, while the braked one must
// fail (its partial model would otherwise stay drawn and keep its memory), so the brake marks
// the flag before it raises it, and the loader asks when its load stops.
//
// Safe from any thread; a mark lives as long as its flag.
#pragma once

#include <atomic>
#include <memory>

namespace quovix::native_renderer::load {

// Marks `cancel` as raised by the brake (call before raising it).
void mark_braked(const std::shared_ptr<std::atomic<bool>>& cancel);
// Whether the brake marked `cancel`.
bool braked(const std::shared_ptr<std::atomic<bool>>& cancel);

} // namespace quovix::native_renderer::load
