#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/apps/AppService.h"
#include "platform/defaults/PlistFile.h"
#include "tests/Corvane_Agent/apps/BrewTestBed.h"

// The app service over the brew stub and the real helper tool, with a notification center of its
// own, the password dialog through the "osascript" stub on PATH, and neighbours a test may set
// before the service is first used.
namespace corvane::testing {

class AppServiceTest : public BrewTest {
  protected:
    using Actions = apps::AppService::Actions;
    using Outcome = std::pair<bool, std::string>;

    AppServiceTest() {
        installScript("UninstallApp.sh", "");
        serviceEnvironment.apps = environment;
        serviceEnvironment.clock = &clock();
        serviceEnvironment.notifications = &notifications;
        serviceEnvironment.passwordBox =
            std::make_shared<apps::PasswordBoxWithOk>(environment.runner);
        serviceEnvironment.isEnrolled = [] { return true; };
        serviceEnvironment.homebrewSettings = [] {
            return managed_config::CorvaneAppStoreModel::HomeBrewModel{};
        };
        serviceEnvironment.customerId = [] { return std::string("C1"); };
        serviceEnvironment.timeZoneId = "UTC";
        serviceEnvironment.localeId = "en_US_POSIX";
    }
    ~AppServiceTest() override { releaseService(); }

    // Waits until no step of the service is under way any more (each holds the service: its
    // refresh after an action included), then lets it go. A fixture whose members the service
    // uses calls it from its own destructor.
    void releaseService() {
        if (service_) {
            EXPECT_TRUE(pumpMainUntil([this] { return service_.use_count() == 1; }));
            service_.reset();
        }
    }

    apps::AppService& service() { return *sharedService(); }
    std::shared_ptr<apps::AppService> sharedService() {
        if (!service_) {
            service_ = apps::AppService::create(serviceEnvironment);
        }
        return service_;
    }

    void refresh() {
        auto done = std::make_shared<CallWaiter<bool>>();
        service().refreshApps([finished = done->completion()] { finished(true); });
        EXPECT_TRUE(pumpMainUntil([&] { return done->completions() > 0; }));
    }

    Outcome act(Actions action, const std::string& token) {
        BrewOutcome outcome;
        service().appActionQueue(action, token, nullptr, outcome.completion());
        const auto result = outcome.wait();
        EXPECT_EQ(outcome.waiter->completions(), 1);
        return result;
    }

    // The cask actions brew ran, as "verb token", in order (forced uninstalls included).
    std::vector<std::string> actionRuns() const {
        std::vector<std::string> runs;
        for (const auto& call : stubCalls("brew")) {
            if (!call.empty() &&
                (call[0] == "reinstall" || call[0] == "upgrade" || call[0] == "uninstall")) {
                runs.push_back(call[0] + " " + call.back());
            }
        }
        return runs;
    }
    std::size_t listRuns() const {
        std::size_t count = 0;
        for (const auto& call : stubCalls("brew")) {
            count += !call.empty() && call[0] == "list" ? 1 : 0;
        }
        return count;
    }

    // An application bundle under the root folder with an XML Info plist of `info`.
    void appBundle(const std::string& path, const PlistDictionary& info) const {
        const auto contents = root() / path.substr(1) / "Contents";
        std::filesystem::create_directories(contents);
        writePlistFile(contents / "Info.plist", info).value();
    }
    // What "brew info" answers for `token`: a cask installing `bundleName`, at `installed`.
    void caskInfo(const std::string& token, const std::string& bundleName,
                  const std::string& installed = "1.0") const {
        stubFile("brew.info." + token + ".out",
                 R"({"casks":[{"token":")" + token + R"(","version":"1","name":[],)" +
                     R"("artifacts":[{"app":[")" + bundleName + R"("]}],"installed":")" +
                     installed + R"("}]})");
    }

    NotificationCenter notifications;
    apps::AppServiceEnvironment serviceEnvironment;

  private:
    std::shared_ptr<apps::AppService> service_;
};

}  // namespace corvane::testing
