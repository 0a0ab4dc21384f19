#pragma once

// What the wiring's tests of every subsystem share: the agent wired as main() wires it, once per
// test process, its fixture and the helpers that read its store and queues.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/accounts/ServiceAccountPasswordStore.h"
#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/apps/AppService.h"
#include "Corvane_Agent/apps/AppStoreCertificate.h"
#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/DateUtil.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "Corvane_Agent/enrollment/Workspace.h"
#include "Corvane_Agent/inventory/ComplienceJobNHelper.h"
#include "Corvane_Agent/jit_admin/JITService.h"
#include "Corvane_Agent/jit_admin/NSAlertUtil.h"
#include "Corvane_Agent/jit_admin/TimerNotificationUtil.h"
#include "Corvane_Agent/jobs/JobAckManager.h"
#include "Corvane_Agent/jobs/JobDocuments.h"
#include "Corvane_Agent/password_rotation/DailyScheduler.h"
#include "Corvane_Agent/password_rotation/LAPSAccountOperations.h"
#include "Corvane_Agent/password_rotation/LAPSService.h"
#include "Corvane_Agent/remote_support/RemoteService.h"
#include "Corvane_Agent/script_jobs/RunScriptManager.h"
#include "Corvane_Agent/server/APNSService.h"
#include "Corvane_Agent/server/LongPollControl.h"
#include "Corvane_Agent/server/LongPollThread.h"
#include "Corvane_Agent/server/ServerHttpClient.h"
#include "Corvane_Agent/shell/AgentDebugMode.h"
#include "Corvane_Agent/shell/ManagedConfigDispatcher.h"
#include "Corvane_Agent/shell/StartupLimits.h"
#include "Corvane_Agent/shell/UserLoginMonitor.h"
#include "Corvane_Agent/wiring/AgentAppStoreTab.h"
#include "Corvane_Agent/wiring/AgentDeps.h"
#include "Corvane_Agent/wiring/AgentHomebrew.h"
#include "Corvane_Agent/wiring/AzureADRegistrationAdapter.h"
#include "Corvane_Agent/wiring/JobEngineForwarders.h"
#include "Corvane_Agent/wiring/SlotForwarders.h"
#include "platform/defaults/PlistFile.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/directory/AttributeStore.h"
#include "platform/directory/DirectoryLimits.h"
#include "platform/directory/UserDatabaseDirectory.h"
#include "platform/launchd/Launchd.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/process/Process.h"
#include "platform/process/ProcessRunner.h"
#include "platform/url/Url.h"
#include "testing_framework/WebViewTestingCore.h"
#include "tests/Corvane_Agent/enrollment/OpenerStub.h"
#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/Corvane_Agent/inventory/FakeNtpServer.h"
#include "tests/Corvane_Agent/inventory/USBBlockTestSupport.h"
#include "tests/Corvane_Agent/shell/DeviceChecksInventory.h"
#include "tests/Corvane_Agent/shell/LocalAccountFiles.h"
#include "tests/Corvane_Agent/shell/ShellTestSupport.h"
#include "tests/Corvane_Agent/shell/StandInCalls.h"
#include "tests/Corvane_Agent/shell/StandInServices.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/DebianGreeter.h"
#include "tests/support/EndBeforeStaticDestruction.h"
#include "tests/support/LogindStandIn.h"
#include "tests/support/MainLoop.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/StubTools.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VolumeFixtures.h"
#include "tests/support/x11/ManagedWindows.h"
#include "tests/testing_framework/RecordingTestCoreWebView.h"

namespace corvane::wiring_test {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeManagementServer;
using testing::requestField;
using Reply = FakeManagementServer::Reply;
using namespace std::chrono_literals;

constexpr const char* kDeviceId = "DEVICE-WIRED-1";
// How far the agent's time server runs ahead of the wiring's clock.
constexpr std::chrono::seconds kTimeServerAhead{37};

// The agent wired as main() wires it, once per process: the wiring installs process-wide services
// (the shared utility object's neighbours, the long poll, the push service) and the database and
// preferences are opened under the first root folder, as in the agent. Around it: a root folder
// with the real helper tool, started as a child process that admits this program, the fake
// management server as the stored server, and a network that reads as reachable.
//
// Each test waits until the work it started has ended (its last log line), so that no thread of
// the agent is still at work when the process ends and its statics go.
struct WiredAgent {
    WiredAgent() {
        fs::create_directories(bed.root.dataFolder() / "components/launchhd");
        HelperRemote::setShared(
            std::shared_ptr<HelperRemote>(std::shared_ptr<void>(), &bed.remote));
        UserDefaults& preferences = UserDefaults::standard();
        const std::vector<std::pair<EncryptedSettingKey, std::string>> identity = {
            {EncryptedSettingKey::serverPath, server.serverPath()},
            {EncryptedSettingKey::deviceId, kDeviceId},
            {EncryptedSettingKey::custemerID, "ACCOUNT-1"},
        };
        for (const auto& [key, value] : identity) {
            preferences.set(std::string(rawValue(key)),
                            PlistValue(EncryptionManager::shared().encryptToBase64(value).value()));
        }
        // The agent's only time server is the one on 127.0.0.1.
        AgentConfig config = AgentConfig::shared();
        config.ntpServers = {timeServer.entry()};
        AgentConfig::setShared(std::move(config));
        wiring::installAgentDatabase();
        deps.setClock(bed.clock);
        deps.setNetworkTargets([] {
            return Result<std::shared_ptr<reachability::Target>>(
                std::make_shared<reachability::ManualTarget>(reachability::kReachable));
        });
        deps.wireAgent();
        // The application delegate's start-up builds the job engine this way.
        deps.jobQueues();
    }

    // The device-service requests that acknowledge `jobId`, as received.
    std::vector<std::string> acksOf(const std::string& jobId) const {
        std::vector<std::string> bodies;
        for (const auto& request : server.requests(FakeManagementServer::kDeviceServicesPath)) {
            if (requestField(request.plainBody, "JobID") == jobId &&
                requestField(request.plainBody, "Success").has_value()) {
                bodies.push_back(request.plainBody);
            }
        }
        return bodies;
    }
    std::size_t requestsOf(const std::string& subMsgType) const {
        std::size_t count = 0;
        for (const auto& request : server.requests(FakeManagementServer::kDeviceServicesPath)) {
            count += requestField(request.plainBody, "SubMsgType") == subMsgType ? 1 : 0;
        }
        return count;
    }
    std::size_t logged(const std::string& message) const {
        std::size_t count = 0;
        for (const auto& entry : log->entries()) {
            count += entry.message == message ? 1 : 0;
        }
        return count;
    }
    bool waitForLogged(const std::string& message, std::size_t count) const {
        return testing::pumpMainUntil([&] { return logged(message) >= count; }, 30s);
    }
    const std::shared_ptr<testing::RecordingLogWriter> log = testing::RecordingLogWriter::install();
    testing::HelperTestBed bed;
    FakeManagementServer server;
    inventory::testing::FakeNtpServer timeServer{bed.clock, kTimeServerAhead};
    AgentDeps& deps = AgentDeps::shared();
};

inline WiredAgent& wired() {
    // Lives until the process ends: the services it wired keep threads that may still use it.
    static auto* agent = new WiredAgent();
    return *agent;
}

// The helper tool and the root folder go at the end of the run.
class WiredAgentCleanup : public ::testing::Environment {
  public:
    void TearDown() override {
        launchd::stopStartedJobs();
        std::error_code ignored;
        fs::remove_all(wired().bed.root.path(), ignored);
    }
};
inline const auto* const cleanup = ::testing::AddGlobalTestEnvironment(new WiredAgentCleanup);

// The wired services' threads (posts, store tasks, timers) run until the process ends.
inline const bool endsBeforeStaticDestruction = testing::endBeforeStaticDestruction();

template <store::Entity Table>
std::vector<Table> rowsOf(const std::string& jobId) {
    std::vector<Table> found;
    testing::onSharedStore([&](store::Context& context) {
        auto rows =
            fetchEntities<Table>(std::nullopt, std::nullopt, std::nullopt, std::nullopt, context);
        for (auto& row : rows ? rows.value() : std::vector<Table>{}) {
            if (row.jobID == jobId) {
                found.push_back(std::move(row));
            }
        }
    });
    return found;
}

// The acknowledgement queue's ticks until `jobId` has no acknowledgement row: one sends, a later
// one deletes the row once the reply was recorded.
inline bool tickUntilAcknowledged(const std::string& jobId) {
    return testing::pumpMainUntil(
        [&] {
            JobAckManager::shared().processJobAckInOrder();
            return rowsOf<StaticJobAckTable>(jobId).empty();
        },
        20s);
}

inline json push(json aps) {
    return json{{"aps", std::move(aps)}};
}

class AgentWiringTest : public ::testing::Test {
  protected:
    // The stub folder, open to the console user "nobody" whom brew runs as, and "InstallBrew.sh"
    // answering the helper's presence check.
    fs::path homebrewStubs() const {
        const fs::path stubs = agent.bed.root.path() / "tmp/stubs";
        fs::create_directories(stubs);
        ::chmod(agent.bed.root.path().c_str(), 0755);
        ::chmod((agent.bed.root.path() / "tmp").c_str(), 01777);
        ::chmod(stubs.c_str(), 0777);
        fs::copy_file(fs::path(corvane::testing::fixturesBin()) / "corvane-stub",
                      agent.bed.root.dataFolder() / "components/launchhd/InstallBrew.sh",
                      fs::copy_options::overwrite_existing);
        return stubs;
    }

    WiredAgent& agent = wired();
};

// Maintenance scripts of the source tree (and what they source) in the root's maintenance folder,
// as the installation puts them there; the other scripts stay out.
inline void installSourceScripts(const testing::TempRoot& root,
                                 std::initializer_list<const char*> scripts) {
    const fs::path launchhd = root.dataFolder() / "components/launchhd";
    fs::create_directories(launchhd);
    for (const char* script : scripts) {
        fs::copy_file(fs::path(CORVANE_SOURCE_DIR "/scripts/launchhd") / script, launchhd / script,
                      fs::copy_options::overwrite_existing);
    }
}

template <typename Owner, typename Member>
bool ownedBy(const Member* member) {
    return dynamic_cast<const Owner*>(member) != nullptr;
}

}  // namespace corvane::wiring_test
