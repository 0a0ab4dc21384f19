#include "Corvane_Agent/core/Logger.h"

#include <atomic>
#include <mutex>

#include "Corvane_Agent/core/LogFileWriter.h"
#include "platform/dispatch/DispatchQueue.h"

namespace corvane {

namespace {

struct LoggerState {
    std::mutex mutex;
    std::shared_ptr<LogWriter> writer = LogFileWriter::makeDefault();  // guarded by mutex
    std::string tag;                                                   // guarded by mutex
};

// Never destroyed, so that objects torn down at exit may still log.
LoggerState& state() {
    static LoggerState* const instance = new LoggerState;
    return *instance;
}

std::atomic<bool> debugModeOn{false};

}  // namespace

std::string_view logLevelWord(LogLevel level) {
    switch (level) {
        case LogLevel::INFO:
            return "INFO";
        case LogLevel::WARN:
            return "WARN";
        case LogLevel::ERROR:
            return "ERROR";
    }
    return "INFO";
}

Logger& Logger::shared() {
    static Logger instance;
    return instance;
}

std::shared_ptr<LogWriter> Logger::installWriter(std::shared_ptr<LogWriter> writer) {
    std::lock_guard lock(state().mutex);
    auto previous = std::move(state().writer);
    state().writer = std::move(writer);
    return previous;
}

void Logger::setTag(std::string tag) {
    std::lock_guard lock(state().mutex);
    state().tag = std::move(tag);
}

void Logger::setDebugMode(bool on) {
    debugModeOn.store(on);
}

bool Logger::debugMode() {
    return debugModeOn.load();
}

std::string Logger::trimmedFunctionName(std::string_view function) {
    const auto start = function.find_first_not_of('(');
    if (start == std::string_view::npos) {
        return std::string(function);
    }
    const auto rest = function.substr(start);
    return std::string(rest.substr(0, rest.find('(')));
}

void Logger::write(LogLevel level, std::string_view file, std::string_view function, int line,
                   std::string message) {
    std::shared_ptr<LogWriter> writer;
    std::string tag;
    {
        std::lock_guard lock(state().mutex);
        writer = state().writer;
        tag = state().tag;
    }
    if (!writer) {
        return;
    }
    const auto slash = file.rfind('/');
    LogEntry entry{level,
                   std::string(slash == std::string_view::npos ? file : file.substr(slash + 1)),
                   line,
                   tag.empty() ? trimmedFunctionName(function) : tag,
                   std::move(message),
                   isMainThread()};
    writer->write(entry);
}

}  // namespace corvane
