#include "tests/Corvane_Agent/wiring/AgentWiringTestSupport.h"

// Accounts: just-in-time rights and password rotation over the wiring's database, helper and clock.
namespace corvane {
namespace {

using namespace wiring_test;

TEST_F(AgentWiringTest, JustInTimeWindowsAreLoggedHeadlessAndClosedOnTheWiringsClock) {
    const jit::WindowEnvironment environment = jit::installedWindowEnvironment();
    EXPECT_EQ(environment.clock, &agent.deps.clock());
    EXPECT_TRUE(ownedBy<ui::RecordingFloatingWindowLayer>(environment.windows.get()));
    EXPECT_EQ(environment.screen->visibleFrame(), std::nullopt);

    jit::NSAlertUtil::showAlert("JIT Access Revoked", "Your access ended", 0);
    ASSERT_TRUE(
        agent.waitForLogged("[UI] Floating alert shown: JIT Access Revoked: Your access ended", 1));
    agent.bed.clock.advance(300ms);
    EXPECT_TRUE(agent.waitForLogged(
        "[UI] Floating alert closed: JIT Access Revoked: Your access ended", 1));

    jit::TimerNotificationUtil countdown;
    bool completed = false;
    DispatchQueue::main().async([&] {
        countdown.showTimerNotification("You are admin user now", "Remaining", 0,
                                        "jit-W1-notification", [&] { completed = true; });
    });
    ASSERT_TRUE(
        agent.waitForLogged("[UI] Countdown window shown: Remaining: You are admin user now", 1));
    agent.bed.clock.advance(1s);
    EXPECT_TRUE(testing::pumpMainUntil([&] { return completed; }));
    EXPECT_EQ(agent.logged("[UI] Countdown window closed: Remaining: You are admin user now"), 1u);
}

// The wiring's just-in-time service keeps its requests in the agent's database, announces them
// on the wiring's notification center and reverts accounts through the real helper tool.
TEST_F(AgentWiringTest, JustInTimeServiceIsMadeOnceOverTheAgentsDatabaseAndAccounts) {
    const auto service = agent.deps.jitService();
    EXPECT_EQ(agent.deps.jitService(), service);
    std::atomic<int> reloads{0};
    const auto token = agent.deps.notifications().addObserver(
        "jitTableReload", nullptr, [&](const Notification&) { ++reloads; });
    JJITRequestModel request;
    request.jitId = "WJIT1";
    request.status = "PENDING";
    std::promise<bool> added;
    service->store().addJITRequestInDB(request, [&](bool ok, auto) { added.set_value(ok); });
    EXPECT_TRUE(added.get_future().get());
    EXPECT_TRUE(testing::pumpMainUntil([&] { return reloads == 1; }));
    agent.deps.notifications().removeObserver(token);
    std::vector<JITJobTable> stored;
    testing::onSharedStore([&](store::Context& context) {
        stored = fetchEntities<JITJobTable>(JITJobTable::byJitId("WJIT1"), std::nullopt,
                                            std::nullopt, std::nullopt, context)
                     .value();
    });
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].status, "PENDING");

    installSourceScripts(agent.bed.root,
                         {"AccountCommon.sh", "UserTypeChange.sh", "KillElevatedShells.sh"});
    testing::writeAccountFiles(agent.bed.root.path(),
                               {{"wired-user", 41030, "Wired User", "", true}});
    std::promise<bool> reverted;
    service->revertUsersToStandard("wired-user", "device unenrollment", "WJIT1",
                                   [&](bool ok) { reverted.set_value(ok); });
    EXPECT_TRUE(reverted.get_future().get());
    EXPECT_FALSE(testing::groupHolds(agent.bed.root.path(), "sudo", "wired-user"));
    // The demoted account's shells are ended afterwards.
    EXPECT_TRUE(testing::pumpMainUntil(
        [&] { return agent.log->contains("Successfully killed elevated shells for wired-user"); }));
}

// The just-in-time service compares its requests' starts and ends with the agent's network time:
// the configured time server's once it has answered.
TEST_F(AgentWiringTest, JustInTimeNowIsTheTimeServersTime) {
    const auto service = agent.deps.jitService();
    EXPECT_TRUE(testing::pumpMainUntil([&] {
        return service->now().getCurrentDate() == agent.bed.clock.now() + kTimeServerAhead;
    }));
    EXPECT_TRUE(agent.log->contains("Synced with " + agent.timeServer.entry()));
}

// The password rotation's accounts are made once and change passwords through the account
// script, run as root by the real helper tool.
TEST_F(AgentWiringTest, PasswordRotationAccountsRunThePasswordScriptThroughTheHelper) {
    const auto accounts = agent.deps.lapsAccounts();
    EXPECT_EQ(agent.deps.lapsAccounts(), accounts);
    installSourceScripts(agent.bed.root, {"AccountCommon.sh", "ChangePassword.sh"});
    testing::writeAccountFiles(agent.bed.root.path(),
                               {{"wired-admin", 41031, "Wired Admin", "Old-Wired-1", true}});
    std::promise<std::optional<std::string>> changed;
    accounts->changePassword("wired-admin", "Old-Wired-1", "New-Wired-2", "hint",
                             [&](std::optional<std::string> error) { changed.set_value(error); });
    EXPECT_EQ(changed.get_future().get(), std::nullopt);
    EXPECT_TRUE(testing::passwordVerifies(agent.bed.root.path(), "wired-admin", "New-Wired-2"));
    EXPECT_FALSE(testing::passwordVerifies(agent.bed.root.path(), "wired-admin", "Old-Wired-1"));
    const directory::AttributeStore attributes(paths::resolve(directory::kAttributeStoreFolder));
    const auto hint = attributes.read("wired-admin", "dsAttrTypeNative:hint");
    ASSERT_TRUE(hint.ok());
    EXPECT_EQ(directory::allTexts(hint.value()), std::vector<std::string>{"hint"});
    testing::pumpMainUntilIdle();
}

// One password-rotation service over the agent's database and policy stands behind start-up, the
// login handlers, the user list's managed accounts and unenrollment: started with an enabled
// policy it arms its trigger, a login reaches it with its managed account, the user list marks
// that account as managed, and unenrollment releases it, drops the trigger and the policy.
TEST_F(AgentWiringTest, PasswordRotationServiceStandsBehindStartLoginUserListAndUnenrollment) {
    const auto service = agent.deps.lapsService();
    ASSERT_EQ(agent.deps.lapsService(), service);
    JLAPSModel policy;
    policy.enabled = true;
    policy.passwordLength = 16;
    policy.rotationFrequency = 1;
    policy.frequencyPeriod = JLAPSModel::FrequencyPeriodModel::days;
    ASSERT_TRUE(service->environment().policy->store(policy));
    std::promise<bool> inserted;
    service->environment().store->insertUserRecord(
        "601", "wired-admin", "Wired-Old-1", "Wired Admin", "New", false,
        [&](bool success, const std::string&) { inserted.set_value(success); });
    ASSERT_TRUE(inserted.get_future().get());
    const auto lapsTrigger = [] {
        for (const auto& [name, trigger] : DailyScheduler::shared().schedules()) {
            if (name == "LAPSScheduler") {
                return trigger;
            }
        }
        return std::shared_ptr<DailyScheduler::Scheduler>();
    };

    agent.deps.passwordRotation()->createLAPSService();
    ASSERT_TRUE(agent.waitForLogged("LAPSConfig fetched: true", 1));
    ASSERT_TRUE(lapsTrigger());
    EXPECT_EQ(lapsTrigger()->event, "LAPSScheduler_Trigger");

    agent.deps.passwordRotation()->loginSuccess("wired-admin");
    EXPECT_TRUE(agent.waitForLogged(
        "Enabled: true |\nLAPS User: true, \nrotateUponUse: false, \nSkip pwd rotation", 1));

    const auto managed = UserManager::defaultEnvironment().managedAccounts;
    ASSERT_TRUE(managed);
    EXPECT_EQ(managed->managedUserNames(), std::vector<std::string>{"wired-admin"});

    agent.deps.enrollment()->doAfterUnenrollment("wired unenrollment");
    ASSERT_TRUE(testing::pumpMainUntil(
        [&] {
            for (const auto& entry : agent.log->entries()) {
                if (entry.message.starts_with("LAPS unconfigured successfully: ")) {
                    return true;
                }
            }
            return false;
        },
        30s));
    EXPECT_FALSE(lapsTrigger());
    EXPECT_FALSE(UserDefaults::standard().object("Corvane-LAPS"));
    std::promise<std::size_t> rows;
    service->environment().store->getAllUsers(
        [&](Result<std::vector<LAPSUser>> users) { rows.set_value(users ? users->size() : 99); });
    EXPECT_EQ(rows.get_future().get(), 0u);
    EXPECT_TRUE(managed->managedUserNames().empty());
    testing::pumpMainUntilIdle();
}

// Unenrollment reaches the wired just-in-time service, which ends its sessions.
TEST_F(AgentWiringTest, UnenrollmentEndsTheSessionsOfTheJustInTimeService) {
    const std::size_t before = agent.logged("Ending all JIT sessions - Device unenrollment");
    agent.deps.enrollment()->doAfterUnenrollment("wired unenrollment");
    EXPECT_TRUE(agent.waitForLogged("Ending all JIT sessions - Device unenrollment", before + 1));
    testing::pumpMainUntilIdle();
}

}  // namespace
}  // namespace corvane
