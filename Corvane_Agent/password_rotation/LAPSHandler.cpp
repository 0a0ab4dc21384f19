#include "Corvane_Agent/password_rotation/LAPSHandler.h"

#include <nlohmann/json.hpp>

#include <span>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/JsonReader.h"
#include "Corvane_Agent/core/Logger.h"

namespace corvane::laps {

namespace {

using IdLists = std::vector<std::vector<std::string>>;

// The parsed value as a list of lists of texts; none when it is anything else.
std::optional<IdLists> idListsOf(const nlohmann::json& value) {
    if (!value.is_array()) {
        return std::nullopt;
    }
    IdLists lists;
    for (const auto& inner : value) {
        if (!inner.is_array()) {
            return std::nullopt;
        }
        std::vector<std::string> texts;
        for (const auto& text : inner) {
            if (!text.is_string()) {
                return std::nullopt;
            }
            texts.push_back(text.get<std::string>());
        }
        lists.push_back(std::move(texts));
    }
    return lists;
}

// The lists as the log shows them: [["501"], ["502"]].
std::string idListsText(const IdLists& lists) {
    std::string text = "[";
    for (std::size_t i = 0; i < lists.size(); ++i) {
        text += i == 0 ? "[" : ", [";
        for (std::size_t j = 0; j < lists[i].size(); ++j) {
            text += (j == 0 ? "" : ", ") + nlohmann::json(lists[i][j]).dump();
        }
        text += "]";
    }
    return text + "]";
}

// The job's result: the server's reply is logged, not acknowledged; a failed report without a
// text of its own gets one.
LAPSService::Completion policyJobResult(LAPSService::Completion completion) {
    return [completion = std::move(completion)](bool success, const std::string& text) {
        if (success) {
            LOG_INFO("LAPS policy applied, server reply: " + text);
            completion(true, "");
            return;
        }
        completion(false, text.empty() ? LAPSHandler::kReportFailed : text);
    };
}

}  // namespace

Result<std::vector<std::string>> LAPSHandler::rotationUserIds(const std::string& payload) {
    const auto bytes = base64Decode(payload);
    if (!bytes || !isValidUtf8(std::span<const unsigned char>(*bytes))) {
        return Error{"LAPSHandler", 1, kDecodeFailed};
    }
    const std::string text(bytes->begin(), bytes->end());
    const auto parsed = json_reader::parseOrDiscarded("[" + text + "]");
    if (parsed.is_discarded()) {
        return Error{"LAPSHandler", 2, kParseFailed};
    }
    const auto lists = idListsOf(parsed).value_or(IdLists{{}});
    LOG_INFO("Rotate Password LAPS Account triggered with data: " + idListsText(lists));
    std::vector<std::string> ids;
    for (const auto& inner : lists) {
        if (!inner.empty()) {
            ids.push_back(inner.front());
        }
    }
    if (ids.empty()) {
        return Error{"LAPSHandler", 3, kNoValidIds};
    }
    return ids;
}

void LAPSHandler::handleLapRotatePassword(const std::string& payload, Completion completion) {
    const auto ids = rotationUserIds(payload);
    if (!ids) {
        completion(false, ids.error().description);
        return;
    }
    service_->rotatePasswordWithUserId(
        ids.value(), [completion = std::move(completion)](bool success, const std::string& text) {
            completion(success, text);
        });
}

void LAPSHandler::applyLapsPolicy(const JLAPSModel& model, Completion completion) {
    service_->setMessage("");
    if (model.userListUnreadable) {
        // Its empty list would release every managed account.
        LOG_ERROR("LAPS policy refused: its user list could not be read");
        completion(false, kInvalidUsers);
        return;
    }
    if (!model.enabled) {
        service_->setUpForUnEnrolledState(policyJobResult(std::move(completion)));
        return;
    }
    service_->setMessage("");
    // The schedule's period is read from the stored policy, so this one is stored first.
    if (!service_->environment().policy->store(model)) {
        LOG_ERROR("LAPS policy could not be stored");
        completion(false, kPolicyNotStored);
        return;
    }
    service_->configureSchedular(model, true);
    auto service = service_;
    service_->config().getLatestConfig(
        [service, model, result = policyJobResult(std::move(completion))](bool) {
            service->configure(model, result);
        });
}

std::optional<JLAPSModel> LAPSServiceJobsAdapter::config() const {
    auto policy = service_->environment().policy->load();
    if (!policy.enabled) {
        return std::nullopt;
    }
    return policy;
}

void LAPSServiceJobsAdapter::configure(const std::optional<JLAPSModel>& model,
                                       std::vector<LAPSUser>, std::function<void()> completion) {
    if (!model || !model->enabled) {
        LOG_INFO("No LAPS policy in force, accounts left as they are");
        completion();
        return;
    }
    // The stored passwords, not the policy's first ones: those would undo every rotation. They
    // are read again when the set-up's turn comes, as a rotation ahead of it changes them.
    service_->configureStoredAccounts(*model, [completion](bool success, const std::string& text) {
        LOG_INFO(std::string("LAPS accounts configured: ") + (success ? "true" : "false") + " - " +
                 text);
        completion();
    });
}

void LAPSServiceJobsAdapter::checkAllLapsUsersExist(std::function<void()> completion) {
    service_->checkAllLapsUsersExist([completion](bool, const std::string&) { completion(); });
}

}  // namespace corvane::laps
