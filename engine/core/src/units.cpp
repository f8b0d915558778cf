/*
 * Finds the length and plane-angle scales of a project by following its record to the unit
 * assignment and walking the listed units in order. The first unit of the wanted type that yields
 * a scale normally decides, through its SI prefix or its conversion factor. The extract functions
 * skip units that do not decode and fall back to 1.0, while the try functions report such a
 * fallback as absent. All of them start from `assigned_units`, which keeps a failed decode apart
 * from a project without a usable assignment.
 */
#include "units.hpp"

#include <cmath>

#include "tessik/core/decoder.hpp"
#include "tessik/core/unit_labels.hpp"

namespace tessik::core::units {

namespace {

bool type_named(const DecodedEntity& entity, std::string_view upper_name) {
    return entity.ifc_type.as_str() == upper_name;
}

// An `Enum`, or a `Typed` holding one, compared exactly.
bool unit_type_is(const DecodedEntity& unit, std::string_view expected) {
    // Attribute 1 is the UnitType of an IFC named unit. A record too short to have one simply does
    // not match.
    const AttributeValue* value = unit.get(1);
    if (value == nullptr) return false;
    const AttributeValue& inner = value->unwrapped();
    const auto* e = inner.get_if<AttributeValue::Enum>();
    return e != nullptr && e->text == expected;
}

// A `Float` or an `Integer`, through nested `Typed` values.
std::optional<double> number_of(const AttributeValue* value) {
    if (value == nullptr) return std::nullopt;
    const AttributeValue& inner = value->unwrapped();
    if (const auto* f = inner.get_if<AttributeValue::Float>()) return f->value;
    if (const auto* i = inner.get_if<AttributeValue::Integer>())
        return static_cast<double>(i->value);
    return std::nullopt;
}

// Rejects NaN and infinities as well as zero and negatives, none of which can scale a model.
bool positive_finite(double v) {
    return std::isfinite(v) && v > 0.0;
}

// Takes a direct reference only; unlike `number_of`, it does not look inside a `Typed` value.
std::optional<std::uint32_t> ref_at(const DecodedEntity& entity, std::size_t index) {
    const AttributeValue* value = entity.get(index);
    if (value == nullptr) return std::nullopt;
    const auto* ref = value->get_if<AttributeValue::EntityRef>();
    if (ref == nullptr) return std::nullopt;
    return ref->id;
}

} // namespace

Result<std::optional<std::vector<std::uint32_t>>> assigned_units(decoder::EntityDecoder& decoder,
                                                                 std::uint32_t project_id) {
    using Ids = std::optional<std::vector<std::uint32_t>>;
    // There are three outcomes: an error when either record fails to decode, an absent list when
    // the shape is wrong, and a list that may be empty. Callers turn the last two into 1.0 when
    // nothing else decides.
    auto project = decoder.decode_by_id(project_id);
    if (!project) return std::unexpected(std::move(project.error()));
    if (!type_named(*project, "IFCPROJECT") || project->attribute_count() < 9) return Ids();
    // Index 8 is the ninth attribute, UnitsInContext, hence the count of at least nine above.
    const auto assignment_id = ref_at(*project, 8);
    if (!assignment_id) return Ids();
    auto assignment = decoder.decode_by_id(*assignment_id);
    if (!assignment) return std::unexpected(std::move(assignment.error()));
    if (!type_named(*assignment, "IFCUNITASSIGNMENT") || assignment->attribute_count() == 0)
        return Ids();
    const auto* list = assignment->get(0)->get_if<AttributeValue::List>();
    if (list == nullptr) return Ids();
    std::vector<std::uint32_t> ids;
    ids.reserve(list->size());
    for (const AttributeValue& item : *list) {
        // Items that are not references are dropped; order and duplicates are kept, as the walks
        // depend on list order.
        if (const auto* ref = item.get_if<AttributeValue::EntityRef>()) ids.push_back(ref->id);
    }
    return Ids(std::move(ids));
}

// Reads attribute 2 without checking the record type, so callers test for IFCSIUNIT first. An
// MILLI prefix gives 1e-3, and an unset one gives 1.0.
double si_prefix_scale(const DecodedEntity& unit) {
    const AttributeValue* prefix = unit.get(2);
    if (prefix == nullptr) return 1.0;
    const auto* e = prefix->unwrapped().get_if<AttributeValue::Enum>();
    if (e == nullptr) return 1.0;
    const auto row = unit_labels::si_prefix(e->text);
    return row ? row->scale : 1.0;
}

Result<double> conversion_factor_length_scale(decoder::EntityDecoder& decoder,
                                              std::uint32_t measure_id) {
    auto measure = decoder.decode_by_id(measure_id);
    // A record that does not decode is reported as an unusable factor too, so callers see one kind
    // of error from here.
    if (!measure) return std::unexpected(Error(UnusableUnitFactor{measure_id, false}));
    const auto value = number_of(measure->get(0));
    if (!value) return std::unexpected(Error(UnusableUnitFactor{measure_id, false}));
    // The flag in the error is true only for positive infinity; NaN, negative infinity, zero and
    // negative numbers give false.
    if (!positive_finite(*value))
        return std::unexpected(
            Error(UnusableUnitFactor{measure_id, std::isinf(*value) && *value > 0.0}));
    double scale = *value;
    // Only a known prefix on an IFCSIUNIT changes the scale: 25.4 with MILLI becomes 0.0254. In
    // other cases the value stands as it is.
    if (const auto unit_id = ref_at(*measure, 1)) {
        auto unit = decoder.decode_by_id(*unit_id);
        // The attribute count must be tested before the result of `get(2)` is dereferenced.
        if (unit && type_named(*unit, "IFCSIUNIT") && unit->attribute_count() >= 3) {
            if (const auto* e = unit->get(2)->unwrapped().get_if<AttributeValue::Enum>()) {
                if (const auto row = unit_labels::si_prefix(e->text)) scale *= row->scale;
            }
        }
    }
    return scale;
}

Result<double> extract_length_unit_scale(decoder::EntityDecoder& decoder,
                                         std::uint32_t project_id) {
    auto units = assigned_units(decoder, project_id);
    if (!units) return std::unexpected(std::move(units.error()));
    if (!*units) return 1.0;
    for (const std::uint32_t id : **units) {
        auto unit = decoder.decode_by_id(id);
        // A unit that fails to decode does not end the walk, as a later one may still give the
        // length scale.
        if (!unit) continue;
        if (unit->attribute_count() < 2 || !unit_type_is(*unit, "LENGTHUNIT")) continue;
        if (type_named(*unit, "IFCCONVERSIONBASEDUNIT")) {
            // A recognised name wins over the factor record: a unit named FOOT gives 0.3048
            // without its factor being read.
            if (const auto name = unit->get_string(2)) {
                // The lookup upper-cases the name itself.
                if (const auto metres = unit_labels::get_conversion_based_unit_factor(*name))
                    return *metres;
            }
            // Once a factor is referenced its result is final, error included; only a unit with
            // neither a known name nor a factor reference passes the walk on.
            if (const auto factor = ref_at(*unit, 3))
                return conversion_factor_length_scale(decoder, *factor);
            continue;
        }
        if (type_named(*unit, "IFCSIUNIT")) return si_prefix_scale(*unit);
    }
    return 1.0;
}

namespace {

// The radians of a conversion-based angle unit: its factor's value when positive and finite;
// absent when the unit has no usable factor.
std::optional<double> angle_factor(decoder::EntityDecoder& decoder, const DecodedEntity& unit) {
    if (unit.attribute_count() < 4) return std::nullopt;
    const auto factor_id = ref_at(unit, 3);
    if (!factor_id) return std::nullopt;
    auto factor = decoder.decode_by_id(*factor_id);
    if (!factor) return std::nullopt;
    // A missing number becomes 0.0 and so fails the same test as a bad one. The unit of the factor
    // is not read: its number is taken as radians, about 0.01745 for a degree.
    const double value = number_of(factor->get(0)).value_or(0.0);
    if (!positive_finite(value)) return std::nullopt;
    return value;
}

} // namespace

// Unlike the length walk, an unusable conversion factor is not an error here: the walk moves on to
// the next unit. Errors come only from decoding the project or its assignment.
Result<double> extract_plane_angle_to_radians(decoder::EntityDecoder& decoder,
                                              std::uint32_t project_id) {
    auto units = assigned_units(decoder, project_id);
    if (!units) return std::unexpected(std::move(units.error()));
    if (!*units) return 1.0;
    for (const std::uint32_t id : **units) {
        auto unit = decoder.decode_by_id(id);
        if (!unit || !unit_type_is(*unit, "PLANEANGLEUNIT")) continue;
        if (type_named(*unit, "IFCCONVERSIONBASEDUNIT")) {
            if (const auto radians = angle_factor(decoder, *unit)) return *radians;
            continue;
        }
        if (type_named(*unit, "IFCSIUNIT")) return si_prefix_scale(*unit);
    }
    return 1.0;
}

namespace {

// The walk of the try variants: the first unit of `unit_type` decides (a conversion-based one
// through `on_conversion`); without one, 1.0 only when every unit decoded.
template <class OnConversion>
std::optional<double> try_walk(decoder::EntityDecoder& decoder, std::uint32_t project_id,
                               std::string_view unit_type, OnConversion on_conversion) {
    auto units = assigned_units(decoder, project_id);
    if (!units) return std::nullopt;
    if (!*units) return 1.0;
    // Matters only if the walk ends undecided. A broken unit followed by a matching SI unit still
    // gives that unit's scale, but a broken unit with no match after it gives none, as it might
    // have been the wanted one.
    bool all_decoded = true;
    for (const std::uint32_t id : **units) {
        auto unit = decoder.decode_by_id(id);
        if (!unit) {
            all_decoded = false;
            continue;
        }
        if (!unit_type_is(*unit, unit_type)) continue;
        // The callback's answer is final even when empty; later units are not tried.
        if (type_named(*unit, "IFCCONVERSIONBASEDUNIT")) return on_conversion(*unit);
        if (type_named(*unit, "IFCSIUNIT")) return si_prefix_scale(*unit);
    }
    if (!all_decoded) return std::nullopt;
    return 1.0;
}

} // namespace

// A conversion-based unit gives none even when its name is one the length table knows, such as
// FOOT.
std::optional<double> try_extract_length_unit_scale(decoder::EntityDecoder& decoder,
                                                    std::uint32_t project_id) {
    // A conversion-based length needs its factor record followed: left to the full walk.
    return try_walk(decoder, project_id, "LENGTHUNIT",
                    [](const DecodedEntity&) { return std::optional<double>(); });
}

// An absent result covers an undecodable project or assignment, an unusable angle factor, and an
// undecided walk that met a broken unit.
std::optional<double> try_extract_plane_angle_to_radians(decoder::EntityDecoder& decoder,
                                                         std::uint32_t project_id) {
    return try_walk(decoder, project_id, "PLANEANGLEUNIT",
                    [&](const DecodedEntity& unit) { return angle_factor(decoder, unit); });
}

} // namespace tessik::core::units
