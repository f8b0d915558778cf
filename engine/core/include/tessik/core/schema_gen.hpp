// The value model of the entity decoder: `DecodedEntity` (one instance record: express id, type
// and attribute values), `AttributeValue` (one attribute as it stood in the record) with the
// typed accessors every reader of IFC data uses, and `IfcSchema`, the geometry and profile
// category tables. All of it is plain data: nothing here reads files, locks or decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tessik/core/generated/schema.hpp"
#include "tessik/core/packed_numbers.hpp"
#include "tessik/core/parser/tokenizer.hpp"
#include "tessik/core/slot.hpp"

namespace tessik::core::schema_gen {

class AttributeValue;

// Logical codes of `AttributeValue::as_logical`.
inline constexpr std::uint8_t LOGICAL_TRUE = 0;
inline constexpr std::uint8_t LOGICAL_FALSE = 1;
inline constexpr std::uint8_t LOGICAL_UNKNOWN = 2;
inline constexpr std::uint8_t NOT_A_LOGICAL = 255;

// Codes of `DecodedEntity::get_bool` (they differ from the logical codes above).
inline constexpr std::uint8_t BOOL_FALSE = 0;
inline constexpr std::uint8_t BOOL_TRUE = 1;
inline constexpr std::uint8_t BOOL_NEITHER = 2;

class AttributeValue {
public:
    struct EntityRef {
        std::uint32_t id = 0;
        bool operator==(const EntityRef&) const = default;
    };
    // The text after doubled quotes and every escape form have been resolved.
    struct String {
        std::string text;
        bool operator==(const String&) const = default;
    };
    struct Integer {
        std::int64_t value = 0;
        bool operator==(const Integer&) const = default;
    };
    // Also a REAL outside the double range, as an infinity of its sign.
    struct Float {
        double value = 0.0;
        bool operator==(const Float&) const = default;
    };
    // The characters between the double quotes, the leading digit included.
    struct Binary {
        std::string text;
        bool operator==(const Binary&) const = default;
    };
    // The text between the dots, letter case kept.
    struct Enum {
        std::string text;
        bool operator==(const Enum&) const = default;
    };
    // A parenthesised list, in order. Its members are boxed values, or, for a long list of
    // numbers or of equally long lists of numbers, the numbers of a shared `PackedNumbers`
    // (what the decoder makes of point and index lists). Both forms answer every member, its
    // kind and its value alike, and lists of either form that hold equal members are equal;
    // only the cost differs: a packed member is built when it is asked for, without
    // allocating. A long list of references is packed alike, into a shared `PackedRefs`.
    class List {
    public:
        class Iterator;

        List() = default;
        // Boxed members.
        List(std::vector<AttributeValue> members);
        // The whole list of packed numbers (never null).
        explicit List(std::shared_ptr<const PackedNumbers> numbers);
        // The whole list of packed references (never null).
        explicit List(std::shared_ptr<const PackedRefs> refs);

        std::size_t size() const;
        bool empty() const { return size() == 0; }
        // Member `i` (< `size()`): a boxed member itself; a packed one is built in `slot`, to
        // which the answer then refers.
        const AttributeValue& member(std::size_t i, AttributeValue& slot) const;
        // `as_float()` and `as_int()` of member `i` (< `size()`), read without building it.
        std::optional<double> float_at(std::size_t i) const;
        std::optional<std::int64_t> int_at(std::size_t i) const;
        // Every member in order; each is valid until the iterator moves on.
        Iterator begin() const;
        Iterator end() const;
        // The packed numbers behind the list (the list may be one row of them), or null.
        const PackedNumbers* packed() const;
        // The packed references behind the list, or null.
        const PackedRefs* packed_refs() const;

        friend bool operator==(const List&, const List&);

    private:
        static constexpr std::size_t WHOLE = static_cast<std::size_t>(-1);
        struct Packed {
            std::shared_ptr<const PackedNumbers> numbers;
            // The row of `numbers` this list is, or `WHOLE`.
            std::size_t row = WHOLE;
        };
        List(std::shared_ptr<const PackedNumbers> numbers, std::size_t row);

        std::variant<std::vector<AttributeValue>, Packed, std::shared_ptr<const PackedRefs>> form_;
    };
    // NAME(...): the name upper-cased; the inner value is `Null` without arguments, the argument
    // itself for one, and a `List` of them for two or more. Never null.
    struct Typed {
        std::string name;
        std::unique_ptr<AttributeValue> value;

        Typed(std::string type_name, AttributeValue inner);
        Typed(const Typed& other);
        Typed(Typed&&) noexcept = default;
        Typed& operator=(const Typed& other);
        Typed& operator=(Typed&&) noexcept = default;
        friend bool operator==(const Typed&, const Typed&);
    };
    struct Null {
        bool operator==(const Null&) const = default;
    };
    struct Derived {
        bool operator==(const Derived&) const = default;
    };

    // Alternatives in tag order.
    using Kind =
        std::variant<EntityRef, String, Integer, Float, Binary, Enum, List, Typed, Null, Derived>;

    AttributeValue() : kind_(Null{}) {}
    template <class Alt>
    requires std::is_constructible_v<Kind, Alt&&> AttributeValue(Alt&& alt)
        : kind_(std::forward<Alt>(alt)) {}

    // Converts one record-reader token. `out_of_range` goes true if this token or anything nested
    // in it is a REAL beyond double range; it is never reset here, so one flag can cover a record.
    static AttributeValue from_token_noting(const parser::tokenizer::Token& token,
                                            bool& out_of_range);

    const Kind& kind() const { return kind_; }
    std::size_t tag() const { return kind_.index(); }
    template <class Alt>
    bool is() const {
        return std::holds_alternative<Alt>(kind_);
    }
    template <class Alt>
    const Alt* get_if() const {
        return std::get_if<Alt>(&kind_);
    }

    // The accessors below look through `Typed` wrappers at any depth; none fails.
    std::optional<std::string_view> as_string() const;
    std::optional<std::string_view> as_enum() const;
    // A `Float`, or an `Integer` converted.
    std::optional<double> as_float() const;
    // An `Integer`, or a `Float` that is integral and lies in [-2^63, 2^63).
    std::optional<std::int64_t> as_int() const;
    // LOGICAL_TRUE for the enumeration T or TRUE, LOGICAL_FALSE for F or FALSE, LOGICAL_UNKNOWN
    // for U or X (case-sensitive); NOT_A_LOGICAL for everything else.
    std::uint8_t as_logical() const;
    // The inner value of a typed value named IFCPARAMETERVALUE (any ASCII case); looks through
    // no other wrapper.
    const AttributeValue* typed_value() const;

    // The value with every `Typed` wrapper removed.
    const AttributeValue& unwrapped() const;

    friend bool operator==(const AttributeValue&, const AttributeValue&) = default;

private:
    Kind kind_;
};

// Input iteration over a list's members; a packed member lives in the iterator until it moves.
class AttributeValue::List::Iterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = AttributeValue;
    using difference_type = std::ptrdiff_t;
    using pointer = const AttributeValue*;
    using reference = const AttributeValue&;

    Iterator(const List* list, std::size_t index) : list_(list), index_(index) {}
    const AttributeValue& operator*() const { return list_->member(index_, slot_); }
    const AttributeValue* operator->() const { return &**this; }
    Iterator& operator++() {
        ++index_;
        return *this;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

private:
    const List* list_;
    std::size_t index_;
    mutable AttributeValue slot_;
};

using AttributeList = std::vector<AttributeValue>;

// One decoded record. Copies share the attribute array, which never changes after construction.
struct DecodedEntity {
    IfcType ifc_type;
    std::shared_ptr<const AttributeList> attributes;
    std::uint32_t id = 0;

    // Moves `attributes` into a new shared block.
    DecodedEntity(std::uint32_t express_id, IfcType type, AttributeList attribute_values);

    std::size_t attribute_count() const { return attributes ? attributes->size() : 0; }
    // The attribute at `index`, or null past the last one.
    const AttributeValue* get(std::size_t index) const;

    // Lookups by index never fail: past the last attribute they answer like a value of the
    // wrong kind.
    std::optional<std::string_view> get_string(std::size_t index) const;
    std::optional<double> get_float(std::size_t index) const;
    // BOOL_TRUE for T or TRUE, BOOL_FALSE for F or FALSE (through `Typed`), BOOL_NEITHER else.
    std::uint8_t get_bool(std::size_t index) const;
    // The referenced ids: one for a reference (bare or typed), the references of a list in order
    // (other members skipped, nothing looked through), the references of a list typed exactly
    // IFCPROPERTYSETDEFINITIONSET; absent when there is no reference at all.
    std::optional<std::vector<std::uint32_t>> get_refs(std::size_t index) const;
    // The enumeration at the slot's index, directly or through `Typed` wrappers.
    std::optional<std::string_view> enum_at(const slot::EnumSlot& slot) const;
};

enum class GeometryCategory : std::uint8_t {
    SweptSolid = 0,
    Boolean = 1,
    ExplicitMesh = 2,
    MappedItem = 3,
    Surface = 4,
};

enum class ProfileCategory : std::uint8_t {
    Parametric = 0,
    Arbitrary = 1,
    Composite = 2,
    // An open curve thickened to both sides (IfcCenterLineProfileDef).
    CenterLine = 3,
};

// Categories of representation-item and profile types, by exact type: subtypes of a listed
// type have none.
struct IfcSchema {
    std::unordered_map<IfcType, GeometryCategory> geometry_categories;
    std::unordered_map<IfcType, ProfileCategory> profile_categories;

    // The 11 geometry and 18 profile rows; every instance is equal.
    IfcSchema();

    std::optional<GeometryCategory> geometry_category(const IfcType& type) const;
    std::optional<ProfileCategory> profile_category(const IfcType& type) const;
};

} // namespace tessik::core::schema_gen

namespace tessik::core {
using schema_gen::AttributeList;
using schema_gen::AttributeValue;
using schema_gen::DecodedEntity;
using schema_gen::GeometryCategory;
using schema_gen::IfcSchema;
using schema_gen::ProfileCategory;
} // namespace tessik::core
