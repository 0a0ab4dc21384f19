#include "platform/screen/BoundedDisplayCall.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace corvane::screen {

namespace {

// One call's thread, and whether it has ended.
struct CallState {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;  // guarded by mutex
};

// Callers one at a time; `underway` is the last call's thread, which may still wait on a server
// that did not answer.
std::mutex callersMutex;
std::shared_ptr<CallState> underway;  // guarded by callersMutex

}  // namespace

bool runWithinBound(std::chrono::milliseconds bound, std::function<void()> work) {
    std::lock_guard callers(callersMutex);
    if (underway) {
        std::lock_guard lock(underway->mutex);
        if (!underway->done) {
            return false;
        }
    }
    const auto call = std::make_shared<CallState>();
    underway = call;
    std::thread([call, work = std::move(work)] {
        work();
        std::lock_guard lock(call->mutex);
        call->done = true;
        call->ended.notify_all();
    }).detach();
    std::unique_lock lock(call->mutex);
    return call->ended.wait_for(lock, bound, [&] { return call->done; });
}

}  // namespace corvane::screen
