#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/jobs/JobModels.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/ControlState.h"

// The sheet in which the console user asks for administrator rights, or for more time in a running
// session: the account (always the console user, never typed), a duration and a reason. It hands
// the request to the just-in-time service and waits for the service's notification: it closes
// when the server took the request and shows a failure alert, then closes, when it failed.
namespace corvane::jit {

// What the sheet needs of the toolkit. Main thread only.
class JITRequestSheetPresenter {
  public:
    virtual ~JITRequestSheetPresenter() = default;
    // Closes the sheet.
    virtual void dismissSheet() = 0;
    // Shows the warning alert (its one button takes Return), on the sheet's window when it has
    // one; `closed` gets whether the first button ended it.
    struct Alert {
        std::string messageText;
        std::string informativeText;
        std::string button;
    };
    virtual void showAlert(const Alert& alert, std::function<void(bool firstButton)> closed) = 0;
};

// The sheet's view model; the toolkit binds the controls below by name, reports typing with
// setReason() and the pop-up with onChangeJITDurationOptions(), and forwards the clicks.
//
// Thread-safety: main thread only; the service's two notifications, which come on any thread, are
// moved to the main queue and hold the sheet weakly.
class CreateJITRequestController : public std::enable_shared_from_this<CreateJITRequestController> {
  public:
    static constexpr const char* kIdentifier = "CreateJITRequestController";

    enum class Mode { newRequest = 0, extensionRequest = 1 };

    // Control names, as the change observer reports them.
    static constexpr const char* kRequestTitle = "requestTitle";
    static constexpr const char* kAccoutNameField = "accoutNameField";
    static constexpr const char* kDurationOutlet = "durationOutlet";
    static constexpr const char* kReasonField = "reasonField";
    static constexpr const char* kRequestAccessButton = "requestAccessButton";
    static constexpr const char* kWarningMsgField = "warningMsgField";
    static constexpr const char* kAccountNameToolTip = "accountNameToolTip";
    static constexpr const char* kRequestDurationToolTip = "requestDurationToolTip";
    static constexpr const char* kReasonToolTip = "reasonToolTip";

    // Bezel colours of the send button, and the account name's colours.
    static constexpr const char* kGrayBezel = "8e8e93";
    static constexpr const char* kBlueBezel = "007aff";
    static constexpr const char* kWhiteText = "ffffff";
    static constexpr const char* kBlackText = "000000";

    // Shown instead of sending when no console user is known.
    static constexpr const char* kNoAccountName =
        "No account name: nobody is signed in at the console, so no request can be sent.";

    // The reason's longest allowed length, in user-perceived characters.
    static constexpr std::size_t kMaxReasonLength = 150;

    // Every reference must outlive the sheet.
    struct Services {
        NotificationCenter& notifications;
        DispatchQueue& mainQueue;
        // EnrollmentService's state: 1 enrolled.
        std::function<int()> enrollmentState;
        // JITService::areAllUsersAdmins.
        std::function<bool(const std::string& userNames)> areAllUsersAdmins;
        // JITService::createAJitRequestToServer.
        std::function<void(std::int32_t duration, const std::string& userName,
                           const std::string& reason,
                           const std::optional<JJITRequestModel>& selectedJob)>
            createRequest;
        // The console user's short name, where the sheet is shown.
        std::string currentUserName;
    };

    // In mode newRequest without a selected request.
    static std::shared_ptr<CreateJITRequestController> make(Services services);
    ~CreateJITRequestController();
    CreateJITRequestController(const CreateJITRequestController&) = delete;
    CreateJITRequestController& operator=(const CreateJITRequestController&) = delete;

    // Set by whoever presents the sheet, before viewDidLoad().
    Mode mode = Mode::newRequest;
    std::optional<JJITRequestModel> selectedJob;

    void setChangeObserver(ui::ChangeObserver observer);
    // The presenting side; none: the sheet cannot close itself. Must outlive the sheet.
    void setPresenter(JITRequestSheetPresenter* presenter) { presenter_ = presenter; }

    const ui::ControlState& requestTitle() const { return requestTitle_; }
    const ui::ControlState& accoutNameField() const { return accoutNameField_; }
    const ui::ControlState& reasonField() const { return reasonField_; }
    const ui::ControlState& requestAccessButton() const { return requestAccessButton_; }
    const ui::ControlState& warningMsgField() const { return warningMsgField_; }
    const ui::ControlState& accountNameToolTip() const { return accountNameToolTip_; }
    const ui::ControlState& requestDurationToolTip() const { return requestDurationToolTip_; }
    const ui::ControlState& reasonToolTip() const { return reasonToolTip_; }
    // The pop-up's items in order, the first standing for no choice, and the selected index.
    static const std::vector<std::string>& durationTitles();
    int durationIndex() const { return durationIndex_; }
    const std::string& currentUserName() const { return services_.currentUserName; }

    // Minutes sent for a pop-up index; 0 for none and for an index out of the table.
    static std::int32_t minutesForIndex(int index);

    void viewDidLoad();
    void viewWillAppear();
    // "controlTextDidChange:" of the reason field: its text after the change.
    void setReason(const std::string& text);
    // "onChangeJITDurationOptions:" with the pop-up's selected index.
    void onChangeJITDurationOptions(int index);
    // "requestAccessGotClicked:".
    void requestAccessGotClicked();
    // "cancelBtn:".
    void cancelBtn();
    // The appearance changed; `dark`: the window text is lighter than the window background.
    void interfaceModeChanged(bool dark);
    void updateAppearance(bool dark);
    void validateForm();
    // On the main thread.
    void dismissUI();
    void errorInCreatingJITRequest();

  private:
    explicit CreateJITRequestController(Services services);
    void warn(const std::string& message);
    void changed(const char* name);

    Services services_;
    JITRequestSheetPresenter* presenter_ = nullptr;
    ui::ChangeObserver observer_;
    std::vector<ObserverToken> observations_;
    bool dark_ = false;

    ui::ControlState requestTitle_;
    ui::ControlState accoutNameField_;
    ui::ControlState reasonField_;
    ui::ControlState requestAccessButton_;
    ui::ControlState warningMsgField_;
    ui::ControlState accountNameToolTip_;
    ui::ControlState requestDurationToolTip_;
    ui::ControlState reasonToolTip_;
    int durationIndex_ = 0;
};

}  // namespace corvane::jit
