/*
 * Applies an edit of the projected coordinate system and the map conversion to the pass. apply
 * looks up which records the file has: existing ones get attribute edits queued through
 * edit_existing, missing ones are built as text in pass.georef_records. The CRS is handled first,
 * since a new conversion needs its id as target. Some unfit input only adds a warning and lets the
 * rest go on, while a failed id, a number without a REAL form or a new CRS without a position ends
 * the call with an Unwritable.
 */
#include "step_log/georef.hpp"

#include <algorithm>
#include <cmath>

#include "step_log/extract.hpp"
#include "step_log/jsval.hpp"
#include "step_log/pass.hpp"
#include "step_log/units.hpp"
#include "step_text.hpp"

namespace tessik::exporter::step_log::georef {

namespace {

using Row = std::pair<std::string_view, std::string_view>;
// Pairs of edit key and STEP attribute. The order is that of the record's arguments, because apply
// walks this table to write a new IFCPROJECTEDCRS; moving a row would put its value in the wrong
// slot. The map unit, the last argument, is handled apart since it is a reference and not text.
constexpr Row kCrs[] = {{"name", "Name"},
                        {"description", "Description"},
                        {"geodeticDatum", "GeodeticDatum"},
                        {"verticalDatum", "VerticalDatum"},
                        {"mapProjection", "MapProjection"},
                        {"mapZone", "MapZone"}};
// Serves edits by attribute name. create_map_conversion spells out its own keys, so a row added
// here does not reach newly built records.
constexpr Row kMapConversion[] = {{"eastings", "Eastings"},
                                  {"northings", "Northings"},
                                  {"orthogonalHeight", "OrthogonalHeight"},
                                  {"xAxisAbscissa", "XAxisAbscissa"},
                                  {"xAxisOrdinate", "XAxisOrdinate"},
                                  {"scale", "Scale"}};
// requested_factors reads these three rows by index, and its result has the same order.
constexpr Row kFactors[] = {{"factorX", "FactorX"}, {"factorY", "FactorY"}, {"factorZ", "FactorZ"}};

// Spelled as in the IFC enumeration, without the dots, which map_unit_token adds.
constexpr std::string_view kSiPrefixes[] = {"ATTO",  "FEMTO", "PICO", "NANO",  "MICRO", "MILLI",
                                            "CENTI", "DECI",  "DECA", "HECTO", "KILO",  "MEGA",
                                            "GIGA",  "TERA",  "PETA", "EXA"};

// A null pointer means the key is absent, which is not the same as a key holding JSON null:
// named_edits skips the first and clears the attribute for the second. Of duplicate keys the first
// wins.
const JsonValue* member(const JsonValue::Object& object, std::string_view key) {
    for (const auto& m : object)
        if (m.key == key) return &m.value;
    return nullptr;
}

std::string ref(std::uint32_t id) {
    return "#" + std::to_string(id);
}

std::expected<std::uint32_t, Unwritable> take(Pass& pass) {
    auto id = pass.allocate();
    if (!id) return std::unexpected(Unwritable{id.error()});
    return *id;
}

std::expected<std::string, Unwritable> real(double x) {
    auto text = to_step_real(x);
    if (!text) return std::unexpected(Unwritable{text.error()});
    return *text;
}

// Follows the JavaScript rule: null, false, an empty text, 0 and NaN are false, while the text "0"
// and an empty array are true. An object that json_number can read is judged as a number.
bool truthy(const JsonValue& v) {
    if (v.is_null()) return false;
    if (auto* b = std::get_if<bool>(&v.v)) return *b;
    if (auto* s = v.as_string()) return !s->empty();
    if (v.as_array() || (v.as_object() && !json_number(v))) return true;
    auto n = json_number(v);
    return n && *n != 0.0 && !std::isnan(*n);
}

// An empty list is still queued, but the record is nominated only when there is an edit and the
// pass has bytes to write for it.
void edit_existing(Pass& pass, std::uint32_t id, std::vector<attrs::NamedEdit> edits) {
    pass.queue_attributes(id, edits);
    if (!edits.empty() && pass.has_emittable_host_bytes(id)) pass.nominees.georef.insert(id);
}

std::string upper_trimmed(std::string_view s) {
    return pass::upper(extract::trim_blanks(s));
}

// `target` is the id of the CRS record. `offered` holds the source ids named by the edit, and it
// steers both the choice of context and the reaction to missing coordinates. The id is taken after
// coordinates and context are settled, so the early returns use none up.
std::expected<void, Unwritable> create_map_conversion(Pass& pass, std::uint32_t target,
                                                      const JsonValue::Object& q,
                                                      const std::vector<std::uint32_t>& offered,
                                                      std::string_view declared) {
    // A missing key and a null both become NaN, so one test below catches them together with
    // values that do not convert. An infinity passes that test and is left to real.
    auto number_of = [&](std::string_view key) {
        const JsonValue* v = member(q, key);
        if (!v || v->is_null()) return std::nan("");
        return js_to_number(*v);
    };
    const double e = number_of("eastings");
    const double n = number_of("northings");
    const double h = number_of("orthogonalHeight");
    if (std::isnan(e) || std::isnan(n) || std::isnan(h)) {
        constexpr std::string_view partial = "Cannot create IfcMapConversion from a partial edit: "
                                             "Eastings, Northings and OrthogonalHeight are all "
                                             "required.";
        // With offered ids only the conversion is given up; without them the caller gets an error.
        if (!offered.empty()) {
            pass.warnings.emplace_back(partial);
            return {};
        }
        return std::unexpected(
            Unwritable{"Georeferencing was not exported: " + std::string(partial)});
    }
    auto contexts = pass.of_type("IFCGEOMETRICREPRESENTATIONCONTEXT");
    std::optional<std::uint32_t> context;
    // Offered ids are tried in their own order and the first that is a geometric context is taken.
    // If none is, the other contexts of the file are not considered.
    if (!offered.empty()) {
        for (std::uint32_t s : offered)
            if (std::ranges::find(contexts, s) != contexts.end()) {
                context = s;
                break;
            }
    } else {
        // A 3D context of type Model ends the search; failing that the first 3D one is used, then
        // the first of all. With #10 "Plan" 2, #11 "Sketch" 3 and #12 "Model" 3 the result is #12,
        // and without #12 it is #11.
        std::optional<std::uint32_t> first, first_3d;
        for (std::uint32_t c : contexts) {
            if (!pass.has_source_record(c)) continue;
            // Noted before the line is read, so a context that does not parse can still be the
            // last choice.
            if (!first) first = c;
            auto line = pass.source.line(c);
            if (!line) continue;
            auto rec = extract::extract_entity(line->view());
            if (!rec || rec->args.size() < 2) continue;
            // Arguments 1 and 2, counted from 0, are ContextType and CoordinateSpaceDimension. A
            // record that stops before the dimension does not count as 3D.
            const std::string* type = rec->args[1].as_string();
            const bool model = type && upper_trimmed(*type) == "MODEL";
            const double* dim = rec->args.size() >= 3 ? rec->args[2].as_number() : nullptr;
            const bool three = dim && *dim == 3.0;
            if (model && three) {
                context = c;
                break;
            }
            if (three && !first_3d) first_3d = c;
        }
        if (!context) context = first_3d ? first_3d : first;
    }
    if (!context) {
        // The call still succeeds, so a CRS record made before it stays in the pass.
        pass.warnings.emplace_back("Cannot create IfcMapConversion: no "
                                   "IfcGeometricRepresentationContext is available to reference as "
                                   "SourceCRS. The IfcProjectedCRS is unaffected.");
        return {};
    }
    auto m = take(pass);
    if (!m) return std::unexpected(m.error());
    auto factors = requested_factors(q, pass.warnings);
    if (factors) {
        // Compared as a whole, trimmed and in upper case: " ifc4x3 " keeps the factors, while
        // "IFC4" drops them and the plain class is written.
        auto label = upper_trimmed(declared);
        if (label != "IFC4X3" && label != "IFC4X3_ADD2") {
            pass.warnings.push_back(
                "Cannot write IfcMapConversionScaled into a file declaring FILE_SCHEMA " +
                std::string(declared) +
                ": that schema does not declare it (only IFC4X3 / IFC4X3_ADD2 do). "
                "FactorX/FactorY/FactorZ were not written, and the IfcMapConversion was written "
                "without them.");
            factors.reset();
        }
    }
    // Filled in argument order behind the two CRS references: first the three offsets, which must
    // be numbers, then the axis values and the scale, which may be "$".
    std::vector<std::string> texts;
    for (double x : {e, n, h}) {
        auto t = real(x);
        if (!t) return std::unexpected(t.error());
        texts.push_back(*t);
    }
    for (std::string_view key : {"xAxisAbscissa", "xAxisOrdinate", "scale"}) {
        auto t = real_or_unset(member(q, key));
        if (!t) return std::unexpected(t.error());
        texts.push_back(*t);
    }
    // With id #90, context #12 and target #80 the text starts "#90=IFCMAPCONVERSION(#12,#80,". The
    // three offsets follow, and without axis values, scale and factors it ends in ",$,$,$);".
    std::string text = ref(*m) + "=IFCMAPCONVERSION" + (factors ? "SCALED" : "") + "(" +
                       ref(*context) + "," + ref(target);
    for (const auto& t : texts) text += "," + t;
    if (factors) {
        for (double f : *factors) {
            auto t = real(f);
            if (!t) return std::unexpected(t.error());
            text += "," + *t;
        }
    }
    text += ");";
    // Stored only when the text is complete, so a number that fails above leaves no partial
    // record.
    pass.georef_records.emplace_back(*m, std::move(text));
    pass.records_added += 1;
    return {};
}

} // namespace

EditTable crs_table() {
    return kCrs;
}
EditTable map_conversion_table() {
    return kMapConversion;
}
EditTable factors_table() {
    return kFactors;
}

// A key that is absent yields no edit, which leaves the attribute as it is. The empty text given
// for a null is turned into "$" by the CRS branch of apply.
std::vector<attrs::NamedEdit> named_edits(const JsonValue::Object& object, EditTable table) {
    std::vector<attrs::NamedEdit> out;
    for (const auto& [key, attribute] : table) {
        const JsonValue* v = member(object, key);
        if (!v) continue;
        // A cleared value is unset, never the text "null" (nor a zero REAL).
        out.emplace_back(std::string(attribute),
                         v->is_null() ? std::string{} : json_to_js_string(*v));
    }
    return out;
}

// Gives all three factors or none. No factor at all is a plain conversion and returns nullopt
// without a word; one or two, or a value that is not finite, returns nullopt with a warning. The
// result alone does not tell these cases apart.
std::optional<std::array<double, 3>> requested_factors(const JsonValue::Object& object,
                                                       std::vector<std::string>& warnings) {
    std::array<const JsonValue*, 3> values{};
    int present = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const JsonValue* v = member(object, kFactors[i].first);
        if (v && !v->is_null()) {
            values[i] = v;
            ++present;
        }
    }
    if (present == 0) return std::nullopt;
    std::array<double, 3> out{};
    bool ok = present == 3;
    // The test of `ok` guards the pointers: with fewer than three factors some entries of `values`
    // are null, and the loop must not run.
    for (std::size_t i = 0; ok && i < 3; ++i) {
        out[i] = js_to_number(*values[i]);
        ok = std::isfinite(out[i]);
    }
    if (!ok) {
        warnings.emplace_back("Cannot write IfcMapConversionScaled: FactorX, FactorY and FactorZ "
                              "are all mandatory and must be finite numbers, and the triple given "
                              "was not. The factors were not written.");
        return std::nullopt;
    }
    return out;
}

// Only an absent or null value is unset. A value that does not convert to a usable number goes on
// to real and can fail there.
std::expected<std::string, Unwritable> real_or_unset(const JsonValue* value) {
    if (!value || value->is_null()) return std::string("$");
    return real(js_to_number(*value));
}

// Returns the reference to write into the MapUnit slot. The unit records it needs are pushed to
// pass.georef_records on the way, so every call for a supported unit adds new ones; units already
// in the source are not searched.
std::expected<std::string, Unwritable> map_unit_token(Pass& pass, const JsonValue& value) {
    const std::string text = json_to_js_string(value);
    const std::string u = units::normalize_map_unit_name(text);
    std::optional<std::string> prefix;
    if (u == "METRE") {
        prefix = "$";
    } else {
        // The length test makes prefix and METRE fill the whole name. "KILOMETRE" has 9
        // characters, 4 for the prefix and 5 for METRE, and gives ".KILO.".
        for (std::string_view p : kSiPrefixes)
            if (u.size() == p.size() + 5 && u.starts_with(p) && u.ends_with("METRE")) {
                prefix = "." + std::string(p) + ".";
                break;
            }
    }
    if (prefix) {
        auto k = take(pass);
        if (!k) return std::unexpected(k.error());
        pass.georef_records.emplace_back(*k, ref(*k) + "=IFCSIUNIT(*,.LENGTHUNIT.," + *prefix +
                                                 ",.METRE.);");
        return ref(*k);
    }
    if (u == "FOOT" || u == "US SURVEY FOOT") {
        // The US survey foot is 1200/3937 metre. The gap looks tiny but matters for map
        // coordinates: at 1,000,000 feet the two units are about 2 feet apart.
        const double factor = u == "FOOT" ? 0.3048 : 0.3048006096012192;
        std::array<std::uint32_t, 4> ids{};
        // All four ids are taken before the first record is pushed, so a failed id leaves no
        // partial unit behind.
        for (auto& id : ids) {
            auto k = take(pass);
            if (!k) return std::unexpected(k.error());
            id = *k;
        }
        auto f = real(factor);
        if (!f) return std::unexpected(f.error());
        // The records build on each other: the measure at index 2 names the metre at 1, and the
        // conversion unit at 3 names the exponents at 0 and the measure at 2. Only the last one is
        // returned.
        pass.georef_records.emplace_back(ids[0],
                                         ref(ids[0]) + "=IFCDIMENSIONALEXPONENTS(1,0,0,0,0,0,0);");
        pass.georef_records.emplace_back(ids[1],
                                         ref(ids[1]) + "=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);");
        pass.georef_records.emplace_back(ids[2], ref(ids[2]) +
                                                     "=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(" + *f +
                                                     ")," + ref(ids[1]) + ");");
        pass.georef_records.emplace_back(ids[3], ref(ids[3]) + "=IFCCONVERSIONBASEDUNIT(" +
                                                     ref(ids[0]) + ",.LENGTHUNIT.,'" + u + "'," +
                                                     ref(ids[2]) + ");");
        return ref(ids[3]);
    }
    pass.warnings.push_back("Cannot express map unit " + attrs::json_quoted(text) +
                            " as an IfcNamedUnit: only metres (with any SI prefix), FOOT and US "
                            "SURVEY FOOT are supported. IfcProjectedCRS.MapUnit was left unset "
                            "rather than declared as metres.");
    return std::string("$");
}

// Where the file has several CRS or conversion records, only the first of each is edited or used
// as target.
std::expected<void, Unwritable> apply(Pass& pass, const GeorefMutations& g,
                                      std::string_view declared) {
    auto crs = pass.of_type("IFCPROJECTEDCRS");
    auto conversions = pass.of_type("IFCMAPCONVERSION");
    // Counted before the scaled conversions are appended. Plain ones come first, so conversions[0]
    // is a plain conversion exactly when this is above 0.
    const std::size_t plain = conversions.size();
    for (std::uint32_t id : pass.of_type("IFCMAPCONVERSIONSCALED")) conversions.push_back(id);
    const auto* p = g.projected_crs ? &*g.projected_crs : nullptr;
    const auto* q = g.map_conversion ? &*g.map_conversion : nullptr;

    if (p && !crs.empty()) {
        auto edits = named_edits(*p, kCrs);
        // Names of the attributes whose values are text and need quotes. A cleared or empty value
        // becomes "$" and stays out, as in quotes it would be a dollar sign and not an unset slot.
        std::vector<std::string> quoted;
        for (auto& [name, value] : edits) {
            if (value.empty())
                value = "$";
            else
                quoted.push_back(name);
        }
        // Added after the loop so that MapUnit does not get into `quoted`; its value is a
        // reference or "$", and both must be written bare.
        if (const JsonValue* unit = member(*p, "mapUnit")) {
            auto t = map_unit_token(pass, *unit);
            if (!t) return std::unexpected(t.error());
            edits.emplace_back("MapUnit", *t);
        }
        edit_existing(pass, crs[0], std::move(edits));
        for (const auto& n : quoted) pass.quoted_attributes.insert({crs[0], n});
    }
    if (q && !conversions.empty()) {
        auto edits = named_edits(*q, kMapConversion);
        // The call also raises the warning for an incomplete triple. The factors are joined to the
        // edits only when the conversion being edited is a scaled one.
        if (requested_factors(*q, pass.warnings)) {
            if (plain > 0) {
                pass.warnings.emplace_back(
                    "Cannot write FactorX/FactorY/FactorZ onto an existing IfcMapConversion: they "
                    "exist only on IfcMapConversionScaled, and this edit does not change the "
                    "class. The factors were not written.");
            } else {
                for (auto& e : named_edits(*q, kFactors)) edits.push_back(std::move(e));
            }
        }
        edit_existing(pass, conversions[0], std::move(edits));
    }
    if (p && crs.empty()) {
        auto k = take(pass);
        if (!k) return std::unexpected(k.error());
        std::vector<std::string> texts;
        for (const auto& [key, attribute] : kCrs) {
            const JsonValue* v = member(*p, key);
            // truthy decides here, so an empty text or a 0 becomes "$" just like a missing key.
            texts.push_back(v && truthy(*v) ? step_text::quoted(json_to_js_string(*v)) : "$");
        }
        std::string unit = "$";
        if (const JsonValue* u = member(*p, "mapUnit")) {
            auto t = map_unit_token(pass, *u);
            if (!t) return std::unexpected(t.error());
            unit = *t;
        }
        std::string text = ref(*k) + "=IFCPROJECTEDCRS(";
        for (const auto& t : texts) text += t + ",";
        text += unit + ");";
        // The CRS goes into the pass before the conversion is tried, so it stays there when
        // create_map_conversion only warns.
        pass.georef_records.emplace_back(*k, std::move(text));
        pass.records_added += 1;
        if (q) {
            auto made = create_map_conversion(pass, *k, *q, g.source_crs, declared);
            if (!made) return made;
        } else if (conversions.empty() && g.source_crs.empty()) {
            // Reached when a new CRS would stand alone: no conversion in the file, none in the
            // edit and no source id offered.
            return std::unexpected(
                Unwritable{"Georeferencing was not exported: no position was given for the new "
                           "IfcProjectedCRS."});
        }
    } else if (!crs.empty() && conversions.empty() && q) {
        // Only the conversion is new here. It points at the first existing CRS, whose own edits
        // may have been queued above.
        auto made = create_map_conversion(pass, crs[0], *q, g.source_crs, declared);
        if (!made) return made;
    } else if (crs.empty() && conversions.empty() && q) {
        pass.warnings.emplace_back("Cannot create IfcMapConversion: no IfcProjectedCRS was "
                                   "requested and none exists in the file to reference as "
                                   "TargetCRS. Nothing was written.");
    }
    return {};
}

} // namespace tessik::exporter::step_log::georef
