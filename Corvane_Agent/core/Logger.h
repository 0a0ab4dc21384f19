#pragma once

#include <concepts>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

// The agent's one log writer. Each call becomes one line; callers use the LOG_INFO, LOG_WARN and
// LOG_ERROR macros so that file, function and line come from the call site. A call never fails to
// its caller and runs on the caller's thread. Until another writer is installed, lines go to the
// enciphered log files of the data folder (LogFileWriter::makeDefault()).
//
// Thread-safety: every member may be called from any thread; one internal mutex guards the writer
// and the tag, and is not held while the writer runs.
namespace corvane {

enum class LogLevel { INFO = 0, WARN = 1, ERROR = 2 };

std::string_view logLevelWord(LogLevel level);

// One call, ready to be laid out: `source` is the last path component of the caller's file,
// `name` the tag or the trimmed function name, `message` the items joined by single blanks.
struct LogEntry {
    LogLevel level;
    std::string source;
    int line;
    std::string name;
    std::string message;
    bool onMainThread = false;
};

// Where entries go: the enciphered log file in the agent, a recorder in tests.
class LogWriter {
  public:
    virtual ~LogWriter() = default;
    virtual void write(const LogEntry& entry) = 0;
};

namespace detail {

template <typename T>
void appendLogItem(std::string& out, const T& item) {
    if constexpr (std::is_same_v<T, bool>) {
        out += item ? "true" : "false";
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        out += std::string_view(item);
    } else if constexpr (std::is_same_v<T, char>) {
        out += item;
    } else if constexpr (std::is_integral_v<T>) {
        out += std::to_string(item);
    } else {
        std::ostringstream text;
        text << item;
        out += text.str();
    }
}

}  // namespace detail

class Logger {
  public:
    static Logger& shared();

    // Replaces the destination of every later line; nullptr drops lines. Returns the previous one.
    std::shared_ptr<LogWriter> installWriter(std::shared_ptr<LogWriter> writer);

    // Empty throughout the agent; when set it takes the function name's place in every line.
    void setTag(std::string tag);

    // The agent's debug switch, off unless something turns it on. While on, the default writer
    // prints each line to standard output and writes it to the file without enciphering it.
    static void setDebugMode(bool on);
    static bool debugMode();

    template <typename... Items>
    void log(LogLevel level, std::string_view file, std::string_view function, int line,
             const Items&... items) {
        std::string message;
        bool first = true;
        ((message += first ? "" : " ", first = false, detail::appendLogItem(message, items)), ...);
        write(level, file, function, line, std::move(message));
    }

    // "saveData(key:value:)" -> "saveData"; leading "(" are skipped; "" stays "".
    static std::string trimmedFunctionName(std::string_view function);

  private:
    void write(LogLevel level, std::string_view file, std::string_view function, int line,
               std::string message);
};

}  // namespace corvane

#define CORVANE_LOG(level, ...) \
    ::corvane::Logger::shared().log(level, __FILE__, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define LOG_INFO(...) CORVANE_LOG(::corvane::LogLevel::INFO __VA_OPT__(, ) __VA_ARGS__)
#define LOG_WARN(...) CORVANE_LOG(::corvane::LogLevel::WARN __VA_OPT__(, ) __VA_ARGS__)
#define LOG_ERROR(...) CORVANE_LOG(::corvane::LogLevel::ERROR __VA_OPT__(, ) __VA_ARGS__)
