/*
 * Plans copy-on-write edits: the edited property becomes a copy under a new id, and the owner's
 * slot is pointed at that copy while other users keep the original. resolve filters the mutations
 * through candidate_of, then assigns ids and redirects slots in mutation order, moving next_free
 * forward for the caller. Nothing is written here; the caller applies the returned copies and
 * owner edits.
 */
#include "step_cow.hpp"

#include <tuple>

#include "step_slot.hpp"

namespace tessik::exporter::step_cow {

namespace {

std::optional<Candidate> candidate_of(const step::CopyOnWriteMutation& m, std::string_view source,
                                      const step_index::RecordIndex& index,
                                      const core::IdSet& keep) {
    if (index.order.empty() || keep.empty() || !keep.contains(m.owner)) return std::nullopt;
    if (!step_slot::is_acceptable_edit_value(m.value)) return std::nullopt;
    auto property = index.record(source, m.property);
    if (!property) return std::nullopt;
    if (!step_text::attribute_of(step_text::utf8_lossy(*property), m.property_attribute))
        return std::nullopt;
    auto owner = index.record(source, m.owner);
    if (!owner) return std::nullopt;
    auto slot = step_text::attribute_of(step_text::utf8_lossy(*owner), m.owner_attribute);
    // Replacing the reference by itself changes nothing; it only tests whether the owner's slot
    // refers to the property at all.
    if (!slot || !step_text::substitute_ref_in_attr(*slot, m.property, m.property))
        return std::nullopt;
    return Candidate{m, std::move(*slot)};
}

} // namespace

Resolution resolve(const std::vector<step::CopyOnWriteMutation>& mutations, std::string_view source,
                   const step_index::RecordIndex& index, const core::IdSet& keep,
                   const AttributeEditTable& attribute_edits,
                   std::optional<std::uint32_t>& next_free) {
    Resolution out;
    std::vector<Candidate> candidates;
    for (const auto& m : mutations) {
        if (auto c = candidate_of(m, source, index, keep))
            candidates.push_back(std::move(*c));
        else
            ++out.skipped;
    }
    // Collected before any copy is made, so whether an owner counts as copied does not depend on
    // the order of the mutations.
    core::IdSet copied;
    for (const Candidate& c : candidates) copied.insert(c.mutation.property);

    // (property, owner, owner slot) -> position in `out.copies`.
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::size_t>, std::size_t> made;
    for (const Candidate& c : candidates) {
        const auto& m = c.mutation;
        // An owner that is itself being copied keeps pointing where it did.
        if (copied.contains(m.owner)) {
            ++out.skipped;
            continue;
        }
        const auto key = std::tuple{m.property, m.owner, m.owner_attribute};
        // A second edit through the same owner slot joins the existing copy and uses no new id.
        if (auto found = made.find(key); found != made.end()) {
            out.copies[found->second].edits[m.property_attribute] = m.value;
            continue;
        }
        if (!next_free) {
            ++out.skipped;
            continue;
        }
        // A redirect planned earlier comes first, then an attribute edit, then the source text.
        // For a slot (#5,#6), copying #5 as #20 gives (#20,#6); copying #6 as #21 must start from
        // that to reach (#20,#21), or the first redirect would be lost.
        std::string_view base = c.owner_slot;
        const auto owner_it = out.owner_edits.find(m.owner);
        const std::string* earlier = nullptr;
        if (owner_it != out.owner_edits.end())
            if (auto e = owner_it->second.find(m.owner_attribute); e != owner_it->second.end())
                earlier = &e->second;
        if (!earlier)
            if (auto t = attribute_edits.find(m.owner); t != attribute_edits.end())
                if (auto e = t->second.find(m.owner_attribute); e != t->second.end())
                    earlier = &e->second;
        if (earlier) base = *earlier;
        const std::uint32_t id = *next_free;
        auto redirected = step_text::substitute_ref_in_attr(base, m.property, id);
        // An attribute edit may have removed the reference. The id is not used up, since next_free
        // moves only below.
        if (!redirected) {
            ++out.skipped;
            continue;
        }
        next_free = id == UINT32_MAX ? std::nullopt : std::optional<std::uint32_t>(id + 1);
        // Stores a position, not a pointer, because the vector may move as it grows; it must be
        // taken before the push_back.
        made.emplace(key, out.copies.size());
        out.copies.push_back(Copy{id, m.property, {{m.property_attribute, m.value}}});
        out.owner_edits[m.owner][m.owner_attribute] = std::move(*redirected);
    }
    return out;
}

} // namespace tessik::exporter::step_cow
