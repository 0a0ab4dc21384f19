#include "platform/ui/WorkspaceEvents.h"

#include <vector>

namespace corvane::ui {

void WorkspaceEvents::addObserver(WorkspaceEvent event, DispatchQueue* queue, Handler handler) {
    std::lock_guard lock(mutex_);
    observers_.emplace(event, Observer{queue, std::move(handler)});
}

void WorkspaceEvents::fire(WorkspaceEvent event, const WorkspaceEventInfo& info) {
    std::vector<Observer> matching;
    {
        std::lock_guard lock(mutex_);
        const auto [begin, end] = observers_.equal_range(event);
        for (auto it = begin; it != end; ++it) {
            matching.push_back(it->second);
        }
    }
    for (auto& observer : matching) {
        if (observer.queue) {
            observer.queue->async([handler = observer.handler, info] { handler(info); });
        } else {
            observer.handler(info);
        }
    }
}

}  // namespace corvane::ui
