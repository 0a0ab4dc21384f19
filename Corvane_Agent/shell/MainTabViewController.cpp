#include "Corvane_Agent/shell/MainTabViewController.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/UninstallerPassword.h"
#include "Corvane_Agent/core/UserDefaultsUtil.h"

namespace corvane {

PageFactory placeholderPages() {
    return [](std::string_view identifier) -> std::shared_ptr<TabPage> {
        for (const char* known : {main_tab::kStatusPage, main_tab::kSettingsPage,
                                  main_tab::kAppStorePage, main_tab::kJITPage}) {
            if (identifier == known) {
                return std::make_shared<TabPage>(known);
            }
        }
        return nullptr;
    };
}

std::shared_ptr<MainTabViewController> MainTabViewController::make(Collaborators collaborators) {
    return std::shared_ptr<MainTabViewController>(
        new MainTabViewController(std::move(collaborators)));
}

MainTabViewController::MainTabViewController(Collaborators collaborators)
    : collaborators_(std::move(collaborators)),
      tabStatus_(makeTab(main_tab::kStatusLabel, main_tab::kStatusPage)),
      tabSettings_(makeTab(main_tab::kSettingsLabel, main_tab::kSettingsPage)),
      tabAppStore_(makeTab(main_tab::kAppStoreLabel, main_tab::kAppStorePage)) {
    items_ = {tabStatus_, tabSettings_, tabAppStore_};
}

MainTabViewController::~MainTabViewController() {
    if (preferenceObserver_) {
        collaborators_.preferences.removeObserver(*preferenceObserver_);
    }
}

std::shared_ptr<TabItem> MainTabViewController::makeTab(const char* label,
                                                        const char* pageIdentifier) const {
    auto item = std::make_shared<TabItem>();
    item->label = label;
    if (collaborators_.pages) {
        item->page = collaborators_.pages(pageIdentifier);
    }
    return item;
}

void MainTabViewController::setChangeObserver(ui::ChangeObserver observer) {
    observer_ = std::move(observer);
}

void MainTabViewController::notify(const char* name) {
    if (observer_) {
        observer_(name);
    }
}

void MainTabViewController::viewDidLoad() {
    updateJITTab();
    observePreferenceChanges();
    selectTabViewItem(tabStatus_);
}

void MainTabViewController::observePreferenceChanges() {
    if (preferenceObserver_) {
        return;
    }
    std::weak_ptr<MainTabViewController> weak = weak_from_this();
    DispatchQueue& mainQueue = collaborators_.mainQueue;
    preferenceObserver_ =
        collaborators_.preferences.addObserver([weak, &mainQueue](const std::string&) {
            mainQueue.async([weak] {
                if (const auto controller = weak.lock()) {
                    controller->updateJITTab();
                }
            });
        });
}

std::optional<std::size_t> MainTabViewController::indexOfSelectedTabViewItem() const {
    const auto found = std::find(items_.begin(), items_.end(), selected_);
    if (!selected_ || found == items_.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - items_.begin());
}

bool MainTabViewController::contains(const std::shared_ptr<TabItem>& item) const {
    return item && std::find(items_.begin(), items_.end(), item) != items_.end();
}

bool MainTabViewController::selectTabViewItem(const std::shared_ptr<TabItem>& item) {
    if (!contains(item) || !shouldSelect(item)) {
        return false;
    }
    selected_ = item;
    notify(kSelectedTabViewItem);
    return true;
}

bool MainTabViewController::selectTabViewItemAtIndex(std::size_t index) {
    if (index >= items_.size()) {
        return false;
    }
    return selectTabViewItem(items_[index]);
}

bool MainTabViewController::shouldSelect(const std::shared_ptr<TabItem>& item) {
    if (item != tabSettings_) {
        isAllowToEnterSettingScreen_ = false;
        return true;
    }
    if (selected_ != tabSettings_) {
        lastTab_ = selected_;
    }
    if (isSettingsPasswordEnabled(collaborators_.preferences) && !isAllowToEnterSettingScreen_) {
        showPasswordAlert();
        return false;
    }
    return true;
}

void MainTabViewController::updateJITTab() {
    const auto stored = collaborators_.preferences.object(main_tab::kJITHiddenKey);
    const auto hidden = stored ? UserDefaultsUtil::asString(*stored) : std::nullopt;
    if (!stored || hidden == main_tab::kJITShown) {
        addJITTab();
    } else {
        removeJITTab();
    }
}

void MainTabViewController::addJITTab() {
    if (contains(jitAccess_)) {
        return;
    }
    if (!jitAccess_) {
        jitAccess_ = makeTab(main_tab::kJITLabel, main_tab::kJITPage);
    }
    items_.push_back(jitAccess_);
    std::cout << "JIT Access tab added" << std::endl;
    notify(kTabViewItems);
}

void MainTabViewController::removeJITTab() {
    if (!jitAccess_) {
        return;
    }
    if (!contains(jitAccess_)) {
        jitAccess_.reset();
        return;
    }
    if (selected_ == jitAccess_) {
        if (contains(tabStatus_)) {
            selectTabViewItem(tabStatus_);
        } else if (items_.front() != jitAccess_) {
            selectTabViewItem(items_.front());
        }
    }
    std::erase(items_, jitAccess_);
    if (selected_ == jitAccess_) {
        selected_.reset();
    }
    jitAccess_.reset();
    std::cout << "JIT Access tab removed" << std::endl;
    notify(kTabViewItems);
}

bool MainTabViewController::isSettingsPasswordEnabled(const UserDefaults& preferences) {
    return preferences.boolean(main_tab::kEnablePasswordKey).value_or(false) &&
           preferences.object(main_tab::kPasswordKey).has_value();
}

bool MainTabViewController::isPasswordCorrect(const UserDefaults& preferences,
                                              std::string_view password) {
    const auto stored = preferences.string(main_tab::kPasswordKey);
    if (!stored) {
        return true;
    }
    return uninstaller_password::matches(password, *stored);
}

TabAlert MainTabViewController::makePasswordAlert() {
    TabAlert alert;
    alert.messageText = main_tab::kPasswordTitle;
    alert.informativeText = main_tab::kPasswordDetail;
    alert.buttons = {main_tab::kOK, main_tab::kCancel};
    alert.secureField =
        SecureTextField{main_tab::kPasswordFieldWidth, main_tab::kPasswordFieldHeight,
                        main_tab::kPasswordPlaceholder};
    return alert;
}

TabAlert MainTabViewController::makeIncorrectPasswordAlert() {
    TabAlert alert;
    alert.messageText = main_tab::kIncorrectTitle;
    alert.informativeText = main_tab::kIncorrectDetail;
    alert.buttons = {main_tab::kOK};
    return alert;
}

void MainTabViewController::showPasswordAlert() {
    if (!collaborators_.presenter.hasKeyWindow()) {
        return;
    }
    collaborators_.presenter.presentPasswordSheet(makePasswordAlert());
}

void MainTabViewController::handlePasswordResponse(int response, const std::string& password) {
    if (response == main_tab::kFirstButtonResponse) {
        if (isPasswordCorrect(collaborators_.preferences, password)) {
            isAllowToEnterSettingScreen_ = true;
            selectTabViewItem(tabSettings_);
            return;
        }
        collaborators_.presenter.presentAlert(makeIncorrectPasswordAlert());
    } else {
        LOG_INFO(main_tab::kDismissed);
    }
    restorePreviousTab();
}

void MainTabViewController::restorePreviousTab() {
    selectTabViewItem(tabAppStore_);
    selectTabViewItem(tabStatus_);
    if (lastTab_) {
        selectTabViewItem(lastTab_);
    }
}

}  // namespace corvane
