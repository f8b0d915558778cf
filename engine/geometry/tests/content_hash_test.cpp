// Content signatures ignore express ids but nothing else of a record's text, follow references
// outside strings only, survive cycles, oversized references and deep nesting, and sign faceted
// B-reps from their loops; the local content cache keeps one copy of identical meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tessik/geometry/router/content_hash.hpp"
#include "tessik/geometry/router/router.hpp"

namespace {

namespace ch = tessik::geometry::router::content_hash;
using tessik::geometry::GeometryRouter;
using tessik::geometry::mesh::Mesh;

std::string file_of(const std::string& data) {
    return "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n" + data +
           "ENDSEC;\nEND-ISO-10303-21;\n";
}

struct Signer {
    std::string file;
    tessik::core::EntityDecoder decoder;
    ch::SignatureMemo memo;
    std::uint64_t drops = 0;
    explicit Signer(const std::string& data) : file(file_of(data)), decoder(file) {
        decoder.build_index();
    }
    ch::Signature sig(std::uint32_t id, bool shortcut_disabled = false) {
        return ch::sig_entity(decoder, id, memo, 0, drops, shortcut_disabled);
    }
};

TEST(ContentHash, SignaturesIgnoreIdsButNotText) {
    struct Case {
        const char* what;
        std::string data;
        bool equal; // #10 against #20
    };
    const Case cases[] = {
        {"same point text",
         "#10=IFCCARTESIANPOINT((1.,2.,3.));\n#20=IFCCARTESIANPOINT((1.,2.,3.));\n", true},
        {"number formatting counts",
         "#10=IFCCARTESIANPOINT((1.,2.,3.));\n#20=IFCCARTESIANPOINT((1.0,2.,3.));\n", false},
        {"identical profiles under other ids",
         "#10=IFCEXTRUDEDAREASOLID(#11,$,$,3.);\n#11=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,1.,2.);\n"
         "#20=IFCEXTRUDEDAREASOLID(#21,$,$,3.);\n#21=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,1.,2.);\n",
         true},
        {"different profiles",
         "#10=IFCEXTRUDEDAREASOLID(#11,$,$,3.);\n#11=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,1.,2.);\n"
         "#20=IFCEXTRUDEDAREASOLID(#21,$,$,3.);\n#21=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,1.,5.);\n",
         false},
        // A "#" inside a string is text, so the ids written there count.
        {"reference inside a string", "#10=IFCLABEL('#11');\n#20=IFCLABEL('#21');\n", false},
        // The quote after \S\ does not end the string, so the ids after it are text too.
        {"escaped quote inside a string",
         "#10=IFCLABEL('a\\S\\'#11');\n#20=IFCLABEL('a\\S\\'#21');\n", false},
    };
    for (const Case& c : cases) {
        Signer s(c.data);
        EXPECT_EQ(s.sig(10) == s.sig(20), c.equal) << c.what;
    }
}

TEST(ContentHash, CyclesOversizedReferencesAndDepth) {
    {
        Signer s("#10=IFCLABEL(#10);\n");
        const ch::Signature self = s.sig(10);
        EXPECT_NE(self, ch::IN_PROGRESS);
        // Same text with the in-progress marker folded in place of the reference.
        Signer other("#10=IFCLABEL(#99);\n#99=IFCLABEL(#99);\n");
        EXPECT_EQ(other.sig(99), self);
    }
    {
        Signer s("#10=IFCLABEL(#99999999999);\n#20=IFCLABEL(#77);\n");
        const ch::Signature big = s.sig(10);
        EXPECT_EQ(s.drops, 1u);
        // A missing entity signs as the missing-entity signature, as an oversized one does.
        EXPECT_EQ(big, s.sig(20));
    }
    {
        // A chain of 300 references: deterministic, and different from a shorter chain.
        std::string data;
        for (int i = 1; i <= 300; ++i)
            data += "#" + std::to_string(i) + "=IFCLABEL(#" + std::to_string(i + 1) + ");\n";
        data += "#301=IFCCARTESIANPOINT((0.,0.,0.));\n";
        Signer a(data), b(data);
        EXPECT_EQ(a.sig(1), b.sig(1));
        EXPECT_NE(a.sig(1), a.sig(2));
    }
}

// Records without references are signed from their text wherever they are met and kept out of
// the memo; the records that reference them are memoised with the same signature as when signed
// alone.
TEST(ContentHash, RecordsWithoutReferencesStayOutOfTheMemo) {
    std::string data = "#10=IFCPOLYLINE((";
    for (int i = 0; i < 300; ++i) data += (i ? ",#" : "#") + std::to_string(100 + i % 150);
    data += "));\n#11=IFCLABEL(#10);\n";
    for (int i = 0; i < 150; ++i)
        data += "#" + std::to_string(100 + i) + "=IFCCARTESIANPOINT((" + std::to_string(i) +
                ".,0.));\n";
    data += "#400=IFCCARTESIANPOINT((7.,0.));\n";
    Signer s(data);
    const ch::Signature label = s.sig(11);
    EXPECT_EQ(s.memo.size(), 2u);
    EXPECT_TRUE(s.memo.contains(10));
    EXPECT_TRUE(s.memo.contains(11));
    // A point signs alike under its own id and another, in and out of the polyline.
    EXPECT_EQ(s.sig(107), s.sig(400));
    EXPECT_EQ(s.memo.size(), 2u);
    Signer fresh(data);
    EXPECT_EQ(fresh.sig(107), s.sig(107));
    EXPECT_EQ(fresh.sig(10), s.memo.at(10));
    EXPECT_EQ(fresh.sig(11), label);
    EXPECT_NE(s.sig(107), s.sig(108));
}

const std::string BREP =
    "#10=IFCFACETEDBREP(#11);\n#11=IFCCLOSEDSHELL((#12));\n#12=IFCFACE((#13));\n"
    "#13=IFCFACEOUTERBOUND(#14,.T.);\n#14=IFCPOLYLOOP((#15,#16,#17));\n"
    "#15=IFCCARTESIANPOINT((0.,0.,0.));\n#16=IFCCARTESIANPOINT((1.,0.,0.));\n"
    "#17=IFCCARTESIANPOINT((0.,1.,0.));\n";

TEST(ContentHash, FacetedBrepSignatures) {
    // The same loop written with other number formatting signs alike through the loop shortcut.
    const std::string other =
        "#20=IFCFACETEDBREP(#21);\n#21=IFCCLOSEDSHELL((#22));\n#22=IFCFACE((#23));\n"
        "#23=IFCFACEOUTERBOUND(#24,.T.);\n#24=IFCPOLYLOOP((#25,#26,#27));\n"
        "#25=IFCCARTESIANPOINT((0.0,0.,0.));\n#26=IFCCARTESIANPOINT((1.0,0.,0.));\n"
        "#27=IFCCARTESIANPOINT((0.,1.0,0.));\n";
    Signer s(BREP + other);
    ASSERT_TRUE(ch::try_faceted_brep_signature(s.decoder, 10).has_value());
    EXPECT_EQ(s.sig(10), *ch::try_faceted_brep_signature(s.decoder, 10));
    EXPECT_EQ(s.sig(10), s.sig(20));
    Signer plain(BREP + other);
    EXPECT_NE(plain.sig(10, true), plain.sig(20, true));
    EXPECT_EQ(ch::faceted_brep_face_count(s.decoder, 10),
              (std::pair<bool, std::uint64_t>{true, 1}));

    struct Case {
        const char* what;
        std::string data;
    };
    const Case refused[] = {
        {"face without bounds", "#10=IFCFACETEDBREP(#11);\n#11=IFCCLOSEDSHELL((#12));\n"
                                "#12=IFCFACE(());\n"},
        {"edge loop", "#10=IFCFACETEDBREP(#11);\n#11=IFCCLOSEDSHELL((#12));\n#12=IFCFACE((#13));\n"
                      "#13=IFCFACEOUTERBOUND(#14,.T.);\n#14=IFCEDGELOOP((#15));\n"
                      "#15=IFCORIENTEDEDGE(*,*,#16,.T.);\n"},
        {"missing shell", "#10=IFCFACETEDBREP(#11);\n"},
    };
    for (const Case& c : refused) {
        Signer r(c.data);
        EXPECT_FALSE(ch::try_faceted_brep_signature(r.decoder, 10).has_value()) << c.what;
    }
    Signer missing("#10=IFCFACETEDBREP(#11);\n");
    EXPECT_EQ(ch::faceted_brep_face_count(missing.decoder, 10),
              (std::pair<bool, std::uint64_t>{false, 0}));
}

// The faceted B-rep shortcut reads the record's keyword as the record writes it: any letter
// case, blanks and comments (a "(" inside one included) around it; no other type qualifies.
TEST(ContentHash, FacetedBrepKeywordAsTheRecordWritesIt) {
    const struct {
        const char* record;
        bool brep;
    } cases[] = {
        {"#10=IFCFACETEDBREP(#11);", true},
        {"#10=ifcFacetedBrep(#11);", true},
        {"#10 = IFCFACETEDBREP  (#11);", true},
        {"#10=IFCFACETEDBREP/* a ( b */(#11);", true},
        {"#10=/* IFCWALL( */IFCFACETEDBREP(#11);", true},
        {"#10=IFCFACETEDBREPWITHVOIDS(#11,(#12));", false},
        {"#10=XIFCFACETEDBREP(#11);", false},
        {"#10=IFCCLOSEDSHELL((#11));", false},
        {"#10=IFCLABEL('IFCFACETEDBREP(');", false},
    };
    for (const auto& c : cases) {
        Signer s(std::string(c.record) + "\n");
        EXPECT_EQ(ch::record_is_faceted_brep(s.decoder, 10), c.brep) << c.record;
    }
}

TEST(ContentHash, FirstReferenceAndItemKey) {
    EXPECT_EQ(ch::parse_first_ref("#1=IFCFACETEDBREP(#42);"), 42u);
    EXPECT_EQ(ch::parse_first_ref("#1=IFCFACETEDBREP(#42,$);"), 42u);
    EXPECT_EQ(ch::parse_first_ref("#1=IFCFACETEDBREP($);"), std::nullopt);
    const ch::Signature sig{1, 2};
    const auto k = ch::key_with_params(sig, 0, 1.0, {0, 0, 0});
    EXPECT_EQ(k, ch::key_with_params(sig, 0, 1.0, {0, 0, 0}));
    EXPECT_NE(k, ch::key_with_params(sig, 1, 1.0, {0, 0, 0}));
    EXPECT_NE(k, ch::key_with_params(sig, 0, 0.001, {0, 0, 0}));
    EXPECT_NE(k, ch::key_with_params(sig, 0, 1.0, {0, 0, 1}));
    // fold_bytes counts the length, so a zero byte is not the empty string.
    const std::uint8_t zero[1] = {0};
    EXPECT_NE(ch::fold_bytes({}, std::span<const std::uint8_t>{}), ch::fold_bytes({}, zero));
}

TEST(ContentHash, LocalCacheKeepsOneCopyOfEqualMeshes) {
    GeometryRouter router = GeometryRouter::with_scale(1.0);
    Mesh a;
    a.positions.assign(300, 1.0f);
    a.indices = {0, 1, 2};
    Mesh b = a;
    b.positions[1] = 2.0f; // index 1 is not sampled (stride 2): same hash, told apart by equality
    const auto first = router.get_or_cache_by_hash(Mesh(a));
    EXPECT_EQ(router.get_or_cache_by_hash(Mesh(a)), first);
    const auto other = router.get_or_cache_by_hash(Mesh(b));
    EXPECT_NE(other, first);
    EXPECT_EQ(other->positions[1], 2.0f);
    EXPECT_EQ(router.get_or_cache_by_hash(Mesh(a)), first); // the entry stayed

    Mesh nan_pos = a;
    nan_pos.positions[0] = std::numeric_limits<float>::quiet_NaN();
    const auto np = router.get_or_cache_by_hash(Mesh(nan_pos));
    EXPECT_EQ(router.get_or_cache_by_hash(Mesh(nan_pos)), np); // positions compare as bits
    Mesh nan_origin = a;
    nan_origin.indices = {2, 1, 0};
    nan_origin.origin[0] = std::numeric_limits<double>::quiet_NaN();
    const auto no = router.get_or_cache_by_hash(Mesh(nan_origin));
    EXPECT_NE(router.get_or_cache_by_hash(Mesh(nan_origin)), no); // origins compare as numbers
}

} // namespace
