#include "Corvane_Agent/enrollment/DeviceNameStep.h"

#include <cstdio>

#include "Corvane_Agent/core/Logger.h"
#include "platform/dispatch/DispatchQueue.h"

namespace corvane {

namespace {

// Source-button backgrounds, as six-digit hexadecimal RGB.
constexpr const char* kWhite = "ffffff";
constexpr const char* kLightGrey = "aaaaaa";      // the system's light grey (2/3 white)
constexpr const char* kDarkGrey = "555555";       // the system's dark grey (1/3 white)
constexpr const char* kDarkChosen = "565655";     // 86/86/85
constexpr const char* kDarkNotChosen = "21201d";  // 33/32/29

constexpr const char* kSetManually = "SetManually";
constexpr const char* kNewPayload = "new";

}  // namespace

std::string customButtonBackground(std::optional<std::string_view> identifier,
                                   SetDeviceNameOptions selected, bool darkAppearance) {
    if (identifier && *identifier == displayTitle(selected)) {
        return darkAppearance ? kDarkGrey : kLightGrey;
    }
    return darkAppearance ? kDarkNotChosen : kWhite;
}

std::shared_ptr<ConfigureDeviceNameController> ConfigureDeviceNameController::create(
    Collaborators collaborators) {
    return std::shared_ptr<ConfigureDeviceNameController>(
        new ConfigureDeviceNameController(std::move(collaborators)));
}

ConfigureDeviceNameController::ConfigureDeviceNameController(Collaborators collaborators)
    : collaborators_(std::move(collaborators)),
      enrollmentMethod_(collaborators_.uiState.selectedEnrollmentOption) {
    enterManually_.text = displayTitle(SetDeviceNameOptions::Manual);
    useMAC_.text = displayTitle(SetDeviceNameOptions::MAC);
    useSerialNumber_.text = displayTitle(SetDeviceNameOptions::SerialNumber);
    enrollBtn_.text = "Enroll";
}

void ConfigureDeviceNameController::setConfigureDeviceNameDelegate(
    std::weak_ptr<ConfigureDeviceNameDelegate> delegate) {
    delegate_ = std::move(delegate);
}

void ConfigureDeviceNameController::setChangeObserver(ui::ChangeObserver observer) {
    observer_ = std::move(observer);
}

void ConfigureDeviceNameController::changed(const char* name) {
    if (observer_) {
        observer_(name);
    }
}

void ConfigureDeviceNameController::viewDidLoad() {
    setManualView_.height = kManualViewHidden;
    changed(kSetManualView);
    applyNamingDefaults();
}

void ConfigureDeviceNameController::viewWillAppear() {
    keyDownMonitor_ = true;
    changed(kKeyDownMonitor);
    setEnrollEnabled(false);
    applyNamingDefaults();
}

void ConfigureDeviceNameController::viewWillDisappear() {
    keyDownMonitor_ = false;
    changed(kKeyDownMonitor);
}

void ConfigureDeviceNameController::applyNamingDefaults() {
    DispatchQueue::main().async([weak = weak_from_this()] {
        const auto sheet = weak.lock();
        if (!sheet) {
            return;
        }
        const EnrollmentUiState& ui = sheet->collaborators_.uiState;
        if (sheet->enrollmentMethod_ == EnrollmentPromptOptions::QR &&
            ui.qrDeviceNameType == kSetManually && ui.qrPayloadFormat == kNewPayload) {
            sheet->selectedRadioOption_ = ConfigureDeviceNameRadioOptions::Manual;
            sheet->selectedRadioBtn(ConfigureDeviceNameRadioOptions::Manual);
            sheet->setSystemGeneratedRadioBtn_.enabled = false;
            sheet->changed(kSetSystemGeneratedRadioBtn);
            sheet->enterManuallyPressed();
            sheet->useMAC_.enabled = false;
            sheet->useSerialNumber_.enabled = false;
            sheet->changed(kUseMAC);
            sheet->changed(kUseSerialNumber);
        } else {
            sheet->selectedRadioOption_ = ConfigureDeviceNameRadioOptions::System;
            sheet->selectedRadioBtn(ConfigureDeviceNameRadioOptions::System);
        }
    });
}

void ConfigureDeviceNameController::setEnrollEnabled(bool enabled) {
    enrollBtn_.enabled = enabled;
    enrollBtn_.colorHex =
        enabled ? std::optional<std::string>(device_name::kActionColor) : std::nullopt;
    changed(kEnrollBtn);
}

void ConfigureDeviceNameController::selectedRadioBtn(ConfigureDeviceNameRadioOptions sender) {
    if (sender == ConfigureDeviceNameRadioOptions::Manual) {
        selectedRadioOption_ = ConfigureDeviceNameRadioOptions::Manual;
        startManualNaming();
        setManualView_.height = kManualViewShown;
        setManualView_.hidden = false;
        setManuallyRadioBtn_.bordered = true;
        setSystemGeneratedRadioBtn_.bordered = false;
    } else {
        setEnrollEnabled(true);
        selectedRadioOption_ = ConfigureDeviceNameRadioOptions::System;
        setManualView_.height = kManualViewHidden;
        setManualView_.hidden = true;
        setManuallyRadioBtn_.bordered = false;
        setSystemGeneratedRadioBtn_.bordered = true;
    }
    changed(kSelectedRadioOption);
    changed(kSetManualView);
    changed(kSetManuallyRadioBtn);
    changed(kSetSystemGeneratedRadioBtn);
}

void ConfigureDeviceNameController::enterManuallyPressed() {
    startManualNaming();
}

// What choosing a typed name does, by the radio or by its source button.
void ConfigureDeviceNameController::startManualNaming() {
    EnrollmentUiState& ui = collaborators_.uiState;
    NameFieldState& field = deviceNameTextField_;
    if (ui.selectedDeviceNameOption != SetDeviceNameOptions::Manual) {
        // The field still shows a device value.
        field.control.text.clear();
        errorMsgField_.text.clear();
        changed(kErrorMsgField);
    }
    setEnrollEnabled(!device_name::trimmed(field.control.text).empty());
    ui.selectedDeviceNameOption = SetDeviceNameOptions::Manual;
    field.greyText = false;
    field.editable = true;
    field.highlighted = false;
    field.control.enabled = true;
    firstResponder_ = kDeviceNameTextField;
    changed(kDeviceNameTextField);
    changed(kFirstResponder);
    colourSourceButtons(SetDeviceNameOptions::Manual);
}

void ConfigureDeviceNameController::useMACAddressPressed() {
    useDeviceValue(SetDeviceNameOptions::MAC);
}

void ConfigureDeviceNameController::useSerialNumberPressed() {
    useDeviceValue(SetDeviceNameOptions::SerialNumber);
}

void ConfigureDeviceNameController::useDeviceValue(SetDeviceNameOptions option) {
    setEnrollEnabled(true);
    collaborators_.uiState.selectedDeviceNameOption = option;
    errorMsgField_.text.clear();
    changed(kErrorMsgField);
    NameFieldState& field = deviceNameTextField_;
    field.editable = false;
    field.highlighted = false;
    field.control.enabled = false;
    field.greyText = true;
    const auto value = option == SetDeviceNameOptions::MAC
                           ? collaborators_.sources.getWiFiMACAddress()
                           : collaborators_.sources.getSerialNumber();
    if (value) {
        field.control.text = *value;
        colourSourceButtons(option);
    }
    changed(kDeviceNameTextField);
}

void ConfigureDeviceNameController::colourSourceButtons(SetDeviceNameOptions chosen) {
    const bool dark = collaborators_.isDarkAppearance && collaborators_.isDarkAppearance();
    const auto colour = [&](SetDeviceNameOptions option) {
        if (option == chosen) {
            return dark ? kDarkChosen : kLightGrey;
        }
        return dark ? kDarkNotChosen : kWhite;
    };
    enterManually_.colorHex = colour(SetDeviceNameOptions::Manual);
    useMAC_.colorHex = colour(SetDeviceNameOptions::MAC);
    useSerialNumber_.colorHex = colour(SetDeviceNameOptions::SerialNumber);
    changed(kEnterManually);
    changed(kUseMAC);
    changed(kUseSerialNumber);
}

void ConfigureDeviceNameController::viewDidChangeEffectiveAppearance() {
    LOG_INFO("Appearance change detected");
    const bool dark = collaborators_.isDarkAppearance && collaborators_.isDarkAppearance();
    const SetDeviceNameOptions selected = collaborators_.uiState.selectedDeviceNameOption;
    enterManually_.colorHex = customButtonBackground(enterManually_.text, selected, dark);
    useMAC_.colorHex = customButtonBackground(useMAC_.text, selected, dark);
    useSerialNumber_.colorHex = customButtonBackground(useSerialNumber_.text, selected, dark);
    changed(kEnterManually);
    changed(kUseMAC);
    changed(kUseSerialNumber);
}

void ConfigureDeviceNameController::controlTextDidChange(std::string_view control,
                                                         const std::string& text) {
    if (control != kDeviceNameTextField) {
        setEnrollEnabled(false);
        return;
    }
    deviceNameTextField_.control.text = text;
    setEnrollEnabled(!device_name::trimmed(text).empty());
}

void ConfigureDeviceNameController::enrollBtnPressed() {
    const auto delegate = delegate_.lock();
    if (selectedRadioOption_ == ConfigureDeviceNameRadioOptions::Manual) {
        auto check = device_name::checkTypedName(deviceNameTextField_.control.text);
        if (check.refusal) {
            errorMsgField_.text = *check.refusal;
            changed(kErrorMsgField);
            return;
        }
        collaborators_.setDeviceNameString(check.name);
        LOG_INFO("=>> setting AppDelegate.deviceNameString to " + check.name);
        if (delegate) {
            delegate->configureDeviceNameVC(*this, check.name, false);
        }
    } else {
        if (const auto host = collaborators_.sources.localizedHostName()) {
            collaborators_.setDeviceNameString(*host);
            LOG_INFO("=>> setting deviceNameString to " + *host);
        }
        if (delegate) {
            delegate->configureDeviceNameVC(*this, "", false);
        }
    }
    collaborators_.presenter.dismissSheet(kIdentifier);
}

void ConfigureDeviceNameController::backBtnPressed() {
    if (const auto delegate = delegate_.lock()) {
        delegate->configureDeviceNameVC(*this, "", true);
    }
    collaborators_.presenter.dismissSheet(kIdentifier);
}

void ConfigureDeviceNameController::keyDown(int keyCode, bool sheetIsKeyWindow) {
    if (keyCode != ui::kReturnKeyCode || !sheetIsKeyWindow) {
        return;
    }
    std::printf("Enter got pressed\n");
    std::fflush(stdout);
    if (enrollBtn_.enabled) {
        enrollBtnPressed();
    }
}

}  // namespace corvane
