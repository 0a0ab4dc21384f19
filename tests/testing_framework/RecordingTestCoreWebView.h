#pragma once

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing_framework/TestCoreWebView.h"

// A web view for the testing framework's tests: it writes what is done to it, as "view: " lines,
// into a timeline that the test may share with the framework's printed lines. Its address is the
// last one loaded. Switches: no data store, the cache records it reports, and destroy(), after
// which it no longer exists and records nothing.
namespace corvane::testing {

class RecordingTestCoreWebView : public TestCoreWebView {
  public:
    using Timeline = std::shared_ptr<std::vector<std::string>>;

    RecordingTestCoreWebView(Timeline timeline, std::optional<std::string> address)
        : timeline_(std::move(timeline)), address_(std::move(address)) {}

    bool exists() const override { return !destroyed_; }
    std::optional<std::string> url() const override { return address_; }
    void load(const TestCoreRequest& request) override {
        if (destroyed_) {
            return;
        }
        std::ostringstream line;
        line << "view: load " << request.url << " policy " << request.cachePolicy << " timeout "
             << request.timeout.count();
        for (const auto& [name, value] : request.headers) {
            line << " " << name << "=" << value;
        }
        record(line.str());
        loads.push_back(request);
        address_ = request.url;
    }
    void stopLoading() override { record("view: stop"); }
    void setAlpha(double alpha) override {
        std::ostringstream line;
        line << "view: alpha " << alpha;
        record(line.str());
    }
    std::shared_ptr<TestCoreDataStore> dataStore() override {
        if (destroyed_ || !hasDataStore) {
            return nullptr;
        }
        return std::make_shared<Store>(*this);
    }

    void destroy() { destroyed_ = true; }

    bool hasDataStore = true;
    std::vector<std::string> cacheRecords = {"Default"};
    std::vector<TestCoreRequest> loads;

  private:
    class Store : public TestCoreDataStore {
      public:
        explicit Store(RecordingTestCoreWebView& view) : view_(view) {}
        void removeAllCookies() override { view_.record("view: cookies removed"); }
        void fetchCacheRecords(std::function<void(std::vector<std::string>)> completion) override {
            completion(view_.cacheRecords);
        }
        void removeCacheData(std::function<void()> completion) override {
            view_.record("view: cache removed");
            completion();
        }

      private:
        RecordingTestCoreWebView& view_;
    };

    void record(const std::string& line) {
        if (!destroyed_) {
            timeline_->push_back(line);
        }
    }

    Timeline timeline_;
    std::optional<std::string> address_;
    bool destroyed_ = false;
};

}  // namespace corvane::testing
