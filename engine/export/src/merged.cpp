#include "tessik/export/merged.hpp"

namespace tessik::exporter::merged {

MergedExport export_merged_models(const std::vector<MergedModel>& models, const MergedOptions&) {
    MergedExport result;
    result.stats.model_count = models.size();
    return result;
}

} // namespace tessik::exporter::merged
