#include "Corvane_Agent/jobs/JobModels.h"

#include <charconv>
#include <cmath>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/XMLElement.h"
#include "Corvane_Agent/core/XMLLimits.h"

namespace corvane {

namespace {

using nlohmann::json;

constexpr const char* kNotAnObject = "expected a keyed object";

std::optional<std::int64_t> parseDecimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> optionalText(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

// A text unchanged, a number or flag as its text, anything else the default.
std::string lenientString(const json& object, const char* key, const std::string& fallback) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return fallback;
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    if (it->is_boolean()) {
        return it->get<bool>() ? "true" : "false";
    }
    if (it->is_number()) {
        return it->dump();
    }
    return fallback;
}

// A flag unchanged; the texts "1", "true" and "True" read true.
bool lenientBool(const json& object, const char* key, bool fallback) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return fallback;
    }
    if (it->is_boolean()) {
        return it->get<bool>();
    }
    if (it->is_string()) {
        const auto text = it->get<std::string>();
        return text == "1" || text == "true" || text == "True";
    }
    return fallback;
}

std::int64_t lenientInt(const json& object, const char* key, std::int64_t fallback) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return fallback;
    }
    if (it->is_number_integer()) {
        return it->get<std::int64_t>();
    }
    if (it->is_string()) {
        return parseDecimal(it->get<std::string>()).value_or(fallback);
    }
    if (it->is_number_float()) {
        const double value = std::trunc(it->get<double>());
        if (value >= -9.2e18 && value <= 9.2e18) {
            return static_cast<std::int64_t>(value);
        }
        return fallback;
    }
    if (it->is_boolean()) {
        return it->get<bool>() ? 1 : 0;
    }
    return fallback;
}

// The mailbox's own flag reading: text "true" in any case.
bool mailboxFlag(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return false;
    }
    if (it->is_boolean()) {
        return it->get<bool>();
    }
    if (it->is_string()) {
        auto text = it->get<std::string>();
        for (auto& c : text) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return text == "true";
    }
    return false;
}

std::optional<JLAPSModel::User> lapsUser(const json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    auto username = optionalText(value, "Username");
    auto password = optionalText(value, "Password");
    if (!username || !password) {
        return std::nullopt;
    }
    return JLAPSModel::User{std::move(*username), std::move(*password)};
}

}  // namespace

namespace detail {

void logDecodeFailure(const std::string& description) {
    LOG_ERROR("Error decoding model: " + description);
}

std::optional<nlohmann::json> toJsonTree(pugi::xml_node node, std::string& error) {
    auto tree = XMLElement(node).toDictionary();
    if (!tree) {
        error = "elements nest deeper than " + std::to_string(kMaxXmlDepth) + " levels";
        return std::nullopt;
    }
    try {
        // Text that is not UTF-8 cannot be written as JSON: the conversion fails as a whole. The
        // depth limit above bounds the writer's recursion.
        (void)tree->dump();
    } catch (const json::exception& e) {
        error = e.what();
        return std::nullopt;
    }
    return tree;
}

}  // namespace detail

Decoded<JobModel> JobModel::fromJson(const json& json) {
    if (!json.is_object()) {
        return {std::nullopt, kNotAnObject};
    }
    return {JobModel{optionalText(json, "JobID"), optionalText(json, "JobQueueID"),
                     optionalText(json, "DJobID"), optionalText(json, "JobKind")},
            {}};
}

Decoded<jBrewModel> jBrewModel::fromJson(const json& json) {
    if (!json.is_object()) {
        return {std::nullopt, kNotAnObject};
    }
    jBrewModel model;
    for (const auto& [key, field] :
         {std::pair{"Type", &model.type}, std::pair{"AppGuid", &model.guid},
          std::pair{"Token", &model.token}}) {
        auto text = optionalText(json, key);
        if (!text) {
            return {std::nullopt, std::string("key \"") + key + "\" missing or not a text"};
        }
        *field = std::move(*text);
    }
    return {std::move(model), {}};
}

json jBrewModel::toJson() const {
    return json{{"Type", type}, {"AppGuid", guid}, {"Token", token}};
}

Decoded<jMailboxModel> jMailboxModel::fromJson(const json& json) {
    if (!json.is_object()) {
        return {std::nullopt, kNotAnObject};
    }
    jMailboxModel model;
    model.subject = optionalText(json, "Subject").value_or("");
    model.body = optionalText(json, "Body").value_or("");
    model.forceOpen = mailboxFlag(json, "ForceOpen");
    model.notifyServerOnRead = mailboxFlag(json, "NotificationRequest");
    model.closeAfterDurationEnable = mailboxFlag(json, "CloseDurationEnable");
    if (const auto it = json.find("Interval"); it != json.end()) {
        if (it->is_number_integer()) {
            model.closeAfterInterval = it->get<std::int64_t>();
        } else if (it->is_string()) {
            model.closeAfterInterval = parseDecimal(it->get<std::string>()).value_or(-1);
        }
    }
    return {std::move(model), {}};
}

Decoded<DjSecureTokenStatusModel> DjSecureTokenStatusModel::fromJson(const json& json) {
    if (!json.is_object()) {
        return {std::nullopt, kNotAnObject};
    }
    DjSecureTokenStatusModel model;
    model.dJobID = optionalText(json, "DJobID").value_or("");
    model.action = optionalText(json, "Action").value_or("");
    model.userName = optionalText(json, "UserName").value_or("");
    model.password = optionalText(json, "Password").value_or("");
    model.adminUserName = optionalText(json, "AdminUserName");
    model.adminPassword = optionalText(json, "AdminPassword");
    return {std::move(model), {}};
}

Decoded<JFileTransferModel> JFileTransferModel::fromJson(const json& json) {
    if (!json.is_object()) {
        return {std::nullopt, kNotAnObject};
    }
    JFileTransferModel model;
    model.jobId = lenientString(json, "JobID", "");
    model.jobQueueId = lenientString(json, "JobQueueID", "");
    model.jobName = lenientString(json, "JobName", "");
    model.jobVersion = lenientString(json, "JobHistoryVersion", "");
    model.isMaintenanceWindow = lenientBool(json, "IsMaintenanceWindowJob", false);
    model.appliedThroughDefaultJob = lenientBool(json, "appliedThroughDefaultJob", false);
    model.sortOrder = lenientInt(json, "SortOrder", 0);

    const auto data = json.find("JobXmlData");
    if (data != json.end() && data->is_object()) {
        const auto job = data->find("Job");
        if (job != data->end() && job->is_object()) {
            FileJob file;
            bool complete = true;
            for (const auto& [key, field] :
                 {std::pair{"Name", &file.name}, std::pair{"Type", &file.type},
                  std::pair{"SubJobType", &file.subJobType}, std::pair{"FileName", &file.fileName},
                  std::pair{"FileExtension", &file.fileExtension},
                  std::pair{"LocalPath", &file.localPath},
                  std::pair{"DevicePath", &file.devicePath}}) {
                auto text = optionalText(*job, key);
                if (!text) {
                    complete = false;
                    break;
                }
                *field = std::move(*text);
            }
            if (complete) {
                model.subJobs = Job{std::move(file)};
            }
        }
    }
    return {std::move(model), {}};
}

Decoded<JJITRequestModel> JJITRequestModel::fromJson(const json& json) {
    if (!json.is_object()) {
        return {std::nullopt, kNotAnObject};
    }
    JJITRequestModel model;
    model.jitId = lenientString(json, "JitId", "");
    model.type = lenientString(json, "Type", "");
    model.status = lenientString(json, "Status", "");
    model.reason = lenientString(json, "Reason", "");
    model.userName = optionalText(json, "UserName");
    for (const auto& [key, value] : json.items()) {
        if (value.is_string()) {
            model.parameters[key] = value.get<std::string>();
        }
    }
    return {std::move(model), {}};
}

Decoded<JLAPSModel> JLAPSModel::fromJson(const json& json) {
    if (!json.is_object()) {
        return {std::nullopt, kNotAnObject};
    }
    JLAPSModel model;
    model.enabled = lenientBool(json, "LapsEnable", false);
    model.name = lenientString(json, "Name", "");
    model.type = lenientString(json, "Type", "CORVANE_LAPS");
    if (const auto it = json.find("UserJSON"); it != json.end()) {
        if (it->is_array()) {
            std::vector<User> users;
            for (const auto& entry : *it) {
                auto user = lapsUser(entry);
                if (!user) {
                    users.clear();  // one bad entry empties the list
                    break;
                }
                users.push_back(std::move(*user));
            }
            model.users = std::move(users);
        } else if (auto user = lapsUser(*it)) {
            model.users.push_back(std::move(*user));
        }
    }
    return {std::move(model), {}};
}

}  // namespace corvane
