#include "Corvane_Agent/helper_client/CommandExecutionHelper.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/helper_client/CustomFileManager.h"
#include "Corvane_Agent/helper_client/HelperClientLimits.h"
#include "Corvane_Agent/helper_client/ProcUtil.h"
#include "platform/datetime/DateFormatter.h"

namespace corvane {

namespace {

constexpr std::string_view kProcessIdMarker = "MDMCommandLineHelperProcessId:";
constexpr std::string_view kExitMarker = "Process terminated with exit code:";
constexpr std::string_view kExitPrefix = "Process terminated with exit code: ";
constexpr const char* kQueueLabel = "com.brimlow.CommandExecutionHelper";
// Output files dated in the same millisecond take "-2", "-3", ... up to this many.
constexpr int kOutputFileAttempts = 100;
// Far beyond any run, and still a count of nanoseconds that fits.
constexpr double kLongestTimeoutSeconds = 1e9;

const DateFormatter& outputFileDateFormatter() {
    static const DateFormatter formatter("yyyy-MM-dd HH:mm:ss.SSS", "", "",
                                         DateFormatter::kGregorian);
    return formatter;
}

// The digits right after `at` in `line`, if any.
std::string_view digitsAt(std::string_view line, std::size_t at) {
    std::size_t end = at;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') {
        ++end;
    }
    return line.substr(at, end - at);
}

}  // namespace

std::shared_ptr<CommandExecutionHelper> CommandExecutionHelper::create(Clock& clock,
                                                                       HelperProxySource& helper) {
    return std::shared_ptr<CommandExecutionHelper>(new CommandExecutionHelper(clock, helper));
}

CommandExecutionHelper::CommandExecutionHelper(Clock& clock, HelperProxySource& helper)
    : clock_(clock), helper_(helper), queue_(DispatchQueue::serial(kQueueLabel)) {
    LOG_INFO("Initializing CommandLineTool");
}

CommandExecutionHelper::~CommandExecutionHelper() {
    LOG_INFO("Deinitializing CommandLineTool");
}

void CommandExecutionHelper::run(std::vector<std::string> arguments) {
    isRunning_.store(true);
    startTime_ = clock_.now();
    if (!createFile()) {
        completeProcess(false, "Launch error: The output file could not be created.",
                        kLaunchErrorStatus);
        return;
    }
    auto remote = helper_.getRemote();
    if (!remote) {
        const std::string description = remote.error().description;
        LOG_ERROR("Error launching process: " + description);
        completeProcess(false, "Launch error: " + description, kLaunchErrorStatus);
        return;
    }
    queue_->async([self = shared_from_this(), arguments = std::move(arguments),
                   remote = std::move(remote.value())]() mutable {
        self->start(std::move(arguments), std::move(remote));
    });
}

bool CommandExecutionHelper::createFile() {
    if (tempFile_) {
        return true;
    }
    auto folder = CustomFileManager::temporaryDirectory();
    if (!folder) {
        LOG_ERROR("No private temporary folder for the command output: " +
                  folder.error().description);
        return false;
    }
    const std::string stamp = outputFileDateFormatter().format(clock_.now());
    for (int attempt = 1; attempt <= kOutputFileAttempts; ++attempt) {
        const std::string suffix = attempt == 1 ? "" : "-" + std::to_string(attempt);
        const auto path = folder.value() / ("clt_" + stamp + suffix + ".txt");
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            tempFile_ = Url::fileURL(path);
            LOG_INFO("Logging command output to " + tempFile_->absoluteString());
            return true;
        }
        if (const int code = errno; code != EEXIST) {
            LOG_ERROR("The command output file " + path.string() +
                      " could not be created: " + std::strerror(code));
            return false;
        }
    }
    LOG_ERROR("The command output file could not be created: every name is taken");
    return false;
}

void CommandExecutionHelper::start(std::vector<std::string> arguments,
                                   std::shared_ptr<HelperProtocol> remote) {
    monitorFile();
    const Clock::Duration left = timeoutDuration() - (clock_.now() - *startTime_);
    armTimer(left);
    HelperCallOptions options;
    options.timeout = timeoutDuration() + kCommandReplyGrace;
    // The helper ends the run, with all it started, when the job's time is up.
    options.runTimeLimit = std::max(left, Clock::Duration::zero());
    remote->executeAsyncCommandAt(
        std::move(arguments), *tempFile_,
        [self = shared_from_this()](HelperAsyncReply reply) {
            self->queue_->async([self, reply = std::move(reply)] { self->handleReply(reply); });
        },
        options);
}

void CommandExecutionHelper::monitorFile() {
    if (!tempFile_) {
        return;
    }
    auto monitor = std::make_shared<FileMonitor>(*tempFile_, queue_);
    monitor->onChange = [self = shared_from_this()](const std::string& text) {
        self->handleChunk(text);
    };
    if (monitor->start()) {
        monitor_ = std::move(monitor);
    }
}

void CommandExecutionHelper::armTimer(Clock::Duration delay) {
    timeoutTimer_ = DispatchTimer::oneShot(clock_, *queue_, delay, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->checkTimeout();
        }
    });
}

bool CommandExecutionHelper::checkTimeout() {
    if (!startTime_ || clock_.now() - *startTime_ < timeoutDuration()) {
        return false;
    }
    // Also when the check after a piece of output finds the time up before the timer fires.
    LOG_ERROR("Command timed out after " + formatSeconds(timeout) + " seconds");
    if (onTimeout) {
        onTimeout(output_);
    }
    if (monitor_) {
        monitor_->cancel();
        monitor_.reset();
    }
    completeProcess(true, output_, kTimedOutStatus, /*endChild=*/true);
    return true;
}

void CommandExecutionHelper::handleChunk(const std::string& text) {
    if (!isRunning_.load()) {
        return;
    }
    unfinishedLine_ += text;
    std::size_t begin = 0;
    for (std::size_t end = unfinishedLine_.find('\n'); end != std::string::npos;
         end = unfinishedLine_.find('\n', begin)) {
        const std::string_view line(unfinishedLine_.data() + begin, end - begin);
        begin = end + 1;
        if (handleLine(line)) {
            unfinishedLine_.clear();
            return;
        }
    }
    unfinishedLine_.erase(0, begin);
    checkTimeout();
}

bool CommandExecutionHelper::handleLine(std::string_view line) {
    const bool first = !firstLineSeen_;
    firstLineSeen_ = true;
    if (line.empty()) {
        return false;
    }
    LOG_INFO(line);
    if (const auto at = line.find(kExitMarker); at != std::string_view::npos) {
        if (at > 0) {
            appendOutput(line.substr(0, at));
        }
        completeProcess(true, output_, parseExitCode(line.substr(at)));
        return true;
    }
    // The helper writes this line before any output; later lines with the marker are the
    // command's own text and name no process of the run.
    if (first && line.find(kProcessIdMarker) != std::string_view::npos) {
        fetchProcessId(line);
        return false;
    }
    appendOutput(line);
    return false;
}

void CommandExecutionHelper::appendOutput(std::string_view line) {
    output_.append(line);
    output_.push_back('\n');
    if (onOutput) {
        onOutput(std::string(line));
    }
}

void CommandExecutionHelper::fetchProcessId(std::string_view line) {
    const auto at = line.find(kProcessIdMarker);
    const std::string_view digits = digitsAt(line, at + kProcessIdMarker.size());
    if (digits.empty()) {
        LOG_ERROR("process id not found.");
        return;
    }
    processId_ = std::string(digits);
}

void CommandExecutionHelper::handleReply(const HelperAsyncReply& reply) {
    const Result<std::int32_t> launched = numberReplyResult(reply);
    if (!launched) {
        const std::string description = launched.error().description;
        LOG_ERROR("Execution failed: " + description);
        completeProcess(false, description, kToolErrorStatus);
        return;
    }
    LOG_INFO("Process launched, PID " + std::to_string(launched.value()));
    // The helper replies after writing the exit line; a run still open has missed events of its
    // file and takes the rest of it now.
    if (!isRunning_.load()) {
        return;
    }
    if (monitor_) {
        monitor_->readNewData();
    }
    if (!isRunning_.load()) {
        return;
    }
    if (!unfinishedLine_.empty()) {
        const std::string rest = std::move(unfinishedLine_);
        unfinishedLine_.clear();
        if (handleLine(rest)) {
            return;
        }
    }
    completeProcess(true, output_, reply.exitStatus.value_or(0));
}

void CommandExecutionHelper::completeProcess(bool ran, std::string text, std::int64_t status,
                                             bool endChild) {
    if (!isRunning_.exchange(false)) {
        LOG_INFO("ignoring complete process as its not running");
        return;
    }
    if (timeoutTimer_) {
        timeoutTimer_->cancel();
        timeoutTimer_.reset();
    }
    startTime_.reset();
    if (monitor_) {
        monitor_->cancel();
        monitor_.reset();
    }
    // Only a child that is still running is ended: after its exit line its identifier may
    // already belong to another process.
    if (processId_ && endChild) {
        ProcUtil::killProcess(*processId_, helper_);
    }
    processId_.reset();
    removeTempFile();
    onOutput = nullptr;
    if (completion) {
        completion(text, ran, status);
    }
}

void CommandExecutionHelper::removeTempFile() {
    if (tempFile_) {
        CustomFileManager::removeFile(tempFile_);
        tempFile_.reset();
    }
}

Clock::Duration CommandExecutionHelper::timeoutDuration() const {
    const double seconds = timeout > 0 ? std::min(timeout, kLongestTimeoutSeconds) : 0.0;
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

std::int64_t CommandExecutionHelper::parseExitCode(std::string_view line) {
    const auto at = line.find(kExitPrefix);
    if (at == std::string_view::npos) {
        return 0;
    }
    const std::string_view digits = digitsAt(line, at + kExitPrefix.size());
    std::int64_t status = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
    return error == std::errc() && end == digits.data() + digits.size() ? status : 0;
}

std::string CommandExecutionHelper::formatSeconds(double seconds) {
    if (!std::isfinite(seconds)) {
        return std::isnan(seconds) ? "nan" : (seconds > 0 ? "inf" : "-inf");
    }
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

}  // namespace corvane
