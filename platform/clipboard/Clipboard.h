#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/asuser/UserTaskRunner.h"
#include "platform/base/Result.h"

// The desktop's clipboard as plain UTF-8 text.
namespace corvane::clipboard {

inline constexpr const char* kErrorDomain = "Clipboard";

// Implementations may be called from any thread.
class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // The clipboard's text; "" when it holds none. Errors: no display, no answer in time, a text
    // too large.
    virtual Result<std::string> text() = 0;
    // The clipboard holds `text` from now on. Errors: no display.
    virtual Result<bool> setText(const std::string& text) = 0;
    // The clipboard holds nothing. Errors: no display.
    virtual Result<bool> clear() = 0;
    // Stops serving a text this object set, if it still does: the clipboard then holds nothing
    // of it. Nothing for implementations that serve nothing themselves.
    virtual void releaseOwnership() {}
};

// Where the clipboard lives: the display's user, the display's name and the X authority to connect
// with (an authority file's bytes, "" for the user's own). Asked at each call; an empty user or
// display is none.
struct ClipboardDisplay {
    std::string user;
    std::string display;
    std::string authority;
};

// The CLIPBOARD selection of the console user's X display, always through the user worker as that
// user: the root agent never connects to a user's display for it, so a stopped or grabbed server
// costs a call no more than the task's time limit (kReadTime, kOwnTime), and a text no more than
// kTextMaxBytes (a larger one is refused with EMSGSIZE). Writing starts a worker that takes the
// selection and serves it; this object keeps at most one, and ends it when a new text is set, the
// clipboard is cleared, its ownership is released, or the object goes (the worker also ends by
// itself, see "clipboard-own"); one that ended by itself is reaped at the next call.
class WorkerClipboard : public Clipboard {
  public:
    WorkerClipboard(std::shared_ptr<asuser::UserTaskRunner> userTasks,
                    std::function<ClipboardDisplay()> display);

    Result<std::string> text() override;
    Result<bool> setText(const std::string& text) override;
    Result<bool> clear() override;
    void releaseOwnership() override;

  private:
    Result<std::string> runTask(const char* task, std::chrono::milliseconds time,
                                std::size_t replyBytes);

    const std::shared_ptr<asuser::UserTaskRunner> userTasks_;
    const std::function<ClipboardDisplay()> display_;
    // Guards owner_: one write or clear at a time.
    std::mutex mutex_;
    std::unique_ptr<asuser::LastingUserTask> owner_;
};

}  // namespace corvane::clipboard
