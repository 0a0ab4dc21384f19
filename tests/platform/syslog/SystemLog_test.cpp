#include "platform/syslog/SystemLog.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace corvane {
namespace {

class RecordingSink : public systemlog::Sink {
  public:
    void write(systemlog::Priority priority, std::string_view line) override {
        lines.emplace_back(priority, std::string(line));
    }
    std::vector<std::pair<systemlog::Priority, std::string>> lines;
};

TEST(SystemLog, InstalledSinkReceivesEveryLineUntilRemoved) {
    auto sink = std::make_shared<RecordingSink>();
    systemlog::installSink(sink);
    systemlog::warning("Corvane Vorn directory not found.");
    systemlog::error("second");
    systemlog::installSink(nullptr);
    systemlog::info("goes to syslog(3), not to the recorder");

    ASSERT_EQ(sink->lines.size(), 2u);
    EXPECT_EQ(sink->lines[0], std::make_pair(systemlog::Priority::warning,
                                             std::string("Corvane Vorn directory not found.")));
    EXPECT_EQ(sink->lines[1].first, systemlog::Priority::error);
}

}  // namespace
}  // namespace corvane
