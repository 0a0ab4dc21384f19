#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The web view as the testing framework drives it, of its own so that the framework links no
// toolkit: its address, loads, alpha and website data. The toolkit's adapter and the tests'
// recording view stand behind it.
namespace corvane {

// A load as the framework asks for it. The cache policy and time-out are what the request names;
// an engine without per-request cache policies keeps them for the log.
struct TestCoreRequest {
    std::string url;
    int cachePolicy = 0;
    std::chrono::seconds timeout{0};
    // Sent in this order, each added to the request.
    std::vector<std::pair<std::string, std::string>> headers;
};

// A web view's stored website data. Completions arrive on the main thread.
class TestCoreDataStore {
  public:
    virtual ~TestCoreDataStore() = default;
    // Every cookie the web view would send.
    virtual void removeAllCookies() = 0;
    // The display names of the records that hold disk or memory cache data.
    virtual void fetchCacheRecords(std::function<void(std::vector<std::string>)> completion) = 0;
    // Removes all disk and memory cache data.
    virtual void removeCacheData(std::function<void()> completion) = 0;
};

// Main thread only. The toolkit's view may be destroyed while the framework still holds this:
// exists() turns false and every other call does nothing.
class TestCoreWebView {
  public:
    virtual ~TestCoreWebView() = default;
    virtual bool exists() const = 0;
    // The address shown or loading; none before the first load.
    virtual std::optional<std::string> url() const = 0;
    virtual void load(const TestCoreRequest& request) = 0;
    virtual void stopLoading() = 0;
    // 0 transparent, 1 opaque.
    virtual void setAlpha(double alpha) = 0;
    // None: the view keeps no website data the framework can reach.
    virtual std::shared_ptr<TestCoreDataStore> dataStore() = 0;
};

}  // namespace corvane
