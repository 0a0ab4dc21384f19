#pragma once

#include <string>
#include <string_view>

// Which GoogleTest case of a test process's output has started and not ended, read from the
// output as it comes, in pieces that need not end at a line's end.
namespace corvane::testing::guard {

class CaseTracker {
  public:
    void read(std::string_view piece) {
        for (const char c : piece) {
            if (c != '\n') {
                line_ += c;
                continue;
            }
            take(line_);
            line_.clear();
        }
    }
    // Empty when no case runs.
    const std::string& running() const { return running_; }

  private:
    void take(std::string_view line) {
        constexpr std::string_view kStarted = "[ RUN      ] ";
        if (line.starts_with(kStarted)) {
            running_ = line.substr(kStarted.size());
            return;
        }
        for (const std::string_view ended : {"[       OK ] ", "[  FAILED  ] ", "[  SKIPPED ] "}) {
            // The end line adds the case's time after its name.
            if (line.starts_with(ended) && !running_.empty() &&
                line.substr(ended.size()).starts_with(running_)) {
                running_.clear();
            }
        }
    }

    std::string line_;
    std::string running_;
};

}  // namespace corvane::testing::guard
