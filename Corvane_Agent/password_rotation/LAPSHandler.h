#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/jobs/JobHandlers.h"
#include "Corvane_Agent/password_rotation/LAPSService.h"

// The password-rotation jobs as the job engine hands them over: a policy to apply and the
// server's request to rotate named accounts now. The handler keeps nothing but the service.
//
// Thread-safety: any member from any thread. Failures found before the service is asked complete
// on the caller's thread before the call returns; otherwise completions run where the service
// completes.
namespace corvane::laps {

class LAPSHandler : public LAPSJobs {
  public:
    static constexpr const char* kDecodeFailed = "Failed to decode base64";
    static constexpr const char* kParseFailed = "Failed to parse";
    static constexpr const char* kNoValidIds = "No valid IDs found in the result";
    static constexpr const char* kInvalidUsers = "Invalid UserJSON";
    static constexpr const char* kPolicyNotStored = "Failed to store the LAPS policy";
    static constexpr const char* kReportFailed = "update to server failed";

    explicit LAPSHandler(std::shared_ptr<LAPSService> service) : service_(std::move(service)) {}

    // A switched-off policy releases the accounts; an enabled one is stored, re-arms the
    // schedule and sets the accounts up. Completes once with (true, "") on success (the server's
    // reply is only logged) and (false, the reason) otherwise. A policy whose user list could not
    // be read is refused with (false, "Invalid UserJSON") and changes nothing.
    void applyLapsPolicy(const JLAPSModel& model, Completion completion) override;
    void handleLapRotatePassword(const std::string& payload, Completion completion) override;

    // The user IDs of a rotation payload (Base64 of the text inside a JSON array of arrays of
    // texts), or the failure's text.
    static Result<std::vector<std::string>> rotationUserIds(const std::string& payload);

  private:
    std::shared_ptr<LAPSService> service_;
};

// The service as the job engine reads and resets it; the policy it configures for the
// account-list job is the stored one with the stored accounts and passwords as its users.
class LAPSServiceJobsAdapter : public LAPSServiceJobs {
  public:
    explicit LAPSServiceJobsAdapter(std::shared_ptr<LAPSService> service)
        : service_(std::move(service)) {}

    std::string message() const override { return service_->message(); }
    void setMessage(const std::string& message) override { service_->setMessage(message); }
    std::vector<std::string> userNames() const override { return service_->userNames(); }
    std::vector<std::string> userNamePWDFailed() const override {
        return service_->userNamePWDFailed();
    }
    // The stored policy when it is enabled.
    std::optional<JLAPSModel> config() const override;
    // Without an enabled policy nothing is changed; otherwise the accounts are set up with their
    // stored passwords as they are when the set-up's turn on the rotation queue comes (`users`,
    // read earlier, may predate a rotation queued ahead), so none is changed and every one is
    // reported.
    void configure(const std::optional<JLAPSModel>& model, std::vector<LAPSUser> users,
                   std::function<void()> completion) override;
    void checkAllLapsUsersExist(std::function<void()> completion) override;
    void applyPendingPasswords(std::function<void()> next) override {
        service_->applyPendingPasswords(std::move(next));
    }
    std::pair<bool, std::string> passcodePolicyFailureMessage(
        const std::string& text, const std::vector<std::string>& userNames,
        const std::vector<std::string>& userNamePWDFailed, const std::string& defaultText,
        bool rotationWording, bool defaultSuccess) override {
        return LAPSService::passcodePolicyFailureMessage(
            text, userNames, userNamePWDFailed, defaultText, rotationWording, defaultSuccess);
    }
    void resetAckMessage() override { service_->resetAckMessage(); }

  private:
    std::shared_ptr<LAPSService> service_;
};

}  // namespace corvane::laps
