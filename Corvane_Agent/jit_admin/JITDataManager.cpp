#include "Corvane_Agent/jit_admin/JITDataManager.h"

#include <algorithm>
#include <utility>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/jit_admin/JITRequestDisplay.h"
#include "platform/dispatch/OwnerWeak.h"

namespace corvane::jit {

void JITDataManager::fetchAllJITRequestsFromDatabase(
    std::function<void(std::vector<JJITRequestModel>)> completion) {
    auto fetched = std::make_shared<std::vector<JJITRequestModel>>();
    auto failure = std::make_shared<std::optional<Error>>();
    services_.store.performBackgroundTask(
        [fetched, failure](store::Context& context) {
            auto rows = fetchEntities<JITJobTable>(
                std::nullopt, std::vector<store::SortDescriptor>{{"requestedDateTime", false}},
                std::nullopt, std::nullopt, context);
            if (!rows) {
                *failure = rows.error();
                return;
            }
            for (const auto& row : *rows) {
                fetched->push_back(JJITRequestModel::fromRow(row));
            }
        },
        [weak = serviceWeak(*this), fetched, failure, completion = std::move(completion)](bool) {
            if (*failure) {
                LOG_ERROR("Failed to fetch JITJobTable entries: " + (*failure)->description);
                if (const auto manager = weak.lock()) {
                    manager->services_.mainQueue.async([weak, error = **failure] {
                        const auto self = weak.lock();
                        if (const auto delegate = self ? self->delegate_.lock() : nullptr) {
                            delegate->dataLoadingFailed(error);
                        }
                    });
                }
                completion({});
                return;
            }
            LOG_INFO("Fetched " + std::to_string(fetched->size()) + " JIT requests from database");
            completion(std::move(*fetched));
        });
}

void JITDataManager::loadJobs(const std::string& searchText) {
    fetchAllJITRequestsFromDatabase(
        [weak = serviceWeak(*this), searchText](std::vector<JJITRequestModel> requests) {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            if (!searchText.empty()) {
                const std::string lower = StringUtil::lowercased(searchText);
                std::erase_if(requests, [&](const JJITRequestModel& request) {
                    return !matchesSearch(request, lower, self->services_.now,
                                          self->services_.timeZoneId);
                });
            }
            self->services_.mainQueue.async([weak, requests = std::move(requests)] {
                const auto manager = weak.lock();
                if (!manager) {
                    return;
                }
                manager->jobs_ = requests;
                if (const auto delegate = manager->delegate_.lock()) {
                    delegate->didLoadJobs(manager->jobs_);
                }
            });
        });
}

}  // namespace corvane::jit
