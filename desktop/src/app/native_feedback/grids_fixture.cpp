/*
 * Carries an IFC4 model as one text literal and derives from it the variant with metre
 * coordinates. grid_fixture_source hands out the literal untouched, while grid_fixture_text copies
 * it and passes the copy through a chain of replace_all calls, each working on the result of the
 * one before. The replacements match characters, not parsed numbers, so a coordinate added to the
 * literal in one of the replaced spellings is rewritten too, and one spelled differently, such as
 * 1.E4, is left as it stands.
 */
#include "app/native_feedback/grids_fixture.hpp"

namespace quovix::native_feedback {
namespace {

// The V axes (#5014-#5016, #5024-#5026) come after everything else, so the grids refer forward
// to them: readers must not assume a record only names ids written before it.
constexpr std::string_view FIXTURE = R"(ISO-10303-21;
HEADER;
FILE_DESCRIPTION(('Native release regression fixture'),'2;1');
FILE_NAME('native-release.ifc','2026-10-06T00:00:00',('Quovix tests'),('NORVEL'),'Quovix','Quovix','');
FILE_SCHEMA(('IFC4'));
ENDSEC;
DATA;
#1=IFCPROJECT('0QvxRelease00000000001',$,'Release project',$,$,$,$,(#14),#9);
#2=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);
#3=IFCSIUNIT(*,.AREAUNIT.,$,.SQUARE_METRE.);
#4=IFCSIUNIT(*,.VOLUMEUNIT.,$,.CUBIC_METRE.);
#5=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);
#9=IFCUNITASSIGNMENT((#2,#3,#4,#5));
#10=IFCCARTESIANPOINT((0.,0.,0.));
#11=IFCDIRECTION((0.,0.,1.));
#12=IFCDIRECTION((1.,0.,0.));
#13=IFCAXIS2PLACEMENT3D(#10,#11,#12);
#14=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#13,$);
#15=IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#14,$,.MODEL_VIEW.,$);
#20=IFCLOCALPLACEMENT($,#13);
#30=IFCSITE('0QvxRelease00000000030',$,'Site',$,$,#20,$,$,.ELEMENT.,$,$,$,$,$);
#31=IFCRELAGGREGATES('0QvxRelease00000000031',$,$,$,#1,(#30));
#36=IFCBUILDING('0QvxRelease00000000036',$,'Building',$,$,#20,$,$,.ELEMENT.,$,$,$);
#37=IFCRELAGGREGATES('0QvxRelease00000000037',$,$,$,#30,(#36));
#42=IFCBUILDINGSTOREY('0QvxRelease00000000042',$,'Level 0',$,$,#20,$,$,.ELEMENT.,0.);
#43=IFCRELAGGREGATES('0QvxRelease00000000043',$,$,$,#36,(#42));
#70=IFCCARTESIANPOINT((2.,0.));
#71=IFCAXIS2PLACEMENT2D(#70,$);
#72=IFCRECTANGLEPROFILEDEF(.AREA.,$,#71,4.,0.2);
#73=IFCEXTRUDEDAREASOLID(#72,#13,#11,3.);
#74=IFCSHAPEREPRESENTATION(#15,'Body','SweptSolid',(#73));
#75=IFCPRODUCTDEFINITIONSHAPE($,$,(#74));
#76=IFCCOLOURRGB($,0.3,0.5,0.7);
#77=IFCSURFACESTYLERENDERING(#76,0.25,$,$,$,$,$,$,.NOTDEFINED.);
#78=IFCSURFACESTYLE('Fixture glass',.BOTH.,(#77));
#79=IFCSTYLEDITEM(#73,(#78),$);
#80=IFCCARTESIANPOINT((10.,0.,0.));
#81=IFCAXIS2PLACEMENT3D(#80,$,$);
#82=IFCLOCALPLACEMENT(#20,#81);
#83=IFCCARTESIANPOINT((20.,0.,0.));
#84=IFCAXIS2PLACEMENT3D(#83,$,$);
#85=IFCLOCALPLACEMENT(#20,#84);
#100=IFCWALL('0QvxRelease00000000100',$,'Wall A',$,$,#82,#75,'W-A',.STANDARD.);
#101=IFCWALL('0QvxRelease00000000101',$,'Wall B',$,$,#85,#75,'W-B',.STANDARD.);
#102=IFCRELCONTAINEDINSPATIALSTRUCTURE('0QvxRelease00000000102',$,$,$,(#100,#101),#42);
#110=IFCWALLTYPE('0QvxRelease00000000110',$,'Wall type',$,$,(#112),$,$,$,.STANDARD.);
#111=IFCPROPERTYSINGLEVALUE('Reference',$,IFCIDENTIFIER('TYPE-01'),$);
#112=IFCPROPERTYSET('0QvxRelease00000000112',$,'Pset_TypeFixture',$,(#111));
#113=IFCRELDEFINESBYTYPE('0QvxRelease00000000113',$,$,$,(#100,#101),#110);
#120=IFCPROPERTYSINGLEVALUE('FireRating',$,IFCLABEL('REI60'),$);
#121=IFCPROPERTYSINGLEVALUE('LoadBearing',$,IFCBOOLEAN(.T.),$);
#122=IFCPROPERTYSET('0QvxRelease00000000122',$,'Pset_WallCommon',$,(#120,#121));
#123=IFCRELDEFINESBYPROPERTIES('0QvxRelease00000000123',$,$,$,(#100,#101),#122);
#130=IFCQUANTITYLENGTH('Length',$,$,4.,$);
#131=IFCQUANTITYAREA('NetSideArea',$,$,12.,$);
#132=IFCELEMENTQUANTITY('0QvxRelease00000000132',$,'Qto_WallBaseQuantities',$,$,(#130,#131));
#133=IFCRELDEFINESBYPROPERTIES('0QvxRelease00000000133',$,$,$,(#100),#132);
#140=IFCMATERIAL('Concrete',$,$);
#141=IFCRELASSOCIATESMATERIAL('0QvxRelease00000000141',$,$,$,(#100,#101),#140);
#150=IFCCLASSIFICATION($,$,$,'Fixture',$,$,$);
#151=IFCCLASSIFICATIONREFERENCE($,'W-01','Fixture wall',#150,$,$);
#152=IFCRELASSOCIATESCLASSIFICATION('0QvxRelease00000000152',$,$,$,(#100),#151);
#160=IFCDOCUMENTREFERENCE('https://example.invalid/doc-01','DOC-01','Wall document',$,$);
#161=IFCRELASSOCIATESDOCUMENT('0QvxRelease00000000161',$,$,$,(#100),#160);
#5000=IFCCARTESIANPOINT((1000.,2000.,3000.));
#5001=IFCAXIS2PLACEMENT3D(#5000,$,$);
#5002=IFCLOCALPLACEMENT(#20,#5001);
#5010=IFCCARTESIANPOINTLIST2D(((0.,0.),(10000.,0.),(10000.,20000.)));
#5011=IFCINDEXEDPOLYCURVE(#5010,$,.F.);
#5012=IFCGRIDAXIS('A',#5011,.T.);
#5013=IFCGRID('0QvxRelease00000005013',$,'Reference grid',$,$,#5002,$,(#5012),(#5016),$,$);
#5020=IFCCARTESIANPOINTLIST3D(((0.,0.,1000.),(0.,10000.,1000.),(0.,20000.,1000.)));
#5021=IFCINDEXEDPOLYCURVE(#5020,(IFCLINEINDEX((1,2,3))),.F.);
#5022=IFCGRIDAXIS('1',#5021,.T.);
#5023=IFCGRID('0QvxRelease00000005023',$,'Upper reference grid',$,$,#5002,$,(#5022),(#5026),$,$);
#5030=IFCRELCONTAINEDINSPATIALSTRUCTURE('0QvxRelease00000005030',$,$,$,(#5013,#5023),#42);
#5090=IFCCARTESIANPOINT((999.,999.,999.));
#5040=IFCPRESENTATIONLAYERASSIGNMENT('Shared layer',$,(#73,#5090),$);
#5200=IFCELEMENTASSEMBLY('0QvxRelease00000005200',$,'Assembly',$,$,#20,#75,$,$,$);
#105=IFCRELCONTAINEDINSPATIALSTRUCTURE('0QvxRelease00000000105',$,$,$,(#5200),#42);
#5201=IFCRELAGGREGATES('0QvxRelease00000005201',$,$,$,#5200,(#100,#101));
#5014=IFCCARTESIANPOINTLIST2D(((0.,0.),(0.,10000.)));
#5015=IFCINDEXEDPOLYCURVE(#5014,$,.F.);
#5016=IFCGRIDAXIS('B',#5015,.T.);
#5024=IFCCARTESIANPOINTLIST3D(((0.,0.,1000.),(10000.,0.,1000.)));
#5025=IFCINDEXEDPOLYCURVE(#5024,$,.F.);
#5026=IFCGRIDAXIS('2',#5025,.T.);
ENDSEC;
END-ISO-10303-21;
)";

} // namespace

// The view points into a string literal with static storage, so it stays valid for the whole run
// and callers need not keep anything alive. The text starts straight at ISO-10303-21; because no
// line break follows the opening of the raw literal.
std::string_view grid_fixture_source() {
    return FIXTURE;
}

// Builds a second string in one pass instead of editing in place, so text written by a replacement
// is never searched again. For example, "1000.,1000." with "1000." replaced by "1." gives "1.,1.":
// the hits are at 0 and 6, and the comma between them is copied over.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // An empty pattern is found at each position and has no length to step over, so the loop below
    // would never move forward. The text goes back unchanged instead.
    if (from.empty()) return text;
    std::string out;
    // The input size is enough when replacements shrink the text, as they do in this fixture; with
    // longer replacements the string simply grows.
    out.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
        // Copies the stretch between the previous match and this one, which is empty when two
        // matches touch.
        out.append(text, at, hit - at);
        out.append(to);
    }
    // Adds what follows the last match. With no match at all, at is still 0 and this copies the
    // whole text; with a match at the very end, at equals the size and nothing is added.
    out.append(text, at, std::string::npos);
    return out;
}

// Divides the grid coordinates by 1000 through their spelling: the curve point (10000.,20000.)
// becomes (10.,20.) and the height 1000. becomes 1., while zeros need no change. The walls, placed
// at 10. and 20., match none of the patterns and keep their positions.
std::string grid_fixture_text() {
    // The placement goes first: its "1000." would otherwise turn into "1." and the point would
    // no longer match.
    std::string text(FIXTURE);
    text = replace_all(std::move(text), "(1000.,2000.,3000.)", "(0.,0.,0.)");
    // This pattern does not overlap with the later "1000.", since the digits of "10000." never
    // have a point right after the third zero. The order of these last three calls therefore does
    // not matter.
    text = replace_all(std::move(text), "10000.", "10.");
    text = replace_all(std::move(text), "20000.", "20.");
    text = replace_all(std::move(text), "1000.", "1.");
    return text;
}

} // namespace quovix::native_feedback
