#include "platform/dispatch/FileWatchSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "tests/support/ProcessThreads.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <typename Condition>
bool waitFor(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void append(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::app) << text;
}

class FileWatchSourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = root_.path() / "watched.txt";
        std::ofstream(file_).flush();
    }

    testing::TempRoot root_;
    fs::path file_;
};

TEST_F(FileWatchSourceTest, WriteDuringARunBringsOneMoreRunAndRunsNeverOverlap) {
    auto queue = DispatchQueue::concurrent("test.filewatch");
    std::atomic<int> runs{0};
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::promise<void> firstRunStarted;
    std::promise<void> secondWriteDone;
    auto secondWrite = secondWriteDone.get_future().share();
    auto source = FileWatchSource::watchWrites(file_, *queue, [&] {
        overlapped = overlapped || inside.fetch_add(1) > 0;
        if (runs.fetch_add(1) == 0) {
            firstRunStarted.set_value();
            secondWrite.wait();
        }
        inside.fetch_sub(1);
    });
    ASSERT_TRUE(source.ok()) << source.error().description;

    append(file_, "one");
    firstRunStarted.get_future().wait();
    append(file_, "two");
    append(file_, "three");
    secondWriteDone.set_value();
    EXPECT_TRUE(waitFor([&] { return runs.load() >= 2; }));
    EXPECT_FALSE(overlapped.load());
    // No run may outlive the locals it uses.
    source.value()->cancel();
    std::promise<void> drained;
    queue->asyncBarrier([&] { drained.set_value(); });
    drained.get_future().wait();
}

TEST_F(FileWatchSourceTest, CancelledSourceNeverRunsAgainAndReleasesItsHandler) {
    auto queue = DispatchQueue::serial("test.filewatch");
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watched = held;
    std::atomic<int> runs{0};
    auto source = FileWatchSource::watchWrites(
        file_, *queue, [held = std::move(held), &runs] { runs.fetch_add(1); });
    ASSERT_TRUE(source.ok());
    append(file_, "x");
    ASSERT_TRUE(waitFor([&] { return runs.load() == 1; }));

    source.value()->cancel();
    EXPECT_TRUE(source.value()->isCancelled());
    // The counted run may still be ending: the handler goes at its end at the latest.
    EXPECT_TRUE(waitFor([&] { return watched.expired(); }));
    append(file_, "y");
    // A second source on the same file sees the write, the cancelled one does not.
    std::atomic<int> otherRuns{0};
    auto other = FileWatchSource::watchWrites(file_, *queue, [&] { otherRuns.fetch_add(1); });
    ASSERT_TRUE(other.ok());
    append(file_, "z");
    ASSERT_TRUE(waitFor([&] { return otherRuns.load() >= 1; }));
    queue->sync([] {});
    EXPECT_EQ(runs.load(), 1);
}

TEST_F(FileWatchSourceTest, RemovalAndWriteSourcesOfOneFileSeeOnlyTheirEvents) {
    auto queue = DispatchQueue::serial("test.filewatch");
    std::atomic<int> writes{0};
    std::atomic<int> removals{0};
    auto writeSource = FileWatchSource::watchWrites(file_, *queue, [&] { writes.fetch_add(1); });
    auto removalSource =
        FileWatchSource::watchRemoval(file_, *queue, [&] { removals.fetch_add(1); });
    ASSERT_TRUE(writeSource.ok());
    ASSERT_TRUE(removalSource.ok());

    append(file_, "x");
    ASSERT_TRUE(waitFor([&] { return writes.load() == 1; }));
    fs::rename(file_, root_.path() / "moved.txt");
    ASSERT_TRUE(waitFor([&] { return removals.load() >= 1; }));
    append(root_.path() / "moved.txt", "y");
    ASSERT_TRUE(waitFor([&] { return writes.load() == 2; }));
    queue->sync([] {});
    EXPECT_EQ(removals.load(), 1);
    writeSource.value()->cancel();
    removalSource.value()->cancel();
    queue->sync([] {});
}

TEST_F(FileWatchSourceTest, MissingFileCannotBeWatched) {
    auto source =
        FileWatchSource::watchWrites(root_.path() / "missing.txt", DispatchQueue::global(), [] {});
    ASSERT_FALSE(source.ok());
    EXPECT_EQ(source.error().code, ENOENT);
}

TEST_F(FileWatchSourceTest, ManyWatchesShareOneReadingThread) {
    std::vector<fs::path> files;
    for (int i = 0; i < 10; ++i) {
        files.push_back(root_.path() / ("many-" + std::to_string(i)));
        std::ofstream(files.back()).flush();
    }
    auto queue = DispatchQueue::serial("test.filewatch");
    auto first = FileWatchSource::watchWrites(file_, *queue, [] {});
    ASSERT_TRUE(first.ok());
    const std::size_t before = testing::threadCount();
    for (int round = 0; round < 100; ++round) {
        std::vector<std::shared_ptr<FileWatchSource>> sources;
        for (const fs::path& file : files) {
            auto source = FileWatchSource::watchWrites(file, *queue, [] {});
            ASSERT_TRUE(source.ok()) << source.error().description;
            sources.push_back(std::move(source).value());
        }
    }
    // Idle queue workers of earlier tests may end meanwhile, so the count may only fall.
    EXPECT_LE(testing::threadCount(), before);
    EXPECT_EQ(testing::threadsNamed(FileWatchSource::kReaderThreadName), 1u);

    // The reader still serves the first source and new ones.
    std::atomic<int> runs{0};
    auto last = FileWatchSource::watchWrites(files.front(), *queue, [&] { runs.fetch_add(1); });
    ASSERT_TRUE(last.ok());
    append(files.front(), "x");
    EXPECT_TRUE(waitFor([&] { return runs.load() == 1; }));
    last.value()->cancel();
    queue->sync([] {});
}

}  // namespace
}  // namespace corvane
