#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/core/ArrayUtil.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/UserDefaultsUtil.h"
#include "Corvane_Agent/core/XMLUtil.h"
#include "Corvane_Agent/inventory/AnalyticsHelper.h"
#include "platform/defaults/UserDefaults.h"

namespace corvane::inventory {

// What tells the two streams' runs apart: their names and the words of their log lines.
struct AnalyticsHelper::Stream {
    std::string prefix;
    std::string analyticsType;
    std::string daysFound;
    std::string storedLastDay;
    std::string collectionFailed;
    std::string beforeSending;
    std::string allSent;
    std::string sendingStopped;
    std::atomic<bool> AnalyticsHelper::*running;
};

namespace {

constexpr const char* kSendFunction =
    "sendAnalyticsDataToserver(analyticsType:data:forDate:completion:)";

std::string joined(const std::vector<std::string>& texts) {
    std::string list = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        list += (i == 0 ? "\"" : ", \"") + texts[i] + "\"";
    }
    return list + "]";
}

std::string storedLastDay(const std::string& key) {
    return UserDefaults::standard().string(key).value_or("");
}

}  // namespace

const AnalyticsHelper::Stream& AnalyticsHelper::streamOf(const std::string& prefix) {
    static const Stream kLoginLogout{"LoginLogout",
                                     "EventAnalytics",
                                     "date array with size ",
                                     "start  date userdefault  ",
                                     "Error: ",
                                     "full data array data ",
                                     "All data sent successfully!",
                                     "Error sending data: ",
                                     &AnalyticsHelper::loginLogoutRunning_};
    static const Stream kUptime{"Uptime",
                                "AppAnalytics",
                                "sendUptimeDataMonitoringCaller Uptime date array with size ",
                                "sendUptimeDataMonitoringCaller Uptime start  date userdefault  ",
                                "sendUptimeDataMonitoringCaller Error: ",
                                "sendUptimeDataMonitoringCaller full data Array: ",
                                "sendUptimeDataMonitoringCaller All data sent successfully!",
                                "sendUptimeDataMonitoringCaller Error sending data: ",
                                &AnalyticsHelper::uptimeRunning_};
    return prefix == "Uptime" ? kUptime : kLoginLogout;
}

void AnalyticsHelper::sendDeviceLoginLogoutMonitoringCaller(RunCompletion done) {
    run(streamOf("LoginLogout"), std::move(done));
}

void AnalyticsHelper::sendUptimeDataMonitoringCaller(RunCompletion done) {
    run(streamOf("Uptime"), std::move(done));
}

void AnalyticsHelper::run(const Stream& stream, RunCompletion done) {
    std::atomic<bool>& running = this->*stream.running;
    if (running.exchange(true)) {
        LOG_INFO(stream.prefix + " data is being sent already; this run is skipped");
        if (done) {
            done(std::nullopt);
        }
        return;
    }
    // Ends the run: lets the next one start, then tells the caller.
    auto finish = [&running, done](std::optional<Error> error) {
        running.store(false);
        if (done) {
            done(std::move(error));
        }
    };
    const auto lastDay = UserDefaults::standard().string(stream.prefix + "LastDateDataSent");
    const auto days =
        lastDay ? neighbours_.dates->leftDatesForSendingAnalyticsData(*lastDay) : std::nullopt;
    if (!days) {
        finish(std::nullopt);
        return;
    }
    LOG_INFO(stream.daysFound + std::to_string(days->size()) +
             " for which we have to send data :- " + joined(*days));
    LOG_INFO(stream.storedLastDay + *lastDay);

    struct Collection {
        ArrayUtil<std::string> entries;
        std::atomic<std::size_t> remaining;
    };
    auto collection = std::make_shared<Collection>();
    collection->remaining = days->size();
    // Once every day is collected: sorts the entries and sends them, on the report queue.
    const auto send = std::make_shared<std::function<void()>>([this, &stream, collection, finish] {
        neighbours_.reportQueue->async([this, &stream, collection, finish] {
            const DateUtil* dates = neighbours_.dates.get();
            const auto dayOf = [dates](const std::string& entry) {
                return dates->dateFromString(entry.substr(0, entry.find("---")),
                                             DateUtil::kDayFormat, true);
            };
            auto entries = collection->entries.getArray();
            std::stable_sort(entries.begin(), entries.end(),
                             [&dayOf](const std::string& left, const std::string& right) {
                                 const auto a = dayOf(left);
                                 const auto b = dayOf(right);
                                 return a && (!b || *a < *b);
                             });
            LOG_INFO(stream.beforeSending + joined(entries));
            sendAnalyticsDataOneByOne(stream.prefix, 0, std::move(entries),
                                      [&stream, finish](std::optional<Error> error) {
                                          if (error) {
                                              LOG_INFO(stream.sendingStopped + error->description);
                                          } else {
                                              LOG_INFO(stream.allSent);
                                          }
                                          finish(std::move(error));
                                      });
        });
    });
    if (days->empty()) {
        (*send)();
        return;
    }
    for (const auto& day : *days) {
        collect(stream, day, [&stream, day, collection, send](Result<std::string> result) {
            if (result) {
                collection->entries.append(result.value());
            } else {
                LOG_INFO(stream.collectionFailed + result.error().description);
                collection->entries.append(day + "---error");
            }
            if (collection->remaining.fetch_sub(1) == 1) {
                (*send)();
            }
        });
    }
}

void AnalyticsHelper::collect(const Stream& stream, const std::string& day, Completion completion) {
    if (stream.prefix == "LoginLogout") {
        getUserLoginLogoutData(day, std::move(completion));
        return;
    }
    neighbours_.database->performBackgroundTask([this, day, completion](store::Context& context) {
        getUptimeData(context, day, completion);
    });
}

void AnalyticsHelper::sendAnalyticsDataOneByOne(const std::string& prefix, std::size_t index,
                                                std::vector<std::string> entries,
                                                RunCompletion completion) {
    if (index >= entries.size()) {
        completion(std::nullopt);
        return;
    }
    const std::string& entry = entries[index];
    const auto separator = entry.find("---");
    const std::string day = entry.substr(0, separator);
    const std::string data = separator == std::string::npos ? "" : entry.substr(separator + 3);
    if (data == "error") {
        LOG_INFO("error in data, script may be missing ,so stopping process of sending data for" +
                 prefix + " ");
        const std::string domain = "Error in fetching " + prefix + " data from device";
        completion(Error{domain, 0, domain});
        return;
    }
    DispatchQueue::global().async([this, prefix, index, day, data, entries = std::move(entries),
                                   completion = std::move(completion)]() mutable {
        const std::string lastDateKey = prefix + "LastDateDataSent";
        sendAnalyticsDataToserver(
            prefix, data, day, lastDateKey,
            [this, prefix, index, day, lastDateKey, entries = std::move(entries),
             completion = std::move(completion)](std::optional<Error> error) mutable {
                if (!error) {
                    sendAnalyticsDataOneByOne(prefix, index + 1, std::move(entries),
                                              std::move(completion));
                    return;
                }
                LOG_INFO("final date userdefault  " + storedLastDay(lastDateKey));
                LOG_INFO("Error sending data for " + day + " in " + prefix + ": " +
                         error->description);
                completion(std::move(error));
            });
    });
}

std::optional<std::string> AnalyticsHelper::secretKeyOf(const std::string& prefix) const {
    const auto stored = UserDefaults::standard().string(prefix + "SecretKey");
    if (!stored) {
        return std::nullopt;
    }
    return neighbours_.cipher->decryptFromBase64(*stored);
}

std::string AnalyticsHelper::buildRequest(const std::string& prefix, const std::string& data,
                                          const std::string& customerId,
                                          const std::string& deviceId) const {
    XMLUtil xml;
    const auto element = [&xml](std::string_view name, const std::string& text) {
        xml.startElement(name).appendText(text).endElement();
    };
    xml.appendRaw("<?xml version='1.0' standalone='yes' ?>").startElement("Request");
    element("MsgType", "DataAnalytics");
    element("CustomerID", customerId);
    element("DeviceID", deviceId);
    element("AnalyticsType", streamOf(prefix).analyticsType);
    if (const auto secretKey = secretKeyOf(prefix)) {
        element("SecretKey", *secretKey);
    }
    element("AnalyticsData", data);
    return xml.endElement().build();
}

void AnalyticsHelper::sendAnalyticsDataToserver(const std::string& prefix, const std::string& data,
                                                const std::string& day,
                                                const std::string& lastDateKey,
                                                RunCompletion completion) {
    if (data == "noEntries") {
        UserDefaultsUtil::set(day, lastDateKey);
        LOG_INFO(" " + prefix + "LastDateDataSent updated to " + day +
                 "no need to send data to server as no data found for the day");
        completion(std::nullopt);
        return;
    }
    const std::string deviceId = neighbours_.deviceId ? neighbours_.deviceId() : "";
    const std::string customerId = neighbours_.customerId ? neighbours_.customerId() : "";
    if (deviceId.empty() || customerId.empty()) {
        LOG_ERROR("Failed to retrieve serverPath or deviceId");
        completion(Error{"Failed to retrieve serverPath or deviceId", 0,
                         "Failed to retrieve serverPath or deviceId"});
        return;
    }
    neighbours_.post(
        "/deviceservices.ashx", buildRequest(prefix, data, customerId, deviceId), kSendFunction,
        [this, prefix, day, lastDateKey,
         completion = std::move(completion)](Result<std::string> reply) {
            if (!reply) {
                LOG_INFO("final date for " + prefix + "LastDateDataSent -> " +
                         storedLastDay(lastDateKey));
                LOG_ERROR("error=" + reply.error().description);
                LOG_INFO("data sending fail for date " + day);
                completion(reply.error());
                return;
            }
            LOG_INFO(prefix + "  Ack from server: " + reply.value());
            if (reply.value().find("<success>false</success>") != std::string::npos) {
                LOG_INFO("final date for " + prefix + "LastDateDataSent -> " +
                         storedLastDay(lastDateKey));
                LOG_INFO("fail 1 <success>false</success recieved");
                completion(Error{"<success>false</success>", 1, "<success>false</success>"});
                return;
            }
            UserDefaultsUtil::set(day, lastDateKey);
            LOG_INFO(prefix + " updated to " + storedLastDay(lastDateKey) +
                     " as sucessfully sent to server");
            if (prefix == "Uptime") {
                LOG_INFO("deleting data for " + day + " from core data ");
                deleteSentDataFromCoreData(day);
            }
            completion(std::nullopt);
        });
}

}  // namespace corvane::inventory
