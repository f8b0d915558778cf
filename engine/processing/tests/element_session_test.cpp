// Element sessions and product budgets: every product runs under an execution account; a product
// over its budget is refused with the refusal named and the run goes on; cancellation stops the
// products in flight; a session nested on the same thread inherits the outer owner and account;
// the default budgets change no sample model.
#include <gtest/gtest.h>

#include <string>

#include "element_session.hpp"
#include "execute.hpp"
#include "processing_test_support.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/processing/reports.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik;
using namespace tessik::processing;
namespace resource = geometry::resource;
using core::Dimension;
using core::ProgramStop;
using core::RefusalReason;
using processing::test::ifc_file;
using processing::test::RecordingSink;

// Wall #400 is eight boxes, wall #401 one box of the same size: the first costs every dimension
// that a merge charges eight times what the second does.
std::string two_walls() {
    std::string data =
        "#1=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,0.0001,#3,$);\n"
        "#2=IFCCARTESIANPOINT((0.0,0.0,0.0));\n#3=IFCAXIS2PLACEMENT3D(#2,$,$);\n"
        "#5=IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#1,$,.MODEL_VIEW.,$);\n"
        "#100=IFCPROJECT('0$WU4A9R19$vKWO$AdOnKA',$,'P',$,$,$,$,(#1),#101);\n"
        "#101=IFCUNITASSIGNMENT((#102));\n#102=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
        "#306=IFCLOCALPLACEMENT($,#3);\n"
        "#315=IFCDIRECTION((0.0,0.0,1.0));\n";
    // Collects the solid ids of all eight boxes for representation #300, while #302 names only
    // #203, so the small wall reuses the first box of the big one.
    std::string items;
    for (int i = 0; i < 8; ++i) {
        const std::string n = std::to_string(i);
        // Each box takes four consecutive ids from 200 on: for i = 2 the point is #208, its
        // placement #209, the profile #210 and the solid #211. The last box ends at #231, below
        // the fixed ids that start at #300, so more than 25 boxes would collide with them.
        const std::string id = std::to_string(200 + 4 * i);
        data += "#" + id + "=IFCCARTESIANPOINT((" + n + ".0,0.0));\n";
        data += "#" + std::to_string(201 + 4 * i) + "=IFCAXIS2PLACEMENT2D(#" + id + ",$);\n";
        data += "#" + std::to_string(202 + 4 * i) + "=IFCRECTANGLEPROFILEDEF(.AREA.,$,#" +
                std::to_string(201 + 4 * i) + ",0.5,0.5);\n";
        data += "#" + std::to_string(203 + 4 * i) + "=IFCEXTRUDEDAREASOLID(#" +
                std::to_string(202 + 4 * i) + ",$,#315,2.0);\n";
        // The comma goes before every id but the first, which gives a well-formed list such as
        // #203,#207,#211.
        items += (i ? ",#" : "#") + std::to_string(203 + 4 * i);
    }
    data += "#300=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(" + items + "));\n"
            "#301=IFCPRODUCTDEFINITIONSHAPE($,$,(#300));\n"
            "#302=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#203));\n"
            "#303=IFCPRODUCTDEFINITIONSHAPE($,$,(#302));\n"
            "#400=IFCWALL('big',$,$,$,$,#306,#301,$,$);\n"
            "#401=IFCWALL('small',$,$,$,$,#306,#303,$,$);\n";
    return ifc_file(data);
}

// One product of a file meshed through its element session, as a job of the pipeline would.
struct Product {
    // The decoder must stay declared before the entity: members are initialised in declaration
    // order, and the entity is decoded through the decoder.
    core::EntityDecoder decoder;
    geometry::GeometryRouter router;
    core::DecodedEntity entity;
    ElementMeshMetadata metadata;

    // The decoded entity is dereferenced unchecked, so the id has to exist in the given bytes.
    Product(const std::string& bytes, std::uint32_t id)
        : decoder(bytes), router(build_default_router()), entity(*decoder.decode_by_id(id)) {}

    static geometry::GeometryRouter build_default_router() {
        RouterSettings settings;
        return build_router(settings, RouterCaches{});
    }

    // The session's own failure, when it could not run.
    std::optional<element::ProductionContextError> error;
    // The context is a snapshot of a fresh model state, so no two products in these tests share
    // model state through it.
    std::shared_ptr<const element::OwnedMeshProductionContext> context =
        element::ProductionModel::snapshot(element::ModelState::create(), {});

    // The job only points at members of this product, which therefore has to outlive the call. An
    // empty result is ambiguous by itself: a session that could not run leaves its reason in the
    // error member, while a stopped one reports it in the result's stop.
    ProducedElementMeshes run(const element::ProductAccount& account) {
        ElementMeshJob job;
        job.type = &entity.ifc_type;
        job.entity = &entity;
        job.metadata = &metadata;
        job.express_id = entity.id;
        auto produced = element::with_source_resources(decoder, *context, job, router, account);
        // Clears the failure of an earlier run, so that after a success the error member does not
        // still show the old one.
        error.reset();
        if (produced) return std::move(*produced);
        error = produced.error();
        return {};
    }
};

// The null flag means that no cancellation can reach the account; only the budgets, here all
// lifted, could end it.
element::ProductAccount unlimited() {
    return element::ProductAccount::from_budgets(ProductBudgets::unlimited(), nullptr);
}

// What meshing the product charges, read from an account the thread already has: the session
// keeps it in force instead of making its own.
std::array<std::uint64_t, 5> usage_of(const std::string& bytes, std::uint32_t id) {
    // Default limits stand in the outer account, which has to be in force before the session
    // opens: the charges then land here and can be read once the scope is closed. The product is
    // built outside the scope, so decoding its entity and building the router are not part of the
    // figure.
    const auto outer = resource::ExecutionAccount::create(resource::Limits());
    Product product(bytes, id);
    const ProducedElementMeshes produced =
        outer.source_scope([&] { return product.run(unlimited()); });
    EXPECT_FALSE(produced.meshes.empty()) << "#" << id;
    EXPECT_FALSE(produced.stop);
    // The five counters are indexed by the numeric value of a Dimension, which is how the budget
    // test picks its limits from them.
    return outer.usage().used;
}

// Null means either that the run has no diagnostics or that the product is not listed in them. The
// pointer refers into the result passed in, so it is valid only as long as that result lives.
const UnmeshedProduct* unmeshed(const ProcessingResult& r, std::uint32_t id) {
    if (!r.stats.diagnostics) return nullptr;
    for (const UnmeshedProduct& u : r.stats.diagnostics->unmeshed_products)
        if (u.express_id == id) return &u;
    return nullptr;
}

// The search moves on by one character after a hit, so overlapping hits count too: "aa" is found
// twice in "aaa". The text looked for must not be empty, as that would match at every position.
std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::size_t meshes_of(const RecordingSink& sink, std::uint32_t id) {
    std::size_t n = 0;
    for (const MeshData& m : sink.meshes) n += m.express_id == id ? 1 : 0;
    return n;
}

TEST(ProductBudgets, OverBudgetProductIsRefusedAndTheNextStillMeshes) {
    const std::string bytes = two_walls();
    // The costs are measured instead of written down, so the limits below follow the mesher when
    // its charges change.
    const auto big = usage_of(bytes, 400);
    const auto small = usage_of(bytes, 401);
    RecordingSink reference;
    ProcessingRequest request;
    request.product_budgets = ProductBudgets::unlimited();
    process(bytes, request, reference);
    // One mesh per styled item: the big wall's eight boxes stay apart.
    ASSERT_EQ(meshes_of(reference, 400), 8u);
    ASSERT_EQ(meshes_of(reference, 401), 1u);

    // Pointers to members let one loop body set a different budget per case while the other
    // budgets stay lifted, so a refusal can only come from the dimension under test.
    const struct {
        Dimension dimension;
        std::optional<std::uint64_t> ProductBudgets::*budget;
    } cases[] = {
        {Dimension::Work, &ProductBudgets::work},
        {Dimension::CopyBytes, &ProductBudgets::copy_bytes},
        {Dimension::OutputBytes, &ProductBudgets::output_bytes},
    };
    for (const auto& c : cases) {
        const std::string name(core::resource_stop::dimension_name(c.dimension));
        SCOPED_TRACE(name);
        const auto d = static_cast<std::size_t>(c.dimension);
        // The case needs this gap: the limit is the small wall's cost, so with equal costs the big
        // wall would fit as well and nothing would be refused.
        ASSERT_GT(big[d], small[d]);
        // The small wall's own cost: reaching a limit exactly is admitted.
        request.product_budgets = ProductBudgets::unlimited();
        request.product_budgets.*c.budget = small[d];
        RecordingSink sink;
        const ProcessingResult r = process(bytes, request, sink);
        EXPECT_EQ(meshes_of(sink, 400), 0u) << "nothing of a refused product is kept";
        const UnmeshedProduct* refused = unmeshed(r, 400);
        ASSERT_NE(refused, nullptr);
        // A reverse search limited to position 0 is a test for a prefix: the reason has to begin
        // with this text, not merely contain it.
        EXPECT_EQ(refused->reason.rfind("resource admission refused: ResourceFailure { "
                                        "dimension: " +
                                            name + ", ",
                                        0),
                  0u)
            << refused->reason;
        EXPECT_NE(refused->reason.find("reason: Limit }"), std::string::npos) << refused->reason;
        ASSERT_EQ(meshes_of(sink, 401), 1u);
        EXPECT_EQ(unmeshed(r, 401), nullptr);
        // Comparing the last meshes works because the small wall comes after the big one in both
        // runs. In the bounded run it is the only mesh left, and it must equal the unlimited one
        // exactly: the refusal before it may not leak into its geometry.
        EXPECT_EQ(sink.meshes.back().positions, reference.meshes.back().positions);
        EXPECT_FALSE(r.cancelled);
    }
}

TEST(ProductBudgets, BudgetsThatEveryProductExceeds) {
    const std::string bytes = two_walls();
    const struct {
        const char* dimension;
        ProductBudgets budgets;
    } cases[] = {
        {"Time", [] {
             // Starting from unlimited budgets and setting one of them to zero makes that
             // dimension the only possible cause of the refusal.
             ProductBudgets b = ProductBudgets::unlimited();
             b.time_ms = 0;
             return b;
         }()},
        {"Work", [] {
             ProductBudgets b = ProductBudgets::unlimited();
             b.work = 0;
             return b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dimension);
        ProcessingRequest request;
        request.product_budgets = c.budgets;
        RecordingSink sink;
        // The capture has to enclose the whole run and be closed before the checks; otherwise the
        // log lines would be missed or the output of failing checks would mix with them.
        testing::internal::CaptureStderr();
        const ProcessingResult r = process(bytes, request, sink);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(sink.meshes.empty());
        for (const std::uint32_t id : {400u, 401u}) {
            const UnmeshedProduct* refused = unmeshed(r, id);
            ASSERT_NE(refused, nullptr) << "#" << id;
            EXPECT_NE(refused->reason.find(std::string("dimension: ") + c.dimension + ","),
                      std::string::npos)
                << refused->reason;
        }
        EXPECT_FALSE(r.cancelled) << "a refused product is not a cancelled run";
        // Each refusal is recorded in the budget report, which names the product.
        ASSERT_TRUE(r.stats.diagnostics);
        const GeometryDiagnostics& d = *r.stats.diagnostics;
        EXPECT_EQ(d.total_budget_refusals, 2u);
        ASSERT_EQ(d.budget_refusals.size(), 2u);
        const std::string budget = std::string("product ") + c.dimension + " budget";
        // The rows are expected in the order of the products: row 0 belongs to #400 and row 1 to
        // #401, which is where the id and the global id are derived from.
        for (std::size_t k = 0; k < 2; ++k) {
            const auto& row = d.budget_refusals[k];
            const std::uint32_t id = 400 + static_cast<std::uint32_t>(k);
            EXPECT_EQ(row.budget, budget);
            EXPECT_EQ(row.limit, 0u);
            EXPECT_EQ(row.product_id, id);
            EXPECT_EQ(row.source_id, id);
            EXPECT_EQ(row.product_type, "IfcWall");
            EXPECT_EQ(row.global_id, k == 0 ? "big" : "small");
        }
        // The words "Work budget refusal" are fixed for both cases; only the budget name changes.
        // For the time case the line runs "Work budget refusal: product Time budget limit=0
        // reached=". The value reached is left out of the comparison.
        const std::string line = "WARN tessik_processing::processor::budget_report: Work budget "
                                 "refusal: " +
                                 budget + " limit=0 reached=";
        EXPECT_EQ(count_of(err, line), 2u) << err;
        // The line of the first wall already shows a total of 2, so the total is that of the whole
        // run and not a running count at the moment of the refusal.
        EXPECT_NE(err.find(" product=#400 IfcWall GlobalId=big source=#400 — missing or "
                           "incomplete in the output total_budget_refusals=2\n"),
                  std::string::npos)
            << err;
        EXPECT_NE(geometry_diagnostics_json(d, -1).find("\"budget\":\"" + budget + "\""),
                  std::string::npos);
    }
}

TEST(ElementSession, CancelFlagStopsTheProductAndDiscardsItsMeshes) {
    const std::string bytes = two_walls();
    // The flag is already up when the session starts, so the product is expected to stop without
    // any mesh. The account shares the flag with the test, which can lower and raise it later.
    const auto flag = std::make_shared<std::atomic<bool>>(true);
    Product product(bytes, 400);
    const ProducedElementMeshes produced = product.run(
        element::ProductAccount::from_budgets(ProductBudgets::unlimited(), flag));
    EXPECT_TRUE(produced.meshes.empty());
    EXPECT_EQ(produced.stop, ProgramStop::cancelled());
    EXPECT_EQ(produced.failure, "execution cancelled");
    EXPECT_FALSE(resource::ambient_scope_active()) << "the session leaves nothing installed";

    // Raised while the work runs: the session ends with the stop, whatever the work made.
    flag->store(false);
    // The same decoder and router are used again. That works only if the cancelled session gave
    // back its leases, since a held lease makes a session fail with an error instead of a stop.
    const auto account = element::ProductAccount::from_budgets(ProductBudgets::unlimited(), flag);
    bool after_flag = false;
    const element::SessionResult session =
        element::run_session(product.decoder, product.router, account, [&] {
            flag->store(true);
            // Read straight after raising the flag, with no charge in between: the stop has to be
            // visible to a plain query too.
            after_flag = resource::is_stopped();
        });
    // A session result has two layers: an error means that the work never ran, a value that the
    // session was entered. The value is itself optional and holds the stop, if there was one.
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(*session, ProgramStop::cancelled());
    EXPECT_TRUE(after_flag);

    // The next product on the same thread, under a flag that stays down, meshes.
    Product next(bytes, 401);
    EXPECT_FALSE(next.run(unlimited()).meshes.empty());
}

TEST(ElementSession, NestedSessionInheritsTheOuterOwnerAndAccount) {
    const std::string bytes = two_walls();
    Product product(bytes, 400);
    geometry::GeometryRouter other_router = Product::build_default_router();
    ProductBudgets outer_budgets = ProductBudgets::unlimited();
    // Ten units are chosen so that two inner charges of 4 fit and a following charge of 3 does
    // not.
    outer_budgets.work = 10;
    const auto outer_account = element::ProductAccount::from_budgets(outer_budgets, nullptr);

    std::optional<resource::SourceResourceContext> outer_context;
    // The inner outcomes are collected and checked after the outer session, because a fatal
    // assertion inside the lambda would leave only the lambda and not the test.
    std::vector<std::optional<resource::SourceResourceContext>> inner_contexts;
    std::vector<element::SessionResult> inner_results;
    std::size_t depth_inside = 0;
    const element::SessionResult outer =
        element::run_session(product.decoder, product.router, outer_account, [&] {
            outer_context = resource::current_source_context();
            // The outer session holds both owners' exclusive leases: the inner one can only run
            // by leasing from the outer epoch (same router), or with a fresh router lease and
            // the inherited decoder lease (another router).
            for (geometry::GeometryRouter* router : {&product.router, &other_router}) {
                // The inner session is handed unlimited budgets, yet its charges count against the
                // outer ten units: the account already in force wins over the one passed in.
                inner_results.push_back(
                    element::run_session(product.decoder, *router, unlimited(), [&] {
                        depth_inside = element::open_sessions();
                        inner_contexts.push_back(resource::current_source_context());
                        EXPECT_TRUE(resource::charge(resource::Demand{4, 0, 0, 0, 0}));
                    }));
            }
            EXPECT_FALSE(resource::check_current()) << "8 of the outer 10 units used";
            // 8 + 3 = 11 exceeds the limit of 10, so the charge is refused. It must come after the
            // inner sessions, which would otherwise run into a stopped account.
            const auto refused = resource::charge(resource::Demand{3, 0, 0, 0, 0});
            EXPECT_FALSE(refused);
        });
    ASSERT_TRUE(outer_context);
    ASSERT_EQ(inner_results.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(inner_results[i].has_value())
            << element::session_error_message(inner_results[i].error());
        EXPECT_FALSE(*inner_results[i]);
        EXPECT_EQ(inner_contexts[i], outer_context) << "the outer account stays in force";
    }
    EXPECT_EQ(depth_inside, 2u);
    // The refusal carries the amount asked for, 3, and what was left, 10 - 8 = 2. The refused
    // charge itself does not reduce the remainder.
    const ProgramStop work_refused =
        ProgramStop::refused({Dimension::Work, 3, 2, RefusalReason::Limit});
    ASSERT_TRUE(outer.has_value());
    EXPECT_EQ(*outer, work_refused);
    EXPECT_EQ(element::open_sessions(), 0u);
    EXPECT_FALSE(resource::ambient_scope_active());
}

TEST(ElementSession, InnerStopEndsTheOuterSessionToo) {
    const std::string bytes = two_walls();
    Product product(bytes, 400);
    ProductBudgets inner_budgets = ProductBudgets::unlimited();
    // With no time at all the inner session stops although its work is empty, so the stop owes
    // nothing to a charge made by the work.
    inner_budgets.time_ms = 0;
    bool outer_stopped = false;
    const element::SessionResult outer =
        element::run_session(product.decoder, product.router, unlimited(), [&] {
            // An account of its own for the inner work: its stop travels up the stop chain.
            const auto own = element::ProductAccount::from_budgets(inner_budgets, nullptr).create();
            // The separate account has to be in force before the inner session opens. That session
            // then keeps it, and the unlimited account passed along has no effect.
            own.source_scope([&] {
                const auto inner =
                    element::run_session(product.decoder, product.router, unlimited(), [] {});
                ASSERT_TRUE(inner.has_value());
                EXPECT_TRUE(*inner) << "spent time budget";
            });
            // Asked after the inner scope has closed, so the answer comes from the outer account:
            // the stop outlives the account in which it arose.
            outer_stopped = resource::is_stopped();
        });
    EXPECT_TRUE(outer_stopped);
    ASSERT_TRUE(outer.has_value());
    ASSERT_TRUE(*outer);
    // The check for null guards the next line, which reads the dimension through this pointer.
    ASSERT_NE((*outer)->refused_failure(), nullptr);
    EXPECT_EQ((*outer)->refused_failure()->dimension, Dimension::Time);
}

TEST(ElementSession, LeaseHeldElsewhereRunsNothing) {
    const std::string bytes = two_walls();
    for (const bool router_side : {true, false}) {
        SCOPED_TRACE(router_side ? "router" : "decoder");
        // A fresh product for each pass, so that a pass has one owner leased and the other one
        // free.
        Product product(bytes, 401);
        // The lease is kept in a named variable so that it is still held during both attempts
        // below, the bare session and the full product run.
        auto held = router_side ? product.router.execution_owner().try_lease()
                                : product.decoder.try_execution_lease();
        ASSERT_TRUE(held);
        bool ran = false;
        const element::SessionResult session = element::run_session(
            product.decoder, product.router, unlimited(), [&] { ran = true; });
        ASSERT_FALSE(session.has_value());
        EXPECT_EQ(session.error(), element::SessionError::LeaseUnavailable);
        EXPECT_FALSE(ran);
        const ProducedElementMeshes produced = product.run(unlimited());
        EXPECT_TRUE(produced.meshes.empty());
        // The product run reports the general failure where the bare session names the unavailable
        // lease; the empty meshes alone would not tell this from a stop.
        EXPECT_EQ(product.error, element::ProductionContextError::Failed);
    }
}

TEST(ElementSession, StopPendingOnEntryRunsNothing) {
    const std::string bytes = two_walls();
    Product product(bytes, 401);
    const auto spent = resource::ExecutionAccount::create(
        resource::Limits().with(Dimension::Work, 0));
    spent.source_scope([&] {
        // This charge is what creates the pending stop: a limit of zero does nothing until
        // something is asked for, and one unit is already too much.
        ASSERT_FALSE(resource::charge(resource::Demand{1, 0, 0, 0, 0}));
        bool ran = false;
        const element::SessionResult session = element::run_session(
            product.decoder, product.router, unlimited(), [&] { ran = true; });
        ASSERT_TRUE(session.has_value());
        // A stop found on entry is handed back as a value and not as an error, unlike an
        // unavailable lease, although in both cases the work is skipped.
        EXPECT_EQ(*session, spent.usage().stop);
        EXPECT_FALSE(ran);
    });
}

// The defaults only stop runaway products: every sample model meshes as without any limit.
TEST(ProductBudgets, DefaultsLeaveTheSampleModelsUnchanged) {
    TESSIK_REQUIRE_SHARED_IFC();
    for (const char* folder : {"real-models", "samples-ifc4x3"}) {
        for (const auto& path : tessik::test::shared_ifc_files(folder)) {
            SCOPED_TRACE(path.filename().string());
            const std::string bytes = tessik::test::read_file(path);
            ProcessingRequest request;
            request.keep_meshes = true;
            // Makes sure that the first run really uses the default budgets; if a new request held
            // anything else, the comparison would say nothing about them.
            ASSERT_EQ(request.product_budgets, ProductBudgets{});
            RecordingSink sink;
            const ProcessingResult bounded = process(bytes, request, sink);
            request.product_budgets = ProductBudgets::unlimited();
            const ProcessingResult free = process(bytes, request, sink);
            // Fatal, because the loop below indexes both lists with the same counter.
            ASSERT_EQ(bounded.meshes.size(), free.meshes.size());
            EXPECT_EQ(bounded.stats.triangles, free.stats.triangles);
            for (std::size_t i = 0; i < bounded.meshes.size(); ++i) {
                ASSERT_EQ(bounded.meshes[i].express_id, free.meshes[i].express_id) << i;
                // Coordinates are compared exactly and in order, without a tolerance: both runs
                // are expected to take the same path through the mesher.
                ASSERT_EQ(bounded.meshes[i].positions, free.meshes[i].positions) << i;
                ASSERT_EQ(bounded.meshes[i].indices, free.meshes[i].indices) << i;
            }
            // A product may stay unmeshed for other reasons. Only a refusal for resources counts
            // against the defaults, so the reason text is searched.
            if (bounded.stats.diagnostics) {
                for (const UnmeshedProduct& u : bounded.stats.diagnostics->unmeshed_products)
                    EXPECT_EQ(u.reason.find("resource admission refused"), std::string::npos)
                        << "#" << u.express_id << ": " << u.reason;
            }
        }
    }
}

} // namespace
