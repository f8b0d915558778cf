/*
 * Turns the totals of a finished merge into readable warnings appended to stats. Each condition is
 * tested by itself, so a merge may add none or several, always in the same order, after the
 * warnings already there.
 */
#include "merged/warnings.hpp"

namespace tessik::exporter::merged::warnings {

// federated_model_count must be final before this call, since its value is copied into the text.
void push_merge_warnings(MergedStats& stats, std::size_t refused,
                         const std::set<std::string>& unrepresented_types,
                         const std::string& label) {
    if (stats.federated_model_count > 0)
        stats.warnings.push_back(
            std::to_string(stats.federated_model_count) +
            " model(s) had an incompatible length unit and were federated as "
            "separate IfcProject instances (relaxing IfcSingleProjectInstance).");
    if (refused > 0)
        stats.warnings.push_back(std::to_string(refused) +
                                 " reference(s) above the u32 express-id bound were refused (see "
                                 "issue #3421) while resolving model reference closures.");
    if (!unrepresented_types.empty()) {
        std::string names;
        // The set iterates in sorted order, so the same types give the same text whatever order
        // the merge met them in.
        for (const auto& t : unrepresented_types) {
            if (!names.empty()) names += ", ";
            names += t;
        }
        stats.warnings.push_back(
            std::to_string(unrepresented_types.size()) +
            " entity type(s) have no representation in " + label +
            " and are not IfcRoot subtypes, so the merge kept them unconverted "
            "instead of guessing (see issue #5116): " +
            names + ".");
    }
}

} // namespace tessik::exporter::merged::warnings
