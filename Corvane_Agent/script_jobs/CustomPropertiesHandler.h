#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Corvane_Agent/jobs/JobHandlers.h"
#include "Corvane_Agent/script_jobs/CustomPropertyModel.h"
#include "Corvane_Agent/script_jobs/PropertiesUpdateThread.h"

// Brings the device's custom properties from the server into the custom-property table (the
// "Attributes" job, which is not acknowledged), runs the script of every script-backed property
// once, at once and together, reports the results that differ from the server's values in one
// request, and restarts the periodic runner. Also answers the job engine's lookup of one stored
// value.
//
// A reply replaces the stored properties only once it has been read and its whole list decoded;
// the old rows go and the new ones come in one transaction, so a reply that cannot be read, or a
// killed agent, never leaves the table half rebuilt or empty by mistake.
//
// Thread-safety: any member may be called from any thread. Fetches run one after the other:
// a fetch asked for while another runs starts when that one has finished; `mutex_` guards the
// count of waiting fetches.
namespace corvane {

class CustomPropertiesHandler : public CustomPropertiesJobs,
                                public std::enable_shared_from_this<CustomPropertiesHandler> {
  public:
    // `services` as the runner's; `runner` is stopped and started around a rebuild.
    static std::shared_ptr<CustomPropertiesHandler> create(
        CustomPropertyServices services, std::shared_ptr<PropertiesUpdateThread> runner);

    void getCustomProperties() override;
    void getCustomPropertyValue(const std::string& key, ValueCallback callback) override;

    // Reads a reply, replaces the table and rebuilds; `finished` runs once at the end.
    void handlePropertiesData(const std::string& reply, std::function<void()> finished);

  private:
    CustomPropertiesHandler(CustomPropertyServices services,
                            std::shared_ptr<PropertiesUpdateThread> runner);

    void fetch();
    void fetchFinished();
    void parseAndInsertProperties(std::vector<CustomPropertyModel> records,
                                  std::function<void()> completion);

    const CustomPropertyServices services_;
    const std::shared_ptr<PropertiesUpdateThread> runner_;

    std::mutex mutex_;
    bool fetching_ = false;    // guarded by mutex_
    std::size_t waiting_ = 0;  // guarded by mutex_
};

}  // namespace corvane
