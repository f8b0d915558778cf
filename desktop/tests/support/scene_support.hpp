// The forwarding and publisher tests share these: a renderer inbox that records what arrives as
// short texts, and a hub of their own with two or three registered models.
#pragma once

#include "viewer/native_renderer/api.hpp"
#include "viewer/native_renderer/api_scene.hpp"
#include "state/panel_state/forwarding.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quovix::scene_test {

using native_renderer::ElementPair;
using native_renderer::RenderCommand;
using panel_state::ElementId;
using panel_state::Json;
namespace api = native_renderer::api;
namespace command = native_renderer::command;

inline Json J(std::string_view text) {
    return Json::parse(text);
}

inline std::string pair_text(const ElementPair& e) {
    return std::to_string(e.model) + ":" + std::to_string(e.local);
}

// The opening bracket makes the length 1, so a longer text means an item is already there and a
// comma is due: no items give "[]", two give "[1,2]". `text` must return a std::string for the
// concatenation to work.
inline std::string list_text(const auto& items, auto text) {
    std::string out = "[";
    for (const auto& item : items) out += (out.size() > 1 ? "," : "") + text(item);
    return out + "]";
}

inline std::string ids_text(const std::vector<std::uint32_t>& ids) {
    return list_text(ids, [](std::uint32_t id) { return std::to_string(id); });
}

// The shortest text that reads back as the same float, so 0.1f gives "0.1" and 2.0f gives "2",
// where std::to_string would pad to six decimals.
inline std::string float_text(float f) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, f);
    return std::string(buffer, end);
}

inline std::string flag(bool on) {
    return on ? "true" : "false";
}

// What a renderer command says, in one line.
struct Describe {
    // X-ray actions are taken first because they put the state after the model: "xray 1 on [4]".
    // Hiding 4 and 5 of model 1 gives "visibility 1 hide [4,5]". A command without a model shows
    // "-" in its place.
    std::string operator()(const command::Entities& e) const {
        const auto& c = e.entities;
        using native_renderer::EntityAction;
        if (c.action == EntityAction::xray_on || c.action == EntityAction::xray_off)
            return "xray " + (c.model ? std::to_string(*c.model) : "-") +
                   (c.action == EntityAction::xray_on ? " on " : " off ") + ids_text(c.ids);
        const char* action = c.action == native_renderer::EntityAction::hide   ? " hide "
                             : c.action == native_renderer::EntityAction::show ? " show "
                                                                               : " other ";
        return "visibility " + (c.model ? std::to_string(*c.model) : "-") + action +
               ids_text(c.ids);
    }
    std::string operator()(const command::SceneEffects&) const { return "scene_effects"; }
    // Primary, then all elements, then the frame number: primary 1:7 with 2:3 also selected at
    // frame 12 gives "selection 1:7 [1:7,2:3] 12".
    std::string operator()(const command::Selection& s) const {
        return "selection " + (s.primary ? pair_text(*s.primary) : "none") + " " +
               list_text(s.elements, pair_text) + " " + std::to_string(s.frame_seq);
    }
    std::string operator()(const command::Hover& h) const {
        return "hover " + (h.element ? pair_text(*h.element) : "none");
    }
    std::string operator()(const command::Projection& p) const {
        return "projection " + flag(p.orthographic);
    }
    std::string operator()(const command::Theme& t) const { return "theme " + flag(t.dark); }
    // Names keep the order of the command. With none visible the text is "grids " with its
    // trailing space, which an expected string must include.
    std::string operator()(const command::GridOptions& g) const {
        std::string out;
        for (const std::string& o : g.visible) out += (out.empty() ? "" : ",") + o;
        return "grids " + out;
    }
    std::string operator()(const command::PointEdl& e) const {
        return "point_edl " + flag(e.enabled) + " " + float_text(e.strength);
    }
    // An unset list and an empty one are different commands, so they read differently:
    // "point_classes none" against "point_classes []".
    std::string operator()(const command::PointClasses& p) const {
        if (!p.classes) return "point_classes none";
        return "point_classes " +
               list_text(*p.classes, [](std::uint8_t c) { return std::to_string(c); });
    }
    std::string operator()(const command::PointStyle& p) const {
        return "point_style " + std::to_string(p.mode) + " " + float_text(p.size);
    }
    std::string operator()(const command::Precise& p) const { return "precise " + flag(p.on); }
    // The value is dereferenced without a check, here and for mouse bindings and appearance, so a
    // command must carry one before it is described.
    std::string operator()(const command::Markup& m) const {
        return "markup " + panel_state::dump(*m.value);
    }
    // The walk settings as the hub would store them.
    std::string operator()(const command::Walk& w) const {
        return "walk " + w.settings.serialize().dump();
    }
    std::string operator()(const command::MouseBindings& m) const {
        return "mouse " + panel_state::dump(*m.value);
    }
    std::string operator()(const command::Appearance& a) const {
        return "appearance " + panel_state::dump(*a.value);
    }
    // Overload resolution prefers the exact overloads above, so this template takes just the
    // remaining kinds. A command kind added to the variant still compiles and reads "other" until
    // it gets an overload of its own.
    std::string operator()(const auto&) const { return "other"; }
};

inline std::string describe(const RenderCommand& c) {
    return std::visit(Describe{}, c);
}

// Stands in for the renderer thread: installs an inbox and hands back what arrived. The
// forwarding never waits for the renderer, so everything sent is queued by the time the write
// returns.
class RecordingInbox {
public:
    // The sending half goes to the renderer's seam and the receiving half stays here, so commands
    // sent before construction are not recorded.
    RecordingInbox() {
        auto [tx, rx] = runtime::channel<RenderCommand>();
        api::set_render_tx(std::move(tx));
        rx_ = std::make_unique<runtime::Receiver<RenderCommand>>(std::move(rx));
    }
    // Clears the seam's sender whichever inbox installed it, so two inboxes should not be alive at
    // once: the first to go would cut off the other.
    ~RecordingInbox() { api::set_render_tx(std::nullopt); }
    RecordingInbox(const RecordingInbox&) = delete;
    RecordingInbox& operator=(const RecordingInbox&) = delete;

    // Drains without waiting and stops at the first empty poll. What it returns is gone from the
    // queue, so a second call gives just what came in between.
    std::vector<RenderCommand> take_commands() {
        std::vector<RenderCommand> out;
        while (auto c = rx_->try_recv()) out.push_back(std::move(*c));
        return out;
    }
    // Consumes the same queue as take_commands, so a batch can be read as texts or as commands,
    // not both.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        for (const RenderCommand& c : take_commands()) out.push_back(describe(c));
        return out;
    }

private:
    std::unique_ptr<runtime::Receiver<RenderCommand>> rx_;
};

// A hub of its own (not registered with any app: its changes go to a recording emitter) with
// "m0" (highest express id `m0_max`, offset 0, renderer model 1) and "m1" (10, renderer
// model 2) registered, and optionally "m2" (10, renderer model 3).
struct SceneHub {
    // The emitter captures this object, so a copied or moved hub would still record into the
    // original, and `state` must not emit after the hub is gone. Registering models may emit too;
    // the final clear lets a test start from an empty record.
    explicit SceneHub(std::int64_t m0_max = 100, bool third = false)
        : state(std::make_shared<panel_state::SharedState>(nullptr)) {
        state->set_emitter([this](const panel_state::Change& c) { emitted.push_back(c); });
        m0 = add(m0_max);
        m1 = add(10);
        if (third) m2 = add(10);
        emitted.clear();
    }
    // The path is built from `max`, so m1 and m2 are both registered as /m/10.ifc. A refused
    // registration marks the test failed but does not stop it; the record is then a default one.
    panel_state::ModelRecord add(std::int64_t max) {
        auto r = panel_state::register_federation_model(
            *state, "/m/" + std::to_string(max) + ".ifc", "m.ifc", 1.0, max, false);
        EXPECT_TRUE(r) << r.error();
        return r.value_or(panel_state::ModelRecord{});
    }
    void set(std::string_view key, Json value) {
        panel_state::set_shared(*state, key, std::move(value), "main");
    }
    void patch(std::string_view key, std::vector<ElementId> add, std::vector<ElementId> remove) {
        panel_state::patch_shared(*state, key, add, remove, "main");
    }
    // Keys held as id sets are tried first, then plain values. A key with neither gives the string
    // "<absent>", which a test can tell from a stored null.
    Json stored(std::string_view key) {
        return state->with_hub([&](panel_state::StateHub& hub) {
            if (auto ids = hub.ids(key)) return Json(*ids);
            return hub.value(key).value_or(Json("<absent>"));
        });
    }
    // Keys come in the order of the changes, repeats included, and the record is emptied, so each
    // call covers the changes since the last.
    std::vector<std::string> emitted_keys() {
        std::vector<std::string> out;
        for (const auto& c : emitted) out.push_back(c.key);
        emitted.clear();
        return out;
    }

    std::shared_ptr<panel_state::SharedState> state;
    std::vector<panel_state::Change> emitted;
    // m2 keeps its default record unless the hub was made with `third`.
    panel_state::ModelRecord m0, m1, m2;
};

} // namespace quovix::scene_test
