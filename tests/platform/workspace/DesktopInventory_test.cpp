#include "platform/workspace/DesktopInventory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/workspace/DesktopEntryList.h"
#include "platform/workspace/UserDesktopEntries.h"
#include "platform/workspace/WorkspaceLimits.h"
#include "tests/support/Gate.h"
#include "tests/support/TempRoot.h"

namespace corvane::workspace {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The user's task as a child would answer it, held until the test opens the gate: a reply, or
// the mechanism's failure (a time limit reached, a child killed).
class HeldUserTasks : public asuser::UserTaskRunner {
  public:
    Result<asuser::UserTaskReply> perform(const std::string& user, const asuser::UserTask& task,
                                          const asuser::UserTaskLimits& limits) override {
        {
            std::lock_guard lock(mutex_);
            calls.push_back(user + " " + std::string(task.name) + " " + std::string(task.input));
            bounds = limits;
            changed_.notify_all();
        }
        gate.wait();
        if (failure) {
            return *failure;
        }
        asuser::UserTaskReply reply;
        reply.output = output;
        return reply;
    }
    bool waitForCalls(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return calls.size() >= count; });
    }

    testing::Gate gate;
    std::string output;
    std::optional<Error> failure;
    std::vector<std::string> calls;  // guarded by mutex_
    asuser::UserTaskLimits bounds;   // guarded by mutex_

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Collects the lists the completions receive.
class Answers {
  public:
    DesktopInventory::Completion completion() {
        return [this](std::vector<DesktopApplication> list) {
            std::lock_guard lock(mutex_);
            lists_.push_back(std::move(list));
            changed_.notify_all();
        };
    }
    std::vector<std::vector<DesktopApplication>> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 30s, [&] { return lists_.size() >= count; });
        return lists_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<DesktopApplication>> lists_;  // guarded by mutex_
};

class DesktopInventoryTest : public ::testing::Test {
  protected:
    DesktopInventoryTest() {
        root_.writeFile("etc/passwd", "nobody:x:65534:65534:nobody:/home/nobody:/sbin/nologin\n");
        root_.writeFile("usr/share/applications/firefox-esr.desktop",
                        "[Desktop Entry]\nType=Application\nName=Firefox ESR\nExec=firefox\n");
    }
    static std::string userReply() {
        return writeDesktopEntryList({
            {"Mine", "firefox-esr.desktop", ".local/share/applications/firefox-esr.desktop",
             std::nullopt, false, true},
            {"Tool", "tool.desktop", ".local/share/applications/tool.desktop", std::nullopt, false,
             true},
        });
    }

    testing::TempRoot root_;
    std::shared_ptr<HeldUserTasks> tasks_ = std::make_shared<HeldUserTasks>();
    std::shared_ptr<DesktopInventory> inventory_ = DesktopInventory::create(tasks_);
};

// A request during a scan joins it: one child runs, and every request gets its list. The child
// reads nobody's home within the scan's bounds, and its entry of a system entry's id is dropped.
TEST_F(DesktopInventoryTest, RequestsDuringAScanShareItsOneChild) {
    tasks_->output = userReply();
    Answers answers;
    inventory_->applications("nobody", answers.completion());
    ASSERT_TRUE(tasks_->waitForCalls(1));
    inventory_->applications("nobody", answers.completion());
    tasks_->gate.open();
    const auto lists = answers.waitFor(2);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0], lists[1]);
    ASSERT_EQ(lists[0].size(), 2u);
    EXPECT_EQ(lists[0][0].name, "Firefox ESR");
    EXPECT_FALSE(lists[0][0].fromUserFolder);
    EXPECT_EQ(lists[0][1].path, "/home/nobody/.local/share/applications/tool.desktop");
    EXPECT_EQ(tasks_->calls,
              std::vector<std::string>{"nobody " + std::string(kUserDesktopEntriesTask) + " " +
                                       (root_.path() / "home/nobody").string()});
    EXPECT_EQ(tasks_->bounds.time, limits::kUserScanTimeLimit);
    EXPECT_EQ(tasks_->bounds.replyBytes, limits::kApplicationListMaxBytes);

    // The next request after the scan runs a child of its own.
    inventory_->applications("nobody", answers.completion());
    EXPECT_EQ(answers.waitFor(3).size(), 3u);
    EXPECT_EQ(tasks_->calls.size(), 2u);
}

// Whatever became of the child, every waiting request is answered, with the system's entries.
TEST_F(DesktopInventoryTest, EveryRequestIsAnsweredWhenTheChildFails) {
    const std::pair<const char*, std::function<void(HeldUserTasks&)>> outcomes[] = {
        {"time limit",
         [](HeldUserTasks& t) {
             t.failure = Error{"UserTask", ETIMEDOUT, "late"};
         }},
        {"killed",
         [](HeldUserTasks& t) {
             t.failure = Error{"UserTask", 137, "killed"};
         }},
        {"bad reply", [](HeldUserTasks& t) { t.output = "3:abc"; }},
    };
    for (const auto& [why, outcome] : outcomes) {
        SCOPED_TRACE(why);
        auto tasks = std::make_shared<HeldUserTasks>();
        outcome(*tasks);
        const auto inventory = DesktopInventory::create(tasks);
        Answers answers;
        inventory->applications("nobody", answers.completion());
        ASSERT_TRUE(tasks->waitForCalls(1));
        inventory->applications("nobody", answers.completion());
        tasks->gate.open();
        const auto lists = answers.waitFor(2);
        ASSERT_EQ(lists.size(), 2u);
        ASSERT_EQ(lists[1].size(), 1u);
        EXPECT_EQ(lists[1][0].name, "Firefox ESR");
    }
    // Nobody at the console: the system's entries, no child.
    Answers answers;
    inventory_->applications("", answers.completion());
    EXPECT_EQ(answers.waitFor(1).at(0).size(), 1u);
    EXPECT_TRUE(tasks_->calls.empty());
}

}  // namespace
}  // namespace corvane::workspace
