/*
 * Converts parser tokens into attribute values and gives typed access to them, from single values
 * up to decoded entities. Conversion recurses through nested lists and typed values, either
 * copying from the tokens or consuming them, and raises the caller's out_of_range flag without
 * ever clearing it. Lists hide three storage forms behind size and member, so readers need not
 * know which one they hold. The as_ accessors look through typed wrappers and return an empty or
 * sentinel result on a mismatch, which the entity getters pass on. The schema's category tables
 * stand apart and are filled once, on construction.
 */
#include "tessik/core/schema_gen.hpp"

#include <cmath>
#include <limits>

#include "tessik/core/step_encoding.hpp"
#include "token_values.hpp"

namespace tessik::core::schema_gen {

namespace tok = parser::tokenizer;

namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// Ill-formed UTF-8 is replaced rather than rejected, so conversion goes on whatever bytes the
// token holds.
std::string lossy_text(std::string_view bytes) {
    return step_encoding::from_utf8_lossy(bytes).into_string();
}

std::string upper_ascii(std::string_view bytes) {
    std::string out = lossy_text(bytes);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Declared ahead because convert and convert_all call each other for nested lists.
AttributeValue convert(const tok::Token& token, bool& out_of_range);

std::vector<AttributeValue> convert_all(const std::vector<tok::Token>& tokens, bool& out_of_range) {
    std::vector<AttributeValue> members;
    members.reserve(tokens.size());
    for (const tok::Token& t : tokens) members.push_back(convert(t, out_of_range));
    return members;
}

// The shape of the inner value depends on the argument count: one argument is stored directly,
// several become a List, and none leaves a default-constructed value. The name is stored in ASCII
// upper case, which the exact name test in get_refs relies on.
AttributeValue typed(std::string_view name, std::vector<AttributeValue> args) {
    AttributeValue inner;
    if (args.size() == 1)
        inner = std::move(args.front());
    else if (args.size() > 1)
        inner = AttributeValue::List(std::move(args));
    return AttributeValue::Typed(upper_ascii(name), std::move(inner));
}

AttributeValue convert(const tok::Token& token, bool& out_of_range) {
    struct Visitor {
        // A reference, so that visitors made for nested tokens all report to the same caller's
        // flag, even from const call operators.
        bool& flag;
        AttributeValue operator()(const tok::EntityRef& r) const {
            return AttributeValue::EntityRef{r.id};
        }
        AttributeValue operator()(const tok::String& s) const {
            return AttributeValue::String{
                step_encoding::decode_step_literal_inner(s.raw).into_string()};
        }
        AttributeValue operator()(const tok::Integer& i) const {
            return AttributeValue::Integer{i.value};
        }
        AttributeValue operator()(const tok::Float& f) const {
            return AttributeValue::Float{f.value};
        }
        // The magnitude is lost, but the sign is kept from the text: "-1E999" becomes negative
        // infinity and "1E999" positive infinity. The flag is how a caller learns that the
        // infinity stands for a number it could not hold.
        AttributeValue operator()(const tok::OutOfRangeReal& r) const {
            flag = true;
            constexpr double INF = std::numeric_limits<double>::infinity();
            const bool negative = !r.text.empty() && r.text.front() == '-';
            return AttributeValue::Float{negative ? -INF : INF};
        }
        AttributeValue operator()(const tok::Binary& b) const {
            return AttributeValue::Binary{lossy_text(b.digits)};
        }
        AttributeValue operator()(const tok::Enum& e) const {
            return AttributeValue::Enum{lossy_text(e.name)};
        }
        AttributeValue operator()(const tok::List& l) const {
            return AttributeValue::List(convert_all(l.items, flag));
        }
        // Packed numbers are finite (a REAL outside the double range is never packed), so
        // the flag stays as it is.
        AttributeValue operator()(const tok::PackedList& p) const {
            return AttributeValue::List(p.numbers);
        }
        AttributeValue operator()(const tok::PackedRefList& p) const {
            return AttributeValue::List(p.refs);
        }
        AttributeValue operator()(const tok::TypedValue& t) const {
            return typed(t.name, convert_all(t.args, flag));
        }
        AttributeValue operator()(const tok::Null&) const { return AttributeValue::Null{}; }
        AttributeValue operator()(const tok::Derived&) const { return AttributeValue::Derived{}; }
    };
    return std::visit(Visitor{out_of_range}, token.value);
}

AttributeValue convert_consuming(tok::Token&& token, bool& out_of_range);

// Each member's tokens are released as soon as it is converted, and the members' array at the
// end, so that the tokens and the values of a huge list never stand whole side by side.
std::vector<AttributeValue> convert_all_consuming(std::vector<tok::Token>&& tokens,
                                                  bool& out_of_range) {
    std::vector<AttributeValue> members;
    members.reserve(tokens.size());
    for (tok::Token& t : tokens) members.push_back(convert_consuming(std::move(t), out_of_range));
    // Swapping with an empty temporary gives the array's memory back at once; clear() would keep
    // the capacity.
    std::vector<tok::Token>().swap(tokens);
    return members;
}

// Handles the token kinds that own nested tokens or shared packed arrays, moving out of them. The
// other kinds have nothing nested to release and go through the copying conversion.
AttributeValue convert_consuming(tok::Token&& token, bool& out_of_range) {
    if (auto* l = std::get_if<tok::List>(&token.value))
        return AttributeValue::List(convert_all_consuming(std::move(l->items), out_of_range));
    if (auto* p = std::get_if<tok::PackedList>(&token.value))
        return AttributeValue::List(std::move(p->numbers));
    if (auto* p = std::get_if<tok::PackedRefList>(&token.value))
        return AttributeValue::List(std::move(p->refs));
    if (auto* t = std::get_if<tok::TypedValue>(&token.value))
        return typed(t->name, convert_all_consuming(std::move(t->args), out_of_range));
    return convert(token, out_of_range);
}

} // namespace

AttributeValue::List::List(std::vector<AttributeValue> members) : form_(std::move(members)) {}

// WHOLE in place of a row number marks a list that covers the entire packed array.
AttributeValue::List::List(std::shared_ptr<const PackedNumbers> numbers)
    : List(std::move(numbers), WHOLE) {}

// Views one row of the packed array. It shares ownership of the numbers, so the row stays valid
// after the list it was taken from is gone.
AttributeValue::List::List(std::shared_ptr<const PackedNumbers> numbers, std::size_t row)
    : form_(Packed{std::move(numbers), row}) {}

AttributeValue::List::List(std::shared_ptr<const PackedRefs> refs) : form_(std::move(refs)) {}

// For packed numbers the answer depends on the view: the whole array reports its member count, a
// single row reports the row width.
std::size_t AttributeValue::List::size() const {
    if (const auto* boxed = std::get_if<std::vector<AttributeValue>>(&form_)) return boxed->size();
    if (const auto* refs = std::get_if<std::shared_ptr<const PackedRefs>>(&form_))
        return (*refs)->size();
    const Packed& p = std::get<Packed>(form_);
    return p.row == WHOLE ? p.numbers->member_count() : p.numbers->row_width();
}

// Returns a boxed member in place, but builds a packed one in the caller's slot. The reference
// must therefore be used before the slot is reused or destroyed. The index is not checked and must
// be below size().
const AttributeValue& AttributeValue::List::member(std::size_t i, AttributeValue& slot) const {
    if (const auto* boxed = std::get_if<std::vector<AttributeValue>>(&form_)) return (*boxed)[i];
    if (const auto* refs = std::get_if<std::shared_ptr<const PackedRefs>>(&form_)) {
        slot = EntityRef{(*refs)->id(i)};
        return slot;
    }
    const Packed& p = std::get<Packed>(form_);
    const std::size_t width = p.numbers->row_width();
    // A non-zero width means the members are rows. With width 3, member 1 is a List viewing row 1,
    // and member 2 of that list is number 1 * 3 + 2 = 5 of the array. With width 0 the array is
    // flat and i is used directly.
    if (p.row == WHOLE && width != 0) {
        slot = List(p.numbers, i);
        return slot;
    }
    const PackedNumbers::Number n = p.numbers->number(p.row == WHOLE ? i : p.row * width + i);
    if (n.integer)
        slot = Integer{n.integer_value};
    else
        slot = Float{n.float_value};
    return slot;
}

// The local slot may hold the member, which is fine here because the result is a plain number and
// refers to nothing inside it.
std::optional<double> AttributeValue::List::float_at(std::size_t i) const {
    AttributeValue slot;
    return member(i, slot).as_float();
}

std::optional<std::int64_t> AttributeValue::List::int_at(std::size_t i) const {
    AttributeValue slot;
    return member(i, slot).as_int();
}

AttributeValue::List::Iterator AttributeValue::List::begin() const {
    return Iterator(this, 0);
}

// Takes the size at the time of the call, as the position one past the last member.
AttributeValue::List::Iterator AttributeValue::List::end() const {
    return Iterator(this, size());
}

// Non-null for a single row as well as for the whole array, so the pointer alone does not tell
// which of the two this list shows. It does not own the numbers, and it is null for boxed members
// and packed references.
const PackedNumbers* AttributeValue::List::packed() const {
    const Packed* p = std::get_if<Packed>(&form_);
    return p ? p->numbers.get() : nullptr;
}

const PackedRefs* AttributeValue::List::packed_refs() const {
    const auto* refs = std::get_if<std::shared_ptr<const PackedRefs>>(&form_);
    return refs ? refs->get() : nullptr;
}

// Equality is by members, not by storage: a boxed list equals a packed one when their members
// compare equal.
bool operator==(const AttributeValue::List& a, const AttributeValue::List& b) {
    const auto* boxed_a = std::get_if<std::vector<AttributeValue>>(&a.form_);
    const auto* boxed_b = std::get_if<std::vector<AttributeValue>>(&b.form_);
    if (boxed_a && boxed_b) return *boxed_a == *boxed_b;
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    // Two slots are needed because both members may be built on the fly and must exist together
    // for the comparison.
    AttributeValue slot_a, slot_b;
    for (std::size_t i = 0; i < n; ++i)
        if (!(a.member(i, slot_a) == b.member(i, slot_b))) return false;
    return true;
}

// The inner value sits behind a pointer because an AttributeValue can itself hold a Typed.
AttributeValue::Typed::Typed(std::string type_name, AttributeValue inner)
    : name(std::move(type_name)), value(std::make_unique<AttributeValue>(std::move(inner))) {}

// Copies the inner value deeply, so the two objects never share it. The source must still hold its
// inner value, since the pointer is dereferenced without a test.
AttributeValue::Typed::Typed(const Typed& other)
    : name(other.name), value(std::make_unique<AttributeValue>(*other.value)) {}

AttributeValue::Typed& AttributeValue::Typed::operator=(const Typed& other) {
    // The copy is complete before anything is assigned, so a failed allocation leaves the target
    // as it was.
    if (this != &other) *this = Typed(other);
    return *this;
}

bool operator==(const AttributeValue::Typed& a, const AttributeValue::Typed& b) {
    return a.name == b.name && *a.value == *b.value;
}

AttributeValue AttributeValue::from_token_noting(const tok::Token& token, bool& out_of_range) {
    return convert(token, out_of_range);
}

// The token is left in an unspecified but valid state and should not be read afterwards; its
// nested token arrays have been emptied.
AttributeValue value_from_token_consuming(tok::Token&& token, bool& out_of_range) {
    return convert_consuming(std::move(token), out_of_range);
}

// Peels every nested Typed layer, so a value wrapped twice still yields the innermost one. An
// unwrapped value returns itself.
const AttributeValue& AttributeValue::unwrapped() const {
    const AttributeValue* v = this;
    while (const Typed* t = v->get_if<Typed>()) v = t->value.get();
    return *v;
}

// The view points into this value's own text and must not outlive it.
std::optional<std::string_view> AttributeValue::as_string() const {
    if (const String* s = unwrapped().get_if<String>()) return s->text;
    return std::nullopt;
}

std::optional<std::string_view> AttributeValue::as_enum() const {
    if (const Enum* e = unwrapped().get_if<Enum>()) return e->text;
    return std::nullopt;
}

// Integers are accepted too and converted; beyond 2^53 in magnitude the double may be a rounded
// neighbour.
std::optional<double> AttributeValue::as_float() const {
    const AttributeValue& v = unwrapped();
    if (const Float* f = v.get_if<Float>()) return f->value;
    if (const Integer* i = v.get_if<Integer>()) return static_cast<double>(i->value);
    return std::nullopt;
}

// A Float counts as an integer when it is whole and fits: 5.0 gives 5, while 5.5 and infinities
// give nullopt.
std::optional<std::int64_t> AttributeValue::as_int() const {
    const AttributeValue& v = unwrapped();
    if (const Integer* i = v.get_if<Integer>()) return i->value;
    if (const Float* f = v.get_if<Float>()) {
        // 2^63 is exact as a double; NaN fails both comparisons.
        constexpr double LIMIT = 9223372036854775808.0;
        // The upper bound is exclusive because 2^63 itself does not fit in a signed 64-bit
        // integer, and an out-of-range cast would be undefined. The range test has to come before
        // the cast.
        if (f->value >= -LIMIT && f->value < LIMIT && std::trunc(f->value) == f->value)
            return static_cast<std::int64_t>(f->value);
    }
    return std::nullopt;
}

// Matches the enum text exactly, in upper case. An explicit unknown stays distinct from a value
// that is no logical at all.
std::uint8_t AttributeValue::as_logical() const {
    const Enum* e = unwrapped().get_if<Enum>();
    if (e == nullptr) return NOT_A_LOGICAL;
    const std::string_view t = e->text;
    if (t == "T" || t == "TRUE") return LOGICAL_TRUE;
    if (t == "F" || t == "FALSE") return LOGICAL_FALSE;
    if (t == "U" || t == "X") return LOGICAL_UNKNOWN;
    return NOT_A_LOGICAL;
}

// Tests the outermost layer alone and returns the value directly beneath it, unlike unwrapped().
// The pointer refers into this object.
const AttributeValue* AttributeValue::typed_value() const {
    const Typed* t = get_if<Typed>();
    if (t != nullptr && equals_ignoring_ascii_case(t->name, "IFCPARAMETERVALUE"))
        return t->value.get();
    return nullptr;
}

// The attribute list is frozen behind a shared pointer to const, so copies of the entity can share
// one list.
DecodedEntity::DecodedEntity(std::uint32_t express_id, IfcType type, AttributeList attribute_values)
    : ifc_type(std::move(type)),
      attributes(std::make_shared<const AttributeList>(std::move(attribute_values))),
      id(express_id) {}

// Null covers both a missing list and an index past the end, so the getters below need one test.
// The pointer stays valid while some entity still holds the list.
const AttributeValue* DecodedEntity::get(std::size_t index) const {
    if (!attributes || index >= attributes->size()) return nullptr;
    return &(*attributes)[index];
}

std::optional<std::string_view> DecodedEntity::get_string(std::size_t index) const {
    const AttributeValue* v = get(index);
    return v ? v->as_string() : std::nullopt;
}

std::optional<double> DecodedEntity::get_float(std::size_t index) const {
    const AttributeValue* v = get(index);
    return v ? v->as_float() : std::nullopt;
}

// Folds an explicit unknown, a non-logical value and a missing attribute into BOOL_NEITHER;
// callers who must tell them apart need as_logical.
std::uint8_t DecodedEntity::get_bool(std::size_t index) const {
    const AttributeValue* v = get(index);
    if (v == nullptr) return BOOL_NEITHER;
    switch (v->as_logical()) {
    case LOGICAL_TRUE:
        return BOOL_TRUE;
    case LOGICAL_FALSE:
        return BOOL_FALSE;
    default:
        return BOOL_NEITHER;
    }
}

namespace {

std::optional<std::vector<std::uint32_t>> refs_of_list(const AttributeValue::List& list) {
    std::vector<std::uint32_t> ids;
    // Packed numbers cannot contain references, so the scan is skipped.
    if (list.packed() != nullptr) return std::nullopt;
    // Members that are not references are passed over silently; order and duplicates are kept.
    for (const AttributeValue& item : list)
        if (const auto* r = item.get_if<AttributeValue::EntityRef>()) ids.push_back(r->id);
    // A list without references gives nullopt, the same answer as for an attribute that is absent.
    if (ids.empty()) return std::nullopt;
    return ids;
}

} // namespace

// A lone reference comes back as a one-element vector. Just one Typed layer is opened, and a list
// inside it counts only under the one set type named below; any other typed list gives nullopt.
std::optional<std::vector<std::uint32_t>> DecodedEntity::get_refs(std::size_t index) const {
    const AttributeValue* v = get(index);
    if (v == nullptr) return std::nullopt;
    if (const auto* r = v->get_if<AttributeValue::EntityRef>())
        return std::vector<std::uint32_t>{r->id};
    if (const auto* l = v->get_if<AttributeValue::List>()) return refs_of_list(*l);
    if (const auto* t = v->get_if<AttributeValue::Typed>()) {
        if (const auto* r = t->value->get_if<AttributeValue::EntityRef>())
            return std::vector<std::uint32_t>{r->id};
        if (const auto* l = t->value->get_if<AttributeValue::List>();
            l != nullptr && t->name == "IFCPROPERTYSETDEFINITIONSET")
            return refs_of_list(*l);
    }
    return std::nullopt;
}

std::optional<std::string_view> DecodedEntity::enum_at(const slot::EnumSlot& slot) const {
    const AttributeValue* v = get(slot.index);
    return v ? v->as_enum() : std::nullopt;
}

// Fills both tables from local arrays. emplace keeps the first entry for a key, so listing a type
// twice would not change its category.
IfcSchema::IfcSchema() {
    using G = GeometryCategory;
    using P = ProfileCategory;
    const std::pair<IfcType::Variant, G> geometry[] = {
        {IfcType::IfcExtrudedAreaSolid, G::SweptSolid},
        {IfcType::IfcRevolvedAreaSolid, G::SweptSolid},
        {IfcType::IfcBooleanResult, G::Boolean},
        {IfcType::IfcBooleanClippingResult, G::Boolean},
        {IfcType::IfcFacetedBrep, G::ExplicitMesh},
        {IfcType::IfcTriangulatedFaceSet, G::ExplicitMesh},
        {IfcType::IfcPolygonalFaceSet, G::ExplicitMesh},
        {IfcType::IfcMappedItem, G::MappedItem},
        {IfcType::IfcFaceBasedSurfaceModel, G::Surface},
        {IfcType::IfcSurfaceOfLinearExtrusion, G::Surface},
        {IfcType::IfcShellBasedSurfaceModel, G::Surface},
    };
    const std::pair<IfcType::Variant, P> profiles[] = {
        {IfcType::IfcRectangleProfileDef, P::Parametric},
        {IfcType::IfcRoundedRectangleProfileDef, P::Parametric},
        {IfcType::IfcCircleProfileDef, P::Parametric},
        {IfcType::IfcCircleHollowProfileDef, P::Parametric},
        {IfcType::IfcRectangleHollowProfileDef, P::Parametric},
        {IfcType::IfcIShapeProfileDef, P::Parametric},
        {IfcType::IfcAsymmetricIShapeProfileDef, P::Parametric},
        {IfcType::IfcLShapeProfileDef, P::Parametric},
        {IfcType::IfcUShapeProfileDef, P::Parametric},
        {IfcType::IfcTShapeProfileDef, P::Parametric},
        {IfcType::IfcCShapeProfileDef, P::Parametric},
        {IfcType::IfcZShapeProfileDef, P::Parametric},
        {IfcType::IfcEllipseProfileDef, P::Parametric},
        {IfcType::IfcTrapeziumProfileDef, P::Parametric},
        {IfcType::IfcCenterLineProfileDef, P::CenterLine},
        {IfcType::IfcArbitraryClosedProfileDef, P::Arbitrary},
        {IfcType::IfcArbitraryProfileDefWithVoids, P::Arbitrary},
        {IfcType::IfcCompositeProfileDef, P::Composite},
    };
    for (const auto& [type, category] : geometry) geometry_categories.emplace(type, category);
    for (const auto& [type, category] : profiles) profile_categories.emplace(type, category);
}

// Finds the type's own entry and does not climb to its supertypes, so a new type needs its own row
// in the constructor even when its parent is listed.
std::optional<GeometryCategory> IfcSchema::geometry_category(const IfcType& type) const {
    const auto it = geometry_categories.find(type);
    if (it == geometry_categories.end()) return std::nullopt;
    return it->second;
}

std::optional<ProfileCategory> IfcSchema::profile_category(const IfcType& type) const {
    const auto it = profile_categories.find(type);
    if (it == profile_categories.end()) return std::nullopt;
    return it->second;
}

} // namespace tessik::core::schema_gen
