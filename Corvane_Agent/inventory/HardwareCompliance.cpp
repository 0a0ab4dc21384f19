// The compliance helper's hardware rule: the baseline of the watched hardware types and the check
// against it.
#include <map>
#include <memory>
#include <utility>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/JsonReader.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/inventory/ComplianceKeys.h"
#include "Corvane_Agent/inventory/ComplienceJobNHelper.h"
#include "platform/dispatch/DispatchQueue.h"

namespace corvane::inventory {

using namespace compliance;
using nlohmann::json;

namespace {

using Collector = void (ComplienceJobNHelper::*)(ComplienceJobNHelper::Completion) const;

const std::map<std::string, Collector, std::less<>>& collectors() {
    using H = ComplienceJobNHelper;
    static const std::map<std::string, Collector, std::less<>> table = {
        {"SystemName", &H::systemNameInfo},
        {"RAM", &H::ramInfo},
        {"UEFI", &H::uefiInfo},
        {"DiskDrive", &H::storageInfo},
        {"Display", &H::displayInfo},
        {"GPU", &H::gpuInfo},
        {"Battery", &H::batteryInfo},
        {"Processor", &H::processorInfo},
        {"Motherboard", &H::motherboardInfo}};
    return table;
}

bool isObjectOrArrayOfObjects(const json& value) {
    if (value.is_object()) {
        return true;
    }
    if (!value.is_array()) {
        return false;
    }
    for (const json& element : value) {
        if (!element.is_object()) {
            return false;
        }
    }
    return true;
}

// Counts the collections of one baseline or check still out; each leaves on the helper's serial
// queue, and the last one runs `done` there. Touched only on that queue.
// With nothing to collect, the one leave() comes from the caller itself.
class Gathering {
  public:
    Gathering(std::size_t count, std::function<void()> done)
        : remaining_(count), done_(std::move(done)) {}
    void leave() {
        if (remaining_ == 0 || --remaining_ == 0) {
            done_();
        }
    }

  private:
    std::size_t remaining_;
    std::function<void()> done_;
};

}  // namespace

bool ComplienceJobNHelper::collect(const std::string& type, Completion completion) const {
    const auto found = collectors().find(type);
    if (found == collectors().end()) {
        return false;
    }
    (this->*(found->second))(std::move(completion));
    return true;
}

std::optional<json> ComplienceJobNHelper::decodeJSONData(const std::string& bytes,
                                                         const std::string& key) {
    json parsed;
    try {
        parsed = json_reader::parseOrThrow(bytes);
    } catch (const json::exception& error) {
        LOG_INFO("Error decoding JSON for " + key + ": " + error.what());
        return std::nullopt;
    }
    if (isObjectOrArrayOfObjects(parsed)) {
        return parsed;
    }
    LOG_INFO("Unexpected JSON format for " + key);
    return std::nullopt;
}

void ComplienceJobNHelper::saveHardwareComplianceDataList(
    const std::vector<std::string>& hardwareTypes, std::function<void()> completion) {
    auto results = std::make_shared<json>(json::object());
    auto gathering = std::make_shared<Gathering>(
        hardwareTypes.size(), [this, results, completion = std::move(completion)] {
            serializeAndSaveResults(*results);
            completion();
        });
    if (hardwareTypes.empty()) {
        neighbours_.queue->async([gathering] { gathering->leave(); });
    }
    for (const std::string& type : hardwareTypes) {
        auto stored = [type, results, gathering](const Result<std::string>& result) {
            if (!result) {
                LOG_INFO("Error fetching " + type + ": " + result.error().description);
            } else if (auto decoded = decodeJSONData(result.value(), type)) {
                (*results)[type] = std::move(*decoded);
            } else {
                LOG_INFO("decodeJSONData failed not able to save data for " + type);
            }
            gathering->leave();
        };
        Completion landed = [stored, queue = neighbours_.queue](Result<std::string> result) {
            queue->async([stored, result = std::move(result)] { stored(result); });
        };
        if (!collect(type, landed)) {
            landed(Error{"InvalidHardwareType", -1, "No hardware matched"});
        }
    }
}

void ComplienceJobNHelper::serializeAndSaveResults(const json& results) const {
    std::string text;
    try {
        text = results.dump(2);
    } catch (const json::exception& error) {
        LOG_INFO(std::string("Error serializing JSON: ") + error.what());
        return;
    }
    LOG_INFO("JSON data: " + text);
    if (reporting_.preferences) {
        reporting_.preferences->set(kBaselineKey, PlistValue(base64Encode(text)));
        reporting_.preferences->synchronize();
    }
}

std::optional<json> ComplienceJobNHelper::readHardwareComplianceData() const {
    const auto stored =
        reporting_.preferences ? reporting_.preferences->string(kBaselineKey) : std::nullopt;
    const auto bytes = stored ? base64Decode(*stored) : std::nullopt;
    if (!bytes) {
        return std::nullopt;
    }
    try {
        json parsed = json_reader::parseOrThrow(std::string(bytes->begin(), bytes->end()));
        return parsed.is_object() ? std::optional<json>(std::move(parsed)) : std::nullopt;
    } catch (const json::exception& error) {
        LOG_INFO(std::string("Error decoding JSON: ") + error.what());
        return std::nullopt;
    }
}

void ComplienceJobNHelper::checkHardwareCompliance(const std::vector<std::string>& hardwareTypes) {
    auto changed = std::make_shared<std::vector<std::string>>();
    auto anyRead = std::make_shared<bool>(false);
    const bool watched = !hardwareTypes.empty();
    auto gathering =
        std::make_shared<Gathering>(hardwareTypes.size(), [this, changed, anyRead, watched] {
            // Unreadable types count as unchanged, so with none read "compliant" would be a guess.
            if (watched && !*anyRead) {
                LOG_INFO("No hardware could be read; no hardware compliance status reported");
                return;
            }
            int status = 1;
            std::string area = "All hardware Compliant";
            if (!changed->empty()) {
                status = 0;
                area.clear();
                for (const std::string& entry : *changed) {
                    area += (area.empty() ? "" : ", ") + entry;
                }
                area += " got changed.";
            }
            if (reporting_.preferences) {
                reportIfChanged(kHardwareStatusKey, status, area, kHardwareComplianceId);
            }
        });
    if (hardwareTypes.empty()) {
        neighbours_.queue->async([gathering] { gathering->leave(); });
    }
    for (const std::string& type : hardwareTypes) {
        fetchAndCompareHardwareInfo(
            type,
            [gathering, anyRead](bool read) {
                *anyRead = *anyRead || read;
                gathering->leave();
            },
            [changed](std::optional<std::string> entry) {
                if (entry) {
                    changed->push_back(std::move(*entry));
                }
            });
    }
}

void ComplienceJobNHelper::fetchAndCompareHardwareInfo(const std::string& type,
                                                       std::function<void(bool read)> leave,
                                                       ComparisonCompletion completion) const {
    const bool started = collect(type, [this, type, leave, completion](Result<std::string> result) {
        neighbours_.queue->async([this, type, leave, completion, result = std::move(result)] {
            leave(handleResult(result, type, completion));
        });
    });
    if (!started) {
        LOG_INFO("No hardware matched for " + type);
        neighbours_.queue->async([leave = std::move(leave)] { leave(false); });
    }
}

bool ComplienceJobNHelper::handleResult(const Result<std::string>& result,
                                        const std::string& expectedKey,
                                        const ComparisonCompletion& completion) const {
    if (!result) {
        LOG_INFO("Error fetching " + expectedKey + ": " + result.error().description);
        completion(std::nullopt);
        return false;
    }
    const auto baseline = readHardwareComplianceData();
    const json expectedValue = baseline && baseline->contains(expectedKey)
                                   ? baseline->at(expectedKey)
                                   : json("Data Not Found");
    if (!isObjectOrArrayOfObjects(expectedValue)) {
        LOG_INFO(
            "value-> " + result.value() + " expectedKey-> " +
            (expectedValue.is_string() ? expectedValue.get<std::string>() : expectedValue.dump()));
        const std::string sentence = "Expected value for key " + expectedKey +
                                     " is not a dictionary or array of dictionaries.";
        LOG_INFO(sentence);
        completion(sentence);
        return true;
    }
    processDecodedData(result.value(), expectedKey, expectedValue, completion);
    return true;
}

void ComplienceJobNHelper::processDecodedData(const std::string& value,
                                              const std::string& expectedKey,
                                              const json& expectedValue,
                                              const ComparisonCompletion& completion) {
    const auto fresh = decodeJSONData(value, expectedKey);
    if (!fresh) {
        LOG_INFO("Failed to decode JSON data for key " + expectedKey + ".");
        completion(expectedKey);
        return;
    }
    // Whole-value equality: members in any order, array elements in the same order.
    const bool sameKind = fresh->is_array() == expectedValue.is_array();
    completion(sameKind && *fresh == expectedValue ? std::nullopt
                                                   : std::optional<std::string>(expectedKey));
}

}  // namespace corvane::inventory
