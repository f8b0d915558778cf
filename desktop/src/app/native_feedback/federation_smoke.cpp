/*
 * Drives a federation of three models, one layered IFCX file, one IFC and one point scan, through
 * tag, layer, placement, undo and save edits, and checks the results in the page, the registry and
 * the geometry tables. Edits go in through page scripts or direct calls; after most of them the
 * check waits for the state to change and then for the renderer to be ready. World minima,
 * computed here from the raw tables, serve as the measure of every move. The steps build on one
 * another, so their order matters: the overlay, tag and placements made early are what the
 * reopened federation must still show.
 */
#include "app/native_feedback/federation_smoke.hpp"

#include "app/harness/smoke.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/native_files/open_queue.hpp"
#include "models/native_files/test_documents.hpp"
#include "models/native_ifcx/native_ifcx.hpp"
#include "state/native_edits/edits.hpp"
#include "state/panel_state/federation_write.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/shell/shell.hpp"
#include "viewer/native_renderer/api_commands.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace quovix::native_feedback {
namespace federation {
namespace {


// Assembles four little-endian bytes, so 01 02 00 00 gives 513. Each byte is widened to unsigned
// before its shift; a plain byte would become a signed int, and shifting a high top byte by 24
// would reach the sign bit. The caller guarantees at + 4 bytes.
std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

double read_f64(std::span<const std::uint8_t> b, std::size_t at) {
    std::uint64_t bits = 0;
    // Runs from the highest byte down, so the byte at the lowest address ends up least significant
    // on a host of either byte order.
    for (int i = 7; i >= 0; --i) bits = bits << 8 | b[at + std::size_t(i)];
    double value;
    // Copying the bits gives the double without an aliasing or alignment problem, which a pointer
    // cast would have.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

float read_f32(std::span<const std::uint8_t> b, std::size_t at) {
    const std::uint32_t bits = read_u32(b, at);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

// Lowest world coordinate on each axis over all records of a geometry table. The three axes are
// taken independently, so the result is a corner of the bounds and need not be a point of any one
// element.
std::expected<WorldMin, std::string> world_min_of(std::span<const std::uint8_t> table) {
    const auto records = table_records(table);
    if (!records) return std::unexpected(records.error());
    const std::uint64_t count = *records;
    // With no records the minima would stay at infinity, so an empty table is an error rather than
    // a result.
    if (count == 0) return std::unexpected(std::string(MISSING_BOUNDS));
    // The origin is stored once, as doubles, and the records hold float offsets from it. Adding in
    // double keeps precision for models far from zero: origin 500000 and offset 2.5 give 500002.5.
    const WorldMin origin{read_f64(table, 8), read_f64(table, 16), read_f64(table, 24)};
    constexpr double inf = std::numeric_limits<double>::infinity();
    WorldMin low{inf, inf, inf};
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t row = TABLE_HEADER_BYTES + TABLE_RECORD_BYTES * std::size_t(i);
        for (std::size_t axis = 0; axis < 3; ++axis) {
            const double candidate =
                origin[axis] + double(read_f32(table, row + 8 + 4 * axis));
            // A NaN leaves the minimum as it was. An axis with nothing but NaN stays at infinity,
            // and minima_match then rejects it, because infinity minus infinity is NaN.
            if (!std::isnan(candidate) && candidate < low[axis]) low[axis] = candidate;
        }
    }
    return low;
}

std::expected<WorldMin, std::string> world_min(const panel_state::ModelRecord& record) {
    // The geometry call takes the model index shifted by one, so the model at index 0 is asked for
    // as 1.
    auto table = native_renderer::api::element_geometry(record.model_index + 1);
    if (!table) return std::unexpected(table.error());
    return world_min_of(*table);
}

// Replaces each occurrence of the release placement and copies everything between them unchanged.
// The search resumes after the replaced text in the input, so inserted text is never searched
// again.
std::expected<std::string, std::string> located_text(std::string_view release) {
    std::string out;
    std::size_t from = 0;
    bool found = false;
    for (;;) {
        const std::size_t at = release.find(RELEASE_PLACEMENT, from);
        if (at == std::string_view::npos) break;
        found = true;
        out.append(release.substr(from, at - from));
        out.append(LOCATED_PLACEMENT);
        from = at + RELEASE_PLACEMENT.size();
    }
    // A fixture without the placement would come back unmoved and quietly weaken the later checks,
    // so that is an error.
    if (!found) return std::unexpected(std::string(NO_RELEASE_PLACEMENT));
    // The tail after the last match, which is empty when the text ends with one.
    out.append(release.substr(from));
    return out;
}

// The overlay gives attributes to the path "wall-a" and holds nothing else, so the rating can only
// show on the wall when this layer is composed with the base.
std::string fire_ifcx_text() {
    // nlohmann::json keeps object keys sorted, which is the order the file is written in.
    Json doc = {{"header", {{"ifcxVersion", "ifcx_alpha"}}},
                {"data", Json::array({{{"path", "wall-a"},
                                        {"attributes", {{std::string(FIRE_RATING_KEY),
                                                         std::string(FIRE_RATING)}}}}})}};
    return doc.dump();
}

// True only for exactly count models ready with none still loading: three ready and one pending is
// false. A key that is absent or not an integer also gives false, so a wait simply polls again.
bool ready_models(const Json& report, std::int64_t count) {
    if (!report.is_object()) return false;
    const auto ready = report.find("readyModels");
    const auto pending = report.find("pendingLoads");
    if (ready == report.end() || pending == report.end()) return false;
    if (!ready->is_number_integer() || !pending->is_number_integer()) return false;
    return ready->get<std::int64_t>() == count && pending->get<std::int64_t>() == 0;
}

// Compares model by model in registry order, and any model whose minimum could not be read makes
// the match fail.
bool minima_match(const std::vector<std::expected<WorldMin, std::string>>& actual,
                  const std::vector<WorldMin>& expected) {
    const std::size_t n = std::min(actual.size(), expected.size());
    for (std::size_t i = 0; i < n; ++i) {
        // An error here is usual while a model is still loading; the caller polls until it is
        // gone.
        if (!actual[i]) return false;
        for (std::size_t axis = 0; axis < 3; ++axis)
            if (!(std::abs((*actual[i])[axis] - expected[i][axis]) < 0.03)) return false;
    }
    return true;
}

} // namespace federation

// Builds the model list of a saved federation, in registry order. Edits is a native edit snapshot
// whose transforms sit under snapshot.transforms, keyed by model id.
Json federation_model_entries(const std::vector<panel_state::ModelRecord>& models,
                              const Json& edits) {
    Json entries = Json::array();
    for (std::size_t i = 0; i < models.size(); ++i) {
        const auto& r = models[i];
        // Stays null when the snapshot lacks any level of that path or has no transform for this
        // model, so an unmoved model is still listed.
        Json transform = nullptr;
        if (edits.is_object()) {
            const auto snapshot = edits.find("snapshot");
            if (snapshot != edits.end() && snapshot->is_object()) {
                const auto transforms = snapshot->find("transforms");
                if (transforms != snapshot->end() && transforms->is_object()) {
                    const auto own = transforms->find(r.id);
                    if (own != transforms->end()) transform = *own;
                }
            }
        }
        // Layers are written as null, not as an empty array, for a model that has none.
        entries.push_back({{"order", i},
                           {"name", r.name},
                           {"path", r.path},
                           {"tag", r.tag},
                           {"layers", r.layers.empty() ? Json(nullptr)
                                                       : panel_state::layers_json(r.layers)},
                           {"transform", std::move(transform)}});
    }
    return entries;
}

namespace {

namespace fs = std::filesystem;
namespace api = native_renderer::api;
using federation::world_min;

constexpr std::string_view RIGHT = "native-renderer-right";
constexpr std::string_view LEFT = "native-renderer-left";

CheckResult fail(std::string text) {
    return std::unexpected(std::move(text));
}

// Returns a copy taken inside with_hub, so callers can hold and compare it while the live registry
// moves on. Without shared state the list is empty, which callers see as missing models.
std::vector<panel_state::ModelRecord> registry(shell::App& app) {
    auto state = panel_state::shared_state(app);
    if (!state) return {};
    return state->with_hub([](const panel_state::StateHub& hub) { return hub.models(); });
}

// A snapshot of the model at this position. Its revision goes out of date with the next edit, so
// callers fetch a new one before each layer edit.
std::optional<panel_state::ModelRecord> record(shell::App& app, std::size_t index) {
    auto models = registry(app);
    if (index >= models.size()) return std::nullopt;
    return models[index];
}

std::optional<panel_state::ModelRecord> record_by_id(shell::App& app, std::string_view id) {
    for (auto& r : registry(app))
        if (r.id == id) return r;
    return std::nullopt;
}

std::expected<std::string, std::string> read_text(const fs::path& path) {
    // Binary mode keeps line endings as they are, which matters because the placement is searched
    // for as exact text.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(path.string() + ": " + std::strerror(errno));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::unexpected(path.string() + ": read failed");
    return bytes.str();
}

CheckResult write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return fail(path.string() + ": " + std::strerror(errno));
    out.write(text.data(), std::streamsize(text.size()));
    // Closing before the test flushes the buffer, so a write that fails only then, as on a full
    // disk, is still reported.
    out.close();
    if (!out) return fail(path.string() + ": write failed");
    return {};
}

// Three is the size of this check's federation: the IFCX, the IFC and the scan. A failed or empty
// report counts as not ready.
bool ready3() {
    auto report = api::inspect_tools();
    return report && *report && federation::ready_models(**report, 3);
}

CheckResult wait_ready(std::string_view label) {
    return wait(label, ready3);
}

// Selects a whole model instead of an element. The element selection is cleared in the same write,
// and the right dock is switched to Properties first, because the page scripts that follow look
// for the file card there.
void select_file_model(shell::App& app, std::string_view id) {
    panel_state::set_shared(app, "dock.right", Json("properties"));
    panel_state::set_shared(app, "selection",
                            Json{{"selectedId", nullptr},
                                 {"multi", Json::array()},
                                 {"groupIds", Json::array()},
                                 {"frameSeq", 0},
                                 {"selectedFileModelId", std::string(id)}});
}

// Sends the scene and revision held in the record, so the record must be fresh: a stale revision
// is refused.
CheckResult layer_edit(shell::App& app, const panel_state::ModelRecord& r, Json action) {
    return native_files::federation_edit(app, r.id, r.scene, r.revision, action);
}

// The express id of the composed wall, or why it cannot be had.
std::expected<std::uint32_t, std::string> composed_wall(const panel_state::ModelRecord& r,
                                                         bool want_rating) {
    // Composes the layers again from the files, apart from what the app has loaded, so the result
    // shows what the recorded stack itself yields.
    auto doc = native_ifcx::open_layers(r.path, r.layers);
    if (!doc) return std::unexpected(doc.error());
    for (const auto& entity : (*doc)->metadata.entities) {
        if (entity.path != "wall-a") continue;
        // The rating is demanded only right after the overlay is added; the last check needs just
        // the express id to compare.
        if (want_rating) {
            const auto rating = entity.attributes.find(std::string(FIRE_RATING_KEY));
            if (rating == entity.attributes.end() || !rating->second.is_string() ||
                rating->second.get<std::string>() != FIRE_RATING)
                return std::unexpected(std::string("Layer property was not composed"));
        }
        return entity.express_id;
    }
    return std::unexpected(std::string(want_rating ? "Layer property was not composed"
                                                   : "Layer change reassigned wall identity"));
}

// Gives a bare boolean expression, so callers can join it to others with &&. The selector is
// quoted through js_string because it contains brackets.
std::string count_is(std::string_view selector, int n) {
    return "document.querySelectorAll(" + js_string(selector) + ").length===" + std::to_string(n);
}

// Moves each model by 5 along x through the form and appends its minima before and after to
// placements. The form must already be in edit mode, and the edits are left for the caller to
// commit.
CheckResult placement_loop(shell::App& app, const shell::WebView& right, Json& placements) {
    for (const char* id : {"m0", "m1", "m2"}) {
        auto r = record_by_id(app, id);
        if (!r) return fail(std::string("Federation model ") + id + " is missing");
        auto before = world_min(*r);
        if (!before) return fail(before.error());
        select_file_model(app, id);
        // The title must equal this model's name; otherwise the form still drawn for the previous
        // model would satisfy the condition and receive the edit.
        const std::string form =
            "(function(){var t=document.querySelector('.right-el-type');"
            "var f=document.querySelector('fieldset.transform-form');"
            "return !!t&&t.textContent===" + js_string(r->name) +
            "&&!!document.querySelector('[data-transform-axis=tx]')&&!!f&&!f.disabled;})()";
        if (auto ok = dom(app, right, "L14 editable placement form", form); !ok) return ok;
        // Number() makes this an addition: a field holding 10 becomes 15, where joining strings
        // would give 105. Setting the value by script raises no event, so the input event is sent
        // by hand.
        if (auto ok = evaluate(app, right,
                               "(function(){var i=document.querySelector('[data-transform-axis=tx]');"
                               "i.value=String(Number(i.value)+5);"
                               "i.dispatchEvent(new Event('input',{bubbles:true}));})();");
            !ok)
            return ok;
        // Clicking a disabled button does nothing, so the click waits until the page has taken in
        // the new value.
        if (auto ok = dom(app, right, "L14 placement Apply enabled",
                          "(function(){var b=document.querySelector('[data-transform-apply]');"
                          "return !!b&&!b.disabled;})()");
            !ok)
            return ok;
        if (auto ok = evaluate(app, right,
                               "document.querySelector('[data-transform-apply]').click();");
            !ok)
            return ok;
        const WorldMin from = *before;
        // The table is read anew on each poll and compared with the minimum from before the edit:
        // from 12.0 it must reach 17.0, give or take 0.03.
        if (auto ok = wait("L14 transformed geometry bounds",
                           [&] {
                               auto now = record_by_id(app, id);
                               if (!now) return false;
                               auto low = world_min(*now);
                               return low && std::abs(((*low)[0] - from[0]) - 5.0) < 0.03;
                           });
            !ok)
            return ok;
        // New bounds may show before loading has settled, so the next model waits for the ready
        // report as well.
        if (auto ok = wait_ready("L14 placement replay ready"); !ok) return ok;
        auto now = record_by_id(app, id);
        if (!now) return fail(std::string("Federation model ") + id + " is missing");
        auto after = world_min(*now);
        if (!after) return fail(after.error());
        placements.push_back({{"id", id}, {"before", *before}, {"after", *after}});
    }
    return {};
}

CheckResult write_json(const fs::path& path, const Json& value) {
    return write_text(path, value.dump(2));
}

} // namespace

CheckResult federation_smoke(shell::App& app) {
    // The temporary string ends with this statement, but getenv returns a pointer into the
    // environment, so dir_env stays valid.
    const char* dir_env = std::getenv(std::string(ARTIFACT_ENV).c_str());
    if (!dir_env) return fail(std::string(ARTIFACT_REQUIRED));
    const fs::path dir(dir_env);
    {
        std::error_code error;
        fs::create_directories(dir, error);
        if (error) return fail(error.message());
    }
    const fs::path located = dir / "located.ifc";
    const fs::path survey = dir / "survey.xyz";
    const fs::path fire = dir / "fire.ifcx";
    // Only the path is made; the file is not written, and the refused layer edit further down
    // relies on that.
    const fs::path missing = dir / "missing.ifcx";
    {
        auto release = read_text(native_files::release_fixture_path());
        if (!release) return fail(release.error());
        auto text = federation::located_text(*release);
        if (!text) return fail(text.error());
        if (auto w = write_text(located, *text); !w) return w;
        if (auto w = write_text(survey, SURVEY_XYZ); !w) return w;
        if (auto w = write_text(fire, federation::fire_ifcx_text()); !w) return w;
    }
    const std::string ifcx = native_files::ifcx_fixture_path();
    // The check opens its files as a user would, so the path registry holds them as opened.
    for (const std::string& p : {ifcx, located.string(), survey.string(), fire.string(),
                                 missing.string()})
        PathRegistry::global().record(p, PathSource::opened);

    // the mixed federation.
    if (auto opened = native_files::open_request(app, {ifcx, located.string(), survey.string()},
                                                 false, {});
        !opened)
        return fail(opened.error());
    if (auto ok = wait_ready("L14 mixed federation ready"); !ok) return ok;
    auto right = find_webview(app, RIGHT);
    if (!right) return fail("Properties missing");
    auto left = find_webview(app, LEFT);
    if (!left) return fail("Tree missing");
    // The application layout starts with both side panels folded, and a folded tree shows no
    // rows; a user opens the panels first, and so does the check (as the full sequence does).
    for (const char* side : {"left", "right"})
        if (auto open = harness::smoke_set_panel_from_page(app, side, true); !open) return open;
    // The tag is later looked for in the left panel's text, so the tree has to be the tab on show.
    panel_state::set_shared(app, "dock.left", Json("tree"));

    const auto first = [&]() { return record(app, 0); };
    // Turns an absent first model into an error for the direct edits, while first leaves it empty
    // so that a wait can poll again.
    const auto need_first = [&]() -> std::expected<panel_state::ModelRecord, std::string> {
        auto r = first();
        if (!r) return std::unexpected(std::string("Federation has no first model"));
        return *r;
    };
    // A missing model or a stack that is too short counts as false, so the function can be polled
    // while the layers are being rebuilt.
    const auto first_layer = [&](std::size_t index, auto test) {
        auto r = first();
        return r && r->layers.size() > index && test(r->layers[index]);
    };

    // the tag typed in the file card.
    select_file_model(app, "m0");
    if (auto ok = dom(app, *right, "L14 file card and base layer",
                      "!!document.querySelector('[data-model-tag]')&&" +
                          count_is("[data-ifcx-layer]", 1));
        !ok)
        return ok;
    // The typed tag has outer spaces and a run of three inside. The registry must hold "AR
    // existing", so both the trimming and the collapsing are checked. The field is read on change,
    // hence that event.
    if (auto ok = evaluate(app, *right,
                           "(function(){var i=document.querySelector('[data-model-tag]');"
                           "i.value=' AR   existing ';"
                           "i.dispatchEvent(new Event('change',{bubbles:true}));})();");
        !ok)
        return ok;
    if (auto ok = wait("L14 authoritative tag",
                       [&] {
                           auto r = first();
                           return r && r->tag == "AR existing";
                       });
        !ok)
        return ok;
    if (auto ok = dom(app, *left, "L14 tag mirrored to tree",
                      "(document.body&&document.body.textContent||'').indexOf('AR existing')>=0");
        !ok)
        return ok;

    // the overlay layer and its composed property.
    {
        auto r = need_first();
        if (!r) return fail(r.error());
        if (auto ok = layer_edit(app, *r, {{"kind", "add"}, {"path", fire.string()}}); !ok)
            return ok;
    }
    if (auto ok = wait_ready("L14 layer geometry ready"); !ok) return ok;
    if (auto ok = dom(app, *right, "L14 layer stack mirrored", count_is("[data-ifcx-layer]", 2));
        !ok)
        return ok;
    // Kept to the end, where the wall's express id must be the same after all layer edits and the
    // reopening.
    std::uint32_t wall = 0;
    {
        auto r = need_first();
        if (!r) return fail(r.error());
        auto id = composed_wall(*r, true);
        if (!id) return fail(id.error());
        wall = *id;
        // Adding the model's offset turns the express id into the federation's id: offset 1000 and
        // express id 7 would select 1007.
        select_element(app, r->offset + std::int64_t(wall));
    }
    const std::string page_text = "(document.body&&document.body.textContent||'')";
    if (auto ok = dom(app, *right, "L14 recomposed property set",
                      page_text + ".indexOf('Pset_WallCommon')>=0");
        !ok)
        return ok;
    // Only folded headings are clicked, since a click on an open one would fold it and hide the
    // rating looked for next.
    if (auto ok = evaluate(app, *right,
                           "document.querySelectorAll('button.prop-set-head').forEach(function(b)"
                           "{if(b.getAttribute('aria-expanded')!=='true'&&"
                           "/Pset_WallCommon/.test(b.textContent))b.click();});");
        !ok)
        return ok;
    if (auto ok = dom(app, *right, "L14 overlay property in actual panel",
                      page_text + ".indexOf('L14-90')>=0");
        !ok)
        return ok;

    // switch the overlay off and on, then make it the weaker layer.
    select_file_model(app, "m0");
    // The wall was selected in between, so the layer rows must be drawn again before a script can
    // click in them.
    if (auto ok = dom(app, *right, "L14 return to layer controls",
                      count_is("[data-ifcx-layer]", 2));
        !ok)
        return ok;
    // The overlay was added second, so its switch is at index 1. The same script turns it off and
    // on. A missing button is passed over, and the wait that follows then reports the failure.
    const std::string second_toggle =
        "(function(){var b=document.querySelectorAll('[data-layer-toggle]');if(b[1])b[1].click();"
        "})();";
    if (auto ok = evaluate(app, *right, second_toggle); !ok) return ok;
    if (auto ok = wait("L14 overlay disabled",
                       [&] { return first_layer(1, [](const auto& l) { return !l.enabled; }); });
        !ok)
        return ok;
    if (auto ok = wait_ready("L14 disabled layer ready"); !ok) return ok;
    if (auto ok = dom(app, *right, "L14 disabled layer shown", count_is(".ifcx-layer-off", 1));
        !ok)
        return ok;
    if (auto ok = evaluate(app, *right, second_toggle); !ok) return ok;
    if (auto ok = wait("L14 overlay enabled",
                       [&] { return first_layer(1, [](const auto& l) { return l.enabled; }); });
        !ok)
        return ok;
    if (auto ok = wait_ready("L14 enabled layer ready"); !ok) return ok;
    // The page sends the revision it last heard of: clicking before it has redrawn the enabled
    // layer would send the old one, which the federation refuses as stale.
    if (auto ok = dom(app, *right, "L14 enabled layer shown", count_is(".ifcx-layer-off", 0));
        !ok)
        return ok;
    if (auto ok = evaluate(app, *right,
                           "(function(){var b=document.querySelectorAll('[data-layer-weaker]');"
                           "if(b[1])b[1].click();})();");
        !ok)
        return ok;
    // The overlay moves from index 1 to 0, so the first layer is no longer the base.
    if (auto ok = wait("L14 layer reordered",
                       [&] { return first_layer(0, [](const auto& l) { return l.id != "base"; }); });
        !ok)
        return ok;
    if (auto ok = wait_ready("L14 reordered layer ready"); !ok) return ok;

    // a layer file that cannot be read changes nothing.
    {
        // The whole registry is compared, so a changed revision, layer or model order would count
        // as a change as well as a wrongly accepted edit.
        const auto before = registry(app);
        if (before.empty()) return fail("Federation has no first model");
        auto refused = layer_edit(app, before.front(), {{"kind", "add"}, {"path", missing.string()}});
        if (refused || registry(app) != before) return fail("Invalid layer changed the federation");
    }

    // remove the overlay from the page, then put it back.
    if (auto ok = dom(app, *right, "L14 reordered rows rendered",
                      "(function(){var e=document.querySelector('[data-ifcx-layer]');"
                      "return !!e&&e.getAttribute('data-ifcx-layer')!=='base';})()");
        !ok)
        return ok;
    // Removes the first row. The condition before it made sure that this row is the overlay; on an
    // older drawing the click could hit the base.
    if (auto ok = evaluate(app, *right,
                           "(function(){var b=document.querySelector('[data-layer-remove]');"
                           "if(b)b.click();})();");
        !ok)
        return ok;
    if (auto ok = wait("L14 layer removed",
                       [&] {
                           auto r = first();
                           return r && r->layers.size() == 1;
                       });
        !ok)
        return ok;
    if (auto ok = wait_ready("L14 removed layer ready"); !ok) return ok;
    if (auto ok = dom(app, *right, "L14 removed row gone", count_is("[data-ifcx-layer]", 1)); !ok)
        return ok;
    {
        auto r = need_first();
        if (!r) return fail(r.error());
        // The overlay is put back because the saved federation must later return with two layers.
        if (auto ok = layer_edit(app, *r, {{"kind", "add"}, {"path", fire.string()}}); !ok)
            return ok;
    }
    if (auto ok = wait_ready("L14 layer restored"); !ok) return ok;
    if (auto ok = dom(app, *right, "L14 restored rows", count_is("[data-ifcx-layer]", 2)); !ok)
        return ok;

    // every model's placement form.
    if (auto ok = dom(app, *right, "L14 file edit control enabled",
                      "(function(){var b=document.querySelector('[data-file-edit-toggle]');"
                      "return !!b&&!b.disabled;})()");
        !ok)
        return ok;
    if (auto ok = evaluate(app, *right,
                           "document.querySelector('[data-file-edit-toggle]').click();");
        !ok)
        return ok;
    Json placements = Json::array();
    if (auto ok = placement_loop(app, *right, placements); !ok) return ok;

    // commit, then undo and redo replay the scan's move.
    {
        // The commit names the revision it is based on, so the snapshot is taken right before it.
        auto snapshot = native_edits::native_edit_snapshot(app);
        if (!snapshot) return fail(snapshot.error());
        const auto revision = snapshot->find("revision");
        if (revision == snapshot->end() || !revision->is_number_unsigned())
            return fail("Edit snapshot has no revision");
        if (auto done = native_edits::native_edit_session(app, RIGHT,
                                                          revision->get<std::uint64_t>(), "commit");
            !done)
            return fail(done.error());
    }
    // The scan's lowest x after its move, from which the undo and redo targets are derived.
    double reference = 0.0;
    {
        auto scan = record(app, 2);
        if (!scan) return fail("Federation model m2 is missing");
        auto low = world_min(*scan);
        if (!low) return fail(low.error());
        reference = (*low)[0];
    }
    // The target is captured by value because the parameter is gone by the time the returned
    // function is polled.
    const auto scan_x_near = [&](double target) {
        return [&app, target] {
            auto scan = record(app, 2);
            if (!scan) return false;
            auto low = world_min(*scan);
            return low && std::abs((*low)[0] - target) < 0.03;
        };
    };
    // With a reference of 20, undo must bring the scan's lowest x to 15 and redo must return it to
    // 20. Each wait for the ready report lets the replay finish before the next command.
    native_edits::native_edit_undo(app);
    if (auto ok = wait("L14 scan placement Undo", scan_x_near(reference - 5.0)); !ok) return ok;
    if (auto ok = wait_ready("L14 Undo replay ready"); !ok) return ok;
    native_edits::native_edit_redo(app);
    if (auto ok = wait("L14 scan placement Redo", scan_x_near(reference)); !ok) return ok;
    if (auto ok = wait_ready("L14 Redo replay ready"); !ok) return ok;

    // save, reopen, and the placements come back.
    Json edits;
    // Minima measured before the reopening, in registry order; afterwards they are the only record
    // of where the models stood.
    std::vector<WorldMin> expected;
    {
        auto snapshot = native_edits::native_edit_snapshot(app);
        if (!snapshot) return fail(snapshot.error());
        edits = *snapshot;
        const auto models = registry(app);
        Json setup = {{"kind", "quovix.federation-setup"},
                      {"version", 5},
                      {"models", federation_model_entries(models, edits)}};
        auto saved = panel_state::federation_write((dir / "federation").string(), std::move(setup));
        if (!saved) return fail(saved.error());
        for (const auto& r : models) {
            auto low = world_min(r);
            if (!low) return fail(low.error());
            expected.push_back(*low);
        }
        PathRegistry::global().record(saved->path, PathSource::opened);
        // Opens the path that the write returned, not the one that was asked for.
        if (auto opened = native_files::open_request(app, {saved->path}, false, {}); !opened)
            return fail(opened.error());
    }
    if (auto ok = wait_ready("L14 restored federation"); !ok) return ok;
    // Keeps an error per model instead of stopping at the first, so the failure report can show
    // which models could not be read.
    const auto current_minima = [&] {
        std::vector<std::expected<WorldMin, std::string>> out;
        for (const auto& r : registry(app)) out.push_back(world_min(r));
        return out;
    };
    // Ready models may not have their saved transforms yet, so the placements get a wait of their
    // own.
    if (auto ok = wait("L14 restored placements applied",
                       [&] { return federation::minima_match(current_minima(), expected); });
        !ok) {
        // Written only when the wait has failed. Each entry is marked Ok or Err, and a failure to
        // write the file is ignored so that it cannot hide the real outcome.
        Json actual = Json::array();
        for (const auto& low : current_minima())
            actual.push_back(low ? Json{{"Ok", *low}} : Json{{"Err", low.error()}});
        const Json failure = {{"expected", expected}, {"actual", actual}, {"edits", edits}};
        (void)write_json(dir / "failure.json", failure);
        return fail(ok.error() + "; " + failure.dump());
    }
    {
        // Checked in the registry first and in the panel after that, so a loss on restore can be
        // told from a page that shows it wrongly.
        auto r = first();
        if (!r || r->tag != "AR existing" || r->layers.size() != 2)
            return fail("Federation restore lost tag/layers");
    }
    select_file_model(app, "m0");
    if (auto ok = dom(app, *right, "L14 reopened panel metadata",
                      count_is("[data-ifcx-layer]", 2) +
                          "&&(function(){var i=document.querySelector('[data-model-tag]');"
                          "return !!i&&i.value==='AR existing';})()");
        !ok)
        return ok;
    {
        auto r = need_first();
        if (!r) return fail(r.error());
        auto id = composed_wall(*r, false);
        if (!id) return fail(id.error());
        // An id that changed would leave references to the wall pointing elsewhere, so equality
        // with the first one is required.
        if (*id != wall) return fail("Layer change reassigned wall identity");
    }
    if (auto shot = api::screenshot((dir / "federation.png").string()); !shot)
        return fail(shot.error());
    // The flags are constants because every failed step has returned by now; only the placements
    // carry measured values.
    const Json verification = {{"filePlacementForms", placements},
                               {"invalidLayerPreservedScene", true},
                               {"layerAddToggleOrderRemove", true},
                               {"passed", true},
                               {"savedReopen", true},
                               {"stableEntityIds", true},
                               {"tagsAcrossPanels", true},
                               {"undoRedo", true}};
    // A report that cannot be written fails the check.
    return write_json(dir / "verification.json", verification);
}

} // namespace quovix::native_feedback
