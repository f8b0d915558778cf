/*
 * Turns a session marker into JSON text and back, and keeps it as one file in a given directory.
 * Writing runs from the structure through `to_json_text` to an atomic save; reading runs from the
 * file through a size check to `parse`, which accepts the whole text or refuses it with a reason.
 * `read` passes that reason on as `damaged`, so a caller can tell an absent marker from an
 * unusable one. The functions share no state, and failures come back as values.
 */
#include "state/session_marker/session_marker.hpp"

#include "state/save_file/save_file.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <ctime>
#include <fstream>
#include <span>
#include <sstream>
#include <system_error>

namespace quovix::session_marker {
namespace {

using Ordered = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Markers are a few hundred bytes; anything this large is not one of ours.
constexpr std::uintmax_t MAX_MARKER_BYTES = 1 << 20;

} // namespace

std::string to_json_text(const Marker& marker) {
    Ordered models = Ordered::array();
    // Each inner pair begins with a string, so the JSON library takes the braces for an object
    // such as {"path": "a.ifc", "hidden": false} and not for nested arrays.
    for (const OpenModel& m : marker.session.models)
        models.push_back(Ordered{{"path", m.path}, {"hidden", m.hidden}});
    Ordered out = Ordered::object();
    out["version"] = FORMAT_VERSION;
    out["pid"] = marker.pid;
    out["started"] = marker.started;
    // No setup file is written as null, which `parse` treats the same as a missing key.
    out["setupFile"] =
        marker.session.setup_file ? Ordered(*marker.session.setup_file) : Ordered(nullptr);
    out["models"] = std::move(models);
    // Paths from the file system need not be UTF-8: such bytes are replaced, not refused.
    return out.dump(2, ' ', false, Ordered::error_handler_t::replace) + "\n";
}

std::expected<Marker, std::string> parse(std::string_view text) {
    // With exceptions switched off, malformed text gives a discarded value, which must be tested
    // before anything else is asked of it.
    const Ordered json = Ordered::parse(text, nullptr, false);
    if (json.is_discarded()) return std::unexpected(std::string("not JSON"));
    if (!json.is_object()) return std::unexpected(std::string("not an object"));
    // The version is settled before any other member is read. It must be an integer: 1 passes, 1.0
    // and "1" do not.
    auto version = json.find("version");
    if (version == json.end() || !version->is_number_integer() ||
        version->get<std::int64_t>() != FORMAT_VERSION)
        return std::unexpected(std::string("unknown version"));
    Marker marker;
    // "pid", "started" and "setupFile" may be absent and then keep the defaults of `Marker`;
    // "models" must be there, though it may be an empty list.
    if (auto pid = json.find("pid"); pid != json.end()) {
        if (!pid->is_number_integer()) return std::unexpected(std::string("\"pid\" is not a number"));
        marker.pid = pid->get<long>();
    }
    if (auto started = json.find("started"); started != json.end()) {
        if (!started->is_string())
            return std::unexpected(std::string("\"started\" is not a text"));
        marker.started = started->get<std::string>();
    }
    if (auto setup = json.find("setupFile"); setup != json.end() && !setup->is_null()) {
        // The type test has to come first, because `get_ref` throws when the value is not a
        // string.
        if (!setup->is_string() || setup->get_ref<const std::string&>().empty())
            return std::unexpected(std::string("\"setupFile\" is not a path"));
        marker.session.setup_file = setup->get<std::string>();
    }
    auto models = json.find("models");
    if (models == json.end() || !models->is_array())
        return std::unexpected(std::string("\"models\" is not a list"));
    for (const Ordered& m : *models) {
        auto path = m.is_object() ? m.find("path") : m.end();
        if (!m.is_object() || path == m.end() || !path->is_string() ||
            path->get_ref<const std::string&>().empty())
            return std::unexpected(std::string("a model without a path"));
        OpenModel model{path->get<std::string>()};
        if (auto hidden = m.find("hidden"); hidden != m.end()) {
            if (!hidden->is_boolean())
                return std::unexpected(std::string("\"hidden\" is not true or false"));
            model.hidden = hidden->get<bool>();
        }
        marker.session.models.push_back(std::move(model));
    }
    return marker;
}

fs::path file_in(const fs::path& directory) {
    return directory / FILE_NAME;
}

Found read(const fs::path& directory) {
    const fs::path path = file_in(directory);
    std::error_code ec;
    // The link itself is examined, so a symbolic link to a missing file counts as present and ends
    // up as damaged, not as nothing found.
    if (!fs::exists(fs::symlink_status(path, ec))) return {};
    // On failure the size is the largest value of its type, so `ec` is tested before the limit;
    // otherwise an unreadable file would be called too large.
    const auto size = fs::file_size(path, ec);
    if (ec) return {std::nullopt, "cannot be read: " + ec.message()};
    if (size > MAX_MARKER_BYTES) return {std::nullopt, "too large"};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {std::nullopt, "cannot be read"};
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file gives empty text, which `parse` refuses as not JSON, so it too is reported as
    // damaged.
    auto marker = parse(text.str());
    if (!marker) return {std::nullopt, std::move(marker.error())};
    return {std::move(*marker), {}};
}

std::expected<void, std::string> write(const fs::path& directory, const Marker& marker) {
    std::error_code ec;
    // A directory that exists already is no error here.
    fs::create_directories(directory, ec);
    if (ec)
        return std::unexpected("cannot create " + directory.string() + ": " + ec.message());
    const std::string text = to_json_text(marker);
    const auto bytes = std::as_bytes(std::span(text));
    return save_file::write_atomic(
        file_in(directory),
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void remove(const fs::path& directory) {
    std::error_code ec;
    fs::remove(file_in(directory), ec);
}

std::string local_time_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return {};
    // The pattern gives 19 characters for a four-digit year, which fits with its terminator; had
    // it not fitted, `strftime` would return 0 and the result would be empty.
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, n);
}

} // namespace quovix::session_marker
