#pragma once

#include <memory>
#include <string_view>

// The system log: where the log writer, the ciphers and the helper tool report what must not go
// to the agent's own log. Writes through syslog(3) unless a test has installed another sink.
namespace corvane::systemlog {

enum class Priority { info, warning, error };

class Sink {
  public:
    virtual ~Sink() = default;
    virtual void write(Priority priority, std::string_view line) = 0;
};

void write(Priority priority, std::string_view line);
inline void info(std::string_view line) {
    write(Priority::info, line);
}
inline void warning(std::string_view line) {
    write(Priority::warning, line);
}
inline void error(std::string_view line) {
    write(Priority::error, line);
}

// Replaces the sink; nullptr restores syslog(3). Returns the previous sink.
std::shared_ptr<Sink> installSink(std::shared_ptr<Sink> sink);

}  // namespace corvane::systemlog
