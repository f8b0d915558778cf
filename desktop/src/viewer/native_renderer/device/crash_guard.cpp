#include "viewer/native_renderer/device/crash_guard.hpp"

#include "base/app_config/app_config.hpp"
#include "base/logging/logging.hpp"
#include "state/save_file/save_file.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <span>
#include <sstream>

namespace quovix::native_renderer::device {
namespace {

using Json = nlohmann::ordered_json;

Json to_json(const BackendStart& start) {
    Json object = Json::object();
    object["backend"] = start.backend;
    object["adapter"] = start.adapter;
    object["driver"] = start.driver;
    return object;
}

std::optional<BackendStart> from_json(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto text = [&](const char* key) -> const std::string* {
        auto it = value.find(key);
        if (it == value.end() || !it->is_string()) return nullptr;
        return it->get_ptr<const std::string*>();
    };
    const std::string* backend = text("backend");
    const std::string* adapter = text("adapter");
    const std::string* driver = text("driver");
    if (!backend || !adapter || !driver) return std::nullopt;
    return BackendStart{*backend, *adapter, *driver};
}

// Two blanks per level, one key per line. Adapter names come from the driver: bytes that are not
// UTF-8 are written as U+FFFD rather than failing the write.
std::string pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> read_json(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    Json value = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

void write_json(std::string_view name, const Json& value) {
    auto path = backend_file(name);
    if (!path) return;
    std::error_code ignored;
    std::filesystem::create_directories(path->parent_path(), ignored);
    const std::string text = pretty(value);
    (void)save_file::write_atomic(
        *path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::vector<BackendStart> read_blocked() {
    auto path = backend_file(BLOCKED_FILE);
    if (!path) return {};
    auto value = read_json(*path);
    if (!value || !value->is_array()) return {};
    std::vector<BackendStart> list;
    for (const Json& element : *value) {
        auto start = from_json(element);
        if (!start) return {}; // one bad entry makes the whole file malformed
        list.push_back(std::move(*start));
    }
    return list;
}

std::vector<BackendStart> compute_blocked() {
    std::vector<BackendStart> list = read_blocked();
    if (auto marker_path = backend_file(START_FILE)) {
        std::optional<BackendStart> left_over;
        if (auto value = read_json(*marker_path)) left_over = from_json(*value);
        if (left_over) {
            logging::warn(LOG_TARGET, "native renderer init: the previous start on " +
                                          left_over->backend + " (" + left_over->adapter +
                                          ", driver " + left_over->driver +
                                          ") never showed a frame; skipping it on this driver");
            if (std::find(list.begin(), list.end(), *left_over) == list.end())
                list.push_back(*left_over);
            Json array = Json::array();
            for (const BackendStart& start : list) array.push_back(to_json(start));
            write_json(BLOCKED_FILE, array);
        }
    }
    clear_backend_start();
    return list;
}

struct Blocked {
    std::mutex mutex;
    std::optional<std::vector<BackendStart>> list;
};

Blocked& blocked() {
    static Blocked b;
    return b;
}

} // namespace

std::optional<std::filesystem::path> backend_file(std::string_view name) {
    auto dir = app_config::config_dir();
    if (!dir) return std::nullopt;
    return *dir / name;
}

void write_backend_start(const BackendStart& start) {
    write_json(START_FILE, to_json(start));
}

void clear_backend_start() {
    auto path = backend_file(START_FILE);
    if (!path) return;
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
}

std::vector<BackendStart> blocked_backends() {
    Blocked& b = blocked();
    std::lock_guard lock(b.mutex);
    if (!b.list) b.list = compute_blocked();
    return *b.list;
}

namespace testing {
void reset_blocked_backends() {
    Blocked& b = blocked();
    std::lock_guard lock(b.mutex);
    b.list.reset();
}
} // namespace testing

} // namespace quovix::native_renderer::device
