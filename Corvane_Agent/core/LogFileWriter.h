#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Corvane_Agent/core/LogLimits.h"
#include "Corvane_Agent/core/Logger.h"
#include "platform/base/Result.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/FileWatchSource.h"

namespace corvane {

// Preference of the agent's domain holding the current file's name without extension.
inline constexpr std::string_view kCurrentLogFileNameKey = "CurrentLogFileName";

// Writes each entry as one line to "Logs/" + the current name + ".txt" in the data folder (a file
// of root's alone, 0600, as are its archives):
// "logrollover -  " + time stamp + " " + level + " " + enciphered body + line feed, where the body
// is "| MT | [file:line] name - message" + line feed ("BT" off the main thread). Rolls the file
// into "<name>.zip" once it is above the size limit and keeps the five newest files of the
// "vorn_log_" family. In debug mode the line is time stamp + " " + level + " " + body, printed to
// standard output and written unenciphered.
//
// The current name is read again after the preferences domain reports a change: a change made in
// this process counts from the next line, one made by another process once the domain's watcher
// has seen it. The file's existence, identity and size are looked up again once the clock has
// moved on by kFileCheckInterval since the last look, and as soon as the file-system watch reports
// the open file renamed, deleted or replaced; in between, lines go to the open file and its size is
// counted from the lines written (a stat of its path on every line would cost as much as the
// write).
//
// Failures never reach the agent log (it is this writer): a missing data folder and a file that
// cannot be created go to the system log, the rest to standard output; the line is then lost.
//
// Crash safety: each line is a single write() to a file opened for appending and is not synced,
// so a killed process loses no line already written and a power loss may lose the last ones.
//
// Thread-safety: write() may be called from any thread. mutex_ serialises the whole of a call
// (size test, roll-over, retention, write) so lines stay whole and no thread appends to a file
// being archived. It is recursive because the archive step reports its failure through Logger,
// which may come back into this writer on the same thread.
class LogFileWriter final : public LogWriter {
  public:
    struct Collaborators {
        Clock& clock;
        // The preferences domain holding kCurrentLogFileNameKey, looked up on every call.
        std::function<UserDefaults&()> defaults;
        // Enciphers a body; the empty text stands for a failure and is written as such.
        std::function<std::string(std::string_view body)> encrypt;
        // The data folder, whether or not it exists.
        std::function<Result<std::filesystem::path>()> dataFolder;
        // Empty means never.
        std::function<bool()> debugMode = nullptr;
        std::uintmax_t rollOverBytes = logLimits::kRollOverBytes;
    };

    explicit LogFileWriter(Collaborators collaborators);
    ~LogFileWriter() override;
    LogFileWriter(const LogFileWriter&) = delete;
    LogFileWriter& operator=(const LogFileWriter&) = delete;

    // The agent's writer: the system clock, UserDefaults::standard(), LogEncryption::shared(),
    // the data folder under the root folder and Logger::debugMode(), each looked up again on
    // every call.
    static std::shared_ptr<LogFileWriter> makeDefault();

    void write(const LogEntry& entry) override;

  private:
    struct OpenFile {
        int fd = -1;
        dev_t device = 0;
        ino_t inode = 0;
        std::string path;
        std::uintmax_t size = 0;  // at the last look, plus the lines written since
        // Reports the file renamed or removed; none when it could not be watched.
        std::shared_ptr<FileWatchSource> removal;
    };
    // What a look at the current file's path found.
    struct FileState {
        bool exists = false;
        std::uintmax_t size = 0;
        dev_t device = 0;
        ino_t inode = 0;
    };
    class TimeStamps;
    struct Destination;

    std::string composeBody(const LogEntry& entry) const;
    // The preference's value, read again only after the domain reported a change.
    std::string currentName(UserDefaults& defaults);
    std::string newLogFileName() const;
    // Takes the open file as the current one when it may, else looks at the current file's path.
    void lookAtCurrentFile(Destination& to);
    // The current file is missing: makes the logs folder, and names a first file when none was
    // named yet. False when the data folder itself is missing.
    bool prepareMissingFile(Destination& to, const std::filesystem::path& dataFolder,
                            UserDefaults& defaults);
    // Archives the full file and goes on in a newly named one; false when no name could be made.
    bool rollOver(Destination& to, UserDefaults& defaults);
    // In debug mode the time, level and body; otherwise the prefix, time, level and cipher text.
    std::string composeLine(LogLevel level, bool debug, const std::string& body,
                            const std::string& cipherText);
    // Whether the open file may be taken as `file` without looking at the path again.
    bool openFileIsCurrent(const std::string& file, Clock::TimePoint now) const;
    // Appends to an existing file, or creates it with the line and then prunes the folder.
    void appendLine(const std::string& line, const std::string& file, const FileState& found);
    void watchRemoval();
    void deleteOldLogFiles(const std::filesystem::path& logs) const;
    void closeFile();

    const Collaborators collaborators_;

    std::recursive_mutex mutex_;
    std::unique_ptr<TimeStamps> timeStamps_;  // guarded by mutex_
    OpenFile file_;  // guarded by mutex_; the last file written, kept open for appends
    std::optional<Clock::TimePoint> lastLook_;  // guarded by mutex_; the last look at the path
    bool rollingOver_ = false;  // guarded by mutex_; set while a file is being archived
    // Guarded by mutex_: the domain instance and file observed for changes, and the name read.
    const UserDefaults* observedDefaults_ = nullptr;
    std::string observedDomainFile_;
    std::string cachedName_;
    // Set by the domain's observers, on whatever thread reports a change; never cleared by them.
    // Shared with the observers, which are never removed (a domain may outlive this writer).
    const std::shared_ptr<std::atomic<bool>> nameStale_ = std::make_shared<std::atomic<bool>>(true);
    // Set by the open file's watch, on a queue worker; cleared by the next look at the path.
    const std::shared_ptr<std::atomic<bool>> fileMoved_ =
        std::make_shared<std::atomic<bool>>(false);
};

}  // namespace corvane
