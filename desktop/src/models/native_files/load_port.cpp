/*
 * Forwards load requests to functions installed in one process-wide store guarded by a mutex, and
 * gives a plain result where none is installed. A queue, removal, detail or report call writes its
 * call record, then looks for a test answer, then for the pipeline's function, and only then takes
 * the fallback. Each lookup copies what it needs under the lock and uses the copy after the lock
 * is gone. A setter may therefore run while a load is being queued; that call finishes with the
 * copy it took.
 */
#include "models/native_files/load_port.hpp"

#include "base/call_record/call_record.hpp"

#include <algorithm>
#include <array>
#include <mutex>

namespace quovix::native_files::load_port {
namespace {

// An empty function or pipeline means "no answer here", and the caller moves on to the next
// source. Read these through answer() and write them under `mutex`.
struct Answers {
    std::mutex mutex;
    testing::QueueAnswer queue;
    std::function<Done(std::uint32_t)> remove;
    testing::DetailAnswer detail;
    std::function<std::expected<panel_state::Json, std::string>()> report;
    // Written only by change_detail's fallback and by reset(); a level handled by a test answer or
    // by the pipeline does not reach it.
    std::string level{DEFAULT_DETAIL};
    std::optional<Pipeline> pipeline;
    std::function<Done(const std::string&)> federation_open;
};

// A function-local static is built on first use, so a setter may run before anything else here
// has.
Answers& answers() {
    static Answers a;
    return a;
}

// A copy of one answer, taken under the lock and called outside it: a test's answer may block.
template <class Member>
auto answer(Member member) {
    auto& a = answers();
    std::lock_guard lock(a.mutex);
    // Returned by value: the copy is made before `lock` is destroyed, so the caller never holds a
    // reference into the shared store.
    return a.*member;
}

std::string model_text(std::uint32_t model) {
    return "#" + std::to_string(model);
}

// Consulted only when neither a test answer nor the pipeline takes the detail change; those judge
// the level themselves.
constexpr std::array<std::string_view, 5> LEVELS{"lowest", "low", "medium", "high", "highest"};

// The record and a test answer get the number as given, while the pipeline gets no number for 0.
// Model 3 is recorded as "PATH #3" and passed on as 3; model 0 is recorded as "PATH #0" and passed
// on as nullopt.
Done queue(std::string_view operation, const std::string& path, std::uint32_t model) {
    call_record::record("native_renderer::load::" + std::string(operation),
                        path + " " + model_text(model));
    if (auto a = answer(&Answers::queue)) return a(operation, path, model);
    if (auto p = answer(&Answers::pipeline)) {
        const auto id = model == 0 ? std::nullopt : std::optional<std::uint32_t>(model);
        // Whatever is not "open_ifc" counts as an add, so callers must pass one of the two exact
        // names.
        const auto& call = operation == "open_ifc" ? p->open_ifc : p->add_ifc;
        if (call) return call(path, id);
    }
    return {};
}

} // namespace

Done open_ifc(const std::string& path, std::uint32_t model) {
    return queue("open_ifc", path, model);
}

Done add_ifc(const std::string& path, std::uint32_t model) {
    return queue("add_ifc", path, model);
}

Done queue_setup_member(const std::string& path, std::uint32_t model, bool first) {
    const std::string_view operation = first ? "open_ifc" : "add_ifc";
    // A test's queue answer must win over the stream, so it is looked for first; queue() then
    // finds it again and calls it.
    if (!answer(&Answers::queue)) {
        if (auto p = answer(&Answers::pipeline); p && p->stream_ifc) {
            // The stream bypasses queue(), so the record is written here. The other way out leaves
            // it to queue(), which keeps it at one record per member.
            call_record::record("native_renderer::load::" + std::string(operation),
                                path + " " + model_text(model));
            const auto id = model == 0 ? std::nullopt : std::optional<std::uint32_t>(model);
            return p->stream_ifc(path, id, first);
        }
    }
    return queue(operation, path, model);
}

// Writes no call record, unlike the queue calls.
std::optional<std::string> setup_budget(const std::string& setup,
                                        const std::vector<std::string>& members) {
    if (auto p = answer(&Answers::pipeline); p && p->setup_budget)
        return p->setup_budget(setup, members);
    return std::nullopt;
}

Done remove_model(std::uint32_t model) {
    call_record::record("native_renderer::load::remove_model", model_text(model));
    if (auto a = answer(&Answers::remove)) return a(model);
    if (auto p = answer(&Answers::pipeline); p && p->remove_model) return p->remove_model(model);
    return {};
}

std::expected<std::uint32_t, std::string>
change_detail(const std::string& level, const std::vector<panel_state::ModelRecord>& records) {
    std::string detail = level;
    // Records carry a zero-based index and the renderer's numbers start at 1: indexes 0 and 2 at
    // "low" are recorded as "low #1 #3".
    for (const auto& r : records) detail += " " + model_text(r.model_index + 1);
    call_record::record("native_renderer::load::change_detail", std::move(detail));
    if (auto a = answer(&Answers::detail)) return a(level, records);
    if (auto p = answer(&Answers::pipeline); p && p->change_detail)
        return p->change_detail(level, records);
    if (std::find(LEVELS.begin(), LEVELS.end(), level) == LEVELS.end())
        return std::unexpected(std::string(UNKNOWN_DETAIL));
    {
        auto& a = answers();
        std::lock_guard lock(a.mutex);
        a.level = level;
    }
    return static_cast<std::uint32_t>(records.size());
}

std::string current_detail() {
    call_record::record("native_renderer::load::current_detail");
    if (auto p = answer(&Answers::pipeline); p && p->current_detail) return p->current_detail();
    return answer(&Answers::level);
}

// The replaced functions may be destroyed while the mutex is held, so nothing they capture may
// call back into this port from its destructor.
void set_pipeline(std::optional<Pipeline> pipeline) {
    std::lock_guard lock(answers().mutex);
    answers().pipeline = std::move(pipeline);
}

bool pipeline_installed() {
    std::lock_guard lock(answers().mutex);
    return answers().pipeline.has_value();
}

std::expected<panel_state::Json, std::string> inspect_tools() {
    call_record::record("native_renderer::api::inspect_tools");
    if (auto a = answer(&Answers::report)) return a();
    if (auto p = answer(&Answers::pipeline); p && p->pending_loads)
        return panel_state::Json{{"pendingLoads", p->pending_loads()}};
    return panel_state::Json{{"pendingLoads", 0}};
}

Done open_federation(shell::App&, const std::string& path) {
    call_record::record("load::open_federation", path);
    // Stored apart from the pipeline, so removing the pipeline with set_pipeline leaves this
    // function in place.
    if (auto open = answer(&Answers::federation_open)) return open(path);
    return {};
}

void set_federation_open(std::function<Done(const std::string&)> open) {
    std::lock_guard lock(answers().mutex);
    answers().federation_open = std::move(open);
}

namespace testing {

void set_queue_answer(QueueAnswer a) {
    std::lock_guard lock(answers().mutex);
    answers().queue = std::move(a);
}

void set_remove_answer(std::function<Done(std::uint32_t)> a) {
    std::lock_guard lock(answers().mutex);
    answers().remove = std::move(a);
}

void set_change_detail_answer(DetailAnswer a) {
    std::lock_guard lock(answers().mutex);
    answers().detail = std::move(a);
}

void reset() {
    auto& a = answers();
    std::lock_guard lock(a.mutex);
    a.queue = {};
    a.remove = {};
    a.detail = {};
    a.report = {};
    a.level = std::string(DEFAULT_DETAIL);
    a.pipeline.reset();
    a.federation_open = {};
}

void set_tool_report(std::function<std::expected<panel_state::Json, std::string>()> report) {
    std::lock_guard lock(answers().mutex);
    answers().report = std::move(report);
}

} // namespace testing

} // namespace quovix::native_files::load_port
