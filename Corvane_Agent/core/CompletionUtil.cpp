#include "Corvane_Agent/core/CompletionUtil.h"

namespace corvane {

namespace {

DispatchQueue& groupDeliveryQueue() {
    static const auto queue = DispatchQueue::serial("com.corvane.completion-group");
    return *queue;
}

}  // namespace

void CompletionUtil::executeConcurrently(const std::vector<Operation>& operations,
                                         std::function<void(std::vector<Outcome>)> completion) {
    struct Group {
        std::mutex mutex;  // guards outcomes and remaining
        std::vector<Outcome> outcomes;
        std::size_t remaining;
        std::function<void(std::vector<Outcome>)> completion;
    };
    auto group = std::make_shared<Group>();
    group->remaining = operations.size();
    group->completion = std::move(completion);

    auto notifyWhenEmpty = [](const std::shared_ptr<Group>& done) {
        groupDeliveryQueue().async([done] {
            std::vector<Outcome> outcomes;
            {
                std::lock_guard lock(done->mutex);
                outcomes = done->outcomes;
            }
            done->completion(std::move(outcomes));
        });
    };
    if (operations.empty()) {
        notifyWhenEmpty(group);
        return;
    }
    for (std::size_t index = 0; index < operations.size(); ++index) {
        auto called = std::make_shared<std::once_flag>();
        operations[index](
            [group, index, called, notifyWhenEmpty](bool success, std::string message) {
                std::call_once(*called, [&] {
                    bool last;
                    {
                        std::lock_guard lock(group->mutex);
                        group->outcomes.push_back(Outcome{index, success, std::move(message)});
                        last = --group->remaining == 0;
                    }
                    if (last) {
                        notifyWhenEmpty(group);
                    }
                });
            });
    }
}

}  // namespace corvane
