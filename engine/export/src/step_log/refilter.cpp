/*
 * Decides what happens to a source record when some entities it may name are left out of the
 * export: keep it, rewrite it without those references, or withhold it. filter_source_line picks
 * the route by type. Relationships and presentation records go through relationship, which
 * withholds a record it cannot repair; other types go through narrow_aggregates, which keeps such
 * a record and attaches a warning. Both split the record into argument texts, edit single
 * arguments through framed, list_items and bare_ref, and put the line together again with rebuild.
 * The tables say which lists may shrink and how far.
 */
#include "step_log/refilter.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <tuple>

#include "step_log/lines.hpp"
#include "step_record_frame.hpp"
#include "step_text.hpp"

namespace tessik::exporter::step_log::refilter {

namespace {

// One list attribute of one type in one schema. A type can have several rows, one for each list
// position, and the same type is repeated for each schema because the limits differ between them.
struct RelRow {
    std::string_view schema;
    std::string_view type;
    // Zero-based index of the argument in the record, the same count as the loop index in
    // relationship.
    std::size_t position;
    // The smallest number of members a shortened list may have. With 3, a list of four may lose
    // one member but not two.
    std::size_t least;
};

// Presentation and texture lists that must keep a least number of members to stay valid.
constexpr std::array<RelRow, 28> kRelRows{{
    {"IFC2X3", "IFCPRESENTATIONLAYERASSIGNMENT", 2, 1},
    {"IFC2X3", "IFCPRESENTATIONLAYERWITHSTYLE", 2, 1},
    {"IFC2X3", "IFCPRESENTATIONLAYERWITHSTYLE", 7, 0},
    {"IFC2X3", "IFCSTYLEDITEM", 1, 1},
    {"IFC2X3", "IFCSTYLEDREPRESENTATION", 3, 1},
    {"IFC2X3", "IFCTEXTUREMAP", 0, 1},
    {"IFC4", "IFCINDEXEDCOLOURMAP", 3, 1},
    {"IFC4", "IFCINDEXEDTRIANGLETEXTUREMAP", 0, 1},
    {"IFC4", "IFCINDEXEDTRIANGLETEXTUREMAP", 3, 1},
    {"IFC4", "IFCPRESENTATIONLAYERASSIGNMENT", 2, 1},
    {"IFC4", "IFCPRESENTATIONLAYERWITHSTYLE", 2, 1},
    {"IFC4", "IFCPRESENTATIONLAYERWITHSTYLE", 7, 0},
    {"IFC4", "IFCSTYLEDITEM", 1, 1},
    {"IFC4", "IFCSTYLEDREPRESENTATION", 3, 1},
    {"IFC4", "IFCTEXTUREMAP", 0, 1},
    {"IFC4", "IFCTEXTUREMAP", 1, 3},
    {"IFC4X3", "IFCINDEXEDCOLOURMAP", 3, 1},
    {"IFC4X3", "IFCINDEXEDPOLYGONALTEXTUREMAP", 0, 1},
    {"IFC4X3", "IFCINDEXEDPOLYGONALTEXTUREMAP", 3, 1},
    {"IFC4X3", "IFCINDEXEDTRIANGLETEXTUREMAP", 0, 1},
    {"IFC4X3", "IFCINDEXEDTRIANGLETEXTUREMAP", 3, 1},
    {"IFC4X3", "IFCPRESENTATIONLAYERASSIGNMENT", 2, 1},
    {"IFC4X3", "IFCPRESENTATIONLAYERWITHSTYLE", 2, 1},
    {"IFC4X3", "IFCPRESENTATIONLAYERWITHSTYLE", 7, 0},
    {"IFC4X3", "IFCSTYLEDITEM", 1, 1},
    {"IFC4X3", "IFCSTYLEDREPRESENTATION", 3, 1},
    {"IFC4X3", "IFCTEXTUREMAP", 0, 1},
    {"IFC4X3", "IFCTEXTUREMAP", 1, 3},
}};

// One list attribute that narrow_aggregates may shorten. A list whose position has no row is left
// as written, even if it names omitted entities, and the warning then reports the reference.
struct AggRow {
    std::string_view schema;
    std::string_view type;
    std::size_t position;
    // True when the whole list may be replaced by "$" once its last member is gone. When false, a
    // list that would end up empty keeps its old text.
    bool optional;
    // Checked only while members remain. A least of 2 lets three members become two, but a list
    // that would drop from two to one is not touched.
    std::size_t least;
};

// List attributes that may be narrowed, per schema; sorted by (schema, type) in byte order.
constexpr AggRow kAggRows[] = {
    {"IFC2X3", "IFC2DCOMPOSITECURVE", 0, false, 1},
    {"IFC2X3", "IFCANNOTATIONCURVEOCCURRENCE", 1, false, 1},
    {"IFC2X3", "IFCANNOTATIONFILLAREA", 1, true, 1},
    {"IFC2X3", "IFCANNOTATIONFILLAREAOCCURRENCE", 1, false, 1},
    {"IFC2X3", "IFCANNOTATIONSURFACEOCCURRENCE", 1, false, 1},
    {"IFC2X3", "IFCANNOTATIONSYMBOLOCCURRENCE", 1, false, 1},
    {"IFC2X3", "IFCANNOTATIONTEXTOCCURRENCE", 1, false, 1},
    {"IFC2X3", "IFCAPPLIEDVALUERELATIONSHIP", 1, false, 1},
    {"IFC2X3", "IFCAPPROVALPROPERTYRELATIONSHIP", 0, false, 1},
    {"IFC2X3", "IFCARBITRARYPROFILEDEFWITHVOIDS", 3, false, 1},
    {"IFC2X3", "IFCCLASSIFICATIONITEMRELATIONSHIP", 1, false, 1},
    {"IFC2X3", "IFCCLASSIFICATIONNOTATION", 0, false, 1},
    {"IFC2X3", "IFCCLOSEDSHELL", 0, false, 1},
    {"IFC2X3", "IFCCOMPLEXPROPERTY", 3, false, 1},
    {"IFC2X3", "IFCCOMPOSITECURVE", 0, false, 1},
    {"IFC2X3", "IFCCONNECTEDFACESET", 0, false, 1},
    {"IFC2X3", "IFCCONSTRAINTAGGREGATIONRELATIONSHIP", 3, false, 1},
    {"IFC2X3", "IFCCONSTRAINTRELATIONSHIP", 3, false, 1},
    {"IFC2X3", "IFCCONSTRUCTIONMATERIALRESOURCE", 9, true, 1},
    {"IFC2X3", "IFCCURVEBOUNDEDPLANE", 2, false, 0},
    {"IFC2X3", "IFCCURVESTYLEFONT", 1, false, 1},
    {"IFC2X3", "IFCDERIVEDUNIT", 0, false, 1},
    {"IFC2X3", "IFCDIMENSIONCURVE", 1, false, 1},
    {"IFC2X3", "IFCDIMENSIONCURVETERMINATOR", 1, false, 1},
    {"IFC2X3", "IFCDOCUMENTINFORMATION", 3, true, 1},
    {"IFC2X3", "IFCDOCUMENTINFORMATION", 9, true, 1},
    {"IFC2X3", "IFCDOCUMENTINFORMATIONRELATIONSHIP", 1, false, 1},
    {"IFC2X3", "IFCEDGELOOP", 0, false, 1},
    {"IFC2X3", "IFCELEMENTQUANTITY", 5, false, 1},
    {"IFC2X3", "IFCEXTENDEDMATERIALPROPERTIES", 1, false, 1},
    {"IFC2X3", "IFCFACE", 0, false, 1},
    {"IFC2X3", "IFCFACEBASEDSURFACEMODEL", 0, false, 1},
    {"IFC2X3", "IFCFACESURFACE", 0, false, 1},
    {"IFC2X3", "IFCFACETEDBREPWITHVOIDS", 1, false, 1},
    {"IFC2X3", "IFCFILLAREASTYLETILES", 1, false, 1},
    {"IFC2X3", "IFCGRID", 7, false, 1},
    {"IFC2X3", "IFCGRID", 8, false, 1},
    {"IFC2X3", "IFCGRID", 9, true, 1},
    {"IFC2X3", "IFCINVENTORY", 7, false, 1},
    {"IFC2X3", "IFCIRREGULARTIMESERIES", 8, false, 1},
    {"IFC2X3", "IFCLIBRARYINFORMATION", 4, true, 1},
    {"IFC2X3", "IFCLIGHTINTENSITYDISTRIBUTION", 1, false, 1},
    {"IFC2X3", "IFCMATERIALDEFINITIONREPRESENTATION", 2, false, 1},
    {"IFC2X3", "IFCMATERIALLAYERSET", 0, false, 1},
    {"IFC2X3", "IFCMATERIALLIST", 0, false, 1},
    {"IFC2X3", "IFCMECHANICALSTEELMATERIALPROPERTIES", 12, true, 1},
    {"IFC2X3", "IFCOPENSHELL", 0, false, 1},
    {"IFC2X3", "IFCORGANIZATION", 3, true, 1},
    {"IFC2X3", "IFCORGANIZATION", 4, true, 1},
    {"IFC2X3", "IFCORGANIZATIONRELATIONSHIP", 3, false, 1},
    {"IFC2X3", "IFCPATH", 0, false, 1},
    {"IFC2X3", "IFCPERSON", 3, true, 1},
    {"IFC2X3", "IFCPERSON", 4, true, 1},
    {"IFC2X3", "IFCPERSON", 5, true, 1},
    {"IFC2X3", "IFCPERSON", 6, true, 1},
    {"IFC2X3", "IFCPERSON", 7, true, 1},
    {"IFC2X3", "IFCPERSONANDORGANIZATION", 2, true, 1},
    {"IFC2X3", "IFCPHYSICALCOMPLEXQUANTITY", 2, false, 1},
    {"IFC2X3", "IFCPRESENTATIONLAYERWITHSTYLE", 2, false, 1},
    {"IFC2X3", "IFCPRESENTATIONLAYERWITHSTYLE", 7, false, 0},
    {"IFC2X3", "IFCPRODUCTDEFINITIONSHAPE", 2, false, 1},
    {"IFC2X3", "IFCPRODUCTREPRESENTATION", 2, false, 1},
    {"IFC2X3", "IFCPROJECT", 7, false, 1},
    {"IFC2X3", "IFCPROJECTIONCURVE", 1, false, 1},
    {"IFC2X3", "IFCPROJECTORDERRECORD", 5, false, 1},
    {"IFC2X3", "IFCPROPERTYCONSTRAINTRELATIONSHIP", 1, false, 1},
    {"IFC2X3", "IFCPROPERTYSET", 4, false, 1},
    {"IFC2X3", "IFCREFERENCESVALUEDOCUMENT", 1, false, 1},
    {"IFC2X3", "IFCREGULARTIMESERIES", 9, false, 1},
    {"IFC2X3", "IFCREINFORCEMENTDEFINITIONPROPERTIES", 5, false, 1},
    {"IFC2X3", "IFCREPRESENTATION", 3, false, 1},
    {"IFC2X3", "IFCSECTIONREINFORCEMENTPROPERTIES", 5, false, 1},
    {"IFC2X3", "IFCSHAPEASPECT", 0, false, 1},
    {"IFC2X3", "IFCSHAPEREPRESENTATION", 3, false, 1},
    {"IFC2X3", "IFCSOUNDPROPERTIES", 6, false, 1},
    {"IFC2X3", "IFCSTRUCTURALANALYSISMODEL", 7, true, 1},
    {"IFC2X3", "IFCSTRUCTURALANALYSISMODEL", 8, true, 1},
    {"IFC2X3", "IFCSTRUCTURALLINEARACTIONVARYING", 13, false, 1},
    {"IFC2X3", "IFCSTYLEDITEM", 1, false, 1},
    {"IFC2X3", "IFCSTYLEDREPRESENTATION", 3, false, 1},
    {"IFC2X3", "IFCSURFACESTYLEWITHTEXTURES", 0, false, 1},
    {"IFC2X3", "IFCTABLE", 1, false, 1},
    {"IFC2X3", "IFCTERMINATORSYMBOL", 1, false, 1},
    {"IFC2X3", "IFCTEXTURECOORDINATEGENERATOR", 1, false, 1},
    {"IFC2X3", "IFCTEXTUREMAP", 0, false, 1},
    {"IFC2X3", "IFCTOPOLOGYREPRESENTATION", 3, false, 1},
    {"IFC2X3", "IFCWORKPLAN", 7, true, 1},
    {"IFC2X3", "IFCWORKSCHEDULE", 7, true, 1},
    {"IFC4", "IFCADVANCEDBREPWITHVOIDS", 1, false, 1},
    {"IFC4", "IFCADVANCEDFACE", 0, false, 1},
    {"IFC4", "IFCANNOTATIONFILLAREA", 1, true, 1},
    {"IFC4", "IFCAPPLIEDVALUE", 9, true, 1},
    {"IFC4", "IFCAPPROVALRELATIONSHIP", 3, false, 1},
    {"IFC4", "IFCARBITRARYPROFILEDEFWITHVOIDS", 3, false, 1},
    {"IFC4", "IFCBOUNDARYCURVE", 0, false, 1},
    {"IFC4", "IFCCLOSEDSHELL", 0, false, 1},
    {"IFC4", "IFCCOMPLEXPROPERTY", 3, false, 1},
    {"IFC4", "IFCCOMPLEXPROPERTYTEMPLATE", 6, true, 1},
    {"IFC4", "IFCCOMPOSITECURVE", 0, false, 1},
    {"IFC4", "IFCCOMPOSITECURVEONSURFACE", 0, false, 1},
    {"IFC4", "IFCCONNECTEDFACESET", 0, false, 1},
    {"IFC4", "IFCCONSTRUCTIONEQUIPMENTRESOURCE", 8, true, 1},
    {"IFC4", "IFCCONSTRUCTIONMATERIALRESOURCE", 8, true, 1},
    {"IFC4", "IFCCONSTRUCTIONPRODUCTRESOURCE", 8, true, 1},
    {"IFC4", "IFCCOSTITEM", 7, true, 1},
    {"IFC4", "IFCCOSTITEM", 8, true, 1},
    {"IFC4", "IFCCOSTVALUE", 9, true, 1},
    {"IFC4", "IFCCREWRESOURCE", 8, true, 1},
    {"IFC4", "IFCCURVEBOUNDEDPLANE", 2, false, 0},
    {"IFC4", "IFCCURVEBOUNDEDSURFACE", 1, false, 1},
    {"IFC4", "IFCCURVESTYLEFONT", 1, false, 1},
    {"IFC4", "IFCDERIVEDUNIT", 0, false, 1},
    {"IFC4", "IFCDOCUMENTINFORMATION", 9, true, 1},
    {"IFC4", "IFCDOCUMENTINFORMATIONRELATIONSHIP", 3, false, 1},
    {"IFC4", "IFCEDGELOOP", 0, false, 1},
    {"IFC4", "IFCELEMENTQUANTITY", 5, false, 1},
    {"IFC4", "IFCFACE", 0, false, 1},
    {"IFC4", "IFCFACEBASEDSURFACEMODEL", 0, false, 1},
    {"IFC4", "IFCFACESURFACE", 0, false, 1},
    {"IFC4", "IFCFACETEDBREPWITHVOIDS", 1, false, 1},
    {"IFC4", "IFCFILLAREASTYLETILES", 0, false, 2},
    {"IFC4", "IFCFILLAREASTYLETILES", 1, false, 1},
    {"IFC4", "IFCGRID", 7, false, 1},
    {"IFC4", "IFCGRID", 8, false, 1},
    {"IFC4", "IFCGRID", 9, true, 1},
    {"IFC4", "IFCINDEXEDTRIANGLETEXTUREMAP", 0, false, 1},
    {"IFC4", "IFCINDEXEDTRIANGLETEXTUREMAP", 3, true, 1},
    {"IFC4", "IFCINTERSECTIONCURVE", 1, false, 1},
    {"IFC4", "IFCINVENTORY", 7, true, 1},
    {"IFC4", "IFCIRREGULARTIMESERIES", 8, false, 1},
    {"IFC4", "IFCLABORRESOURCE", 8, true, 1},
    {"IFC4", "IFCLIGHTINTENSITYDISTRIBUTION", 1, false, 1},
    {"IFC4", "IFCMATERIALCONSTITUENTSET", 2, true, 1},
    {"IFC4", "IFCMATERIALDEFINITIONREPRESENTATION", 2, false, 1},
    {"IFC4", "IFCMATERIALLAYERSET", 0, false, 1},
    {"IFC4", "IFCMATERIALLIST", 0, false, 1},
    {"IFC4", "IFCMATERIALPROFILESET", 2, false, 1},
    {"IFC4", "IFCMATERIALPROPERTIES", 2, false, 1},
    {"IFC4", "IFCMATERIALRELATIONSHIP", 3, false, 1},
    {"IFC4", "IFCOBJECTIVE", 7, true, 1},
    {"IFC4", "IFCOPENSHELL", 0, false, 1},
    {"IFC4", "IFCORGANIZATION", 3, true, 1},
    {"IFC4", "IFCORGANIZATION", 4, true, 1},
    {"IFC4", "IFCORGANIZATIONRELATIONSHIP", 3, false, 1},
    {"IFC4", "IFCOUTERBOUNDARYCURVE", 0, false, 1},
    {"IFC4", "IFCPATH", 0, false, 1},
    {"IFC4", "IFCPERSON", 3, true, 1},
    {"IFC4", "IFCPERSON", 4, true, 1},
    {"IFC4", "IFCPERSON", 5, true, 1},
    {"IFC4", "IFCPERSON", 6, true, 1},
    {"IFC4", "IFCPERSON", 7, true, 1},
    {"IFC4", "IFCPERSONANDORGANIZATION", 2, true, 1},
    {"IFC4", "IFCPHYSICALCOMPLEXQUANTITY", 2, false, 1},
    {"IFC4", "IFCPOLYGONALFACESET", 2, false, 1},
    {"IFC4", "IFCPOLYGONALFACESET", 3, true, 1},
    {"IFC4", "IFCPRESENTATIONLAYERWITHSTYLE", 2, false, 1},
    {"IFC4", "IFCPRESENTATIONLAYERWITHSTYLE", 7, false, 0},
    {"IFC4", "IFCPRODUCTDEFINITIONSHAPE", 2, false, 1},
    {"IFC4", "IFCPRODUCTREPRESENTATION", 2, false, 1},
    {"IFC4", "IFCPROFILEPROPERTIES", 2, false, 1},
    {"IFC4", "IFCPROJECT", 7, true, 1},
    {"IFC4", "IFCPROJECTLIBRARY", 7, true, 1},
    {"IFC4", "IFCPROPERTYSET", 4, false, 1},
    {"IFC4", "IFCPROPERTYSETTEMPLATE", 6, false, 1},
    {"IFC4", "IFCRECURRENCEPATTERN", 1, true, 1},
    {"IFC4", "IFCRECURRENCEPATTERN", 2, true, 1},
    {"IFC4", "IFCRECURRENCEPATTERN", 3, true, 1},
    {"IFC4", "IFCRECURRENCEPATTERN", 7, true, 1},
    {"IFC4", "IFCREGULARTIMESERIES", 9, false, 1},
    {"IFC4", "IFCREINFORCEMENTDEFINITIONPROPERTIES", 5, false, 1},
    {"IFC4", "IFCREPRESENTATION", 3, false, 1},
    {"IFC4", "IFCSEAMCURVE", 1, false, 1},
    {"IFC4", "IFCSECTIONREINFORCEMENTPROPERTIES", 5, false, 1},
    {"IFC4", "IFCSHAPEASPECT", 0, false, 1},
    {"IFC4", "IFCSHAPEREPRESENTATION", 3, false, 1},
    {"IFC4", "IFCSTRUCTURALANALYSISMODEL", 7, true, 1},
    {"IFC4", "IFCSTRUCTURALANALYSISMODEL", 8, true, 1},
    {"IFC4", "IFCSTRUCTURALLOADCONFIGURATION", 1, false, 1},
    {"IFC4", "IFCSTRUCTURALLOADCONFIGURATION", 2, true, 1},
    {"IFC4", "IFCSTYLEDITEM", 1, false, 1},
    {"IFC4", "IFCSTYLEDREPRESENTATION", 3, false, 1},
    {"IFC4", "IFCSUBCONTRACTRESOURCE", 8, true, 1},
    {"IFC4", "IFCSURFACECURVE", 1, false, 1},
    {"IFC4", "IFCSURFACESTYLEWITHTEXTURES", 0, false, 1},
    {"IFC4", "IFCTABLE", 1, true, 1},
    {"IFC4", "IFCTABLE", 2, true, 1},
    {"IFC4", "IFCTEXTURECOORDINATEGENERATOR", 0, false, 1},
    {"IFC4", "IFCTEXTURECOORDINATEGENERATOR", 2, true, 1},
    {"IFC4", "IFCTEXTUREMAP", 0, false, 1},
    {"IFC4", "IFCTEXTUREMAP", 1, false, 3},
    {"IFC4", "IFCTOPOLOGYREPRESENTATION", 3, false, 1},
    {"IFC4", "IFCWORKCALENDAR", 6, true, 1},
    {"IFC4", "IFCWORKCALENDAR", 7, true, 1},
    {"IFC4", "IFCWORKPLAN", 7, true, 1},
    {"IFC4", "IFCWORKSCHEDULE", 7, true, 1},
    {"IFC4X3", "IFCADVANCEDBREPWITHVOIDS", 1, false, 1},
    {"IFC4X3", "IFCADVANCEDFACE", 0, false, 1},
    {"IFC4X3", "IFCANNOTATIONFILLAREA", 1, true, 1},
    {"IFC4X3", "IFCAPPLIEDVALUE", 9, true, 1},
    {"IFC4X3", "IFCAPPROVALRELATIONSHIP", 3, false, 1},
    {"IFC4X3", "IFCARBITRARYPROFILEDEFWITHVOIDS", 3, false, 1},
    {"IFC4X3", "IFCBOUNDARYCURVE", 0, false, 1},
    {"IFC4X3", "IFCCLOSEDSHELL", 0, false, 1},
    {"IFC4X3", "IFCCOMPLEXPROPERTY", 3, false, 1},
    {"IFC4X3", "IFCCOMPLEXPROPERTYTEMPLATE", 6, true, 1},
    {"IFC4X3", "IFCCOMPOSITECURVE", 0, false, 1},
    {"IFC4X3", "IFCCOMPOSITECURVEONSURFACE", 0, false, 1},
    {"IFC4X3", "IFCCONNECTEDFACESET", 0, false, 1},
    {"IFC4X3", "IFCCONSTRUCTIONEQUIPMENTRESOURCE", 8, true, 1},
    {"IFC4X3", "IFCCONSTRUCTIONMATERIALRESOURCE", 8, true, 1},
    {"IFC4X3", "IFCCONSTRUCTIONPRODUCTRESOURCE", 8, true, 1},
    {"IFC4X3", "IFCCOSTITEM", 7, true, 1},
    {"IFC4X3", "IFCCOSTITEM", 8, true, 1},
    {"IFC4X3", "IFCCOSTVALUE", 9, true, 1},
    {"IFC4X3", "IFCCREWRESOURCE", 8, true, 1},
    {"IFC4X3", "IFCCURVEBOUNDEDPLANE", 2, false, 0},
    {"IFC4X3", "IFCCURVEBOUNDEDSURFACE", 1, false, 1},
    {"IFC4X3", "IFCCURVESTYLEFONT", 1, false, 1},
    {"IFC4X3", "IFCDERIVEDUNIT", 0, false, 1},
    {"IFC4X3", "IFCDOCUMENTINFORMATION", 9, true, 1},
    {"IFC4X3", "IFCDOCUMENTINFORMATIONRELATIONSHIP", 3, false, 1},
    {"IFC4X3", "IFCEDGELOOP", 0, false, 1},
    {"IFC4X3", "IFCELEMENTQUANTITY", 5, false, 1},
    {"IFC4X3", "IFCFACE", 0, false, 1},
    {"IFC4X3", "IFCFACEBASEDSURFACEMODEL", 0, false, 1},
    {"IFC4X3", "IFCFACESURFACE", 0, false, 1},
    {"IFC4X3", "IFCFACETEDBREPWITHVOIDS", 1, false, 1},
    {"IFC4X3", "IFCFILLAREASTYLETILES", 0, false, 2},
    {"IFC4X3", "IFCFILLAREASTYLETILES", 1, false, 1},
    {"IFC4X3", "IFCGRADIENTCURVE", 0, false, 1},
    {"IFC4X3", "IFCGRID", 7, false, 1},
    {"IFC4X3", "IFCGRID", 8, false, 1},
    {"IFC4X3", "IFCGRID", 9, true, 1},
    {"IFC4X3", "IFCINDEXEDPOLYGONALTEXTUREMAP", 0, false, 1},
    {"IFC4X3", "IFCINDEXEDPOLYGONALTEXTUREMAP", 3, false, 1},
    {"IFC4X3", "IFCINDEXEDTRIANGLETEXTUREMAP", 0, false, 1},
    {"IFC4X3", "IFCINDEXEDTRIANGLETEXTUREMAP", 3, true, 1},
    {"IFC4X3", "IFCINTERSECTIONCURVE", 1, false, 1},
    {"IFC4X3", "IFCINVENTORY", 7, true, 1},
    {"IFC4X3", "IFCIRREGULARTIMESERIES", 8, false, 1},
    {"IFC4X3", "IFCLABORRESOURCE", 8, true, 1},
    {"IFC4X3", "IFCLIGHTINTENSITYDISTRIBUTION", 1, false, 1},
    {"IFC4X3", "IFCMATERIALCONSTITUENTSET", 2, true, 1},
    {"IFC4X3", "IFCMATERIALDEFINITIONREPRESENTATION", 2, false, 1},
    {"IFC4X3", "IFCMATERIALLAYERSET", 0, false, 1},
    {"IFC4X3", "IFCMATERIALLIST", 0, false, 1},
    {"IFC4X3", "IFCMATERIALPROFILESET", 2, false, 1},
    {"IFC4X3", "IFCMATERIALPROPERTIES", 2, false, 1},
    {"IFC4X3", "IFCMATERIALRELATIONSHIP", 3, false, 1},
    {"IFC4X3", "IFCOBJECTIVE", 7, true, 1},
    {"IFC4X3", "IFCOFFSETCURVEBYDISTANCES", 1, false, 1},
    {"IFC4X3", "IFCOPENSHELL", 0, false, 1},
    {"IFC4X3", "IFCORGANIZATION", 3, true, 1},
    {"IFC4X3", "IFCORGANIZATION", 4, true, 1},
    {"IFC4X3", "IFCORGANIZATIONRELATIONSHIP", 3, false, 1},
    {"IFC4X3", "IFCOUTERBOUNDARYCURVE", 0, false, 1},
    {"IFC4X3", "IFCPATH", 0, false, 1},
    {"IFC4X3", "IFCPERSON", 3, true, 1},
    {"IFC4X3", "IFCPERSON", 4, true, 1},
    {"IFC4X3", "IFCPERSON", 5, true, 1},
    {"IFC4X3", "IFCPERSON", 6, true, 1},
    {"IFC4X3", "IFCPERSON", 7, true, 1},
    {"IFC4X3", "IFCPERSONANDORGANIZATION", 2, true, 1},
    {"IFC4X3", "IFCPHYSICALCOMPLEXQUANTITY", 2, false, 1},
    {"IFC4X3", "IFCPOLYGONALFACESET", 2, false, 1},
    {"IFC4X3", "IFCPOLYGONALFACESET", 3, true, 1},
    {"IFC4X3", "IFCPRESENTATIONLAYERWITHSTYLE", 2, false, 1},
    {"IFC4X3", "IFCPRESENTATIONLAYERWITHSTYLE", 7, false, 0},
    {"IFC4X3", "IFCPRODUCTDEFINITIONSHAPE", 2, false, 1},
    {"IFC4X3", "IFCPRODUCTREPRESENTATION", 2, false, 1},
    {"IFC4X3", "IFCPROFILEPROPERTIES", 2, false, 1},
    {"IFC4X3", "IFCPROJECT", 7, true, 1},
    {"IFC4X3", "IFCPROJECTLIBRARY", 7, true, 1},
    {"IFC4X3", "IFCPROPERTYSET", 4, false, 1},
    {"IFC4X3", "IFCPROPERTYSETTEMPLATE", 6, false, 1},
    {"IFC4X3", "IFCRECURRENCEPATTERN", 1, true, 1},
    {"IFC4X3", "IFCRECURRENCEPATTERN", 2, true, 1},
    {"IFC4X3", "IFCRECURRENCEPATTERN", 3, true, 1},
    {"IFC4X3", "IFCRECURRENCEPATTERN", 7, true, 1},
    {"IFC4X3", "IFCREGULARTIMESERIES", 9, false, 1},
    {"IFC4X3", "IFCREINFORCEMENTDEFINITIONPROPERTIES", 5, false, 1},
    {"IFC4X3", "IFCREPRESENTATION", 3, false, 1},
    {"IFC4X3", "IFCSEAMCURVE", 1, false, 1},
    {"IFC4X3", "IFCSECTIONREINFORCEMENTPROPERTIES", 5, false, 1},
    {"IFC4X3", "IFCSEGMENTEDREFERENCECURVE", 0, false, 1},
    {"IFC4X3", "IFCSHAPEASPECT", 0, false, 1},
    {"IFC4X3", "IFCSHAPEREPRESENTATION", 3, false, 1},
    {"IFC4X3", "IFCSTRUCTURALANALYSISMODEL", 7, true, 1},
    {"IFC4X3", "IFCSTRUCTURALANALYSISMODEL", 8, true, 1},
    {"IFC4X3", "IFCSTRUCTURALLOADCONFIGURATION", 1, false, 1},
    {"IFC4X3", "IFCSTRUCTURALLOADCONFIGURATION", 2, true, 1},
    {"IFC4X3", "IFCSTYLEDITEM", 1, false, 1},
    {"IFC4X3", "IFCSTYLEDREPRESENTATION", 3, false, 1},
    {"IFC4X3", "IFCSUBCONTRACTRESOURCE", 8, true, 1},
    {"IFC4X3", "IFCSURFACECURVE", 1, false, 1},
    {"IFC4X3", "IFCSURFACESTYLEWITHTEXTURES", 0, false, 1},
    {"IFC4X3", "IFCTABLE", 1, true, 1},
    {"IFC4X3", "IFCTABLE", 2, true, 1},
    {"IFC4X3", "IFCTEXTURECOORDINATEGENERATOR", 0, false, 1},
    {"IFC4X3", "IFCTEXTURECOORDINATEGENERATOR", 2, true, 1},
    {"IFC4X3", "IFCTEXTUREMAP", 0, false, 1},
    {"IFC4X3", "IFCTEXTUREMAP", 1, false, 3},
    {"IFC4X3", "IFCTOPOLOGYREPRESENTATION", 3, false, 1},
    {"IFC4X3", "IFCWORKCALENDAR", 6, true, 1},
    {"IFC4X3", "IFCWORKCALENDAR", 7, true, 1},
    {"IFC4X3", "IFCWORKPLAN", 7, true, 1},
    {"IFC4X3", "IFCWORKSCHEDULE", 7, true, 1},
};

// Types that filter_source_line treats like relationships, withholding them when they cannot be
// repaired. The comparison is exact, so the type name must come in upper case.
constexpr std::array<std::string_view, 8> kPresentationTypes{
    "IFCPRESENTATIONLAYERASSIGNMENT",
    "IFCPRESENTATIONLAYERWITHSTYLE",
    "IFCSTYLEDITEM",
    "IFCSTYLEDREPRESENTATION",
    "IFCTEXTUREMAP",
    "IFCINDEXEDCOLOURMAP",
    "IFCINDEXEDTRIANGLETEXTUREMAP",
    "IFCINDEXEDPOLYGONALTEXTUREMAP",
};

bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Only narrows the view and copies nothing, so the result still points into the caller's text.
// framed depends on this to work out offsets from the two data pointers.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_white(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_white(s.back())) s.remove_suffix(1);
    return s;
}

// Names the schemas the tables have rows for. Any other label gets no narrowing by kAggRows and no
// minimum from kRelRows.
bool known_schema(std::string_view s) {
    return s == "IFC2X3" || s == "IFC4" || s == "IFC4X3";
}

// A plain scan over all rows, so the order of kRelRows has no effect on the result. Null means
// that no minimum is recorded for this position.
const RelRow* rel_row(std::string_view schema, std::string_view type, std::size_t position) {
    for (const auto& r : kRelRows)
        if (r.schema == schema && r.type == type && r.position == position) return &r;
    return nullptr;
}

// Returns the neighbouring rows of one type as a view into the static table, or an empty span when
// there are none. For "IFC2X3" and "IFCGRID" it holds three rows, for positions 7, 8 and 9.
std::span<const AggRow> agg_rows(std::string_view schema, std::string_view type) {
    auto key = [](const AggRow& r) { return std::tuple(r.schema, r.type); };
    // The binary search needs kAggRows sorted by schema and then type. A row added out of order
    // could make lookups miss it, or miss other rows, without any error.
    auto lo = std::lower_bound(std::begin(kAggRows), std::end(kAggRows), std::tuple(schema, type),
                               [&](const AggRow& r, const auto& k) { return key(r) < k; });
    // Walks forward while both keys are equal, so all rows of a type must stand together. Their
    // order by position is not needed, since the caller searches the span for the position.
    auto hi = lo;
    while (hi != std::end(kAggRows) && key(*hi) == std::tuple(schema, type)) ++hi;
    return {lo, hi};
}

// Looks only at the outer characters and expects trimmed text. A typed value such as IFCLABEL('x')
// ends in ")" but does not begin with "(", so it is no list.
bool is_list(std::string_view core) {
    return core.size() >= 2 && core.front() == '(' && core.back() == ')';
}

// Call only after is_list has accepted `core`, because the outer parentheses are cut off
// unchecked. Both "()" and "( )" give no members.
std::vector<std::string> members_of(std::string_view core) {
    auto inner = core.substr(1, core.size() - 2);
    if (trim(inner).empty()) return {};
    return list_items(inner);
}

// Keeps the order and the text of the members. Since it only ever removes, callers compare the two
// sizes to learn whether anything was dropped.
std::vector<std::string> kept_members(const std::vector<std::string>& members,
                                      const Omitted& omitted) {
    std::vector<std::string> kept;
    for (const auto& m : members) {
        // Members that are not a plain reference, such as numbers, strings or nested lists, are
        // kept whatever they contain. In (#1,(#2,#3)) with #2 omitted, both members stay.
        auto id = bare_ref(m);
        if (!id || !omitted(*id)) kept.push_back(m);
    }
    return kept;
}

// Members are joined by bare commas, while the blanks around the list survive. With #2 omitted, "
// (#1, #2, #3)" becomes " (#1,#3)".
std::string joined_list(const Framed& f, const std::vector<std::string>& kept) {
    std::string out(f.lead);
    out += '(';
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += ',';
        out += kept[i];
    }
    out += ')';
    out += f.trail;
    return out;
}

// The first omitted id the record's arguments still name, outside strings and comments.
std::optional<std::uint32_t> first_omitted_ref(std::string_view line, const Omitted& omitted) {
    auto frame = step_record_frame::record_frame(line);
    if (!frame) return std::nullopt;
    // Searches the arguments only, so the record's own "#id=" in front does not count as a
    // reference. Spans without an id are passed over.
    for (const auto& span : step_text::ref_spans(frame->args(line)))
        if (span.id && omitted(*span.id)) return span.id;
    return std::nullopt;
}

// Ties a left-over reference to its warning text, and gives nullopt when none is left. It reads
// the line as passed, so after a rewrite it must be given the new line.
std::optional<std::string> dangling_of(std::string_view line, std::uint32_t id,
                                       std::string_view type_name, const Omitted& omitted) {
    auto target = first_omitted_ref(line, omitted);
    if (!target) return std::nullopt;
    return dangling_warning(id, type_name, *target);
}

// Shortens the lists that the tables allow and leaves everything else in place. A reference that
// cannot be removed does not stop the export of the record; it ends up in the warning of the Keep
// or Rewritten outcome.
LineOutcome narrow_aggregates(std::string_view line, std::uint32_t id, std::string_view type_name,
                              std::string_view schema, const Omitted& omitted) {
    auto read = lines::read_slots(line);
    // A line that cannot be split is kept unchanged, but it is still searched for omitted
    // references so that they can be reported.
    if (!read) return Keep{dangling_of(line, id, type_name, omitted)};
    auto args = std::move(read->second);
    auto rows = agg_rows(schema, type_name);
    bool changed = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // `f` holds views into args[i]. The replacement text must therefore be complete before it
        // is assigned to args[i], and `f` must not be read after that.
        auto f = framed(args[i]);
        if (!is_list(f.core)) continue;
        auto members = members_of(f.core);
        auto kept = kept_members(members, omitted);
        // Equal sizes mean no member was omitted. Leaving here keeps the original spacing and
        // comments of lists that need no change.
        if (kept.size() == members.size()) continue;
        auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const AggRow& r) { return r.position == i; });
        if (row == rows.end()) continue;
        if (!kept.empty()) {
            // For position 0 of IFCFILLAREASTYLETILES in IFC4 the least is 2: if only one of two
            // members would remain, the list stays as it was and the omitted reference shows up in
            // the warning.
            if (kept.size() < row->least) continue;
            args[i] = joined_list(f, kept);
        } else {
            if (!row->optional) continue;
            // Position 3 of IFCORGANIZATION is optional, so "(#8)" with #8 omitted turns into "$".
            // In IFCPROPERTYSET position 4 is not, and there the full list stays.
            args[i] = std::string(f.lead) + "$" + std::string(f.trail);
        }
        changed = true;
    }
    if (!changed) return Keep{dangling_of(line, id, type_name, omitted)};
    auto out = rebuild(line, args);
    // The check runs on the rebuilt line, so references that were just removed are not reported.
    // It must come before `out` is moved into the result.
    auto warn = dangling_of(out, id, type_name, omitted);
    return Rewritten{std::move(out), std::move(warn)};
}

} // namespace

// Names a single target even if the record holds several omitted references, because the search
// behind it stops at the first one.
std::string dangling_warning(std::uint32_t id, std::string_view type_name, std::uint32_t target) {
    return "Entity #" + std::to_string(id) + " (" + std::string(type_name) + ") still refers to #" +
           std::to_string(target) + ", which this export leaves out.";
}

// The order of the tests sets how strict the handling is: relationships first, then presentation
// types, both of which can be withheld, and then the remaining types, which are always kept or
// rewritten. Type names are compared with upper-case text, so `type_name` must be upper case.
LineOutcome filter_source_line(std::string_view line, std::uint32_t id, std::string_view type_name,
                               std::string_view schema, const Omitted& omitted, bool log_deletes) {
    // Translates the result of relationship into a LineOutcome. The warning is used only when the
    // record is withheld; the other two outcomes carry none.
    auto routed = [&](RelOutcome rel, std::string warning) -> LineOutcome {
        switch (rel.kind) {
        case RelOutcome::Kind::Unchanged:
            return Keep{};
        case RelOutcome::Kind::Rewritten:
            return Rewritten{std::move(rel.line), std::nullopt};
        case RelOutcome::Kind::Withheld:
            break;
        }
        return Withheld{std::move(warning)};
    };
    if (type_name.size() >= 6 && type_name.starts_with("IFCREL")) {
        // No schema is passed, so relationship looks up no minimum and a set may shrink down to
        // its last member.
        return routed(relationship(line, omitted, std::nullopt),
                      "Relationship #" + std::to_string(id) + " (" + std::string(type_name) +
                          ") was withheld from the export: it names at "
                          "least one entity that has no line in this export, in a slot "
                          "with no spelling for an omitted reference (a single-valued "
                          "attribute, or a set whose every member is omitted). Anything "
                          "else that relationship associated is no longer associated in "
                          "the output.");
    }
    if (std::ranges::find(kPresentationTypes, type_name) != kPresentationTypes.end()) {
        // An unknown schema becomes an empty label, which equals no row in kRelRows. The record is
        // still filtered, only without a minimum length for its lists.
        std::string_view label = known_schema(schema) ? schema : std::string_view{};
        return routed(relationship(line, omitted, label),
                      "Entity #" + std::to_string(id) + " (" + std::string(type_name) +
                          ") was withheld from the export: it names at "
                          "least one entity that has no line in this export, in a slot "
                          "with no spelling for an omitted reference (a single-valued "
                          "attribute, or a set whose every member is omitted).");
    }
    // Without `log_deletes` the remaining types pass through untouched and unsearched. The two
    // routes above do not depend on this flag.
    if (!log_deletes) return Keep{};
    // Types without rows have nothing that may be shortened, so they go straight to the search for
    // left-over references below.
    if (known_schema(schema) && has_aggregate_rows(schema, type_name))
        return narrow_aggregates(line, id, type_name, schema, omitted);
    return Keep{dangling_of(line, id, type_name, omitted)};
}

// Runs the same logic as the export filter, with the given ids playing the part of omitted
// entities. nullopt tells the caller that no usable relationship remains, for instance when every
// member of a list is in `ids`; a line that names none of them comes back as an equal copy.
std::optional<std::string> detach_related_objects(std::string_view line,
                                                  const std::unordered_set<std::uint32_t>& ids) {
    auto rel = relationship(
        line, [&](std::uint32_t id) { return ids.contains(id); }, std::nullopt);
    switch (rel.kind) {
    case RelOutcome::Kind::Withheld:
        return std::nullopt;
    case RelOutcome::Kind::Unchanged:
        return std::string(line);
    case RelOutcome::Kind::Rewritten:
        break;
    }
    return std::move(rel.line);
}

// Goes through the arguments from left to right and either repairs the record completely or gives
// it up. With arguments ('g',#2,$,$,(#10,#11),#20), omitting #11 leaves (#10), while omitting #20,
// or both #10 and #11, withholds the record.
RelOutcome relationship(std::string_view line, const Omitted& omitted,
                        std::optional<std::string_view> schema) {
    auto read = lines::read_slots(line);
    if (!read) {
        // A line that begins a record but cannot be split might name an omitted entity unnoticed,
        // so it is withheld. Text that does not open a record counts as unchanged.
        if (step_record_frame::opens_record(line)) return {RelOutcome::Kind::Withheld, {}};
        return {};
    }
    auto& [type, args] = *read;
    if (args.empty()) return {};
    bool changed = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        auto f = framed(args[i]);
        if (is_list(f.core)) {
            auto members = members_of(f.core);
            auto kept = kept_members(members, omitted);
            if (kept.size() == members.size()) continue;
            // Returning here also discards changes already made to earlier arguments, so a
            // half-repaired record never leaves this function.
            if (kept.empty()) return {RelOutcome::Kind::Withheld, {}};
            if (schema) {
                if (auto row = rel_row(*schema, type, i); row && row->least > kept.size()) continue;
            }
            args[i] = joined_list(f, kept);
            changed = true;
            continue;
        }
        auto id = bare_ref(f.core);
        if (!id || !omitted(*id)) continue;
        // The one optional single reference a relationship may lose.
        if (type == "IFCRELCONNECTSSTRUCTURALMEMBER" && args.size() == 10 && i == 9) {
            // Index 9 is the last of exactly ten arguments. With a different number of arguments,
            // an omitted reference here leads to the withheld result below instead.
            args[i] = std::string(f.lead) + "$" + std::string(f.trail);
            changed = true;
            continue;
        }
        // A lone reference has no shorter form as a list does, so one omitted target is enough to
        // give up the whole record.
        return {RelOutcome::Kind::Withheld, {}};
    }
    // The original line is not rebuilt when nothing was dropped, so its text stays exactly as it
    // was.
    if (!changed) return {};
    return {RelOutcome::Kind::Rewritten, rebuild(line, args)};
}

// Lets a caller ask whether narrowing applies to a type before splitting the record. An unknown
// schema has no rows and gives false.
bool has_aggregate_rows(std::string_view schema, std::string_view type_name) {
    return !agg_rows(schema, type_name).empty();
}

// Splits at commas outside nested parentheses, strings and comments, and trims each item. "#1,
// (2,3), 'a,b'" gives three items: "#1", "(2,3)" and "'a,b'". If a string or comment is not
// closed, only the items completed before it are returned.
std::vector<std::string> list_items(std::string_view inner) {
    std::vector<std::string> out;
    int depth = 0;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < inner.size()) {
        char c = inner[i];
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == ',' && depth == 0) {
            // An empty stretch between two commas is stored as an empty item, so later items keep
            // their place. Only an empty stretch at the very end is dropped.
            out.emplace_back(trim(inner.substr(start, i - start)));
            start = i + 1;
        } else if (c == '\'') {
            std::size_t j = i + 1;
            bool closed = false;
            while (j < inner.size()) {
                if (inner[j] == '\'') {
                    // Two quotes in a row stand for one quote inside the string, so both are
                    // stepped over. In 'it''s' the string ends at the fourth quote.
                    if (j + 1 < inner.size() && inner[j + 1] == '\'') {
                        j += 2;
                        continue;
                    }
                    // A quote after "\S\" is an escaped character, not the end.
                    if (j >= 3 && inner.substr(j - 3, 3) == "\\S\\") {
                        ++j;
                        continue;
                    }
                    closed = true;
                    break;
                }
                ++j;
            }
            if (!closed) return out;
            // Leaves `i` on the closing quote; the common step at the end of the loop then moves
            // past it.
            i = j;
        } else if (c == '/' && i + 1 < inner.size() && inner[i + 1] == '*') {
            auto end = inner.find("*/", i + 2);
            if (end == std::string_view::npos) return out;
            // Sets `i` on the final slash of the comment, so that the same common step lands on
            // the first character after it. A comma within the comment is thereby never seen as a
            // separator.
            i = end + 1;
        }
        ++i;
    }
    // The last item has no comma after it and is collected here. After a trailing comma `start`
    // equals the size, which gives an empty view and no item.
    auto last = trim(inner.substr(std::min(start, inner.size())));
    if (!last.empty()) out.emplace_back(last);
    return out;
}

// Splits an argument into the blanks before it, its core and the blanks after it, so an edit can
// replace the core and keep the layout. " (#1) " gives one blank, "(#1)" and one blank. The parts
// are views, valid only as long as the argument's text.
Framed framed(std::string_view arg) {
    auto core = trim(arg);
    // An argument of blanks alone goes entirely into the first part, so joining the three parts
    // still gives the original text.
    if (core.empty()) return {arg, {}, {}};
    auto lead = static_cast<std::size_t>(core.data() - arg.data());
    return {arg.substr(0, lead), core, arg.substr(lead + core.size())};
}

std::optional<std::uint32_t> bare_ref(std::string_view member) {
    auto s = trim(member);
    for (;;) {
        if (s.starts_with("/*")) {
            auto end = s.find("*/", 2);
            if (end == std::string_view::npos) return std::nullopt;
            s = trim(s.substr(end + 2));
        } else if (s.size() >= 2 && s.ends_with("*/")) {
            auto open = s.rfind("/*");
            if (open == std::string_view::npos) return std::nullopt;
            s = trim(s.substr(0, open));
        } else {
            break;
        }
    }
    if (s.size() < 2 || s[0] != '#') return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit stops long numbers before the 64-bit sum can overflow.
        // #4294967295 is accepted and #4294967296 is not.
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

// Puts the arguments back into the frame of `line`, so the parts outside the arguments come from
// the original record. Arguments that were not edited must be passed along too, since the whole
// argument text is replaced.
std::string rebuild(std::string_view line, const std::vector<std::string>& args) {
    std::string joined;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) joined += ',';
        joined += args[i];
    }
    auto frame = step_record_frame::record_frame(line);
    // Without a frame there is no place for the arguments, so the line is returned as it was and
    // the edits are not applied.
    if (!frame) return std::string(line);
    return frame->with_args(line, joined);
}

} // namespace tessik::exporter::step_log::refilter
