#include "platform/dispatch/FileWatchSource.h"

#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/base/WakeEvent.h"

namespace corvane {

namespace detail {

struct FileWatchState : std::enable_shared_from_this<FileWatchState> {
    FileWatchState(std::shared_ptr<DispatchQueue> queue, std::uint32_t events,
                   std::function<void()> handler)
        : queue(std::move(queue)), events(events), handler(std::move(handler)) {}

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
    const std::uint32_t events;  // the inotify events this source reports
    int watch = -1;              // set before the state is shared with the reading thread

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

// The one inotify instance of the process and the one thread that reads it: started with the
// first watch, stopped and joined when the process exits.
class Watcher {
  public:
    static Watcher& shared() {
        // Never destroyed: sources owned by objects that outlive the exit handlers still remove
        // their watches after the thread has been joined.
        static Watcher* const instance = new Watcher;
        return *instance;
    }

    Result<int> add(const std::filesystem::path& path,
                    const std::shared_ptr<FileWatchState>& state) {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) {
            return Error{FileWatchSource::kErrorDomain, initError_, std::strerror(initError_)};
        }
        if (!reader_.joinable() && !stopped_) {
            try {
                reader_ = std::thread([this] { readEvents(); });
            } catch (const std::system_error& error) {
                return Error{FileWatchSource::kErrorDomain, error.code().value(), error.what()};
            }
            readerProcess_ = ::getpid();
        }
        // Sources of one file share its descriptor, whose events are the union of theirs.
        const int watch =
            ::inotify_add_watch(fd_, path.c_str(), (state->events & IN_ALL_EVENTS) | IN_MASK_ADD);
        if (watch < 0) {
            const int code = errno;
            return Error{FileWatchSource::kErrorDomain, code, std::strerror(code)};
        }
        state->watch = watch;
        byWatch_[watch].push_back(state);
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
        fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd_ < 0) {
            initError_ = errno;
        } else if (!stop_.valid()) {
            // Without its stop event the reader could never be joined.
            initError_ = errno;
            ::close(fd_);
            fd_ = -1;
        }
        std::atexit([] { shared().stopReader(); });
    }

    // At exit: later writes are no longer delivered. A child forked without exec has no reader
    // thread of its own to join.
    void stopReader() {
        std::thread reader;
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            if (readerProcess_ != ::getpid()) {
                return;
            }
            reader = std::move(reader_);
        }
        if (!reader.joinable() || reader.get_id() == std::this_thread::get_id()) {
            if (reader.joinable()) {
                reader.detach();
            }
            return;
        }
        stop_.raise();
        reader.join();
    }

    void readEvents() {
        pthread_setname_np(pthread_self(), FileWatchSource::kReaderThreadName);
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            pollfd watched[2] = {{fd_, POLLIN, 0}, {stop_.descriptor(), POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) {
                if (errno != EINTR) {
                    return;
                }
                continue;
            }
            if ((watched[1].revents & POLLIN) != 0) {
                return;
            }
            const ssize_t length = ::read(fd_, buffer, sizeof buffer);
            if (length <= 0) {
                continue;
            }
            signalAll(collect(buffer, length));
        }
    }

    // The sources that the events in `buffer` concern, each once.
    std::vector<std::shared_ptr<FileWatchState>> collect(const char* buffer, ssize_t length) {
        std::vector<std::shared_ptr<FileWatchState>> toSignal;
        std::lock_guard lock(mutex_);
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                for (const auto& [watch, states] : byWatch_) {
                    toSignal.insert(toSignal.end(), states.begin(), states.end());
                }
                continue;
            }
            const auto found = byWatch_.find(event->wd);
            if (found == byWatch_.end()) {
                continue;
            }
            for (const auto& state : found->second) {
                if ((event->mask & state->events) != 0) {
                    toSignal.push_back(state);
                }
            }
            if (event->mask & IN_IGNORED) {
                // The file is gone or the watch was removed; its number is not reused soon (the
                // kernel hands them out in a cycle).
                byWatch_.erase(found);
            }
        }
        std::sort(toSignal.begin(), toSignal.end());
        toSignal.erase(std::unique(toSignal.begin(), toSignal.end()), toSignal.end());
        return toSignal;
    }

    static void signalAll(const std::vector<std::shared_ptr<FileWatchState>>& states) {
        for (const auto& state : states) {
            state->signal();
        }
    }

    int fd_ = -1;
    int initError_ = 0;
    const WakeEvent stop_;
    std::mutex mutex_;
    // Sources by watch descriptor; several sources of one file share its descriptor.
    std::unordered_map<int, std::vector<std::shared_ptr<FileWatchState>>> byWatch_;  // guarded
    std::thread reader_;        // guarded by mutex_: started with the first watch
    pid_t readerProcess_ = -1;  // guarded by mutex_: the process that started reader_
    bool stopped_ = false;      // guarded by mutex_: the process is exiting
};

}  // namespace

Result<std::shared_ptr<FileWatchSource>> FileWatchSource::watchWrites(
    const std::filesystem::path& path, DispatchQueue& queue, std::function<void()> handler) {
    return watch(path, IN_MODIFY, queue, std::move(handler));
}

Result<std::shared_ptr<FileWatchSource>> FileWatchSource::watchRemoval(
    const std::filesystem::path& path, DispatchQueue& queue, std::function<void()> handler) {
    return watch(path, IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED, queue,
                 std::move(handler));
}

Result<std::shared_ptr<FileWatchSource>> FileWatchSource::watch(const std::filesystem::path& path,
                                                                std::uint32_t events,
                                                                DispatchQueue& queue,
                                                                std::function<void()> handler) {
    auto state =
        std::make_shared<FileWatchState>(queue.shared_from_this(), events, std::move(handler));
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
