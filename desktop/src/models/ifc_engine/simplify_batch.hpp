// The simplification batch: what the native simplifier keeps of an engine run that was asked for
// a few elements only. Every drawn mesh of a requested element is copied whole, per element, in
// the order the batches bring them; everything else passes by.
#pragma once

#include "models/ifc_engine/run.hpp"

#include <cstdint>
#include <map>
#include <span>
#include <unordered_set>
#include <vector>

namespace quovix::ifc_engine {

class SimplifyBatch {
public:
    explicit SimplifyBatch(std::span<const std::uint32_t> express_ids)
        : wanted_(express_ids.begin(), express_ids.end()) {}

    // The batch routine of `run::Sink`.
    void take(std::span<const run::MeshData> meshes);
    run::BatchRoutine routine() {
        return [this](std::span<const run::MeshData> meshes, std::size_t, std::size_t) {
            take(meshes);
        };
    }

    // The collected meshes by express id; the batch is empty afterwards.
    std::map<std::uint32_t, std::vector<run::MeshData>> collected() { return std::move(meshes_); }

private:
    std::unordered_set<std::uint32_t> wanted_;
    std::map<std::uint32_t, std::vector<run::MeshData>> meshes_;
};

} // namespace quovix::ifc_engine
