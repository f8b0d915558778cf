// Small IFC models written by the tests that load through the engine: a project with one
// storey, walls each with a body of its own, and columns that share one mapped box.
#pragma once

#include <cstdio>
#include <string>

namespace quovix::test_support::small_ifc {

inline std::string ifc_start() {
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
           "FILE_NAME('m.ifc','2026-01-01T00:00:00',(''),(''),'','','');\n"
           "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
           "#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
           "#2=IFCDIRECTION((0.,0.,1.));\n"
           "#4=IFCAXIS2PLACEMENT3D(#1,$,$);\n"
           "#5=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#4,$);\n"
           "#6=IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#5,$,.MODEL_VIEW.,$);\n"
           "#7=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
           "#8=IFCUNITASSIGNMENT((#7));\n"
           "#9=IFCPROJECT('0000000000000000000001',$,'P',$,$,$,$,(#5),#8);\n"
           "#10=IFCLOCALPLACEMENT($,#4);\n"
           "#11=IFCSITE('0000000000000000000002',$,'Site',$,$,#10,$,$,.ELEMENT.,$,$,$,$,$);\n"
           "#12=IFCLOCALPLACEMENT(#10,#4);\n"
           "#13=IFCBUILDINGSTOREY('0000000000000000000003',$,'L',$,$,#12,$,$,.ELEMENT.,0.);\n"
           "#14=IFCRELAGGREGATES('0000000000000000000004',$,$,$,#9,(#11));\n"
           "#15=IFCRELAGGREGATES('0000000000000000000005',$,$,$,#11,(#13));\n"
           "#16=IFCCARTESIANPOINT((0.,0.));\n"
           "#17=IFCAXIS2PLACEMENT2D(#16,$);\n";
}
inline const std::string IFC_END = "ENDSEC;\nEND-ISO-10303-21;\n";

inline std::string ref(int n) {
    return "#" + std::to_string(n);
}
inline std::string guid(int prefix, int n) {
    char text[32];
    std::snprintf(text, sizeof text, "%d%021d", prefix, n);
    return text;
}

// `walls` walls of 8 x 0.2 x 3 m, `spacing` metres apart, each with a body of its own (far
// enough apart, they fall into chunk cells of their own); without the end keywords when `whole`
// is false, as a file cut off inside its DATA section.
inline std::string walls_ifc(int walls, int spacing = 10, bool whole = true) {
    std::string s = ifc_start();
    std::string contained;
    int id = 100;
    for (int w = 0; w < walls; ++w) {
        const int profile = id++, solid = id++, shape = id++, product = id++, point = id++,
                  axes = id++, place = id++, wall = id++;
        s += ref(profile) + "=IFCRECTANGLEPROFILEDEF(.AREA.,$,#17,8.,0.2);\n";
        s += ref(solid) + "=IFCEXTRUDEDAREASOLID(" + ref(profile) + ",#4,#2,3.);\n";
        s += ref(shape) + "=IFCSHAPEREPRESENTATION(#6,'Body','SweptSolid',(" + ref(solid) + "));\n";
        s += ref(product) + "=IFCPRODUCTDEFINITIONSHAPE($,$,(" + ref(shape) + "));\n";
        s += ref(point) + "=IFCCARTESIANPOINT((" + std::to_string(spacing * w) + ".,0.,0.));\n";
        s += ref(axes) + "=IFCAXIS2PLACEMENT3D(" + ref(point) + ",$,$);\n";
        s += ref(place) + "=IFCLOCALPLACEMENT(#12," + ref(axes) + ");\n";
        s += ref(wall) + "=IFCWALL('" + guid(2, w) + "',$,'Wall',$,$," + ref(place) + "," +
             ref(product) + ",$,.STANDARD.);\n";
        contained += (contained.empty() ? "" : ",") + ref(wall);
    }
    s += "#99=IFCRELCONTAINEDINSPATIALSTRUCTURE('0000000000000000000007',$,$,$,(" + contained +
         "),#13);\n";
    return whole ? s + IFC_END : s;
}

// `columns` columns that all place one mapped box (what the engine instances); with
// `flat_wall`, beside them one wall drawn flat (the columns then stand 3 m off it).
inline std::string mapped_columns_ifc(int columns, bool flat_wall = false) {
    std::string s = ifc_start();
    s += "#20=IFCRECTANGLEPROFILEDEF(.AREA.,$,#17,0.4,0.4);\n"
         "#21=IFCEXTRUDEDAREASOLID(#20,#4,#2,3.);\n"
         "#22=IFCSHAPEREPRESENTATION(#6,'Body','SweptSolid',(#21));\n"
         "#23=IFCREPRESENTATIONMAP(#4,#22);\n"
         "#24=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#1,1.,$);\n";
    std::string contained;
    if (flat_wall) {
        s += "#30=IFCRECTANGLEPROFILEDEF(.AREA.,$,#17,8.,0.2);\n"
             "#31=IFCEXTRUDEDAREASOLID(#30,#4,#2,3.);\n"
             "#32=IFCSHAPEREPRESENTATION(#6,'Body','SweptSolid',(#31));\n"
             "#33=IFCPRODUCTDEFINITIONSHAPE($,$,(#32));\n"
             "#34=IFCWALL('" +
             guid(4, 0) + "',$,'Wall',$,$,#12,#33,$,.STANDARD.);\n";
        contained = "#34";
    }
    const std::string y = flat_wall ? "3." : "0.";
    int id = 100;
    for (int c = 0; c < columns; ++c) {
        const int point = id++, axes = id++, place = id++, item = id++, shape = id++,
                  product = id++, column = id++;
        s += ref(point) + "=IFCCARTESIANPOINT((" + std::to_string(2 * c) + ".," + y + ",0.));\n";
        s += ref(axes) + "=IFCAXIS2PLACEMENT3D(" + ref(point) + ",$,$);\n";
        s += ref(place) + "=IFCLOCALPLACEMENT(#12," + ref(axes) + ");\n";
        s += ref(item) + "=IFCMAPPEDITEM(#23,#24);\n";
        s += ref(shape) + "=IFCSHAPEREPRESENTATION(#6,'Body','MappedRepresentation',(" + ref(item) +
             "));\n";
        s += ref(product) + "=IFCPRODUCTDEFINITIONSHAPE($,$,(" + ref(shape) + "));\n";
        s += ref(column) + "=IFCCOLUMN('" + guid(3, c) + "',$,'Column',$,$," + ref(place) + "," +
             ref(product) + ",$,.COLUMN.);\n";
        contained += (contained.empty() ? "" : ",") + ref(column);
    }
    s += "#99=IFCRELCONTAINEDINSPATIALSTRUCTURE('0000000000000000000007',$,$,$,(" + contained +
         "),#13);\n";
    return s + IFC_END;
}

} // namespace quovix::test_support::small_ifc
