#include "Corvane_Agent/jobs/DynamicJobAnswers.h"

#include <utility>

namespace corvane {

void DynamicJobAnswerSlot::fill(std::weak_ptr<DynamicJobAnswers> answers) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
}

void DynamicJobAnswerSlot::sendVornSettingAckForDynamicJob(bool success,
                                                           const std::optional<std::string>& ackMsg,
                                                           const std::string& dJobId) {
    std::shared_ptr<DynamicJobAnswers> answers;
    {
        std::lock_guard lock(mutex_);
        answers = answers_.lock();
    }
    if (answers) {
        answers->sendVornSettingAckForDynamicJob(success, ackMsg, dJobId);
    }
}

}  // namespace corvane
