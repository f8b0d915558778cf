// A sink that records every call in order, and small IFC texts for the pipeline tests.
#pragma once

#include <string>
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

inline std::string ifc_file(const std::string& data) {
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('t','',(''),(''),'"
           "','','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n" +
           data + "ENDSEC;\nEND-ISO-10303-21;\n";
}

} // namespace tessik::processing::test
