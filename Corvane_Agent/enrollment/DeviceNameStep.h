#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Corvane_Agent/enrollment/DeviceName.h"
#include "Corvane_Agent/enrollment/DeviceNameSources.h"
#include "Corvane_Agent/enrollment/EnrollmentUiState.h"
#include "platform/ui/ControlState.h"

// The device-name step of enrollment: before the enrollment request goes out, the user lets the
// system name the machine or sets the name (typed, the Wi-Fi address or the serial number).
// Enroll hands the name to the enrollment window and closes the sheet; Back closes it without.
namespace corvane {

class ConfigureDeviceNameController;

class ConfigureDeviceNameDelegate {
  public:
    virtual ~ConfigureDeviceNameDelegate() = default;
    // `deviceName` is "" for a system-generated name and after Back.
    virtual void configureDeviceNameVC(ConfigureDeviceNameController& sheet,
                                       const std::string& deviceName, bool backBtnPressed) = 0;
};

// Background colour of a source button that follows the chosen source by its identifier (one of
// the display titles of SetDeviceNameOptions), as the button itself applies it when the
// appearance changes: chosen light grey / dark grey, others white / 33-32-29.
std::string customButtonBackground(std::optional<std::string_view> identifier,
                                   SetDeviceNameOptions selected, bool darkAppearance);

// The sheet's view model. The toolkit binds the controls by name, forwards clicks, typing,
// key-downs (while the model says a key monitor is installed) and appearance changes. A radio
// button is on when its option is selectedRadioOption(); becoming first responder puts the
// insertion point after the last character. The source buttons' colorHex is their background.
//
// Thread-safety: main thread only, like the EnrollmentUiState it reads and writes.
class ConfigureDeviceNameController
    : public std::enable_shared_from_this<ConfigureDeviceNameController> {
  public:
    static constexpr const char* kIdentifier = "ConfigureDeviceNameController";

    static constexpr const char* kSetManualView = "setManualView";
    static constexpr const char* kSetManuallyRadioBtn = "setManuallyRadioBtn";
    static constexpr const char* kSetSystemGeneratedRadioBtn = "setSystemGeneratedRadioBtn";
    static constexpr const char* kDeviceNameTextField = "deviceNameTextField";
    static constexpr const char* kEnterManually = "enterManually";
    static constexpr const char* kUseMAC = "useMAC";
    static constexpr const char* kUseSerialNumber = "useSerialNumber";
    static constexpr const char* kErrorMsgField = "errorMsgField";
    static constexpr const char* kEnrollBtn = "enrollBtn";
    static constexpr const char* kSelectedRadioOption = "selectedRadioOption";
    static constexpr const char* kFirstResponder = "firstResponder";
    static constexpr const char* kKeyDownMonitor = "keyDownMonitor";

    // Heights of the manual area.
    static constexpr double kManualViewHidden = 0;
    static constexpr double kManualViewShown = 146;

    // Every reference must outlive the sheet.
    struct Collaborators {
        SheetPresenter& presenter;
        const DeviceNameSources& sources;
        EnrollmentUiState& uiState;
        // Stores `deviceNameString` of the enrollment service.
        std::function<void(const std::string&)> setDeviceNameString;
        // Whether the application's effective appearance is the dark one.
        std::function<bool()> isDarkAppearance;
    };

    // Takes the window's current mode from `uiState`.
    static std::shared_ptr<ConfigureDeviceNameController> create(Collaborators collaborators);

    void setConfigureDeviceNameDelegate(std::weak_ptr<ConfigureDeviceNameDelegate> delegate);
    void setChangeObserver(ui::ChangeObserver observer);

    const ui::ControlState& setManualView() const { return setManualView_; }
    const ui::ControlState& setManuallyRadioBtn() const { return setManuallyRadioBtn_; }
    const ui::ControlState& setSystemGeneratedRadioBtn() const {
        return setSystemGeneratedRadioBtn_;
    }
    const NameFieldState& deviceNameTextField() const { return deviceNameTextField_; }
    const ui::ControlState& enterManually() const { return enterManually_; }
    const ui::ControlState& useMAC() const { return useMAC_; }
    const ui::ControlState& useSerialNumber() const { return useSerialNumber_; }
    const ui::ControlState& errorMsgField() const { return errorMsgField_; }
    const ui::ControlState& enrollBtn() const { return enrollBtn_; }
    ConfigureDeviceNameRadioOptions selectedRadioOption() const { return selectedRadioOption_; }
    const std::string& firstResponder() const { return firstResponder_; }
    // The sheet wants key-downs (installed while it is shown).
    bool hasKeyDownMonitor() const { return keyDownMonitor_; }

    // Life cycle. Loading and appearing queue the starting choice on the main queue.
    void viewDidLoad();
    void viewWillAppear();
    void viewWillDisappear();

    // "selectedRadioBtn:".
    void selectedRadioBtn(ConfigureDeviceNameRadioOptions sender);
    // "enterManuallyPressed:", "useMACAddressPressed:", "useSerialNumberPressed:".
    void enterManuallyPressed();
    void useMACAddressPressed();
    void useSerialNumberPressed();
    // "controlTextDidChange:": `text` is the control's text after the change.
    void controlTextDidChange(std::string_view control, const std::string& text);
    // "enrollBtnPressed:".
    void enrollBtnPressed();
    // "backBtnPressed:".
    void backBtnPressed();
    // A key-down from the monitor; `sheetIsKeyWindow`: the application's key window shows this
    // sheet. Return clicks Enroll while it is enabled.
    void keyDown(int keyCode, bool sheetIsKeyWindow);
    // The effective appearance changed: the source buttons restyle themselves.
    void viewDidChangeEffectiveAppearance();

  private:
    explicit ConfigureDeviceNameController(Collaborators collaborators);

    void applyNamingDefaults();
    void startManualNaming();
    void useDeviceValue(SetDeviceNameOptions option);
    void colourSourceButtons(SetDeviceNameOptions chosen);
    void setEnrollEnabled(bool enabled);
    void changed(const char* name);

    Collaborators collaborators_;
    std::weak_ptr<ConfigureDeviceNameDelegate> delegate_;
    ui::ChangeObserver observer_;

    ui::ControlState setManualView_;
    ui::ControlState setManuallyRadioBtn_;
    ui::ControlState setSystemGeneratedRadioBtn_;
    NameFieldState deviceNameTextField_;
    ui::ControlState enterManually_;
    ui::ControlState useMAC_;
    ui::ControlState useSerialNumber_;
    ui::ControlState errorMsgField_;
    ui::ControlState enrollBtn_;
    bool keyDownMonitor_ = false;
    ConfigureDeviceNameRadioOptions selectedRadioOption_ = ConfigureDeviceNameRadioOptions::System;
    EnrollmentPromptOptions enrollmentMethod_;
    std::string firstResponder_;
};

}  // namespace corvane
