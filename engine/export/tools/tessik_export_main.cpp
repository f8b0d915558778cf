// tessik-export: the developer's front to the STEP writers.
//   tessik-export step SRC OUT [--schema S] [--roots ID,ID,...] [--property ID:PSET:NAME=VALUE]...
//   tessik-export merge OUT SRC...
//   tessik-export log SRC LOG OUT [--schema S]
//   tessik-export glb SRC OUT [--quantize] [--retain BYTES] [--boxes FILE]
// Prints the statistics as "name: value" lines, then the warnings, one "warning: " line each.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "glb_command.hpp"
#include "merge_command.hpp"
#include "tessik/export/step.hpp"
#include "tessik/export/step_log.hpp"

namespace {

// Dispatches the tessik-export subcommands and implements step and log itself. main picks the
// runner from argv[1]; run_step and run_log index the raw argv, while merge and glb get a vector
// of the arguments after the command word. Both local runners parse their flags, read their
// inputs, export, write the output and only then print counts and warnings, so a failed export
// leaves the output path untouched. Return codes are 2 for bad arguments, 1 for a failed read,
// export or write, and 0 for success.
std::optional<std::string> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream state carries a failed open through to the last line, so one result covers opening
// and writing.
bool write_file(const char* path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// "1,2,3" (an empty text is the empty list); nothing when an item is not a u32.
std::optional<std::vector<std::uint32_t>> parse_ids(std::string_view text) {
    std::vector<std::uint32_t> ids;
    // "1," gives {1}, because nothing is left after the comma and the loop ends. "1,,2" is
    // refused, because its middle item is empty and holds no number.
    while (!text.empty()) {
        const auto comma = text.find(',');
        // Without a comma the length is npos, and substr then takes all the remaining text.
        const std::string_view item = text.substr(0, comma);
        std::uint32_t id = 0;
        auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), id);
        // The whole item must be digits that fit: "12x" leaves the x unread, and 4294967296 is one
        // past the largest u32.
        if (ec != std::errc() || end != item.data() + item.size()) return std::nullopt;
        ids.push_back(id);
        // Needed to end the loop: npos + 1 wraps to 0, so the last item would be removed by zero
        // characters and parsed again forever.
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return ids;
}

int usage() {
    std::fprintf(stderr, "usage: tessik-export step SRC OUT [--schema S] [--roots ID,ID,...]\n"
                         "                          [--property ID:PSET:NAME=VALUE]...\n"
                         "       tessik-export merge OUT SRC...\n"
                         "       tessik-export log SRC LOG OUT [--schema S]\n"
                         "       tessik-export glb SRC OUT [--quantize] [--retain BYTES]\n");
    return 2;
}

int run_step(int argc, char** argv) {
    // The program name, the command, SRC and OUT take argv[0] to argv[3], so flags start at 4.
    if (argc < 4) return usage();
    tessik::exporter::step::StepOptions options;
    for (int k = 4; k < argc; ++k) {
        const std::string_view flag = argv[k];
        // Each flag accepted here takes a value, so one check before the names are compared covers
        // them all.
        if (k + 1 >= argc) return usage();
        if (flag == "--schema") {
            options.schema = argv[++k];
        } else if (flag == "--roots") {
            auto ids = parse_ids(argv[++k]);
            if (!ids) {
                std::fprintf(stderr, "tessik-export: --roots takes ids separated by commas\n");
                return 2;
            }
            // A second --roots replaces the first list, unlike --property, which adds one edit
            // each time.
            options.roots = std::move(*ids);
        } else if (flag == "--property") {
            const std::string_view edit = argv[++k];
            // Each search starts after the separator before it, and a failed one passes npos on,
            // so eq is set only when all three were found. For "42:Pset:Name=a=b", c1 is 2, c2 is
            // 7 and eq is 12, which gives 42, "Pset", "Name" and "a=b". The value may therefore
            // contain ':' and '=', but the set name cannot contain ':' and the property name
            // cannot contain '='.
            const auto c1 = edit.find(':');
            const auto c2 = c1 == std::string_view::npos ? c1 : edit.find(':', c1 + 1);
            const auto eq = c2 == std::string_view::npos ? c2 : edit.find('=', c2 + 1);
            auto id = eq == std::string_view::npos ? std::nullopt : parse_ids(edit.substr(0, c1));
            // parse_ids accepts lists and empty text, so the size check is what refuses
            // "1,2:P:N=V" and ":P:N=V".
            if (!id || id->size() != 1) {
                std::fprintf(stderr, "tessik-export: --property takes ID:PSET:NAME=VALUE\n");
                return 2;
            }
            // The parts are copied into strings of their own, since edit is only a view of the
            // argument.
            options.property_mutations.push_back(
                {id->front(), std::string(edit.substr(c1 + 1, c2 - c1 - 1)),
                 std::string(edit.substr(c2 + 1, eq - c2 - 1)), std::string(edit.substr(eq + 1))});
        } else {
            return usage();
        }
    }
    auto source = read_file(argv[2]);
    if (!source) {
        std::fprintf(stderr, "tessik-export: cannot read %s\n", argv[2]);
        return 1;
    }
    // The source is already fully in memory, so OUT may name the same file as SRC.
    auto result = tessik::exporter::step::export_step_with_diagnostics(*source, options);
    if (!result) {
        std::fprintf(stderr, "tessik-export: %s\n", result.error().message.c_str());
        return 1;
    }
    if (!write_file(argv[3], result->output)) {
        std::fprintf(stderr, "tessik-export: cannot write %s\n", argv[3]);
        return 1;
    }
    const auto& s = result->stats;
    // The values are widened to one type so that a single loop can print them in the order listed.
    const std::pair<const char*, std::uint64_t> lines[] = {
        {"records_in_source", s.records_in_source},
        {"records_written", s.records_written},
        {"copy_on_write_skipped", s.copy_on_write_skipped},
        {"oversized_references", s.oversized_references},
        {"attribute_edits_failed", s.attribute_edits_failed},
        {"owner_history_unset", s.owner_history_unset},
        {"required_slots_unset", s.required_slots_unset},
        {"ifc4_unset_slots", s.ifc4_unset_slots},
        {"enum_values_lost", s.enum_values_lost},
        {"enum_values_refused", s.enum_values_refused},
        {"dropped_values", s.dropped_values},
        {"property_edits_skipped", s.property_edits_skipped},
        {"duplicate_ids", s.duplicate_ids},
        {"output_bytes", result->output.size()},
    };
    for (const auto& [name, value] : lines)
        std::printf("%s: %llu\n", name, static_cast<unsigned long long>(value));
    // The warnings sit on the result here; in run_log they are part of the stats.
    for (const std::string& w : result->warnings) std::printf("warning: %s\n", w.c_str());
    return 0;
}

// The source with an edit log applied.
int run_log(int argc, char** argv) {
    // The extra LOG argument moves OUT to argv[4] and the flags to 5.
    if (argc < 5) return usage();
    tessik::exporter::step::StepOptions options;
    for (int k = 5; k < argc; ++k) {
        // --schema with a value is the only option; when repeated, the last one wins.
        if (std::string_view(argv[k]) != "--schema" || k + 1 >= argc) return usage();
        options.schema = argv[++k];
    }
    auto source = read_file(argv[2]);
    auto log_text = read_file(argv[3]);
    if (!source || !log_text) {
        // When neither file can be read, the message names SRC.
        std::fprintf(stderr, "tessik-export: cannot read %s\n", source ? argv[3] : argv[2]);
        return 1;
    }
    // The log is parsed before the export starts, so a malformed one returns 1 with nothing
    // written.
    auto log = tessik::exporter::step_log::MutationLog::from_json(*log_text);
    if (!log) {
        std::fprintf(stderr, "tessik-export: Invalid edit log: %s\n", log.error().message.c_str());
        return 1;
    }
    auto result = tessik::exporter::step_log::export_step_with_log(*source, options, *log);
    if (!result) {
        std::fprintf(stderr, "tessik-export: %s\n", result.error().message.c_str());
        return 1;
    }
    if (!write_file(argv[4], result->output)) {
        std::fprintf(stderr, "tessik-export: cannot write %s\n", argv[4]);
        return 1;
    }
    const auto& s = result->stats;
    const std::pair<const char*, std::uint64_t> lines[] = {
        {"records_written", s.records_written},
        {"source_records", s.source_records},
        {"records_added", s.records_added},
        {"entities_modified", s.entities_modified},
        {"non_numeric_reals", s.non_numeric_reals},
        {"missing_owner_histories", s.missing_owner_histories},
        {"ifc2x3_required_gaps", s.ifc2x3_required_gaps},
        {"ifc4_required_gaps", s.ifc4_required_gaps},
        {"enum_values_lost", s.enum_values_lost},
        {"enum_values_refused", s.enum_values_refused},
        {"values_without_a_name", s.values_without_a_name},
        {"repeated_records", s.repeated_records},
        {"output_bytes", result->output.size()},
    };
    for (const auto& [name, value] : lines)
        std::printf("%s: %llu\n", name, static_cast<unsigned long long>(value));
    for (const std::string& w : s.warnings) std::printf("warning: %s\n", w.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string_view command = argv[1];
    if (command == "step") return run_step(argc, argv);
    if (command == "log") return run_log(argc, argv);
    // argc is at least 2 here, so argv + 2 is at most the end of the range. "merge" alone gives an
    // empty vector, and run_merge_command answers that with its own usage text.
    if (command == "merge")
        return tessik::exporter::tools::run_merge_command(
            std::vector<std::string>(argv + 2, argv + argc));
    if (command == "glb")
        return tessik::exporter::tools::run_glb_command(
            std::vector<std::string>(argv + 2, argv + argc));
    return usage();
}
