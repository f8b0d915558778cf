// The property queries of the native data service on whole models. Run by hand in a release
// build: `ninja quovix_native_query_bench`, then
//   quovix_native_query_bench [FILE.ifc ...]   (default: ISSUE_021 of the sample models)
// Prints `name: value` lines per file (named by the file's stem):
//   <stem>.file_mib                  the file's size
//   <stem>.rows_first_ms             the first native_property_rows with name "" (builds the
//                                    query index, then writes every row)
//   <stem>.rows_warm_ms              the same request again (median of seven)
//   <stem>.rows_named_warm_ms        a request for one name, "Reference" (median of seven)
//   <stem>.rows / .sets / .members   the index's size and the rows of the "" request
//   <stem>.rows_payload_mib          that payload's size
//   <stem>.catalog_ms                native_property_catalog (median of three)
//   <stem>.catalog_entries
//   <stem>.attribute_strings_ms      native_attribute_strings of IFCWALL's and IFCDOOR's Name
#include "models/native_model/native_model.hpp"
#include "models/native_query/properties.hpp"
#include "models/native_query/query_index.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace nq = quovix::native_query;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <class F>
double median_ms(int runs, F&& f) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        times.push_back(ms_since(start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::uint32_t count_of(const nq::Bytes& b) {
    return b.size() < 4 ? 0 : b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
}

int run(const std::string& path) {
    std::string stem = std::filesystem::path(path).stem().string();
    std::replace(stem.begin(), stem.end(), ' ', '_');
    const auto print = [&](const char* name, double value) {
        std::printf("%s.%s: %.3f\n", stem.c_str(), name, value);
    };
    auto model = quovix::native_model::acquire(path);
    if (!model) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), model.error().c_str());
        return 1;
    }
    print("file_mib", static_cast<double>((*model)->bytes().size()) / (1 << 20));

    auto start = Clock::now();
    auto rows = nq::native_property_rows(path, "", std::nullopt);
    print("rows_first_ms", ms_since(start));
    if (!rows) return 1;
    print("rows_warm_ms", median_ms(7, [&] { (void)nq::native_property_rows(path, "", {}); }));
    print("rows_named_warm_ms",
          median_ms(7, [&] { (void)nq::native_property_rows(path, "Reference", {}); }));
    const auto index = nq::index_for(path, *model);
    print("rows", count_of(*rows));
    print("sets", static_cast<double>(index->sets.size()));
    print("members", static_cast<double>(index->members.size()));
    print("rows_payload_mib", static_cast<double>(rows->size()) / (1 << 20));

    nq::BytesResult catalog;
    print("catalog_ms", median_ms(3, [&] { catalog = nq::native_property_catalog(path); }));
    print("catalog_entries", catalog ? count_of(*catalog) : 0);
    print("attribute_strings_ms", median_ms(3, [&] {
              (void)nq::native_attribute_strings(path,
                                                 {{"IFCWALL", 2, false}, {"IFCDOOR", 2, false}});
          }));
    quovix::native_model::native_model_close(path);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files(argv + 1, argv + argc);
    if (files.empty())
        files.push_back((std::filesystem::path(QUOVIX_SHARED_IFC_DIR) / "real-models" /
                         "ISSUE_021_Mini Project.ifc")
                            .string());
    int status = 0;
    for (const auto& f : files) status |= run(f);
    return status;
}
