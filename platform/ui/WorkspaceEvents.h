#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/DispatchQueue.h"

// The desktop's workspace events the agent follows: screens going to sleep and waking, an
// application coming to the front, a volume being mounted and a login session becoming active.
// On Linux nothing produces them yet; the session and device events of a later layer will call
// fire(), and tests call it directly.
//
// Thread-safety: every member may be called from any thread; one mutex guards the observers and
// is not held while a handler runs.
namespace corvane::ui {

enum class WorkspaceEvent {
    screensDidSleep,
    screensDidWake,
    didActivateApplication,
    didMount,
    sessionDidBecomeActive,
};

struct WorkspaceEventInfo {
    std::string applicationName;            // didActivateApplication
    std::optional<std::string> volumePath;  // didMount; none when the event carries no URL
    std::string userFullName;               // sessionDidBecomeActive
    // didActivateApplication: the application's identifier (its executable's path on Linux); ""
    // when it cannot be told.
    std::string applicationIdentifier;
};

class WorkspaceEvents {
  public:
    using Handler = std::function<void(const WorkspaceEventInfo&)>;

    // Observers are never removed: the agent keeps its workspace observers for its whole life.
    // `queue` nullptr runs the handler on the firing thread, otherwise asynchronously on it.
    void addObserver(WorkspaceEvent event, DispatchQueue* queue, Handler handler);
    void fire(WorkspaceEvent event, const WorkspaceEventInfo& info = {});

  private:
    struct Observer {
        DispatchQueue* queue;
        Handler handler;
    };
    mutable std::mutex mutex_;
    std::multimap<WorkspaceEvent, Observer> observers_;  // guarded by mutex_
};

}  // namespace corvane::ui
