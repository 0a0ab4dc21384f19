#include "Corvane_Agent/core/LogFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "Corvane_Agent/core/ConsoleLine.h"
#include "Corvane_Agent/core/DataFolder.h"
#include "Corvane_Agent/core/LogArchive.h"
#include "Corvane_Agent/core/LogEncryption.h"
#include "platform/base/ErrnoText.h"
#include "platform/base/WriteAll.h"
#include "platform/datetime/DateFormatter.h"
#include "platform/paths/Paths.h"
#include "platform/syslog/SystemLog.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLinePrefix = "logrollover -  ";
constexpr std::string_view kTimeStampPattern = "yyyy-MM-dd HH:mm:ss.SSS";
constexpr std::string_view kFileNamePrefix = "vorn_log_";
constexpr std::string_view kDataFolder = "/Library/Application Support/CorvaneVornMac";

// Created with the folder mode when missing; an existing folder keeps whatever mode it has.
void ensureLogsFolder(const fs::path& logs) {
    std::error_code error;
    if (fs::is_directory(logs, error)) {
        return;
    }
    if (::mkdir(logs.c_str(), dataFolder::logs.folderMode) != 0 ||
        ::chmod(logs.c_str(), dataFolder::logs.folderMode) != 0) {
        printLine("Error in creating or setting permissions for log folder: " + errnoText(errno));
    }
}

// Birth time where the file system records it, else the modification time; nullopt when
// neither can be read.
std::optional<std::chrono::nanoseconds> creationTime(const fs::path& path) {
    struct statx status {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &status) !=
        0) {
        return std::nullopt;
    }
    const statx_timestamp& stamp =
        (status.stx_mask & STATX_BTIME) != 0 ? status.stx_btime : status.stx_mtime;
    return std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec);
}

}  // namespace

// "yyyy-MM-dd HH:mm:ss.SSS" in the environment's time zone and locale, Gregorian calendar. The
// formatter is slow, so it formats each whole second once and the milliseconds are put together
// from the locale's digits; where the locale's output does not allow that, every stamp is
// formatted in full.
class LogFileWriter::TimeStamps {
  public:
    TimeStamps() : formatter_(kTimeStampPattern) {
        const DateFormatter milliseconds("SSS");
        const std::string zeros = milliseconds.format(Clock::TimePoint{});
        usable_ = !zeros.empty() && zeros.size() % 3 == 0;
        const std::string zero = zeros.substr(0, zeros.size() / 3);
        usable_ = usable_ && zeros == zero + zero + zero;
        for (int i = 0; usable_ && i < 10; ++i) {
            const std::string text =
                milliseconds.format(Clock::TimePoint{} + std::chrono::milliseconds(i));
            usable_ = text.starts_with(zero + zero) && text.size() > 2 * zero.size();
            if (usable_) {
                digits_[static_cast<std::size_t>(i)] = text.substr(2 * zero.size());
            }
        }
        zeros_ = zeros;
    }

    std::string format(Clock::TimePoint instant) {
        const auto second = std::chrono::floor<std::chrono::seconds>(instant);
        if (!usable_) {
            return formatter_.format(instant);
        }
        if (!second_ || *second_ != second) {
            std::string whole = formatter_.format(second);
            if (!whole.ends_with(zeros_)) {
                return whole.empty() ? whole : formatter_.format(instant);
            }
            whole.resize(whole.size() - zeros_.size());
            second_ = second;
            prefix_ = std::move(whole);
        }
        const auto millisecond = static_cast<std::size_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(instant - second).count());
        std::string text = prefix_;
        text += digits_[millisecond / 100];
        text += digits_[millisecond / 10 % 10];
        text += digits_[millisecond % 10];
        return text;
    }

  private:
    const DateFormatter formatter_;
    bool usable_ = false;
    std::string zeros_;                               // the locale's "000"
    std::array<std::string, 10> digits_;              // the locale's digits
    std::optional<std::chrono::sys_seconds> second_;  // the second prefix_ belongs to
    std::string prefix_;                              // its text without the milliseconds
};

LogFileWriter::LogFileWriter(Collaborators collaborators)
    : collaborators_(std::move(collaborators)), timeStamps_(std::make_unique<TimeStamps>()) {}

LogFileWriter::~LogFileWriter() {
    closeFile();
}

std::shared_ptr<LogFileWriter> LogFileWriter::makeDefault() {
    return std::make_shared<LogFileWriter>(Collaborators{
        .clock = Clock::system(),
        .defaults = []() -> UserDefaults& { return UserDefaults::standard(); },
        .encrypt = [](std::string_view body) { return LogEncryption::shared().encrypt(body); },
        // Only the path: the lookup must not create folders on its own, as
        // Utility::dataFolderURL() does for "Library/Application Support".
        .dataFolder = []() -> Result<fs::path> { return paths::resolve(kDataFolder); },
        .debugMode = &Logger::debugMode,
    });
}

std::string LogFileWriter::composeBody(const LogEntry& entry) const {
    std::string body;
    body.reserve(entry.source.size() + entry.name.size() + entry.message.size() + 32);
    body += "| ";
    body += entry.onMainThread ? "MT" : "BT";
    body += " | [";
    body += entry.source;
    body += ':';
    body += std::to_string(entry.line);
    body += "] ";
    body += entry.name;
    body += " - ";
    body += entry.message;
    body += '\n';
    return body;
}

// Where a line goes: the logs folder, the current file's name and path in it, and what the last
// look at that path found. Plain strings: std::filesystem::path splits its text on every join,
// which costs more here than the rest of the call.
struct LogFileWriter::Destination {
    std::string logs;
    std::string name;
    std::string file;
    FileState found;
    int statError = ENOENT;

    std::string fileIn(const std::string& fileName) const { return logs + "/" + fileName + ".txt"; }

    // Looks at `file` again.
    void look() {
        struct stat status {};
        found.exists = ::stat(file.c_str(), &status) == 0;
        statError = found.exists ? 0 : errno;
        found.size = found.exists ? static_cast<std::uintmax_t>(status.st_size) : 0;
        found.device = status.st_dev;
        found.inode = status.st_ino;
    }
};

void LogFileWriter::write(const LogEntry& entry) {
    const std::string body = composeBody(entry);
    const bool debug = collaborators_.debugMode && collaborators_.debugMode();
    // The cipher is the costly part and needs no lock.
    const std::string cipherText = debug ? std::string() : collaborators_.encrypt(body);

    std::lock_guard lock(mutex_);
    const Result<fs::path> dataFolder = collaborators_.dataFolder();
    if (!dataFolder) {
        systemlog::error(dataFolder::notFoundMessage);
        return;
    }
    Destination to;
    to.logs = dataFolder->native();
    to.logs.append("/").append(dataFolder::logs.relativePath);
    UserDefaults& defaults = collaborators_.defaults();
    to.name = currentName(defaults);

    lookAtCurrentFile(to);
    if (!to.found.exists && !prepareMissingFile(to, *dataFolder, defaults)) {
        return;
    }
    if (to.found.exists && to.found.size > collaborators_.rollOverBytes && !rollingOver_ &&
        !rollOver(to, defaults)) {
        return;
    }
    const std::string line = composeLine(entry.level, debug, body, cipherText);
    if (debug) {
        printLine(line);
    }
    appendLine(line, to.file, to.found);
}

void LogFileWriter::lookAtCurrentFile(Destination& to) {
    to.file = to.fileIn(to.name);
    const Clock::TimePoint now = collaborators_.clock.now();
    if (!to.name.empty() && openFileIsCurrent(to.file, now)) {
        to.found = {true, file_.size, file_.device, file_.inode};
        return;
    }
    // Cleared before the look, so a report coming in meanwhile brings another one.
    fileMoved_->store(false);
    lastLook_ = now;
    if (!to.name.empty()) {
        to.look();
    }
}

bool LogFileWriter::prepareMissingFile(Destination& to, const fs::path& dataFolder,
                                       UserDefaults& defaults) {
    std::error_code error;
    if (!fs::is_directory(dataFolder, error)) {
        systemlog::error(dataFolder::notFoundMessage);
        return false;
    }
    ensureLogsFolder(to.logs);
    if (to.name.empty()) {
        to.name = newLogFileName();
        defaults.set(std::string(kCurrentLogFileNameKey), to.name);
        cachedName_ = to.name;
        to.file = to.fileIn(to.name);
        to.look();
    }
    // A file not made yet is every new file's state until its first line: only another failure
    // of the look says something.
    if (!to.found.exists && to.statError != ENOENT) {
        printLine("Log file size calculation error: " + errnoText(to.statError));
    }
    return true;
}

bool LogFileWriter::rollOver(Destination& to, UserDefaults& defaults) {
    const std::string next = newLogFileName();
    if (next.empty()) {
        return false;
    }
    // The new name is stored before archiving, so that the failure report, which comes back
    // through Logger, goes to the new file instead of archiving the old one again.
    defaults.set(std::string(kCurrentLogFileNameKey), next);
    cachedName_ = next;
    closeFile();
    rollingOver_ = true;
    createzipFile(to.file, to.logs);
    rollingOver_ = false;
    to.name = next;
    to.file = to.fileIn(next);
    to.look();
    return true;
}

std::string LogFileWriter::composeLine(LogLevel level, bool debug, const std::string& body,
                                       const std::string& cipherText) {
    std::string line;
    const std::string timeStamp = timeStamps_->format(collaborators_.clock.now());
    const std::string_view word = logLevelWord(level);
    if (debug) {
        line.reserve(timeStamp.size() + word.size() + body.size() + 2);
        line.append(timeStamp).append(" ").append(word).append(" ").append(body);
    } else {
        line.reserve(kLinePrefix.size() + timeStamp.size() + word.size() + cipherText.size() + 3);
        line.append(kLinePrefix).append(timeStamp).append(" ").append(word).append(" ");
        line.append(cipherText).append("\n");
    }
    return line;
}

void LogFileWriter::appendLine(const std::string& line, const std::string& file,
                               const FileState& found) {
    if (found.exists) {
        if (file_.fd < 0 || file_.device != found.device || file_.inode != found.inode) {
            closeFile();
            const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd < 0) {
                return;
            }
            // A file an earlier version made readable by others is closed to them before the
            // next line goes in.
            ::fchmod(fd, dataFolder::logs.fileMode);
            file_ = {fd, found.device, found.inode, file, found.size, nullptr};
            watchRemoval();
        }
        file_.path = file;
        file_.size = found.size;
        if (writeAll(file_.fd, line)) {
            file_.size += line.size();
        }
        return;
    }

    closeFile();
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC,
                          dataFolder::logs.fileMode);
    if (fd < 0) {
        systemlog::error("Error in creating log file : " + errnoText(errno));
        return;
    }
    struct stat status {};
    if (::fchmod(fd, dataFolder::logs.fileMode) != 0 || !writeAll(fd, line) ||
        ::fstat(fd, &status) != 0) {
        systemlog::error("Error in creating log file : " + errnoText(errno));
        ::close(fd);
        return;
    }
    const auto size = static_cast<std::uintmax_t>(status.st_size);
    file_ = {fd, status.st_dev, status.st_ino, file, size, nullptr};
    watchRemoval();
    deleteOldLogFiles(fs::path(file).parent_path());
}

void LogFileWriter::watchRemoval() {
    auto watch = FileWatchSource::watchRemoval(file_.path, DispatchQueue::global(),
                                               [moved = fileMoved_] { moved->store(true); });
    if (watch) {
        file_.removal = std::move(watch).value();
    }
}

bool LogFileWriter::openFileIsCurrent(const std::string& file, Clock::TimePoint now) const {
    // Without a watch every line looks; a clock set back counts as due.
    return file_.fd >= 0 && file_.removal != nullptr && file == file_.path && lastLook_ &&
           now >= *lastLook_ && now - *lastLook_ < logLimits::kFileCheckInterval &&
           !fileMoved_->load();
}

std::string LogFileWriter::currentName(UserDefaults& defaults) {
    if (&defaults != observedDefaults_ || defaults.domainFile().native() != observedDomainFile_) {
        defaults.addObserver([stale = nameStale_](const std::string&) { stale->store(true); });
        observedDefaults_ = &defaults;
        observedDomainFile_ = defaults.domainFile();
        nameStale_->store(true);
    }
    if (nameStale_->exchange(false)) {
        cachedName_ = defaults.string(std::string(kCurrentLogFileNameKey)).value_or("");
    }
    return cachedName_;
}

std::string LogFileWriter::newLogFileName() const {
    const auto seconds =
        std::chrono::floor<std::chrono::seconds>(collaborators_.clock.now().time_since_epoch())
            .count();
    if (seconds <= 0) {
        return {};
    }
    return std::string(kFileNamePrefix) + std::to_string(seconds);
}

void LogFileWriter::deleteOldLogFiles(const fs::path& logs) const {
    struct Candidate {
        fs::path path;
        std::chrono::nanoseconds created;
    };
    std::vector<Candidate> family;
    std::error_code error;
    fs::directory_iterator entries(logs, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path& path = entries->path();
        const std::string fileName = path.filename().string();
        const fs::path extension = path.extension();
        if (fileName.starts_with('.') || path.string().find(kFileNamePrefix) == std::string::npos ||
            (extension != ".txt" && extension != ".zip")) {
            continue;
        }
        family.push_back({path, creationTime(path).value_or(std::chrono::nanoseconds::min())});
    }
    if (error) {
        systemlog::error("Error while enumerating files " + logs.string() + ": " + error.message());
        return;
    }
    if (family.size() <= logLimits::kFilesKept) {
        return;
    }
    std::stable_sort(family.begin(), family.end(),
                     [](const Candidate& a, const Candidate& b) { return a.created > b.created; });
    for (std::size_t i = logLimits::kFilesKept; i < family.size(); ++i) {
        std::error_code ignored;
        fs::remove(family[i].path, ignored);
    }
}

void LogFileWriter::closeFile() {
    if (file_.removal != nullptr) {
        file_.removal->cancel();
    }
    if (file_.fd >= 0) {
        ::close(file_.fd);
    }
    file_ = {};
}

}  // namespace corvane
