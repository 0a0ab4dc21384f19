#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane_Agent/helper_client/FileMonitor.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/url/Url.h"

namespace corvane {

// Runs one argument vector as root through the helper's asynchronous method, following its
// output through a file the helper appends to, and ends the run exactly once with the collected
// output, whether the command's end (or its time-out) was seen, and a status: the exit status,
// kTimedOutStatus, kToolErrorStatus or kLaunchErrorStatus.
//
// One object serves one run. Set `timeout`, `completion` and the observers, then call run() once;
// they are not touched from outside afterwards. A running runner keeps itself alive (through its
// file watch and its pending helper call), so its user may drop it.
//
// Thread-safety: after run() has started it, all run state is owned by the runner's private
// serial queue: file events, the time-out timer and the helper's reply are all handled there, so
// they never overlap. `isRunning_` is additionally tested and cleared in one atomic step. The
// completion and observers run on that queue, never on the main thread, except when no helper
// can be had: then the completion runs on the caller's thread before run() returns.
//
// Crash: the output file is removed when the run ends; a killed agent leaves it in its private
// temporary folder.
class CommandExecutionHelper : public std::enable_shared_from_this<CommandExecutionHelper> {
  public:
    static constexpr double kDefaultTimeout = 1800.0;
    static constexpr std::int64_t kTimedOutStatus = -100;
    static constexpr std::int64_t kToolErrorStatus = 2;
    static constexpr std::int64_t kLaunchErrorStatus = -1;
    using Completion =
        std::function<void(const std::string& output, bool ran, std::int64_t status)>;

    // `clock` times the run and dates the output file; it and `helper` must outlive the run.
    static std::shared_ptr<CommandExecutionHelper> create(
        Clock& clock = Clock::system(), HelperProxySource& helper = HelperRemote::shared());
    ~CommandExecutionHelper();
    CommandExecutionHelper(const CommandExecutionHelper&) = delete;
    CommandExecutionHelper& operator=(const CommandExecutionHelper&) = delete;

    // Seconds.
    double timeout = kDefaultTimeout;
    // Each collected output line, without its line feed.
    std::function<void(const std::string& line)> onOutput;
    // The output collected so far, when the time-out strikes.
    std::function<void(const std::string& output)> onTimeout;
    Completion completion;

    // Starts the run and returns at once. The vector goes to the helper unchanged.
    void run(std::vector<std::string> arguments);

    // The status of an exit line: its digits after "Process terminated with exit code: ", or 0
    // when there are none or they do not fit.
    static std::int64_t parseExitCode(std::string_view line);
    // `seconds` as a decimal with a fraction: 2 -> "2.0", 2.5 -> "2.5".
    static std::string formatSeconds(double seconds);

  private:
    CommandExecutionHelper(Clock& clock, HelperProxySource& helper);

    bool createFile();
    void start(std::vector<std::string> arguments, std::shared_ptr<HelperProtocol> remote);
    void monitorFile();
    void armTimer(Clock::Duration delay);
    // Ends the run with kTimedOutStatus once `timeout` has passed since its start; true then.
    bool checkTimeout();
    void handleChunk(const std::string& text);
    // True when the line ended the run.
    bool handleLine(std::string_view line);
    void appendOutput(std::string_view line);
    void fetchProcessId(std::string_view line);
    void handleReply(const HelperAsyncReply& reply);
    void completeProcess(bool ran, std::string text, std::int64_t status, bool endChild = false);
    void removeTempFile();
    Clock::Duration timeoutDuration() const;

    Clock& clock_;
    HelperProxySource& helper_;
    const std::shared_ptr<DispatchQueue> queue_;

    // Set by run() before anything reaches the queue, then owned by the queue.
    std::atomic<bool> isRunning_{false};
    std::optional<Clock::TimePoint> startTime_;
    std::optional<Url> tempFile_;
    // Owned by the queue.
    std::optional<std::string> processId_;
    std::string output_;
    std::shared_ptr<FileMonitor> monitor_;
    std::shared_ptr<DispatchTimer> timeoutTimer_;
    std::string unfinishedLine_;  // read up to a line feed that has not come yet
    bool firstLineSeen_ = false;  // only the helper's first line names the process
};

}  // namespace corvane
