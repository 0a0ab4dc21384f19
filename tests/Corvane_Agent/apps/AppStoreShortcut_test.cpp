#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/helper_client/CustomFileManager.h"
#include "Corvane_Agent/script_jobs/RunScriptManager.h"
#include "tests/Corvane_Agent/apps/AppStoreTabTestBed.h"
#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/Corvane_Agent/script_jobs/TrackingHelper.h"
#include "tests/support/FileReads.h"

// The store page's job shortcut from the tab's message to the real run-script runner and the
// real helper tool, which runs it as root.
namespace corvane::testing {

namespace {

namespace fs = std::filesystem;

class AppStoreShortcutTest : public AppStoreTabTest {
  protected:
    AppStoreShortcutTest() {
        ScriptJobServices services;
        services.clock = &bed_.clock;
        services.helper = &helper_;
        services.scheduleJobAck = [this](const std::string&, const std::string&, bool,
                                         const std::optional<std::string>&,
                                         const std::optional<std::string>&) { ++acks_; };
        services.isShellAvailable = [] { return true; };
        services.scriptTimeoutPreference = [] { return std::optional<std::int64_t>(); };
        services.deleteFileUsingRoot = [this](const std::string& path) {
            CustomFileManager::deleteFileUsingRoot(path, helper_);
        };
        services.tags = std::make_shared<RunScriptTagProcessor>(RunScriptTagActions{});
        // The real runner, behind one that notes what it was handed and keeps an eye on its end.
        runScriptFactory = [this, real = RunScriptManager::factory(services)] {
            auto runner = real();
            std::lock_guard lock(mutex_);
            runners_.push_back(runner);
            return std::shared_ptr<RunScriptJobs>(
                std::make_shared<NotingRunner>(std::move(runner), runScripts.factory()()));
        };
    }
    ~AppStoreShortcutTest() override {
        EXPECT_TRUE(waitUntil([&] {
            std::lock_guard lock(mutex_);
            for (const auto& runner : runners_) {
                if (!runner.expired()) {
                    return false;
                }
            }
            return true;
        }));
        EXPECT_TRUE(waitUntil([&] { return helper_.idle(); }));
    }

    class NotingRunner : public RunScriptJobs {
      public:
        NotingRunner(std::shared_ptr<RunScriptJobs> real, std::shared_ptr<RunScriptJobs> noting)
            : real_(std::move(real)), noting_(std::move(noting)) {}
        void setTimeout(std::int64_t minutes) override { real_->setTimeout(minutes); }
        void runScript(const std::string& script, const std::string& folderPath,
                       const std::optional<std::string>& jobId,
                       const std::optional<std::string>& rowId) override {
            noting_->runScript(script, folderPath, jobId, rowId);
            real_->runScript(script, folderPath, jobId, rowId);
        }

      private:
        std::shared_ptr<RunScriptJobs> real_;
        std::shared_ptr<RunScriptJobs> noting_;
    };

    HelperTestBed bed_;
    TrackingHelper helper_{bed_.remote};
    std::atomic<int> acks_{0};
    std::mutex mutex_;
    std::vector<std::weak_ptr<RunScriptJobs>> runners_;  // guarded by mutex_
};

TEST_F(AppStoreShortcutTest, ScriptRunsAsRootAndNothingIsAcknowledged) {
    const fs::path out = bed_.root.path() / "shortcut-out";
    for (const char* escaped : {"&gt;", "&amp;gt;"}) {
        fs::remove(out);
        const std::string document = "<Job><Script>printf ok " + std::string(escaped) + " '" +
                                     out.string() + "'</Script></Job>";
        controller().didReceiveScriptMessage(
            {kScriptMessageHandlerName,
             {{"action", "executeJobShortcut"}, {"arguments", {base64Encode(document)}}},
             "https://127.0.0.1:4434",
             true,
             true});
        ASSERT_TRUE(waitUntil([&] { return readFile(out) == "ok"; })) << escaped;
    }
    const auto runs = runScripts.runs();
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& run : runs) {
        EXPECT_EQ(run.script, "printf ok > '" + out.string() + "'");
        EXPECT_EQ(run.folder, app_store_tab::kJobShortcutFolder);
        EXPECT_EQ(run.jobId, std::nullopt);
        EXPECT_EQ(run.rowId, std::nullopt);
    }
    // Each run's file is removed once it ended, and no run asked for an acknowledgement.
    const fs::path folder = bed_.root.dataFolder() / "components/launchhd";
    EXPECT_TRUE(waitUntil([&] {
        if (!fs::exists(folder)) {
            return true;
        }
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string().starts_with("Custom_Script_appstore_script_")) {
                return false;
            }
        }
        return true;
    }));
    EXPECT_EQ(acks_.load(), 0);
}

}  // namespace

}  // namespace corvane::testing
