#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <pugixml.hpp>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/jobs/JobAckTransport.h"
#include "Corvane_Agent/jobs/JobService.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/Corvane_Agent/jobs/JobTestSupport.h"
#include "tests/Corvane_Agent/jobs/RecordingJobHandlers.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/TempRoot.h"

namespace corvane::testing {

inline constexpr const char* kTestDeviceId = "device-7";
inline constexpr const char* kTestVersion = "4.2.1";

// "<Response>" with JobID J1 and JobQueueID Q1 (unless given), `extra` and a job element holding
// `job` (no job element when `job` is null).
inline std::string jobDocument(const std::string& job, const std::string& extra = "",
                               bool withIds = true) {
    std::string text = "<Response>";
    if (withIds) {
        text += "<JobID>J1</JobID><JobQueueID>Q1</JobQueueID>";
    }
    return text + extra + "<JobXmlData><Job>" + job + "</Job></JobXmlData></Response>";
}

inline std::unique_ptr<pugi::xml_document> parse(const std::string& text) {
    auto document = std::make_unique<pugi::xml_document>();
    EXPECT_TRUE(document->load_string(text.c_str())) << text;
    return document;
}

// Logs each post to the shared call log as "post" with the endpoint and, for a "DynamicJob"
// request, "DJobID|DeviceID|Result|Reason|ErrorCode" read back from its Base64 data; replies
// with an empty 200. Keeps the raw bodies.
class RecordingTransport : public JobAckTransport {
  public:
    explicit RecordingTransport(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void post(const std::string& endPoint, const std::string& body, const std::string&,
              Completion completion) override {
        {
            std::lock_guard lock(mutex_);
            bodies_.push_back(body);
        }
        log_->add("post", {endPoint, summary(body)});
        completion(std::string());
    }
    std::vector<std::string> bodies() const {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    static std::string summary(const std::string& body) {
        pugi::xml_document outer;
        if (!outer.load_string(body.c_str())) {
            return "<unreadable>";
        }
        const auto request = outer.child("Request");
        const auto data = base64Decode(request.child_value("Data"));
        pugi::xml_document inner;
        if (!data || !inner.load_buffer(data->data(), data->size())) {
            return "<no data>";
        }
        const auto response = inner.child("Response");
        return std::string(request.child_value("DJobID")) + "|" + request.child_value("DeviceID") +
               "|" + response.child_value("Result") + "|" + response.child_value("Reason") + "|" +
               response.child_value("ErrorCode");
    }

  private:
    std::shared_ptr<CallLog> log_;
    mutable std::mutex mutex_;
    std::vector<std::string> bodies_;
};

// A JobService over recording fakes, a recording transport, a manual clock and preferences in a
// fresh root.
class JobServiceFixture : public ::testing::Test {
  protected:
    JobServiceFixture()
        : defaults(std::make_shared<UserDefaults>("com.brimlow.Corvane-Vorn",
                                                  root.path() / "prefs.plist",
                                                  root.path() / "managed.plist")),
          acks(fakes.log),
          service(JobService::Collaborators{
              fakes.handlers(), acks, transport,
              [this](EncryptedSettingKey key) {
                  return key == EncryptedSettingKey::deviceId ? deviceId : std::string();
              },
              [this] { return version; }, *defaults, notifications, clock}) {}

    ~JobServiceFixture() override {
        fakes.dropCompletions();
        logs->uninstall();
    }

    void dispatch(const std::string& text) { service.processStaticJob(*parse(text)); }
    void dynamic(const std::string& text) { service.processDynamicJob(*parse(text)); }
    std::vector<RecordedCall> calls() const { return fakes.log->calls(); }

    TempRoot root;
    std::shared_ptr<RecordingLogWriter> logs = RecordingLogWriter::install();
    RecordingJobHandlers fakes;
    std::shared_ptr<UserDefaults> defaults;
    RecordingAcknowledger acks;
    RecordingTransport transport{fakes.log};
    NotificationCenter notifications;
    ManualClock clock;
    std::string deviceId = kTestDeviceId;
    std::optional<std::string> version = std::string(kTestVersion);
    JobService service;
};

}  // namespace corvane::testing
