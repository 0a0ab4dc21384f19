#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/jit_admin/JITService.h"
#include "Corvane_Agent/jit_admin/UserManagerAdminRights.h"
#include "platform/directory/UserDatabaseDirectory.h"
#include "platform/process/ProcessRunner.h"
#include "platform/ui/UserNotifications.h"
#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/Corvane_Agent/jit_admin/JITWindowTestSupport.h"
#include "tests/Corvane_Agent/jobs/LoopbackJobEngine.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/StubTools.h"

namespace corvane::jit {
namespace {

using namespace std::chrono_literals;
using corvane::testing::pumpMainUntil;
using ScriptRuns = std::vector<std::vector<std::string>>;

constexpr std::string_view kLoopKeyMaterial =
    "Loop-Key-Materl-and-more-characters-that-only-fill-the-key-material-to-its-size";

// The instant as the server writes a job's start: UTC, without a zone.
std::string serverDateText(Clock::TimePoint instant) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

std::filesystem::path createdFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    return folder;
}

// A "ScheduleJit" from the server to the account script and back: the real fetch loop, job queue,
// acknowledgement queue, dispatcher and request store, and the just-in-time service over the real
// UserManager, whose directory reads passwd and group files that know "alice" (an ordinary
// account, no administrator) and whose type-change script the real helper tool runs as root.
class JITJobsLoopbackTest : public ::testing::Test {
  protected:
    JITJobsLoopbackTest() {
        helper_.root.writeFile("etc/passwd",
                               "root:x:0:0:root:/root:/bin/bash\n"
                               "alice:x:1001:20:Alice A,,,:/home/alice:/bin/bash\n");
        helper_.root.writeFile("etc/group", "admin:x:80:root\nstaff:x:20:alice\n");
        const auto scripts = createdFolder(helper_.root.dataFolder() / "components/launchhd");
        for (const char* script : {"UserTypeChange.sh", "KillElevatedShells.sh"}) {
            std::filesystem::create_symlink(
                std::filesystem::path(corvane::testing::fixturesBin()) / "corvane-stub",
                scripts / script);
        }
        UserManagerEnvironment accounts{directory_, &helper_.clock, {}};
        accounts.helper = &helper_.remote;
        UserManager::installDefaultEnvironment(std::move(accounts));
        installWindowEnvironment(windows_.environment());
        JobHandlers handlers;
        handlers.jit = service_;
        engine_.start(std::move(handlers));
    }
    ~JITJobsLoopbackTest() override {
        corvane::testing::pumpMainUntilIdle();
        // The alerts and the countdown close on their own, so none is left for a later test.
        windows_.advance(61s);
        service_.reset();
        UserManager::installDefaultEnvironment(previousAccounts_);
        log_->uninstall();
    }

    // Every run of the script so far, its arguments one vector each.
    ScriptRuns runs(const std::string& script) const {
        return corvane::testing::stubCallsIn(helper_.root.path() / "tmp/stubs" /
                                             (script + ".args"));
    }
    std::vector<std::string> jobAcks() const {
        std::vector<std::string> acks;
        for (const auto& request : engine_.requests()) {
            if (corvane::testing::LoopbackJobEngine::kindOf(request.plainBody) == "JobAck") {
                acks.push_back(request.plainBody);
            }
        }
        return acks;
    }
    // The stored row's status; its answer comes on the store's queue.
    std::optional<std::string> storedStatus(const std::string& jitId) {
        auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
        auto status = answer->get_future();
        store_->getRequestStatus(
            jitId, [answer](std::optional<std::string> found) { answer->set_value(found); });
        EXPECT_TRUE(pumpMainUntil(
            [&] { return status.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return status.get();
    }

    std::shared_ptr<corvane::testing::RecordingLogWriter> log_ =
        corvane::testing::RecordingLogWriter::install();
    corvane::testing::HelperTestBed helper_;
    const UserManagerEnvironment previousAccounts_ = UserManager::defaultEnvironment();
    process::SystemProcessRunner runner_{helper_.clock};
    std::shared_ptr<directory::UserDatabaseDirectory> directory_ =
        std::make_shared<directory::UserDatabaseDirectory>(
            directory::UserDatabaseSources{helper_.root.path() / "etc/passwd",
                                           helper_.root.path() / "etc/group"},
            runner_, std::chrono::seconds(30));
    ManualClock clock_;
    testing::WindowTestBed windows_;
    EncryptionManager cipher_{kLoopKeyMaterial, "Loop-Init-Vector"};
    CoreDataHelper database_{createdFolder(helper_.root.dataFolder()),
                             makeStoredDataCipher(cipher_)};
    NotificationCenter center_;
    UserDefaults preferences_{"com.brimlow.jit.loopback", helper_.root.path() / "jit-prefs.plist",
                              helper_.root.path() / "jit-managed.plist"};
    std::shared_ptr<ClockWallTime> networkClock_ = std::make_shared<ClockWallTime>(clock_);
    std::shared_ptr<ui::RecordingNotificationCenter> userNotes_ =
        std::make_shared<ui::RecordingNotificationCenter>(clock_);
    std::shared_ptr<JITDBHelper> store_ = std::make_shared<JITDBHelper>(
        JITDBHelper::Services{database_, center_, DispatchQueue::main(), *networkClock_});
    // The service lives on in the dispatcher until the engine has stopped.
    corvane::testing::LoopbackJobEngine engine_{database_, cipher_, clock_, helper_.root.path()};
    std::shared_ptr<JITService> service_ = JITService::make(
        {clock_, std::make_shared<UserManagerAdminRights>(), store_, networkClock_, userNotes_,
         &DispatchQueue::main(), engine_.acknowledger(), &preferences_});
};

TEST_F(JITJobsLoopbackTest, ScheduleJitRaisesAliceIsAcknowledgedAndLowersHerAMinuteLater) {
    const auto granted = clock_.now();
    // "YWxpY2U=" is "alice" in Base64.
    ASSERT_TRUE(
        engine_.fetch("<Response><JobID>JL1</JobID><JobQueueID>QL1</JobQueueID><JobXmlData><Job>"
                      "<Type>ScheduleJit</Type><JitId>jit-loop</JitId><UserName>YWxpY2U=</UserName>"
                      "<DurationInMinutes>1</DurationInMinutes><From>" +
                      serverDateText(granted) +
                      "</From><Reason>maintenance</Reason></Job></JobXmlData></Response>"));
    ASSERT_TRUE(pumpMainUntil([&] { return log_->contains("User Modify succeeded; now admin."); }))
        << "type-change runs: " << runs("UserTypeChange.sh").size();
    EXPECT_EQ(runs("UserTypeChange.sh"), (ScriptRuns{{"-a", "alice"}}));
    EXPECT_EQ(storedStatus("jit-loop"), "ACTIVE");
    ASSERT_TRUE(pumpMainUntil(
        [&] { return log_->contains("adding ack entry to db: jobId:\nJL1, rowId: QL1"); }));

    // The acknowledgement queue sends on its 30-second tick.
    ASSERT_TRUE(engine_.tickUntil([&] { return !jobAcks().empty(); }, 1));
    const auto acks = jobAcks();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(corvane::testing::requestField(acks[0], "JobID"), "JL1");
    EXPECT_EQ(corvane::testing::requestField(acks[0], "jitId"), "jit-loop");
    EXPECT_EQ(corvane::testing::requestField(acks[0], "Success"), "true") << acks[0];

    // The downgrade falls due one minute after the grant.
    clock_.advance(granted + 59s - clock_.now());
    corvane::testing::pumpMainUntilIdle();
    EXPECT_EQ(runs("UserTypeChange.sh").size(), 1u);
    clock_.advance(1s);
    ASSERT_TRUE(pumpMainUntil([&] { return runs("UserTypeChange.sh").size() == 2; }));
    EXPECT_EQ(runs("UserTypeChange.sh"), (ScriptRuns{{"-a", "alice"}, {"-s", "alice"}}));
    EXPECT_EQ(storedStatus("jit-loop"), "COMPLETED");
    ASSERT_TRUE(pumpMainUntil([&] { return !runs("KillElevatedShells.sh").empty(); }));
    ASSERT_TRUE(pumpMainUntil([&] {
        const auto notices = userNotes_->added();
        return !notices.empty() && notices.back().content.title == "JIT Access Completed";
    }));
    // The helper's reply to the kill has been handled: nothing of the call runs on after the test.
    ASSERT_TRUE(pumpMainUntil([&] { return log_->contains("elevated shells for alice"); }));
}

}  // namespace
}  // namespace corvane::jit
