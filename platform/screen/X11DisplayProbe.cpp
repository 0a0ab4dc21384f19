#include "platform/screen/DisplayProbe.h"

#include <xcb/xcb.h>

#include <condition_variable>
#include <cstdlib>
#include <thread>

namespace corvane::screen {

struct X11DisplayProbe::Attempt {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;      // guarded by mutex
    bool answered = false;  // guarded by mutex
};

namespace {

// A connection and a round trip: the setup's reply alone could come from a server that then
// holds every request of another client (a grab).
bool connectAndAsk(const std::string& displayName) {
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(displayName.c_str(), &screen);
    bool answered = xcb_connection_has_error(connection) == 0;
    if (answered) {
        xcb_get_input_focus_reply_t* reply =
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
        answered = reply != nullptr;
        std::free(reply);
    }
    xcb_disconnect(connection);
    return answered;
}

}  // namespace

X11DisplayProbe::X11DisplayProbe(std::string displayName) : displayName_(std::move(displayName)) {}

bool X11DisplayProbe::answers(std::chrono::milliseconds bound) {
    std::shared_ptr<Attempt> attempt;
    {
        std::lock_guard lock(mutex_);
        if (waiting_) {
            std::lock_guard attemptLock(waiting_->mutex);
            if (waiting_->done) {
                waiting_.reset();
            }
        }
        if (!waiting_) {
            waiting_ = std::make_shared<Attempt>();
            std::thread([attempt = waiting_, name = displayName_] {
                const bool answered = connectAndAsk(name);
                std::lock_guard attemptLock(attempt->mutex);
                attempt->done = true;
                attempt->answered = answered;
                attempt->ended.notify_all();
            }).detach();
        }
        attempt = waiting_;
    }
    std::unique_lock attemptLock(attempt->mutex);
    if (!attempt->ended.wait_for(attemptLock, bound, [&] { return attempt->done; })) {
        return false;
    }
    return attempt->answered;
}

}  // namespace corvane::screen
