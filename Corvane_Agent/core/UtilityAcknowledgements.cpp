#include "Corvane_Agent/core/Utility.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "Corvane_Agent/core/JsonReader.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/core/XMLUtil.h"

namespace corvane {

namespace {

constexpr std::string_view kRequestDeclaration = "<?xml version='1.0' standalone='yes' ?>";
constexpr std::string_view kUserDetailsRecordSeparator = "---\n";
constexpr std::string_view kFullNameLabel = "RealName: ";
constexpr std::string_view kMissingScriptMarker = "No such file or directory";
constexpr std::size_t kUserDetailsFieldCount = 5;

std::string valueOf(const std::map<std::string, std::string>& entries, const std::string& key) {
    const auto found = entries.find(key);
    return found == entries.end() ? std::string() : found->second;
}

void writeElement(XMLUtil& xml, std::string_view name, std::string_view text) {
    xml.startElement(name).appendText(text).endElement();
}

void writeUnlessEmpty(XMLUtil& xml, std::string_view name, std::string_view text) {
    if (!text.empty()) {
        writeElement(xml, name, text);
    }
}

}  // namespace

std::string Utility::createJobAckXml(const std::map<std::string, std::string>& jobIdentifiers,
                                     bool success, const std::optional<std::string>& ackMessage,
                                     const std::string& deviceId,
                                     const std::map<std::string, std::string>& optionalParameters,
                                     const std::optional<std::string>& extraInfo) {
    const auto option = [&](const char* key) { return valueOf(optionalParameters, key); };
    const std::string msgType = option("msgType");
    const std::string subMsgType = option("subMsgType");

    XMLUtil xml;
    xml.appendRaw(kRequestDeclaration).startElement("Request");
    writeElement(xml, "MsgType", msgType.empty() ? "Job" : msgType);
    if (msgType.empty()) {
        writeElement(xml, "SubMsgType", subMsgType.empty() ? "JobAck" : subMsgType);
    }
    writeElement(xml, "DeviceID", deviceId);
    writeElement(xml, "JobID", valueOf(jobIdentifiers, "jobId"));
    writeElement(xml, "JobQueueID", valueOf(jobIdentifiers, "rowId"));
    writeElement(xml, "XMLVersion", "2");
    writeElement(xml, "Success", success ? "true" : "false");
    if (ackMessage) {
        writeElement(xml, "JobComments", *ackMessage);
    }
    writeUnlessEmpty(xml, "JobKind", option("jobKind"));
    writeUnlessEmpty(xml, "AppGuid", option("appGuid"));
    writeUnlessEmpty(xml, "jobxmlData", option("jobxmlData"));
    writeUnlessEmpty(xml, "JobType", option("jobType"));
    writeUnlessEmpty(xml, "BundleId", option("bundleId"));
    if (extraInfo) {
        writeElement(xml, "ExtraInfo", *extraInfo);
    }
    writeUnlessEmpty(xml, "jitId", option("jitId"));
    xml.endElement();
    return xml.build();
}

void Utility::parseUserDetailsOutput(std::string_view output,
                                     const ManagedAccountSource& managedAccounts,
                                     const UserDetailsCompletion& completion) {
    auto records = userDetailsRecords(output);
    if (!records) {
        completion(Error{"Script File Missing", 0, "Script File Missing"});
        return;
    }
    const std::vector<std::string> managed = managedAccounts.managedUserNames();
    std::vector<std::map<std::string, std::string>> accounts;
    for (std::vector<std::string>& fields : *records) {
        const bool isManaged =
            std::find(managed.begin(), managed.end(), fields[0]) != managed.end();
        accounts.push_back({
            {"UserName", std::move(fields[0])},
            {"AccountType", std::move(fields[1])},
            {"FullName", std::move(fields[2])},
            {"UID", std::move(fields[3])},
            {"SecureTokenStatus", std::move(fields[4])},
            {"IsLAPSUser", isManaged ? "true" : "false"},
        });
    }
    jSONSerializationHandling(accounts, completion);
}

std::optional<std::vector<std::vector<std::string>>> Utility::userDetailsRecords(
    std::string_view output) {
    if (output.find(kMissingScriptMarker) != std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<std::vector<std::string>> records;
    for (std::string& record : StringUtil::splitAt(output, kUserDetailsRecordSeparator)) {
        if (record.empty()) {
            continue;
        }
        StringUtil::eraseAll(record, "\n");
        StringUtil::eraseAll(record, kFullNameLabel);
        std::vector<std::string> fields = StringUtil::splitAt(record, "|");
        if (fields.size() == kUserDetailsFieldCount) {
            records.push_back(std::move(fields));
        }
    }
    return records;
}

void Utility::jSONSerializationHandling(
    const std::vector<std::map<std::string, std::string>>& userDetailsArray,
    const UserDetailsCompletion& completion) {
    std::string text;
    try {
        // Script output is taken as it comes: a field that is not UTF-8 fails the conversion.
        text = nlohmann::json(userDetailsArray).dump();
    } catch (const nlohmann::json::exception& error) {
        const std::string message = std::string("Error during JSON conversion: ") + error.what();
        LOG_INFO(message);
        completion(Error{message, 0, message});
        return;
    }
    completion(std::move(text));
}

std::optional<std::vector<std::string>> Utility::convertStringToArray(std::string_view text) {
    nlohmann::json value;
    try {
        value = json_reader::parseOrThrow(text);
    } catch (const nlohmann::json::exception& error) {
        LOG_INFO(std::string("convertStringToArray function Error: ") + error.what());
        return std::nullopt;
    }
    if (!value.is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

bool Utility::containsHTMLTags(const std::optional<std::string>& text) {
    if (!text) {
        return false;
    }
    // Same as searching for "<[^>]*>": any "<" with a ">" somewhere after it.
    const auto open = text->find('<');
    return open != std::string::npos && text->find('>', open) != std::string::npos;
}

}  // namespace corvane
