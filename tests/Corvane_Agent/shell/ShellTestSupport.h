#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/enrollment/Workspace.h"
#include "Corvane_Agent/inventory/ComplienceJobNHelper.h"
#include "Corvane_Agent/shell/AppDelegate.h"
#include "Corvane_Agent/wiring/AgentDeps.h"
#include "Corvane_Agent/wiring/AgentJobEngine.h"
#include "platform/ui/Application.h"
#include "tests/Corvane_Agent/enrollment/EnrollmentTestSupport.h"
#include "tests/Corvane_Agent/shell/StandInCalls.h"
#include "tests/Corvane_Agent/shell/StandInServices.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/StubTools.h"

// The application delegate on its own wiring: the enrollment service of the enrollment tests (a
// loopback server, the record of profiles, a manual clock), the logging stand-ins, the recording
// application and a recording job engine. The log is the trace of a run.
namespace corvane::testing {

class RecordingJobQueues : public shell::JobQueues {
  public:
    bool isJobManagerRunning() override { return false; }
    void startJobManagerAndMoveAllInprogressToPending() override { add("startJobManager"); }
    bool isJobAckManagerRunning() override { return false; }
    void startJobAckManagerAndMoveAllInprogressToPending() override { add("startJobAckManager"); }
    void getNextJobQueue(std::function<void()> completion) override {
        add("getNextJobQueue");
        completion();
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;  // guarded by mutex_
};

// Runs `arguments` as a process of its own with `root` as the root folder and the stub tools first
// on PATH (unless `extraEnvironment` names a PATH of its own), its output and errors into
// `output`, no signal blocked. The machine's desktop session is not passed on: the process is
// headless unless `extraEnvironment` ("NAME=value") names a display or a Qt platform. Returns its
// process ID, -1 when it could not start.
inline pid_t spawnInRoot(const std::filesystem::path& root,
                         const std::vector<std::string>& arguments,
                         const std::filesystem::path& output,
                         const std::vector<std::string>& extraEnvironment = {}) {
    constexpr std::string_view kReplaced[] = {"CORVANE_ROOT=",    "PATH=",
                                              "DISPLAY=",         "WAYLAND_DISPLAY=",
                                              "QT_QPA_PLATFORM=", "DBUS_SESSION_BUS_ADDRESS="};
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        if (std::none_of(std::begin(kReplaced), std::end(kReplaced),
                         [&](std::string_view name) { return text.starts_with(name); })) {
            env.emplace_back(text);
        }
    }
    const char* path = std::getenv("PATH");
    env.push_back("CORVANE_ROOT=" + root.string());
    if (std::none_of(extraEnvironment.begin(), extraEnvironment.end(),
                     [](const std::string& entry) { return entry.starts_with("PATH="); })) {
        env.push_back(std::string("PATH=") + corvane::testing::fixturesBin() + ":" +
                      (path != nullptr ? path : "/usr/bin:/bin"));
    }
    env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : env) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The test blocks no signals, but reset the mask anyway: the agent blocks its own.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int result = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return result == 0 ? pid : -1;
}

// Waits in real time, up to `limit`, for `condition`.
inline bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Where the installed agent's managed configuration lies under `root`.
inline std::filesystem::path managedConfigurationFile(const std::filesystem::path& root) {
    return root / "Library/Managed Preferences/com.brimlow.Corvane-Vorn.plist";
}

// A managed configuration that enrolls with `server` as `deviceId`, with `sections` (plist keys
// and values of further sections) beside the enrollment's.
inline std::string managedConfiguration(const std::string& server, const std::string& deviceId,
                                        const std::string& sections = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>com.apple.configuration.managed</key><dict>"
           "<key>VORNConfig</key><dict>"
           "<key>EnrollmentMode</key><string>0</string>"
           "<key>DeviceId</key><string>" +
           deviceId +
           "</string><key>CustomerId</key><string>ACCOUNT-1</string>"
           "<key>CorvaneUrl</key><string>" +
           server + "</string></dict>" + sections + "</dict></dict></plist>\n";
}

// Lays the agent out under `root` as installed, for runs of the built program: the program with
// the helper tool and the files it installs beside it (the helper admits the program at its
// installed path only), the settings plist's template, a managed configuration that enrolls with
// `server` as `deviceId`, the system's record of the enrollment profile (root's, 0644, as the
// agent's profile store requires) and the firmware's serial number. Returns the installed program.
inline std::filesystem::path layOutInstalledAgent(const std::filesystem::path& root,
                                                  const std::filesystem::path& builtAgent,
                                                  const std::string& server,
                                                  const std::string& deviceId) {
    namespace fs = std::filesystem;
    const auto read = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const auto write = [](const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    };
    const auto plist = [](const std::string& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body +
               "</plist>\n";
    };
    const std::string helperLabel = "com.brimlow.Corvane-Vorn.CommandLineHelper";
    const fs::path bundle = root / "Applications/Corvane Agent.app/Contents";
    const fs::path macos = bundle / "MacOS";
    const fs::path program = macos / "Corvane Agent";
    fs::create_directories(macos);
    fs::copy_file(builtAgent, program);
    // The desktop's and the web pages' modules, which the program loads from beside itself.
    for (const char* module : {"corvane-desktop.so", "corvane-webviews.so"}) {
        fs::copy_file(builtAgent.parent_path() / module, macos / module);
    }
    // The worker that does the agent's work in a user's places as that user.
    fs::copy_file(builtAgent.parent_path() / "corvane-user-worker", macos / "corvane-user-worker");
    fs::permissions(macos / "corvane-user-worker", fs::perms(0711));
    fs::copy_file(builtAgent.parent_path() / helperLabel, macos / helperLabel);
    // The maintenance scripts, which the helper's installation puts into the data folder.
    fs::copy(builtAgent.parent_path() / "launchhd", macos / "launchhd");
    fs::copy_file(builtAgent.parent_path() / "Corvane_Agent-Info.plist",
                  macos / "Corvane_Agent-Info.plist");
    // The copy has the built program's digest; only its path changes.
    write(macos / (helperLabel + "-Info.plist"),
          std::regex_replace(read(builtAgent.parent_path() / (helperLabel + "-Info.plist")),
                             std::regex("<string>/[^<]*/Corvane Agent</string>"),
                             "<string>" + program.string() + "</string>"));
    write(bundle / "Resources/com.brimlow.Corvane-Vorn.plist", plist("<dict/>"));
    fs::create_directories(root / "Library/Application Support/CorvaneVornMac");
    // The agent's configuration names no time server: the tests ask none on the internet.
    const fs::path config = root / "Library/Application Support/CorvaneVornMac/AgentConfig.plist";
    write(config, plist("<dict><key>NTPServers</key><array/></dict>"));
    fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    write(managedConfigurationFile(root), managedConfiguration(server, deviceId));
    write(root / "var/log/profiledata.plist",
          plist("<dict><key>_computerlevel</key><array><dict>"
                "<key>ProfileIdentifier</key><string>com.brimlow.marrowbyios</string>"
                "<key>ProfileItems</key><array><dict><key>PayloadContent</key><dict>"
                "<key>ServerURL</key><string>" +
                server +
                "/service?id=ACCOUNT-1</string></dict></dict></array>"
                "</dict></array></dict>"));
    fs::permissions(root / "var/log/profiledata.plist",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read);
    write(root / "sys/class/dmi/id/product_serial", "E2E-SERIAL-1\n");
    return program;
}

// The enrollment profile with a management payload at `serverURL`, installed into the system's
// record of profiles under the root.
inline void writeEnrollmentProfileRecord(const TempRoot& root, const std::string& serverURL) {
    profiles::ProfileStore store(root.path() / "var/log/profiledata.plist");
    EXPECT_TRUE(installProfile(store, root.path() / "profile-files", "com.brimlow.marrowbyios",
                               "Corvane Enrollment", serverURL)
                    .ok());
}

// Runs `task` on the shared store's queue after everything queued there so far, and waits until
// its completion has run.
inline void onSharedStore(std::function<void(store::Context&)> task) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    CoreDataHelper::shared().performBackgroundTask(std::move(task),
                                                   [done](bool) { done->set_value(); });
    finished.wait();
}

class ShellTest : public EnrollmentTest {
  protected:
    ShellTest() {
        // The database, the server client and the job acknowledgements are the process's, as in
        // the agent.
        static const bool serverClient = (wiring::installAgentDatabase(),
                                          wiring::installAgentServerClient(deps_.database()), true);
        (void)serverClient;
        makeService();
        deps_.setClock(clock_);
        deps_.setNotifications(notifications_);
        deps_.setEnrollment(service_);
        deps_.setJobQueues(jobs_);
        deps_.setApplication(application_);
        deps_.setLoginPlugin(loginPlugin_);
        deps_.setHmacStatus([](std::function<void(bool)> completion) {
            DispatchQueue::main().async([completion] { completion(false); });
        });
        deps_.setSaveDatabase([this] { standIns().record("CoreDataHelper::saveContext"); });
        deps_.setMachineName([] { return std::string("x86_64"); });
        // The services the wiring sets up before the start; the compliance helper without a
        // helper tool or reports.
        inventory::ComplienceJobNHelper::setShared(
            std::make_shared<inventory::ComplienceJobNHelper>(
                inventory::ComplienceJobNHelper::Neighbours{}));
        wiring::installJobServices(deps_.database());
        // An opener that knows no console user, and so opens nothing.
        Workspace::setShared(std::make_shared<DesktopWorkspace>(
            std::make_shared<process::SystemProcessRunner>(Clock::system()),
            [] { return std::string(); }));
    }
    ~ShellTest() override {
        // Blocks still running on other queues hold the delegate, and it uses the services this
        // fixture owns: let them end before those go away.
        const std::weak_ptr<AppDelegate> last = delegate_;
        delegate_.reset();
        pumpMainUntil([&] { return last.expired(); });
        // Store tasks the services started (a login's password-rotation check) complete on the
        // store's queue and read the fixture's defaults.
        onSharedStore([](store::Context&) {});
        pumpMainUntilIdle();
    }

    // Runs what the start sequence's timers queued, then the main queue's blocks they handed on.
    void settle() {
        for (int round = 0; round < 2; ++round) {
            deps_.startTimerQueue().sync([] {});
            pumpMainUntilIdle();
        }
    }

    // Runs what the network monitor announced at the start and what the start's observer did
    // with it on the same queue.
    void settleNetwork() {
        for (int round = 0; round < 2; ++round) {
            deps_.networkMonitorQueue().sync([] {});
        }
    }

    AppDelegate& delegate() {
        if (!delegate_) {
            delegate_ = AppDelegate::make(deps_, [this] { terminated_ = true; });
        }
        return *delegate_;
    }
    shell::StandInCalls& standIns() { return *standInCalls_; }
    std::size_t standInCount(const std::string& call) {
        const auto calls = standIns().calls();
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
    }
    // The log's messages from `from` on.
    std::vector<std::string> messages(std::size_t from = 0) const {
        std::vector<std::string> lines;
        const auto entries = log_->entries();
        for (auto i = from; i < entries.size(); ++i) {
            lines.push_back(entries[i].message);
        }
        return lines;
    }
    // Where `line` first appears in the log, or -1.
    long positionOf(const std::string& line) const {
        const auto lines = messages();
        const auto it = std::find(lines.begin(), lines.end(), line);
        return it == lines.end() ? -1 : static_cast<long>(it - lines.begin());
    }
    void writeProfileRecord(const std::string& serverURL) const {
        writeEnrollmentProfileRecord(bed_.root, serverURL);
    }

    AgentDeps deps_;
    // The call record that the fixture's recording services share.
    std::shared_ptr<shell::StandInCalls> standInCalls_ = std::make_shared<shell::StandInCalls>();
    std::shared_ptr<RecordingJobQueues> jobs_ = std::make_shared<RecordingJobQueues>();
    std::shared_ptr<ui::RecordingApplication> application_ =
        std::make_shared<ui::RecordingApplication>([](const std::string& line) { LOG_INFO(line); });
    std::shared_ptr<shell::StandInLoginPlugin> loginPlugin_ =
        std::make_shared<shell::StandInLoginPlugin>(standInCalls_);
    std::shared_ptr<AppDelegate> delegate_;
    std::atomic<bool> terminated_{false};
};

}  // namespace corvane::testing
