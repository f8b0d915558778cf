/*
 * Tests native editing through the pages a user would use: a wall is deleted, exported, restored
 * and renamed. Each step hands a script to a page, then waits for the effect in the edit record,
 * the selection, another page or the renderer, and the first failure ends the run. smoke_edits
 * does the deletion part and must leave the wall restored, because smoke_property_edits and
 * smoke_demesh then work on the same model. The small functions in edits_check judge file text,
 * hub values and export replies without needing a window.
 */
#include "app/native_feedback/edits_check.hpp"

#include "app/native_feedback/footer_demesh.hpp"
#include "base/logging/logging.hpp"
#include "models/export_native/export_native.hpp"
#include "models/export_native/ifc_export.hpp"
#include "state/native_edits/deletion.hpp"
#include "state/native_edits/edits.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/shell/shell.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "windows/native_panels/surfaces.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace quovix::native_feedback {
namespace edits_check {

// Only ENOENT proves that nothing is there. Any other stat failure, such as a folder that may not
// be searched, is reported as an error, since the file might exist.
std::expected<void, std::string> export_target_absent(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return std::unexpected(std::string(TARGET_EXISTS));
    if (errno == ENOENT) return {};
    return std::unexpected(path + ": " + std::strerror(errno));
}

// Wants exactly one wall left, and not number 100. A text whose only wall is "#200=IFCWALL("
// passes; one with no wall, with two, or with "#100=IFCWALL" fails. The first test stops an empty
// or cut-off export from passing as a successful deletion.
bool deleted_ifc_complete(std::string_view text) {
    constexpr std::string_view wall = "=IFCWALL(";
    const std::size_t first = text.find(wall);
    if (first == std::string_view::npos) return false;
    if (text.find(wall, first + 1) != std::string_view::npos) return false;
    return text.find("#100=IFCWALL") == std::string_view::npos;
}

bool is_only(const Json& value, std::int64_t id) {
    if (!value.is_array() || value.size() != 1) return false;
    const Json& only = value[0];
    // A number parsed from text is unsigned when not negative, while one set from an int64 is
    // signed, so both kinds are handled. Without the test of id, -1 would match the largest
    // unsigned value after the cast.
    if (only.is_number_unsigned())
        return id >= 0 && only.get<std::uint64_t>() == static_cast<std::uint64_t>(id);
    return only.is_number_integer() && only.get<std::int64_t>() == id;
}

// Null or a missing list is not empty here, so an absent edit record cannot pass for "nothing
// deleted".
bool is_empty_array(const Json& value) {
    return value.is_array() && value.empty();
}

// The event is sent to the window itself, so its target is no text field. An empty code is left
// out of the event, and a handler then sees only the key text.
std::string key_script(std::string_view key, std::string_view code, bool ctrl, bool shift) {
    std::string init = "{key:" + js_string(key);
    if (!code.empty()) init += ",code:" + js_string(code);
    init += std::string(",ctrlKey:") + (ctrl ? "true" : "false");
    init += std::string(",shiftKey:") + (shift ? "true" : "false");
    init += ",bubbles:true,cancelable:true}";
    return "window.dispatchEvent(new KeyboardEvent('keydown'," + init + "));";
}

namespace {
std::expected<Json, std::string> reply_json(std::string_view reply) {
    // With exceptions switched off, a malformed text gives a discarded value, which is tested
    // below. The error quotes the whole reply so that a failed run shows what the exporter said.
    Json parsed = Json::parse(reply, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::unexpected("export reply is not a JSON object: " + std::string(reply));
    return parsed;
}
} // namespace

std::expected<std::string, std::string> reply_path(std::string_view reply) {
    auto parsed = reply_json(reply);
    if (!parsed) return std::unexpected(parsed.error());
    const auto path = parsed->find("path");
    if (path == parsed->end() || !path->is_string())
        return std::unexpected("export reply has no path: " + std::string(reply));
    return path->get<std::string>();
}

std::expected<std::int64_t, std::string> reply_triangles(std::string_view reply) {
    auto parsed = reply_json(reply);
    if (!parsed) return std::unexpected(parsed.error());
    const auto triangles = parsed->find("triangles");
    // The count must be written as an integer: 12 is accepted, while 12.0 and "12" are refused.
    if (triangles == parsed->end() || !triangles->is_number_integer())
        return std::unexpected("export reply has no triangle count: " + std::string(reply));
    return triangles->get<std::int64_t>();
}

} // namespace edits_check

namespace {

namespace fs = std::filesystem;
namespace api = native_renderer::api;
using namespace std::chrono_literals;
using namespace edits_check;

constexpr std::string_view RIGHT = "native-renderer-right";
constexpr std::string_view LEFT = "native-renderer-left";

CheckResult fail(std::string text) {
    return std::unexpected(std::move(text));
}

std::expected<std::string, std::string> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Binary mode keeps the bytes unchanged, which the comparison of the source file before and
    // after the edits depends on. An empty file gives an empty string, not an error.
    if (!in) return std::unexpected(path + ": " + std::strerror(errno));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::unexpected(path + ": read failed");
    return bytes.str();
}

CheckResult remove_file(const std::string& path) {
    std::error_code error;
    // A file that is already gone counts as removed: remove() then returns false but sets no
    // error.
    if (!fs::remove(path, error) && error) return fail(path + ": " + error.message());
    return {};
}

Json edits_doc(shell::App& app) {
    return doc(app, native_edits::EDITS_KEY);
}

// A value that is no object and a key that is absent both give null, so calls can be nested over a
// partly filled document without throwing. Callers cannot tell an absent key from a stored null.
Json member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(key);
    return found == value.end() ? Json(nullptr) : *found;
}

// A failed or empty report counts as "not yet", so a wait on this keeps polling and ends with its
// own time-out text.
bool renderer_deleted_is(std::int64_t count) {
    auto report = api::inspect_tools();
    if (!report || !*report || !(*report)->is_object()) return false;
    const Json deleted = member(**report, "deleted");
    return deleted.is_number_integer() && deleted.get<std::int64_t>() == count;
}

Json selection_object(std::int64_t target) {
    return {{"selectedId", target},
            {"multi", Json::array()},
            {"groupIds", Json::array()},
            {"frameSeq", 0},
            {"selectedFileModelId", nullptr}};
}

// Asks for both the open surface and its web view, since the steps that follow need a page to talk
// to. Negated, it is true as soon as either one is gone.
bool confirmation_open(shell::App& app) {
    return native_panels::is_open(native_edits::CONFIRM_LABEL) &&
           find_webview(app, native_edits::CONFIRM_LABEL).has_value();
}

std::expected<shell::WebView, std::string> confirmation_view(shell::App& app) {
    auto view = find_webview(app, native_edits::CONFIRM_LABEL);
    if (!view) return std::unexpected(std::string("Delete confirmation view missing"));
    return *view;
}

// If nothing matches the selector, the script throws inside the page and evaluate() does not
// report it. The mistake then shows as a time-out of the next wait.
std::string click(std::string_view selector) {
    return "document.querySelector(" + js_string(selector) + ").click();";
}

// Setting a value by script fires no event, so the change event is sent by hand; it bubbles to
// reach handlers placed on a parent element.
std::string set_name_script(std::string_view value) {
    return "(function(){var i=document.querySelector('[data-property-attribute=Name]');"
           "i.value=" + js_string(value) +
           ";i.dispatchEvent(new Event('change',{bubbles:true}));})();";
}

export_native::IfcExport ifc_request(const panel_state::ModelRecord& fixture,
                                     std::string filename) {
    export_native::IfcExport request;
    request.path = fixture.path;
    request.filename = std::move(filename);
    request.model_id = fixture.id;
    // Has the export include the recorded edits. The path is still that of the source file, and
    // the model id goes with it because the edits are kept per model.
    request.apply_native_edits = true;
    return request;
}

bool overlay_holds(shell::App& app, const std::string& model, std::string_view text) {
    const Json overlays = member(member(edits_doc(app), "snapshot"), "overlays");
    // The log is one text per model and is only searched for a substring. Until every level of the
    // document exists, the answer is false.
    const Json log = member(overlays, model);
    return log.is_string() && log.get_ref<const std::string&>().find(text) != std::string::npos;
}

bool session_closed(shell::App& app) {
    return member(edits_doc(app), "owner").is_null();
}

} // namespace

// Runs two edit sessions on the wall's Name: the first is committed, exported and undone, the
// second is cancelled. The wall must exist and be called "Wall A" at the start, because both the
// undo and the cancel are judged by that name coming back.
CheckResult smoke_property_edits(shell::App& app, const panel_state::ModelRecord& fixture,
                                 const shell::WebView& top) {
    auto right = find_webview(app, RIGHT);
    if (!right) return fail("Properties view missing");
    auto left = find_webview(app, LEFT);
    if (!left) return fail("Tree view missing");
    // Global ids are the model's offset plus the number in its file: with an offset of 1000, wall
    // #100 has the id 1100.
    const std::int64_t target = fixture.offset + 100;
    // The right dock has to show the attributes and the left dock the tree before the steps below
    // can read either page.
    panel_state::set_shared(app, "dock.right", Json("properties"));
    panel_state::set_shared(app, "dock.left", Json("tree"));
    panel_state::set_shared(app, "selection", selection_object(target));
    const std::string toggle_ready =
        "(function(){var b=document.querySelector('[data-property-edit-toggle]');"
        "return !!b&&!b.disabled;})()";
    const std::string name_input = "!!document.querySelector('[data-property-attribute=Name]')";
    const std::string table_text =
        "(function(){var t=document.querySelector('.attr-table');return t?t.textContent:'';})()";
    if (auto ok = dom(app, *right, "D34 Properties ready", toggle_ready); !ok) return ok;
    if (auto ok = evaluate(app, *right, click("[data-property-edit-toggle]")); !ok) return ok;
    // The Name field appearing is the sign that the session is open. Typing before that would find
    // no field.
    if (auto ok = dom(app, *right, "D34 edit session acquired", name_input); !ok) return ok;
    if (auto ok = evaluate(app, *right, set_name_script("D34 GUI wall")); !ok) return ok;
    // The script is handed over without waiting for its effect, so the edit must be seen in the
    // native record before the next click closes the session.
    if (auto ok = wait("D34 native edit journal has Name",
                       [&] { return overlay_holds(app, fixture.id, "D34 GUI wall"); });
        !ok)
        return ok;
    // The same button opens and commits a session, so this second click is the commit.
    if (auto ok = evaluate(app, *right, click("[data-property-edit-toggle]")); !ok) return ok;
    if (auto ok = wait("D34 session committed", [&] { return session_closed(app); }); !ok)
        return ok;
    // The new name in the tree shows that the edit reached a page other than the one it was typed
    // in.
    if (auto ok = dom(app, *left, "D34 other panel reads new Name",
                      "(document.body&&document.body.textContent||'').indexOf('D34 GUI wall')>=0");
        !ok)
        return ok;
    {
        // The process id keeps runs at the same time apart: process 4321 writes
        // Quovix-native-d34-4321.ifc.
        const std::string name = "Quovix-native-d34-" + std::to_string(::getpid()) + ".ifc";
        // An earlier file of that name is somebody's: it is not overwritten nor deleted.
        if (const char* dir = std::getenv(std::string(SAVE_TEST_ENV).c_str()))
            if (auto absent = export_target_absent((fs::path(dir) / name).string()); !absent)
                return fail(absent.error());
        auto reply = export_native::export_ifc_native(app, ifc_request(fixture, name));
        if (!reply) return fail(reply.error());
        // The file is read back and removed at the path the exporter reports, not at one put
        // together here.
        auto path = reply_path(*reply);
        if (!path) return fail(path.error());
        auto text = read_bytes(*path);
        if (!text) return fail(text.error());
        if (text->find("D34 GUI wall") == std::string::npos)
            return fail("D34 GUI property edit was lost in IFC export");
        if (auto gone = remove_file(*path); !gone) return gone;
    }
    // Undo is pressed in the top bar after the session is committed, so it has to take back an
    // edit made in another page.
    if (auto ok = evaluate(app, top, click("[data-native-undo]")); !ok) return ok;
    if (auto ok = dom(app, *right, "D34 shared Undo restores Name",
                      table_text + ".indexOf('Wall A')>=0");
        !ok)
        return ok;
    if (auto ok = evaluate(app, *right, click("[data-property-edit-toggle]")); !ok) return ok;
    if (auto ok = dom(app, *right, "D34 Cancel session ready", name_input); !ok) return ok;
    if (auto ok = evaluate(app, *right, set_name_script("D34 cancelled")); !ok) return ok;
    // Cancel is pressed only once the draft is recorded. Otherwise there might be nothing to
    // discard and the check would prove nothing.
    if (auto ok = wait("D34 draft recorded",
                       [&] { return overlay_holds(app, fixture.id, "D34 cancelled"); });
        !ok)
        return ok;
    if (auto ok = evaluate(app, *right, click("[data-property-edit-cancel]")); !ok) return ok;
    if (auto ok = wait("D34 Cancel closes session", [&] { return session_closed(app); }); !ok)
        return ok;
    // Both halves are needed: the old name is back in the table, and the cancelled one is nowhere
    // in the page.
    if (auto ok = dom(app, *right, "D34 Cancel restores Name",
                      table_text +
                          ".indexOf('Wall A')>=0&&(document.body&&document.body.textContent||'')"
                          ".indexOf('D34 cancelled')<0");
        !ok)
        return ok;
    logging::info(LOG_TARGET, PROPERTY_EDITS_PASSED);
    return {};
}

// Runs the whole edit check on the first model in the hub. That model needs a wall numbered 100,
// and the undo history must be empty at the start, because the cancel step below expects a depth
// of exactly 0.
CheckResult smoke_edits(shell::App& app, const shell::WebView& top) {
    // the fixture, its bytes and the wall selected.
    panel_state::ModelRecord fixture;
    {
        auto state = panel_state::shared_state(app);
        auto models = state ? state->with_hub([](const panel_state::StateHub& hub) {
            return hub.models();
        })
                            : std::vector<panel_state::ModelRecord>{};
        // A missing shared state gives an empty list above, so it ends here with the same text as
        // having no model.
        if (models.empty()) return fail("No edit fixture");
        fixture = models.front();
    }
    // Kept in memory for the whole deletion part and compared with the file again after both
    // exports.
    auto original = read_bytes(fixture.path);
    if (!original) return fail(original.error());
    const std::int64_t target = fixture.offset + 100;
    panel_state::set_shared(app, "selection", selection_object(target));

    // Delete typed into a text field is the field's.
    if (auto ok = evaluate(app, top,
                           "(function(){var i=document.createElement('input');i.type='text';"
                           "document.body.appendChild(i);i.dispatchEvent(new KeyboardEvent("
                           "'keydown',{key:'Delete',bubbles:true,cancelable:true}));i.remove();"
                           "})();");
        !ok)
        return ok;
    // There is no event to wait for when nothing should happen, so a wrongly made request gets a
    // fixed time to show up.
    std::this_thread::sleep_for(250ms);
    if (!member(edits_doc(app), "request").is_null()) return fail("Delete intercepted a text input");

    // the confirmation opens on Delete, Escape cancels it.
    const std::string confirm_ready =
        "!!document.querySelector('[data-native-edit-confirm]')&&(function(){var b="
        "document.querySelector('[data-confirm-delete]');return !!b&&!b.disabled;})()";
    if (auto ok = evaluate(app, top, key_script("Delete", "", false, false)); !ok) return ok;
    // First the window must be open, then its page must show an enabled button. A key sent before
    // the page has its handlers would be lost.
    if (auto ok = wait("Delete confirmation ready", [&] { return confirmation_open(app); }); !ok)
        return ok;
    {
        auto confirm = confirmation_view(app);
        if (!confirm) return fail(confirm.error());
        if (auto ok = dom(app, *confirm, "deletion confirmation hydrated", confirm_ready); !ok)
            return ok;
        if (auto ok = evaluate(app, *confirm,
                               "window.dispatchEvent(new KeyboardEvent('keydown',{key:'Escape'}));");
            !ok)
            return ok;
    }
    // The window closing is not enough: the pending request must be cleared too, or the deletion
    // would still be waiting for an answer.
    if (auto ok = wait("Escape cancels deletion",
                       [&] {
                           return !confirmation_open(app) &&
                                  member(edits_doc(app), "request").is_null();
                       });
        !ok)
        return ok;
    {
        // A missing depth fails as well, so an absent record is not taken for an unchanged
        // history.
        const Json depth = member(edits_doc(app), "undoDepth");
        if (!depth.is_number() || depth.get<double>() != 0.0) return fail("Cancel changed history");
    }

    // Delete again, confirmed this time.
    if (auto ok = evaluate(app, top, key_script("Delete", "", false, false)); !ok) return ok;
    if (auto ok = wait("Delete reopened", [&] { return confirmation_open(app); }); !ok) return ok;
    {
        // Looked up again for this opening instead of keeping the view from the one that Escape
        // closed.
        auto confirm = confirmation_view(app);
        if (!confirm) return fail(confirm.error());
        if (auto ok = dom(app, *confirm, "Delete enabled", confirm_ready); !ok) return ok;
        if (auto ok = evaluate(app, *confirm, click("[data-confirm-delete]")); !ok) return ok;
    }
    // Reads the hub afresh on each call, so the waits below see changes and not one early copy.
    const auto deleted = [&] { return member(edits_doc(app), "deleted"); };
    // The deletion must also clear the selection, which would otherwise still name an object that
    // is gone.
    if (auto ok = wait("Deletion committed",
                       [&] {
                           const Json selected = member(doc(app, "selection"), "selectedId");
                           return is_only(deleted(), target) && selected.is_null();
                       });
        !ok)
        return ok;
    // The hub and the renderer are asked separately, since the edit record alone does not show
    // that the picture has changed.
    if (auto ok = wait("GPU deletion applied to one federation member",
                       [] { return renderer_deleted_is(1); });
        !ok)
        return ok;
    if (auto ok = dom(app, top, "Undo button enabled",
                      "(function(){var b=document.querySelector('[data-native-undo]');"
                      "return !!b&&!b.disabled;})()");
        !ok)
        return ok;

    // the edited model saved as IFC and GLB; the source stays as it was.
    const std::string stem = "Quovix-native-edits-" + std::to_string(::getpid());
    const char* save_dir = std::getenv(std::string(SAVE_TEST_ENV).c_str());
    if (!save_dir) return fail("Missing disposable save destination");
    // Both names are tested before either export starts, so a taken GLB name stops the run before
    // an IFC file is written.
    for (const char* ext : {".ifc", ".glb"})
        if (auto absent = export_target_absent((fs::path(save_dir) / (stem + ext)).string());
            !absent)
            return fail(absent.error());
    auto ifc_reply = export_native::export_ifc_native(app, ifc_request(fixture, stem + ".ifc"));
    if (!ifc_reply) return fail(ifc_reply.error());
    auto ifc_path = reply_path(*ifc_reply);
    if (!ifc_path) return fail(ifc_path.error());
    {
        auto text = read_bytes(*ifc_path);
        if (!text) return fail(text.error());
        if (!deleted_ifc_complete(*text)) return fail("Deleted IFC export incomplete");
    }
    export_native::GlbRequest glb;
    glb.path = fixture.path;
    glb.filename = stem + ".glb";
    glb.model_id = fixture.id;
    glb.apply_native_edits = true;
    glb.lit = true;
    glb.emissive = false;
    auto glb_reply = export_native::export_glb_native(app, glb);
    if (!glb_reply) return fail(glb_reply.error());
    auto triangles = reply_triangles(*glb_reply);
    if (!triangles) return fail(triangles.error());
    // The exact count catches extra triangles as well as missing ones.
    if (*triangles != 12)
        return fail("Deleted GLB has " + std::to_string(*triangles) + " triangles");
    auto glb_path = reply_path(*glb_reply);
    if (!glb_path) return fail(glb_path.error());
    {
        auto now = read_bytes(fixture.path);
        if (!now) return fail(now.error());
        // Whole contents are compared, so a change of a single byte in the source counts.
        if (*now != *original) return fail("Deletion modified the source IFC");
    }
    // Reached only when all the export checks have passed; after an earlier failure the exported
    // files stay on disk.
    if (auto gone = remove_file(*ifc_path); !gone) return gone;
    if (auto gone = remove_file(*glb_path); !gone) return gone;

    // undo and redo by key code, whatever the layout types, then by command.
    struct Press {
        const char* key;
        const char* code;
        bool shift;
        const char* label;
        bool deleted_after;
    };
    // Each press starts from the state the one before it left, so the order matters: restored,
    // deleted, restored, deleted. Three of the presses carry a key text other than a Latin letter,
    // so they work only if the handler goes by the key code.
    const Press presses[] = {
        {"\xD1\x8F", "KeyZ", false, "Ctrl Z restores object", false},
        {"z", "KeyZ", true, "Ctrl Shift Z repeats deletion", true},
        {"\xD1\x8F", "KeyZ", false, "Final undo restores fixture", false},
        {"\xD0\xBD", "KeyY", false, "Russian layout Ctrl Y repeats deletion", true},
    };
    bool first = true;
    for (const Press& press : presses) {
        if (auto ok = evaluate(app, top, key_script(press.key, press.code, true, press.shift)); !ok)
            return ok;
        // Only the first undo must also bring back the selection. The value is copied because the
        // flag is cleared before the wait below reads it.
        const bool check_selection = first;
        first = false;
        if (auto ok = wait(press.label,
                           [&] {
                               const Json now = deleted();
                               if (press.deleted_after) return is_only(now, target);
                               if (!is_empty_array(now)) return false;
                               if (!check_selection) return true;
                               const Json selected = member(doc(app, "selection"), "selectedId");
                               return selected.is_number_integer() &&
                                      selected.get<std::int64_t>() == target;
                           });
            !ok)
            return ok;
    }
    // The last press left the wall deleted, so one more undo is needed before the later checks can
    // use it. It calls the command directly, without a key or a button.
    native_edits::native_edit_undo(app);
    if (auto ok = wait("GPU deletion cleared by undo", [] { return renderer_deleted_is(0); }); !ok)
        return ok;

    // the attribute edits, then the demesh check.
    if (auto ok = smoke_property_edits(app, fixture, top); !ok) return ok;
    // Comes last and gets only the id offset, from which it can work out global ids as above.
    if (auto ok = smoke_demesh(app, fixture.offset); !ok) return ok;
    logging::info(LOG_TARGET, EDITS_PASSED);
    return {};
}

} // namespace quovix::native_feedback
