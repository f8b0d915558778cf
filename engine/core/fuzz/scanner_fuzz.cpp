// Fuzz target of the entity scanner: any bytes must scan without a memory error, and every
// pass must keep the scanner's promises (ordered, disjoint spans that start with '#' and end
// with ';', a final end). The spans found are then indexed and looked up again.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tessik/core/columnar_index.hpp"
#include "tessik/core/dense_index.hpp"
#include "tessik/core/parser/scanner.hpp"

#include "fuzz_require.hpp"

namespace {

using namespace tessik::core;
using tessik::fuzz::require;

// The scanner is taken by value, so each call uses up its own pass. It must have been built over
// the same bytes, because spans are checked as offsets into them.
void scan_and_check(std::string_view bytes, parser::EntityScanner scanner) {
    std::vector<std::uint32_t> ids, starts, lengths;
    std::size_t last_end = 0;
    while (auto e = scanner.next_entity()) {
        // Ends are exclusive, so touching records pass: in "#1=A();#2=B();" the first span is 0 to
        // 7 and the second starts at 7.
        require(last_end <= e->start, "records in order without overlap");
        // Must precede the next check, which indexes the bytes at start and end - 1.
        require(e->start < e->end && e->end <= bytes.size(), "span inside the bytes");
        require(bytes[e->start] == '#' && bytes[e->end - 1] == ';', "span from '#' to ';'");
        last_end = e->end;
        ids.push_back(e->id);
        starts.push_back(static_cast<std::uint32_t>(e->start));
        lengths.push_back(static_cast<std::uint32_t>(e->end - e->start));
    }
    // Taken after the scan has ended and before the extra call, to show that the call moves
    // nothing.
    const std::size_t pos = scanner.position();
    const std::size_t noted = scanner.malformed_starts().size();
    require(!scanner.next_entity(), "the end is final");
    require(scanner.position() == pos && scanner.malformed_starts().size() == noted,
            "a call after the end changes nothing");

    auto index = ColumnarEntityIndex::from_columns(ids, starts, lengths);
    require(index.has_value(), "equal columns build");
    // Only presence is required: ids may repeat, and the index keeps the last record of an id, so
    // an earlier span need not come back.
    for (std::uint32_t id : ids) require(index->lookup(id).has_value(), "every id looks up");
    // Built from the index's columns, which are sorted and free of repeats, not from the scanned
    // ones. When no dense index comes back, there is nothing to compare.
    if (auto dense =
            DenseEntityIndex::try_from_columns(index->ids(), index->starts(), index->lengths()))
        for (std::uint32_t id : ids)
            require(dense->lookup(id) == index->lookup(id), "dense and columnar agree");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    scan_and_check(bytes, parser::EntityScanner(bytes));
    scan_and_check(bytes, parser::EntityScanner(bytes, 0));
    // Starting halfway can land inside a record: for 7 bytes the scan begins at 3.
    if (size > 0) scan_and_check(bytes, parser::EntityScanner(bytes, size / 2));
    (void)parser::lexical::close_step_record(bytes);
    require(parser::record_strings::resync_at_record_start(bytes.data(), size, 0) <= size,
            "resync stays inside the bytes");
    return 0;
}
