#include "step.hpp"

namespace tessik::exporter::step {

PropertyGroups group_property_mutations(const std::vector<PropMutation>& mutations,
                                        const core::IdSet&) {
    return PropertyGroups{{}, mutations.size()};
}

std::expected<StepDiagnostics, IoError> emit(std::string_view, const StepOptions&, std::string&) {
    return std::unexpected(IoError{IoError::Kind::Other, "the plain export is not built yet"});
}

std::expected<StepDiagnostics, IoError> export_step_with_diagnostics(std::string_view source,
                                                                     const StepOptions& options) {
    std::string out;
    return emit(source, options, out);
}

std::expected<StepExport, IoError> export_step_with_stats(std::string_view source,
                                                          const StepOptions& options) {
    auto result = export_step_with_diagnostics(source, options);
    if (!result) return std::unexpected(result.error());
    return StepExport{std::move(result->output), result->stats};
}

} // namespace tessik::exporter::step
