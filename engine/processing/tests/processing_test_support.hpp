// A sink that records every call in order, and small IFC texts for the pipeline tests.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tessik/processing/processor.hpp"

namespace tessik::processing::test {

struct RecordingSink : ProcessingSink {
    std::vector<std::string> calls;
    std::vector<MeshData> meshes;
    std::shared_ptr<std::atomic<bool>> cancel_in_audit;
    std::shared_ptr<std::atomic<bool>> cancel_after_first_batch;

    std::shared_ptr<ProductGeometryAudit> product_geometry_audit() override {
        calls.push_back("audit");
        if (cancel_in_audit) cancel_in_audit->store(true);
        return nullptr;
    }
    void on_omitted_type_records(std::span<const std::uint32_t> ids) override {
        std::string s = "omitted";
        for (auto id : ids) s += " " + std::to_string(id);
        calls.push_back(s);
    }
    void on_frame(const FrameInfo& info) override {
        calls.push_back("frame " + std::to_string(info.frame.kind()));
    }
    void on_batch(std::span<const MeshData> batch, std::size_t done, std::size_t total) override {
        calls.push_back("batch " + std::to_string(batch.size()) + " " + std::to_string(done) + "/" +
                        std::to_string(total));
        meshes.insert(meshes.end(), batch.begin(), batch.end());
        if (cancel_after_first_batch) cancel_after_first_batch->store(true);
    }
};

// The divergence-theorem volume of a mesh in world coordinates (signed: outward faces count
// positive).
inline double volume_of(const MeshData& m) {
    double v = 0;
    const auto p = [&](std::uint32_t i, int k) {
        return m.origin[k] + double(m.positions[3 * i + k]);
    };
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const std::uint32_t a = m.indices[t], b = m.indices[t + 1], c = m.indices[t + 2];
        v += (p(a, 0) * (p(b, 1) * p(c, 2) - p(b, 2) * p(c, 1)) -
              p(a, 1) * (p(b, 0) * p(c, 2) - p(b, 2) * p(c, 0)) +
              p(a, 2) * (p(b, 0) * p(c, 1) - p(b, 1) * p(c, 0))) /
             6.0;
    }
    return v;
}

// The lowest and highest world coordinate of a mesh along one axis.
inline std::pair<double, double> extent(const MeshData& m, int axis) {
    double lo = 1e300, hi = -1e300;
    for (std::size_t v = 0; v < m.positions.size() / 3; ++v) {
        const double x = m.origin[axis] + double(m.positions[3 * v + axis]);
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    return {lo, hi};
}

// The records every small test model starts with: contexts, the origin placement #306, the
// project in metres and the Z direction #315.
inline const std::string HEADER_RECORDS =
    "#1=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,0.0001,#3,$);\n"
    "#2=IFCCARTESIANPOINT((0.0,0.0,0.0));\n#3=IFCAXIS2PLACEMENT3D(#2,$,$);\n"
    "#5=IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#1,$,.MODEL_VIEW.,$);\n"
    "#100=IFCPROJECT('0$WU4A9R19$vKWO$AdOnKA',$,'P',$,$,$,$,(#1),#101);\n"
    "#101=IFCUNITASSIGNMENT((#102));\n#102=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
    "#306=IFCLOCALPLACEMENT($,#3);\n#315=IFCDIRECTION((0.0,0.0,1.0));\n";

inline std::string ifc_file(const std::string& data) {
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('t','',(''),(''),'"
           "','','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n" +
           data + "ENDSEC;\nEND-ISO-10303-21;\n";
}

} // namespace tessik::processing::test
