/*
 * Keeps the model lists matched by index to the state's drawings. Picks gather in one list for the
 * measurement in progress, and bringing the record in step copies that list to each newly kept
 * drawing. So a pick has to be recorded before that step, and the step has to follow the change of
 * state.
 */
#include "viewer/native_renderer/tools/measure_sources.hpp"

#include <algorithm>

namespace quovix::native_renderer::tools {
namespace {

// Inserting at the lower bound keeps the list ascending, which the binary search in `holds` relies
// on.
void insert(ModelIds& ids, std::uint32_t model) {
    if (model == 0) return;
    const auto at = std::ranges::lower_bound(ids, model);
    if (at == ids.end() || *at != model) ids.insert(at, model);
}

bool holds(const ModelIds& ids, std::uint32_t model) {
    return std::ranges::binary_search(ids, model);
}

} // namespace

bool nothing_in_progress(const native_measure::State& state) {
    return state.points.empty() && state.bolt_centers.empty() && !state.plane_normal &&
           !state.first_edge;
}

void MeasureSources::pick(std::uint32_t model) {
    insert(in_progress, model);
}

void MeasureSources::follow(const native_measure::State& state,
                            std::optional<std::span<const std::uint32_t>> kept_from) {
    // Kept drawings go only all at once (a clear), so a shorter list is an emptied one.
    if (state.drawings.size() < kept.size()) kept.resize(state.drawings.size());
    while (kept.size() < state.drawings.size()) {
        ModelIds ids;
        if (kept_from)
            for (std::uint32_t m : *kept_from) insert(ids, m);
        else
            ids = in_progress;
        kept.push_back(std::move(ids));
    }
    // Comes after the loop, because the new lists are copied from in_progress.
    if (nothing_in_progress(state)) in_progress.clear();
}

bool MeasureSources::forget_model(native_measure::State& state, std::uint32_t model) {
    // A restored state may hold drawings this record never saw: they rest on no known model.
    kept.resize(state.drawings.size());
    bool dropped = false;
    std::size_t out = 0;
    // Closes the gaps in place and keeps the order. With lists {1}, {2}, {1,3}, forgetting model 1
    // moves the second drawing to index 0 and cuts both vectors to one entry.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (holds(kept[i], model)) {
            dropped = true;
            continue;
        }
        if (out != i) {
            state.drawings[out] = std::move(state.drawings[i]);
            kept[out] = std::move(kept[i]);
        }
        ++out;
    }
    state.drawings.resize(out);
    kept.resize(out);
    if (holds(in_progress, model)) {
        state.reset();
        in_progress.clear();
        dropped = true;
    }
    return dropped;
}

void MeasureSources::clear() {
    kept.clear();
    in_progress.clear();
}

} // namespace quovix::native_renderer::tools
