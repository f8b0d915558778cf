/*
 * Loads, checks, saves and publishes one JSON document of saved views. A read runs from path()
 * through read_document, which parses and validates, to the hub; a write runs through validate,
 * path() and write_document to the hub, under one mutex. Both directions share validate, so a
 * document that fails it is neither stored nor published. Failures travel as text in
 * std::expected, and the app-level functions just look up the shared state and pass it on.
 */
#include "state/native_bcf/store.hpp"

#include "base/app_config/app_config.hpp"
#include "state/json_text/json_text.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/save_file/save_file.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

namespace quovix::native_bcf {
namespace {

// One save at a time, so two pages saving at once cannot interleave their renames.
std::mutex& write_lock() {
    static std::mutex m;
    return m;
}

// Guards the replaceable finish step alone. It must stay separate from write_lock: document_set
// holds that one while finish() takes this one, and a single non-recursive mutex would deadlock.
std::mutex& step_lock() {
    static std::mutex m;
    return m;
}

testing::FinishStep& finish_step() {
    static testing::FinishStep step;
    return step;
}

std::expected<std::string, std::string> finish(save_file::PendingSave& save) {
    testing::FinishStep step;
    {
        // The step is copied out under the lock and run after it is released, so a slow step does
        // not hold up set_finish_step, and a step may call it.
        std::lock_guard lock(step_lock());
        step = finish_step();
    }
    return step ? step(save) : save.finish();
}

std::string fs_error(const std::filesystem::path& p, const std::error_code& ec) {
    return p.string() + ": " + ec.message();
}

void publish(panel_state::SharedState* state, const Json& document) {
    // A null state means there is no hub to tell; the read or save itself still counts.
    if (state) panel_state::set_shared(*state, DOCUMENT_KEY, document, STORAGE_ORIGIN);
}

} // namespace

std::expected<std::filesystem::path, std::string> path() {
    // A variable set to the empty string counts as unset. With /tmp/run/settings.json the document
    // is /tmp/run/native-bcf.json.
    if (const char* file = std::getenv(std::string(TEST_SETTINGS_FILE_ENV).c_str()); file && *file)
        return std::filesystem::path(file).parent_path() / FILE_NAME;
    if (auto dir = app_config::config_dir()) return *dir / FILE_NAME;
    return std::unexpected(std::string(NO_DATA_DIRECTORY));
}

Status validate(const Json& document) {
    const auto bad = [] { return std::unexpected(std::string(INVALID_DOCUMENT)); };
    if (!document.is_object()) return bad();
    const auto version = document.find("version");
    // The type test comes first so that only numbers are compared; the comparison is numeric, so
    // 1.0 passes as well as 1.
    if (version == document.end() || !version->is_number() || *version != 1) return bad();
    const auto author = document.find("author");
    if (author == document.end() || !author->is_string()) return bad();
    const auto views = document.find("views");
    if (views == document.end() || !views->is_array()) return bad();
    for (const auto& view : *views) {
        // Each contains() must precede its lookup: operator[] on a const object has no defined
        // result for a missing key. Extra keys in a view are accepted.
        const bool ok = view.is_object() && view.contains("id") && view["id"].is_string() &&
                        view.contains("title") && view["title"].is_string() &&
                        view.contains("viewpoint") && view["viewpoint"].is_object();
        if (!ok) return std::unexpected(std::string(INVALID_VIEW));
    }
    return {};
}

std::expected<std::optional<Json>, std::string> read_document(const std::filesystem::path& file) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    // Tested before ec, so a missing file gives the empty result even where ec is set too.
    if (status.type() == std::filesystem::file_type::not_found) return std::optional<Json>();
    if (ec) return std::unexpected(fs_error(file, ec));
    if (status.type() != std::filesystem::file_type::regular)
        return std::unexpected(file.string() + ": not a regular file");
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return std::unexpected(fs_error(file, ec));
    // Checked before reading, so an oversized file is never loaded into memory. Exactly 67108864
    // bytes still passes.
    if (size > MAX_BYTES) return std::unexpected(std::string(TOO_LARGE));
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(file.string() + ": could not be opened");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(file.string() + ": could not be read");
    // The file may have grown between the size check and the read.
    if (text.size() > MAX_BYTES) return std::unexpected(std::string(TOO_LARGE));
    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (auto ok = validate(document); !ok) return std::unexpected(std::move(ok.error()));
    return std::optional<Json>(std::move(document));
}

Status write_document(const std::filesystem::path& file, const Json& document) {
    if (auto ok = validate(document); !ok) return ok;
    auto written = json_text::compact(document);
    if (!written) return std::unexpected(std::move(written.error()));
    const std::string text = std::move(*written);
    // The limit applies to the serialized text and matches the one in read_document, so a file
    // saved here is not refused for its size later. It is tested before any folder or temporary
    // file is made.
    if (text.size() > MAX_BYTES) return std::unexpected(std::string(TOO_LARGE));
    const auto parent = file.parent_path();
    // A bare file name has no parent folder and is refused rather than written to the working
    // directory.
    if (parent.empty()) return std::unexpected(std::string(NO_DIRECTORY));
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(fs_error(parent, ec));
    auto save = save_file::PendingSave::create(file);
    if (!save) return std::unexpected(std::move(save.error()));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (auto w = save->write(std::span(bytes, text.size())); !w) return w;
    // Last step on purpose: all bytes must be written before the save is finished.
    if (auto done = finish(*save); !done) return std::unexpected(std::move(done.error()));
    return {};
}

std::expected<std::optional<Json>, std::string> document_get(panel_state::SharedState* state) {
    auto file = path();
    if (!file) return std::unexpected(std::move(file.error()));
    auto doc = read_document(*file);
    // The first test is for an error, the second for a missing file; in both cases the hub keeps
    // what it had.
    if (doc && *doc) publish(state, **doc);
    return doc;
}

Status document_set(panel_state::SharedState* state, const Json& document) {
    // Held through the publish too, so the hub ends with the document the file holds.
    std::lock_guard lock(write_lock());
    // A refused document is refused before the path matters.
    if (auto ok = validate(document); !ok) return ok;
    auto file = path();
    if (!file) return std::unexpected(std::move(file.error()));
    if (auto ok = write_document(*file, document); !ok) return ok;
    publish(state, document);
    return {};
}

std::expected<std::optional<Json>, std::string> native_bcf_document_get(shell::App& app) {
    return document_get(panel_state::shared_state(app).get());
}

Status native_bcf_document_set(shell::App& app, const Json& document) {
    return document_set(panel_state::shared_state(app).get(), document);
}

namespace testing {
void set_finish_step(FinishStep step) {
    std::lock_guard lock(step_lock());
    finish_step() = std::move(step);
}
} // namespace testing

} // namespace quovix::native_bcf
