#pragma once

#include <memory>

#include "Corvane_Agent/core/UtilityNeighbours.h"
#include "Corvane_Agent/server/LongPollControl.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"

// The long poll's repeating timer: every 60 seconds (the first tick at once) it asks the long
// poll to start, which starts a chain only when none runs, for example after the retry limit, a
// lost network or an unreadable server path.
//
// Thread-safety: the public members may be called from any thread but backgroundQueue itself
// (they wait for it). The timer and the running flag are owned by backgroundQueue; a tick and a
// stop wait for the control's longpollQueue from there (backgroundQueue before longpollQueue,
// never the reverse).
namespace corvane {

class LongPollThread : public std::enable_shared_from_this<LongPollThread> {
  public:
    static constexpr const char* kQueueLabel = "com.brimlow.backgroundQueue";

    // `clock` times the ticks and must outlive the timer.
    static std::shared_ptr<LongPollThread> make(Clock& clock, LongPollControl& control);
    ~LongPollThread();
    LongPollThread(const LongPollThread&) = delete;
    LongPollThread& operator=(const LongPollThread&) = delete;

    // The agent's instance, as set by setShared(); the process ends with a message when none was
    // set.
    static LongPollThread& shared();
    static void setShared(std::shared_ptr<LongPollThread> thread);

    // Starts the timer unless it runs; its first tick comes at once.
    void startLongPollTimer();
    // Stops the timer and then the long poll; without a timer it does nothing at all.
    void stopLongPollTimer();
    // One tick: the long poll's start, on its queue.
    void doLongPoll();

    bool isLongpollThreadRunning();
    DispatchQueue& backgroundQueue() { return *queue_; }

  private:
    LongPollThread(Clock& clock, LongPollControl& control);

    Clock& clock_;
    LongPollControl& control_;
    const std::shared_ptr<DispatchQueue> queue_;

    // Owned by queue_.
    std::shared_ptr<DispatchTimer> longPollTimer_;
    bool isLongpollThreadRunning_ = false;
};

// The long poll and its timer as the shared utility object, the enrollment service and the tag
// lines switch them: they run each switch inside a block on the queue this gives them. The control
// and the timer wait for their own queues themselves, so the queues given out here are the pair's
// own; handing out theirs would make them wait for the block they run in.
class LongPollPair : public LongPollSwitch {
  public:
    LongPollPair(LongPollControl& control, LongPollThread& thread)
        : control_(control), thread_(thread) {}

    DispatchQueue& longpollQueue() override { return *poll_; }
    DispatchQueue& backgroundQueue() override { return *timer_; }
    void startLongPoll() override { control_.startLongPoll(); }
    void stopLongPoll() override { control_.stopLongPoll(); }
    void startLongPollTimer() override { thread_.startLongPollTimer(); }
    void stopLongPollTimer() override { thread_.stopLongPollTimer(); }

  private:
    LongPollControl& control_;
    LongPollThread& thread_;
    const std::shared_ptr<DispatchQueue> poll_ =
        DispatchQueue::serial("com.brimlow.longPollSwitch");
    const std::shared_ptr<DispatchQueue> timer_ =
        DispatchQueue::serial("com.brimlow.longPollTimerSwitch");
};

}  // namespace corvane
