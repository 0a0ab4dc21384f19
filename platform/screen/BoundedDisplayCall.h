#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// A call to an X display that its caller waits for no longer than a bound. The display's user may
// stop their server or grab it, and nothing takes a thread out of a read that the server never
// answers: the call runs on a thread of its own, which ends whenever the server serves again.
namespace corvane::screen {

// Runs `work` on a thread of its own; whether it ended within `bound`. While the thread of an
// earlier call still waits, no other starts and the answer is false at once: the display does not
// answer. Calls are serialised across the process. `work` holds only what it was given, never its
// caller's objects.
bool runWithinBound(std::chrono::milliseconds bound, std::function<void()> work);

// `work`'s answer when it ended within `bound` and gave one; `none` otherwise.
template <typename Answer>
Answer boundedDisplayCall(std::chrono::milliseconds bound, Answer none,
                          std::function<std::optional<Answer>()> work) {
    // The thread may outlive the wait: it writes into what it shares with the caller, which the
    // caller reads only once the thread has ended.
    const auto answer = std::make_shared<std::optional<Answer>>();
    if (!runWithinBound(bound, [answer, work = std::move(work)] { *answer = work(); }) ||
        !*answer) {
        return none;
    }
    return std::move(**answer);
}

}  // namespace corvane::screen
