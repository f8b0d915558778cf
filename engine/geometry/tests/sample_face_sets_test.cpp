// Every triangulated and polygonal face set of the sample models meshes or fails with its error,
// the tessellated samples give the file's triangle counts, and the textured samples attach their
// textures. Skipped when ../shared/ifc is absent.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>

#include "ifc_model.hpp"
#include "processors/tessellated/polygonal.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/geometry/processors/tessellated/triangulated.hpp"
#include "tessik/geometry/processors/texture.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using namespace tessik::geometry::processors;

using tessik::test::keyword_is;

// The ASSERT macros return from this helper only, so after a failure the rest of this mesh is not
// checked but the caller goes on with the next one.
void expect_sound(const Mesh& mesh, const std::string& where) {
    EXPECT_EQ(mesh.indices.size() % 3, 0u) << where;
    // An index at or above the vertex count would point past the end of the positions.
    for (std::uint32_t i : mesh.indices) ASSERT_LT(i, mesh.vertex_count()) << where;
    for (float v : mesh.positions) ASSERT_TRUE(std::isfinite(v)) << where;
    for (float v : mesh.normals) ASSERT_TRUE(std::isfinite(v)) << where;
}

TEST(SampleFaceSets, EveryFaceSetMeshesOrFailsWithItsError) {
    TESSIK_REQUIRE_SHARED_IFC();
    std::size_t sets = 0, meshed = 0, failed = 0, triangles = 0;
    // One instance of each processor serves all files, so results must not depend on the face sets
    // processed before.
    TriangulatedFaceSetProcessor triangulated;
    PolygonalFaceSetProcessor polygonal;
    for (const char* folder : {"samples-ifc4x3", "real-models", "geometry-cases"}) {
        for (const auto& path : tessik::test::shared_ifc_files(folder)) {
            const std::string text = tessik::test::read_file(path);
            core::EntityDecoder decoder(text);
            core::parser::EntityScanner scanner(text);
            while (const auto record = scanner.next_entity()) {
                // Points at one of the two processors above and owns nothing; it stays null for
                // any record that is not a face set.
                router::processor::GeometryProcessor* p = nullptr;
                if (keyword_is(record->keyword, "IFCTRIANGULATEDFACESET") ||
                    keyword_is(record->keyword, "IFCTRIANGULATEDIRREGULARNETWORK"))
                    p = &triangulated;
                else if (keyword_is(record->keyword, "IFCPOLYGONALFACESET"))
                    p = &polygonal;
                if (!p) continue;
                ++sets;
                const std::string where =
                    path.filename().string() + " #" + std::to_string(record->id);
                // Decodes from the span the scanner has just found, so no lookup by id is needed.
                auto item = decoder.decode_at_with_id(record->id, record->start, record->end);
                if (!item) {
                    // An undecodable record still counts as failed, which keeps sets equal to
                    // meshed plus failed. It has no mesh to check and skips the shifted run.
                    ++failed;
                    continue;
                }
                const auto mesh =
                    p->process(*item, decoder, core::IfcSchema{}, TessellationQuality::Medium);
                if (mesh) {
                    ++meshed;
                    triangles += mesh->triangle_count();
                    expect_sound(*mesh, where);
                } else {
                    ++failed;
                    // A refusal is allowed, but it has to say why.
                    EXPECT_FALSE(mesh.error().message().empty()) << where;
                    std::cout << where << ": " << mesh.error().message() << "\n";
                }
                // The shifted path gives the same triangles.
                const auto shifted =
                    p->process_in_rtc_frame(*item, decoder, core::IfcSchema{},
                                            TessellationQuality::Medium, {1000.0, -2000.0, 5.0});
                // The result is nested: the outer optional tells whether the processor answers in
                // a shifted frame at all, the inner result whether it made a mesh. Both processors
                // must give the outer one, even for a face set that fails.
                ASSERT_TRUE(shifted.has_value());
                // Counts are compared only when both runs succeed; a failure in just one of them
                // is not reported here.
                if (mesh && *shifted) {
                    EXPECT_EQ((*shifted)->triangle_count(), mesh->triangle_count()) << where;
                    expect_sound(**shifted, where);
                }
            }
        }
    }
    std::cout << "face sets: " << sets << "\nmeshed: " << meshed << "\nfailed: " << failed
              << "\ntriangles: " << triangles << "\n";
    // Minimum counts guard against a run that finds few or no face sets and so checks nothing.
    EXPECT_GE(sets, 60u);
    EXPECT_GT(meshed, 50u);
}

TEST(SampleFaceSets, TessellatedSamplesGiveTheFilesTriangleCounts) {
    TESSIK_REQUIRE_SHARED_IFC();
    // Each case names a file, the record id of its face set and the triangle count expected from
    // it.
    const struct {
        const char* file;
        std::uint32_t id;
        std::size_t triangles;
    } cases[] = {
        {"column-straight-rectangle-tessellation.ifc", 288, 12},
        {"slab-tessellated-unique-vertices.ifc", 41, 20},
        {"triangulated-item.ifc", 1021, 12},
    };
    for (const auto& c : cases) {
        const std::string text =
            tessik::test::read_file(tessik::test::shared_ifc_dir() / "samples-ifc4x3" / c.file);
        core::EntityDecoder decoder(text);
        auto item = decoder.decode_by_id(c.id);
        ASSERT_TRUE(item) << c.file;
        TriangulatedFaceSetProcessor p;
        const auto mesh = p.process(*item, decoder, core::IfcSchema{}, TessellationQuality::Medium);
        ASSERT_TRUE(mesh) << c.file;
        EXPECT_EQ(mesh->triangle_count(), c.triangles) << c.file;
        expect_sound(*mesh, c.file);
    }
}

TEST(SampleFaceSets, TexturedSamplesAttachTheirTextures) {
    TESSIK_REQUIRE_SHARED_IFC();
    // The flag decoded selects which kind of source is expected; side is the width and height in
    // pixels and is not read for the image reference.
    const struct {
        const char* file;
        bool decoded;
        std::uint32_t side;
    } cases[] = {
        {"tessellation-with-blob-texture.ifc", true, 256},
        {"tessellation-with-pixel-texture.ifc", true, 256},
        {"tessellation-with-image-texture.ifc", false, 0},
    };
    for (const auto& c : cases) {
        const std::string text =
            tessik::test::read_file(tessik::test::shared_ifc_dir() / "samples-ifc4x3" / c.file);
        core::EntityDecoder decoder(text);
        const auto index = texture::build_texture_index(text, decoder);
        // The index is keyed by the id of the face set, so the key 48 found here is also the
        // record decoded further down.
        ASSERT_EQ(index.size(), 1u) << c.file;
        const auto it = index.find(48);
        ASSERT_NE(it, index.end()) << c.file;
        const texture::TextureAttachment attachment = it->second.attachment();
        EXPECT_EQ(attachment.texture_id, 57u);
        if (c.decoded) {
            // The source is a variant. get_if gives a pointer to the shared pointer, so both have
            // to be tested before the texture is read.
            const auto* tex =
                std::get_if<std::shared_ptr<const texture::MeshTexture>>(&attachment.source);
            ASSERT_TRUE(tex && *tex) << c.file;
            EXPECT_EQ((*tex)->width, c.side);
            EXPECT_EQ((*tex)->height, c.side);
            // Four bytes per pixel: 256 x 256 x 4 = 262144. The cast makes the multiplication run
            // in size_t.
            EXPECT_EQ((*tex)->pixels->size(), std::size_t(c.side) * c.side * 4);
        } else {
            // An image texture keeps the file's URL as a reference and carries no pixels.
            const auto* ref = std::get_if<texture::ImageReference>(&attachment.source);
            ASSERT_TRUE(ref) << c.file;
            EXPECT_EQ(ref->url, "texture.png");
        }
        auto item = decoder.decode_by_id(48);
        ASSERT_TRUE(item);
        const auto textured = TriangulatedFaceSetProcessor::process_with_texture_rebased(
            *item, decoder, it->second, std::nullopt);
        ASSERT_TRUE(textured) << c.file;
        EXPECT_GT(textured->mesh.triangle_count(), 0u);
        // Coordinates are stored flat as u and v for each vertex, so 10 vertices need 20 values.
        EXPECT_EQ(textured->texture_coords.size(), textured->mesh.vertex_count() * 2);
        // Zero is expected for all three files, the one with the image reference included.
        EXPECT_EQ(TriangulatedFaceSetProcessor::fabricated_uv_corners(*item, decoder, it->second),
                  0u)
            << c.file;
    }
}

} // namespace
