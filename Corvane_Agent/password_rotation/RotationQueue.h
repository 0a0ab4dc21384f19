#pragma once

#include <deque>
#include <functional>
#include <mutex>

// Runs asynchronous tasks one at a time, in the order they arrive. A task has its turn until it
// calls the `done` it is given (once; later calls do nothing); the next task then starts on the
// thread that called `done`. A task given while another has its turn waits in memory only.
//
// Thread-safety: `run` may be called from any thread, also from inside a task. One mutex guards
// the waiting tasks and the turn; it is never held while a task runs.
namespace corvane::laps {

class RotationQueue {
  public:
    using Done = std::function<void()>;
    using Task = std::function<void(Done done)>;

    void run(Task task);

  private:
    void start(Task task);
    void finish();

    std::mutex mutex_;
    std::deque<Task> waiting_;  // guarded by mutex_
    bool running_ = false;      // guarded by mutex_
};

}  // namespace corvane::laps
