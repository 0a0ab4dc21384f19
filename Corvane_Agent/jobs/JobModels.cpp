#include "Corvane_Agent/jobs/JobModels.h"

#include <charconv>
#include <chrono>
#include <ctime>
#include <iostream>
#include <limits>
#include <span>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/DateParsing.h"
#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/JsonReader.h"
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

// A Base64 text whose bytes are UTF-8 and a list of account names (pieces between "," that are
// not blank and hold no control character) gives that list; anything else gives none.
std::optional<std::string> base64AccountNames(const std::string& sent) {
    auto bytes = DateParsing::decodeBase64URLBytes(sent);
    if (!bytes || !isValidUtf8(std::span(reinterpret_cast<const unsigned char*>(bytes->data()),
                                         bytes->size()))) {
        return std::nullopt;
    }
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(*bytes);
    bool pieceHasName = false;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        if (c == u',') {
            if (!pieceHasName) {
                return std::nullopt;
            }
            pieceHasName = false;
        } else if (u_iscntrl(c) && c != u'\t') {
            return std::nullopt;
        } else if (!u_isblank(c)) {
            pieceHasName = true;
        }
    }
    if (!pieceHasName) {
        return std::nullopt;
    }
    return bytes;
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

// True when the value holds no text at all: null, "", or lists and objects of such values (an
// empty "UserJSON" element of a job).
bool holdsNoText(const json& value) {
    if (value.is_null()) {
        return true;
    }
    if (value.is_string()) {
        return value.get_ref<const std::string&>().empty();
    }
    if (value.is_array() || value.is_object()) {
        for (const auto& item : value) {
            if (!holdsNoText(item)) {
                return false;
            }
        }
        return true;
    }
    return false;
}

constexpr std::pair<JLAPSModel::PasswordComplexityModel, const char*> kComplexities[] = {
    {JLAPSModel::PasswordComplexityModel::simple, "Simple"},
    {JLAPSModel::PasswordComplexityModel::medium, "Medium"},
    {JLAPSModel::PasswordComplexityModel::complex, "Complex"},
};
constexpr std::pair<JLAPSModel::FrequencyPeriodModel, const char*> kPeriods[] = {
    {JLAPSModel::FrequencyPeriodModel::minutes, "Minutes"},
    {JLAPSModel::FrequencyPeriodModel::hours, "Hours"},
    {JLAPSModel::FrequencyPeriodModel::days, "Days"},
    {JLAPSModel::FrequencyPeriodModel::months, "Months"},
};

// The case whose raw value the member's text equals exactly; else `fallback`.
template <typename Enum, std::size_t N>
Enum rawValueCase(const KeyedDecodingContainer& container, const char* key,
                  const std::pair<Enum, const char*> (&cases)[N], Enum fallback) {
    const json* member = container.value(key);
    if (member == nullptr || !member->is_string()) {
        return fallback;
    }
    for (const auto& [value, raw] : cases) {
        if (member->get_ref<const std::string&>() == raw) {
            return value;
        }
    }
    return fallback;
}

template <typename Enum, std::size_t N>
const char* rawValueOf(Enum value, const std::pair<Enum, const char*> (&cases)[N]) {
    for (const auto& [candidate, raw] : cases) {
        if (candidate == value) {
            return raw;
        }
    }
    return cases[0].second;
}

// "2024-03-05T14:05:09Z": whole seconds, UTC.
std::string iso8601Text(Clock::TimePoint instant) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(instant);
    const std::time_t time = static_cast<std::time_t>(seconds.time_since_epoch().count());
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, length);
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
    const KeyedDecodingContainer container(json);
    JFileTransferModel model;
    model.jobId = container.decodeLenientString("JobID", "");
    model.jobQueueId = container.decodeLenientString("JobQueueID", "");
    model.jobName = container.decodeLenientString("JobName", "");
    model.jobVersion = container.decodeLenientString("JobHistoryVersion", "");
    model.isMaintenanceWindow = container.decodeLenientBool("IsMaintenanceWindowJob", false);
    model.appliedThroughDefaultJob = container.decodeLenientBool("appliedThroughDefaultJob", false);
    model.sortOrder = container.decodeLenientInt("SortOrder", 0, true);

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
    const KeyedDecodingContainer container(json);
    const auto date = [&](std::string_view key) {
        return container.decodeLenientDate(key, DecoderDateForm::secondsSince2001);
    };
    JJITRequestModel model;
    model.jitId = container.decodeLenientString("JitId", "");
    model.type = container.decodeLenientString("Type", "");
    model.reason = container.decodeLenientString("Reason", "");
    model.reasonFromDevice = container.decodeLenientString("ReasonFromDevice", "");
    model.status = container.decodeLenientString("Status", "");
    model.enforceInternet = container.decodeLenientBool("EnforceInternet", false);
    model.disableJIT = container.decodeLenientBool("DisableJIT", false);
    model.isADeviceRequest = container.decodeLenientBool("IsADeviceRequest", false);
    const std::int64_t minutes = container.decodeLenientInt("DurationInMinutes", 0, false);
    if (minutes <= std::numeric_limits<std::int32_t>::max()) {
        model.durationInMinutes = static_cast<std::int32_t>(minutes);
    }
    model.approvedDateTime = date("ApprovedDateTime");
    model.startTime = date("StartTime");
    model.requestedDateTime = date("RequestedDateTime");
    model.from = date("From");
    model.startTimeInUtc = date("StartTimeInUtc");
    model.endTime = date("EndTime");
    model.userName = optionalText(json, "UserName");
    if (model.userName) {
        if (auto names = base64AccountNames(*model.userName)) {
            model.userName = std::move(names);
        }
    }
    return {std::move(model), {}};
}

JJITRequestModel JJITRequestModel::fromRow(const JITJobTable& row) {
    JJITRequestModel model;
    model.approvedDateTime = row.approvedDateTime;
    model.disableJIT = row.disableJIT;
    model.durationInMinutes = row.durationInMinutes;
    model.enforceInternet = row.enforceInternet;
    model.from = row.from;
    model.isADeviceRequest = row.isADeviceRequest;
    model.jitId = row.jitId;
    model.reason = row.reason;
    model.reasonFromDevice = row.reasonFromDevice;
    model.requestedDateTime = row.requestedDateTime;
    model.startTimeInUtc = row.startTimeInUtc;
    model.status = row.status;
    model.type = row.type;
    model.userName = row.userName;
    model.endTime = row.endTime;
    model.startTime = row.startTime;
    model.raisedAccounts = row.raisedAccounts;
    return model;
}

Decoded<JLAPSModel> JLAPSModel::fromJson(const json& json, const Clock& clock,
                                         DecoderDateForm dateForm) {
    if (!json.is_object()) {
        return {std::nullopt, kNotAnObject};
    }
    const KeyedDecodingContainer container(json);
    JLAPSModel model;
    model.enabled = container.decodeLenientBool("LapsEnable", false);
    model.createAccountIfNotPresent =
        container.decodeLenientBool("CreateAccountIfNotPresent", false);
    model.defaultAdminAccount = container.decodeLenientBool("DefaultAdminAccount", false);
    model.rotateUponUse = container.decodeLenientBool("RotateUponUse", false);
    model.rotatePasswordWhenOnline = container.decodeLenientBool("RotatePasswordWhenOnline", false);
    model.name = container.decodeLenientString("Name", "");
    model.type = container.decodeLenientString("Type", "CORVANE_LAPS");
    model.platform = container.decodeLenientString("Platform", "MacOS");
    model.passwordComplexity = rawValueCase(container, "PasswordComplexity", kComplexities,
                                            PasswordComplexityModel::simple);
    model.frequencyPeriod =
        rawValueCase(container, "FrequencyPeriod", kPeriods, FrequencyPeriodModel::days);
    model.passwordLength = container.decodeLenientInt("PasswordLength", 16, false);
    model.rotationFrequency = container.decodeLenientInt("RotationFrequency", 1, false);
    model.lastUpdatedTime =
        container.decodeLenientDate("LastUpdatedTime", dateForm).value_or(clock.now());
    model.users = container.decodeArrayOrSingle<User>("UserJSON", lapsUser);
    const nlohmann::json* users = container.value("UserJSON");
    model.userListUnreadable = model.users.empty() && users != nullptr &&
                               !(users->is_array() && users->empty()) && !holdsNoText(*users);
    return {std::move(model), {}};
}

json JLAPSModel::toJson() const {
    json userList = json::array();
    for (const auto& user : users) {
        userList.push_back({{"Username", user.username}, {"Password", user.password}});
    }
    return json{{"LapsEnable", enabled},
                {"Name", name},
                {"Type", type},
                {"Platform", platform},
                {"CreateAccountIfNotPresent", createAccountIfNotPresent},
                {"DefaultAdminAccount", defaultAdminAccount},
                {"PasswordComplexity", rawValueOf(passwordComplexity, kComplexities)},
                {"PasswordLength", passwordLength},
                {"RotateUponUse", rotateUponUse},
                {"RotatePasswordWhenOnline", rotatePasswordWhenOnline},
                {"RotationFrequency", rotationFrequency},
                {"FrequencyPeriod", rawValueOf(frequencyPeriod, kPeriods)},
                {"LastUpdatedTime", iso8601Text(lastUpdatedTime)},
                {"UserJSON", std::move(userList)}};
}

std::optional<std::string> JLAPSModel::toJSONString() const {
    try {
        return toJson().dump(2);
    } catch (const json::exception& e) {
        std::cout << "Error encoding JLAPSModel to JSON: " << e.what() << std::endl;
        return std::nullopt;
    }
}

std::optional<JLAPSModel> JLAPSModel::fromJSONString(std::string_view text, const Clock& clock) {
    const json parsed = json_reader::parseOrDiscarded(text);
    if (parsed.is_discarded()) {
        std::cout << "Error decoding JSON to JLAPSModel: not valid JSON" << std::endl;
        return std::nullopt;
    }
    auto decoded = fromJson(parsed, clock, DecoderDateForm::iso8601);
    if (!decoded.value) {
        std::cout << "Error decoding JSON to JLAPSModel: " << decoded.error << std::endl;
    }
    return std::move(decoded.value);
}

}  // namespace corvane
