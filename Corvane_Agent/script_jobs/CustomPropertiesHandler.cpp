#include "Corvane_Agent/script_jobs/CustomPropertiesHandler.h"

#include <utility>

#include <pugixml.hpp>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/XMLUtil.h"
#include "Corvane_Agent/server/KeyUtil.h"
#include "Corvane_Agent/server/MDMService.h"

namespace corvane {

namespace {

constexpr const char* kHandlerLogPrefix = "CustomPropertiesHandler ";

}  // namespace

std::shared_ptr<CustomPropertiesHandler> CustomPropertiesHandler::create(
    CustomPropertyServices services, std::shared_ptr<PropertiesUpdateThread> runner) {
    return std::shared_ptr<CustomPropertiesHandler>(
        new CustomPropertiesHandler(std::move(services), std::move(runner)));
}

CustomPropertiesHandler::CustomPropertiesHandler(CustomPropertyServices services,
                                                 std::shared_ptr<PropertiesUpdateThread> runner)
    : services_(std::move(services)), runner_(std::move(runner)) {}

void CustomPropertiesHandler::getCustomProperties() {
    {
        std::lock_guard lock(mutex_);
        if (fetching_) {
            ++waiting_;
            LOG_INFO(std::string(kHandlerLogPrefix) +
                     "getCustomProperties a fetch is under way; this one follows it");
            return;
        }
        fetching_ = true;
    }
    fetch();
}

void CustomPropertiesHandler::fetchFinished() {
    {
        std::lock_guard lock(mutex_);
        if (waiting_ == 0) {
            fetching_ = false;
            return;
        }
        --waiting_;
    }
    fetch();
}

void CustomPropertiesHandler::fetch() {
    LOG_INFO(std::string(kHandlerLogPrefix) + "getCustomProperties fetch Custom Properties");
    const std::string deviceId =
        services_.settings ? services_.settings(EncryptedSettingKey::deviceId) : "";
    if (deviceId.empty() || !services_.postDeviceService) {
        LOG_ERROR("Failed to retrieve serverPath or deviceId");
        fetchFinished();
        return;
    }
    XMLUtil xml;
    xml.appendRaw("<?xml version='1.0' standalone='yes' ?>")
        .startElement("Request")
        .startElement("MsgType")
        .appendText(MDMService::rawValue(MDMService::MsgType::Job))
        .endElement()
        .startElement("SubMsgType")
        .appendText(MDMService::rawValue(MDMService::SubMsgType::GetCustomAttributes))
        .endElement()
        .startElement("DeviceID")
        .appendText(deviceId)
        .endElement()
        .startElement("XMLVersion")
        .appendText("2")
        .endElement()
        .endElement();
    services_.postDeviceService(
        xml.build(), "getCustomProperties(completion:)",
        [self = shared_from_this()](Result<std::string> reply) {
            if (!reply) {
                LOG_INFO(std::string(kHandlerLogPrefix) + "getCustomProperties error=" +
                         reply.error().domain + " " + reply.error().description);
                self->fetchFinished();
                return;
            }
            LOG_INFO(std::string(kHandlerLogPrefix) +
                     "getCustomProperties response: " + reply.value());
            self->runner_->stopScriptRunner();
            self->handlePropertiesData(reply.value(), [self] { self->fetchFinished(); });
        });
}

void CustomPropertiesHandler::handlePropertiesData(const std::string& reply,
                                                   std::function<void()> finished) {
    const auto finish = [finished = std::move(finished)] {
        LOG_INFO(std::string(kHandlerLogPrefix) +
                 "getCustomProperties handlePropertiesData execution completed!");
        if (finished) {
            finished();
        }
    };
    const std::string text = unescapeAngleBrackets(reply);
    pugi::xml_document document;
    if (!document.load_string(text.c_str())) {
        LOG_ERROR(std::string(kHandlerLogPrefix) +
                  "handlePropertiesData the reply is not XML; the stored properties stay");
        runner_->startScriptRunner();
        finish();
        return;
    }
    const pugi::xml_node attributes = document.child("Response").child("CustomAttributes");
    if (!attributes) {
        // The server lists no properties: none are kept.
        services_.database->deleteAllEntities<CustomPropertiesTable>();
        finish();
        return;
    }
    auto records = CustomPropertyModel::listFromJson(attributes.child_value());
    if (!records) {
        LOG_ERROR(std::string(kHandlerLogPrefix) + "handlePropertiesData Error decoding JSON: " +
                  records.error().description + "; the stored properties stay");
        runner_->startScriptRunner();
        finish();
        return;
    }
    parseAndInsertProperties(std::move(records.value()), [finish] {
        LOG_INFO(std::string(kHandlerLogPrefix) + "handlePropertiesData All operations completed!");
        finish();
    });
}

void CustomPropertiesHandler::parseAndInsertProperties(std::vector<CustomPropertyModel> records,
                                                       std::function<void()> completion) {
    services_.database->performBackgroundTask(
        [records, clock = services_.clock](store::Context& context) {
            if (!context.removeAll<CustomPropertiesTable>()) {
                return;
            }
            for (const auto& record : records) {
                auto row = CustomPropertiesTable::makeNew(record.toRow(), *clock);
                if (!context.insert(row)) {
                    return;
                }
            }
        },
        [](bool saved) {
            LOG_INFO(saved ? "Background task completed successfully." : "Background task failed.");
        });

    std::vector<CustomPropertyModel> scripted;
    std::vector<KeyUtil::Task<std::string>> tasks;
    for (const auto& record : records) {
        if (!record.retrieveValueFromScript) {
            continue;
        }
        scripted.push_back(record);
        tasks.push_back([runner = runner_, record](KeyUtil::Callback<std::string> deliver) {
            runner->getValueFromScript(record.script, record.key, record.dataType,
                                       std::move(deliver));
        });
    }
    const auto waitLimit = std::chrono::duration_cast<Clock::Duration>(
                               std::chrono::duration<double>(services_.scriptTimeout)) +
                           std::chrono::seconds(script_job_limits::kPropertyBatchGraceSeconds);
    KeyUtil::runConcurrently<std::string>(
        std::move(tasks),
        [runner = runner_, scripted = std::move(scripted), clock = services_.clock,
         completion = std::move(completion)](std::vector<KeyUtil::Entry<std::string>> results) {
            PropertiesUpdateThread::UpdateList updateList;
            for (const auto& [index, result] : results) {
                const CustomPropertyModel& record = scripted.at(index);
                if (!result) {
                    LOG_INFO(std::string(kHandlerLogPrefix) +
                             "parseAndInsertProperties Failed to retrieve value from script: " +
                             result.error().domain + " " + result.error().description +
                             " for script -> " +
                             PropertiesUpdateThread::scriptDigest(record.script) + " for key " +
                             record.key);
                    runner->updateCustomProperty(record.key, "N/A");
                    continue;
                }
                if (result.value() == record.value) {
                    LOG_INFO(std::string(kHandlerLogPrefix) +
                             "parseAndInsertProperties Value unchanged for key: " + record.key);
                } else {
                    updateList.emplace_back(record.key, result.value());
                }
                runner->updateCustomProperty(record.key, result.value());
            }
            runner->fetchScriptJobs([clock](std::vector<PropertiesUpdateThread::ScriptJob> jobs) {
                std::string keys;
                for (const auto& job : jobs) {
                    keys += (keys.empty() ? "" : ", ") + job.key;
                }
                LOG_INFO(std::string(kHandlerLogPrefix) +
                             "parseAndInsertProperties Just after adding "
                             "to DB at " +
                             std::to_string(clock->now().time_since_epoch().count()) + " -> ",
                         "[" + keys + "]");
            });
            if (!updateList.empty()) {
                runner->sendCustomPropertiesToServer(updateList);
            }
            runner->startScriptRunner();
            completion();
        },
        *services_.clock, waitLimit);
}

void CustomPropertiesHandler::getCustomPropertyValue(const std::string& key,
                                                     ValueCallback callback) {
    services_.database->performBackgroundTask(
        [key, callback = std::move(callback)](store::Context& context) {
            const auto rows = fetchEntities<CustomPropertiesTable>(
                CustomPropertiesTable::byKey(key), std::nullopt, 1, std::nullopt, context);
            if (rows && !rows.value().empty()) {
                const auto& value = rows.value().front().value;
                if (value && *value != "N/A") {
                    callback(*value);
                    return;
                }
            }
            callback(std::nullopt);
        });
}

}  // namespace corvane
