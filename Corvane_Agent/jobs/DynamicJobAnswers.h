#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

// How a handler answers a dynamic job once it has the outcome. JobService implements it; handlers
// are built before the service, so they get a DynamicJobAnswerSlot that is filled once the service
// exists.
//
// Implementations are thread-safe.
namespace corvane {

class DynamicJobAnswers {
  public:
    virtual ~DynamicJobAnswers() = default;
    // Answers the job with this DJobID once; failures are only logged.
    virtual void sendVornSettingAckForDynamicJob(bool success,
                                                 const std::optional<std::string>& ackMsg,
                                                 const std::string& dJobId) = 0;
};

// Forwards to the answerer it was filled with while that lives; an answer before the fill or after
// the answerer is gone is dropped.
class DynamicJobAnswerSlot : public DynamicJobAnswers {
  public:
    void fill(std::weak_ptr<DynamicJobAnswers> answers);
    void sendVornSettingAckForDynamicJob(bool success, const std::optional<std::string>& ackMsg,
                                         const std::string& dJobId) override;

  private:
    std::mutex mutex_;
    std::weak_ptr<DynamicJobAnswers> answers_;  // guarded by mutex_
};

}  // namespace corvane
