// `tessik-export merge OUT SRC... [flags]`: merges the sources into OUT and prints the
// statistics as `name: value` lines, then the warnings.
#include "merge_command.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tessik/export/merged.hpp"

namespace tessik::exporter::tools {
namespace {

// Merges several source files into one: the command line becomes a MergedOptions and a list of
// paths, each source is loaded in full, and the result is written before any statistic is printed.
// The small mode functions turn flag words into the numeric codes the options hold, and a word
// they do not list gets the fallback code. Positional arguments may stand between flags; the first
// is the output and the others are sources. Bad usage returns 2, a failed read or write returns 1.
std::uint8_t spatial_mode(std::string_view v) {
    if (v == "single") return 0;
    if (v == "by-name") return 1;
    return 2;
}

// The codes differ from spatial_mode: "by-name" is 0 here but 1 there, so the two functions cannot
// stand in for each other.
std::uint8_t storey_mode(std::string_view v) {
    if (v == "by-name") return 0;
    if (v == "by-elevation") return 1;
    return 2;
}

// The fallback is 0 here, not 2, and "federate" reaches it like any other unlisted word.
std::uint8_t unit_mode(std::string_view v) {
    if (v == "normalize") return 1;
    if (v == "assume-shared") return 2;
    return 0;
}

int usage() {
    std::cerr << "usage: tessik-export merge OUT SRC... [--description TEXT] [--application TEXT]\n"
                 "         [--schema LABEL] [--drop-empty-containers] [--units federate|normalize|"
                 "assume-shared]\n"
                 "         [--sites single|by-name|by-name-then-single] [--buildings ...]\n"
                 "         [--storeys by-name|by-elevation|by-name-then-elevation]\n";
    return 2;
}

} // namespace

int run_merge_command(const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    merged::MergedOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i itself, so the loop does not read the value again as an argument. It gives null
        // when the flag is the last argument.
        auto value = [&]() -> const std::string* {
            return i + 1 < args.size() ? &args[++i] : nullptr;
        };
        // Tested before the general "--" branch, which would take the next argument as this flag's
        // value and so lose a path.
        if (a == "--drop-empty-containers") {
            options.drop_empty_containers = true;
        } else if (a.starts_with("--")) {
            // The value is taken as it stands, even when it begins with "--".
            const std::string* v = value();
            if (!v) return usage();
            if (a == "--description")
                options.description = *v;
            else if (a == "--application")
                options.application = *v;
            else if (a == "--schema")
                options.schema = *v;
            else if (a == "--units")
                options.unit_reconciliation = unit_mode(*v);
            else if (a == "--sites")
                options.merge_sites = spatial_mode(*v);
            else if (a == "--buildings")
                options.merge_buildings = spatial_mode(*v);
            else if (a == "--storeys")
                options.merge_storeys = storey_mode(*v);
            else
                return usage();
        } else {
            positional.push_back(a);
        }
    }
    // One output and at least one source.
    if (positional.size() < 2) return usage();
    std::vector<std::string> contents;
    contents.reserve(positional.size() - 1);
    for (std::size_t i = 1; i < positional.size(); ++i) {
        std::ifstream in(positional[i], std::ios::binary);
        // An unreadable source ends the run before OUT is opened, so an existing output file keeps
        // its content.
        if (!in) {
            std::cerr << "cannot read " << positional[i] << "\n";
            return 1;
        }
        contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<merged::MergedModel> models;
    // contents is complete before this loop and outlives the export, so a model that refers to its
    // text stays valid.
    for (const auto& c : contents) models.push_back(merged::MergedModel{{}, std::nullopt, c});
    const auto result = merged::export_merged_models(models, options);
    std::ofstream out(positional[0], std::ios::binary);
    out.write(result.output.data(), static_cast<std::streamsize>(result.output.size()));
    // One test covers both a failed open and a failed write.
    if (!out) {
        std::cerr << "cannot write " << positional[0] << "\n";
        return 1;
    }
    const auto& s = result.stats;
    std::cout << "model_count: " << s.model_count << "\n"
              << "written: " << s.written << "\n"
              << "federated_model_count: " << s.federated_model_count << "\n"
              << "unmerged_model_count: " << s.unmerged_model_count << "\n"
              << "dropped_container_count: " << s.dropped_container_count << "\n"
              << "unit_rescale_required: " << (s.unit_rescale_required ? "true" : "false") << "\n"
              << "bytes: " << result.output.size() << "\n";
    for (const auto& w : s.warnings) std::cout << "warning: " << w << "\n";
    return 0;
}

} // namespace tessik::exporter::tools
