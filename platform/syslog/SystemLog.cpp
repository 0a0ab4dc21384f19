#include "platform/syslog/SystemLog.h"

#include <syslog.h>

#include <mutex>
#include <string>

namespace corvane::systemlog {

namespace {

class SyslogSink final : public Sink {
  public:
    void write(Priority priority, std::string_view line) override {
        const int level = priority == Priority::error     ? LOG_ERR
                          : priority == Priority::warning ? LOG_WARNING
                                                          : LOG_INFO;
        const std::string text(line);
        syslog(level, "%s", text.c_str());
    }
};

std::mutex sinkMutex;
std::shared_ptr<Sink> currentSink;  // guarded by sinkMutex; nullptr means syslog(3)

std::shared_ptr<Sink> activeSink() {
    std::lock_guard lock(sinkMutex);
    if (!currentSink) {
        currentSink = std::make_shared<SyslogSink>();
    }
    return currentSink;
}

}  // namespace

void write(Priority priority, std::string_view line) {
    activeSink()->write(priority, line);
}

std::shared_ptr<Sink> installSink(std::shared_ptr<Sink> sink) {
    std::lock_guard lock(sinkMutex);
    auto previous = std::move(currentSink);
    currentSink = std::move(sink);
    return previous;
}

}  // namespace corvane::systemlog
