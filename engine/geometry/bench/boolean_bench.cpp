// boolean: one exact boolean of two closed OFF meshes through the mesh bridge, or a host minus
// every OFF mesh of a folder at once. kernel-boolean: the same figures for a 16-sided cylinder
// through a box and for a host of about 2,000 triangles minus 50 box cutters.
#include "bench_registry.hpp"
#include "bench_shapes.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/arrangement/boolean.hpp"
#include "kernel/exact_number.hpp"
#include "kernel/mesh_bridge.hpp"
#include "kernel/rational.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

namespace kernel = tessik::geometry::kernel;
namespace bench = tessik::bench::shapes;
namespace bridge = tessik::geometry::kernel::mesh_bridge;
using kernel::Point3;
using kernel::Soup;
using tessik::geometry::Mesh;

// An OFF file's faces, fanned from their first corner.
bool read_off(const std::string& path, Soup& out) {
    std::string text;
    if (!tessik::bench::read_whole_file(path, text)) return false;
    std::istringstream in(text);
    std::string magic;
    std::size_t nv = 0, nf = 0, ne = 0;
    // The three counts must follow the keyword OFF as plain tokens. The third one, ne, is read
    // only to move past it and is not used again.
    if (!(in >> magic >> nv >> nf >> ne) || magic != "OFF") {
        std::fprintf(stderr, "%s: not an OFF file\n", path.c_str());
        return false;
    }
    std::vector<Point3> v(nv);
    // Vertices are read before the faces because each face index is checked against nv and then
    // looked up in this table.
    for (Point3& p : v)
        if (!(in >> p[0] >> p[1] >> p[2])) {
            std::fprintf(stderr, "%s: short vertex list\n", path.c_str());
            return false;
        }
    for (std::size_t f = 0; f < nf; ++f) {
        std::size_t n = 0;
        // A face needs three corners to give a triangle, so a smaller count ends the read. Faces
        // appended before that stay in out, and the callers drop the soup when false comes back.
        if (!(in >> n) || n < 3) {
            std::fprintf(stderr, "%s: bad face %zu\n", path.c_str(), f);
            return false;
        }
        std::vector<std::size_t> idx(n);
        // Each index is checked before the fan below uses it to look up a vertex. With nv = 8 the
        // valid indices are 0 to 7.
        for (std::size_t& i : idx)
            if (!(in >> i) || i >= nv) {
                std::fprintf(stderr, "%s: bad index in face %zu\n", path.c_str(), f);
                return false;
            }
        // A face of n corners gives n - 2 triangles that keep its winding. A quad 0 1 2 3 becomes
        // (0, 1, 2) and (0, 2, 3), and a triangle passes through as it is.
        for (std::size_t k = 1; k + 1 < n; ++k)
            out.push_back({v[idx[0]], v[idx[k]], v[idx[k + 1]]});
    }
    return true;
}

// Writes a soup without joining equal corners: each triangle gets three vertex lines of its own,
// so the vertex count is three times the face count.
bool write_off(const std::string& path, const Soup& soup) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "%s: cannot write\n", path.c_str());
        return false;
    }
    std::fprintf(f, "OFF\n%zu %zu 0\n", 3 * soup.size(), soup.size());
    // Seventeen significant digits let a double be read back to the same value, so the written
    // result keeps its exact coordinates.
    for (const auto& t : soup)
        for (const Point3& p : t) std::fprintf(f, "%.17g %.17g %.17g\n", p[0], p[1], p[2]);
    for (std::size_t i = 0; i < soup.size(); ++i)
        std::fprintf(f, "3 %zu %zu %zu\n", 3 * i, 3 * i + 1, 3 * i + 2);
    // Buffered output may reach the disk only at the close, so a late write error shows up in the
    // result of fclose.
    return std::fclose(f) == 0;
}

// Sums the signed determinant of each triangle's corners, which is six times the volume of its
// tetrahedron with the origin. The sum is exact, so triangle order cannot change it, and rounding
// happens only at the end. A unit cube with a corner at the origin, wound outward, has six
// triangles that give 1 and six that give 0: 6 / 6 = 1. An empty soup gives 0.
double exact_volume(const Soup& soup) {
    kernel::ExactRational sum(0.0);
    for (const auto& t : soup)
        sum += kernel::rational::det3(kernel::rational::vec(t[0]), kernel::rational::vec(t[1]),
                                      kernel::rational::vec(t[2]));
    return kernel::nearest_double(sum) / 6.0;
}

// The common form into which run_once brings the different result types of the bridge, so that
// measure can print them all alike. By default it is empty, not conforming and not refused.
struct Outcome {
    Soup tris;
    bool conforming = false;
    bool refused = false;
};

// The operation through the mesh bridge, the budget begun as the clipping service does.
Outcome run_once(const Mesh& a, std::span<const Mesh> b, const std::string& op) {
    Outcome out;
    // b must hold at least one mesh. Union and intersection read only b[0], and an op that is
    // neither of the two is taken as a difference, so run_files checks the name beforehand.
    if (op == "union") {
        const bridge::UnionResult r = bridge::union_with_conformity(a, b[0]);
        out = {bridge::mesh_to_tris(r.mesh), r.conforming, r.refused};
    } else if (op == "intersection") {
        bridge::IntersectionResult r = bridge::intersection_checked(a, b[0]);
        // This result already carries triangles, so they are moved out rather than converted from
        // a mesh. Conforming here just means that the operation was not refused.
        out = {std::move(r.tris), !r.refused, r.refused};
    } else if (b.size() == 1) {
        kernel::budget::begin();
        const bridge::SubtractResult r = bridge::subtract_with_change(a, b[0], true);
        out = {bridge::mesh_to_tris(r.mesh), r.conforming, r.refused};
    } else {
        kernel::budget::begin();
        const bridge::SubtractManyResult r =
            bridge::subtract_many_with_conformity(a, b, true, true);
        // Only Failed counts as a refusal. The triangles come from the new mesh when the host
        // changed, or from unchanged_host when that is set; if neither applies, tris stays empty.
        out.refused = r.outcome == bridge::ManyOutcome::Failed;
        out.conforming = r.conforming;
        if (r.outcome == bridge::ManyOutcome::Changed) out.tris = bridge::mesh_to_tris(r.mesh);
        if (r.unchanged_host) out.tris = bridge::mesh_to_tris(*r.unchanged_host);
    }
    return out;
}

// Runs `repeat` times and prints the figures of the last run with the median time.
int measure(const std::string& prefix, const Mesh& a, std::span<const Mesh> b,
            const std::string& op, int repeat, const std::string& out_path) {
    // repeat must be at least 1, because the median below reads an element of this list. run_files
    // clamps its value, and the samples pass 11 and 3.
    std::vector<double> seconds;
    Outcome r;
    for (int i = 0; i < repeat; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // The timed span covers the operation and the conversion of its result to triangles. The
        // volume, the edge check and the file output come after the loop and do not count.
        r = run_once(a, b, op);
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::ranges::sort(seconds);
    const char* yes_no[] = {"no", "yes"};
    std::printf("%striangles: %zu\n", prefix.c_str(), r.tris.size());
    std::printf("%svolume: %.12g\n", prefix.c_str(), exact_volume(r.tris));
    std::printf("%sclosed: %s\n", prefix.c_str(),
                yes_no[kernel::arrangement::boolean::edges_balanced(r.tris)]);
    std::printf("%sconforming: %s\n", prefix.c_str(), yes_no[r.conforming]);
    std::printf("%srefused: %s\n", prefix.c_str(), yes_no[r.refused]);
    // After the sort the middle element is the median: index 5 of 11 runs. With an even number it
    // is the upper of the two middle times, such as index 2 of 4.
    std::printf("%sseconds: %.6f\n", prefix.c_str(), seconds[seconds.size() / 2]);
    // Only a failed write makes the return value nonzero. A refused operation is reported in the
    // printed figures and still returns 0.
    if (!out_path.empty() && !write_off(out_path, r.tris)) return 1;
    return 0;
}

Mesh mesh_of(const Soup& s) {
    return bridge::tris_to_mesh_impl(s, false);
}

int run_files(std::span<const std::string> args) {
    std::vector<std::string> files;
    std::string op = "difference", out_path, cutters;
    int repeat = 1;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option in last place has no value and falls through to the file names. "A.off B.off
        // --op" therefore counts as three files and gets the usage text.
        const bool has_value = i + 1 < args.size();
        if (a == "--op" && has_value) {
            op = args[++i];
        } else if (a == "--repeat" && has_value) {
            // atoi gives 0 for text that is not a number, and the clamp turns that into one run.
            repeat = std::max(1, std::atoi(args[++i].c_str()));
        } else if (a == "--out" && has_value) {
            out_path = args[++i];
        } else if (a == "--cutters" && has_value) {
            cutters = args[++i];
        } else {
            files.push_back(a);
        }
    }
    const bool ops_ok = op == "difference" || op == "union" || op == "intersection";
    // Without a cutter folder exactly two files are needed, with one exactly the host. A folder
    // goes only with difference, since the other operations take a single second mesh.
    if (!ops_ok || files.empty() || (cutters.empty() ? files.size() != 2 : files.size() != 1) ||
        (!cutters.empty() && op != "difference")) {
        std::fprintf(stderr, "usage: tessik-bench boolean A.off B.off --op "
                             "difference|union|intersection [--repeat N] [--out R.off]\n"
                             "       tessik-bench boolean A.off --cutters DIR [--repeat N] "
                             "[--out R.off]\n");
        return 2;
    }
    Soup a;
    if (!read_off(files[0], a)) return 1;
    std::vector<Mesh> b;
    if (cutters.empty()) {
        Soup s;
        if (!read_off(files[1], s)) return 1;
        b.push_back(mesh_of(s));
    } else {
        std::vector<std::filesystem::path> paths;
        std::error_code ec;
        // With the error code, a folder that cannot be opened gives an empty range instead of an
        // exception, so the test of ec has to follow the loop.
        for (const auto& e : std::filesystem::directory_iterator(cutters, ec))
            if (e.path().extension() == ".off") paths.push_back(e.path());
        if (ec) {
            std::fprintf(stderr, "%s: %s\n", cutters.c_str(), ec.message().c_str());
            return 1;
        }
        // Directory order is unspecified. Sorting gives the cutters the same order each time,
        // which keeps runs comparable.
        std::ranges::sort(paths);
        for (const auto& p : paths) {
            Soup s;
            if (!read_off(p.string(), s)) return 1;
            b.push_back(mesh_of(s));
        }
        if (b.empty()) {
            std::fprintf(stderr, "%s: no OFF files\n", cutters.c_str());
            return 1;
        }
        std::printf("cutters: %zu\n", b.size());
    }
    // A folder with one OFF file gives a list of one, so run_once takes its two-mesh difference
    // for it and not the batch one.
    return measure("", mesh_of(a), b, op, repeat, out_path);
}

int run_samples(std::span<const std::string> args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: tessik-bench kernel-boolean\n");
        return 2;
    }
    const Mesh box = mesh_of(bench::subdivided_box({-1, -1, -0.5}, {1, 1, 0.5}, 1));
    const Mesh cyl = mesh_of(bench::cylinder(16, 0.5, 1.0, 2));
    const Mesh one[] = {cyl};
    // The results are joined with |=, so a nonzero code from one case is kept while the later
    // cases still run.
    int rc = measure("cylinder_difference_", box, one, "difference", 11, "");
    rc |= measure("cylinder_union_", box, one, "union", 11, "");
    rc |= measure("cylinder_intersection_", box, one, "intersection", 11, "");

    const Soup host = bench::subdivided_box({0, 0, 0}, {10, 10, 10}, 13);
    std::vector<Mesh> cutters;
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 5; ++j) {
            // The 50 cutters stay apart and inside the host's 0 to 10 outline. In x they run from
            // 0.5 to 9.05 + 0.55 = 9.6 with gaps of 0.4, in y from 0.7 to 8.3 + 0.6 = 8.9 with
            // gaps of 1.3. In z they reach from -1 to 11, past both host faces, so each one cuts a
            // through hole and no end cap lies in a host face.
            const double x = 0.5 + i * 0.95, y = 0.7 + j * 1.9;
            cutters.push_back(
                mesh_of(bench::subdivided_box({x, y, -1}, {x + 0.55, y + 0.6, 11}, 1)));
        }
    std::printf("host_input_triangles: %zu\n", host.size());
    std::printf("host_cutters: %zu\n", cutters.size());
    rc |= measure("host_", mesh_of(host), cutters, "difference", 3, "");
    return rc;
}

const tessik::bench::BenchRegistration
    files_registration("boolean",
                       "A.off B.off --op difference|union|intersection [--repeat N] [--out R.off]",
                       run_files);
const tessik::bench::BenchRegistration samples_registration("kernel-boolean", "", run_samples);

} // namespace
