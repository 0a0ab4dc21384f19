#include "Corvane_Agent/wiring/qt/QtTabPages.h"

#include <QApplication>
#include <memory>
#include <string>
#include <utility>

#include "Corvane_Agent/apps/AppStoreViewController.h"
#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/DmiSerialNumber.h"
#include "Corvane_Agent/enrollment/Workspace.h"
#include "Corvane_Agent/enrollment/qt/QtDeviceNameEditSheet.h"
#include "Corvane_Agent/enrollment/qt/QtEnrollmentWindow.h"
#include "Corvane_Agent/jit_admin/qt/QtJITAdminTab.h"
#include "Corvane_Agent/mailbox/qt/QtMailboxWindow.h"
#include "Corvane_Agent/remote_support/RemoteService.h"
#include "Corvane_Agent/shell/SettingsTabViewController.h"
#include "Corvane_Agent/shell/StatusTabViewController.h"
#include "Corvane_Agent/shell/qt/QtMainWindow.h"
#include "Corvane_Agent/shell/qt/SettingsAlertDialog.h"
#include "Corvane_Agent/ui/qt/WebViews.h"
#include "Corvane_Agent/wiring/AgentAppStoreTab.h"
#include "Corvane_Agent/wiring/AgentEnrollmentWindow.h"
#include "Corvane_Agent/wiring/AgentJITAdminTab.h"
#include "Corvane_Agent/wiring/AgentMailbox.h"
#include "Corvane_Agent/wiring/AgentServiceAccount.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/paths/Paths.h"
#include "platform/url/Url.h"

namespace corvane::wiring::qt {

namespace {

// The window that takes the tabs' sheets: the active window, else the main window on screen.
QWidget* sheetParent() {
    if (QWidget* active = QApplication::activeWindow()) {
        return active;
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<shell::qt::QtMainWindow*>(window) != nullptr && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

// The tabs' sheets and alerts: the enrollment window and the rename sheet, window-modal over the
// main window.
class QtTabPresenters : public StatusTabPresenter, public SettingsTabPresenter {
  public:
    explicit QtTabPresenters(AgentDeps& deps)
        : deps_(deps), enrollment_([&deps](EnrollmentWindowPresenter& presenter) {
              return makeAgentEnrollmentWindow(deps, presenter);
          }) {}

    void presentSheet(const std::string& identifier) override {
        if (identifier == status_tab::kEnrollSheet) {
            enrollment_.present(sheetParent());
        } else {
            LOG_INFO("presentAsSheet " + identifier + ": no such sheet");
        }
    }
    void openUrl(const std::string& url) override {
        if (const auto address = Url::parse(url)) {
            Workspace::shared()->openURL(*address);
        }
    }
    std::shared_ptr<MailboxWindowController> makeMailboxWindow() override {
        return std::make_shared<ui::qt::QtMailboxWindowController>(
            ui::qt::MailboxWindowServices{agentMailboxServices(deps_), deps_.mainQueue()});
    }
    void presentRenameSheet(std::weak_ptr<EditDeviceNameDelegate> delegate) override {
        auto* sheet = new ui::qt::QtDeviceNameEditSheet(
            [this, delegate](SheetPresenter& presenter) {
                return makeAgentRenameSheet(deps_, presenter, delegate);
            },
            sheetParent());
        sheet->open();
    }
    void runAlert(const SettingsAlert& alert, std::function<void(int)> completion) override {
        shell::qt::openSettingsAlert(alert, QApplication::activeWindow(), std::move(completion));
    }

    AgentDeps& deps_;
    // The enrollment window's models may outlive their windows: the presenter lives as long as
    // the pages.
    ui::qt::QtEnrollmentPresenter enrollment_;
};

// The remote-support service's consent option, as its number.
class RemoteServiceConsent : public ConsentOption {
  public:
    explicit RemoteServiceConsent(AgentDeps& deps) : deps_(deps) {}
    int getCurrentRemoteSupportOption() override {
        return static_cast<int>(deps_.remoteService()->getCurrentRemoteSupportOption());
    }
    void setRemoteSupportOption(int option) override {
        deps_.remoteService()->setRemoteSupportOption(option);
    }

  private:
    AgentDeps& deps_;
};

std::shared_ptr<TabPage> statusPage(AgentDeps& deps,
                                    const std::shared_ptr<QtTabPresenters>& presenters) {
    const auto setUps = deps.enrollmentSetUps();
    if (!setUps) {
        return nullptr;
    }
    // The delegate lives as long as the agent, and the tab no longer than the factory.
    return StatusTabViewController::make(
        {deps.enrollment(), *setUps, UserDefaults::standard(), deps.mainQueue(),
         deps.notifications(), *presenters, makeAgentMailbox(deps), deps.serviceAccount(),
         agentServiceAccountLifecycle(deps), deps.azureADRegistration(), deps.recoveryKeyRevealed(),
         [&deps] {
             Utility::setCustomerDetailsInDefaults(
                 DmiSerialNumber(paths::resolve("/sys"), paths::resolve("/etc/machine-id")),
                 *deps.profileLookup());
         }});
}

std::shared_ptr<TabPage> settingsPage(AgentDeps& deps,
                                      const std::shared_ptr<QtTabPresenters>& presenters) {
    SettingsSources sources;
    sources.isLocationAuthorized = [] { return Utility::shared().isLocationAuthorized(); };
    sources.screen = deps.screenAccess();
    sources.application = deps.application();
    sources.userNotifications = Utility::shared().neighbours().notifications;
    sources.isNetworkReachable = [&deps] { return isDefaultRouteReachable(deps); };
    sources.appVersion = [] { return HardwareUtil::getAppVersion(); };
    return SettingsTabViewController::make(
        {deps.enrollment(), UserDefaults::standard(), deps.mainQueue(), deps.clock(),
         deps.notifications(), *presenters, std::make_shared<RemoteServiceConsent>(deps),
         std::move(sources)});
}

}  // namespace

PageFactory makeAgentPages(AgentDeps& deps) {
    const auto presenters = std::make_shared<QtTabPresenters>(deps);
    const PageFactory placeholders = placeholderPages();
    return [&deps, presenters, placeholders](std::string_view identifier) {
        std::shared_ptr<TabPage> page;
        if (identifier == main_tab::kStatusPage) {
            page = statusPage(deps, presenters);
        } else if (identifier == main_tab::kSettingsPage) {
            page = settingsPage(deps, presenters);
        } else if (identifier == main_tab::kAppStorePage) {
            page = makeAgentAppStoreTab(deps);
        } else if (identifier == main_tab::kJITPage) {
            page = makeAgentJITAdminTab(deps);
        }
        return page ? page : placeholders(identifier);
    };
}

shell::qt::QtMainWindow::PageView agentPageViews() {
    return [](const std::shared_ptr<TabPage>& page) -> QWidget* {
        if (auto store = std::dynamic_pointer_cast<AppStoreViewController>(page)) {
            ui::qt::WebViews* views = ui::qt::WebViews::shared();
            return views != nullptr ? views->makeAppStoreTab(std::move(store)) : new QWidget;
        }
        if (auto jitAdmin = std::dynamic_pointer_cast<jit::JITAdminPage>(page)) {
            return new ui::qt::QtJITAdminTab(std::move(jitAdmin));
        }
        return nullptr;
    };
}

}  // namespace corvane::wiring::qt
