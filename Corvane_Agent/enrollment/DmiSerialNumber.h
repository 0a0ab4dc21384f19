#pragma once

#include <filesystem>
#include <string>

#include "Corvane_Agent/core/CustomerDetailsSources.h"

// The machine's serial number as the firmware reports it: "class/dmi/id/product_serial" under the
// sysfs root, trimmed. Where that file is missing, unreadable or empty, the machine-id file stands
// in; "" when neither gives a text.
//
// Immutable after construction; callable from any thread. Reads the files at every call.
namespace corvane {

// The machine's model as the firmware reports it: "class/dmi/id/product_name" under the sysfs
// root, trimmed; "" when that file is missing, unreadable or blank.
std::string dmiProductName(const std::filesystem::path& sysfsRoot);

class DmiSerialNumber : public SerialNumberSource {
  public:
    explicit DmiSerialNumber(std::filesystem::path sysfsRoot = "/sys",
                             std::filesystem::path machineIdFile = "/etc/machine-id");
    std::string getSerialNumber() const override;

  private:
    const std::filesystem::path sysfsRoot_;
    const std::filesystem::path machineIdFile_;
};

}  // namespace corvane
