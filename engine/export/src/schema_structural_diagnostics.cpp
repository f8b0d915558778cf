/*
 * Counts equal messages in the `messages` map and turns each distinct one into a single sentence
 * that begins with its count.
 */
#include "schema_structural_diagnostics.hpp"

#include <utility>

namespace tessik::exporter::schema_structural_diagnostics {

void StructuralDiagnostics::record(std::string message) {
    // A new message starts at zero, so its first record counts 1.
    ++messages[std::move(message)];
}

std::vector<std::string> StructuralDiagnostics::warnings() const {
    std::vector<std::string> out;
    out.reserve(messages.size());
    for (const auto& [text, count] : messages)
        out.push_back(std::to_string(count) + " structural conversion record(s): " + text +
                      " (#9668).");
    return out;
}

} // namespace tessik::exporter::schema_structural_diagnostics
