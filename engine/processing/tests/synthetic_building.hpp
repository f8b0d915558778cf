// A small synthetic IFC4 building for the pipeline tests, written like
// tools/synthetic_building: S storeys of W walls, each wall an extruded rectangle with one
// opening filled by a window whose body is a mapped item of the one representation map all
// windows share. Lengths in millimetres.
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

namespace tessik::processing::test {

// Returns the whole file as text, the same for the same arguments. There are 28 shared records, 5
// for each storey, 27 for each wall with its opening and window, and one closing aggregation: one
// storey with one wall makes 61. Tests that rely on record ids or counts shift when a record is
// added.
inline std::string synthetic_building(int storeys, int walls, bool rotate_odd_storeys = false) {
    // The opening must stay inside the wall: it runs from 900 to 2400 in a height of 3000. Lengths
    // are printed with one decimal, which keeps the decimal point a STEP real needs but would
    // round finer values.
    constexpr double WALL_LENGTH = 5000.0, WALL_THICKNESS = 200.0, STOREY_HEIGHT = 3000.0;
    constexpr double WINDOW_W = 1200.0, WINDOW_H = 1500.0, SILL = 900.0;
    std::string out = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition "
                      "[ReferenceView]'),'2;1');\nFILE_NAME('synthetic.ifc','2026-01-01T00:00:00',"
                      "(''),(''),'test','quovix','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n";
    int next = 1, guid = 0;
    // Appends one record and returns its id, counting from 1. A caller needs the id before it can
    // refer to a record, so records are written before those that point to them.
    const auto add = [&](const std::string& text) {
        const int id = next++;
        out += fmt::format("#{}={};\n", id, text);
        return id;
    };
    // Pads a running number with zeros to the 22 characters of an IFC global id, so ids are unique
    // within one text and repeat from run to run.
    const auto gid = [&] { return fmt::format("{:0>22}", ++guid); };
    // Writes a list with its own hash signs, so {3, 7} becomes (#3,#7) and the formats that use it
    // take a bare {}. An empty vector gives ().
    const auto refs = [](const std::vector<int>& ids) {
        std::string s = "(";
        for (std::size_t i = 0; i < ids.size(); ++i) s += (i ? ",#" : "#") + std::to_string(ids[i]);
        return s + ")";
    };
    const int origin = add("IFCCARTESIANPOINT((0.,0.,0.))");
    const int z_dir = add("IFCDIRECTION((0.,0.,1.))");
    const int x_dir = add("IFCDIRECTION((1.,0.,0.))");
    const int y_dir = add("IFCDIRECTION((0.,1.,0.))");
    const int world = add(fmt::format("IFCAXIS2PLACEMENT3D(#{},$,$)", origin));
    const int context =
        add(fmt::format("IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#{},$)", world));
    const int body = add(fmt::format(
        "IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#{},$,.MODEL_VIEW.,$)",
        context));
    const int length = add("IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.)");
    const int angle = add("IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.)");
    const int units = add(fmt::format("IFCUNITASSIGNMENT((#{},#{}))", length, angle));
    const int project =
        add(fmt::format("IFCPROJECT('{}',$,'Synthetic',$,$,$,$,(#{}),#{})", gid(), context, units));
    // Placements form a chain: site, building, storey, wall, opening, window. Each is relative to
    // the one before it, so moving one carries along what hangs from it.
    const int site_place = add(fmt::format("IFCLOCALPLACEMENT($,#{})", world));
    const int site = add(
        fmt::format("IFCSITE('{}',$,'Site',$,$,#{},$,$,.ELEMENT.,$,$,$,$,$)", gid(), site_place));
    const int bldg_place = add(fmt::format("IFCLOCALPLACEMENT(#{},#{})", site_place, world));
    const int building = add(fmt::format(
        "IFCBUILDING('{}',$,'Building',$,$,#{},$,$,.ELEMENT.,$,$,$)", gid(), bldg_place));
    add(fmt::format("IFCRELAGGREGATES('{}',$,$,$,#{},(#{}))", gid(), project, site));
    add(fmt::format("IFCRELAGGREGATES('{}',$,$,$,#{},(#{}))", gid(), site, building));

    // A rectangle profile is centred on its placement. With the centre at (600, 50) and sizes 1200
    // by 100, the window starts at its local origin and fills half of the wall thickness.
    const int wpp =
        add(fmt::format("IFCCARTESIANPOINT(({:.1f},{:.1f}))", WINDOW_W / 2, WALL_THICKNESS / 4));
    const int win_profile_place = add(fmt::format("IFCAXIS2PLACEMENT2D(#{},$)", wpp));
    const int win_profile =
        add(fmt::format("IFCRECTANGLEPROFILEDEF(.AREA.,'Window',#{},{:.1f},{:.1f})",
                        win_profile_place, WINDOW_W, WALL_THICKNESS / 2));
    const int win_solid = add(fmt::format("IFCEXTRUDEDAREASOLID(#{},#{},#{},{:.1f})", win_profile,
                                          world, z_dir, WINDOW_H));
    const int win_rep =
        add(fmt::format("IFCSHAPEREPRESENTATION(#{},'Body','SweptSolid',(#{}))", body, win_solid));
    const int win_map = add(fmt::format("IFCREPRESENTATIONMAP(#{},#{})", world, win_rep));
    const int glass_colour = add("IFCCOLOURRGB($,0.6,0.75,0.85)");
    const int glass_rendering =
        add(fmt::format("IFCSURFACESTYLERENDERING(#{},0.7,$,$,$,$,$,$,.FLAT.)", glass_colour));
    const int glass = add(fmt::format("IFCSURFACESTYLE('Glass',.BOTH.,(#{}))", glass_rendering));
    // The style sits on the one solid inside the shared map, so a single styled item serves every
    // window.
    add(fmt::format("IFCSTYLEDITEM(#{},(#{}),$)", win_solid, glass));
    // Zero origin, default axes and scale 1 make this an identity, so a window is positioned by
    // its placement alone.
    const int win_operator =
        add(fmt::format("IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#{},1.,$)", origin));

    std::vector<int> storey_ids;
    for (int s = 0; s < storeys; ++s) {
        const double elevation = s * STOREY_HEIGHT;
        const int sp = add(fmt::format("IFCCARTESIANPOINT((0.,0.,{:.1f}))", elevation));
        // Odd storeys turned a quarter about z, so that instances differ by more than a shift.
        const int sa = rotate_odd_storeys && s % 2 == 1
                           ? add(fmt::format("IFCAXIS2PLACEMENT3D(#{},#{},#{})", sp, z_dir, y_dir))
                           : add(fmt::format("IFCAXIS2PLACEMENT3D(#{},$,$)", sp));
        const int storey_place = add(fmt::format("IFCLOCALPLACEMENT(#{},#{})", bldg_place, sa));
        const int storey =
            add(fmt::format("IFCBUILDINGSTOREY('{}',$,'Level {}',$,$,#{},$,$,.ELEMENT.,{:.1f})",
                            gid(), s, storey_place, elevation));
        storey_ids.push_back(storey);
        std::vector<int> contained;
        for (int i = 0; i < walls; ++i) {
            // Walls stand in a row with a gap of 200: the first covers 0 to 5000, the second
            // starts at 5200.
            const double x = i * (WALL_LENGTH + 200.0);
            const int wp = add(fmt::format("IFCCARTESIANPOINT(({:.1f},0.,0.))", x));
            const int wa = add(fmt::format("IFCAXIS2PLACEMENT3D(#{},#{},#{})", wp, z_dir, x_dir));
            const int wall_place = add(fmt::format("IFCLOCALPLACEMENT(#{},#{})", storey_place, wa));
            const int pp = add(fmt::format("IFCCARTESIANPOINT(({:.1f},{:.1f}))", WALL_LENGTH / 2,
                                           WALL_THICKNESS / 2));
            const int ppl = add(fmt::format("IFCAXIS2PLACEMENT2D(#{},$)", pp));
            const int profile =
                add(fmt::format("IFCRECTANGLEPROFILEDEF(.AREA.,'Wall',#{},{:.1f},{:.1f})", ppl,
                                WALL_LENGTH, WALL_THICKNESS));
            // The extrusion is as high as the storey, so a wall ends where the next storey begins.
            const int solid = add(fmt::format("IFCEXTRUDEDAREASOLID(#{},#{},#{},{:.1f})", profile,
                                              world, z_dir, STOREY_HEIGHT));
            const int rep = add(
                fmt::format("IFCSHAPEREPRESENTATION(#{},'Body','SweptSolid',(#{}))", body, solid));
            const int shape = add(fmt::format("IFCPRODUCTDEFINITIONSHAPE($,$,(#{}))", rep));
            const int wall =
                add(fmt::format("IFCWALL('{}',$,'Wall {}-{}',$,$,#{},#{},$,.STANDARD.)", gid(), s,
                                i, wall_place, shape));
            // Centres the opening along the wall, at (5000 - 1200) / 2 = 1900, and lifts it to the
            // sill. The placement is relative to the wall, so it needs no storey or wall offset.
            const int op = add(fmt::format("IFCCARTESIANPOINT(({:.1f},0.,{:.1f}))",
                                           (WALL_LENGTH - WINDOW_W) / 2, SILL));
            const int oa = add(fmt::format("IFCAXIS2PLACEMENT3D(#{},$,$)", op));
            const int open_place = add(fmt::format("IFCLOCALPLACEMENT(#{},#{})", wall_place, oa));
            const int opp = add(fmt::format("IFCCARTESIANPOINT(({:.1f},{:.1f}))", WINDOW_W / 2,
                                            WALL_THICKNESS / 2));
            const int opl = add(fmt::format("IFCAXIS2PLACEMENT2D(#{},$)", opp));
            // The extra 20 makes the opening 220 deep around a centre at 100, from -10 to 210. It
            // sticks out by 10 on both sides of the wall, so the cut does not have faces that
            // coincide with the wall faces.
            const int open_profile =
                add(fmt::format("IFCRECTANGLEPROFILEDEF(.AREA.,$,#{},{:.1f},{:.1f})", opl, WINDOW_W,
                                WALL_THICKNESS + 20));
            const int open_solid = add(fmt::format("IFCEXTRUDEDAREASOLID(#{},#{},#{},{:.1f})",
                                                   open_profile, world, z_dir, WINDOW_H));
            const int open_rep = add(fmt::format(
                "IFCSHAPEREPRESENTATION(#{},'Body','SweptSolid',(#{}))", body, open_solid));
            const int open_shape =
                add(fmt::format("IFCPRODUCTDEFINITIONSHAPE($,$,(#{}))", open_rep));
            const int opening =
                add(fmt::format("IFCOPENINGELEMENT('{}',$,$,$,$,#{},#{},$,.OPENING.)", gid(),
                                open_place, open_shape));
            add(fmt::format("IFCRELVOIDSELEMENT('{}',$,$,$,#{},#{})", gid(), wall, opening));
            // The world axes serve here as a zero offset, so the window's corner coincides with
            // that of the opening.
            const int win_place = add(fmt::format("IFCLOCALPLACEMENT(#{},#{})", open_place, world));
            // Every window has its own mapped item, but they all point to the same map, so the
            // window geometry is written once.
            const int mapped = add(fmt::format("IFCMAPPEDITEM(#{},#{})", win_map, win_operator));
            const int win_shape_rep = add(fmt::format(
                "IFCSHAPEREPRESENTATION(#{},'Body','MappedRepresentation',(#{}))", body, mapped));
            const int win_shape =
                add(fmt::format("IFCPRODUCTDEFINITIONSHAPE($,$,(#{}))", win_shape_rep));
            // The height comes before the width in this record, the reverse of the order in the
            // profiles.
            const int window =
                add(fmt::format("IFCWINDOW('{}',$,'Window "
                                "{}-{}',$,$,#{},#{},$,{:.1f},{:.1f},.WINDOW.,.SINGLE_PANEL.,$)",
                                gid(), s, i, win_place, win_shape, WINDOW_H, WINDOW_W));
            add(fmt::format("IFCRELFILLSELEMENT('{}',$,$,$,#{},#{})", gid(), opening, window));
            // Wall and window are listed in the storey, but the opening is not; it is tied to the
            // building through the voids and fills relations.
            contained.push_back(wall);
            contained.push_back(window);
        }
        add(fmt::format("IFCRELCONTAINEDINSPATIALSTRUCTURE('{}',$,$,$,{},#{})", gid(),
                        refs(contained), storey));
    }
    // The storeys are attached last because their ids are known only after the loop. With no
    // storeys the list is written as ().
    add(fmt::format("IFCRELAGGREGATES('{}',$,$,$,#{},{})", gid(), building, refs(storey_ids)));
    out += "ENDSEC;\nEND-ISO-10303-21;\n";
    return out;
}

} // namespace tessik::processing::test
