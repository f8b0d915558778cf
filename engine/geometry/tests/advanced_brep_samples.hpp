// The sample models that hold advanced B-reps: every *.ifc file under ../shared/ifc whose text
// names IFCADVANCEDBREP, so a model added there is covered without listing it.
#pragma once

#include "test_support.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace tessik::test {

struct SampleText {
    std::string name; // relative to the shared folder
    std::string text;
};

// One bulk read: the whole shared folder is scanned, and a stream iterator per character is
// slow under the sanitizers.
inline std::string read_whole(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

inline std::vector<SampleText> advanced_brep_samples() {
    std::vector<SampleText> out;
    std::error_code ec;
    const std::filesystem::path root = shared_ifc_dir();
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const auto ext = it->path().extension().string();
        if (ext != ".ifc" && ext != ".IFC") continue;
        std::string text = read_whole(it->path());
        if (text.find("IFCADVANCEDBREP") == std::string::npos) continue;
        out.push_back(
            {std::filesystem::relative(it->path(), root).generic_string(), std::move(text)});
    }
    std::sort(out.begin(), out.end(),
              [](const SampleText& a, const SampleText& b) { return a.name < b.name; });
    return out;
}

} // namespace tessik::test
