#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/FileWatchSource.h"
#include "platform/url/Url.h"

namespace corvane {

// Tails one growing file: reports the text added since the last read, reading every byte once.
// A UTF-8 character cut by a read waits for the rest of it; text that is not UTF-8 is dropped.
//
// Thread-safety: `onChange` is set before start(). The watch calls readNewData() on `queue`;
// callers that read too do so from blocks of that queue when the order of the pieces matters
// (a serial queue keeps them in file order). `mutex_` guards the handle, the offset and the
// held-back bytes; onChange runs without it, so it may call cancel().
class FileMonitor : public std::enable_shared_from_this<FileMonitor> {
  public:
    FileMonitor(Url fileURL, std::shared_ptr<DispatchQueue> queue);
    ~FileMonitor();
    FileMonitor(const FileMonitor&) = delete;
    FileMonitor& operator=(const FileMonitor&) = delete;

    const Url fileURL;
    // Called on the reading thread with each new piece of text.
    std::function<void(const std::string&)> onChange;

    // Opens the file, starts from its current end (what it held is not reported) and watches it
    // for writes. False when the file cannot be opened or watched: it is then never read.
    bool start();
    // Reads what was added since the last read and passes it to onChange.
    void readNewData();
    // Stops the watch and closes the file; later reads do nothing.
    void cancel();

    std::uint64_t lastOffset() const;

  private:
    const std::shared_ptr<DispatchQueue> queue_;

    mutable std::mutex mutex_;
    int fd_ = -1;                              // guarded by mutex_
    std::uint64_t lastOffset_ = 0;             // guarded by mutex_
    std::string heldBack_;                     // guarded by mutex_: an unfinished character
    std::shared_ptr<FileWatchSource> source_;  // guarded by mutex_
};

}  // namespace corvane
