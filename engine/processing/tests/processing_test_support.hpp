// A sink that records every call in order, and small IFC texts for the pipeline tests.
#pragma once

#include <algorithm>
#include <cmath>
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

// A wall #11 and a slab #12 in a project whose length unit #3 converts by the factor 0 of #4,
// which is refused.
inline const std::string REFUSED_LENGTH_UNIT_MODEL =
    ifc_file("#1=IFCPROJECT('0YvctVUKr0kugbFTf53O9L',$,'P',$,$,$,$,$,#2);\n"
             "#2=IFCUNITASSIGNMENT((#3));\n#3=IFCCONVERSIONBASEDUNIT(#9,.LENGTHUNIT.,'X',#4);\n"
             "#4=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(0.0),#5);\n"
             "#11=IFCWALL('w1',$,$,$,$,$,$,$,$);\n#12=IFCSLAB('s',$,$,$,$,$,$,$,$);\n");

// Product #400, the block 4 x 2 x 2 at the origin (#200) less the cutter #220 through the boolean
// node #221 (IFCBOOLEANRESULT or IFCBOOLEANCLIPPINGRESULT): every cutter below fails, so the cut is
// dropped and the product comes out as the whole block.
inline std::string product_with_cut(const std::string& cutter, const std::string& node) {
    return ifc_file(HEADER_RECORDS + "#200=IFCBLOCK(#3,4.,2.,2.);\n" + cutter + "#221=" + node +
                    "(.DIFFERENCE.,#200,#220);\n"
                    "#300=IFCSHAPEREPRESENTATION(#5,'Body','CSG',(#221));\n"
                    "#301=IFCPRODUCTDEFINITIONSHAPE($,$,(#300));\n"
                    "#400=IFCBUILDINGELEMENTPROXY('w',$,$,$,$,#306,#301,$,$);\n");
}

namespace failed_cutters {
// The plane z = 1 (#212) that the polygonal bounded half-spaces below stand on.
inline const std::string PLANE_Z1 = "#210=IFCCARTESIANPOINT((0.,0.,1.));\n"
                                    "#211=IFCAXIS2PLACEMENT3D(#210,$,$);\n#212=IFCPLANE(#211);\n";
// A polygonal bounded half-space whose boundary crosses itself: no prism can be built.
inline const std::string CROSSING_BOUNDARY =
    PLANE_Z1 + "#213=IFCCARTESIANPOINTLIST2D(((-1.,-1.),(1.,3.),(1.,-1.),(-1.,3.)),$);\n"
               "#214=IFCINDEXEDPOLYCURVE(#213,$,.F.);\n"
               "#220=IFCPOLYGONALBOUNDEDHALFSPACE(#212,.T.,#3,#214);\n";
// A polygonal bounded half-space whose boundary has 257 vertices, one over the cap.
inline std::string boundary_over_the_cap() {
    std::string out = PLANE_Z1;
    std::string refs;
    for (int i = 0; i < 257; ++i) {
        const double a = 2.0 * 3.141592653589793 * i / 257.0;
        out += "#" + std::to_string(600 + i) + "=IFCCARTESIANPOINT((" +
               std::to_string(2.0 + 0.5 * std::cos(a)) + "," +
               std::to_string(1.0 + 0.5 * std::sin(a)) + "));\n";
        refs += "#" + std::to_string(600 + i) + ",";
    }
    return out + "#213=IFCPOLYLINE((" + refs + "#600));\n" +
           "#220=IFCPOLYGONALBOUNDEDHALFSPACE(#212,.T.,#3,#213);\n";
}
// The four outward faces #242 to #245 of the tetrahedron with corners at the origin and at 3 on
// each axis.
inline const std::string TETRAHEDRON_FACES =
    "#230=IFCCARTESIANPOINT((0.,0.,0.));\n#231=IFCCARTESIANPOINT((3.,0.,0.));\n"
    "#232=IFCCARTESIANPOINT((0.,3.,0.));\n#233=IFCCARTESIANPOINT((0.,0.,3.));\n"
    "#234=IFCPOLYLOOP((#230,#232,#231));\n#235=IFCPOLYLOOP((#230,#231,#233));\n"
    "#236=IFCPOLYLOOP((#230,#233,#232));\n#237=IFCPOLYLOOP((#231,#232,#233));\n"
    "#238=IFCFACEOUTERBOUND(#234,.T.);\n#239=IFCFACEOUTERBOUND(#235,.T.);\n"
    "#240=IFCFACEOUTERBOUND(#236,.T.);\n#241=IFCFACEOUTERBOUND(#237,.T.);\n"
    "#242=IFCFACE((#238));\n#243=IFCFACE((#239));\n#244=IFCFACE((#240));\n"
    "#245=IFCFACE((#241));\n";
// A faceted B-rep (the tetrahedron) whose one void shell has no faces: it does not mesh.
inline const std::string VOID_WITHOUT_FACES =
    TETRAHEDRON_FACES + "#246=IFCCLOSEDSHELL((#242,#243,#244,#245));\n"
                        "#247=IFCCLOSEDSHELL(());\n#220=IFCFACETEDBREPWITHVOIDS(#246,(#247));\n";
// A faceted B-rep of the tetrahedron without its slanted face: it meshes, but is not a closed
// solid, so the kernel refuses to cut with it.
inline const std::string OPEN_TETRAHEDRON =
    TETRAHEDRON_FACES + "#246=IFCCLOSEDSHELL((#242,#243,#244));\n#220=IFCFACETEDBREP(#246);\n";
// A solid extruded from a closed polyline that crosses itself (a bow tie): it meshes empty.
inline const std::string BOW_TIE_EXTRUSION =
    "#250=IFCCARTESIANPOINT((0.5,0.5));\n#251=IFCCARTESIANPOINT((1.5,0.5));\n"
    "#252=IFCCARTESIANPOINT((0.5,1.5));\n#253=IFCCARTESIANPOINT((1.5,1.5));\n"
    "#254=IFCPOLYLINE((#250,#251,#252,#253,#250));\n"
    "#255=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#254);\n"
    "#220=IFCEXTRUDEDAREASOLID(#255,#3,#315,1.);\n";
} // namespace failed_cutters

} // namespace tessik::processing::test
