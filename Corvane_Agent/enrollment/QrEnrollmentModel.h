#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane_Agent/enrollment/DeviceNameSources.h"
#include "Corvane_Agent/enrollment/EnrollmentUiState.h"
#include "Corvane_Agent/enrollment/QrCodeReader.h"
#include "Corvane_Agent/enrollment/QrPayload.h"
#include "Corvane_Agent/enrollment/QrPayloadCipher.h"
#include "platform/base/Result.h"
#include "platform/ui/ControlState.h"

// QR mode of the enrollment window: the user chooses or drops an image of an enrollment QR code,
// the agent reads and checks the code, shows what it will enroll with, and Proceed enrolls with
// the code's account, server, group and QR ID, naming the device by the code's rule.
namespace corvane {

namespace qr_enrollment {

inline constexpr double kQrAreaExpanded = 200;
inline constexpr double kQrAreaCollapsed = 140;
// Longest file name shown whole on the upload button, and longest path shown whole in the
// confirmation; longer ones are cut to that many characters + "...".
inline constexpr std::size_t kFileNameShown = 20;
inline constexpr std::size_t kPathShown = 30;
inline constexpr std::size_t kBoldLabelLength = 13;

inline constexpr const char* kBrowseTitle = "Browse QR Code ...";
inline constexpr const char* kNotEnrollmentCode =
    "Invalid QR code: Uploaded image is not an enrollment QR code";
inline constexpr const char* kUnsupportedPlatform = "Invalid QR code: Unsupported platform.";
inline constexpr const char* kNotSelected = "QR code not selected";
inline constexpr const char* kInstruction =
    "Click Proceed to enroll or Back to re-upload the QR Code.";
inline constexpr const char* kNoInternet = "Unable to connect to the internet.";
inline constexpr const char* kNoInternetDetail =
    "Your device is currently unable to establish an internet connection. Kindly verify Network "
    "Settings and try again.";

// Error domain and codes of a refused drop; the description is the message shown.
inline constexpr const char* kDropErrorDomain = "QRCodeDropImageView";
inline constexpr int kUnsupportedFileType = 1;
inline constexpr int kImageNotLoaded = 2;
inline constexpr int kSeveralFiles = 3;

inline const std::vector<std::string>& allowedFileTypes() {
    static const std::vector<std::string> types = {"jpg", "jpeg", "png"};
    return types;
}

}  // namespace qr_enrollment

// The image loaded from one dropped file, or the drop's error (domain kDropErrorDomain). An empty
// list (nothing the drop could read as files) is refused without an error: none.
std::optional<Result<LuminanceImage>> loadDroppedFiles(
    const std::vector<std::filesystem::path>& files);

// What the toolkit layer shows for QR mode beyond controls: the file panel and the alerts. (The
// key-down monitor is a property of the model that the toolkit follows.) Main thread only.
class QrEnrollmentPresenter {
  public:
    virtual ~QrEnrollmentPresenter() = default;

    // A free-standing panel choosing one file (no folders) of these types; its answer comes back
    // through QrEnrollmentModel::filePanelDidEnd.
    virtual void openFilePanel(const std::vector<std::string>& allowedFileTypes) = 0;
    virtual void bringFilePanelToFront() = 0;
    // Orders the panel out; no answer is expected any more.
    virtual void closeFilePanel() = 0;

    // A warning alert with one "OK" button, as a sheet on the window (application-modal when the
    // window is not shown); Return answers it only when `okTakesReturn`. Its end comes back
    // through QrEnrollmentModel::alertDidEnd.
    virtual AlertId presentAlert(const std::string& messageText, const std::string& informativeText,
                                 bool okTakesReturn) = 0;
    virtual void closeAlert(AlertId alert) = 0;
};

// What QR mode needs from the enrollment window around it, which owns the shared controls
// (Proceed, Cancel/Back, the mode buttons, the Manual entry area and its fields) and the road
// after QR mode (validation, device-name step, enrollment request). Main thread only.
class QrEnrollmentHost {
  public:
    virtual ~QrEnrollmentHost() = default;

    virtual void setProceedEnabled(bool enabled) = 0;
    // The "ed4041" bezel colour, or none.
    virtual void setProceedColored(bool colored) = 0;
    // Like a click: nothing when Proceed is disabled.
    virtual void clickProceed() = 0;
    virtual void setCancelTitle(const std::string& title) = 0;
    virtual void setManualButtonEnabled(bool enabled) = 0;
    virtual void enableModeButtons() = 0;
    virtual void setManualEntryHidden(bool hidden) = 0;
    virtual void showProgress() = 0;
    virtual void hideProgress() = 0;
    // The Manual error line; "" clears it.
    virtual void showErrorMessage(const std::string& text) = 0;
    // Stops the shell's 5-second enrollment-profile watch.
    virtual void stopProfileWatch() = 0;
    virtual void bringWindowToFront() = 0;
    // The application's key window is the enrollment window.
    virtual bool isKeyWindow() const = 0;
    // Reachability of 0.0.0.0: reachable and no connection required.
    virtual bool isNetworkReachable() const = 0;

    // The account ID and server path of an accepted code become the window's `customerID` and
    // `Domain` and fill both fields; saveData() then stores them as identity settings.
    virtual void setAccountFields(const std::string& customerID, const std::string& domain) = 0;
    virtual void saveData() = 0;

    // The validation request, then the device-name step, whose answer goes to the window.
    virtual void presentConfigureDeviceNameController() = 0;
    // The enrollment request.
    virtual void startEnroll(const std::string& deviceName, const std::string& groupID,
                             const std::string& qrID) = 0;
};

// The view model of QR mode. The toolkit binds the controls by name and forwards the upload
// button and image clicks, drags and drops on the image area, the file panel's answer, the end of
// an alert and key-downs (Return through the monitor while hasKeyDownMonitor()). The window calls
// selectQREnrollment()/leaveQREnrollment() on mode changes and forwards Proceed, Cancel/Back and
// showPopupOnRequiredView while in QR mode.
//
// Thread-safety: main thread only, like the EnrollmentUiState it reads and writes.
class QrEnrollmentModel {
  public:
    // Control names, as passed to the change observer.
    static constexpr const char* kImageView = "imageView";  // drop area; height 200 or 140
    static constexpr const char* kQrEnrollmentView = "qrEnrollmentView";
    static constexpr const char* kDisplayQRInfoView = "displayQRInfoView";
    static constexpr const char* kUploadQRBtn = "uploadQRBtn";
    static constexpr const char* kUploadQRError = "uploadQRError";
    static constexpr const char* kAccoutIdQRdata = "accoutIdQRdata";
    static constexpr const char* kServerPathQRData = "serverPathQRData";
    static constexpr const char* kGroupPathQRData = "groupPathQRData";
    static constexpr const char* kInstructionQRData = "instructionQRData";
    static constexpr const char* kKeyDownMonitor = "keyDownMonitor";

    // Every reference must outlive the model.
    struct Collaborators {
        QrEnrollmentPresenter& presenter;
        QrEnrollmentHost& host;
        EnrollmentUiState& uiState;
        const DeviceNameSources& sources;
        QrPayloadCipher cipher;
    };

    explicit QrEnrollmentModel(Collaborators collaborators);

    void setChangeObserver(ui::ChangeObserver observer);

    // nullptr for an unknown name.
    const ui::ControlState* control(std::string_view name) const;
    const ui::ControlState& imageView() const { return imageView_; }
    const ui::ControlState& qrEnrollmentView() const { return qrEnrollmentView_; }
    const ui::ControlState& displayQRInfoView() const { return displayQRInfoView_; }
    const ui::ControlState& uploadQRBtn() const { return uploadQRBtn_; }
    const ui::ControlState& uploadQRError() const { return uploadQRError_; }
    const ui::ControlState& accoutIdQRdata() const { return accoutIdQRdata_; }
    const ui::ControlState& serverPathQRData() const { return serverPathQRData_; }
    const ui::ControlState& groupPathQRData() const { return groupPathQRData_; }
    const ui::ControlState& instructionQRData() const { return instructionQRData_; }
    bool hasKeyDownMonitor() const { return keyDownMonitor_; }
    bool isFileBrowsePanelOpen() const { return isFileBrowsePanelOpen_; }
    bool qrCodeAlreadySelected() const { return qrCodeAlreadySelected_; }
    bool isUploadedQRValid() const { return isUploadedQRValid_; }

    // Mode changes. Entering shows the confirmation again while an accepted code is kept.
    void selectQREnrollment();
    void leaveQREnrollment();
    void viewWillDisappear();

    // "imagepressed:" and "uploadQRClicked:": opens the file panel or brings it to the front.
    void browseQRImage();
    // The panel's answer: the chosen file, none when the user cancelled.
    void filePanelDidEnd(const std::optional<std::filesystem::path>& file);

    // Drag feedback on the image area and the drop itself; true when the drop was taken.
    void draggingEntered();
    void draggingExited();
    bool performDrop(const std::vector<std::filesystem::path>& files);

    // Proceed in QR mode.
    void proceedButtonPressed();
    // Cancel/Back in QR mode; false when the window should close itself (neither the panel was
    // open nor the confirmation shown).
    bool cancelButton();
    // Enrolls with the QR code's group and QR ID, after the network check.
    void enrollWithDeviceName(const std::string& deviceName);

    // The window's warning alert: in QR mode Return does not answer it but closes every alert
    // open, newest first; in Manual mode "OK" takes Return.
    void showPopupOnRequiredView(const std::string& messageText,
                                 const std::string& informativeText);
    void alertDidEnd(AlertId alert, bool firstButton);

    // A key-down. From the monitor, Return is swallowed (true) and every other key passes on.
    bool keyDownFromMonitor(int keyCode);
    void keyDown(int keyCode);

    void showQRError(const std::string& text);

  private:
    void setControl(ui::ControlState& control, const char* name, ui::ControlState next);
    void setKeyDownMonitor(bool installed);
    void closeQRFilePanel();
    void closeQRModeAlerts();
    void detectQRCode(const LuminanceImage& image);
    void handleQRMessage(const std::string& message);
    void applyQRPayload(const QrPayload& payload);
    void showQRConfirmation(const std::string& customerId, const std::string& serverPath,
                            const std::string& groupPath);
    void showSelectedFileName(const std::filesystem::path& file);
    void showUploadState();
    void showConfirmationState();
    // The upload area with Cancel, or the read code's details with Proceed and Back.
    void showState(bool confirming);
    void rejectCode(const char* message);

    Collaborators collaborators_;
    ui::ChangeObserver observer_;

    ui::ControlState imageView_;
    ui::ControlState qrEnrollmentView_;
    ui::ControlState displayQRInfoView_;
    ui::ControlState uploadQRBtn_;
    ui::ControlState uploadQRError_;
    ui::ControlState accoutIdQRdata_;
    ui::ControlState serverPathQRData_;
    ui::ControlState groupPathQRData_;
    ui::ControlState instructionQRData_;
    bool keyDownMonitor_ = false;
    bool isFileBrowsePanelOpen_ = false;
    bool qrCodeAlreadySelected_ = false;
    bool isUploadedQRValid_ = false;
};

}  // namespace corvane
