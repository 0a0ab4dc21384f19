#include "platform/process/LifelongThread.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace corvane::process {

namespace {

class LifelongThread {
  public:
    LifelongThread() {
        std::thread([this] { serve(); }).detach();
    }

    Result<pid_t> run(const std::function<Result<pid_t>()>& start) {
        std::packaged_task<Result<pid_t>()> task(start);
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        arrived_.notify_one();
        return result.get();
    }

  private:
    void serve() {
        ::pthread_setname_np(::pthread_self(), "process.spawn");
        for (;;) {
            std::packaged_task<Result<pid_t>()> task;
            {
                std::unique_lock lock(mutex_);
                arrived_.wait(lock, [this] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::packaged_task<Result<pid_t>()>> tasks_;  // guarded by mutex_
};

}  // namespace

Result<pid_t> startOnLifelongThread(const std::function<Result<pid_t>()>& start) {
    // Never destroyed: its thread serves until the process ends.
    static LifelongThread* const thread = new LifelongThread;
    return thread->run(start);
}

}  // namespace corvane::process
