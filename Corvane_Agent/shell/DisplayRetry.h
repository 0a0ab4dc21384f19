#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/screen/DisplayProbe.h"

// A display named at the start that did not answer: the agent runs headless and asks the display
// again every kDisplayRetryInterval, each time waiting no longer than kDisplayProbeBound, on a
// queue of its own (never the main queue, which the agent's services still use). The first answer
// runs `answered` on the main queue, once.
//
// Thread-safe. Destroying it stops the asking; an `answered` already submitted still runs.
namespace corvane::shell {

class DisplayRetry {
  public:
    struct Needs {
        std::shared_ptr<screen::DisplayProbe> probe;
        Clock& clock;
        DispatchQueue& mainQueue;
        std::function<void()> answered;
    };

    static std::unique_ptr<DisplayRetry> start(Needs needs);
    ~DisplayRetry();
    DisplayRetry(const DisplayRetry&) = delete;
    DisplayRetry& operator=(const DisplayRetry&) = delete;

  private:
    explicit DisplayRetry(std::shared_ptr<DispatchTimer> timer) : timer_(std::move(timer)) {}

    const std::shared_ptr<DispatchTimer> timer_;
};

}  // namespace corvane::shell
