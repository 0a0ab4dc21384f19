#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/jit_admin/CreateJITRequestController.h"
#include "Corvane_Agent/jit_admin/JITDataManager.h"
#include "Corvane_Agent/jit_admin/JITTimerManager.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/ControlState.h"

namespace corvane {
class DispatchTimer;
}

// The just-in-time tab of the main window: the requests of this Mac with a live countdown of an
// active session's time left, and the buttons that open the request sheet for a new request or
// for an extension of the selected active one.
namespace corvane::jit {

// Posted by the code that changes the just-in-time settings, on any thread.
inline constexpr const char* kHandleCorvaneJITTab = "handleCorvaneJITTab";

// What the tab needs of the toolkit. Main thread only.
class JITAdminPresenter {
  public:
    virtual ~JITAdminPresenter() = default;
    // Opens the request sheet as a sheet of the tab's window.
    virtual void presentRequestSheet(CreateJITRequestController::Mode mode,
                                     const std::optional<JJITRequestModel>& selectedJob) = 0;
};

// The tab's view model. The toolkit shows jobs() as rows with cellText() per column and the row's
// toolTip(), binds the controls by name, and forwards clicks, selection, the search field's Enter
// and the application's activation. After kRows the whole table is rebuilt; after
// kRemainingTimeCell + row only that row's remaining time (remainingTimeCell()) changed.
//
// Thread-safety: main thread only. The notifications, which may come on any thread, are observed on
// the main queue and hold the model weakly; the device-request count arrives on the store's queue,
// which only queues it to the main queue, holding the model weakly.
class CorvaneJITAdminController : public JITDataManagerDelegate,
                                  public std::enable_shared_from_this<CorvaneJITAdminController> {
  public:
    static constexpr const char* kIdentifier = "CorvaneJITAdminController";

    // Control and property names, as the change observer reports them.
    static constexpr const char* kCreateJITReqBtn = "createJITReqBtn";
    static constexpr const char* kRequestExtensionBtn = "requestExtensionBtn";
    static constexpr const char* kSearchField = "searchField";
    static constexpr const char* kSubJITUI = "subJITUI";
    static constexpr const char* kGuideLable = "guideLable";
    static constexpr const char* kNoteDisplayArea = "noteDisplayArea";
    static constexpr const char* kRows = "rows";
    static constexpr const char* kRemainingTimeCell = "remainingTimeCell:";

    // Preference keys.
    static constexpr const char* kAllowJitRequests = "AllowJitRequests";
    static constexpr const char* kNumberOfAllowedJITRequests = "NumberOfAllowedJITRequests";
    static constexpr std::int64_t kDefaultAllowedRequests = 3;

    // The columns in the order the table shows them, with their titles.
    struct Column {
        const char* identifier;
        const char* title;
    };
    static const std::vector<Column>& columns();

    // Every reference must outlive the model and the work it started.
    struct Services {
        UserDefaults& preferences;
        NotificationCenter& notifications;
        DispatchQueue& mainQueue;
        // Times the refresh and the delay after a load.
        Clock& clock;
        const NetworkClock& now;
        CoreDataHelper& store;
        // JITService::countDeviceRequests: the count on the store's queue.
        std::function<void(std::function<void(std::size_t)>)> countDeviceRequests;
        JITAdminPresenter& presenter;
        // The zone of the dates; "" the machine's.
        std::string timeZoneId;
    };

    static std::shared_ptr<CorvaneJITAdminController> make(Services services);
    ~CorvaneJITAdminController() override;
    CorvaneJITAdminController(const CorvaneJITAdminController&) = delete;
    CorvaneJITAdminController& operator=(const CorvaneJITAdminController&) = delete;

    void setChangeObserver(ui::ChangeObserver observer);

    const ui::ControlState& createJITReqBtn() const { return createJITReqBtn_; }
    const ui::ControlState& requestExtensionBtn() const { return requestExtensionBtn_; }
    const ui::ControlState& searchField() const { return searchField_; }
    const ui::ControlState& subJITUI() const { return subJITUI_; }
    const ui::ControlState& guideLable() const { return guideLable_; }
    const ui::ControlState& noteDisplayArea() const { return noteDisplayArea_; }

    // The rows, and their texts.
    const std::vector<JJITRequestModel>& jobs() const { return jobs_; }
    std::string cellText(std::size_t row, const std::string& columnIdentifier) const;
    std::string toolTip(std::size_t row) const;
    // The remaining-time cell as last written; "" for a row out of the list.
    std::string remainingTimeCell(std::size_t row) const;
    bool isTimerRunning() const { return timerManager_.isRunning(); }
    std::optional<std::size_t> selectedRow() const { return selectedRow_; }

    void viewDidLoad();
    void viewWillAppear();
    void viewWillDisappear();
    // The search field's text as typed; "onSearchEnterKeyPressed:" loads with it.
    void setSearchText(const std::string& text);
    void onSearchEnterKeyPressed();
    // "refreshData:".
    void refreshData();
    // "tableViewSelectionDidChange:"; none: no selection.
    void tableViewSelectionDidChange(std::optional<std::size_t> row);
    void createRequestPressed();
    void requestExtensionPressed();
    void appDidBecomeActive();
    void appWillResignActive();
    void updateJITAvailability();
    bool isJITEnabled() const;

    // The timer's work: one refresh of the remaining-time cells when some row needs it.
    void refreshRemainingTimeIfNeeded();
    void updateRemainingTimeColumn(bool forceUpdate);

    void didLoadJobs(const std::vector<JJITRequestModel>& jobs) override;
    void dataLoadingFailed(const Error& error) override;

  private:
    explicit CorvaneJITAdminController(Services services);
    void startTimer();
    void jitTableReload();
    void showNote(const std::string& note);
    // The create gate once the device-request count is known.
    void applyCreateGate(std::size_t count);
    void updateRowIfNeeded(std::size_t row, bool forceUpdate);
    void changed(const std::string& name);

    Services services_;
    ui::ChangeObserver observer_;
    std::shared_ptr<JITDataManager> dataManager_;
    JITTimerManager timerManager_;
    std::vector<ObserverToken> observations_;
    // The refresh and timer start that follow the last load.
    std::shared_ptr<DispatchTimer> refreshAfterLoad_;

    ui::ControlState createJITReqBtn_;
    ui::ControlState requestExtensionBtn_;
    ui::ControlState searchField_;
    ui::ControlState subJITUI_;
    ui::ControlState guideLable_;
    ui::ControlState noteDisplayArea_;
    std::vector<JJITRequestModel> jobs_;
    std::vector<std::string> remainingTimeCells_;
    std::optional<std::size_t> selectedRow_;
};

}  // namespace corvane::jit
