#include "Corvane_Agent/helper_client/FileMonitor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FileMonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = root_.path() / "output.txt";
        std::ofstream(file_) << "before the watch\n";
        monitor_ = std::make_shared<FileMonitor>(Url::fileURL(file_), queue_);
        monitor_->onChange = [this](const std::string& piece) {
            std::lock_guard lock(mutex_);
            pieces_.push_back(piece);
            changed_.notify_all();
        };
    }
    void TearDown() override { monitor_->cancel(); }

    void append(const std::string& bytes) {
        std::ofstream(file_, std::ios::app | std::ios::binary) << bytes;
    }
    // Waits until the pieces so far join to `text`.
    bool waitForText(const std::string& text) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return joined() == text; });
    }
    std::string joined() const {
        std::string text;
        for (const auto& piece : pieces_) {
            text += piece;
        }
        return text;
    }

    testing::TempRoot root_;
    fs::path file_;
    std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::serial("test.filemonitor");
    std::shared_ptr<FileMonitor> monitor_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> pieces_;  // guarded by mutex_
};

TEST_F(FileMonitorTest, ReportsOnlyWhatIsAddedAndEachByteOnce) {
    ASSERT_TRUE(monitor_->start());
    append("one\n");
    ASSERT_TRUE(waitForText("one\n"));
    append("two\n");
    ASSERT_TRUE(waitForText("one\ntwo\n"));
    queue_->sync([&] { monitor_->readNewData(); });
    EXPECT_EQ(monitor_->lastOffset(), fs::file_size(file_));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(joined(), "one\ntwo\n");
}

TEST_F(FileMonitorTest, CharacterCutBetweenTwoWritesArrivesWhole) {
    ASSERT_TRUE(monitor_->start());
    append("caf\xc3");
    ASSERT_TRUE(waitForText("caf"));
    append("\xa9!");
    ASSERT_TRUE(waitForText("caf\xc3\xa9!"));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(pieces_.back(), "\xc3\xa9!");
}

TEST_F(FileMonitorTest, FileThatCannotBeOpenedIsNeverWatched) {
    auto missing = std::make_shared<FileMonitor>(Url::fileURL(root_.path() / "missing"), queue_);
    EXPECT_FALSE(missing->start());
    missing->readNewData();
}

}  // namespace
}  // namespace corvane
