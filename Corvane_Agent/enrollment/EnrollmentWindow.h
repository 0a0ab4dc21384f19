#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Corvane_Agent/enrollment/DeviceNameSources.h"
#include "Corvane_Agent/enrollment/DeviceNameStep.h"
#include "Corvane_Agent/enrollment/EnrollmentDisplay.h"
#include "Corvane_Agent/enrollment/EnrollmentRequest.h"
#include "Corvane_Agent/enrollment/EnrollmentUiState.h"
#include "Corvane_Agent/enrollment/QrEnrollmentModel.h"
#include "Corvane_Agent/enrollment/QrPayloadCipher.h"
#include "Corvane_Agent/enrollment/WebEnrollSheet.h"
#include "platform/http/HttpSession.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/reachability/NetworkReachability.h"
#include "platform/ui/ControlState.h"

// The enrollment window of a machine that is not enrolled. In Manual mode the user types an
// account ID and a server path; in QR mode the embedded QR model reads them from a code. Proceed
// checks the network, validates the account with the server, lets the user name the device and
// sends the enrollment request, whose answers come back through this window's display.
namespace corvane {

namespace enrollment_window {

inline constexpr const char* kIdentifier = "enrollVC";
inline constexpr const char* kApnsMessageIdentifier = "ApnsMessageViewController";

inline constexpr const char* kProceedColor = "ed4041";

inline constexpr const char* kSignUpText = "Don't have an account? Sign-up now";
inline constexpr ui::TextRange kSignUpLink{23, 11};

inline constexpr const char* kBothMissing = "Please enter a valid Account ID and Server Path.";
inline constexpr const char* kServerPathMissing = "Please enter a Server Path.";
inline constexpr const char* kInvalidAccountID = "Please enter a valid Account ID.";

inline constexpr const char* kEnrollmentFailedTitle = "Enrollment Failed";
inline constexpr const char* kEnrollmentFailedDetail = "Something went wrong. Please try again.";

}  // namespace enrollment_window

// A sheet's view model handed to the toolkit with the sheet's identifier; the push-certificate
// notice has none.
using EnrollmentSheetModel =
    std::variant<std::monostate, std::shared_ptr<ConfigureDeviceNameController>,
                 std::shared_ptr<WebViewEnroll>>;

// What the window needs of the toolkit layer beyond its controls: the QR file panel and the
// alerts (QrEnrollmentPresenter), its sheets by identifier, and the window itself. Main thread
// only.
class EnrollmentWindowPresenter : public QrEnrollmentPresenter, public SheetPresenter {
  public:
    // Shows a sheet of the window ("ConfigureDeviceNameController", "WebViewEnroll" or the
    // push-certificate notice); false when it cannot be made, which shows nothing.
    virtual bool presentSheet(std::string_view identifier, const EnrollmentSheetModel& model) = 0;
    // The window's view is loaded and in a window.
    virtual bool isWindowShown() const = 0;
    // The application's key window is this window.
    virtual bool isKeyWindow() const = 0;
    // Makes the window key and in front and activates the application.
    virtual void bringWindowToFront() = 0;
    // The window's controller dismisses itself.
    virtual void dismissWindow() = 0;
    virtual bool isDarkAppearance() const = 0;
};

// The window's view model. The toolkit binds the controls by name, reports typing, the Return
// command of the text fields and key-downs, and forwards clicks; the file panel's answer, drags
// and drops on the QR image area and the end of every alert go to qr(). The first responder is
// named by its control.
//
// Thread-safety: everything runs on the main thread except the display operations, which may be
// called from any thread and do their work on the main queue. Validation replies arrive on the
// session's queue and reach the controls only through those operations. The window is kept
// alive by the requests and queued work that refer to it.
class EnrollViewController : public EnrollmentDisplay,
                             public ConfigureDeviceNameDelegate,
                             public std::enable_shared_from_this<EnrollViewController> {
  public:
    static constexpr const char* kProgressIndicator = "progressIndicator";
    static constexpr const char* kErrorMessegeLable = "errorMessegeLable";
    static constexpr const char* kSineUp = "sineUp";
    static constexpr const char* kAPNSMessageView = "APNSMessageView";
    static constexpr const char* kCustomerIDTextfield = "customerIDTextfield";
    static constexpr const char* kServerPathTextfield = "serverPathTextfield";
    static constexpr const char* kManualEnrollmentBtn = "manualEnrollmentBtn";
    static constexpr const char* kQrCodeEnrollmentBtn = "qrCodeEnrollmentBtn";
    static constexpr const char* kManualEnrollmentView = "manualEnrollmentView";
    static constexpr const char* kMainProceedBtn = "mainProceedBtn";
    static constexpr const char* kMainCancelBtn = "mainCancelBtn";
    static constexpr const char* kFirstResponder = "firstResponder";

    // The Return command of a text field.
    static constexpr const char* kInsertNewline = "insertNewline:";

    struct Collaborators {
        // Must outlive the window and its sheets.
        EnrollmentWindowPresenter& presenter;
        // Main thread only; must outlive the window.
        EnrollmentUiState& uiState;
        // Required: the device-name sources and the vendor ID (the serial number).
        std::shared_ptr<const DeviceNameSources> sources;
        // The enrollment request's collaborators; the window is their display. Its workspace
        // also opens the sign-up and help pages.
        EnrollmentRequest::Collaborators request;
        // The validation request; none: http::Session::shared().
        std::shared_ptr<http::Session> session;
        // The reachability of 0.0.0.0; none: the system's routes.
        reachability::TargetFactory reachability;
        NotificationCenter* notifications = &NotificationCenter::shared();
        // The stored server path; none: Utility::getValue (the default address when none).
        std::function<std::string()> storedServerPath{};
        // Stores `deviceNameString` of the enrollment service; none: EnrollmentService's.
        std::function<void(const std::string&)> setDeviceNameString;
        // The QR payload cipher; none: keyed from the agent configuration.
        std::optional<QrPayloadCipher> qrCipher{};
        // The profile download of the enrollment web page.
        http::SessionConfiguration webDownloadConfiguration{};
        // The management console's sign-up page and the help page on the push certificate.
        std::string signUpPageURL;
        std::string apnsHelpPageURL;
    };

    static std::shared_ptr<EnrollViewController> create(Collaborators collaborators);
    ~EnrollViewController() override;
    EnrollViewController(const EnrollViewController&) = delete;
    EnrollViewController& operator=(const EnrollViewController&) = delete;

    // Also observes the QR model's controls.
    void setChangeObserver(ui::ChangeObserver observer);

    // nullptr for an unknown name; the QR model's controls included.
    const ui::ControlState* control(std::string_view name) const;
    const ui::ControlState& progressIndicator() const { return progressIndicator_; }
    const ui::ControlState& errorMessegeLable() const { return errorMessegeLable_; }
    const ui::ControlState& sineUp() const { return sineUp_; }
    const ui::ControlState& APNSMessageView() const { return APNSMessageView_; }
    const ui::ControlState& customerIDTextfield() const { return customerIDTextfield_; }
    const ui::ControlState& serverPathTextfield() const { return serverPathTextfield_; }
    const ui::ControlState& manualEnrollmentBtn() const { return manualEnrollmentBtn_; }
    const ui::ControlState& qrCodeEnrollmentBtn() const { return qrCodeEnrollmentBtn_; }
    const ui::ControlState& manualEnrollmentView() const { return manualEnrollmentView_; }
    const ui::ControlState& mainProceedBtn() const { return mainProceedBtn_; }
    const ui::ControlState& mainCancelBtn() const { return mainCancelBtn_; }
    const std::string& firstResponder() const { return firstResponder_; }
    // The sign-up line's link covers kSignUpLink.
    const std::string& signUpPageURL() const { return collaborators_.signUpPageURL; }
    QrEnrollmentModel& qr() { return *qr_; }
    const QrEnrollmentModel& qr() const { return *qr_; }

    const std::string& customerID() const { return customerID_; }
    const std::string& Domain() const { return Domain_; }
    const std::string& vendorid() const { return vendorid_; }

    // Life cycle.
    void viewDidLoad();
    void viewWillAppear();
    void viewDidAppear();
    void viewWillDisappear();

    // "radioBtnSelected:", with the mode of the button clicked.
    void radioBtnSelected(EnrollmentPromptOptions sender);
    void selectManualEnrollment();
    void selectQREnrollment();
    // "proceedButtonPressed:", and a click on Proceed (nothing while it is disabled).
    void proceedButtonPressed();
    void clickProceed();
    // "cancelButton:".
    void cancelButton();
    // "controlTextDidChange:": `text` is the field's text after the change.
    void controlTextDidChange(std::string_view control, const std::string& text);
    // "control:textView:doCommandBySelector:"; true when the command was handled.
    bool doCommandBySelector(std::string_view control, std::string_view selector);
    // "keyDown:", and the QR-mode monitor (true: the event is swallowed).
    void keyDown(int keyCode);
    bool keyDownFromMonitor(int keyCode);
    // A click on the sign-up line.
    void handleGesture();
    // Continue and Cancel of the push-certificate notice.
    void ContinueButtonAPNSView();
    void cancelButtonAPNSView();

    // One message for the typed account, or none when it may be validated with the server.
    std::optional<std::string> validateFields();
    // Gives a typed server path a scheme (https), upgrades http, drops one trailing "/".
    void normalizeServerPath();
    // The validation request; its answer opens the device-name step or shows the failure.
    void presentConfigureDeviceNameController();
    // The network check, the busy indicator, then the enrollment request.
    void enrollWithDeviceName(const std::string& deviceName);
    void startEnroll(const std::string& deviceName, const std::string& groupID,
                     const std::string& qrID);

    // EnrollmentDisplay.
    void showProgress() override;
    void hideProgress() override;
    void showErrorMessage(const std::string& text) override;
    void showEnrollmentFailure(const std::string& text) override;
    void showPopupOnRequiredView(const std::string& messageText,
                                 const std::string& informativeText) override;
    void enableModeButtons() override;
    void showAPNSMessageView() override;
    void presentWebViewEnroll() override;
    // The QR error line; enables the Manual mode button. Any thread.
    void showQRError(const std::string& text);

    // The device-name step's answer.
    void configureDeviceNameVC(ConfigureDeviceNameController& sheet, const std::string& deviceName,
                               bool backBtnPressed) override;

  private:
    class Host;

    explicit EnrollViewController(Collaborators collaborators);

    void onMain(std::function<void(EnrollViewController&)> work);
    void setControl(ui::ControlState& control, const char* name, ui::ControlState next);
    void setFieldText(ui::ControlState& field, const char* name, const std::string& text);
    void setFirstResponder(const char* name);
    void setProceed(bool enabled, std::optional<bool> colored = std::nullopt);
    void setModeButtons(bool manualEnabled, bool qrEnabled);
    void setErrorLine(const std::string& text);
    void setProgressShown(bool shown);
    // showErrorMessage() on the main thread, at once.
    void showErrorMessageNow(const std::string& text);
    void applyProceedRule();
    void refreshServerPath();
    bool isNetworkReachable() const;
    void handleReturnKey();
    // Asks the server to validate the typed account and path; `completion` gets its answer. A
    // server that cannot be reached is shown here and the completion is not called.
    void detailValidation(std::function<void(std::optional<std::string>)> completion);
    void routeValidationAnswer(const std::optional<std::string>& answer);
    void observeNotifications();

    Collaborators collaborators_;
    std::unique_ptr<Host> host_;
    std::unique_ptr<QrEnrollmentModel> qr_;
    ui::ChangeObserver observer_;
    std::vector<ObserverToken> observerTokens_;

    // Main thread only, like every field below.
    std::string customerID_;
    std::string Domain_;
    // The server path as the user typed it, before it was made whole and moved to https.
    std::string typedServerPath_;
    std::string vendorid_;

    ui::ControlState progressIndicator_;
    ui::ControlState errorMessegeLable_;
    ui::ControlState sineUp_;
    ui::ControlState APNSMessageView_;
    ui::ControlState customerIDTextfield_;
    ui::ControlState serverPathTextfield_;
    ui::ControlState manualEnrollmentBtn_;
    ui::ControlState qrCodeEnrollmentBtn_;
    ui::ControlState manualEnrollmentView_;
    ui::ControlState mainProceedBtn_;
    ui::ControlState mainCancelBtn_;
    std::string firstResponder_;
};

}  // namespace corvane
