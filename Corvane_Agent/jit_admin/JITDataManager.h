#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/jit_admin/NetworkClock.h"
#include "Corvane_Agent/jobs/JobModels.h"
#include "platform/base/Result.h"
#include "platform/dispatch/DispatchQueue.h"

// Loading the just-in-time tab's list: every stored request, newest request first (rows without a
// request time last), filtered by the search text on the store's queue.
namespace corvane::jit {

class JITDataManagerDelegate {
  public:
    virtual ~JITDataManagerDelegate() = default;
    virtual void didLoadJobs(const std::vector<JJITRequestModel>& jobs) = 0;
    virtual void dataLoadingFailed(const Error& error) = 0;
};

// Thread-safety: create and call on the main thread; the delegate is called there. The store,
// queue and clock must outlive the manager and the loads it started.
class JITDataManager : public std::enable_shared_from_this<JITDataManager> {
  public:
    struct Services {
        CoreDataHelper& store;
        DispatchQueue& mainQueue;
        const NetworkClock& now;
        std::string timeZoneId;
    };
    explicit JITDataManager(Services services) : services_(std::move(services)) {}

    void setDelegate(std::weak_ptr<JITDataManagerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    // Every row; the completion runs on the store's queue, with an empty list after a failure.
    void fetchAllJITRequestsFromDatabase(
        std::function<void(std::vector<JJITRequestModel>)> completion);
    // Loads, keeps the requests that match `searchText` ("" keeps all) and hands them to the
    // delegate on the main queue.
    void loadJobs(const std::string& searchText);
    // The last loaded list. Main thread only.
    const std::vector<JJITRequestModel>& jobs() const { return jobs_; }

  private:
    const Services services_;
    std::weak_ptr<JITDataManagerDelegate> delegate_;
    std::vector<JJITRequestModel> jobs_;
};

}  // namespace corvane::jit
