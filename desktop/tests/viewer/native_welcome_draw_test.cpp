// The welcome lettering in the renderer, on the recording fake: the buffer built while the scene
// is empty, the refreshes that rebuild it (theme, language, resize, the fit of an emptied scene),
// and its draw in the main pass under the welcome camera.
#include "system/gpu/commands.hpp"
#include "system/gpu/fake.hpp"
#include "viewer/native_gizmo/gizmo.hpp"
#include "viewer/native_renderer/scene/batch_intake.hpp"
#include "viewer/native_renderer/dispatch.hpp"
#include "viewer/native_renderer/scene/entities.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_text/atlas.hpp"
#include "viewer/native_welcome/font.hpp"
#include "viewer/native_welcome/texts.hpp"
#include "viewer/native_welcome/welcome.hpp"
#include "../support/fake_renderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quovix::native_renderer {
namespace {

namespace cmd = ::quovix::gpu::cmd;
using test_support::window_layout;

// The label by which the tests find the lettering's buffers among all those in the journal.
constexpr std::string_view WELCOME = "native welcome: all text extruded";
// The id under which the test model is registered in the shared entity index, and by which
// TearDown releases it.
constexpr std::uint32_t MODEL = 7301;

// Opens a renderer on the fake device and reads the results back from the device's journal:
// buffers created and destroyed, pipelines, and the commands of each submission.
class WelcomeDrawTest : public ::testing::Test {
protected:
    // The locale is global state, so it is set before each test and put back afterwards; the tests
    // switch it freely.
    void SetUp() override { native_gizmo::set_locale("en"); }
    void TearDown() override {
        // The renderer goes first, and only then is the model released from the entity index. That
        // index is shared and outlives the renderer, so an entry left there would reach later
        // tests.
        renderer_.reset();
        native_gizmo::set_locale("en");
        if (model_added_) entities::shared_entity_index()->write()->release_model(MODEL);
    }

    // The returned pointer is borrowed from renderer_ and lasts until the next open() or reset.
    // Null means the renderer could not be made.
    NativeRenderer* open(const layout::Layout& l, bool dark = true) {
        CreateOptions options;
        options.config.dark_theme = dark;
        options.config.unlit = true;
        auto made = test_support::open_fake_renderer(l, std::move(options));
        // EXPECT and an early return are used because ASSERT needs a function returning void. The
        // error is read only on failure, as a successful result has none.
        EXPECT_TRUE(made) << (made ? "" : made.error());
        if (!made) return nullptr;
        renderer_ = std::move(*made);
        return renderer_.get();
    }
    // The journal belongs to the fake device, so the reference must not be kept beyond the
    // renderer.
    const gpu::fake::Journal& journal() const { return *gpu::fake::journal(renderer_->device()); }

    // Includes destroyed buffers, in order of creation, so that tests can count rebuilds and check
    // that the old buffer was released.
    std::vector<const gpu::fake::Made<gpu::BufferDesc>*> welcome_buffers() const {
        std::vector<const gpu::fake::Made<gpu::BufferDesc>*> out;
        for (const auto& b : journal().buffers)
            if (b.label() == WELCOME) out.push_back(&b);
        return out;
    }
    // The one live welcome buffer; fails the test when there is not exactly one.
    const gpu::fake::Made<gpu::BufferDesc>* live_welcome() const {
        // Stays null when no welcome buffer is live, and the callers check for that before they
        // use it.
        const gpu::fake::Made<gpu::BufferDesc>* live = nullptr;
        for (const auto* b : welcome_buffers()) {
            if (b->destroyed) continue;
            EXPECT_EQ(live, nullptr) << "two live welcome buffers";
            live = b;
        }
        return live;
    }
    std::vector<vertex::SceneVertex> contents(const gpu::fake::Made<gpu::BufferDesc>& b) const {
        const auto bytes = gpu::fake::buffer_contents(renderer_->device(), gpu::Buffer{b.id});
        std::vector<vertex::SceneVertex> out(bytes.size() / sizeof(vertex::SceneVertex));
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (!out.empty())
            std::memcpy(out.data(), bytes.data(), out.size() * sizeof(vertex::SceneVertex));
        return out;
    }

    // The main pass of the last frame.
    std::vector<cmd::Command> main_pass() const {
        // The last submission may hold several command buffers; they are joined in order before
        // the pass is looked for. At least one frame must have been rendered, since back() needs a
        // submission.
        std::vector<cmd::Command> all;
        for (const auto& buffer : journal().submissions.back())
            all.insert(all.end(), buffer.commands.begin(), buffer.commands.end());
        auto begin = std::ranges::find_if(all, [](const cmd::Command& c) {
            const auto* pass = std::get_if<cmd::BeginRenderPass>(&c);
            return pass && pass->desc.label == "native renderer pass";
        });
        // The search starts at the pass found above, so the end of an earlier pass is not taken.
        // The closing command is left out, and if the pass is missing the result is empty.
        auto end = std::find_if(begin, all.end(), [](const cmd::Command& c) {
            return std::holds_alternative<cmd::EndPass>(c);
        });
        return {begin, end};
    }
    // The draws of the welcome buffer in the last frame's main pass.
    std::vector<cmd::Draw> welcome_draws(std::uint32_t buffer) const {
        std::vector<cmd::Draw> out;
        // Follows the vertex buffer in slot 0 through the pass: a draw counts while the latest
        // binding there is the given buffer. Bindings to other slots change nothing.
        bool bound = false;
        for (const cmd::Command& c : main_pass()) {
            if (const auto* v = std::get_if<cmd::SetVertexBuffer>(&c); v && v->slot == 0)
                bound = v->buffer.id == buffer;
            if (const auto* d = std::get_if<cmd::Draw>(&c); d && bound) out.push_back(*d);
        }
        return out;
    }

    // Uploads one box and hands it to the renderer, which ends the empty-scene state the lettering
    // depends on.
    void load_a_model() {
        batch_intake::SceneBatch batch;
        batch.model = MODEL;
        batch_intake::append_box(batch, {0, 0, 0}, {1, 1, 1}, {255, 0, 0, 255}, 0);
        renderer_->add_batch(batch_intake::upload(renderer_->device(), batch), batch.slots);
        // Tells TearDown that the shared index now has an entry to release.
        model_added_ = true;
    }

    std::unique_ptr<NativeRenderer> renderer_;
    bool model_added_ = false;
};

TEST_F(WelcomeDrawTest, TheEmptySceneShowsTheLetteringOfItsLayoutWithTheOpaquePipeline) {
    const layout::Layout l = window_layout(640, 480);
    NativeRenderer* r = open(l);
    ASSERT_NE(r, nullptr);
    // Checked before any frame is rendered, so the buffer can't have come from render().
    ASSERT_EQ(welcome_buffers().size(), 1u) << "built once at construction";
    const auto* buffer = live_welcome();
    ASSERT_NE(buffer, nullptr);
    // The expected vertices come from welcome_vertices with the same layout, theme and language.
    // The test thus ties the renderer to those inputs, not to particular letter shapes.
    const auto expected = native_welcome::welcome_vertices(l, true, native_gizmo::ENGLISH);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(contents(*buffer), expected);
    // The size is exact, with no spare room, so the vertex count of the draw can be taken from the
    // buffer.
    EXPECT_EQ(buffer->desc.size, expected.size() * sizeof(vertex::SceneVertex));
    EXPECT_NE((buffer->desc.usage & gpu::BufferUsage::vertex).bits, 0u);

    ASSERT_TRUE(r->render());
    const std::vector<cmd::Command> pass = main_pass();
    ASSERT_FALSE(pass.empty());
    // The environment's triangle, then the lettering: the full-layout opaque pipeline, the
    // camera group left bound, one non-indexed draw of every vertex.
    const auto draw = std::ranges::find_if(pass, [&](const cmd::Command& c) {
        const auto* d = std::get_if<cmd::Draw>(&c);
        return d && d->vertex_count == expected.size();
    });
    ASSERT_NE(draw, pass.end());
    // One instance, starting at vertex 0: the lettering goes out in a single draw.
    EXPECT_EQ(std::get<cmd::Draw>(*draw), (cmd::Draw{std::uint32_t(expected.size()), 1, 0, 0}));
    // The two commands just before the draw must be the vertex buffer and, before it, the
    // pipeline. A bind group set in between would break this order and fail the test.
    const auto* vb = std::get_if<cmd::SetVertexBuffer>(&*(draw - 1));
    ASSERT_NE(vb, nullptr);
    EXPECT_EQ(vb->buffer.id, buffer->id);
    const auto* set = std::get_if<cmd::SetRenderPipeline>(&*(draw - 2));
    ASSERT_NE(set, nullptr);
    const auto& made = journal().render_pipelines;
    // The command carries only an id, so the pipeline's description is looked up in the journal by
    // that id.
    const auto pipeline =
        std::ranges::find(made, set->pipeline.id, &gpu::fake::Made<gpu::RenderPipelineDesc>::id);
    ASSERT_NE(pipeline, made.end());
    EXPECT_EQ(pipeline->label(), "native renderer cube pipeline");
    EXPECT_EQ(pipeline->desc.vertex.entry_point, "vs_main");
    EXPECT_EQ(pipeline->desc.vertex.buffers.size(), 1u) << "the full scene-vertex layout";
    const auto environment = std::ranges::find(pass, cmd::Command{cmd::Draw{3, 1, 0, 0}});
    // Also fails when the three-vertex draw is missing, because the search then returns the end of
    // the pass.
    EXPECT_LT(environment, draw - 2);
    // With no model loaded there is nothing for the indexed or indirect draws to show.
    EXPECT_EQ(std::ranges::count_if(pass,
                                    [](const cmd::Command& c) {
                                        return std::holds_alternative<cmd::DrawIndexed>(c) ||
                                               std::holds_alternative<cmd::DrawIndirect>(c);
                                    }),
              0);
    // The welcome camera looks straight down at the lettering's centre.
    EXPECT_TRUE(r->camera_state().orthographic);
    // The lettering is laid out around the origin, so the camera aims there.
    EXPECT_EQ(r->camera_state().target, (Vec3{0, 0, 0}));
}

TEST_F(WelcomeDrawTest, EachRefreshReplacesTheBufferWithTheLetteringOfTheNewState) {
    struct Case {
        const char* name;
        // One trigger for a rebuild. The three fields after the layout's name the state the new
        // lettering must match, and each row changes one part of it.
        std::function<void(NativeRenderer&)> change;
        layout::Layout layout;
        bool dark;
        native_gizmo::Language language;
    };
    const layout::Layout start = window_layout(640, 480);
    // Differs from the start in size and also in scale, so a resize that passed on only one of
    // them would not match.
    layout::Layout short_hidpi = window_layout(900, 500);
    short_hidpi.scale = 2.0f;
    const Case cases[] = {
        {"theme",
         [](NativeRenderer& r) { (void)dispatch::handle_command(r, command::Theme{false}); }, start,
         false, native_gizmo::ENGLISH},
        {"language",
         [](NativeRenderer& r) {
             // The new locale is set before the command, because the refresh reads the language at
             // the time it runs.
             native_gizmo::set_locale("de");
             (void)dispatch::handle_command(r, command::RefreshWelcome{});
         },
         start, true, native_gizmo::GERMAN},
        {"resize", [&](NativeRenderer& r) { r.resize(short_hidpi); }, short_hidpi, true,
         native_gizmo::ENGLISH},
        {"fit of the empty scene",
         [](NativeRenderer& r) {
             // The fit serves as the refresh here: it rebuilds the lettering and picks up the
             // language set just before.
             native_gizmo::set_locale("ru");
             r.fit_camera(true);
         },
         start, true, native_gizmo::RUSSIAN},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The previous row may have left another language behind, and every row must start from
        // English lettering.
        native_gizmo::set_locale("en");
        NativeRenderer* r = open(start);
        ASSERT_NE(r, nullptr);
        const auto* first = live_welcome();
        ASSERT_NE(first, nullptr);
        // The id and contents are copied before the change, which destroys this buffer.
        const std::uint32_t first_id = first->id;
        const auto before = contents(*first);
        k.change(*r);
        const auto* now = live_welcome();
        ASSERT_NE(now, nullptr);
        EXPECT_NE(now->id, first_id);
        // The original and one replacement: a single change must not rebuild the lettering twice.
        EXPECT_EQ(welcome_buffers().size(), 2u);
        EXPECT_TRUE(welcome_buffers().front()->destroyed) << "the old buffer is released";
        const auto expected = native_welcome::welcome_vertices(k.layout, k.dark, k.language);
        EXPECT_EQ(contents(*now), expected);
        // Makes sure the change is visible in the vertices at all; otherwise a rebuild from the
        // old state would pass the comparison above.
        EXPECT_NE(expected, before);
        ASSERT_TRUE(r->render());
        EXPECT_EQ(welcome_draws(now->id),
                  (std::vector<cmd::Draw>{{std::uint32_t(expected.size()), 1, 0, 0}}));
        // The next row gets a new device with an empty journal, which the count of two buffers
        // relies on.
        renderer_.reset();
    }
}

TEST_F(WelcomeDrawTest, WithAModelLoadedRefreshesLeaveTheBufferAndTheFrameHidesIt) {
    NativeRenderer* r = open(window_layout(640, 480));
    ASSERT_NE(r, nullptr);
    const auto* before = live_welcome();
    ASSERT_NE(before, nullptr);
    // Kept so that the same buffer can be recognised after the refreshes below, and told from its
    // replacement once the model is gone.
    const std::uint32_t id = before->id;
    const auto kept = contents(*before);
    load_a_model();

    (void)dispatch::handle_command(*r, command::Theme{false});
    native_gizmo::set_locale("fr");
    (void)dispatch::handle_command(*r, command::RefreshWelcome{});
    r->resize(window_layout(800, 600));
    // Theme, language and size have each changed by now, and each would have rebuilt the lettering
    // in an empty scene.
    ASSERT_EQ(welcome_buffers().size(), 1u) << "no refresh while a model is loaded";
    ASSERT_NE(live_welcome(), nullptr);
    EXPECT_EQ(live_welcome()->id, id);
    EXPECT_EQ(contents(*live_welcome()), kept);
    ASSERT_TRUE(r->render());
    // The buffer stays alive while the model is shown; the frame merely leaves out its draw.
    EXPECT_TRUE(welcome_draws(id).empty());

    // The last model goes: the emptied scene's fit brings the lettering back, for the theme,
    // language and size of now.
    r->clear_models(~std::uint32_t{0});
    const auto* back = live_welcome();
    ASSERT_NE(back, nullptr);
    EXPECT_NE(back->id, id);
    // Light theme, French and 800 by 600 were all set while the lettering was hidden, so the
    // rebuild must use the current state and not that of the first build.
    const auto expected =
        native_welcome::welcome_vertices(window_layout(800, 600), false, native_gizmo::FRENCH);
    EXPECT_EQ(contents(*back), expected);
    ASSERT_TRUE(r->render());
    EXPECT_EQ(welcome_draws(back->id).size(), 1u);
}

// The system's Noto CJK collection, where it is installed (scripts/packages.txt lists it).
TEST(WelcomeSystemCjk, ChineseHelpLinesWrapBetweenCharactersInTheSystemFont) {
    const native_welcome::Fonts fonts = native_welcome::Fonts::system();
    if (fonts.cjk.empty())
        GTEST_SKIP() << "no CJK font at " << native_welcome::default_cjk_paths().front();
    // A face of the test's own, used to measure the lines independently of the layout being
    // tested.
    const auto face = native_welcome::Face::open(fonts.cjk, std::nullopt);
    ASSERT_TRUE(face);
    // Logical width 200: help lines of 14 px wrap at 152 px.
    constexpr float LIMIT = 152.0f;
    // The narrow window forces the help lines to wrap.
    const native_welcome::Lettering zh =
        native_welcome::layout(fonts, native_gizmo::CHINESE, {200, 720, 1.0f});
    EXPECT_EQ(zh.font, native_welcome::FontId::Cjk);
    // Adds up the advances in font units and scales them to 14 px. A character one em wide
    // measures 14 px, so ten fit within 152 (140) and an eleventh would not (154).
    const auto width = [&](std::string_view text) {
        double sum = 0;
        for (char32_t c : ::quovix::native_text::decode_utf8(text)) sum += face->advance(c);
        return sum * 14.0 / face->units_per_em();
    };
    // The emitted help lines, grouped back into their sources: a line with gap 0 goes on.
    std::vector<std::vector<std::string>> groups(1);
    ASSERT_GT(zh.lines.size(), 2u);
    // The first two lines are not help lines and are skipped.
    for (std::size_t i = 2; i < zh.lines.size(); ++i) {
        groups.back().push_back(zh.lines[i].text);
        // A gap other than 0 ends a source line. No group is opened after the last line, as an
        // empty one would upset the count below.
        if (zh.lines[i].gap != 0.0f && i + 1 < zh.lines.size()) groups.emplace_back();
    }
    const auto& help = native_welcome::help_lines(native_gizmo::CHINESE);
    // Must hold before the loop, which uses the same index for both lists.
    ASSERT_EQ(groups.size(), help.size());
    std::size_t wrapped = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        SCOPED_TRACE(std::string(help[g]));
        const bool spaced = help[g].find(' ') != std::string_view::npos;
        std::string joined;
        for (std::size_t k = 0; k < groups[g].size(); ++k) {
            const std::string& piece = groups[g][k];
            // Wrapping at a space drops that space, so it is put back between the pieces. Pieces
            // broken between characters are joined directly.
            joined += (k > 0 && spaced ? " " : "") + piece;
            // Counted in characters and not bytes. A line of a single character is exempt from the
            // limit, since it can't be broken further.
            const auto characters = ::quovix::native_text::decode_utf8(piece);
            // (A line with a space breaks only there: its one long word stays whole.)
            if (!spaced && characters.size() > 1) EXPECT_LE(width(piece), LIMIT) << piece;
            // Greedy: the next line's first character would not have fitted.
            if (k + 1 < groups[g].size() && !spaced) {
                // Groups hold no empty pieces to take a first character from when the layout is
                // right; this character is what the line above had to refuse.
                const auto next = ::quovix::native_text::decode_utf8(groups[g][k + 1]);
                const double more = face->advance(next.front()) * 14.0 / face->units_per_em();
                EXPECT_GT(width(piece) + more, LIMIT) << piece;
            }
        }
        // Between characters nothing is added or lost; the line with a space wraps by words.
        EXPECT_EQ(joined, help[g]);
        // Counts the lines without a space that really were broken into several pieces.
        wrapped += !spaced && groups[g].size() > 1 ? 1 : 0;
    }
    // Without this, a layout that never wrapped would skip the greedy check altogether.
    EXPECT_GE(wrapped, 2u) << "the long lines without a space break between characters";
}

} // namespace
} // namespace quovix::native_renderer
