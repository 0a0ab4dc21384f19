#include "Corvane_Agent/enrollment/QrEnrollmentModel.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"

namespace corvane {

namespace {

using namespace qr_enrollment;

// `text` cut after `limit` user-perceived characters, with "..." appended; unchanged when it is
// not longer than that.
std::string shortened(const std::string& text, std::size_t limit) {
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        return text;
    }
    characters->setText(unicode);
    std::int32_t cut = characters->first();
    for (std::size_t count = 0; count < limit; ++count) {
        cut = characters->next();
        if (cut == icu::BreakIterator::DONE) {
            return text;
        }
    }
    if (characters->next() == icu::BreakIterator::DONE) {
        return text;
    }
    std::string out;
    unicode.tempSubString(0, cut).toUTF8String(out);
    return out + "...";
}

using StringUtil::lowercased;

ui::ControlState confirmationLine(const std::string& label, const std::string& value,
                                  bool mayShorten) {
    ui::ControlState line;
    line.text = label + (mayShorten ? shortened(value, kPathShown) : value);
    line.toolTip = value;
    line.boldRanges = {{0, kBoldLabelLength}};
    return line;
}

}  // namespace

std::optional<Result<LuminanceImage>> loadDroppedFiles(
    const std::vector<std::filesystem::path>& files) {
    if (files.empty()) {
        return std::nullopt;
    }
    if (files.size() != 1) {
        return Result<LuminanceImage>(
            Error{kDropErrorDomain, kSeveralFiles,
                  "Only one QR code file can be uploaded at a time. Please select a single file."});
    }
    std::string extension = files.front().extension().string();
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    const auto& allowed = allowedFileTypes();
    if (std::find(allowed.begin(), allowed.end(), lowercased(extension)) == allowed.end()) {
        std::string joined;
        for (const std::string& type : allowed) {
            joined += (joined.empty() ? "" : ", ") + type;
        }
        return Result<LuminanceImage>(
            Error{kDropErrorDomain, kUnsupportedFileType,
                  "Unsupported file type. Only " + joined + " are allowed."});
    }
    std::optional<LuminanceImage> image = QrCodeReader::loadImage(files.front());
    if (!image) {
        return Result<LuminanceImage>(
            Error{kDropErrorDomain, kImageNotLoaded, "Failed to load image from file."});
    }
    return Result<LuminanceImage>(std::move(*image));
}

QrEnrollmentModel::QrEnrollmentModel(Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {
    imageView_.height = kQrAreaExpanded;
    imageView_.bordered = false;
    qrEnrollmentView_.hidden = true;
    displayQRInfoView_.hidden = true;
    uploadQRBtn_.text = kBrowseTitle;
    instructionQRData_.text = kInstruction;
    instructionQRData_.boldRanges = {{6, 7}, {27, 4}};
}

void QrEnrollmentModel::setChangeObserver(ui::ChangeObserver observer) {
    observer_ = std::move(observer);
}

const ui::ControlState* QrEnrollmentModel::control(std::string_view name) const {
    return ui::findControl(name, {
                                     {kImageView, &imageView_},
                                     {kQrEnrollmentView, &qrEnrollmentView_},
                                     {kDisplayQRInfoView, &displayQRInfoView_},
                                     {kUploadQRBtn, &uploadQRBtn_},
                                     {kUploadQRError, &uploadQRError_},
                                     {kAccoutIdQRdata, &accoutIdQRdata_},
                                     {kServerPathQRData, &serverPathQRData_},
                                     {kGroupPathQRData, &groupPathQRData_},
                                     {kInstructionQRData, &instructionQRData_},
                                 });
}

void QrEnrollmentModel::setControl(ui::ControlState& control, const char* name,
                                   ui::ControlState next) {
    ui::updateControl(control, name, std::move(next), observer_);
}

void QrEnrollmentModel::setKeyDownMonitor(bool installed) {
    if (keyDownMonitor_ == installed) {
        return;
    }
    keyDownMonitor_ = installed;
    if (observer_) {
        observer_(kKeyDownMonitor);
    }
}

void QrEnrollmentModel::selectQREnrollment() {
    setKeyDownMonitor(true);
    collaborators_.host.hideProgress();
    collaborators_.uiState.selectedEnrollmentOption = EnrollmentPromptOptions::QR;
    collaborators_.host.setManualEntryHidden(true);
    if (qrCodeAlreadySelected_ && isUploadedQRValid_) {
        showConfirmationState();
    } else {
        showUploadState();
    }
}

void QrEnrollmentModel::leaveQREnrollment() {
    setKeyDownMonitor(false);
    closeQRFilePanel();
    collaborators_.uiState.selectedEnrollmentOption = EnrollmentPromptOptions::Manual;
    auto area = imageView_;
    area.height = kQrAreaExpanded;
    setControl(imageView_, kImageView, area);
    auto info = displayQRInfoView_;
    info.hidden = true;
    setControl(displayQRInfoView_, kDisplayQRInfoView, info);
    auto upload = qrEnrollmentView_;
    upload.hidden = true;
    setControl(qrEnrollmentView_, kQrEnrollmentView, upload);
}

void QrEnrollmentModel::viewWillDisappear() {
    setKeyDownMonitor(false);
}

void QrEnrollmentModel::showUploadState() {
    showState(false);
}

void QrEnrollmentModel::showConfirmationState() {
    showState(true);
}

void QrEnrollmentModel::showState(bool confirming) {
    collaborators_.host.setProceedEnabled(confirming);
    collaborators_.host.setProceedColored(confirming);
    collaborators_.host.setCancelTitle(confirming ? "Back" : "Cancel");
    auto area = imageView_;
    area.height = confirming ? kQrAreaExpanded : kQrAreaCollapsed;
    setControl(imageView_, kImageView, area);
    auto info = displayQRInfoView_;
    info.hidden = !confirming;
    setControl(displayQRInfoView_, kDisplayQRInfoView, info);
    auto upload = qrEnrollmentView_;
    upload.hidden = confirming;
    setControl(qrEnrollmentView_, kQrEnrollmentView, upload);
}

void QrEnrollmentModel::browseQRImage() {
    if (isFileBrowsePanelOpen_) {
        collaborators_.presenter.bringFilePanelToFront();
        return;
    }
    isFileBrowsePanelOpen_ = true;
    collaborators_.host.setManualButtonEnabled(false);
    std::cout << "Panel opened" << std::endl;
    collaborators_.presenter.openFilePanel(allowedFileTypes());
}

void QrEnrollmentModel::filePanelDidEnd(const std::optional<std::filesystem::path>& file) {
    // A panel closed by a drop may still answer; that answer is stale.
    if (!isFileBrowsePanelOpen_) {
        return;
    }
    if (file) {
        if (const std::optional<LuminanceImage> image = QrCodeReader::loadImage(*file)) {
            detectQRCode(*image);
            showSelectedFileName(*file);
        } else {
            std::cout << "Failed to load image" << std::endl;
        }
    }
    isFileBrowsePanelOpen_ = false;
    collaborators_.host.setManualButtonEnabled(true);
    std::cout << "Panel closed" << std::endl;
}

void QrEnrollmentModel::closeQRFilePanel() {
    if (!isFileBrowsePanelOpen_) {
        return;
    }
    collaborators_.presenter.closeFilePanel();
    isFileBrowsePanelOpen_ = false;
    collaborators_.host.setManualButtonEnabled(true);
}

void QrEnrollmentModel::draggingEntered() {
    auto area = imageView_;
    area.bordered = true;
    setControl(imageView_, kImageView, area);
}

void QrEnrollmentModel::draggingExited() {
    auto area = imageView_;
    area.bordered = false;
    setControl(imageView_, kImageView, area);
}

bool QrEnrollmentModel::performDrop(const std::vector<std::filesystem::path>& files) {
    draggingExited();
    std::optional<Result<LuminanceImage>> dropped = loadDroppedFiles(files);
    if (!dropped) {
        return false;
    }
    const bool taken = dropped->ok();
    if (taken) {
        detectQRCode(dropped->value());
        showSelectedFileName(files.front());
    } else {
        showQRError(dropped->error().description);
    }
    closeQRFilePanel();
    collaborators_.host.bringWindowToFront();
    return taken;
}

void QrEnrollmentModel::showSelectedFileName(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    std::cout << "Selected file path: " << name << std::endl;
    auto button = uploadQRBtn_;
    button.text = shortened(name, kFileNameShown);
    setControl(uploadQRBtn_, kUploadQRBtn, button);
}

void QrEnrollmentModel::showQRError(const std::string& text) {
    collaborators_.host.setManualButtonEnabled(true);
    auto line = uploadQRError_;
    line.text = text;
    setControl(uploadQRError_, kUploadQRError, line);
}

void QrEnrollmentModel::rejectCode(const char* message) {
    isUploadedQRValid_ = false;
    showQRError(message);
}

void QrEnrollmentModel::detectQRCode(const LuminanceImage& image) {
    qrCodeAlreadySelected_ = true;
    const QrScan scan = QrCodeReader::scan(image);
    if (!scan.found) {
        std::cout << "No QR code found" << std::endl;
        rejectCode(kNotEnrollmentCode);
        return;
    }
    if (scan.message) {
        handleQRMessage(*scan.message);
    }
}

void QrEnrollmentModel::handleQRMessage(const std::string& message) {
    const auto plaintext = collaborators_.cipher.decryptQRMessage(message);
    if (!plaintext) {
        std::cout << "Decryption failed as invalid QR" << std::endl;
        rejectCode(kNotEnrollmentCode);
        return;
    }
    const std::optional<QrPayload> payload = parseQrPayload(*plaintext);
    if (!payload) {
        rejectCode(kNotEnrollmentCode);
        return;
    }
    applyQRPayload(*payload);
}

void QrEnrollmentModel::applyQRPayload(const QrPayload& payload) {
    std::cout << "QRCodeId: " << payload.qrCodeId << ", CustomerId: " << payload.customerId
              << ", ServerPath: " << payload.serverPath << ", GroupPath: " << payload.groupPath
              << ", GroupId: " << payload.groupId << ", Platform: " << payload.platform
              << ", DeviceNameType: " << payload.deviceNameType << std::endl;
    EnrollmentUiState& state = collaborators_.uiState;
    const QrPlatformCheck check = checkQrPlatform(payload);
    state.qrPayloadFormat = check.payloadFormat;
    if (!check.accepted) {
        rejectCode(kUnsupportedPlatform);
        return;
    }
    state.qrGroupID = payload.groupId;
    state.qrCodeID = payload.qrCodeId;
    state.qrDeviceNameType = payload.deviceNameType;
    auto area = imageView_;
    area.height = kQrAreaExpanded;
    setControl(imageView_, kImageView, area);

    const std::string serverPath = completeQrServerPath(payload.serverPath);
    collaborators_.host.setAccountFields(payload.customerId, serverPath);
    collaborators_.host.saveData();
    showQRConfirmation(payload.customerId, serverPath, payload.groupPath);
}

void QrEnrollmentModel::showQRConfirmation(const std::string& customerId,
                                           const std::string& serverPath,
                                           const std::string& groupPath) {
    collaborators_.host.setManualEntryHidden(true);
    setControl(accoutIdQRdata_, kAccoutIdQRdata,
               confirmationLine("Account ID   : ", customerId, false));
    setControl(serverPathQRData_, kServerPathQRData,
               confirmationLine("Server Path  : ", serverPath, true));
    setControl(groupPathQRData_, kGroupPathQRData,
               confirmationLine("Group Path   : ", groupPath, true));
    isUploadedQRValid_ = true;
    showConfirmationState();
}

void QrEnrollmentModel::proceedButtonPressed() {
    QrEnrollmentHost& host = collaborators_.host;
    host.showErrorMessage("");
    if (!host.isNetworkReachable()) {
        showPopupOnRequiredView(kNoInternet, kNoInternetDetail);
        host.enableModeButtons();
        return;
    }
    host.setProceedEnabled(false);
    host.setManualButtonEnabled(false);
    if (isFileBrowsePanelOpen_) {
        collaborators_.presenter.bringFilePanelToFront();
        return;
    }
    if (!qrCodeAlreadySelected_) {
        showQRError(kNotSelected);
        return;
    }
    if (!isUploadedQRValid_) {
        showQRError(kNotEnrollmentCode);
        return;
    }
    const EnrollmentUiState& state = collaborators_.uiState;
    const std::string& type = state.qrDeviceNameType;
    if (state.qrPayloadFormat == qr_payload::kOldFormat || type == qr_payload::kSetManually) {
        host.presentConfigureDeviceNameController();
    } else if (type == qr_payload::kUseMac) {
        // A machine without a readable value enrolls unnamed, as a system-generated name does.
        enrollWithDeviceName(collaborators_.sources.getWiFiMACAddress().value_or(""));
    } else if (type == qr_payload::kUseSerialNumber) {
        enrollWithDeviceName(collaborators_.sources.getSerialNumber().value_or(""));
    } else if (type == qr_payload::kUseSystemGenerated) {
        enrollWithDeviceName("");
    }
}

void QrEnrollmentModel::enrollWithDeviceName(const std::string& deviceName) {
    QrEnrollmentHost& host = collaborators_.host;
    if (!host.isNetworkReachable()) {
        showPopupOnRequiredView(kNoInternet, kNoInternetDetail);
        host.enableModeButtons();
        return;
    }
    host.showProgress();
    host.startEnroll(deviceName, collaborators_.uiState.qrGroupID, collaborators_.uiState.qrCodeID);
}

bool QrEnrollmentModel::cancelButton() {
    QrEnrollmentHost& host = collaborators_.host;
    host.enableModeButtons();
    if (isFileBrowsePanelOpen_) {
        collaborators_.presenter.bringFilePanelToFront();
        return true;
    }
    if (displayQRInfoView_.hidden) {
        return false;
    }
    auto error = uploadQRError_;
    error.text.clear();
    setControl(uploadQRError_, kUploadQRError, error);
    host.hideProgress();
    host.stopProfileWatch();
    host.setManualEntryHidden(true);
    showUploadState();
    qrCodeAlreadySelected_ = false;
    auto button = uploadQRBtn_;
    button.text = kBrowseTitle;
    setControl(uploadQRBtn_, kUploadQRBtn, button);
    return true;
}

void QrEnrollmentModel::showPopupOnRequiredView(const std::string& messageText,
                                                const std::string& informativeText) {
    collaborators_.host.setProceedEnabled(true);
    EnrollmentUiState& state = collaborators_.uiState;
    const bool qrMode = state.selectedEnrollmentOption == EnrollmentPromptOptions::QR;
    const AlertId alert =
        collaborators_.presenter.presentAlert(messageText, informativeText, !qrMode);
    if (qrMode) {
        state.qrModeAlerts.push_back(alert);
    }
}

void QrEnrollmentModel::alertDidEnd(AlertId alert, bool firstButton) {
    LOG_INFO(firstButton ? "OK clicked Popup" : "Alert closed Popup");
    EnrollmentUiState& state = collaborators_.uiState;
    std::erase(state.qrModeAlerts, alert);
    if (!state.qrModeAlerts.empty() &&
        state.selectedEnrollmentOption == EnrollmentPromptOptions::QR) {
        closeQRModeAlerts();
    }
}

void QrEnrollmentModel::closeQRModeAlerts() {
    std::vector<AlertId>& alerts = collaborators_.uiState.qrModeAlerts;
    // Each alert leaves the list before it is closed, so an end reported while closing finds
    // nothing more to do for it.
    while (!alerts.empty()) {
        const AlertId newest = alerts.back();
        alerts.pop_back();
        collaborators_.presenter.closeAlert(newest);
    }
}

bool QrEnrollmentModel::keyDownFromMonitor(int keyCode) {
    if (keyCode != ui::kReturnKeyCode) {
        return false;
    }
    keyDown(keyCode);
    return true;
}

void QrEnrollmentModel::keyDown(int keyCode) {
    if (keyCode != ui::kReturnKeyCode) {
        return;
    }
    const EnrollmentUiState& state = collaborators_.uiState;
    if (state.selectedEnrollmentOption != EnrollmentPromptOptions::QR) {
        return;
    }
    if (!state.qrModeAlerts.empty()) {
        closeQRModeAlerts();
        return;
    }
    if (collaborators_.host.isKeyWindow()) {
        collaborators_.host.clickProceed();
    }
}

}  // namespace corvane
