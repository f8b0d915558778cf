// The value shape shared by the five IFC type enumerations: a named variant of one generated
// table, or `Unknown` carrying the upper-case name that no table holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessik::core::generated {

namespace schema {

// The record of an `Unknown` type: the name that was looked up, upper-cased, and its type id.
struct UnknownIfcType {
    std::string name;
    std::uint32_t id = 0;

    friend bool operator==(const UnknownIfcType& a, const UnknownIfcType& b) noexcept {
        return a.id == b.id && a.name == b.name;
    }
};

} // namespace schema

using schema::UnknownIfcType;

// The constant tables of one enumeration (engine/core/src/generated/type_tables.hpp).
struct TypeTables;

// The type id of a name: the CRC-32 (ISO-HDLC, as zlib's crc32) of its bytes; 0 for "".
std::uint32_t type_id(std::string_view name) noexcept;

namespace detail {

inline constexpr std::uint16_t NO_TYPE = 0xFFFF;

// The variant whose upper-case name is exactly `text`, or NO_TYPE.
std::uint16_t find_canonical(const TypeTables& tables, std::string_view text) noexcept;
// The variant whose upper-case name equals `text` upper-cased, or NO_TYPE; allocates nothing.
std::uint16_t find_any_case(const TypeTables& tables, std::string_view text) noexcept;
// The record of a name no table holds; null stands for the empty name (id 0).
std::unique_ptr<UnknownIfcType> make_unknown(std::string_view text);
const UnknownIfcType& empty_unknown() noexcept;

std::string_view upper_name(const TypeTables& tables, std::uint16_t number) noexcept;
std::uint32_t id_at(const TypeTables& tables, std::uint16_t number) noexcept;
std::uint16_t parent_at(const TypeTables& tables, std::uint16_t number) noexcept;
bool abstract_at(const TypeTables& tables, std::uint16_t number) noexcept;
std::span<const std::string_view> attribute_names_at(const TypeTables& tables,
                                                     std::uint16_t number) noexcept;
std::span<const std::uint8_t> attribute_flags_at(const TypeTables& tables,
                                                 std::uint16_t number) noexcept;

} // namespace detail

// `Derived` is the enumeration's own class, `VariantT` its generated `Variant` (the named types
// followed by `Unknown`) and `TABLES` its generated tables. Named values own nothing; an
// `Unknown` value owns its record (absent for the empty name, so a moved-from value is the
// empty `Unknown`).
template <class Derived, class VariantT, const TypeTables& TABLES>
class BasicIfcType {
public:
    using Variant = VariantT;
    static constexpr std::uint16_t UNKNOWN_NUMBER = static_cast<std::uint16_t>(Variant::Unknown);

    // `Variant::Unknown` gives the `Unknown` of the empty name, which `from_str("")` also gives.
    constexpr BasicIfcType(Variant variant) noexcept
        : number_(static_cast<std::uint16_t>(variant)) {}
    BasicIfcType(const BasicIfcType& other)
        : number_(other.number_),
          unknown_(other.unknown_ ? std::make_unique<UnknownIfcType>(*other.unknown_) : nullptr) {}
    BasicIfcType(BasicIfcType&&) noexcept = default;
    BasicIfcType& operator=(const BasicIfcType& other) {
        if (this != &other) *this = BasicIfcType(other);
        return *this;
    }
    BasicIfcType& operator=(BasicIfcType&&) noexcept = default;
    ~BasicIfcType() = default;

    // The type a text names, in any letter case (full Unicode upper-casing); `Unknown` of the
    // upper-cased text otherwise. Allocates only for an `Unknown` result.
    static Derived from_str(std::string_view text) {
        const std::uint16_t number = detail::find_any_case(TABLES, text);
        if (number != detail::NO_TYPE) return Derived(static_cast<Variant>(number));
        Derived out(Variant::Unknown);
        static_cast<BasicIfcType&>(out).unknown_ = detail::make_unknown(text);
        return out;
    }

    // The named type whose upper-case name is exactly `text`; never `Unknown`.
    static std::optional<Derived> from_canonical_name(std::string_view text) noexcept {
        const std::uint16_t number = detail::find_canonical(TABLES, text);
        if (number == detail::NO_TYPE) return std::nullopt;
        return Derived(static_cast<Variant>(number));
    }

    // An `Unknown` holding exactly this record, even one naming a declared type (such a value
    // still equals no named variant).
    static Derived from_unknown(UnknownIfcType record) {
        Derived out(Variant::Unknown);
        if (!record.name.empty() || record.id != 0)
            static_cast<BasicIfcType&>(out).unknown_ =
                std::make_unique<UnknownIfcType>(std::move(record));
        return out;
    }

    Variant variant() const noexcept { return static_cast<Variant>(number_); }
    bool is_unknown() const noexcept { return number_ == UNKNOWN_NUMBER; }
    // The record of an `Unknown` value; null for a named one.
    const UnknownIfcType* unknown() const noexcept {
        if (!is_unknown()) return nullptr;
        return unknown_ ? unknown_.get() : &detail::empty_unknown();
    }

    // The upper-case name ("IFCWALL"); for `Unknown`, its name.
    std::string_view as_str() const noexcept {
        return is_unknown() ? std::string_view(unknown()->name)
                            : detail::upper_name(TABLES, number_);
    }
    std::optional<std::string_view> known_as_str() const noexcept {
        if (is_unknown()) return std::nullopt;
        return detail::upper_name(TABLES, number_);
    }
    // The CRC-32 of the upper-case name.
    std::uint32_t id() const noexcept {
        return is_unknown() ? unknown()->id : detail::id_at(TABLES, number_);
    }

    // The direct supertype in this enumeration's tree; none for a root and for `Unknown`.
    std::optional<Derived> parent() const noexcept {
        if (is_unknown()) return std::nullopt;
        const std::uint16_t p = detail::parent_at(TABLES, number_);
        if (p == detail::NO_TYPE) return std::nullopt;
        return Derived(static_cast<Variant>(p));
    }
    bool is_abstract() const noexcept {
        return !is_unknown() && detail::abstract_at(TABLES, number_);
    }

    // The attribute names of the type's records, slot by slot, and one flag byte per slot.
    std::span<const std::string_view> attribute_names() const noexcept {
        if (is_unknown()) return {};
        return detail::attribute_names_at(TABLES, number_);
    }
    std::span<const std::uint8_t> attribute_flags() const noexcept {
        if (is_unknown()) return {};
        return detail::attribute_flags_at(TABLES, number_);
    }

    // Consistent with equality: the variant and, for `Unknown`, the name then the id.
    std::size_t hash() const noexcept {
        std::size_t h = number_;
        if (is_unknown()) {
            const UnknownIfcType& u = *unknown();
            h = h * 0x9E3779B97F4A7C15ull ^ std::hash<std::string_view>{}(u.name);
            h = h * 0x9E3779B97F4A7C15ull ^ u.id;
        }
        return h;
    }

    // Named types are equal when they are the same variant; `Unknown` values when their ids
    // and then their names are equal. A named type never equals an `Unknown`.
    friend bool operator==(const BasicIfcType& a, const BasicIfcType& b) noexcept {
        if (a.number_ != b.number_) return false;
        return !a.is_unknown() || *a.unknown() == *b.unknown();
    }

protected:
    std::uint16_t number_;
    std::unique_ptr<UnknownIfcType> unknown_;
};

} // namespace tessik::core::generated
