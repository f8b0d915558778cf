// Smoke program: reads one file and prints what the scanner finds in it. It is built for
// WebAssembly and natively from this one source, so the two builds can be compared line by
// line.
#include <cstdio>
#include <string>
#include <vector>

#include "tessik/core/columnar_index.hpp"
#include "tessik/core/parser/scanner.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tessik-smoke FILE\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::fprintf(stderr, "tessik-smoke: cannot open %s\n", argv[1]);
        return 1;
    }
    std::string bytes;
    static char buf[65536]; // not on the stack: the WebAssembly stack is small
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);

    tessik::core::parser::EntityScanner scanner(bytes);
    std::size_t records = 0;
    std::uint64_t id_sum = 0;
    std::vector<std::uint32_t> ids, starts, lengths;
    while (auto e = scanner.next_entity()) {
        ++records;
        id_sum += e->id;
        ids.push_back(e->id);
        starts.push_back(static_cast<std::uint32_t>(e->start));
        lengths.push_back(static_cast<std::uint32_t>(e->end - e->start));
    }
    auto index = tessik::core::ColumnarEntityIndex::from_columns(ids, starts, lengths);
    std::printf("bytes: %zu\n", bytes.size());
    std::printf("records: %zu\n", records);
    std::printf("id_sum: %llu\n", static_cast<unsigned long long>(id_sum));
    std::printf("distinct_ids: %zu\n", index ? index->size() : 0);
    std::printf("oversized: %zu\n", scanner.oversized_starts().size());
    std::printf("malformed: %zu\n", scanner.malformed_starts().size());
    return 0;
}
