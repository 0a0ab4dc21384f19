#include "Corvane_Agent/enrollment/EnrollmentWindow.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <iostream>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/DeviceName.h"
#include "Corvane_Agent/enrollment/EnrollmentAnswers.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/url/Url.h"
#include "shared/Utf8.h"

namespace corvane {

namespace {

using namespace enrollment_window;

constexpr const char* kDismissEnrollVC = "dismissEnrollVC";

// One optional sign, then digits only, within the signed 64-bit range.
bool isWholeDecimal(std::string_view text) {
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const std::string number = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    return error == std::errc() && end == number.data() + number.size();
}

using StringUtil::lowercased;

// Every "http://" (in any letter case) becomes "https://".
std::string upgradedToHttps(const std::string& text) {
    static constexpr std::string_view kPlain = "http://";
    std::string out;
    std::size_t at = 0;
    const std::string lower = lowercased(text);
    for (std::size_t found = lower.find(kPlain); found != std::string::npos;
         found = lower.find(kPlain, at)) {
        out.append(text, at, found - at);
        out += "https://";
        at = found + kPlain.size();
    }
    out.append(text, at, std::string::npos);
    return out;
}

}  // namespace

// What the QR model needs of the window around it; every call arrives on the main thread.
class EnrollViewController::Host : public QrEnrollmentHost {
  public:
    explicit Host(EnrollViewController& window) : w_(window) {}

    void setProceedEnabled(bool enabled) override { w_.setProceed(enabled); }
    void setProceedColored(bool colored) override {
        auto next = w_.mainProceedBtn_;
        next.colorHex = colored ? std::optional<std::string>(kProceedColor) : std::nullopt;
        next.bordered = true;
        w_.setControl(w_.mainProceedBtn_, kMainProceedBtn, next);
    }
    void clickProceed() override { w_.clickProceed(); }
    void setCancelTitle(const std::string& title) override {
        auto next = w_.mainCancelBtn_;
        next.text = title;
        w_.setControl(w_.mainCancelBtn_, kMainCancelBtn, next);
    }
    void setManualButtonEnabled(bool enabled) override {
        w_.setModeButtons(enabled, w_.qrCodeEnrollmentBtn_.enabled);
    }
    void enableModeButtons() override { w_.setModeButtons(true, true); }
    void setManualEntryHidden(bool hidden) override {
        auto next = w_.manualEnrollmentView_;
        next.hidden = hidden;
        w_.setControl(w_.manualEnrollmentView_, kManualEnrollmentView, next);
    }
    void showProgress() override {
        w_.setProgressShown(true);
        w_.setErrorLine("");
    }
    void hideProgress() override { w_.setProgressShown(false); }
    void showErrorMessage(const std::string& text) override { w_.showErrorMessageNow(text); }
    void stopProfileWatch() override {
        if (w_.collaborators_.request.profileWatch) {
            w_.collaborators_.request.profileWatch->stop();
        }
    }
    void bringWindowToFront() override { w_.collaborators_.presenter.bringWindowToFront(); }
    bool isKeyWindow() const override { return w_.collaborators_.presenter.isKeyWindow(); }
    bool isNetworkReachable() const override { return w_.isNetworkReachable(); }
    void setAccountFields(const std::string& customerID, const std::string& domain) override {
        w_.customerID_ = customerID;
        w_.Domain_ = domain;
        w_.setFieldText(w_.customerIDTextfield_, kCustomerIDTextfield, customerID);
        w_.setFieldText(w_.serverPathTextfield_, kServerPathTextfield, domain);
    }
    void saveData() override {
        corvane::saveData({w_.customerID_, w_.Domain_, w_.vendorid_},
                          w_.collaborators_.request.deviceTokenNeedsSending);
    }
    void presentConfigureDeviceNameController() override {
        w_.presentConfigureDeviceNameController();
    }
    void startEnroll(const std::string& deviceName, const std::string& groupID,
                     const std::string& qrID) override {
        w_.startEnroll(deviceName, groupID, qrID);
    }

  private:
    EnrollViewController& w_;
};

std::shared_ptr<EnrollViewController> EnrollViewController::create(Collaborators collaborators) {
    return std::shared_ptr<EnrollViewController>(
        new EnrollViewController(std::move(collaborators)));
}

EnrollViewController::EnrollViewController(Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {
    auto& c = collaborators_;
    c.request.uiState = &c.uiState;
    if (!c.request.workspace) {
        c.request.workspace = Workspace::shared();
    }
    if (!c.request.deviceTokenNeedsSending) {
        c.request.deviceTokenNeedsSending = [] {
            EnrollmentService::shared().setIsDeviceTokenSendToServer(false);
        };
    }
    if (!c.session) {
        c.session = http::Session::shared();
    }
    if (!c.reachability) {
        c.reachability = reachability::systemTargetFactory({.watchRouteEvents = false});
    }
    if (!c.storedServerPath) {
        c.storedServerPath = [] { return Utility::getValue(EncryptedSettingKey::serverPath); };
    }
    if (!c.setDeviceNameString) {
        c.setDeviceNameString = [](const std::string& name) {
            EnrollmentService::shared().setDeviceNameString(name);
        };
    }
    if (!c.qrCipher) {
        c.qrCipher = QrPayloadCipher::fromAgentConfig();
    }

    progressIndicator_.hidden = true;
    sineUp_.text = kSignUpText;
    APNSMessageView_.hidden = true;
    manualEnrollmentBtn_.text = "Manual";
    qrCodeEnrollmentBtn_.text = "QR Code";
    mainProceedBtn_.text = "Proceed";
    mainProceedBtn_.enabled = false;
    mainCancelBtn_.text = "Cancel";

    host_ = std::make_unique<Host>(*this);
    qr_ = std::make_unique<QrEnrollmentModel>(
        QrEnrollmentModel::Collaborators{c.presenter, *host_, c.uiState, *c.sources, *c.qrCipher});
}

EnrollViewController::~EnrollViewController() {
    for (const ObserverToken token : observerTokens_) {
        collaborators_.notifications->removeObserver(token);
    }
}

void EnrollViewController::setChangeObserver(ui::ChangeObserver observer) {
    observer_ = observer;
    qr_->setChangeObserver(std::move(observer));
}

const ui::ControlState* EnrollViewController::control(std::string_view name) const {
    const ui::ControlState* own =
        ui::findControl(name, {
                                  {kProgressIndicator, &progressIndicator_},
                                  {kErrorMessegeLable, &errorMessegeLable_},
                                  {kSineUp, &sineUp_},
                                  {kAPNSMessageView, &APNSMessageView_},
                                  {kCustomerIDTextfield, &customerIDTextfield_},
                                  {kServerPathTextfield, &serverPathTextfield_},
                                  {kManualEnrollmentBtn, &manualEnrollmentBtn_},
                                  {kQrCodeEnrollmentBtn, &qrCodeEnrollmentBtn_},
                                  {kManualEnrollmentView, &manualEnrollmentView_},
                                  {kMainProceedBtn, &mainProceedBtn_},
                                  {kMainCancelBtn, &mainCancelBtn_},
                              });
    return own != nullptr ? own : qr_->control(name);
}

void EnrollViewController::onMain(std::function<void(EnrollViewController&)> work) {
    DispatchQueue::main().async(
        [self = shared_from_this(), work = std::move(work)] { work(*self); });
}

void EnrollViewController::setControl(ui::ControlState& control, const char* name,
                                      ui::ControlState next) {
    ui::updateControl(control, name, std::move(next), observer_);
}

void EnrollViewController::setFieldText(ui::ControlState& field, const char* name,
                                        const std::string& text) {
    auto next = field;
    next.text = text;
    setControl(field, name, next);
}

void EnrollViewController::setFirstResponder(const char* name) {
    if (firstResponder_ == name) {
        return;
    }
    firstResponder_ = name;
    if (observer_) {
        observer_(kFirstResponder);
    }
}

void EnrollViewController::setProceed(bool enabled, std::optional<bool> colored) {
    auto next = mainProceedBtn_;
    next.enabled = enabled;
    if (colored) {
        next.colorHex = *colored ? std::optional<std::string>(kProceedColor) : std::nullopt;
    }
    setControl(mainProceedBtn_, kMainProceedBtn, next);
}

void EnrollViewController::setModeButtons(bool manualEnabled, bool qrEnabled) {
    auto manual = manualEnrollmentBtn_;
    manual.enabled = manualEnabled;
    setControl(manualEnrollmentBtn_, kManualEnrollmentBtn, manual);
    auto qr = qrCodeEnrollmentBtn_;
    qr.enabled = qrEnabled;
    setControl(qrCodeEnrollmentBtn_, kQrCodeEnrollmentBtn, qr);
}

void EnrollViewController::setErrorLine(const std::string& text) {
    setFieldText(errorMessegeLable_, kErrorMessegeLable, text);
}

void EnrollViewController::setProgressShown(bool shown) {
    auto next = progressIndicator_;
    next.hidden = !shown;
    setControl(progressIndicator_, kProgressIndicator, next);
}

void EnrollViewController::showErrorMessageNow(const std::string& text) {
    if (!text.empty()) {
        setProceed(true);
        setModeButtons(manualEnrollmentBtn_.enabled, true);
    }
    setErrorLine(text);
}

void EnrollViewController::applyProceedRule() {
    const bool complete = !device_name::trimmed(customerIDTextfield_.text).empty() &&
                          !device_name::trimmed(serverPathTextfield_.text).empty();
    setProceed(complete, complete);
}

void EnrollViewController::refreshServerPath() {
    Domain_ = collaborators_.storedServerPath();
    setFieldText(serverPathTextfield_, kServerPathTextfield, Domain_);
}

bool EnrollViewController::isNetworkReachable() const {
    const auto target = collaborators_.reachability();
    if (!target) {
        return false;
    }
    const auto flags = target.value()->getFlags();
    return flags && (*flags & reachability::kReachable) != 0 &&
           (*flags & reachability::kConnectionRequired) == 0;
}

void EnrollViewController::observeNotifications() {
    using Handler = void (*)(EnrollViewController&);
    const std::pair<const char*, Handler> handlers[] = {
        {kDismissEnrollVC,
         [](EnrollViewController& w) {
             if (w.collaborators_.presenter.isWindowShown()) {
                 w.setProgressShown(false);
                 w.collaborators_.presenter.dismissWindow();
             }
         }},
        {WebViewEnroll::kCrossButtonNotification,
         [](EnrollViewController& w) {
             if (!w.serverPathTextfield_.text.empty()) {
                 w.setProceed(true);
             }
             w.setProgressShown(false);
         }},
        {WebViewEnroll::kFailedNotification,
         [](EnrollViewController& w) {
             w.qr_->showPopupOnRequiredView(kEnrollmentFailedTitle, kEnrollmentFailedDetail);
             w.setModeButtons(true, true);
         }},
    };
    for (const auto& [name, handler] : handlers) {
        observerTokens_.push_back(collaborators_.notifications->addObserver(
            name, nullptr, [weak = weak_from_this(), handler = handler](const Notification&) {
                if (const auto self = weak.lock()) {
                    self->onMain(handler);
                }
            }));
    }
}

void EnrollViewController::viewDidLoad() {
    collaborators_.uiState.selectedEnrollmentOption = EnrollmentPromptOptions::Manual;
    onMain([](EnrollViewController& w) { w.radioBtnSelected(EnrollmentPromptOptions::Manual); });
    refreshServerPath();
    vendorid_ = collaborators_.sources->getSerialNumber().value_or("");
    setErrorLine("");
    observeNotifications();
}

void EnrollViewController::viewWillAppear() {
    setProceed(false, false);
    setErrorLine("");
    refreshServerPath();
    LOG_INFO("Server path: " + Domain_);
    setModeButtons(true, true);
}

void EnrollViewController::viewDidAppear() {
    if (collaborators_.uiState.selectedEnrollmentOption == EnrollmentPromptOptions::Manual) {
        onMain([](EnrollViewController& w) { w.setFirstResponder(kCustomerIDTextfield); });
    }
}

void EnrollViewController::viewWillDisappear() {
    qr_->viewWillDisappear();
}

void EnrollViewController::radioBtnSelected(EnrollmentPromptOptions sender) {
    if (sender == EnrollmentPromptOptions::Manual) {
        selectManualEnrollment();
    } else {
        selectQREnrollment();
    }
}

void EnrollViewController::selectManualEnrollment() {
    qr_->leaveQREnrollment();
    applyProceedRule();
    setProgressShown(false);
    auto proceed = mainProceedBtn_;
    proceed.bordered = true;
    setControl(mainProceedBtn_, kMainProceedBtn, proceed);
    host_->setCancelTitle("Cancel");
    auto manual = manualEnrollmentBtn_;
    manual.bordered = true;
    setControl(manualEnrollmentBtn_, kManualEnrollmentBtn, manual);
    auto qr = qrCodeEnrollmentBtn_;
    qr.bordered = false;
    setControl(qrCodeEnrollmentBtn_, kQrCodeEnrollmentBtn, qr);
    host_->setManualEntryHidden(false);
    onMain([](EnrollViewController& w) {
        if (!w.customerIDTextfield_.hidden && w.customerIDTextfield_.enabled) {
            w.setFirstResponder(kCustomerIDTextfield);
        }
    });
}

void EnrollViewController::selectQREnrollment() {
    qr_->selectQREnrollment();
    auto qr = qrCodeEnrollmentBtn_;
    qr.bordered = true;
    setControl(qrCodeEnrollmentBtn_, kQrCodeEnrollmentBtn, qr);
    auto manual = manualEnrollmentBtn_;
    manual.bordered = false;
    setControl(manualEnrollmentBtn_, kManualEnrollmentBtn, manual);
}

void EnrollViewController::proceedButtonPressed() {
    if (collaborators_.uiState.selectedEnrollmentOption == EnrollmentPromptOptions::QR) {
        qr_->proceedButtonPressed();
        return;
    }
    setErrorLine("");
    if (!isNetworkReachable()) {
        qr_->showPopupOnRequiredView(qr_enrollment::kNoInternet, qr_enrollment::kNoInternetDetail);
        setModeButtons(true, true);
        return;
    }
    setProceed(false);
    setModeButtons(manualEnrollmentBtn_.enabled, false);
    if (const auto message = validateFields()) {
        showErrorMessageNow(*message);
    } else {
        presentConfigureDeviceNameController();
    }
}

void EnrollViewController::clickProceed() {
    if (mainProceedBtn_.enabled) {
        proceedButtonPressed();
    }
}

void EnrollViewController::cancelButton() {
    if (qr_->cancelButton()) {
        return;
    }
    setProgressShown(false);
    host_->stopProfileWatch();
    collaborators_.presenter.dismissWindow();
}

void EnrollViewController::controlTextDidChange(std::string_view control, const std::string& text) {
    if (control == kCustomerIDTextfield) {
        setFieldText(customerIDTextfield_, kCustomerIDTextfield, text);
    } else if (control == kServerPathTextfield) {
        setFieldText(serverPathTextfield_, kServerPathTextfield, text);
    } else {
        return;
    }
    if (collaborators_.uiState.selectedEnrollmentOption == EnrollmentPromptOptions::Manual) {
        applyProceedRule();
    }
}

bool EnrollViewController::doCommandBySelector(std::string_view control,
                                               std::string_view selector) {
    if (selector != kInsertNewline) {
        return false;
    }
    if (control == kCustomerIDTextfield) {
        std::cout << "First EndEditing text field is active" << std::endl;
        setFirstResponder(device_name::trimmed(customerIDTextfield_.text).empty()
                              ? kCustomerIDTextfield
                              : kServerPathTextfield);
    } else if (control == kServerPathTextfield) {
        std::cout << "Second EndEditing text field is active" << std::endl;
        handleReturnKey();
    }
    return true;
}

void EnrollViewController::handleReturnKey() {
    if (device_name::trimmed(customerIDTextfield_.text).empty()) {
        setFirstResponder(kCustomerIDTextfield);
    } else if (device_name::trimmed(serverPathTextfield_.text).empty()) {
        setFirstResponder(kServerPathTextfield);
    } else {
        clickProceed();
    }
}

void EnrollViewController::keyDown(int keyCode) {
    qr_->keyDown(keyCode);
}

bool EnrollViewController::keyDownFromMonitor(int keyCode) {
    return qr_->keyDownFromMonitor(keyCode);
}

void EnrollViewController::handleGesture() {
    if (const auto page = Url::parse(collaborators_.signUpPageURL)) {
        collaborators_.request.workspace->openURL(*page);
    }
}

void EnrollViewController::ContinueButtonAPNSView() {
    if (const auto page = Url::parse(collaborators_.apnsHelpPageURL)) {
        collaborators_.request.workspace->openURL(*page);
    }
    cancelButtonAPNSView();
}

void EnrollViewController::cancelButtonAPNSView() {
    auto notice = APNSMessageView_;
    notice.hidden = true;
    setControl(APNSMessageView_, kAPNSMessageView, notice);
    collaborators_.presenter.dismissSheet(kApnsMessageIdentifier);
}

std::optional<std::string> EnrollViewController::validateFields() {
    customerID_ = device_name::trimmed(customerIDTextfield_.text);
    typedServerPath_ = device_name::trimmed(serverPathTextfield_.text);
    normalizeServerPath();
    Domain_ = serverPathTextfield_.text;
    if (customerID_.empty() && Domain_.empty()) {
        return kBothMissing;
    }
    const std::string serverPath = device_name::trimmed(Domain_);
    if (serverPath.empty()) {
        return kServerPathMissing;
    }
    const auto address = Url::parse(serverPath);
    if (!address || !address->isAbsolute() || address->host().empty()) {
        return kBothMissing;
    }
    if (!isWholeDecimal(customerID_)) {
        return kInvalidAccountID;
    }
    return std::nullopt;
}

void EnrollViewController::normalizeServerPath() {
    std::string text = serverPathTextfield_.text;
    const std::string trimmedText = device_name::trimmed(text);
    if (trimmedText.empty()) {
        return;
    }
    if (const auto address = Url::parse(trimmedText)) {
        if (!address->isAbsolute()) {
            text = "https://" + trimmedText;
        } else if (lowercased(address->scheme()) == "http") {
            text = upgradedToHttps(text);
        }
    }
    if (text.ends_with('/')) {
        text.pop_back();
    }
    setFieldText(serverPathTextfield_, kServerPathTextfield, text);
}

void EnrollViewController::presentConfigureDeviceNameController() {
    host_->showProgress();
    detailValidation([self = shared_from_this()](std::optional<std::string> answer) {
        self->onMain([answer = std::move(answer)](EnrollViewController& w) {
            w.routeValidationAnswer(answer);
        });
    });
}

void EnrollViewController::detailValidation(
    std::function<void(std::optional<std::string>)> completion) {
    if (!utf8::isValid(Domain_) || !utf8::isValid(customerID_)) {
        LOG_INFO("detailValidation stringURLStringEncoded");
        LOG_INFO("Error in URL Encoding");
        hideProgress();
        completion("Error in URL Encoding");
        return;
    }
    const std::string address = Url::percentEncodedForQuery(Domain_) +
                                "/enroll?id=" + Url::percentEncodedForQueryValue(customerID_) +
                                "&a=validate";
    const auto parsed = Url::parse(address);
    if (!parsed || !parsed->isAbsolute()) {
        LOG_INFO("detailValidation Unknown Error");
        hideProgress();
        completion("Unknown Error");
        return;
    }
    LOG_INFO("detailValidation=> validate serverpath and customer id");
    http::Request request;
    request.url = address;
    collaborators_.session->dataTask(
        std::move(request), [self = shared_from_this(), server = Domain_, typed = typedServerPath_,
                             completion = std::move(completion)](http::DataResult result) {
            if (result.error || !result.data) {
                self->hideProgress();
                // A server that cannot be reached ends the validation with its own alert: the
                // typed account and path may well be right.
                if (const auto failure =
                        result.error ? connectionFailureOf(*result.error) : std::nullopt) {
                    showConnectionFailure(self, *failure, server, typed);
                    return;
                }
                completion(result.error ? handleURLError(*result.error)
                                        : std::string(kInvalidAccountOrServerPath));
                return;
            }
            const std::string& text = *result.data;
            if (!utf8::isValid(text)) {
                self->hideProgress();
                completion("Unknown Error");
                return;
            }
            LOG_INFO("responseString in detailValidation = " + text);
            self->hideProgress();
            completion(containsEnrollmentFailure(text) ? std::optional<std::string>(text)
                                                       : std::nullopt);
        });
}

void EnrollViewController::routeValidationAnswer(const std::optional<std::string>& answer) {
    if (answer && containsEnrollmentFailure(*answer)) {
        if (const auto serverPath = Url::parse(serverPathTextfield_.text)) {
            handleResponse(shared_from_this(), answer, serverPath->absoluteString());
        } else {
            hideProgress();
            showEnrollmentFailure(std::string(kInvalidAccountOrServerPath));
            LOG_INFO("server path is nil");
        }
        return;
    }
    auto& presenter = collaborators_.presenter;
    if (!presenter.isWindowShown()) {
        return;
    }
    const auto sheet = ConfigureDeviceNameController::create(
        {presenter, *collaborators_.sources, collaborators_.uiState,
         collaborators_.setDeviceNameString,
         [&presenter] { return presenter.isDarkAppearance(); }});
    sheet->setConfigureDeviceNameDelegate(weak_from_this());
    if (!presenter.presentSheet(ConfigureDeviceNameController::kIdentifier, sheet)) {
        LOG_INFO("ConfigureDeviceNameController stoyboard instantiation failed");
    }
}

void EnrollViewController::configureDeviceNameVC(ConfigureDeviceNameController&,
                                                 const std::string& deviceName,
                                                 bool backBtnPressed) {
    if (backBtnPressed) {
        LOG_INFO("Cancel btn pressed on ConfigureDeviceNameController.");
        onMain([](EnrollViewController& w) {
            w.setModeButtons(true, true);
            w.setProceed(true);
        });
        return;
    }
    LOG_INFO("Received value from ConfigureDeviceNameController: " + deviceName);
    enrollWithDeviceName(deviceName);
}

void EnrollViewController::enrollWithDeviceName(const std::string& deviceName) {
    if (collaborators_.uiState.selectedEnrollmentOption == EnrollmentPromptOptions::QR) {
        qr_->enrollWithDeviceName(deviceName);
        return;
    }
    if (!isNetworkReachable()) {
        qr_->showPopupOnRequiredView(qr_enrollment::kNoInternet, qr_enrollment::kNoInternetDetail);
        setModeButtons(true, true);
        return;
    }
    host_->showProgress();
    startEnroll(deviceName, "", "");
}

void EnrollViewController::startEnroll(const std::string& deviceName, const std::string& groupID,
                                       const std::string& qrID) {
    EnrollmentRequest::Collaborators request = collaborators_.request;
    request.display = shared_from_this();
    EnrollmentRequest(std::move(request))
        .startEnroll({customerID_, Domain_, vendorid_}, deviceName, groupID, qrID);
}

void EnrollViewController::showProgress() {
    onMain([](EnrollViewController& w) { w.host_->showProgress(); });
}

void EnrollViewController::hideProgress() {
    onMain([](EnrollViewController& w) { w.setProgressShown(false); });
}

void EnrollViewController::showErrorMessage(const std::string& text) {
    onMain([text](EnrollViewController& w) { w.showErrorMessageNow(text); });
}

void EnrollViewController::showEnrollmentFailure(const std::string& text) {
    onMain([text](EnrollViewController& w) {
        w.setProgressShown(false);
        w.setModeButtons(true, true);
        if (w.collaborators_.uiState.selectedEnrollmentOption == EnrollmentPromptOptions::QR) {
            w.qr_->showPopupOnRequiredView(text, "");
        } else {
            w.showErrorMessageNow(text);
        }
    });
}

void EnrollViewController::showPopupOnRequiredView(const std::string& messageText,
                                                   const std::string& informativeText) {
    onMain([messageText, informativeText](EnrollViewController& w) {
        w.qr_->showPopupOnRequiredView(messageText, informativeText);
    });
}

void EnrollViewController::enableModeButtons() {
    onMain([](EnrollViewController& w) { w.setModeButtons(true, true); });
}

void EnrollViewController::showQRError(const std::string& text) {
    onMain([text](EnrollViewController& w) { w.qr_->showQRError(text); });
}

void EnrollViewController::showAPNSMessageView() {
    auto& presenter = collaborators_.presenter;
    if (!APNSMessageView_.hidden || !presenter.isWindowShown()) {
        return;
    }
    setErrorLine("");
    setModeButtons(true, true);
    auto notice = APNSMessageView_;
    notice.hidden = false;
    setControl(APNSMessageView_, kAPNSMessageView, notice);
    presenter.presentSheet(kApnsMessageIdentifier, std::monostate{});
}

void EnrollViewController::presentWebViewEnroll() {
    auto& c = collaborators_;
    // The downloaded profile goes into the machine's record of profiles.
    const auto sheet = WebViewEnroll::create(
        {c.presenter, c.uiState, *c.notifications, nullptr, c.webDownloadConfiguration});
    c.presenter.presentSheet(WebViewEnroll::kIdentifier, sheet);
}

}  // namespace corvane
