#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "Corvane_Agent/jobs/JobModels.h"
#include "Corvane_Agent/jobs/LAPSUser.h"
#include "Corvane_Agent/password_rotation/DailyScheduler.h"
#include "Corvane_Agent/password_rotation/LAPSAccountOperations.h"
#include "Corvane_Agent/password_rotation/LAPSConfig.h"
#include "Corvane_Agent/password_rotation/LAPSHelper.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

// The password-rotation service: the managed list, the rotation trigger, the acknowledgement
// texts of a password job, the password change of one managed account and the report to the
// server.
//
// A password change survives a killed process: the new password is stored as the account's
// pending password before the account is changed, and the next change of that account first
// asks the directory which of the two the account has.
//
// Thread-safety: any member from any thread. One mutex (mutex_) guards the acknowledgement texts,
// the trigger, the managed list and every field of its records; it is never held while calling
// out. Completions run on the threads of the store, of the account operations' replies and of
// the main queue.
namespace corvane::laps {

struct LAPSEnvironment {
    using PostCompletion = std::function<void(Result<std::string>)>;

    std::shared_ptr<LAPSHelper> store;
    std::shared_ptr<LAPSAccountOperations> accounts;
    const Clock* clock = nullptr;
    DispatchQueue* mainQueue = nullptr;
    // A device-service request (MDMService::post in the agent).
    std::function<void(const std::string& endpoint, const std::string& body,
                       const std::string& sourceFunction, PostCompletion completion)>
        post;
    // The identity settings; "" is no value.
    std::function<std::string(EncryptedSettingKey)> settings;
    // A new password of the length and complexity, none when it cannot be made.
    std::function<std::optional<std::string>(std::int64_t, JLAPSModel::PasswordComplexityModel)>
        generatePassword;
    // The zone of the report's dates ("" the environment's).
    std::string timeZoneId;
};

class LAPSService {
  public:
    using Completion = std::function<void(bool, const std::string&)>;

    static constexpr const char* kPasswordHint = "Password changed by Corvane";
    static constexpr const char* kGenerationFailed = "Failed to generate new password";

    explicit LAPSService(LAPSEnvironment environment);
    LAPSService(const LAPSService&) = delete;
    LAPSService& operator=(const LAPSService&) = delete;

    std::string message() const;
    void setMessage(const std::string& message);
    std::vector<std::string> deletedUserNames() const;
    std::vector<std::string> userNames() const;
    std::vector<std::string> userNamePWDFailed() const;
    void resetAckMessage();

    LAPSConfig& config() { return config_; }
    const LAPSEnvironment& environment() const { return environment_; }
    // The record's fields as one consistent copy.
    LAPSUser snapshot(const LAPSUser& user) const;

    // A new password of the policy's length and complexity for the account.
    void rotatePassword(const std::shared_ptr<LAPSUser>& user, std::int64_t passwordLength,
                        JLAPSModel::PasswordComplexityModel passwordComplexity,
                        Completion completion);
    // The script with the stored password, the service account when that fails or there is none.
    void changePassword(const std::shared_ptr<LAPSUser>& user, const std::string& newPassword,
                        const std::string& passwordHint, bool fromRotate, Completion completion);
    void changePasswordUsingServiceAc(const std::shared_ptr<LAPSUser>& user,
                                      const std::string& newPassword, bool fromRotate,
                                      Completion completion);

    // Posts the report; (true, the reply) once the server answered 2xx.
    void updateServerAboutChanges(LAPSStatusModel status, const std::string& lapsData,
                                  Completion completion);

  private:
    // Makes the account's pending password its stored one when the account has it, drops it
    // otherwise, then runs `next`; completes (false, "Update failed") when the store fails.
    void settlePendingPassword(const std::shared_ptr<LAPSUser>& user, Completion completion,
                               std::function<void()> next);
    void changeSettledPassword(const std::shared_ptr<LAPSUser>& user,
                               const std::string& newPassword, const std::string& passwordHint,
                               bool fromRotate, Completion completion);
    void applyChange(LAPSUser& user, const std::string& newPassword);

    const LAPSEnvironment environment_;
    mutable std::mutex mutex_;
    std::string message_;                                       // guarded by mutex_
    std::vector<std::string> deletedUserNames_;                 // guarded by mutex_
    std::vector<std::string> userNames_;                        // guarded by mutex_
    std::vector<std::string> userNamePWDFailed_;                // guarded by mutex_
    std::shared_ptr<DailyScheduler::Scheduler> lapsScheduler_;  // guarded by mutex_
    LAPSConfig config_;                                         // its list guarded by mutex_
};

}  // namespace corvane::laps
