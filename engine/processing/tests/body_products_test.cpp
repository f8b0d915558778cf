// No product with a body is lost without a word: on a few small sample models, every product
// whose shape holds a body representation is either meshed or listed among the unmeshed
// products with a reason. The body products are found by a reader of the records here, apart
// from the engine's own representation choice, so a product the pipeline forgets to schedule
// shows up too. Skipped when ../shared/ifc is absent.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "processing_test_support.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik::processing;
using tessik::processing::test::RecordingSink;

// One record as raw text: `type` is upper-cased without spaces, strings in `attributes` keep their
// quotes, `$` stays `$`, and a nested list is a single attribute such as (#11,#10). An empty
// argument list gives one empty attribute.
struct Record {
    std::string type;
    std::vector<std::string> attributes;
};

// The end of the quoted string starting at `at` (its closing quote); '' is a quote inside.
std::size_t string_end(std::string_view text, std::size_t at) {
    // For 'it''s' with `at` 0, the quote at 3 is followed by another, so both are skipped and the
    // result is 6. An unclosed string gives text.size(), which also ends the caller's scan.
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] != '\'') continue;
        if (i + 1 < text.size() && text[i + 1] == '\'') {
            ++i;
            continue;
        }
        return i;
    }
    return text.size();
}

// The top-level attributes of every `#id=TYPE(...)` record of the DATA section.
std::map<std::uint32_t, Record> read_records(std::string_view bytes) {
    std::map<std::uint32_t, Record> out;
    std::size_t at = bytes.find("DATA;");
    while (at != std::string_view::npos && (at = bytes.find('#', at)) != std::string_view::npos) {
        std::size_t i = at + 1;
        std::uint32_t id = 0;
        while (i < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[i])))
            id = id * 10 + std::uint32_t(bytes[i++] - '0');
        while (i < bytes.size() && bytes[i] == ' ') ++i;
        // A `#` that does not open an `#id=` record is passed over. `i` is already beyond `at`, so
        // the search moves forward.
        if (i == at + 1 || i >= bytes.size() || bytes[i] != '=') {
            at = i;
            continue;
        }
        const std::size_t open = bytes.find('(', i);
        if (open == std::string_view::npos) break;
        Record record;
        for (std::size_t k = i + 1; k < open; ++k)
            if (bytes[k] != ' ') record.type += char(std::toupper(bytes[k]));
        int depth = 1;
        std::string current;
        std::size_t k = open + 1;
        for (; k < bytes.size() && depth > 0; ++k) {
            const char c = bytes[k];
            // Quoted text is copied whole, so commas, parentheses and `#` inside it do not count
            // as structure and its spaces survive. `k` stops on the closing quote and the loop's
            // increment steps over it.
            if (c == '\'') {
                const std::size_t end = string_end(bytes, k);
                current.append(bytes.substr(k, end + 1 - k));
                k = end;
                continue;
            }
            if (c == '(') ++depth;
            // The record's own closing parenthesis leaves the loop before it is appended; an inner
            // one falls through and stays in the text. In ($,$,(#11,#10)) the last comma is at
            // depth 2, so the result is three attributes: $, $ and (#11,#10).
            if (c == ')' && --depth == 0) break;
            if (c == ',' && depth == 1) {
                record.attributes.push_back(std::move(current));
                current.clear();
            } else if (c != ' ' && c != '\n' && c != '\r') {
                current += c;
            }
        }
        // No comma follows the last attribute, so it is stored after the loop.
        record.attributes.push_back(std::move(current));
        out[id] = std::move(record);
        // The search resumes at the end of this record, so the references among its attributes are
        // not tried as records. If an id repeats, the later record has replaced the earlier one.
        at = k;
    }
    return out;
}

// Accepts text that starts with `#`, so #306 gives 306, while `$` and a list such as (#10) give
// nothing.
std::optional<std::uint32_t> reference(const std::string& text) {
    if (text.size() < 2 || text[0] != '#') return std::nullopt;
    return std::uint32_t(std::stoul(text.substr(1)));
}

// Collects the number after each `#`, at any nesting depth and in text order: (#11,#10) gives {11,
// 10}.
std::vector<std::uint32_t> references(const std::string& text) {
    std::vector<std::uint32_t> out;
    for (std::size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at + 1))
        out.push_back(std::uint32_t(std::stoul(text.substr(at + 1))));
    return out;
}

// Removes the outer quotes only; a doubled quote inside stays doubled. `$` gives nullopt but ''
// gives an empty string, so `is_body` can tell an unset identifier from an empty one.
std::optional<std::string> quoted(const std::string& text) {
    if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') return std::nullopt;
    return text.substr(1, text.size() - 2);
}

// A shape representation identified as the body, or typed as a solid, surface or mapped
// representation when it carries no identifier.
bool is_body(const std::map<std::uint32_t, Record>& records, std::uint32_t id) {
    static const std::set<std::string> BODY_TYPES = {"CSG",
                                                     "Body",
                                                     "Brep",
                                                     "Clipping",
                                                     "Surface3D",
                                                     "SweptSolid",
                                                     "SolidModel",
                                                     "Tessellation",
                                                     "SurfaceModel",
                                                     "AdvancedBrep",
                                                     "AdvancedSweptSolid",
                                                     "MappedRepresentation"};
    const auto it = records.find(id);
    if (it == records.end() || it->second.type != "IFCSHAPEREPRESENTATION") return false;
    const auto& a = it->second.attributes;
    if (a.size() < 4) return false;
    // A quoted identifier decides alone, in any letter case: 'BODY' passes, while 'Axis' fails
    // even beside the type 'Brep'. The type is consulted only without one, and its case must
    // match.
    if (const auto identifier = quoted(a[1])) {
        std::string lower;
        for (char c : *identifier) lower += char(std::tolower(static_cast<unsigned char>(c)));
        return lower == "body";
    }
    const auto type = quoted(a[2]);
    return type && BODY_TYPES.contains(*type);
}

// Express id to GlobalId of every product whose shape has a body representation.
std::map<std::uint32_t, std::string> body_products(const std::string& bytes) {
    const auto records = read_records(bytes);
    std::map<std::uint32_t, std::string> out;
    for (const auto& [id, record] : records) {
        // Attribute 6 is where a product refers to its shape; a type object keeps its
        // representation maps there. Other long records also pass this test and drop out below
        // unless that attribute refers to a shape.
        if (record.attributes.size() < 7 || record.type.ends_with("TYPE")) continue;
        const auto shape = reference(record.attributes[6]);
        if (!shape) continue;
        const auto s = records.find(*shape);
        // IFC2X3 exports name the then concrete IfcProductRepresentation.
        if (s == records.end() ||
            (s->second.type != "IFCPRODUCTDEFINITIONSHAPE" &&
             s->second.type != "IFCPRODUCTREPRESENTATION") ||
            s->second.attributes.size() < 3)
            continue;
        for (std::uint32_t rep : references(s->second.attributes[2])) {
            if (!is_body(records, rep)) continue;
            // One body is enough, so the scan of representations stops here. A product whose first
            // attribute is not a quoted string is still kept, with an empty GlobalId.
            out[id] = quoted(record.attributes[0]).value_or("");
            break;
        }
    }
    return out;
}

// Wall 40 is found through its second representation, #10, and slab 42 through the type 'Brep'
// without an identifier. Wall 41 has only an axis and slab 43 no shape, so both must be absent.
// The name 'it''s' puts a doubled quote ahead of wall 40's shape reference.
TEST(BodyProductsReader, FindsBodiesByIdentifierOrTypeOnly) {
    const std::string bytes = test::ifc_file(
        "#10=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#20));\n"
        "#11=IFCSHAPEREPRESENTATION(#5,'Axis','Curve2D',(#21));\n"
        "#12=IFCSHAPEREPRESENTATION(#5,$,'Brep',(#22));\n"
        "#30=IFCPRODUCTDEFINITIONSHAPE($,$,(#11,#10));\n"
        "#31=IFCPRODUCTDEFINITIONSHAPE($,$,(#11));\n#32=IFCPRODUCTDEFINITIONSHAPE($,$,(#12));\n"
        "#40=IFCWALL('a',$,'it''s',$,$,#306,#30,$,$);\n#41=IFCWALL('b',$,$,$,$,#306,#31,$,$);\n"
        "#42=IFCSLAB('c',$,$,$,$,#306,#32,$,$);\n#43=IFCSLAB('d',$,$,$,$,#306,$,$,$);\n");
    EXPECT_EQ(body_products(bytes), (std::map<std::uint32_t, std::string>{{40, "a"}, {42, "c"}}));
}

struct Sample {
    const char* path;
    // Every body product is meshed, none only explained.
    bool all_meshed;
};

// Paths are relative to the shared model directory. With `all_meshed` true, a listed reason does
// not excuse a missing mesh; false would accept either.
const Sample SAMPLES[] = {
    {"real-models/IfcOpenHouse_IFC4.ifc", true},
    {"real-models/ISSUE_044_test_IFCCOMPOSITEPROFILEDEF.ifc", true},
    {"real-models/Sample_entities.ifc", true},
    // Trimming angles in degrees with a factor written to nine digits.
    {"geometry-cases/mapped_circle.ifc", true},
    {"geometry-cases/1077--wall--missingSubtraction--augmented.ifc", true},
    {"geometry-cases/474--walls--missing-subtractions--1--augmented.ifc", true},
    {"geometry-cases/539--rotated-studs--minimal-reproducible--augmented.ifc", true},
    {"geometry-cases/trimmed_polyline.ifc", true},
    // IFC2X3: every product's shape is an IfcProductRepresentation.
    {"geometry-cases/acad2010_objects.ifc", true},
    {"geometry-cases/IfcEllipseProfileDef.ifc", true},
    {"geometry-cases/IfcTrapeziumProfileDef.ifc", true},
    {"samples-ifc4x3/slab-openings.ifc", true},
    {"samples-ifc4x3/mapped-shape-with-transformation.ifc", true},
    {"samples-ifc4x3/curve-parameters-in-degrees.ifc", true},
};

TEST(BodyProducts, EveryBodyProductIsMeshedOrHasAReason) {
    TESSIK_REQUIRE_SHARED_IFC();
    for (const Sample& sample : SAMPLES) {
        SCOPED_TRACE(sample.path);
        const auto path = tessik::test::shared_ifc_dir() / sample.path;
        // An absent file fails the test, but the loop goes on so that the other samples are still
        // checked.
        if (!std::filesystem::exists(path)) {
            ADD_FAILURE() << "missing sample";
            continue;
        }
        const std::string bytes = tessik::test::read_file(path);
        const auto bodies = body_products(bytes);
        // Without this, a reader that found nothing would let the loop over `bodies` pass with no
        // check made.
        ASSERT_FALSE(bodies.empty());
        RecordingSink sink;
        const ProcessingResult result = process(bytes, ProcessingRequest{}, sink);
        std::set<std::uint32_t> meshed, explained;
        for (const MeshData& mesh : sink.meshes) meshed.insert(mesh.express_id);
        // Diagnostics can be absent; `explained` then stays empty and each unmeshed body product
        // counts as lost.
        if (result.stats.diagnostics)
            for (const auto& product : result.stats.diagnostics->unmeshed_products) {
                EXPECT_FALSE(product.reason.empty()) << "#" << product.express_id;
                explained.insert(product.express_id);
            }
        for (const auto& [id, global_id] : bodies) {
            // One mesh settles a product, even if some of its items failed. Only products with
            // none reach the two expectations, and one that also lacks a reason fails both when
            // `all_meshed` is set.
            if (meshed.contains(id)) continue;
            EXPECT_TRUE(explained.contains(id)) << "#" << id << " " << global_id << " is lost";
            EXPECT_FALSE(sample.all_meshed) << "#" << id << " " << global_id << " is not meshed";
        }
    }
}

} // namespace
