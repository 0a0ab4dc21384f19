#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/script_jobs/CustomPropertiesHandler.h"
#include "Corvane_Agent/script_jobs/PropertiesUpdateThread.h"
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/MDMService.h"
#include "Corvane_Agent/server/UuidSource.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/Corvane_Agent/script_jobs/TrackingHelper.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/MainLoop.h"

// What the custom properties use, for real: the built helper tool under a temporary root, a
// SQLite store in its data folder, a device-service server on loopback reached through the real
// MDMService, and a manual clock for due times and time-outs.
namespace corvane::testing {

class CustomPropertyBed {
  public:
    CustomPropertyBed()
        : keychain_(std::make_shared<FakeKeychain>()),
          hmac_(keychain_,
                [](const std::string&, const std::string&, HMACService::HandshakeCompletion) {}),
          mdm_(
              hmac_, http::Session::shared(),
              [this](EncryptedSettingKey key) { return setting(key); }, UuidSource::random()) {
        std::filesystem::create_directories(helper.root.dataFolder());
        database = std::make_unique<CoreDataHelper>(helper.root.dataFolder());
    }
    // Calls still waiting for the helper's reply time themselves on the bed's clock, and replies
    // from the server are checked with the bed's keys: the bed goes only once both are answered.
    ~CustomPropertyBed() {
        waitUntil([&] { return tracking.idle() && postsInFlight_ == 0; });
        database.reset();
    }

    CustomPropertyServices services() {
        CustomPropertyServices services;
        services.clock = &helper.clock;
        services.database = database.get();
        services.helper = &tracking;
        services.notifications = &notifications;
        services.isShellAvailable = [] { return true; };
        services.postDeviceService = [this](const std::string& xml, const std::string& function,
                                            CustomPropertyServices::PostCompletion completion) {
            postsInFlight_ += 1;
            mdm_.post(MDMService::kDeviceServicesEndpoint, xml, function,
                      [this, completion = std::move(completion)](Result<std::string> reply) {
                          completion(std::move(reply));
                          postsInFlight_ -= 1;
                      });
        };
        services.settings = [this](EncryptedSettingKey key) { return setting(key); };
        return services;
    }

    // Whether `runner` has ended; the caller pumps the main queue, where a worker's last reference
    // hands the runner's end. The runner leaves the bed's notification centre as it goes: that
    // shows its destructor has finished, where the reference count shows only that it began.
    bool runnerGone(const std::weak_ptr<PropertiesUpdateThread>& runner) const {
        return runner.expired() && notifications.observerCount() == 0;
    }

    void setIds(std::string deviceId, std::string customerId) {
        std::lock_guard lock(mutex_);
        deviceId_ = std::move(deviceId);
        customerId_ = std::move(customerId);
    }

    // Runs `task` in the store and waits for it.
    template <typename Task>
    void inStore(Task task) {
        std::promise<void> done;
        database->performBackgroundTask([&](store::Context& context) { task(context); },
                                        [&](bool) { done.set_value(); });
        done.get_future().wait();
    }
    std::vector<CustomPropertiesTable> rows() {
        std::vector<CustomPropertiesTable> rows;
        inStore([&](store::Context& context) {
            rows = context.fetch<CustomPropertiesTable>({}).value();
        });
        return rows;
    }
    std::optional<CustomPropertiesTable> row(const std::string& key) {
        for (auto& row : rows()) {
            if (row.key == key) {
                return row;
            }
        }
        return std::nullopt;
    }
    // A script-backed property as the server sends it; `script` is plain shell text.
    static CustomPropertiesTable scripted(const std::string& key, const std::string& script,
                                          std::int32_t minutes, const std::string& value = "old",
                                          const std::string& dataType = "String") {
        CustomPropertiesTable row;
        row.key = key;
        row.dataType = dataType;
        row.value = value;
        row.retrieveValueFromScript = true;
        row.script = base64Encode(script);
        row.timeInterval = minutes;
        return row;
    }
    void insert(CustomPropertiesTable row, std::optional<Clock::TimePoint> due) {
        row.nextTimeToExecute = due;
        inStore([&](store::Context& context) { context.insert(row); });
    }

    // The set_custom_property_value requests the server received, as (key, value) pairs each.
    std::vector<std::vector<std::pair<std::string, std::string>>> uploads() const {
        std::vector<std::vector<std::pair<std::string, std::string>>> uploads;
        for (const auto& request : server.requests(FakeManagementServer::kDeviceServicesPath)) {
            if (requestField(request.plainBody, "SubMsgType") != "set_custom_property_value") {
                continue;
            }
            pugi::xml_document document;
            document.load_string(request.plainBody.c_str());
            std::vector<std::pair<std::string, std::string>> pairs;
            for (const auto field : document.child("Request").children("CustomField")) {
                pairs.emplace_back(field.child_value("CustomFields"),
                                   field.child_value("CustomFieldsValue"));
            }
            uploads.push_back(std::move(pairs));
        }
        return uploads;
    }
    std::size_t requestsOf(const std::string& subMsgType) const {
        std::size_t count = 0;
        for (const auto& request : server.requests(FakeManagementServer::kDeviceServicesPath)) {
            count += requestField(request.plainBody, "SubMsgType") == subMsgType ? 1 : 0;
        }
        return count;
    }

    HelperTestBed helper;
    TrackingHelper tracking{helper.remote};
    FakeManagementServer server;
    NotificationCenter notifications;
    std::unique_ptr<CoreDataHelper> database;

  private:
    std::string setting(EncryptedSettingKey key) {
        std::lock_guard lock(mutex_);
        switch (key) {
            case EncryptedSettingKey::serverPath:
                return server.serverPath();
            case EncryptedSettingKey::deviceId:
                return deviceId_;
            case EncryptedSettingKey::custemerID:
                return customerId_;
            default:
                return "";
        }
    }

    std::mutex mutex_;
    std::string deviceId_ = "DEV-CP";    // guarded by mutex_
    std::string customerId_ = "CUS-CP";  // guarded by mutex_
    std::atomic<int> postsInFlight_{0};
    std::shared_ptr<FakeKeychain> keychain_;
    HMACService hmac_;
    MDMService mdm_;
};

}  // namespace corvane::testing
