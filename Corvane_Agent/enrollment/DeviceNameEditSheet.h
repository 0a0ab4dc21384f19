#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Corvane_Agent/enrollment/DeviceName.h"
#include "Corvane_Agent/enrollment/DeviceNameHelper.h"
#include "Corvane_Agent/enrollment/DeviceNameSources.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/ControlState.h"

// The rename sheet that the Settings tab opens for an enrolled machine: the user types a name or
// takes the Wi-Fi address or the serial number, and the name goes to the server. The sheet is
// dismissed as soon as the name is handed over; the server's answer reaches the delegate later.
namespace corvane {

class EditDeviceNameViewController;

class EditDeviceNameDelegate {
  public:
    virtual ~EditDeviceNameDelegate() = default;
    // `settingNamePassed`: the server accepted `deviceName` (which is then "" when it did not).
    virtual void editDeviceNameVC(EditDeviceNameViewController& sheet,
                                  const std::string& deviceName, bool settingNamePassed) = 0;
};

// The sheet's view model. The toolkit binds the controls below by name, reports typing with
// controlTextDidChange() and forwards clicks to the actions; a radio button is on when its option
// is selectedButton(). Becoming first responder puts the insertion point after the last
// character.
//
// Thread-safety: everything runs on the main thread except the server's answer, which stores
// "DeviceName", posts "refresh" and calls the delegate on the reply's thread; it touches no
// control.
class EditDeviceNameViewController
    : public EditDeviceNameDelegate,
      public std::enable_shared_from_this<EditDeviceNameViewController> {
  public:
    static constexpr const char* kIdentifier = "EditDeviceNameViewController";

    // Control names, as the change observer reports them.
    static constexpr const char* kDeviceNameTextField = "deviceNameTextField";
    static constexpr const char* kSetNameManuallyBtn = "setNameManuallyBtn";
    static constexpr const char* kSetNameUsingMACBtn = "setNameUsingMACBtn";
    static constexpr const char* kSetNameUsingSerialNumberBtn = "setNameUsingSerialNumberBtn";
    static constexpr const char* kErrorMsgField = "errorMsgField";
    static constexpr const char* kSetNameBtn = "setNameBtn";
    static constexpr const char* kSelectedButton = "selectedButton";
    static constexpr const char* kFirstResponder = "firstResponder";

    // Every reference must outlive the sheet and the server's answer.
    struct Collaborators {
        SheetPresenter& presenter;
        const DeviceNameSources& sources;
        DeviceNameHelper& helper;
        DeviceNameState state;
        NotificationCenter& notifications;
        UserDefaults& defaults;
    };

    static std::shared_ptr<EditDeviceNameViewController> create(Collaborators collaborators);

    void setEditDeviceNameDelegate(std::weak_ptr<EditDeviceNameDelegate> delegate);
    void setChangeObserver(ui::ChangeObserver observer);

    const NameFieldState& deviceNameTextField() const { return deviceNameTextField_; }
    const ui::ControlState& setNameManuallyBtn() const { return setNameManuallyBtn_; }
    const ui::ControlState& setNameUsingMACBtn() const { return setNameUsingMACBtn_; }
    const ui::ControlState& setNameUsingSerialNumberBtn() const {
        return setNameUsingSerialNumberBtn_;
    }
    const ui::ControlState& errorMsgField() const { return errorMsgField_; }
    const ui::ControlState& setNameBtn() const { return setNameBtn_; }
    SetDeviceNameOptions selectedButton() const { return selectedButton_; }
    const std::string& firstResponder() const { return firstResponder_; }

    // Life cycle: each queues a reset of the sheet on the main queue; appearing first disables
    // the set-name button.
    void viewDidLoad();
    void viewWillAppear();

    // "radioBtnSelected:", with the option of the radio button clicked.
    void radioBtnSelected(SetDeviceNameOptions button);
    // "controlTextDidChange:": `text` is the control's text after the change.
    void controlTextDidChange(std::string_view control, const std::string& text);
    // "setDeviceNameBtnPressed:".
    void setDeviceNameBtnPressed();
    // "backBtnPressed:".
    void backBtnPressed();

    void setNameManually();
    void setNameUsingMAC();
    void setNameUsingSerialNumber();
    // Percent-encodes the name for the request, sends it and dismisses the sheet at once.
    void setDeviceNameCaller(const std::string& deviceName);

    // The sheet's own delegate answer only logs.
    void editDeviceNameVC(EditDeviceNameViewController& sheet, const std::string& deviceName,
                          bool settingNamePassed) override;

  private:
    explicit EditDeviceNameViewController(Collaborators collaborators);

    void reset();
    void useDeviceValue(SetDeviceNameOptions option);
    void setActionEnabled(bool enabled);
    void changed(const char* name);
    void answered(const std::string& deviceName, const std::string& result);

    Collaborators collaborators_;
    std::weak_ptr<EditDeviceNameDelegate> editDeviceNameDelegate_;
    ui::ChangeObserver observer_;

    NameFieldState deviceNameTextField_;
    ui::ControlState setNameManuallyBtn_;
    ui::ControlState setNameUsingMACBtn_;
    ui::ControlState setNameUsingSerialNumberBtn_;
    ui::ControlState errorMsgField_;
    ui::ControlState setNameBtn_;
    SetDeviceNameOptions selectedButton_ = SetDeviceNameOptions::Manual;
    std::string firstResponder_;
};

}  // namespace corvane
