#include "state/panel_state/change_listeners.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace quovix::panel_state {

namespace {

struct Entry {
    ListenerId id;
    ChangeListener listener;
};
using List = std::vector<Entry>;

// Copied on write: a change hands itself to a snapshot of the list, taken under the lock, and
// calls out without it, so a listener may register or unregister others.
struct Registry {
    std::mutex mutex;
    std::shared_ptr<const List> list = std::make_shared<const List>();
    ListenerId next = 1;
};

Registry& registry() {
    static Registry r;
    return r;
}

} // namespace

ListenerId add_change_listener(ChangeListener listener) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto list = std::make_shared<List>(*r.list);
    const ListenerId id = r.next++;
    list->push_back({id, std::move(listener)});
    r.list = std::move(list);
    return id;
}

void remove_change_listener(ListenerId id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto list = std::make_shared<List>(*r.list);
    std::erase_if(*list, [id](const Entry& e) { return e.id == id; });
    r.list = std::move(list);
}

void notify_change_listeners(const Change& change, const std::vector<ModelRecord>& models) {
    std::shared_ptr<const List> list;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        list = r.list;
    }
    for (const Entry& e : *list) {
        // A fault in one listener must not keep the change from the others or the web views.
        try {
            if (e.listener) e.listener(change, models);
        } catch (...) {
        }
    }
}

} // namespace quovix::panel_state
