#include "platform/dispatch/FileWatchSource.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace corvane {

namespace detail {

struct FileWatchState : std::enable_shared_from_this<FileWatchState> {
    FileWatchState(std::shared_ptr<DispatchQueue> queue, std::function<void()> handler)
        : queue(std::move(queue)), handler(std::move(handler)) {}

    // A write was seen: submit one run unless one is waiting or going on.
    void signal() {
        {
            std::lock_guard lock(mutex);
            if (cancelled) {
                return;
            }
            if (running) {
                again = true;
                return;
            }
            if (scheduled) {
                return;
            }
            scheduled = true;
        }
        submit();
    }

    void submit() {
        queue->async([self = shared_from_this()] { self->run(); });
    }

    void run() {
        {
            std::lock_guard lock(mutex);
            scheduled = false;
            if (cancelled) {
                return;
            }
            running = true;
            again = false;
        }
        // Not moved while `running`: cancel() leaves it to the end of this run.
        handler();
        std::function<void()> released;
        bool resubmit = false;
        {
            std::lock_guard lock(mutex);
            running = false;
            if (cancelled) {
                released = std::move(handler);
            } else if (again) {
                again = false;
                scheduled = true;
                resubmit = true;
            }
        }
        if (resubmit) {
            submit();
        }
    }

    // Returns the handler to release outside the lock, unless a run still uses it.
    std::function<void()> markCancelled() {
        std::lock_guard lock(mutex);
        cancelled = true;
        return running ? std::function<void()>() : std::move(handler);
    }

    const std::shared_ptr<DispatchQueue> queue;
    int watch = -1;  // set before the state is shared with the reading thread

    mutable std::mutex mutex;
    std::function<void()> handler;  // guarded by mutex, except while `running` (see run())
    bool cancelled = false;         // guarded by mutex
    bool scheduled = false;         // guarded by mutex: a run is submitted and has not started
    bool running = false;           // guarded by mutex
    bool again = false;             // guarded by mutex: a write came during the run
};

}  // namespace detail

namespace {

using detail::FileWatchState;

// The one inotify instance of the process and the thread that reads it.
class Watcher {
  public:
    static Watcher& shared() {
        static Watcher* const instance = new Watcher;  // never destroyed: its thread runs on
        return *instance;
    }

    Result<int> add(const std::filesystem::path& path,
                    const std::shared_ptr<FileWatchState>& state) {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) {
            return Error{FileWatchSource::kErrorDomain, initError_, std::strerror(initError_)};
        }
        const int watch = ::inotify_add_watch(fd_, path.c_str(), IN_MODIFY);
        if (watch < 0) {
            const int code = errno;
            return Error{FileWatchSource::kErrorDomain, code, std::strerror(code)};
        }
        state->watch = watch;
        byWatch_[watch].push_back(state);
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { readEvents(); });
            thread_.detach();
        }
        return watch;
    }

    void remove(const FileWatchState* state) {
        std::lock_guard lock(mutex_);
        const auto found = byWatch_.find(state->watch);
        if (found == byWatch_.end()) {
            return;
        }
        auto& states = found->second;
        std::erase_if(states, [state](const auto& each) { return each.get() == state; });
        if (states.empty()) {
            ::inotify_rm_watch(fd_, found->first);
            byWatch_.erase(found);
        }
    }

  private:
    Watcher() {
        fd_ = ::inotify_init1(IN_CLOEXEC);
        if (fd_ < 0) {
            initError_ = errno;
        }
    }

    void readEvents() {
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            const ssize_t length = ::read(fd_, buffer, sizeof buffer);
            if (length <= 0) {
                if (length < 0 && errno != EINTR) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                continue;
            }
            std::vector<std::shared_ptr<FileWatchState>> toSignal;
            {
                std::lock_guard lock(mutex_);
                for (ssize_t at = 0; at < length;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    if (event->mask & IN_Q_OVERFLOW) {
                        for (const auto& [watch, states] : byWatch_) {
                            toSignal.insert(toSignal.end(), states.begin(), states.end());
                        }
                    } else if (event->mask & IN_IGNORED) {
                        // The file is gone or the watch was removed; its number is not reused
                        // soon (the kernel hands them out in a cycle).
                        byWatch_.erase(event->wd);
                    } else if (const auto found = byWatch_.find(event->wd);
                               found != byWatch_.end()) {
                        toSignal.insert(toSignal.end(), found->second.begin(), found->second.end());
                    }
                }
            }
            std::sort(toSignal.begin(), toSignal.end());
            toSignal.erase(std::unique(toSignal.begin(), toSignal.end()), toSignal.end());
            for (const auto& state : toSignal) {
                state->signal();
            }
        }
    }

    int fd_ = -1;
    int initError_ = 0;
    std::mutex mutex_;
    // Sources by watch descriptor; several sources of one file share its descriptor.
    std::unordered_map<int, std::vector<std::shared_ptr<FileWatchState>>> byWatch_;  // guarded
    std::thread thread_;  // started under mutex_ with the first watch, detached
};

}  // namespace

Result<std::shared_ptr<FileWatchSource>> FileWatchSource::watchWrites(
    const std::filesystem::path& path, DispatchQueue& queue, std::function<void()> handler) {
    auto state = std::make_shared<FileWatchState>(queue.shared_from_this(), std::move(handler));
    auto added = Watcher::shared().add(path, state);
    if (!added) {
        return added.error();
    }
    return std::shared_ptr<FileWatchSource>(new FileWatchSource(std::move(state)));
}

FileWatchSource::FileWatchSource(std::shared_ptr<detail::FileWatchState> state)
    : state_(std::move(state)) {}

FileWatchSource::~FileWatchSource() {
    cancel();
}

void FileWatchSource::cancel() {
    std::function<void()> released = state_->markCancelled();
    Watcher::shared().remove(state_.get());
}

bool FileWatchSource::isCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

}  // namespace corvane
