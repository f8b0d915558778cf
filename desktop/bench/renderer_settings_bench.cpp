// The settings reply over a web viewer disk cache of 10,000 files, asked as a page asks: through
// the dispatcher, on the thread that plays the main loop of the shell's test double; and one
// read of the settings file. Run by hand: `ninja quovix_renderer_settings_bench`, then
//   quovix_renderer_settings_bench [folder]      (default: the system's temporary folder)
// Prints `name: value` lines:
//   cache_files                    files in the disk cache (1,000 entries of 10 files)
//   renderer_settings_get_ms       median of 51 calls of the command, cache walk included
//   renderer_settings_get_max_ms   the slowest of them
//   stored_settings_us             median of 1,001 reads of the settings file
//   reply_bytes                    the reply's size
#include "app/ports/ports.hpp"
#include "models/geometry_stream/disk_cache.hpp"
#include "app/eula/eula.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "state/renderer_settings/commands.hpp"
#include "state/renderer_settings/store.hpp"
#include "system/shell/test_shell.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int ENTRIES = 1000;
constexpr int SHARDS_PER_ENTRY = 8; // with the manifest and the access stamp: 10 files

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void write(const fs::path& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    const std::string data(bytes, 'x');
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

} // namespace

int main(int argc, char** argv) {
    quovix::ports::install(); // the lower groups' ports, as at the program's start
    using namespace quovix;
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    std::string pattern = (base / "quovix-settings-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path scratch = pattern;
    const fs::path cache = scratch / "geometry";

    int files = 0;
    for (int e = 0; e < ENTRIES; ++e) {
        const fs::path entry = cache / ("entry" + std::to_string(e));
        fs::create_directories(entry);
        for (std::uint32_t s = 0; s < SHARDS_PER_ENTRY; ++s) {
            write(geometry_stream::shard_path(entry, s), 4096);
            ++files;
        }
        write(entry / geometry_stream::MANIFEST_FILE, 200);
        write(entry / geometry_stream::ACCESSED_FILE, 16);
        files += 2;
    }

    // The renderer's self-check switch points the disk cache at the scratch folder.
    ::setenv("QUOVIX_NATIVE_RENDERER", "1", 1);
    ::setenv(std::string(geometry_stream::TEST_CACHE_DIR_ENV).c_str(), cache.c_str(), 1);
    eula::init_flag_store(scratch / "config");

    shell::TestShell shell;
    ipc::Dispatcher dispatcher;
    renderer_settings::register_settings_commands(dispatcher, shell.app());
    shell.app().set_ipc_handler(
        [&](ipc::Invocation&& invocation) { return dispatcher.handle(std::move(invocation)); });
    if (!shell.app().create_window(
            {"main", "Quovix", {800, 600}, "quovix://localhost/index.html", true}))
        return 1;
    geometry_stream::init_disk_cache_root(shell.app());
    {
        std::lock_guard lock(renderer_settings::SETTINGS_WRITE_LOCK);
        renderer_settings::StoredSettings settings;
        renderer_settings::apply_graphics_preset(settings, "maximum");
        if (!renderer_settings::save_settings(settings)) return 1;
    }

    std::vector<double> get_ms;
    std::size_t reply_bytes = 0;
    for (int i = 0; i < 51; ++i) {
        const auto start = Clock::now();
        auto call = shell.invoke("main", "renderer_settings_get", "{}");
        get_ms.push_back(ms_since(start));
        if (!call->answered || call->reply.kind != ipc::Reply::Kind::json) {
            std::fprintf(stderr, "renderer_settings_get failed: %s\n", call->reply.text.c_str());
            return 1;
        }
        reply_bytes = call->reply.text.size();
        if (i == 0 && call->reply.text.find("\"webviewEntries\":1000") == std::string::npos) {
            std::fprintf(stderr, "the reply does not count the cache: %s\n",
                         call->reply.text.c_str());
            return 1;
        }
    }

    std::vector<double> read_us;
    for (int i = 0; i < 1001; ++i) {
        const auto start = Clock::now();
        const auto settings = renderer_settings::stored_settings();
        read_us.push_back(ms_since(start) * 1000.0);
        if (settings.graphics_preset != "maximum") return 1;
    }

    std::printf("cache_files: %d\n", files);
    std::printf("renderer_settings_get_ms: %.3f\n", median(get_ms));
    std::printf("renderer_settings_get_max_ms: %.3f\n",
                *std::max_element(get_ms.begin(), get_ms.end()));
    std::printf("stored_settings_us: %.1f\n", median(read_us));
    std::printf("reply_bytes: %zu\n", reply_bytes);

    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
