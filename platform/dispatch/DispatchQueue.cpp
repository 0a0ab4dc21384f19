#include "platform/dispatch/DispatchQueue.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/dispatch/DispatchLimits.h"

namespace corvane {

namespace {

// The queues whose blocks the current thread is running, innermost first, following sync calls
// back to the threads that wait in them. Links live on the stacks of the running blocks.
struct RunningLink {
    const void* queue;
    const RunningLink* caller;
};

thread_local const RunningLink* tRunning = nullptr;
thread_local bool tIsMain = false;
// The queue whose label the current thread carries as its name; 0 for none.
thread_local std::uint64_t tThreadNamedFor = 0;
std::atomic<std::uint64_t> gNextQueueNumber{1};

// Worker threads shared by every queue. A task always gets a thread at once (an idle worker or a
// new one), so a block that blocks can never starve another queue; the queues bound their own
// width. Workers idle for kIdleWorkerLifetime end.
class WorkerPool {
  public:
    static WorkerPool& shared() {
        // Never destroyed: detached workers may still wait on it while the process exits.
        static WorkerPool* const pool = new WorkerPool;
        return *pool;
    }

    void start(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            if (idle_ > tasks_.size()) {
                tasks_.push_back(std::move(task));
                taskArrived_.notify_one();
                return;
            }
        }
        std::thread([this, first = std::move(task)]() mutable {
            first();
            first = nullptr;
            serve();
        }).detach();
    }

  private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            const bool got = taskArrived_.wait_for(lock, dispatch_limits::kIdleWorkerLifetime,
                                                   [this] { return !tasks_.empty(); });
            --idle_;
            if (!got) {
                return;
            }
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable taskArrived_;
    std::deque<std::function<void()>> tasks_;  // guarded by mutex_
    std::size_t idle_ = 0;                     // workers waiting for a task; guarded by mutex_
};

[[noreturn]] void syncDeadlock(const std::string& label) {
    std::fprintf(stderr,
                 "DispatchQueue: sync on queue \"%s\" from a block it is running would deadlock\n",
                 label.c_str());
    std::fflush(stderr);
    std::abort();
}

int gStopSignalPipe[2] = {-1, -1};

void onStopSignal(int) {
    const int savedErrno = errno;
    const char byte = 1;
    (void)!write(gStopSignalPipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

struct DispatchQueue::State {
    enum class Kind { serial, concurrent, global, main };

    struct Item {
        Block block;
        bool barrier;
        const RunningLink* caller;  // the waiting sync caller's running queues, else nullptr
    };

    State(Kind kind, std::size_t width) : kind(kind), width(width) {}

    // With mutex held: whether one more drainer may start on the head of `items`.
    bool mayStartDrainer() const {
        if (items.empty() || barrierRunning) {
            return false;
        }
        return items.front().barrier ? draining == 0 : draining < width;
    }

    const Kind kind;
    const std::size_t width;
    // Unlike the address, never reused by a later queue.
    const std::uint64_t number = gNextQueueNumber.fetch_add(1, std::memory_order_relaxed);

    std::mutex mutex;
    std::condition_variable mainPending;  // main queue: a block arrived or stop was asked
    std::deque<Item> items;               // guarded by mutex
    std::size_t draining = 0;             // workers taking blocks of this queue; guarded by mutex
    bool barrierRunning = false;          // guarded by mutex
    bool stopRequested = false;           // main queue; guarded by mutex

    // Main queue driven by a foreign loop: its wake (none while no loop is attached), and how
    // many calls of it are under way, which detaching waits for.
    std::shared_ptr<const Block> foreignWake;  // guarded by mutex
    std::size_t wakesRunning = 0;              // guarded by mutex
    std::condition_variable wakesDone;         // signalled when wakesRunning drops
};

namespace {

void runItem(const void* queue, DispatchQueue::Block& block, const RunningLink* caller) {
    const RunningLink link{queue, caller};
    const RunningLink* const saved = tRunning;
    tRunning = &link;
    block();
    block = nullptr;
    tRunning = saved;
}

}  // namespace

DispatchQueue::DispatchQueue(std::string label, std::unique_ptr<State> state)
    : label_(std::move(label)), state_(std::move(state)) {}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::serial(std::string label) {
    return std::shared_ptr<DispatchQueue>(
        new DispatchQueue(std::move(label), std::make_unique<State>(State::Kind::serial, 1)));
}

std::shared_ptr<DispatchQueue> DispatchQueue::concurrent(std::string label) {
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(
        std::move(label),
        std::make_unique<State>(State::Kind::concurrent, dispatch_limits::kConcurrentQueueWidth)));
}

DispatchQueue& DispatchQueue::main() {
    static auto* const queue = new std::shared_ptr<DispatchQueue>(
        new DispatchQueue("main", std::make_unique<State>(State::Kind::main, 1)));
    return **queue;
}

DispatchQueue& DispatchQueue::global() {
    static auto* const queue = new std::shared_ptr<DispatchQueue>([] {
        const std::size_t width =
            std::max<std::size_t>(dispatch_limits::kGlobalPoolMinimumWidth,
                                  dispatch_limits::kGlobalPoolWidthPerCore *
                                      std::max(1U, std::thread::hardware_concurrency()));
        return new DispatchQueue("global", std::make_unique<State>(State::Kind::global, width));
    }());
    return **queue;
}

void DispatchQueue::async(Block block) {
    submit(std::move(block), false);
}

void DispatchQueue::asyncBarrier(Block block) {
    submit(std::move(block), true);
}

void DispatchQueue::submit(Block block, bool barrier) {
    State& state = *state_;
    const bool isBarrier = barrier && state.kind == State::Kind::concurrent;
    if (state.kind == State::Kind::main) {
        {
            std::lock_guard lock(state.mutex);
            state.items.push_back({std::move(block), false, nullptr});
        }
        state.mainPending.notify_all();
        wakeForeignLoop();
        return;
    }
    bool startDrainer = false;
    {
        std::lock_guard lock(state.mutex);
        state.items.push_back({std::move(block), isBarrier, nullptr});
        if (state.mayStartDrainer()) {
            ++state.draining;
            startDrainer = true;
        }
    }
    if (startDrainer) {
        WorkerPool::shared().start([self = shared_from_this()] { self->drain(); });
    }
}

void DispatchQueue::drain() {
    State& state = *state_;
    if (tThreadNamedFor != state.number) {
        tThreadNamedFor = state.number;
        pthread_setname_np(pthread_self(),
                           label_.substr(0, dispatch_limits::kThreadNameLength).c_str());
    }
    std::unique_lock lock(state.mutex);
    for (;;) {
        if (state.items.empty() || state.barrierRunning) {
            break;
        }
        // A barrier waits until this is the last drainer; that one takes it.
        if (state.items.front().barrier && state.draining > 1) {
            break;
        }
        State::Item item = std::move(state.items.front());
        state.items.pop_front();
        bool startAnother = false;
        if (item.barrier) {
            state.barrierRunning = true;
        } else if (state.mayStartDrainer()) {
            ++state.draining;
            startAnother = true;
        }
        lock.unlock();
        if (startAnother) {
            WorkerPool::shared().start([self = shared_from_this()] { self->drain(); });
        }
        runItem(&state, item.block, item.caller);
        lock.lock();
        if (item.barrier) {
            state.barrierRunning = false;
        }
    }
    --state.draining;
}

void DispatchQueue::wakeForeignLoop() {
    State& state = *state_;
    std::shared_ptr<const Block> wake;
    {
        std::lock_guard lock(state.mutex);
        if (!state.foreignWake) {
            return;
        }
        wake = state.foreignWake;
        ++state.wakesRunning;
    }
    (*wake)();
    {
        std::lock_guard lock(state.mutex);
        --state.wakesRunning;
    }
    state.wakesDone.notify_all();
}

void DispatchQueue::sync(Block block) {
    State& state = *state_;
    // The main thread waits for nothing on the main queue: outside a block it is the thread of
    // the foreign loop (or of run()) that would have to run it.
    if (state.kind == State::Kind::main && tIsMain) {
        syncDeadlock(label_);
    }
    if (state.kind == State::Kind::serial || state.kind == State::Kind::main) {
        for (const RunningLink* link = tRunning; link != nullptr; link = link->caller) {
            if (link->queue == &state) {
                syncDeadlock(label_);
            }
        }
    }
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    Block wrapped = [&] {
        block();
        // Notified under the lock: the waiter's stack frame ends as soon as it sees `done`.
        std::lock_guard lock(doneMutex);
        done = true;
        doneChanged.notify_one();
    };
    bool startDrainer = false;
    {
        std::lock_guard lock(state.mutex);
        state.items.push_back({std::move(wrapped), false, tRunning});
        if (state.kind != State::Kind::main && state.mayStartDrainer()) {
            ++state.draining;
            startDrainer = true;
        }
    }
    if (state.kind == State::Kind::main) {
        state.mainPending.notify_all();
        wakeForeignLoop();
    } else if (startDrainer) {
        WorkerPool::shared().start([self = shared_from_this()] { self->drain(); });
    }
    std::unique_lock lock(doneMutex);
    doneChanged.wait(lock, [&] { return done; });
}

void DispatchQueue::asyncAfter(Clock& clock, Clock::Duration delay, Block block) {
    if (delay <= Clock::Duration::zero()) {
        async(std::move(block));
        return;
    }
    clock.callAt(clock.now() + delay,
                 [self = shared_from_this(), block = std::move(block)]() mutable {
                     self->async(std::move(block));
                 });
}

bool DispatchQueue::isCurrent() const {
    if (state_->kind == State::Kind::main) {
        return tIsMain;
    }
    for (const RunningLink* link = tRunning; link != nullptr; link = link->caller) {
        if (link->queue == state_.get()) {
            return true;
        }
    }
    return false;
}

bool isMainThread() {
    return tIsMain;
}

void MainRunLoop::run() {
    DispatchQueue::State& state = *DispatchQueue::main().state_;
    const bool wasMain = tIsMain;
    tIsMain = true;
    std::unique_lock lock(state.mutex);
    while (!state.stopRequested) {
        if (state.items.empty()) {
            state.mainPending.wait(lock);
            continue;
        }
        auto item = std::move(state.items.front());
        state.items.pop_front();
        lock.unlock();
        runItem(&state, item.block, item.caller);
        lock.lock();
    }
    state.stopRequested = false;
    tIsMain = wasMain;
}

void MainRunLoop::stop() {
    DispatchQueue::State& state = *DispatchQueue::main().state_;
    {
        std::lock_guard lock(state.mutex);
        state.stopRequested = true;
    }
    state.mainPending.notify_all();
    DispatchQueue::main().wakeForeignLoop();
}

void MainRunLoop::attachForeignLoop(std::function<void()> wake) {
    DispatchQueue::State& state = *DispatchQueue::main().state_;
    tIsMain = true;
    bool pending;
    {
        std::lock_guard lock(state.mutex);
        state.foreignWake = std::make_shared<const DispatchQueue::Block>(std::move(wake));
        pending = !state.items.empty() || state.stopRequested;
    }
    // What was submitted before the loop came is not left waiting for the next submission.
    if (pending) {
        DispatchQueue::main().wakeForeignLoop();
    }
}

void MainRunLoop::detachForeignLoop() {
    DispatchQueue::State& state = *DispatchQueue::main().state_;
    {
        std::unique_lock lock(state.mutex);
        state.foreignWake.reset();
        state.wakesDone.wait(lock, [&] { return state.wakesRunning == 0; });
    }
    tIsMain = false;
}

bool MainRunLoop::takeStopRequest() {
    DispatchQueue::State& state = *DispatchQueue::main().state_;
    std::lock_guard lock(state.mutex);
    return std::exchange(state.stopRequested, false);
}

bool MainRunLoop::stopOnSignals(std::initializer_list<int> signals) {
    static const bool watcherReady = [] {
        if (pipe2(gStopSignalPipe, O_CLOEXEC) != 0) {
            return false;
        }
        fcntl(gStopSignalPipe[1], F_SETFL, O_NONBLOCK);
        std::thread([] {
            for (;;) {
                char byte;
                const ssize_t got = read(gStopSignalPipe[0], &byte, 1);
                if (got == 1) {
                    stop();
                } else if (got < 0 && errno == EINTR) {
                    continue;
                } else {
                    return;
                }
            }
        }).detach();
        return true;
    }();
    if (!watcherReady) {
        return false;
    }
    for (const int signal : signals) {
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (sigaction(signal, &action, nullptr) != 0) {
            return false;
        }
    }
    return true;
}

std::size_t MainRunLoop::runPending() {
    DispatchQueue::State& state = *DispatchQueue::main().state_;
    const bool wasMain = tIsMain;
    tIsMain = true;
    std::size_t ran = 0;
    std::unique_lock lock(state.mutex);
    while (!state.items.empty()) {
        auto item = std::move(state.items.front());
        state.items.pop_front();
        lock.unlock();
        runItem(&state, item.block, item.caller);
        ++ran;
        lock.lock();
    }
    tIsMain = wasMain;
    return ran;
}

bool MainRunLoop::waitForPending(std::chrono::steady_clock::duration limit) {
    DispatchQueue::State& state = *DispatchQueue::main().state_;
    std::unique_lock lock(state.mutex);
    return state.mainPending.wait_for(lock, limit, [&] { return !state.items.empty(); });
}

}  // namespace corvane
