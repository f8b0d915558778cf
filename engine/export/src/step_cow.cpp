#include "step_cow.hpp"

namespace tessik::exporter::step_cow {

Resolution resolve(const std::vector<step::CopyOnWriteMutation>& mutations, std::string_view,
                   const step_index::RecordIndex&, const core::IdSet&, const AttributeEditTable&,
                   std::optional<std::uint32_t>&) {
    Resolution r;
    r.skipped = mutations.size();
    return r;
}

} // namespace tessik::exporter::step_cow
