// The source bundle a decoder may hold and the decoder's cache revision: a decoder with a bundle
// takes a fresh process-wide revision at every revocation of its cache authority and stops the
// program once they are spent; one without takes revision 1; installing a columnar or dense index
// releases the bundle, whose styled-item slot a columnar decoder otherwise uses.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tessik/core/columnar_index.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/dense_index.hpp"

namespace {

using namespace tessik::core;
using Column = std::vector<std::uint32_t>;

const std::string BYTES = "DATA;\n#1=IFCWALL($);\n#7=IFCSLAB($);\nENDSEC;\n";

std::shared_ptr<const ColumnarEntityIndex> columnar() {
    return std::make_shared<const ColumnarEntityIndex>(
        *ColumnarEntityIndex::from_columns(Column{1, 7}, Column{6, 21}, Column{14, 14}));
}

TEST(SourceBundle, ADecoderWithoutABundleMovesToRevisionOne) {
    EntityDecoder decoder(BYTES);
    EXPECT_EQ(decoder.cache_revision(), 0u);
    EXPECT_FALSE(decoder.source_bundle());
    const auto recorded = decoder.execution_owner().cache_revision();
    decoder.revoke_cache_authority();
    EXPECT_EQ(decoder.cache_revision(), 1u);
    decoder.revoke_cache_authority();
    EXPECT_EQ(decoder.cache_revision(), 1u);
    // Each revocation is recorded on the execution owner.
    EXPECT_EQ(decoder.execution_owner().cache_revision(), recorded + 2);
}

TEST(SourceBundle, EveryRevocationWithABundleDrawsAFreshRevision) {
    const auto bundle = std::make_shared<SourceBundle>();
    EntityDecoder a(BYTES), b(BYTES);
    a.set_source_bundle(bundle);
    b.set_source_bundle(bundle);
    a.revoke_cache_authority();
    b.revoke_cache_authority();
    const auto first = a.cache_revision();
    EXPECT_GT(first, 0u);
    EXPECT_GT(b.cache_revision(), first) << "two decoders never share a revision";
    a.revoke_cache_authority();
    EXPECT_GT(a.cache_revision(), b.cache_revision());
    // Installing the point cache revokes the authority too.
    const auto before = a.cache_revision();
    a.set_point_cache({});
    EXPECT_GT(a.cache_revision(), before);
}

TEST(SourceBundle, InstallingAnIndexReleasesTheBundle) {
    const auto index = columnar();
    // Only the installation matters here, not what the ids name.
    const auto dense_columns =
        DenseEntityIndex::try_from_columns(Column{0, 1}, Column{6, 21}, Column{14, 14});
    ASSERT_TRUE(dense_columns);
    const auto dense = std::make_shared<const DenseEntityIndex>(*dense_columns);
    for (const bool as_dense : {false, true}) {
        SCOPED_TRACE(as_dense);
        const auto bundle = std::make_shared<SourceBundle>();
        EntityDecoder decoder(BYTES);
        decoder.set_source_bundle(bundle);
        EXPECT_EQ(bundle.use_count(), 2);
        if (as_dense)
            decoder.set_dense_index(dense);
        else
            decoder.set_columnar_index(index);
        EXPECT_FALSE(decoder.source_bundle());
        EXPECT_EQ(bundle.use_count(), 1) << "the decoder's share is released";
        // Released before the revocation: the decoder takes the revision of one without.
        EXPECT_EQ(decoder.cache_revision(), 1u);
    }
}

TEST(SourceBundle, AColumnarDecoderWithABundleUsesTheBundlesStyledItemSlot) {
    const auto index = columnar();
    const auto bundle = std::make_shared<SourceBundle>();
    EntityDecoder decoder(BYTES);
    decoder.set_columnar_index(index);
    EXPECT_EQ(&decoder.styled_item_cell(), &index->styled_items());
    decoder.set_source_bundle(bundle);
    EXPECT_EQ(&decoder.styled_item_cell(), &bundle->styled_items);
    // Over a map index the decoder keeps its own slot, bundle or not.
    EntityDecoder mapped(BYTES);
    mapped.build_index();
    const decoder::StyledItemCell* own = &mapped.styled_item_cell();
    mapped.set_source_bundle(bundle);
    EXPECT_EQ(&mapped.styled_item_cell(), own);
    EXPECT_NE(own, &bundle->styled_items);
}

TEST(SourceBundleDeathTest, SpentRevisionsStopTheProgram) {
    EXPECT_DEATH(
        {
            decoder::detail::set_next_cache_revision(std::numeric_limits<std::uint64_t>::max());
            EntityDecoder decoder(BYTES);
            decoder.set_source_bundle(std::make_shared<SourceBundle>());
            decoder.revoke_cache_authority();
        },
        "decoder cache revision exhausted");
}

} // namespace
