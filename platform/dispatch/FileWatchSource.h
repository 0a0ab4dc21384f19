#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/base/Result.h"
#include "platform/dispatch/DispatchQueue.h"

// Write events of a file, delivered on a dispatch queue: the file-system object source of the
// dispatch layer, watching with inotify.
namespace corvane {

namespace detail {
struct FileWatchState;
}

// Thread-safe. All sources share one inotify instance and one reading thread, started with the
// first source and joined when the process exits; writes after that are no longer delivered.
class FileWatchSource {
  public:
    // Errors of watch(): domain kErrorDomain, code the errno value.
    static constexpr const char* kErrorDomain = "NSPOSIXErrorDomain";
    // The name the reading thread carries (at most 15 characters, as Linux keeps).
    static constexpr const char* kReaderThreadName = "file watches";

    // Watches the file that `path` names now (a file later renamed over the path is not
    // followed). After one or more writes to it, `handler` runs on `queue`. Runs of one source
    // never overlap, also on a concurrent queue; writes made while the handler runs bring one more
    // run, so a handler that reads up to the end of the file misses nothing. Fails when inotify
    // cannot watch the path (missing, no permission, out of watches).
    static Result<std::shared_ptr<FileWatchSource>> watchWrites(const std::filesystem::path& path,
                                                                DispatchQueue& queue,
                                                                std::function<void()> handler);

    // As watchWrites(), for the file that `path` names now being renamed, deleted, replaced by a
    // file renamed over the path, or changed in its attributes; writes to it are not reported.
    static Result<std::shared_ptr<FileWatchSource>> watchRemoval(const std::filesystem::path& path,
                                                                 DispatchQueue& queue,
                                                                 std::function<void()> handler);

    // Cancels the source.
    ~FileWatchSource();
    FileWatchSource(const FileWatchSource&) = delete;
    FileWatchSource& operator=(const FileWatchSource&) = delete;

    // After cancel() the handler never starts again, also not for a run already submitted to the
    // queue; a run already going is not waited for. The handler (and what it holds) is released
    // at once, or at the end of the run going on. May be called from the handler.
    void cancel();
    bool isCancelled() const;

  private:
    explicit FileWatchSource(std::shared_ptr<detail::FileWatchState> state);
    static Result<std::shared_ptr<FileWatchSource>> watch(const std::filesystem::path& path,
                                                          std::uint32_t events,
                                                          DispatchQueue& queue,
                                                          std::function<void()> handler);

    const std::shared_ptr<detail::FileWatchState> state_;
};

}  // namespace corvane
