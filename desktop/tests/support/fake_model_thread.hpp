// The renderer thread's side of the model channel for tests of the load pipeline: it takes
// MODEL_TX's place and keeps the model registry's promises to the loaders (a scene clear raises
// CLEARED_EPOCH, Finished publishes a done record and then says the load's ready status as the
// frame after it would, Failed publishes one with its error), noting each command it sees as a
// short line ("Begin a.ifc #1", "Batches #1", "Failed #1: TEXT", ...).
#pragma once

#include "viewer/native_renderer/load/load_progress.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/scene/model_commands.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/thread.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quovix::test_support {

// The model channel's receiving end as the renderer thread would hold it.
class FakeModelThread {
public:
    explicit FakeModelThread(bool acknowledge_clear = true)
        : acknowledge_clear_(acknowledge_clear),
          rx_(native_renderer::protocol::replace_model_channel()), thread_([this] { run(); }) {}
    ~FakeModelThread() {
        {
            std::lock_guard lock(native_renderer::MODEL_TX.mutex);
            native_renderer::MODEL_TX.tx.reset();
        }
        thread_.join();
    }

    std::vector<std::string> commands() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // The full-detail triangles of every Batches command seen (far levels left out).
    std::uint64_t batch_triangles() {
        std::lock_guard lock(mutex_);
        return triangles_;
    }
    bool wait_for(const std::string& command) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::find(seen_.begin(), seen_.end(), command) != seen_.end();
        });
    }

private:
    void note(std::string text) {
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(std::move(text));
        }
        cv_.notify_all();
    }
    static void raise_cleared(std::uint64_t epoch) {
        std::uint64_t seen = native_renderer::CLEARED_EPOCH.load();
        while (seen < epoch && !native_renderer::CLEARED_EPOCH.compare_exchange_weak(seen, epoch)) {
        }
    }
    void run() {
        while (auto command = rx_.recv()) {
            if (auto* c = std::get_if<native_renderer::model_command::ClearFederation>(&*command)) {
                raise_cleared(c->epoch);
                note("ClearFederation " + std::to_string(c->epoch) + " #" +
                     std::to_string(c->last_model_id));
            } else if (auto* c = std::get_if<native_renderer::model_command::Clear>(&*command)) {
                note("Clear " + std::to_string(c->epoch));
                if (acknowledge_clear_) {
                    raise_cleared(c->epoch);
                    c->reply.send({});
                }
            } else if (auto* c = std::get_if<native_renderer::model_command::Begin>(&*command)) {
                note("Begin " + std::filesystem::path(c->path).filename().string() + " #" +
                     std::to_string(c->model_id));
            } else if (auto* c = std::get_if<native_renderer::model_command::Finished>(&*command)) {
                note("Finished #" + std::to_string(c->model_id));
                native_renderer::ModelDone done;
                done.model_id = c->model_id;
                native_renderer::model::publish_done(std::move(done));
                // A renderer that presents a frame at once after taking the last batch.
                if (c->ready)
                    native_renderer::emit_ready_status(c->ready->epoch, c->ready->message);
            } else if (auto* c = std::get_if<native_renderer::model_command::Failed>(&*command)) {
                note("Failed #" + std::to_string(c->model_id) + ": " + c->message);
                native_renderer::ModelDone done;
                done.error = c->message;
                done.model_id = c->model_id;
                native_renderer::model::publish_done(std::move(done));
            } else if (auto* c = std::get_if<native_renderer::model_command::Batches>(&*command)) {
                note("Batches #" + std::to_string(c->model_id));
                std::lock_guard lock(mutex_);
                for (const auto& b : c->batches)
                    if (b.lod_threshold == 0.0f)
                        triangles_ += (b.opaque_indices.size() + b.transparent_indices.size()) / 3;
            } else if (auto* c =
                           std::get_if<native_renderer::model_command::QueryGeometry>(&*command)) {
                note("QueryGeometry #" + std::to_string(c->model_id));
            } else if (auto* c =
                           std::get_if<native_renderer::model_command::Instanced>(&*command)) {
                note("Instanced #" + std::to_string(c->model_id));
            } else if (auto* c = std::get_if<native_renderer::model_command::Remove>(&*command)) {
                note("Remove #" + std::to_string(c->model_id));
            } else if (auto* c = std::get_if<native_renderer::model_command::Visible>(&*command)) {
                note("Visible #" + std::to_string(c->model_id) + (c->visible ? " 1" : " 0"));
            }
        }
    }

    bool acknowledge_clear_;
    runtime::Receiver<native_renderer::ModelCommand> rx_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> seen_;
    std::uint64_t triangles_ = 0;
    std::thread thread_;
};

} // namespace quovix::test_support
