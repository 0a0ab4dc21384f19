#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "platform/defaults/PlistBounds.h"

// The memory that reading property lists takes beyond the trees it builds: the bytes of the files
// read, the XML text decoded from another encoding and the XML parser's document, counted for all
// reads of the process at once (defaults::kPlistReadBytes), so that reads on many threads take no
// more together than one may take alone.
namespace corvane::detail {

class ReadBudget {
  public:
    explicit ReadBudget(std::size_t bytes) : bytes_(bytes) {}
    ReadBudget(const ReadBudget&) = delete;
    ReadBudget& operator=(const ReadBudget&) = delete;

    // The one that every read of the process counts against.
    static ReadBudget& process();

    std::size_t bytes() const { return bytes_; }

    // One read's part of the budget while it lives; what it took is given back when it ends. A
    // share waits to begin while a read that must run alone waits or runs.
    class Share {
      public:
        explicit Share(ReadBudget& budget, bool alone = false);
        ~Share();
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

        // Takes `bytes` more; false when the budget has not that much left.
        bool take(std::size_t bytes);
        // A take failed that would have succeeded had no other read held a part.
        bool crowdedOut() const { return crowdedOut_; }
        std::size_t budgetBytes() const { return budget_.bytes(); }
        std::size_t held() const { return held_; }

      private:
        ReadBudget& budget_;
        const bool alone_;
        std::size_t held_ = 0;
        bool crowdedOut_ = false;
    };

    // `attempt` within a share; when other reads crowded it out, once more when they have ended,
    // with the budget to itself (reads that come meanwhile wait), so that no read is refused for
    // what others took. A read that waits holds nothing, and one that holds never waits, so reads
    // cannot wait on each other for ever; `attempt` must therefore not begin a read of its own.
    PlistReading run(const std::function<PlistReading(Share&)>& attempt);

    // Reads waiting to run alone.
    std::size_t readsWaitingToRunAlone() const;

  private:
    const std::size_t bytes_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_:
    std::size_t taken_ = 0;
    std::size_t shares_ = 0;        // shares that began and have not ended, one alone included
    std::size_t waitingAlone_ = 0;  // reads waiting to run alone
    bool aloneRunning_ = false;
};

}  // namespace corvane::detail
