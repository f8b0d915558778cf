// The void index: each host's openings from the IfcRelVoidsElement records, sorted, and handed
// down through IfcRelAggregates to every part of an aggregate host, at any depth.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ifc_model.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/geometry/void_index.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using List = std::vector<std::uint32_t>;

// The index of a model written as relation records only: `voids` as "host opening" pairs and
// `aggregates` as "parent (parts)" records.
VoidIndex index_of(const std::string& records) {
    // The spans below are read from this model's text and resolved with its decoder, so the model
    // has to live until the index is built.
    test::IfcModel m(records);
    std::vector<void_rels::RelationSpan> voids, aggregates;
    core::parser::EntityScanner scanner(m.text);
    // The scanner returns an empty value at the end of the text, which ends the loop. Records of
    // other kinds are passed over.
    while (const auto record = scanner.next_entity()) {
        const void_rels::RelationSpan span{record->start, record->id, record->end};
        if (record->keyword == "IFCRELVOIDSELEMENT") voids.push_back(span);
        if (record->keyword == "IFCRELAGGREGATES") aggregates.push_back(span);
    }
    return void_rels::resolve_void_index(voids, aggregates, m.decoder);
}

std::string voids(std::uint32_t id, const std::string& host, const std::string& opening) {
    // The host is the fifth attribute and the opening the sixth. Both are passed as text so that a
    // case can write "$" for a missing one.
    return "#" + std::to_string(id) + "=IFCRELVOIDSELEMENT('v',$,$,$," + host + "," + opening +
           ");\n";
}

std::string aggregates(std::uint32_t id, const std::string& parent, const std::string& parts) {
    return "#" + std::to_string(id) + "=IFCRELAGGREGATES('a',$,$,$," + parent + ",(" + parts +
           "));\n";
}

TEST(VoidIndex, OpeningsOfHostsAndTheirParts) {
    struct Case {
        const char* what;
        std::string records;
        std::vector<std::pair<std::uint32_t, List>> expected;
    };
    // Repeated relations on one host are kept, giving {30, 30}, but inheritance adds only what is
    // not there yet: #11 owns 30 and 29, receives 30 from #10 and ends with {29, 30}. The same
    // rule shows in the cycle, where #10 meets its own opening again through #11 and still lists
    // it once.
    const Case cases[] = {
        {"two openings, sorted whatever the file order",
         voids(1, "#10", "#31") + voids(2, "#10", "#30"),
         {{10, {30, 31}}}},
        {"a relation written twice lists its opening twice",
         voids(1, "#10", "#30") + voids(2, "#10", "#30"),
         {{10, {30, 30}}}},
        {"a roof's opening reaches both its slabs",
         voids(1, "#10", "#30") + aggregates(2, "#10", "#11,#12"),
         {{10, {30}}, {11, {30}}, {12, {30}}}},
        {"three levels down",
         voids(1, "#10", "#30") + aggregates(2, "#10", "#11") + aggregates(3, "#11", "#12"),
         {{10, {30}}, {11, {30}}, {12, {30}}}},
        {"a part keeps its own openings and gains the aggregate's once",
         voids(1, "#10", "#30") + voids(2, "#11", "#30") + voids(3, "#11", "#29") +
             aggregates(4, "#10", "#11"),
         {{10, {30}}, {11, {29, 30}}}},
        {"an aggregation cycle hands the opening down once",
         voids(1, "#10", "#30") + aggregates(2, "#10", "#11") + aggregates(3, "#11", "#10"),
         {{10, {30}}, {11, {30}}}},
        {"a relation without an opening is skipped", voids(1, "#10", "$"), {}},
    };
    for (const Case& c : cases) {
        const VoidIndex index = index_of(c.records);
        // The size check catches hosts that should not be in the index. For the case that expects
        // nothing it is the only check, as the loop below then has no pass.
        EXPECT_EQ(index.size(), c.expected.size()) << c.what;
        for (const auto& [host, openings] : c.expected) {
            const auto it = index.find(host);
            // This must stop the test, because the next line dereferences the iterator.
            ASSERT_NE(it, index.end()) << c.what << ": #" << host;
            // Vectors compare element by element, so this checks the order and the duplicates as
            // well as the members.
            EXPECT_EQ(it->second, openings) << c.what << ": #" << host;
        }
    }
}

} // namespace
