#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"

// Queues of blocks run by a shared pool of worker threads, and the main queue run by the main run
// loop. Every member is thread-safe. Blocks must not throw: an exception leaving a block ends the
// process.
namespace corvane {

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
  public:
    using Block = std::function<void()>;

    // Runs its blocks one at a time, in submission order. It has no thread of its own while idle.
    static std::shared_ptr<DispatchQueue> serial(std::string label);
    // Runs its blocks side by side, started in submission order, except barrier blocks.
    static std::shared_ptr<DispatchQueue> concurrent(std::string label);
    // Run by MainRunLoop on the main thread, one block at a time.
    static DispatchQueue& main();
    // The shared concurrent pool; barrier blocks are ordinary blocks here.
    static DispatchQueue& global();

    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    // The label in full; worker threads carry its first 15 characters as their name.
    const std::string& label() const { return label_; }

    void async(Block block);

    // On a concurrent queue: runs alone, after every block submitted before it has finished, and
    // no block submitted after it starts before it ends. Elsewhere the same as async().
    void asyncBarrier(Block block);

    // Runs the block on the queue and returns when it has finished. Calling it for a serial queue
    // (or the main queue) from a block that queue is running, directly or through a chain of
    // sync calls, would deadlock: the process ends instead with a message naming the queue.
    // sync on the main queue waits until the main loop (or a test pump) runs the block.
    void sync(Block block);

    // Submits the block once `delay` of `clock`'s time has passed; it cannot be called back.
    void asyncAfter(Clock& clock, Clock::Duration delay, Block block);

    // Whether the calling thread has this serial (or the main) queue's turn now: inside one of its
    // blocks, directly or through a chain of sync calls, or, for the main queue, on the main
    // thread. Work for the queue may then run in place instead of after the blocks pending.
    bool isCurrent() const;

  private:
    struct State;

    DispatchQueue(std::string label, std::unique_ptr<State> state);
    void submit(Block block, bool barrier);
    void drain();
    // Main queue: calls the foreign loop's wake, when one is attached.
    void wakeForeignLoop();

    friend class MainRunLoop;

    const std::string label_;
    // Lifetime: a queue with blocks pending or running is kept alive by them, so dropping the
    // last reference to a busy queue is safe and its blocks still run.
    const std::unique_ptr<State> state_;
};

// True on the thread running the main loop or pumping the main queue, false on every queue thread.
bool isMainThread();

// The main run loop: executes main-queue blocks on the thread that calls run().
class MainRunLoop {
  public:
    // Blocks until stop(). Only one thread runs (or pumps) the main loop at a time.
    static void run();
    // Makes run() return after the block it is running; from any thread. A stop() that comes
    // before run() makes the next run() return at once. Blocks still pending stay queued.
    static void stop();
    // Makes each of `signals` stop the main loop, through a watcher thread, whichever thread the
    // signal reaches. Call it once, early in main(). False when the signal plumbing failed.
    static bool stopOnSignals(std::initializer_list<int> signals);

    // Hands the main queue to a foreign event loop (a toolkit's) in place of run(). The calling
    // thread counts as the main thread from now until detachForeignLoop(), so a sync onto the
    // main queue from it ends the process as a deadlock. `wake` runs after each main-queue
    // submission and after stop(), on the thread that submitted or stopped, with no lock held; it
    // must only ask the foreign loop to call runPending() (and, when takeStopRequest() says so,
    // to end) on its own thread, and return.
    static void attachForeignLoop(std::function<void()> wake);
    // From the foreign loop's thread. Returns once no call of `wake` is under way any more.
    static void detachForeignLoop();
    // True once after each stop(): the foreign loop should end.
    static bool takeStopRequest();

    // Runs main-queue blocks on the calling thread, which counts as the main thread meanwhile,
    // until none is pending; returns how many ran. Called by a foreign loop when woken, and by
    // tests that drive the main loop by hand.
    static std::size_t runPending();
    // Waits until a main-queue block is pending or `limit` of real time has passed; true when one
    // is pending.
    static bool waitForPending(std::chrono::steady_clock::duration limit);
};

}  // namespace corvane
