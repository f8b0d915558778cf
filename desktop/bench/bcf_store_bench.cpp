// Storing the saved-views document against a bare streamed save of the same bytes.
// Run by hand: `ninja quovix_bcf_store_bench` (release build), then
//   quovix_bcf_store_bench [folder] [MB]     (default: the system's temporary folder, 40 MB)
// The document is 100 views whose snapshots are Base64 data URLs, compact JSON of about MB
// megabytes. Prints `name: value` lines (medians of seven runs each, alternating):
//   bcf_document_bytes         the compact JSON's size
//   bare_pending_save_ms       PendingSave of the JSON text: write, flush, fsync, rename
//   native_set_ms              document_set: lock, validate, serialise, size check, folder,
//                              PendingSave (no hub to publish to)
//   native_set_from_text_ms    the IPC body's whole work: the argument text parsed, then set
//   native_set_vs_bare         native_set_ms / bare_pending_save_ms; at most 2 is the aim
//   native_set_from_text_vs_bare
//   native_set_published_ms    document_set with a hub: the document stored in it and its
//                              change written as the text every web view is sent
//   native_set_published_vs_bare
//   hub_text_bytes_per_set     the size of that text
#include "state/native_bcf/store.hpp"
#include "state/panel_state/hub.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/save_file/save_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using quovix::native_bcf::Json;
constexpr int RUNS = 7;
constexpr int VIEWS = 100;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Json document_of(std::size_t bytes) {
    static constexpr char CODES[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t per_view = bytes / VIEWS;
    std::uint32_t x = 7;
    Json views = Json::array();
    for (int i = 0; i < VIEWS; ++i) {
        std::string snapshot = "data:image/jpeg;base64,";
        snapshot.reserve(per_view + 32);
        while (snapshot.size() < per_view)
            snapshot.push_back(CODES[((x = x * 1664525u + 1013904223u) >> 26) & 63]);
        Json camera = {{"cameraViewPoint", {{"x", i}, {"y", -2.5}, {"z", 9.25}}},
                       {"cameraDirection", {{"x", 0.6}, {"y", 0.0}, {"z", -0.8}}},
                       {"cameraUpVector", {{"x", 0.8}, {"y", 0.0}, {"z", 0.6}}},
                       {"fieldOfView", 60.0}};
        views.push_back({{"id", "view-" + std::to_string(i)},
                         {"title", "View " + std::to_string(i + 1)},
                         {"viewpoint",
                          {{"guid", "view-" + std::to_string(i)},
                           {"perspectiveCamera", camera},
                           {"snapshot", snapshot}}},
                         {"createdBy", "someone@example.com"},
                         {"createdAt", "2027-01-02T10:00:00Z"}});
    }
    return {{"version", 1}, {"author", "someone@example.com"}, {"views", std::move(views)}};
}

bool bare_save(const std::filesystem::path& path, const std::string& text) {
    auto save = quovix::save_file::PendingSave::create(path);
    if (!save) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (!save->write(std::span(bytes, text.size()))) return false;
    return save->finish().has_value();
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    const std::size_t megabytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 40;
    const auto work = folder / ("quovix-bcf-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);
    // The store keeps its file beside the self-check settings file when that is named.
    const auto settings = work / "settings.json";
    ::setenv(std::string(quovix::native_bcf::TEST_SETTINGS_FILE_ENV).c_str(), settings.c_str(), 1);

    const Json document = document_of(megabytes * 1000 * 1000);
    const std::string text = document.dump();
    const std::string argument = Json{{"document", document}}.dump();
    const auto bare_path = work / "bare.json";

    // The hub the program publishes to, its change turned into the text the web views get.
    auto hub = std::make_shared<quovix::panel_state::SharedState>(nullptr);
    std::size_t emitted = 0;
    hub->set_emitter([&](const quovix::panel_state::Change& change) {
        emitted += quovix::panel_state::to_json_text(change).size();
    });

    std::vector<double> bare, set, from_text, published;
    for (int run = 0; run < RUNS; ++run) {
        ::sync();
        auto start = Clock::now();
        if (!bare_save(bare_path, text)) {
            std::fprintf(stderr, "bare save failed\n");
            return 1;
        }
        bare.push_back(ms_since(start));

        ::sync();
        start = Clock::now();
        if (auto ok = quovix::native_bcf::document_set(nullptr, document); !ok) {
            std::fprintf(stderr, "document_set: %s\n", ok.error().c_str());
            return 1;
        }
        set.push_back(ms_since(start));

        ::sync();
        start = Clock::now();
        const Json args = Json::parse(argument);
        if (auto ok = quovix::native_bcf::document_set(nullptr, args.at("document")); !ok) {
            std::fprintf(stderr, "document_set: %s\n", ok.error().c_str());
            return 1;
        }
        from_text.push_back(ms_since(start));

        // A changed document each time, as a user's edit makes: the hub sends only changes.
        Json changed = document;
        changed["author"] = "run-" + std::to_string(run) + "@example.com";
        ::sync();
        start = Clock::now();
        if (auto ok = quovix::native_bcf::document_set(hub.get(), changed); !ok) {
            std::fprintf(stderr, "document_set: %s\n", ok.error().c_str());
            return 1;
        }
        published.push_back(ms_since(start));
    }
    const double b = median(bare), s = median(set), t = median(from_text);
    const double p = median(published);
    std::printf("bcf_document_bytes: %zu\n", text.size());
    std::printf("bare_pending_save_ms: %.1f\n", b);
    std::printf("native_set_ms: %.1f\n", s);
    std::printf("native_set_from_text_ms: %.1f\n", t);
    std::printf("native_set_vs_bare: %.2f\n", s / b);
    std::printf("native_set_from_text_vs_bare: %.2f\n", t / b);
    std::printf("native_set_published_ms: %.1f\n", p);
    std::printf("native_set_published_vs_bare: %.2f\n", p / b);
    std::printf("hub_text_bytes_per_set: %zu\n", emitted / RUNS);
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    return 0;
}
