#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Corvane_Agent/enrollment/EnrollmentWindow.h"
#include "Corvane_Agent/server/ServerHttpClient.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"
#include "tests/Corvane_Agent/enrollment/LoopbackCertificate.h"
#include "tests/Corvane_Agent/enrollment/QrTestSupport.h"
#include "tests/Corvane_Agent/enrollment/RecordingWorkspace.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/platform/http/LoopbackServer.h"
#include "tests/platform/profiles/ProfileFixtures.h"
#include "tests/support/MainLoop.h"
#include "tests/support/StubTools.h"

// The enrollment window's end-to-end bed, for its view model and for its widgets: a machine with
// a Wi-Fi interface and a DMI serial number, the stub tools first on PATH, and the loopback
// management server behind an https front on 127.0.0.1 (typed server paths are upgraded to
// https): the front passes every request on unchanged and serves the enrollment profile itself.
namespace corvane::testing {

class EnrollmentWindowTestBed : public SettingsTest {
  protected:
    EnrollmentWindowTestBed()
        : front_(
              [this](httplib::SSLServer& routes) {
                  routes.Get("/profile", [](const httplib::Request&, httplib::Response& response) {
                      response.set_content(
                          profileXml("com.brimlow.marrowbyios", "Corvane Enrollment"),
                          "application/x-apple-aspen-config");
                  });
                  const auto forward = [this](const httplib::Request& request,
                                              httplib::Response& response) {
                      httplib::Client client(server_.serverPath());
                      client.set_url_encode(false);
                      const auto reply =
                          request.method == "POST"
                              ? client.Post(request.target, request.body,
                                            request.get_header_value("Content-Type").c_str())
                              : client.Get(request.target);
                      if (!reply) {
                          response.status = 502;
                          return;
                      }
                      response.status = reply->status;
                      response.set_content(reply->body, "text/plain");
                  };
                  routes.Get(".*", forward);
                  routes.Post(".*", forward);
              },
              loopbackCertificate().certificate.c_str(), loopbackCertificate().key.c_str()) {
        const char* path = std::getenv("PATH");
        previousPath_ = path != nullptr ? path : "";
        ::setenv("PATH", (corvane::testing::fixturesBin() + ":" + previousPath_).c_str(), 1);
        installBundle();
        root_.writeFile("tmp/stubs/system_profiler.out", "      Model Name: Test Model\n");
        root_.writeFile("sys/class/dmi/id/product_serial", "C02WIN12345\n");
        root_.writeFile("sys/class/net/wlan0/address", "a4:83:e7:00:11:22\n");
        std::filesystem::create_directories(root_.path() / "sys/class/net/wlan0/wireless");
        std::filesystem::create_directories(root_.dataFolder() / "Documents");
        session_ =
            http::Session::make({.clock = &clock_, .caFile = loopbackCertificate().certificate});
        profileWatch_ = EnrollProfileWatch::create({
            .clock = &clock_,
            .notifications = &notifications_,
            .profileInstalled = [] { return false; },
            .enrollmentState = [this] { return state_.load(); },
            .queue = DispatchQueue::serial("test.enrollProfileWatch"),
        });
        reachability_->report(reachability::kReachable);
    }
    ~EnrollmentWindowTestBed() override { ::setenv("PATH", previousPath_.c_str(), 1); }

    // Lets every request and queued step that still refers to the window finish (the inactivity
    // check included). The fixture calls it while the window's presenter is still there.
    void drainWindow() {
        server_.releaseReplies();
        profileWatch_->stop();
        if (window_) {
            window_->setChangeObserver(nullptr);
            clock_.advance(std::chrono::seconds(901));
            EXPECT_TRUE(pumpMainUntil([this] { return window_.use_count() == 1; },
                                      std::chrono::seconds(30)));
        }
        pumpMainUntilIdle();
    }

    // The window's collaborators over this bed, presenting through `presenter`.
    EnrollViewController::Collaborators collaborators(EnrollmentWindowPresenter& presenter) {
        EnrollmentRequest::Collaborators request;
        request.session = session_;
        request.jsonClient = std::make_shared<ServerHttpClient>(session_);
        request.workspace = workspace_;
        request.profileWatch = profileWatch_;
        request.clock = &clock_;
        request.enrollmentState = [this] { return state_.load(); };
        request.deviceTokenNeedsSending = [] {};
        return {
            .presenter = presenter,
            .uiState = ui_,
            .sources = sources_,
            .request = std::move(request),
            .session = session_,
            .reachability = [target =
                                 reachability_]() -> Result<std::shared_ptr<reachability::Target>> {
                return std::shared_ptr<reachability::Target>(target);
            },
            .notifications = &notifications_,
            .storedServerPath = [this] { return storedServerPath_; },
            .setDeviceNameString = [this](const std::string& name) { deviceNameString_ = name; },
            .qrCipher = QrPayloadCipher(kQrPassphrase, kQrSalt),
            .webDownloadConfiguration = {.caFile = loopbackCertificate().certificate},
            .signUpPageURL = "https://console.test/signup",
            .apnsHelpPageURL = "https://help.test/apns",
        };
    }

    std::string frontPath() const { return "https://127.0.0.1:" + std::to_string(front_.port()); }

    std::filesystem::path codeImage(const std::string& json,
                                    const std::string& name = "code.png") const {
        const std::filesystem::path file = root_.path() / name;
        writePng(file, qrImage(encipherQrPayload(json)));
        return file;
    }
    std::string qrServerPath() const { return "127.0.0.1:" + std::to_string(front_.port()); }

    ManualClock clock_;
    FakeManagementServer server_;
    BasicLoopbackServer<httplib::SSLServer> front_;
    NotificationCenter notifications_;
    EnrollmentUiState ui_;
    std::shared_ptr<RecordingWorkspace> workspace_ = std::make_shared<RecordingWorkspace>();
    std::shared_ptr<const DeviceNameSources> sources_ =
        std::make_shared<DeviceNameSources>(root_.path() / "sys");
    std::shared_ptr<reachability::ManualTarget> reachability_ =
        std::make_shared<reachability::ManualTarget>();
    std::shared_ptr<http::Session> session_;
    std::shared_ptr<EnrollProfileWatch> profileWatch_;
    std::atomic<int> state_{0};
    std::string storedServerPath_;
    std::string deviceNameString_;
    std::shared_ptr<EnrollViewController> window_;

  private:
    std::string previousPath_;
};

}  // namespace corvane::testing
