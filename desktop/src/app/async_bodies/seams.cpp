#include "app/async_bodies/seams.hpp"

#include "viewer/native_renderer/protocol.hpp"

#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <mutex>

namespace quovix::async_bodies {
namespace seams {
namespace {

// The record keeps the latest calls only: in the running program these stand-ins are called for
// real, and nothing reads the record there.
constexpr std::size_t KEPT_CALLS = 1024;

struct Record {
    std::mutex mutex;
    std::deque<Call> calls;
    std::map<std::string, Behaviour, std::less<>> behaviours;
};

Record& record() {
    static Record r;
    return r;
}

// What a stand-in body is built from. No asynchronous body stands in at the moment; the helpers
// stay for the next one.
// Records the call; the replaced answer when a test set one, else the stand-in's.
[[maybe_unused]] Result<Outcome> run(std::string_view operation, Json args, const shell::App* app,
                    Result<Outcome> stand_in) {
    Call call{std::string(operation), std::make_shared<const Json>(std::move(args)), app};
    Behaviour behaviour;
    {
        auto& r = record();
        std::lock_guard lock(r.mutex);
        if (r.calls.size() == KEPT_CALLS) r.calls.pop_front();
        r.calls.push_back(call);
        if (auto it = r.behaviours.find(operation); it != r.behaviours.end())
            behaviour = it->second;
    }
    // Outside the lock: a test's answer may block until other calls have run.
    return behaviour ? behaviour(call) : std::move(stand_in);
}

std::string wrong_kind(std::string_view operation) {
    return "the stand-in of " + std::string(operation) + " answered the wrong kind of result";
}

[[maybe_unused]] Done as_done(std::string_view operation, Result<Outcome> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    if (!std::holds_alternative<std::monostate>(*r)) return std::unexpected(wrong_kind(operation));
    return {};
}

[[maybe_unused]] JsonResult as_json(std::string_view operation, Result<Outcome> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    auto* json = std::get_if<JsonBox>(&*r);
    if (!json || !*json) return std::unexpected(wrong_kind(operation));
    return *json;
}

[[maybe_unused]] Result<Outcome> plain_json(Json value) {
    return Result<Outcome>(std::in_place, std::in_place_index<1>,
                           std::make_shared<const Json>(std::move(value)));
}
[[maybe_unused]] Result<Outcome> plain_nothing() {
    return Result<Outcome>(std::in_place, std::in_place_index<0>);
}

template <class T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

std::vector<Call> calls() {
    auto& r = record();
    std::lock_guard lock(r.mutex);
    return {r.calls.begin(), r.calls.end()};
}

std::vector<Call> calls(std::string_view operation) {
    std::vector<Call> out;
    for (auto& c : calls())
        if (c.operation == operation) out.push_back(std::move(c));
    return out;
}

void set_behaviour(std::string_view operation, Behaviour behaviour) {
    auto& r = record();
    std::lock_guard lock(r.mutex);
    if (behaviour)
        r.behaviours.insert_or_assign(std::string(operation), std::move(behaviour));
    else if (auto it = r.behaviours.find(operation); it != r.behaviours.end())
        r.behaviours.erase(it);
}

void reset() {
    auto& r = record();
    std::lock_guard lock(r.mutex);
    r.calls.clear();
    r.behaviours.clear();
}

} // namespace seams

} // namespace quovix::async_bodies
