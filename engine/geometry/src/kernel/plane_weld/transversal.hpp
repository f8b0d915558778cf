// The transversal rejection of axis welds: a moving triangle that crosses an axis-aligned host
// face meets it along a contact segment; when pushing one of its corners onto that face would
// move the contact by more than the weld tolerance, the corner must not be welded.
#pragma once

#include <span>

#include "kernel/near_band.hpp"
#include "kernel/plane_weld/promotion.hpp"
#include "kernel/plane_weld/selection.hpp"

namespace tessik::geometry::kernel::plane_weld::transversal {

// The triangle has corners strictly on both sides of the face's plane and at least one corner
// outside its weld band; none when the budget trips between the two halves.
bool certificate(const Tri& triangle, const selection::Face& face);

// The raw source keys whose proposed axis move lets a contact point of an incident moving
// triangle with the face escape the tolerance body. Only live axis-fallback proposals take part,
// and only when all proposals of one source agree; empty when the budget is already exhausted.
RawKeySet rejected_keys(std::span<const Tri> moving, std::span<const WeldProposal> proposals,
                        const NearBand& scale);

} // namespace tessik::geometry::kernel::plane_weld::transversal
