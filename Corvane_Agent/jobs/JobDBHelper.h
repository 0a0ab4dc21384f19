#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Clock.h"

// Inserts job rows into StaticJobTable. Inserts go through the store's single writer in call
// order, so rows with equal `insertedTime` keep the order of the calls.
//
// Crash safety: a row is in the file once the completion reports true. Thread-safe.
namespace corvane {

class CoreDataHelper;
class EncryptionManager;

class JobDBHelper {
  public:
    JobDBHelper(CoreDataHelper& database, const EncryptionManager& cipher);
    // The instance the wiring installed with setShared(); used before that, it stops the
    // process (a programming error).
    static JobDBHelper& shared();
    static void setShared(std::shared_ptr<JobDBHelper> helper);

    // `jobXml` is the document text; it is stored enciphered. The composite IDs are kept only
    // when both are given. The completion (on the store's queue) gets false when nothing was
    // stored.
    void insertJobIntoCoredata(const std::string& jobID, const std::string& jobQueueID,
                               const std::string& jobStatus, const std::string& jobXml,
                               Clock::TimePoint insertedTime,
                               const std::optional<std::string>& compositeJobId = std::nullopt,
                               const std::optional<std::string>& compositeJobQueueId = std::nullopt,
                               std::function<void(bool)> completion = nullptr) const;

  private:
    CoreDataHelper& database_;
    const EncryptionManager& cipher_;
};

}  // namespace corvane
