#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/accounts/UserManager.h"
#include "tests/Corvane_Agent/accounts/FakeDirectory.h"
#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/StubTools.h"

// The account scripts run as root by the real helper tool; each script is the generic stub, which
// records its arguments and prints and exits as the test tells it.
namespace corvane::testing {

class AccountScriptsTest : public ::testing::Test {
  protected:
    using Lines = std::vector<std::string>;

    AccountScriptsTest() {
        directory_->records.push_back(fakeUser("existing", "501"));
        std::ofstream(notExecutable_) << "#!/bin/sh\n";
        std::filesystem::permissions(notExecutable_, std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_write);
        for (const char* script : {"UserCreation.sh", "DeleteUser.sh", "UserDetails.sh",
                                   "UserTypeChange.sh", "KillElevatedShells.sh"}) {
            install(script);
        }
    }
    ~AccountScriptsTest() override {
        pumpMainUntilIdle();
        log_->uninstall();
    }

    void install(const std::string& script) const {
        const auto path = helper_.root.dataFolder() / "components/launchhd" / script;
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::create_symlink(
            std::filesystem::path(corvane::testing::fixturesBin()) / "corvane-stub", path);
    }
    void uninstall(const std::string& script) const {
        std::filesystem::remove(helper_.root.dataFolder() / "components/launchhd" / script);
    }
    void stubPrints(const std::string& script, const std::string& output) const {
        helper_.root.writeFile("tmp/stubs/" + script + ".out", output);
    }
    // Every run of the stub so far, its arguments one vector each; the record is then cleared.
    std::vector<Lines> runs(const std::string& script) const {
        const auto file = helper_.root.path() / "tmp/stubs" / (script + ".args");
        auto all = stubCallsIn(file);
        std::filesystem::remove(file);
        return all;
    }

    // The fake directory, the bed's helper (or none to be had) and the env program (or a file
    // that cannot be executed).
    UserManagerEnvironment scriptEnvironment(bool envExecutable = true, bool reachable = true) {
        UserManagerEnvironment environment{directory_, &clock_, {}};
        environment.helper =
            reachable ? static_cast<HelperProxySource*>(&helper_.remote) : &unreachable_;
        environment.envProgram = envExecutable ? "/usr/bin/env" : notExecutable_.string();
        return environment;
    }

    HelperTestBed helper_;
    CountingProxySource unreachable_;
    ManualClock clock_{Clock::TimePoint(std::chrono::seconds(1704164645))};
    std::shared_ptr<FakeDirectory> directory_ = std::make_shared<FakeDirectory>();
    std::filesystem::path notExecutable_ = helper_.root.path() / "env-not-executable";
    std::shared_ptr<RecordingLogWriter> log_ = RecordingLogWriter::install();
};

}  // namespace corvane::testing
