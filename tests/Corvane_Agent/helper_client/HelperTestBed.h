#pragma once

#include <signal.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "platform/defaults/PlistFile.h"
#include "platform/dispatch/Clock.h"
#include "platform/launchd/Launchd.h"
#include "platform/xpc/CallerIdentity.h"
#include "shared/HelperProtocol.h"
#include "shared/RuvuvuzuError.h"
#include "tests/helper_tool/RunningHelper.h"
#include "tests/support/FileReads.h"
#include "tests/support/TempRoot.h"

// A root folder with what the agent installs the helper from, and a HelperRemote on a manual
// clock that installs from there. Helpers it started are stopped when it goes.
namespace corvane::testing {

inline const std::string kHelperLabel = helper_protocol::kHelperLabel;
inline const std::string kHelperErrorLog = "tmp/CorvaneAgent.CommandLineHelperError.log";

// The process identifier a test's child wrote into `file`; 0 until it has.
inline pid_t readPid(const std::filesystem::path& file) {
    pid_t pid = 0;
    std::ifstream(file) >> pid;
    return pid;
}

// A shell script that writes its process identifier into `pidFile`, then sleeps.
inline std::vector<std::string> sleeperArguments(const std::filesystem::path& pidFile) {
    return {"sh", "-c", "echo $$ > '" + pidFile.string() + "'; exec sleep 30"};
}

// Ends what sleeperArguments() started.
inline void killSleeper(const std::filesystem::path& pidFile) {
    if (const pid_t pid = readPid(pidFile); pid > 1) {
        ::kill(pid, SIGKILL);
    }
}

// The agent's Info property list naming `sha256` for the helper.
inline void writeAgentInfoPlist(const std::filesystem::path& file, const std::string& sha256) {
    const PlistValue plist = PlistDictionary{
        {kPrivilegedExecutablesKey,
         PlistDictionary{
             {kHelperLabel, PlistDictionary{{kPrivilegedExecutableDigestKey, sha256}}}}}};
    writePlistFile(file, plist).value();
}

// Lines written to standard output by the connections.
class StandardOutputRecorder {
  public:
    HelperRemote::StandardOutput writer() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;  // guarded by mutex_
};

class HelperTestBed {
  public:
    HelperTestBed() : remote(clock, prepareSource(), output.writer()) {}
    ~HelperTestBed() { launchd::stopStartedJobs(); }

    std::filesystem::path program() const {
        return root.path() / "Library/PrivilegedHelperTools" / kHelperLabel;
    }
    std::filesystem::path jobPlist() const {
        return root.path() / "Library/LaunchDaemons" / (kHelperLabel + ".plist");
    }
    std::string helperLog() const { return readFile(root.path() / kHelperErrorLog); }
    bool waitForHelperLog(const std::string& fragment) const {
        return waitUntil([&] { return helperLog().find(fragment) != std::string::npos; });
    }

    TempRoot root;
    ManualClock clock;
    StandardOutputRecorder output;
    HelperInstallSource source;
    HelperRemote remote;

  private:
    HelperInstallSource prepareSource() {
        const auto folder = root.path() / "agent";
        std::filesystem::create_directories(folder);
        source = HelperInstallSource{folder / kHelperLabel,
                                     folder / helper_protocol::kHelperInfoPlistName,
                                     folder / kAgentInfoPlistName};
        std::filesystem::copy_file(CORVANE_HELPER_PATH, source.helperProgram);
        std::ofstream(source.helperInfoPlist) << infoPlistAdmittingSelf();
        writeAgentInfoPlist(source.agentInfoPlist, xpc::fileSha256(CORVANE_HELPER_PATH).value());
        return source;
    }
};

// Waits for the one completion of a call. The completion may outlive the waiter.
template <typename Reply>
class CallWaiter {
  public:
    std::function<void(Reply)> completion() {
        return [state = state_, caller = std::this_thread::get_id()](Reply reply) {
            std::lock_guard lock(state->mutex);
            state->reply = std::move(reply);
            state->completions += 1;
            state->onCallerThread = std::this_thread::get_id() == caller;
            state->done.notify_all();
        };
    }
    std::optional<Reply> wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(state_->mutex);
        state_->done.wait_for(lock, limit, [&] { return state_->completions > 0; });
        return state_->reply;
    }
    int completions() const {
        std::lock_guard lock(state_->mutex);
        return state_->completions;
    }
    bool onCallerThread() const {
        std::lock_guard lock(state_->mutex);
        return state_->onCallerThread;
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Reply> reply;   // guarded by mutex
        int completions = 0;          // guarded by mutex
        bool onCallerThread = false;  // guarded by mutex
    };
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A proxy source that counts its calls and never gives a proxy.
class CountingProxySource : public HelperProxySource {
  public:
    Result<std::shared_ptr<HelperProtocol>> getRemote() override {
        calls += 1;
        return RuvuvuzuError::helperConnection("not reachable in this test").toError();
    }
    int calls = 0;
};

}  // namespace corvane::testing
