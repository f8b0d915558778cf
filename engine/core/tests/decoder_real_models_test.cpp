/*
 * Runs the decoder over whole sample models instead of hand-written records. A scanner lists the
 * records of a file, and the tests decode them by id in strict mode, compare the plain reading of
 * lists with the packed one, and let eight threads decode the same bytes through shared indexes.
 * Lower bounds on the counts keep the sample tests from passing when hardly any data was found.
 */
#include "tessik/core/decoder.hpp"

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tessik/core/parser/scanner.hpp"
#include "tessik/core/parser/tokenizer.hpp"
#include "test_support.hpp"

using namespace tessik::core;

namespace {

// Every express id the scanner finds in the DATA section, in file order (repeats kept).
std::vector<std::uint32_t> scanned_ids(std::string_view bytes) {
    // An id that occurs twice in the file is listed twice, so callers may ask for the same id
    // again.
    std::vector<std::uint32_t> ids;
    parser::EntityScanner scanner(bytes);
    while (auto e = scanner.next_entity()) ids.push_back(e->id);
    return ids;
}

TEST(DecoderOnSampleModels, EveryIdDecodesUnderStrictAdmission) {
    TESSIK_REQUIRE_SHARED_IFC();
    std::size_t files = 0, decoded = 0;
    for (const char* folder : {"samples-ifc4x3", "real-models"}) {
        for (const auto& path : tessik::test::shared_ifc_files(folder)) {
            const std::string bytes = tessik::test::read_file(path);
            // Strict mode turns an out-of-range REAL in a geometry record into an error, so
            // decoding every id also shows that these samples hold none.
            EntityDecoder decoder = EntityDecoder(bytes).with_strict_reals();
            for (std::uint32_t id : scanned_ids(bytes)) {
                auto entity = decoder.decode_by_id(id);
                ASSERT_TRUE(entity.has_value())
                    << path.filename() << " #" << id << ": " << entity.error().message();
                ASSERT_EQ(entity->id, id);
                ++decoded;
            }
            EXPECT_EQ(decoder.refused_records(), 0u) << path.filename();
            ++files;
        }
    }
    // With empty folders the loops above would run zero times and succeed; these minimums turn
    // that into a failure.
    EXPECT_GT(files, 40u);
    EXPECT_GT(decoded, 50000u);
}

// The decoder's packed reading of long number lists gives every record of every sample the
// values of the plain reading, and packs the samples' point and index lists.
TEST(DecoderOnSampleModels, PackedListsDecodeAsTheBoxedOnes) {
    TESSIK_REQUIRE_SHARED_IFC();
    namespace tk = parser::tokenizer;
    std::size_t records = 0, packed_lists = 0;
    for (const char* folder : {"samples-ifc4x3", "real-models", "geometry-cases"}) {
        for (const auto& path : tessik::test::shared_ifc_files(folder)) {
            const std::string bytes = tessik::test::read_file(path);
            parser::EntityScanner scanner(bytes);
            while (auto e = scanner.next_entity()) {
                // The end offset is exclusive, so the length is end minus start.
                const std::string_view record =
                    std::string_view(bytes).substr(e->start, e->end - e->start);
                auto boxed = tk::parse_entity(record);
                auto packed = tk::parse_entity(record, {}, tk::ListForm::PackLongNumberLists);
                // Both readings must agree on whether the record parses at all. That also makes it
                // valid to read the packed result once the plain one is known to exist.
                ASSERT_EQ(packed.has_value(), boxed.has_value())
                    << path.filename() << " #" << e->id;
                if (!boxed) continue;
                // Fresh flags for each record, collected over all its attributes and compared
                // after the loop.
                bool boxed_flag = false, packed_flag = false;
                for (std::size_t i = 0; i < boxed->attributes.size(); ++i) {
                    const AttributeValue b =
                        AttributeValue::from_token_noting(boxed->attributes[i], boxed_flag);
                    const AttributeValue p =
                        AttributeValue::from_token_noting(packed->attributes[i], packed_flag);
                    ASSERT_EQ(p, b) << path.filename() << " #" << e->id << " attribute " << i;
                    // Counts attributes that are packed lists themselves; lists inside wrappers or
                    // other lists are compared above but not counted.
                    if (const auto* l = p.get_if<AttributeValue::List>(); l && l->packed())
                        ++packed_lists;
                }
                ASSERT_EQ(packed_flag, boxed_flag) << path.filename() << " #" << e->id;
                ++records;
            }
        }
    }
    EXPECT_GT(records, 50000u);
    // Equal values would prove little if packing never happened, so at least one packed list is
    // required.
    EXPECT_GT(packed_lists, 0u);
}

TEST(DecoderOnSampleModels, MissingIdInARealModel) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string bytes = tessik::test::read_file(tessik::test::shared_ifc_dir() /
                                                      "real-models/IfcOpenHouse_IFC4.ifc");
    // Makes sure that the file was read; with empty input the id would be missing for the wrong
    // reason.
    ASSERT_FALSE(bytes.empty());
    EntityDecoder decoder(bytes);
    auto missing = decoder.decode_by_id(99999);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "Parse error at position 0: Entity #99999 not found");
    EXPECT_EQ(decoder.schema_version(), SchemaVersion::Ifc4);
}

// What one worker saw: per id, the type name and the attribute count, plus the refused count.
struct WorkerView {
    std::vector<std::string> types;
    std::vector<std::size_t> attribute_counts;
    std::size_t errors = 0;
    std::size_t refused = 0;
    // Compares all four members, so two workers agree only if they saw the same types and counts
    // in the same order.
    bool operator==(const WorkerView&) const = default;
};

// Takes the decoder by value, so the worker owns it together with its cache, and what the threads
// share is the bytes and the index.
WorkerView decode_all(EntityDecoder decoder, const std::vector<std::uint32_t>& ids) {
    WorkerView view;
    // Twice: the second pass answers from the cache and must agree with the first.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::uint32_t id : ids) {
            auto entity = decoder.decode_by_id(id);
            // A failed decode adds no type and no count, so the vectors hold successful decodes
            // only.
            if (!entity) {
                ++view.errors;
                continue;
            }
            view.types.emplace_back(entity->ifc_type.as_str());
            view.attribute_counts.push_back(entity->attribute_count());
        }
    }
    view.refused = decoder.refused_records();
    return view;
}

TEST(DecoderConcurrency, EightThreadsOverSharedBytesAndIndexAgree) {
    std::string path = (tessik::test::core_fixtures_dir() / "small_house.ifc").string();
    const auto shared = tessik::test::shared_ifc_dir() / "real-models/IfcOpenHouse_IFC4.ifc";
    if (std::filesystem::exists(shared)) path = shared.string();
    const std::string bytes = tessik::test::read_file(path);
    ASSERT_FALSE(bytes.empty());

    // One index for all workers: the hash-map form for half of them, the columnar form for
    // the other half.
    auto map = std::make_shared<EntityIndexMap>();
    // Three parallel columns with one entry per scanned record; position i must describe the same
    // record in all three.
    std::vector<std::uint32_t> ids, starts, lengths;
    {
        parser::EntityScanner scanner(bytes);
        // Assigning through the map lets a later record with a repeated id replace the earlier
        // one. The columns below keep both.
        while (auto e = scanner.next_entity()) {
            (*map)[e->id] = EntitySpan{e->start, e->end};
            ids.push_back(e->id);
            starts.push_back(static_cast<std::uint32_t>(e->start));
            // The columnar form stores lengths, while the map above stores end offsets.
            lengths.push_back(static_cast<std::uint32_t>(e->end - e->start));
        }
    }
    // Shared as const, because the threads read the index at the same time without a lock.
    const std::shared_ptr<const EntityIndexMap> shared_map = map;
    const auto columnar = std::make_shared<const ColumnarEntityIndex>(
        ColumnarEntityIndex::from_unsorted(ids, starts, lengths));

    constexpr int THREADS = 8;
    // Sized before the threads start: each one writes its own element, and the vector never
    // reallocates under them.
    std::vector<WorkerView> views(THREADS);
    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; ++t) {
        // The worker number is captured by value because the loop changes it while the threads
        // run. The rest is captured by reference and outlives them, thanks to the joins below.
        workers.emplace_back([&, t] {
            EntityDecoder decoder = EntityDecoder::with_arc_index(bytes, shared_map);
            // Odd workers get the columnar index on top of the map, even ones keep the map alone.
            if (t % 2 == 1) decoder.set_columnar_index(columnar);
            views[t] = decode_all(std::move(decoder).with_strict_reals(), ids);
        });
    }
    // The results may be read only after all threads have been joined.
    for (auto& w : workers) w.join();

    EXPECT_EQ(views[0].errors, 0u);
    EXPECT_EQ(views[0].refused, 0u);
    // Two passes without errors give two entries for each listed id.
    EXPECT_EQ(views[0].types.size(), 2 * ids.size());
    // Worker 0 uses the map and worker 1 the columnar index, so equality here also shows that the
    // two index forms lead to the same records.
    for (int t = 1; t < THREADS; ++t) EXPECT_EQ(views[t], views[0]) << "thread " << t;
}

} // namespace
