#pragma once

#include <optional>
#include <string>

// What the customer-details restore needs from neighbouring services: the platform serial number
// (inventory), the installed enrolment profile (application shell) and the enrolment type held by
// the enrolment service. Implementations answer on the caller's thread.
namespace corvane {

class SerialNumberSource {
  public:
    virtual ~SerialNumberSource() = default;
    // The platform serial number; "" when it cannot be read.
    virtual std::string getSerialNumber() const = 0;
};

// The server address and account ID that the installed MDM enrolment profile names.
struct EnrollmentProfileDetails {
    std::string serverAddress;
    std::string accountId;

    bool operator==(const EnrollmentProfileDetails&) const = default;
};

class EnrollmentProfileSource {
  public:
    virtual ~EnrollmentProfileSource() = default;
    // Nothing when no enrolment profile is installed or its server address cannot be split.
    virtual std::optional<EnrollmentProfileDetails> getEnrollmentProfileDetails() const = 0;
};

class EnrollmentTypeHolder {
  public:
    virtual ~EnrollmentTypeHolder() = default;
    // How the device was enrolled; nothing when it is not (or no longer) enrolled.
    virtual void setEnrollmentType(std::optional<int> type) = 0;
};

}  // namespace corvane
