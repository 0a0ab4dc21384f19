#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

// Whether an X display answers: a connection of its own and one round trip, waited for no longer
// than a bound. The user owns their X server and may stop it or grab it; a connection made on the
// caller's thread (Xlib's, Qt's) would then wait without end, so the agent asks this first.
namespace corvane::screen {

class DisplayProbe {
  public:
    virtual ~DisplayProbe() = default;
    // True when the display accepted a connection and answered a round trip within `bound`.
    virtual bool answers(std::chrono::milliseconds bound) = 0;
};

// xcb's connection (the authority file the environment's `XAUTHORITY` names, as Qt's) on a thread
// of its own, which is left to end by itself when the bound passes first: nothing can take a
// thread out of a read that a stopped server never answers. At most one such thread waits at a
// time: a probe while the last one still waits waits on that one, and one that has ended is
// never taken for a fresh answer.
//
// Thread-safe.
class X11DisplayProbe : public DisplayProbe {
  public:
    explicit X11DisplayProbe(std::string displayName);
    bool answers(std::chrono::milliseconds bound) override;

  private:
    struct Attempt;

    const std::string displayName_;
    std::mutex mutex_;
    std::shared_ptr<Attempt> waiting_;  // guarded by mutex_: the attempt that has not ended yet
};

}  // namespace corvane::screen
