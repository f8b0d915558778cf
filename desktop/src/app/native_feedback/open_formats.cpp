/*
 * Drives the running app through a series of model opens and returns at the first step that fails,
 * so the verification report is written only when the whole sequence has passed. Each open goes
 * through the same request queue, then polls the renderer's tool report until the expected number
 * of models is ready. The model registry is read as a snapshot between steps, to turn file ids
 * into project ids and to prove that a refused file changed nothing. The order matters, because
 * each step starts from the models left by the one before. Page checks are JavaScript conditions
 * polled in the Properties and footer web views.
 */
#include "app/native_feedback/open_formats.hpp"

#include "app/native_feedback/artifacts.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/native_files/open_queue.hpp"
#include "models/native_files/test_documents.hpp"
#include "models/native_ifcx/native_ifcx.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/shell/shell.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "viewer/native_renderer/layout.hpp"

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quovix::native_feedback {
namespace open_formats {

namespace {

// Copies the text before zip_error_fini, because the string belongs to the error object and is
// gone once that is finished.
std::string zip_error_text(zip_error_t* error) {
    std::string text = zip_error_strerror(error);
    zip_error_fini(error);
    return text;
}

} // namespace

// Builds the archive in libzip's memory model: nothing reaches the disk until zip_close, so a
// failure there is as real as one on opening and is reported the same way.
CheckResult write_zip(const std::filesystem::path& path, std::string_view entry,
                      std::string_view bytes) {
    int code = 0;
    // ZIP_TRUNCATE drops the entries of an archive left by an earlier run, so the result holds
    // this one entry.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        return std::unexpected(path.string() + ": " + zip_error_text(&error));
    }
    // The buffer is read at zip_close, so `bytes` must outlive it: it does, the caller holds it.
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    // zip_file_add takes ownership of the source only when it succeeds. On failure the source is
    // still ours and must be freed, unless making it was what failed. The error text is copied
    // first because zip_discard frees the archive that holds it.
    if (!source || zip_file_add(archive, std::string(entry).c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
        std::string text = path.string() + ": " + zip_strerror(archive);
        if (source) zip_source_free(source);
        zip_discard(archive);
        return std::unexpected(text);
    }
    // A failed zip_close leaves the archive handle open, so it still has to be discarded.
    if (zip_close(archive) < 0) {
        std::string text = path.string() + ": " + zip_strerror(archive);
        zip_discard(archive);
        return std::unexpected(text);
    }
    return {};
}

std::string invalid_ifcx() {
    return R"({"header":{"ifcxVersion":"ifcx_alpha"},"data":[{"path":"overlay","attributes":{"x::prop":1}}]})";
}

std::string points_ifcx() {
    // A braced list whose items are all pairs starting with a string becomes a JSON object; the
    // number triples stay arrays. Json::array states outright that data is a list, although it has
    // a single element.
    Json points = {
        {"header", {{"ifcxVersion", "ifcx_alpha"}}},
        {"data", Json::array({{{"path", "scan"},
                               {"attributes",
                                {{"points::array",
                                  {{"positions", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
                                   {"colors", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}}}}}}})},
    };
    return points.dump();
}

// querySelectorAll returns a NodeList, which has no some method, so the array one is borrowed.
// With no matching element the condition is false and the poll goes on.
std::string point_count_condition() {
    return "Array.prototype.some.call(document.querySelectorAll('.status-center .status-stat'),"
           "function(e){return /3\\s+(points|puntos)/i.test(e.textContent||'');})";
}

} // namespace open_formats

namespace {

namespace api = native_renderer::api;
namespace layout = native_renderer::layout;
using panel_state::ModelRecord;

// Returns a copy taken inside the hub call, so a caller can keep it and compare it with a later
// one. Without shared state the list is empty, the same as for a project with no models.
std::vector<ModelRecord> registry(shell::App& app) {
    auto state = panel_state::shared_state(app);
    if (!state) return {};
    return state->with_hub([](const panel_state::StateHub& hub) { return hub.models(); });
}

// A failed inspection, an absent report or a missing or non-integer count all read as not ready,
// so the caller's wait keeps polling instead of stopping. With models 1 and idle true, readyModels
// must be 1 and pendingLoads 0; with idle false, pendingLoads is not looked at.
bool tools_ready(std::int64_t models, bool idle) {
    auto tools = api::inspect_tools();
    if (!tools || !*tools || !(*tools)->is_object()) return false;
    const auto& report = **tools;
    const auto is = [&](const char* key, std::int64_t want) {
        const auto found = report.find(key);
        return found != report.end() && found->is_number_integer() &&
               found->get<std::int64_t>() == want;
    };
    return is("readyModels", models) && (!idle || is("pendingLoads", 0));
}

CheckResult ready(std::string_view label, std::int64_t models, bool idle = true) {
    return wait(label, [&] { return tools_ready(models, idle); });
}

// With add the file joins the loaded models, without it the file replaces them. Success means the
// request was accepted, not that the geometry is there, so callers follow it with ready.
CheckResult open(shell::App& app, const std::string& path, bool add) {
    // The check opens these as the user would, so they are the user's paths.
    PathRegistry::global().record(path, PathSource::opened);
    auto opened = native_files::open_request(app, {path}, add, {});
    if (!opened) return std::unexpected(opened.error());
    return {};
}

// Chains one indexOf test per text onto "return true", so every text must be present.
// {"FireRating", "60"} gives true&&t.indexOf("FireRating")>=0&&t.indexOf("60")>=0. A page without
// a body yet counts as empty text.
std::string page_has(std::initializer_list<std::string_view> texts) {
    std::string condition = "(function(){var t=document.body?document.body.innerText:'';return true";
    for (auto text : texts) condition += "&&t.indexOf(" + js_string(text) + ")>=0";
    return condition + ";})()";
}

std::expected<std::string, std::string> read_all(const std::string& path) {
    // Binary mode keeps the bytes unchanged, so the archive entry is identical to the fixture on
    // disk.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(path + ": " + std::strerror(errno));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

CheckResult screenshot(const std::filesystem::path& path) {
    if (auto shot = api::screenshot(path.string()); !shot) return std::unexpected(shot.error());
    return {};
}

CheckResult run(shell::App& app) {
    auto dir = artifact_dir(FORMATS_DIR_REQUIRED);
    if (!dir) return std::unexpected(dir.error());

    const auto archive = *dir / std::string(open_formats::ARCHIVE_NAME);
    auto release = read_all(native_files::release_fixture_path());
    if (!release) return std::unexpected(release.error());
    if (auto r = open_formats::write_zip(archive, open_formats::ARCHIVE_ENTRY, *release); !r)
        return r;

    const std::string ifcx = native_files::ifcx_fixture_path();
    if (auto r = open(app, ifcx, false); !r) return r;
    if (auto r = ready("IFCX native geometry ready", 1); !r) return r;
    if (auto r = screenshot(*dir / "ifcx.png"); !r) return r;
    auto models = registry(app);
    if (models.empty()) return std::unexpected(std::string("IFCX registry empty"));
    // A copy, because models is assigned again later while this record's id and offset are still
    // needed.
    const ModelRecord ifcx_record = models.front();

    auto meta = native_ifcx::metadata(ifcx);
    if (!meta) return std::unexpected(meta.error());
    // Points into meta->entities, so meta must stay alive and unchanged while wall is in use.
    const native_ifcx::Entity* wall = nullptr;
    for (const auto& entity : meta->entities)
        if (entity.name == "Стена А") wall = &entity;
    if (!wall) return std::unexpected(std::string("IFCX wall missing"));

    auto right = find_webview(app, layout::RIGHT_WEBVIEW);
    if (!right) return std::unexpected(std::string("Properties WebView missing"));
    panel_state::set_shared(app, "dock.right", Json("properties"));
    // Express ids are local to a file. Adding the model's offset gives the id used across the
    // project: offset 1000 and express id 7 would select 1007.
    select_element(app, ifcx_record.offset + wall->express_id);
    if (auto r = dom(app, *right, "IFCX Properties hydrated", page_has({"Стена А", "Pset_WallCommon"}));
        !r)
        return r;
    // Clicks the property set's heading only while it is collapsed, since a click on an expanded
    // one would close it and hide the value checked next.
    if (auto r = evaluate(app, *right,
                          "Array.prototype.forEach.call(document.querySelectorAll('button.prop-set-head'),"
                          "function(b){if(b.getAttribute('aria-expanded')!=='true'&&"
                          "/Pset_WallCommon/.test(b.textContent||''))b.click();});");
        !r)
        return r;
    if (auto r = dom(app, *right, "IFCX inherited property value", page_has({"FireRating", "60"})); !r)
        return r;

    const std::string archive_path = archive.string();
    if (auto r = open(app, archive_path, true); !r) return r;
    if (auto r = ready("IFCX and IFCZIP federation ready", 2); !r) return r;
    const auto federation = registry(app);
    // Distinct offsets keep equal express ids in the two models apart. The second record must also
    // carry the archive's own path, not that of the file inside it.
    if (federation.size() != 2 || federation[0].offset == federation[1].offset ||
        federation[1].path != archive_path)
        return std::unexpected(std::string("IFCZIP source identity or federation id range was lost"));

    const auto invalid = *dir / "invalid.ifcx";
    if (auto r = write_file(invalid, open_formats::invalid_ifcx()); !r) return r;
    // A successful open is the failure here. The refusal has to come back from the call itself,
    // and the registry must still equal the snapshot taken before it.
    if (open(app, invalid.string(), false) || registry(app) != federation)
        return std::unexpected(std::string("Invalid IFCX replacement changed the project"));

    if (auto r = native_files::remove_model(app, ifcx_record.id); !r) return r;
    // Waits for the model count alone, without requiring that pending loads have reached zero.
    if (auto r = ready("IFCX removal releases renderer model", 1, false); !r) return r;

    if (auto r = open(app, archive_path, false); !r) return r;
    if (auto r = ready("IFCZIP replacement ready", 1); !r) return r;
    models = registry(app);
    if (models.empty()) return std::unexpected(std::string("IFCZIP registry empty"));
    select_element(app, models.front().offset + 100);
    // The page copies its text to the hub at every poll, so a time-out can say what it showed.
    const std::string body_probe =
        "(function(){var t=document.body?document.body.innerText:'';"
        "window.__QUOVIX_IPC__.invoke('shared_state_set',{key:" +
        js_string(FORMAT_BODY_KEY) +
        ",value:t});return t.indexOf('Wall A')>=0&&t.indexOf('Pset_WallCommon')>=0;})()";
    if (auto r = dom(app, *right, "IFCZIP lazy STEP properties", body_probe); !r) {
        const Json failure = {{"body", doc(app, FORMAT_BODY_KEY)},
                              {"selection", doc(app, "selection")},
                              {"models", panel_state::models_json(registry(app))}};
        // The report goes with the message even when the file cannot be written.
        (void)write_file(*dir / "failure.json", failure.dump(2) + "\n");
        // The message carries the page text, selection and models as well as the time-out, so it
        // can be read without the artifact folder.
        return std::unexpected(r.error() + "; " + failure.dump());
    }
    if (auto r = screenshot(*dir / "ifczip.png"); !r) return r;

    const auto points = *dir / "points.ifcx";
    if (auto r = write_file(points, open_formats::points_ifcx()); !r) return r;
    if (auto r = open(app, points.string(), false); !r) return r;
    if (auto r = ready("IFCX point cloud ready", 1); !r) return r;
    auto bottom = find_webview(app, layout::BOTTOM_STRIP);
    if (!bottom) return std::unexpected(std::string("Footer WebView missing"));
    if (auto r = dom(app, *bottom, "IFCX native point count", open_formats::point_count_condition());
        !r)
        return r;

    // These are fixed values, not measurements: reaching this point means no earlier step returned
    // an error.
    Json verification = Json::object();
    for (const char* key : {"addAndReplace", "archiveIdentity", "ifcxPointsAndFooter",
                            "invalidReplacementPreserved", "nativeIfcx", "nativeIfczip", "passed",
                            "properties"})
        verification[key] = true;
    return write_verification(*dir, verification);
}

} // namespace

CheckResult open_formats_smoke(shell::App& app) {
    return run(app);
}

} // namespace quovix::native_feedback
