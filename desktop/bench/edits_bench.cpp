// The edit state's costs on one model, printed as `name: value` lines: a snapshot of 10,000
// property edits applied and published (validation against the source included) with its
// document's size, one more apply at undo depth 1 and at 100, and a delete request (a scan of
// the whole file for its relationships). Run by hand on a model file:
// `ninja quovix_edits_bench && <build>/desktop/quovix_edits_bench FILE`.
#include "app/ports/ports.hpp"
#include "models/native_model/native_model.hpp"
#include "state/native_edits/deletion.hpp"
#include "state/native_edits/edits.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"

#include <tessik/core/parser/scanner.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace quovix;
using Clock = std::chrono::steady_clock;
using native_edits::Json;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::uint64_t revision(panel_state::SharedState& state) {
    return native_edits::document(state)["revision"].get<std::uint64_t>();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quovix_edits_bench FILE\n");
        return 2;
    }
    ports::install();
    const std::string path = argv[1];
    auto model = native_model::acquire(path);
    if (!model) {
        std::fprintf(stderr, "%s\n", model.error().c_str());
        return 1;
    }
    // The highest express id, and the first records of the file and its first wall, to edit.
    std::uint32_t max_id = 0;
    std::vector<std::uint32_t> edited;
    std::uint32_t wall = 0;
    {
        const std::string_view bytes = (*model)->bytes();
        tessik::core::parser::EntityScanner scanner(
            bytes, tessik::core::parser::scanner_header::data_section_start(bytes));
        while (auto record = scanner.next_entity()) {
            max_id = std::max(max_id, record->id);
            if (edited.size() < 10000) edited.push_back(record->id);
            if (!wall && record->keyword.starts_with("IFCWALL")) wall = record->id;
        }
    }
    auto state = std::make_shared<panel_state::SharedState>(nullptr);
    state->set_emitter([](const panel_state::Change&) {});
    auto record = panel_state::register_federation_model(*state, path, "bench", 0, max_id, false);
    if (!record) {
        std::fprintf(stderr, "%s\n", record.error().c_str());
        return 1;
    }

    // A delete request before any edit: the scan and the relationship decoding alone.
    auto delete_request = [&](const char* name) {
        if (!wall) return;
        const auto a = Clock::now();
        auto asked = native_edits::request(*state, native_edits::GlobalIds{record->offset + wall});
        std::printf("%s_ms: %.3f\n", name, ms(Clock::now() - a));
        if (!asked) std::fprintf(stderr, "%s\n", asked.error().c_str());
        std::printf("%s_ids: %zu\n", name, native_edits::document(*state)["request"]["ids"].size());
        native_edits::cancel(*state, std::nullopt);
    };
    delete_request("edits_delete_request_unedited");

    std::string overlay = R"({"mutations":[)";
    for (std::size_t i = 0; i < edited.size(); ++i) {
        if (i) overlay += ',';
        overlay += R"({"type":"UPDATE_PROPERTY","entityId":)" + std::to_string(edited[i]) +
                   R"(,"psetName":"Pset_Bench","propName":"Note","newValue":)" + std::to_string(i) +
                   "}";
    }
    overlay += "]}";
    Json snapshot = native_edits::default_snapshot();
    snapshot["overlays"][record->id] = overlay;

    auto t0 = Clock::now();
    auto doc = native_edits::apply(*state, "bench", revision(*state), snapshot);
    auto t1 = Clock::now();
    if (!doc) {
        std::fprintf(stderr, "%s\n", doc.error().c_str());
        return 1;
    }
    std::printf("edits_apply_10000_property_edits_ms: %.3f\n", ms(t1 - t0));
    std::printf("edits_document_bytes: %zu\n", doc->dump().size());

    // One more small change at undo depth 1 and at depth 100.
    auto one_more = [&](int n) {
        Json next = snapshot;
        next["created"] = Json::array({Json::array({n})});
        const auto a = Clock::now();
        (void)native_edits::apply(*state, "bench", revision(*state), std::move(next));
        return ms(Clock::now() - a);
    };
    std::printf("edits_apply_at_undo_depth_1_ms: %.3f\n", one_more(1));
    for (int n = 2; n < 100; ++n) (void)one_more(n);
    std::printf("edits_apply_at_undo_depth_100_ms: %.3f\n", one_more(100));

    // With the 10,000 edits, whose overlay the request reads again.
    delete_request("edits_delete_request_edited");
    native_model::native_model_close(path);
    return 0;
}
