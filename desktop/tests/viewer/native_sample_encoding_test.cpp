// The vertex encodings on a real model: every batch the packing builds from the engine's meshes
// of a curved, finely tessellated beam is encoded, decoded as the shader decodes it, and each
// decoded position must lie within the encoder's bound of the one it stands for.
#include "models/ifc_engine/run.hpp"
#include "viewer/native_renderer/packing/packing.hpp"
#include "viewer/native_renderer/packing/vertex.hpp"
#include "viewer/native_vertex/native_vertex.hpp"
#include "../support/shared_paths.hpp"

#include <tessik/processing/processor.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quovix {
namespace {

namespace fs = std::filesystem;
namespace nr = native_renderer;

// Takes a sample file through processing, packing, encoding and decoding, and compares each
// decoded vertex with the packed one at the same index. The encoder runs twice on the same batch,
// once with its own choice of form and once held to the quantised one, so both decoding paths are
// covered. Without the sample file the test is skipped.
TEST(NativeSampleEncoding, EveryDecodedPositionOfACurvedBeamLiesWithinATenthOfAMillimetre) {
    const fs::path file = fs::path(tessik::test::paths::shared_ifc_dir) / "samples-ifc4x3" /
                          "beam-curved-i-shape-tessellated.ifc";
    if (!fs::exists(file)) GTEST_SKIP() << "no sample model " << file;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};

    std::vector<tessik::processing::MeshData> delivered;
    ifc_engine::run::Sink sink(
        [&](std::span<const tessik::processing::MeshData> batch, std::size_t, std::size_t) {
            delivered.insert(delivered.end(), batch.begin(), batch.end());
        });
    (void)tessik::processing::process(bytes, tessik::processing::ProcessingRequest{}, sink);
    ASSERT_FALSE(delivered.empty());

    std::vector<const tessik::processing::MeshData*> meshes;
    // Pointers into delivered are taken only after the last insert, since growing the vector would
    // move its elements.
    for (const auto& m : delivered) meshes.push_back(&m);
    std::optional<std::array<double, 3>> origin;
    auto batch = nr::packing::native_model_batch_in_frame(
        meshes, origin, nr::WorldFrame::identity(), [](std::uint32_t express) { return express; });
    ASSERT_TRUE(batch.has_value());
    // A batch of real size is required, so the comparison below cannot pass by having next to
    // nothing to compare.
    ASSERT_GT(batch->vertices.size(), 1000u);

    // The spans look into the index lists of batch, which therefore has to stay alive and
    // unchanged through both rounds.
    const std::vector<std::span<const std::uint32_t>> lists{batch->opaque_indices,
                                                            batch->transparent_indices};
    // The choice as made (the beam's shared positions make the dictionary win), then the
    // quantised form alone.
    for (const bool quantised_only : {false, true}) {
        SCOPED_TRACE(quantised_only ? "compact only" : "as chosen");
        // The override is global state. It is lifted right after the encoding and before the next
        // ASSERT, which may leave the test and would otherwise pass the override on to later
        // tests.
        nr::vertex::testing::override_switches(false, quantised_only);
        const auto encoded = nr::vertex::encoded_vertices(batch->vertices, lists, false, 1.0f);
        nr::vertex::testing::override_switches(std::nullopt, std::nullopt);
        ASSERT_TRUE(encoded.has_value()) << "the beam packs smaller than 24-byte records";
        EXPECT_EQ(encoded->packed.dictionary, !quantised_only);
        // The decoder is told the form by the type it receives: a dictionary needs just its
        // position table, the compact form also the number of its decode rows.
        const nr::vertex::CachedVertexEncoding stored =
            encoded->packed.dictionary
                ? nr::vertex::CachedVertexEncoding{nr::vertex::CachedDictionary{
                      encoded->packed.position_table}}
                : nr::vertex::CachedVertexEncoding{nr::vertex::CachedCompact{
                      encoded->packed.position_table, encoded->packed.decode_rows}};
        const auto decoded =
            nr::vertex::decode_cached_vertices(stored, encoded->bytes, batch->vertices.size());
        ASSERT_TRUE(decoded.has_value());
        ASSERT_EQ(decoded->size(), batch->vertices.size());

        double worst = 0.0;
        std::size_t others_changed = 0;
        for (std::size_t v = 0; v < decoded->size(); ++v) {
            const auto& want = batch->vertices[v];
            const auto& got = (*decoded)[v];
            double d2 = 0.0;
            for (int a = 0; a < 3; ++a) {
                // Both values become double before the subtraction, so the measured distance holds
                // next to no rounding of its own.
                const double d = double(got.position[a]) - double(want.position[a]);
                d2 += d * d;
            }
            worst = std::max(worst, std::sqrt(d2));
            // Everything but the position travels unchanged.
            if (got.color != want.color || got.normal != want.normal || got.slot != want.slot)
                ++others_changed;
        }
        EXPECT_EQ(others_changed, 0u);
        EXPECT_LE(worst, double(native_vertex::ERROR_LIMIT_METRES));
        // The encoder's own figure must hold too, not just the fixed limit. The 1e-12 leaves room
        // for rounding in the squares and the root.
        EXPECT_LE(worst, double(encoded->packed.max_error_metres) + 1e-12);
        if (quantised_only) {
            // Guards against an empty success: if every vertex were escaped, the small error would
            // say nothing about quantised positions.
            EXPECT_GT(encoded->packed.decode_rows, 0u);
            EXPECT_LT(encoded->packed.escaped, batch->vertices.size()) << "some vertices quantised";
        }
    }
}

} // namespace
} // namespace quovix
