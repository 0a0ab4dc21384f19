#include "Corvane_Agent/enrollment/DeviceNameEditSheet.h"

#include "Corvane_Agent/core/Logger.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/url/Url.h"

namespace corvane {

namespace {

// The preference that holds the accepted name; it is not mirrored into the settings plist.
constexpr const char* kDeviceNameKey = "DeviceName";

}  // namespace

std::shared_ptr<EditDeviceNameViewController> EditDeviceNameViewController::create(
    Collaborators collaborators) {
    return std::shared_ptr<EditDeviceNameViewController>(
        new EditDeviceNameViewController(std::move(collaborators)));
}

EditDeviceNameViewController::EditDeviceNameViewController(Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {
    setNameBtn_.text = "Set Name";
}

void EditDeviceNameViewController::setEditDeviceNameDelegate(
    std::weak_ptr<EditDeviceNameDelegate> delegate) {
    editDeviceNameDelegate_ = std::move(delegate);
}

void EditDeviceNameViewController::setChangeObserver(ui::ChangeObserver observer) {
    observer_ = std::move(observer);
}

void EditDeviceNameViewController::changed(const char* name) {
    if (observer_) {
        observer_(name);
    }
}

void EditDeviceNameViewController::viewDidLoad() {
    DispatchQueue::main().async([weak = weak_from_this()] {
        if (const auto sheet = weak.lock()) {
            sheet->reset();
        }
    });
}

void EditDeviceNameViewController::viewWillAppear() {
    setActionEnabled(false);
    viewDidLoad();
}

void EditDeviceNameViewController::reset() {
    selectedButton_ = SetDeviceNameOptions::Manual;
    radioBtnSelected(SetDeviceNameOptions::Manual);
    deviceNameTextField_.control.text = collaborators_.state.deviceNameString();
    changed(kDeviceNameTextField);
}

void EditDeviceNameViewController::setActionEnabled(bool enabled) {
    setNameBtn_.enabled = enabled;
    setNameBtn_.colorHex =
        enabled ? std::optional<std::string>(device_name::kActionColor) : std::nullopt;
    changed(kSetNameBtn);
}

void EditDeviceNameViewController::radioBtnSelected(SetDeviceNameOptions button) {
    LOG_INFO("selected btn", rawValue(button));
    switch (button) {
        case SetDeviceNameOptions::Manual:
            setNameManually();
            setActionEnabled(!device_name::trimmed(deviceNameTextField_.control.text).empty());
            break;
        case SetDeviceNameOptions::MAC:
            setActionEnabled(true);
            setNameUsingMAC();
            break;
        case SetDeviceNameOptions::SerialNumber:
            setActionEnabled(true);
            setNameUsingSerialNumber();
            break;
    }
}

void EditDeviceNameViewController::setNameManually() {
    NameFieldState& field = deviceNameTextField_;
    field.control.text = collaborators_.state.deviceNameString();
    field.greyText = false;
    field.control.enabled = true;
    field.editable = true;
    errorMsgField_.text.clear();
    selectedButton_ = SetDeviceNameOptions::Manual;
    firstResponder_ = kDeviceNameTextField;
    changed(kDeviceNameTextField);
    changed(kErrorMsgField);
    changed(kSelectedButton);
    changed(kFirstResponder);
}

void EditDeviceNameViewController::setNameUsingMAC() {
    useDeviceValue(SetDeviceNameOptions::MAC);
}

void EditDeviceNameViewController::setNameUsingSerialNumber() {
    useDeviceValue(SetDeviceNameOptions::SerialNumber);
}

void EditDeviceNameViewController::useDeviceValue(SetDeviceNameOptions option) {
    NameFieldState& field = deviceNameTextField_;
    field.greyText = true;
    errorMsgField_.text.clear();
    selectedButton_ = option;
    field.control.text.clear();
    field.control.enabled = false;
    field.highlighted = false;
    field.editable = false;
    const auto value = option == SetDeviceNameOptions::MAC
                           ? collaborators_.sources.getWiFiMACAddress()
                           : collaborators_.sources.getSerialNumber();
    if (value) {
        field.control.text = *value;
    }
    changed(kDeviceNameTextField);
    changed(kErrorMsgField);
    changed(kSelectedButton);
}

void EditDeviceNameViewController::controlTextDidChange(std::string_view control,
                                                        const std::string& text) {
    if (control != kDeviceNameTextField) {
        setActionEnabled(false);
        return;
    }
    deviceNameTextField_.control.text = text;
    setActionEnabled(!device_name::trimmed(text).empty());
}

void EditDeviceNameViewController::setDeviceNameBtnPressed() {
    std::optional<std::string> name;
    if (selectedButton_ == SetDeviceNameOptions::Manual) {
        auto check = device_name::checkTypedName(deviceNameTextField_.control.text);
        if (check.refusal) {
            errorMsgField_.text = *check.refusal;
            changed(kErrorMsgField);
            return;
        }
        name = std::move(check.name);
    } else {
        name = selectedButton_ == SetDeviceNameOptions::MAC
                   ? collaborators_.sources.getWiFiMACAddress()
                   : collaborators_.sources.getSerialNumber();
        if (!name) {
            // A source without a value would send an empty name.
            errorMsgField_.text = device_name::kEmptyRefusal;
            changed(kErrorMsgField);
            return;
        }
    }
    setDeviceNameCaller(*name);
}

void EditDeviceNameViewController::setDeviceNameCaller(const std::string& deviceName) {
    const std::string encoded = Url::percentEncodedForQuery(deviceName);
    LOG_INFO("setDeviceNameCaller -> deviceNameEncoded is " + encoded);
    collaborators_.helper.sendDeviceNameToServer(
        encoded, false, [self = shared_from_this(), deviceName](const std::string& result) {
            self->answered(deviceName, result);
        });
    collaborators_.presenter.dismissSheet(kIdentifier);
}

void EditDeviceNameViewController::answered(const std::string& deviceName,
                                            const std::string& result) {
    const auto delegate = editDeviceNameDelegate_.lock();
    if (!result.empty()) {
        LOG_INFO("failed to set device name");
        if (delegate) {
            delegate->editDeviceNameVC(*this, "", false);
        }
        return;
    }
    collaborators_.defaults.set(kDeviceNameKey, PlistValue(deviceName));
    collaborators_.state.setDeviceNameString(deviceName);
    collaborators_.notifications.post("refresh");
    if (delegate) {
        delegate->editDeviceNameVC(*this, deviceName, true);
    }
}

void EditDeviceNameViewController::backBtnPressed() {
    collaborators_.presenter.dismissSheet(kIdentifier);
}

void EditDeviceNameViewController::editDeviceNameVC(EditDeviceNameViewController&,
                                                    const std::string& deviceName, bool) {
    LOG_INFO("Received value from EditDeviceNameViewController: " + deviceName);
}

}  // namespace corvane
