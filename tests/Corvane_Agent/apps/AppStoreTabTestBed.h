#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Corvane_Agent/apps/AppStoreViewController.h"
#include "tests/Corvane_Agent/apps/AppStoreTabTestSupport.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"

// The App Store tab's view model over a recording web view, as its tests drive it.
namespace corvane::testing {

// Records what the view model asks of its web view, on which thread, and keeps the delegate and
// the completions of the scripts it was asked to run, for the test to answer.
class RecordingAppStoreWebView : public AppStoreWebView {
  public:
    struct Evaluation {
        std::string script;
        ScriptCompletion completion;
    };

    std::string description() const override { return "RecordingAppStoreWebView"; }
    void setAllowFileAccessFromFileURLs(bool allow) override {
        add(std::string("allowFileAccessFromFileURLs ") + (allow ? "true" : "false"));
    }
    void setDelegate(std::weak_ptr<AppStoreWebViewDelegate> delegate) override {
        add(delegate.lock() ? "setDelegate" : "removeDelegate");
        delegate_ = std::move(delegate);
    }
    bool hasDelegate() const override { return delegate_.lock() != nullptr; }
    void load(const WebViewRequest& request) override {
        add("load " + request.url + " cache:" + std::to_string(request.cachePolicy) +
            " timeout:" + std::to_string(request.timeout.count()));
    }
    void reload() override { add("reload"); }
    void stopLoading() override { add("stopLoading"); }
    void clearCacheAndCookies() override { add("clearCacheAndCookies"); }
    void offerClientCertificate(const apps::AppStoreCredential& credential) override {
        add("offer " + credential->fileName);
    }
    void evaluateJavaScript(const std::string& script, ScriptCompletion completion) override {
        evaluations.push_back({script, std::move(completion)});
    }

    std::vector<std::string> takeCalls() { return std::exchange(calls_, {}); }
    std::vector<Evaluation> takeEvaluations() { return std::exchange(evaluations, {}); }
    std::vector<std::thread::id> threads;
    std::vector<Evaluation> evaluations;

  private:
    void add(std::string call) {
        calls_.push_back(std::move(call));
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> calls_;
    std::weak_ptr<AppStoreWebViewDelegate> delegate_;
};

// The job shortcuts' runs as the runner was asked for them.
class RecordingRunScripts {
  public:
    struct Run {
        std::string script;
        std::string folder;
        std::optional<std::string> jobId;
        std::optional<std::string> rowId;
    };
    RunScriptJobsFactory factory() {
        return [this] { return std::make_shared<Runner>(*this); };
    }
    std::vector<Run> runs() const {
        std::lock_guard lock(mutex_);
        return runs_;
    }

  private:
    class Runner : public RunScriptJobs {
      public:
        explicit Runner(RecordingRunScripts& owner) : owner_(owner) {}
        void setTimeout(std::int64_t) override {}
        void runScript(const std::string& script, const std::string& folderPath,
                       const std::optional<std::string>& jobId,
                       const std::optional<std::string>& rowId) override {
            std::lock_guard lock(owner_.mutex_);
            owner_.runs_.push_back({script, folderPath, jobId, rowId});
        }

      private:
        RecordingRunScripts& owner_;
    };
    mutable std::mutex mutex_;
    std::vector<Run> runs_;  // guarded by mutex_
};

class AppStoreTabTest : public ::testing::Test {
  protected:
    AppStoreTabTest() {
        certificate = appStoreTabCertificate(clock, [this] {
            ++searches;
            return keychain::IdentitySearch{
                hasIdentity ? 0 : keychain::kStatusItemNotFound,
                hasIdentity ? std::vector<keychain::Identity>{appStoreTabIdentity("store.pem")}
                            : std::vector<keychain::Identity>{}};
        });
        settings.Enabled = true;
    }
    ~AppStoreTabTest() override {
        controller_.reset();
        pumpMainUntilIdle();
        log->uninstall();
    }
    AppStoreViewController& controller() {
        if (!controller_) {
            controller_ = AppStoreViewController::make(
                {DispatchQueue::main(), clock, center, certificate, [this] { return settings; },
                 [this] { return serverPath; }, [this] { return networkUp.load(); },
                 [this](std::function<void()> completion) {
                     ++refreshes;
                     refreshCompletions.push_back(std::move(completion));
                 },
                 [this](const std::vector<apps::AppModel>& catalog) {
                     catalogs.push_back(catalog);
                     return installed(catalog);
                 },
                 runScriptFactory ? runScriptFactory : runScripts.factory(),
                 [this](std::weak_ptr<void> page, std::weak_ptr<DebugWebView> view) {
                     registered.emplace_back(page.lock(), view.lock());
                 }});
            controller_->setWebView(webView);
            controller_->viewDidLoad();
        }
        return *controller_;
    }
    std::shared_ptr<AppStoreViewController> shared() {
        controller();
        return controller_;
    }
    // Appears and forgets what the web view was asked so far.
    void appearLoaded() {
        controller().viewWillAppear();
        ASSERT_TRUE(controller().isWebViewVisible());
        webView->takeCalls();
    }
    std::vector<std::string> firstLoad() const {
        return {"offer store.pem", "allowFileAccessFromFileURLs true", "setDelegate",
                "load https://127.0.0.1:4434/ cache:4 timeout:50", "reload"};
    }

    ManualClock clock;
    NotificationCenter center;
    std::shared_ptr<RecordingLogWriter> log = RecordingLogWriter::install();
    std::shared_ptr<RecordingAppStoreWebView> webView =
        std::make_shared<RecordingAppStoreWebView>();
    std::shared_ptr<apps::AppStoreCertificate> certificate;
    managed_config::CorvaneAppStoreModel settings;
    std::string serverPath = "https://127.0.0.1/";
    std::atomic<bool> networkUp{true};
    bool hasIdentity = true;
    std::atomic<int> searches{0};
    int refreshes = 0;
    std::vector<std::function<void()>> refreshCompletions;
    // What the app service says is installed of a catalog; none by default.
    std::function<std::vector<apps::AppModel>(const std::vector<apps::AppModel>&)> installed =
        [](const std::vector<apps::AppModel>&) { return std::vector<apps::AppModel>{}; };
    std::vector<std::vector<apps::AppModel>> catalogs;
    RecordingRunScripts runScripts;
    // The job shortcut's runners; none: runScripts'.
    RunScriptJobsFactory runScriptFactory;
    std::vector<std::pair<std::shared_ptr<void>, std::shared_ptr<DebugWebView>>> registered;

  private:
    std::shared_ptr<AppStoreViewController> controller_;
};

}  // namespace corvane::testing
