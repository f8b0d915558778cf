// Small IFC4 models written for the merge tests: a project with a unit, one site, one building
// and storeys given by name and elevation, and walls contained in chosen storeys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessik::test::merge {

// A GlobalId-shaped text made from a short tag (letters and digits).
inline std::string gid(const std::string& tag) {
    std::string g = "3" + tag;
    g.resize(22, '0');
    return g;
}

inline std::string file(const std::string& data, const std::string& schema = "IFC4") {
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
           "FILE_NAME('','',(''),(''),'','','');\nFILE_SCHEMA(('" +
           schema + "'));\nENDSEC;\nDATA;\n" + data + "ENDSEC;\nEND-ISO-10303-21;\n";
}

struct Storey {
    std::string name;
    std::string elevation; // as written
    int walls = 0;
};

// Ids: project 1, units 10-11, context 20-22, site 30, building 31, storeys from 100 (step 10,
// the walls of a storey follow it), aggregations 40-42, containments 50 and up.
inline std::string building(const std::string& tag, const std::vector<Storey>& storeys,
                            bool millimetres = false, const std::string& site_name = "Site") {
    std::string d;
    d += "#1=IFCPROJECT('" + gid("P") + "',$,'Project',$,$,$,$,(#20),#10);\n";
    d += "#10=IFCUNITASSIGNMENT((#11));\n";
    d += std::string("#11=IFCSIUNIT(*,.LENGTHUNIT.,") + (millimetres ? ".MILLI." : "$") +
         ",.METRE.);\n";
    d += "#20=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#21,$);\n";
    d += "#21=IFCAXIS2PLACEMENT3D(#22,$,$);\n#22=IFCCARTESIANPOINT((0.,0.,0.));\n";
    d += "#30=IFCSITE('" + gid("S" + tag) + "',$,'" + site_name +
         "',$,$,$,$,$,.ELEMENT.,$,$,$,$,$);\n";
    d += "#31=IFCBUILDING('" + gid("B" + tag) + "',$,'Building',$,$,$,$,$,.ELEMENT.,$,$,$);\n";
    d += "#40=IFCRELAGGREGATES('" + gid("A1" + tag) + "',$,$,$,#1,(#30));\n";
    d += "#41=IFCRELAGGREGATES('" + gid("A2" + tag) + "',$,$,$,#30,(#31));\n";
    std::string storey_list;
    std::string rest;
    for (std::size_t i = 0; i < storeys.size(); ++i) {
        const int sid = 100 + static_cast<int>(i) * 10;
        storey_list += (i ? ",#" : "#") + std::to_string(sid);
        rest += "#" + std::to_string(sid) + "=IFCBUILDINGSTOREY('" +
                gid("L" + tag + std::to_string(i)) + "',$,'" + storeys[i].name +
                "',$,$,$,$,$,.ELEMENT.," + storeys[i].elevation + ");\n";
        std::string walls;
        for (int w = 0; w < storeys[i].walls; ++w) {
            const int wid = sid + 1 + w;
            walls += (w ? ",#" : "#") + std::to_string(wid);
            rest += "#" + std::to_string(wid) + "=IFCWALL('" +
                    gid("W" + tag + std::to_string(i) + "x" + std::to_string(w)) +
                    "',$,'Wall',$,$,$,$,$,$);\n";
        }
        if (storeys[i].walls > 0)
            rest += "#" + std::to_string(50 + i) + "=IFCRELCONTAINEDINSPATIALSTRUCTURE('" +
                    gid("C" + tag + std::to_string(i)) + "',$,$,$,(" + walls + "),#" +
                    std::to_string(sid) + ");\n";
    }
    if (!storeys.empty())
        d += "#42=IFCRELAGGREGATES('" + gid("A3" + tag) + "',$,$,$,#31,(" + storey_list + "));\n";
    return file(d + rest);
}

} // namespace tessik::test::merge
