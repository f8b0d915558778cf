// tessik-bench element-session [PRODUCTS]: one element session per product of a generated file
// (each product two extruded boxes, every third one unstyled with two material colours), timed
// as the pipeline runs them: plain; with indexed colour maps in the model, so each product's
// representation is walked for per-face colours; and with appearance traces asked for.
#include "bench_registry.hpp"
// The benchmarks share one median timer.
#include "../../geometry/bench/median_time.hpp"

#include <cstdio>
#include <memory>
#include <string>

#include "execute.hpp"
#include "product_state.hpp"
#include "tessik/core/decoder.hpp"

namespace {

using namespace tessik;
using namespace tessik::processing;

// Builds a synthetic IFC4 file in memory, decodes its windows once and meshes them over and over
// under three set-ups, printing the median time of each. The generator and the runner share an
// unwritten id layout: product p owns the ids from 1000 + 20 * p, with its solids at offsets 3 and
// 8 and its window at 12. The runner computes those ids again to attach colours and to find the
// windows, so a change to the layout must be made in both. Mesh counts travel through one variable
// that every pass resets.
std::string generated_file(std::size_t products) {
    std::string data =
        "#1=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,0.0001,#3,$);\n"
        "#2=IFCCARTESIANPOINT((0.0,0.0,0.0));\n#3=IFCAXIS2PLACEMENT3D(#2,$,$);\n"
        "#5=IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#1,$,.MODEL_VIEW.,$);\n"
        "#6=IFCLOCALPLACEMENT($,#3);\n#7=IFCDIRECTION((0.0,0.0,1.0));\n";
    for (std::size_t p = 0; p < products; ++p) {
        // Product 1 starts at #1020, so its solids are #1023 and #1028 and its window #1032.
        // Offsets go no higher than 12, so a stride of 20 keeps products apart, and starting at
        // 1000 keeps them clear of the shared records #1 to #7.
        const std::size_t b = 1000 + 20 * p;
        const auto id = [&](std::size_t k) { return "#" + std::to_string(b + k); };
        for (std::size_t box = 0; box < 2; ++box) {
            const std::size_t o = 5 * box;
            // Centres at x = 0.5 and 2.5 with a 1.0 wide profile give boxes over 0 to 1 and 2 to
            // 3, which never touch.
            data += id(o) + "=IFCCARTESIANPOINT((" + std::to_string(2 * box) + ".5,0.5));\n";
            data += id(o + 1) + "=IFCAXIS2PLACEMENT2D(" + id(o) + ",$);\n";
            data += id(o + 2) + "=IFCRECTANGLEPROFILEDEF(.AREA.,$," + id(o + 1) + ",1.0,1.0);\n";
            data += id(o + 3) + "=IFCEXTRUDEDAREASOLID(" + id(o + 2) + ",$,#7,2.0);\n";
        }
        data += id(10) + "=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(" + id(3) + "," + id(8) +
                "));\n";
        data += id(11) + "=IFCPRODUCTDEFINITIONSHAPE($,$,(" + id(10) + "));\n";
        data += id(12) + "=IFCWINDOW('w',$,$,$,$,#6," + id(11) + ",$,$,$,$,$,$);\n";
    }
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('t','',(''),(''),'"
           "','','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n" +
           data + "ENDSEC;\nEND-ISO-10303-21;\n";
}

int run(std::span<const std::string> args) {
    std::size_t products = 2000;
    if (!args.empty()) products = std::stoul(args[0]);
    const std::string bytes = generated_file(products);
    core::EntityDecoder decoder(bytes);
    // With unlimited budgets no product is refused for its cost, which the mesh count tested at
    // the end relies on.
    const auto account =
        element::ProductAccount::from_budgets(ProductBudgets::unlimited(), nullptr);

    element::OwnedMeshProductionData plain;
    auto styles = std::make_shared<GeometryStyles>();
    auto lists = std::make_shared<ElementMaterialColours>();
    for (std::size_t p = 0; p < products; ++p) {
        const auto base = static_cast<std::uint32_t>(1000 + 20 * p);
        // Product 0 gets two material colours under its window id, #1012, and no item style.
        // Product 1 gets a style on its first solid only, #1023; its second, #1028, has none.
        if (p % 3 == 0)
            (*lists)[base + 12] = {Rgba{0.4f, 0.3f, 0.2f, 1}, Rgba{0.5f, 0.7f, 0.9f, 0.2f}};
        else
            (*styles)[base + 3] = GeometryStyleInfo{"frame", Rgba{0.4f, 0.3f, 0.2f, 1}};
    }
    plain.geometry_styles = styles;
    plain.colour_lists = lists;
    // Copied only after the styles and colour lists are set, so both data sets differ in nothing
    // but the indexed colours.
    element::OwnedMeshProductionData coloured = plain;
    // A map on an item no product reaches: every product's representation is still walked.
    auto maps = std::make_shared<IndexedColourMaps>();
    (*maps)[7] = FullIndexedColourMap{{Rgba{1, 0, 0, 1}, Rgba{0, 0, 1, 1}}, {0, 1}, 7, 8, 1};
    coloured.indexed_colours = maps;

    const auto model = element::ModelState::create();
    // Decoded before any timing starts. The jobs hold pointers into this vector, so it must stay
    // unchanged while sessions run.
    std::vector<core::DecodedEntity> entities;
    entities.reserve(products);
    for (std::size_t p = 0; p < products; ++p)
        entities.push_back(*decoder.decode_by_id(static_cast<std::uint32_t>(1000 + 20 * p + 12)));
    const ElementMeshMetadata metadata;
    std::size_t meshes = 0;
    const auto sessions = [&](const element::OwnedMeshProductionData& data, bool traced) {
        // Taken once per pass, so its cost is part of each measured time.
        const auto context = element::ProductionModel::snapshot(model, data);
        meshes = 0;
        for (const core::DecodedEntity& entity : entities) {
            geometry::GeometryRouter router;
            ElementMeshJob job;
            job.type = &entity.ifc_type;
            job.entity = &entity;
            job.metadata = &metadata;
            job.express_id = entity.id;
            job.appearance_trace = traced;
            auto produced = element::with_source_resources(decoder, *context, job, router, account);
            // A product that yields no result adds nothing here, so it shows up as a shortfall in
            // the final count.
            if (produced) meshes += produced->meshes.size();
        }
    };
    // The first pass builds the decoder's index and warms its caches.
    sessions(plain, false);
    const double plain_ms = tessik::bench::median_ms(3, [&] { sessions(plain, false); });
    std::printf("session_products: %zu\n", products);
    std::printf("session_meshes: %zu\n", meshes);
    std::printf("session_plain_ms: %.2f\n", plain_ms);
    std::printf("session_plain_us_per_product: %.2f\n", 1000.0 * plain_ms / double(products));
    const double coloured_ms = tessik::bench::median_ms(3, [&] { sessions(coloured, false); });
    std::printf("session_indexed_colour_walk_ms: %.2f\n", coloured_ms);
    std::printf("session_indexed_colour_walk_us_per_product: %.2f\n",
                1000.0 * coloured_ms / double(products));
    const double traced_ms = tessik::bench::median_ms(3, [&] { sessions(plain, true); });
    std::printf("session_traced_ms: %.2f\n", traced_ms);
    std::printf("session_traced_us_per_product: %.2f\n", 1000.0 * traced_ms / double(products));
    // The count left here is that of the last pass, the traced one. Two boxes per product must
    // give two meshes, 4000 for the default 2000 products; any other count makes the benchmark
    // fail.
    return meshes == 2 * products ? 0 : 1;
}

const tessik::bench::BenchRegistration registration("element-session", "[PRODUCTS]", run);

} // namespace
