// Every planar face of the sample models' faceted B-reps and polygonal face sets, and every
// polyline profile of their extruded solids, triangulates or fails with a triangulation error.
// The loops are read straight from the file text by a small record reader of this test.
#include "test_support.hpp"
#include "triangulation.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <optional>
#include <unordered_map>

#include "sample_zip.hpp"

using namespace tessik::geometry;

namespace {

// One parameter of a record: a number, a reference, a list (also the argument list of a typed
// value such as IFCLINEINDEX((1,2))), or anything else.
struct Param {
    // Strings, enumerations, $ and * all stay Other with no value. They still take a place in the
    // list, because attributes are read by position.
    enum Kind { Number, Ref, List, Other } kind = Other;
    double number = 0.0;
    std::uint32_t ref = 0;
    std::vector<Param> items;
};

// The type is the keyword exactly as written, and the comparisons below expect upper case. Both
// members own their data, so a record outlives the text it was read from.
struct Record {
    std::string type;
    std::vector<Param> args;
};

// A single cursor, pos_, is shared by all the helpers, and each leaves it just behind what it
// consumed. The reader holds only a view, so the text must live until records() returns.
class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    std::unordered_map<std::uint32_t, Record> records() {
        std::unordered_map<std::uint32_t, Record> out;
        const auto data = s_.find("DATA;");
        // Starts behind the five characters of the marker, so the header is not read; a text
        // without the marker is read from its beginning.
        pos_ = data == std::string_view::npos ? 0 : data + 5;
        while (pos_ < s_.size()) {
            skip_space();
            if (pos_ >= s_.size() || s_[pos_] != '#') {
                // Lines such as ENDSEC; have no '#' and are passed over up to their semicolon.
                skip_record();
                continue;
            }
            ++pos_;
            // Ids go through a double, which holds every 32-bit integer exactly.
            const auto id = number_token();
            skip_space();
            if (pos_ >= s_.size() || s_[pos_] != '=') {
                skip_record();
                continue;
            }
            ++pos_;
            skip_space();
            Record r;
            // A complex instance has '(' here instead of a keyword, so its type is empty and
            // matches none of the types looked for.
            r.type = word();
            skip_space();
            if (pos_ < s_.size() && s_[pos_] == '(') r.args = list();
            // When an id occurs twice, the later record replaces the earlier one.
            if (id) out[static_cast<std::uint32_t>(*id)] = std::move(r);
            // Moves past the semicolon wherever list() stopped, so one malformed record does not
            // spoil the next.
            skip_record();
        }
        return out;
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;

    void skip_space() {
        while (pos_ < s_.size() && (std::isspace(static_cast<unsigned char>(s_[pos_])) != 0))
            ++pos_;
    }
    void skip_string() {
        ++pos_;
        while (pos_ < s_.size()) {
            if (s_[pos_] == '\'') {
                // A doubled quote is an escaped quote inside the string. In 'it''s' the pair is
                // jumped over, and the string ends at the last quote.
                if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '\'') {
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                return;
            }
            ++pos_;
        }
    }
    void skip_record() {
        while (pos_ < s_.size() && s_[pos_] != ';') {
            // Strings are skipped whole, because a semicolon inside a name must not end the
            // record.
            if (s_[pos_] == '\'')
                skip_string();
            else
                ++pos_;
        }
        // At the end of the text this leaves the cursor one past the size, so every read has to be
        // guarded by a less-than or greater-or-equal test, not by equality.
        ++pos_;
    }
    std::string word() {
        const auto b = pos_;
        while (pos_ < s_.size() &&
               (std::isalnum(static_cast<unsigned char>(s_[pos_])) != 0 || s_[pos_] == '_'))
            ++pos_;
        return std::string(s_.substr(b, pos_ - b));
    }
    std::optional<double> number_token() {
        const auto b = pos_;
        while (pos_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) != 0 ||
                                    std::strchr("+-.eE", s_[pos_]) != nullptr))
            ++pos_;
        const std::string t(s_.substr(b, pos_ - b));
        if (t.empty()) return std::nullopt;
        char* end = nullptr;
        const double v = std::strtod(t.c_str(), &end);
        // An unmoved end pointer means that nothing was converted, for example for a lone sign;
        // without this test it would read as zero.
        if (end == t.c_str()) return std::nullopt;
        return v;
    }
    // Expects the cursor on '(' and calls itself for nested lists. The text (#5,.T.,(1.,2.)) gives
    // a reference to 5, an Other and a list of two numbers.
    std::vector<Param> list() {
        std::vector<Param> items;
        ++pos_; // '('
        while (pos_ < s_.size()) {
            skip_space();
            if (pos_ >= s_.size()) break;
            const char c = s_[pos_];
            if (c == ')') {
                ++pos_;
                break;
            }
            if (c == ',') {
                ++pos_;
                continue;
            }
            // A semicolon ends a list whose closing bracket is missing. It is not consumed, so
            // that skip_record() still finds the end of this record.
            if (c == ';') break;
            Param p;
            if (c == '(') {
                p.kind = Param::List;
                p.items = list();
            } else if (c == '#') {
                ++pos_;
                p.kind = Param::Ref;
                p.ref = static_cast<std::uint32_t>(number_token().value_or(0));
            } else if (c == '\'') {
                skip_string();
            } else if (c == '.') {
                ++pos_;
                while (pos_ < s_.size() && s_[pos_] != '.' && s_[pos_] != ';') ++pos_;
                ++pos_;
            } else if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
                // The keyword of a typed value is dropped and only its arguments are kept:
                // IFCLINEINDEX((1,2)) becomes a list whose one item is the list 1, 2. A word
                // without brackets stays Other.
                word();
                skip_space();
                if (pos_ < s_.size() && s_[pos_] == '(') {
                    p.kind = Param::List;
                    p.items = list();
                }
            } else if (c == '$' || c == '*') {
                ++pos_;
            } else if (auto v = number_token()) {
                p.kind = Param::Number;
                p.number = *v;
            } else {
                // Steps over a character that starts no known parameter; without this the cursor
                // would stand still and the loop would not end.
                ++pos_;
            }
            items.push_back(std::move(p));
        }
        return items;
    }
};

using Records = std::unordered_map<std::uint32_t, Record>;

// Returns null for anything but a reference, for an unknown id and for a type that differs;
// without a type any record will do. The pointer leads into the map, which is not changed after
// reading.
const Record* find(const Records& r, const Param& p, const char* type = nullptr) {
    if (p.kind != Param::Ref) return nullptr;
    const auto it = r.find(p.ref);
    if (it == r.end() || (type != nullptr && it->second.type != type)) return nullptr;
    return &it->second;
}

// Needs at least two values and reads no more than three, so 2D and 3D points share it. Anything
// but a number among those values rejects the point.
std::optional<Vec3d> coordinates(const Param& list) {
    if (list.kind != Param::List || list.items.size() < 2) return std::nullopt;
    Vec3d v;
    double* out[3] = {&v.x, &v.y, &v.z};
    for (std::size_t i = 0; i < list.items.size() && i < 3; ++i) {
        if (list.items[i].kind != Param::Number) return std::nullopt;
        *out[i] = list.items[i].number;
    }
    return v;
}

std::optional<Vec3d> point(const Records& r, const Param& p) {
    const Record* rec = find(r, p, "IFCCARTESIANPOINT");
    if (rec == nullptr || rec->args.empty()) return std::nullopt;
    return coordinates(rec->args[0]);
}

// One unreadable point rejects the whole loop, since leaving out a corner would change the
// polygon. Loops of another type give no value either.
std::optional<std::vector<Vec3d>> poly_loop(const Records& r, const Param& p) {
    const Record* rec = find(r, p, "IFCPOLYLOOP");
    if (rec == nullptr || rec->args.empty() || rec->args[0].kind != Param::List)
        return std::nullopt;
    std::vector<Vec3d> out;
    for (const auto& ref : rec->args[0].items) {
        auto q = point(r, ref);
        if (!q) return std::nullopt;
        out.push_back(*q);
    }
    return out;
}

// Reads the rows of a point list record; a missing record or one without a list gives an empty
// vector, against which every index is out of range.
std::vector<Vec3d> point_list(const Records& r, const Param& p) {
    std::vector<Vec3d> out;
    const Record* rec = find(r, p);
    if (rec == nullptr || rec->args.empty() || rec->args[0].kind != Param::List) return out;
    for (const auto& c : rec->args[0].items)
        if (auto v = coordinates(c)) out.push_back(*v);
    return out;
}

// The points of a polyline or an indexed poly curve (arc points taken as polyline corners).
std::optional<std::vector<Vec2d>> curve(const Records& r, const Param& p) {
    const Record* rec = find(r, p);
    if (rec == nullptr || rec->args.empty()) return std::nullopt;
    std::vector<Vec2d> out;
    if (rec->type == "IFCPOLYLINE" && rec->args[0].kind == Param::List) {
        for (const auto& ref : rec->args[0].items) {
            auto q = point(r, ref);
            if (!q) return std::nullopt;
            out.push_back({q->x, q->y});
        }
        return out;
    }
    if (rec->type == "IFCINDEXEDPOLYCURVE") {
        const auto pts = point_list(r, rec->args[0]);
        // The order holds point numbers as the file counts them, from 1.
        std::vector<std::size_t> order;
        // Neighbouring segments share an end point, so a number equal to the last one is not added
        // again. Segments (1,2), (2,3,4), (4,1) give 1, 2, 3, 4, 1; the closing 1 stays because
        // its neighbour is 4.
        if (rec->args.size() > 1 && rec->args[1].kind == Param::List) {
            for (const auto& seg : rec->args[1].items)
                if (seg.kind == Param::List && !seg.items.empty() &&
                    seg.items[0].kind == Param::List)
                    for (const auto& i : seg.items[0].items)
                        if (i.kind == Param::Number &&
                            (order.empty() || order.back() != std::size_t(i.number)))
                            order.push_back(static_cast<std::size_t>(i.number));
        } else {
            // Without segments the points are joined in the order of the list.
            for (std::size_t i = 1; i <= pts.size(); ++i) order.push_back(i);
        }
        for (const std::size_t i : order) {
            // Zero has to be refused before the subtraction below, which would wrap around in an
            // unsigned type.
            if (i == 0 || i > pts.size()) return std::nullopt;
            out.push_back({pts[i - 1].x, pts[i - 1].y});
        }
        return out;
    }
    return std::nullopt;
}

// Every judged face is either triangulated or refused, so faces is the sum of the two. Faces that
// cannot be read are skipped before judging and appear in no count.
struct Tally {
    std::size_t faces = 0, triangulated = 0, refused = 0;
    std::map<std::string, std::size_t> messages;
};

// The index type is a parameter, so the same checks serve the face and the profile triangulation.
template <class Index>
void judge(const Result<std::vector<Index>>& result, std::size_t vertex_count, Tally& tally,
           const std::string& where) {
    ++tally.faces;
    if (result) {
        ++tally.triangulated;
        EXPECT_EQ(result->size() % 3, 0u) << where;
        for (const auto i : *result) {
            if (static_cast<std::size_t>(i) >= vertex_count) {
                // Reports a single failure per face and leaves the loop, so one bad face does not
                // flood the output.
                ADD_FAILURE() << where << ": index " << i << " beyond " << vertex_count;
                break;
            }
        }
        return;
    }
    ++tally.refused;
    // Refusing a face is accepted, but only with the triangulation error; any other kind fails the
    // test.
    EXPECT_TRUE(result.error().template is<Error::TriangulationFailed>())
        << where << ": " << result.error().message();
    std::string text = result.error().message();
    // Drops the part of the message from " is (" onwards, so that refusals with the same beginning
    // are counted together.
    if (const auto colon = text.find(" is ("); colon != std::string::npos) text.resize(colon);
    ++tally.messages[text];
}

void triangulate_file(const std::string& text, const std::string& name, Tally& tally) {
    const Records recs = Reader(text).records();
    // The map has no fixed order, so faces are visited in any sequence; the totals do not depend
    // on it, and messages name the record.
    for (const auto& [id, rec] : recs) {
        const std::string where = name + " #" + std::to_string(id);
        if ((rec.type == "IFCFACE" || rec.type == "IFCFACESURFACE") && !rec.args.empty() &&
            rec.args[0].kind == Param::List) {
            std::optional<std::vector<Vec3d>> outer;
            std::vector<std::vector<Vec3d>> holes;
            bool readable = true;
            for (const auto& b : rec.args[0].items) {
                const Record* bound = find(recs, b);
                // A bound that cannot be found is left out and the rest of the face is still
                // tried.
                if (bound == nullptr || bound->args.empty()) continue;
                auto loop = poly_loop(recs, bound->args[0]);
                if (!loop) {
                    readable = false; // an edge loop or vertex loop: not a planar polygon
                    break;
                }
                // Only the first outer bound becomes the outline; any other bound, a second outer
                // one included, is taken as a hole.
                if (bound->type == "IFCFACEOUTERBOUND" && !outer)
                    outer = std::move(*loop);
                else
                    holes.push_back(std::move(*loop));
            }
            if (!readable) continue;
            // If no bound is marked as outer, the first one read takes that part: plain bounds A
            // and B give the outline A and the hole B.
            if (!outer) {
                if (holes.empty()) continue;
                outer = std::move(holes.front());
                holes.erase(holes.begin());
            }
            // The upper limit for the indices. Holes with fewer than three points are expected to
            // add no vertices: an outline of 4 with holes of 4 and 2 points gives 8, so 7 is the
            // highest index allowed.
            std::size_t count = outer->size();
            for (const auto& h : holes)
                if (h.size() >= 3) count += h.size();
            judge(triangulation::triangulate_planar_face(*outer, holes), count, tally, where);
        } else if (rec.type == "IFCPOLYGONALFACESET" && rec.args.size() >= 3 &&
                   rec.args[2].kind == Param::List) {
            const auto pts = point_list(recs, rec.args[0]);
            // An optional index list between the faces and the points. With the list (5,6,7), a
            // face index of 2 selects entry 6, which is pts[5].
            std::vector<std::size_t> pn;
            if (rec.args.size() > 3 && rec.args[3].kind == Param::List)
                for (const auto& i : rec.args[3].items)
                    pn.push_back(static_cast<std::size_t>(i.number));
            auto lookup = [&](const Param& i) -> std::optional<Vec3d> {
                if (i.kind != Param::Number) return std::nullopt;
                std::size_t k = static_cast<std::size_t>(i.number);
                // An index outside the list turns into 0, which the next line refuses together
                // with those beyond the points.
                if (!pn.empty()) k = k >= 1 && k <= pn.size() ? pn[k - 1] : 0;
                if (k == 0 || k > pts.size()) return std::nullopt;
                return pts[k - 1];
            };
            auto ring = [&](const Param& list) -> std::optional<std::vector<Vec3d>> {
                if (list.kind != Param::List) return std::nullopt;
                std::vector<Vec3d> out;
                for (const auto& i : list.items) {
                    auto q = lookup(i);
                    if (!q) return std::nullopt; // an unusable index: the reader refuses the face
                    out.push_back(*q);
                }
                return out;
            };
            for (const auto& f : rec.args[2].items) {
                const Record* face = find(recs, f);
                if (face == nullptr || face->args.empty()) continue;
                auto outer = ring(face->args[0]);
                // A face with an unreadable outline is skipped, whereas an unreadable hole below
                // is left out and its face is still judged.
                if (!outer) continue;
                std::vector<std::vector<Vec3d>> holes;
                if (face->type == "IFCINDEXEDPOLYGONALFACEWITHVOIDS" && face->args.size() > 1 &&
                    face->args[1].kind == Param::List)
                    for (const auto& h : face->args[1].items)
                        if (auto hr = ring(h)) holes.push_back(std::move(*hr));
                std::size_t count = outer->size();
                // Same limit as for the faces above: short holes do not count.
                for (const auto& h : holes)
                    if (h.size() >= 3) count += h.size();
                judge(triangulation::triangulate_planar_face(*outer, holes), count, tally,
                      where + " face #" + std::to_string(f.ref));
            }
        } else if (rec.type == "IFCEXTRUDEDAREASOLID" && !rec.args.empty()) {
            const Record* profile = find(recs, rec.args[0]);
            // Three arguments are needed because the outer curve is read at position 2, counted
            // from zero; the holes at position 3 are optional.
            if (profile == nullptr || profile->args.size() < 3) continue;
            if (profile->type != "IFCARBITRARYCLOSEDPROFILEDEF" &&
                profile->type != "IFCARBITRARYPROFILEDEFWITHVOIDS")
                continue;
            auto outer = curve(recs, profile->args[2]);
            // Outlines made of other curve types, such as circles or composite curves, give no
            // value and are not judged.
            if (!outer) continue;
            std::vector<std::vector<Vec2d>> holes;
            if (profile->args.size() > 3 && profile->args[3].kind == Param::List)
                for (const auto& h : profile->args[3].items)
                    if (auto hc = curve(recs, h)) holes.push_back(std::move(*hc));
            std::size_t count = outer->size();
            for (const auto& h : holes)
                if (h.size() >= 3) count += h.size();
            // Profiles are flat already and go to the 2D triangulation directly, without the
            // planar face step.
            judge(triangulation::triangulate_polygon_with_holes(*outer, holes), count, tally,
                  where + " profile #" + std::to_string(profile->args[2].ref));
        }
    }
}

TEST(SampleModelFaces, EveryPlanarFaceTriangulatesOrFailsCleanly) {
    TESSIK_REQUIRE_SHARED_IFC();
    Tally tally;
    for (const char* folder : {"samples-ifc4x3", "real-models", "geometry-cases"})
        for (const auto& path : tessik::test::shared_ifc_files(folder))
            triangulate_file(tessik::test::read_file(path), path.filename().string(), tally);
#if TESSIK_TEST_ZLIB
    // A missing folder ends the loop at once instead of throwing.
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(tessik::test::shared_ifc_dir() / "ifczip", ec))
        for (const auto& [name, text] :
             tessik::test::zip_members(tessik::test::read_file(entry.path())))
            triangulate_file(text, entry.path().filename().string() + "/" + name, tally);
#endif
    std::cout << "faces: " << tally.faces << "\ntriangulated: " << tally.triangulated
              << "\nrefused: " << tally.refused << "\n";
    for (const auto& [text, n] : tally.messages) std::cout << "  " << n << " x " << text << "\n";
    // Refusals are printed but not limited here, as judge() has already checked their kind; this
    // line only makes sure that something was triangulated.
    EXPECT_GT(tally.triangulated, 0u);
}

} // namespace
