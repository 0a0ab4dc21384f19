#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Corvane_Agent/core/OptionEnums.h"

// The enrollment state that outlives the windows and sheets of one enrollment attempt: the mode
// the user chose, the alerts open in QR mode, the values kept from the last accepted QR code, the
// last device-name source and the enrollment page's address. Nothing here is persisted; a new
// process starts from the values below.
//
// Thread-safety: none. Every field is read and written on the main loop only; work that finishes
// on another thread hops to the main queue before it touches this object.
namespace corvane {

// Identifies one alert that an alert presenter put up, so it can be closed later.
using AlertId = std::uint64_t;

struct EnrollmentUiState {
    EnrollmentPromptOptions selectedEnrollmentOption = EnrollmentPromptOptions::Manual;

    // Alerts opened while in QR mode, oldest first. Return in QR mode closes them newest first.
    std::vector<AlertId> qrModeAlerts;

    // Taken from the last accepted QR code; a rejected code leaves them alone, except
    // `qrPayloadFormat`, which follows every payload whose platform was examined.
    std::string qrGroupID;
    std::string qrCodeID;
    std::string qrDeviceNameType;
    std::string qrPayloadFormat = "new";

    SetDeviceNameOptions selectedDeviceNameOption = SetDeviceNameOptions::Manual;

    // The enrollment web page the server named for this attempt.
    std::string enrollWebPageURL;

    // The process's one instance. Tests build their own and hand it to the models.
    static EnrollmentUiState& shared() {
        static EnrollmentUiState state;
        return state;
    }
};

}  // namespace corvane
