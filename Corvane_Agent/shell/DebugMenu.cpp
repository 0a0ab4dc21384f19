#include "Corvane_Agent/shell/DebugMenu.h"

#include <string>
#include <utility>

#include "Corvane_Agent/shell/DebugLimits.h"

namespace corvane {

namespace {

constexpr const char* kToggleAction = "toggleAutoReload";
constexpr const char* kClearAction = "clearWebViewCache";
constexpr const char* kIntervalAction = "setReloadInterval:";
constexpr const char* kCountAction = "setReloadCount:";
constexpr const char* kCustomStringAction = "sendCustomStringMenuAction";

constexpr std::uint32_t kCommandOption = debug_menu::kCommand | debug_menu::kOption;

// Positions of the entries that are looked up again after set-up.
constexpr std::size_t kAutoReloadIndex = 0;
constexpr std::size_t kReloadCountIndex = 4;

DebugMenuItem addIntervalItem(int seconds) {
    return {
        .title = std::to_string(seconds) + " seconds", .action = kIntervalAction, .tag = seconds};
}

DebugMenuItem addCountItem(int count) {
    return {.title = std::to_string(count) + " reloads",
            .action = kCountAction,
            .tag = count,
            .checked = count == debug_limits::kCheckedReloadCount};
}

const DebugMenuItem* itemAt(const std::vector<DebugMenuItem>& items,
                            const std::vector<std::size_t>& path) {
    const std::vector<DebugMenuItem>* level = &items;
    const DebugMenuItem* item = nullptr;
    for (const std::size_t index : path) {
        if (index >= level->size()) {
            return nullptr;
        }
        item = &(*level)[index];
        level = &item->submenu;
    }
    return item;
}

}  // namespace

DebugMenu::DebugMenu(Collaborators collaborators)
    : collaborators_(std::move(collaborators)), self_(std::make_shared<DebugMenu*>(this)) {}

DebugMenu::~DebugMenu() {
    if (stateObserver_ != 0) {
        collaborators_.notifications.removeObserver(stateObserver_);
    }
}

void DebugMenu::setupDebugMenu() {
    if (!collaborators_.debugMode || collaborators_.mainMenu == nullptr || menuController_) {
        return;
    }
    MenuModel menu{kTitle, {}};
    menu.items.push_back({.title = "Toggle Auto Reload",
                          .action = kToggleAction,
                          .keyEquivalent = "r",
                          .modifiers = kCommandOption,
                          .checked = collaborators_.defaults.boolean(kAutoReloadActive) == true});
    menu.items.push_back({.title = "Clear WebView Cache",
                          .action = kClearAction,
                          .keyEquivalent = "k",
                          .modifiers = kCommandOption});
    menu.items.push_back({.separator = true});
    DebugMenuItem intervals{.title = "Reload Interval"};
    for (const int seconds : debug_limits::kReloadIntervals) {
        intervals.submenu.push_back(addIntervalItem(seconds));
    }
    menu.items.push_back(std::move(intervals));
    DebugMenuItem counts{.title = "Reload Count"};
    for (const int count : debug_limits::kReloadCounts) {
        if (count == debug_limits::kCheckedReloadCount) {
            maxReloadsIndex_ = counts.submenu.size();
        }
        counts.submenu.push_back(addCountItem(count));
    }
    menu.items.push_back(std::move(counts));
    menu.items.push_back({.title = "Send Custom String to HTML",
                          .action = kCustomStringAction,
                          .keyEquivalent = "s",
                          .modifiers = kCommandOption});
    menu.items.push_back({.separator = true});
    EnrollmentDebug::createMenu(menu);
    menuController_ = std::move(menu);

    collaborators_.mainMenu->append(
        *menuController_, [this](const std::vector<std::size_t>& path) { perform(path); });
    stateObserver_ = collaborators_.notifications.addObserver(
        kAutoReloadStateChanged, nullptr,
        [this](const Notification&) { handleAutoReloadStateChanged(); });
}

const DebugMenuItem* DebugMenu::autoReloadMenuItem() const {
    return menuController_ ? &menuController_->items[kAutoReloadIndex] : nullptr;
}

const DebugMenuItem* DebugMenu::maxReloadsMenuItem() const {
    if (!menuController_ || !maxReloadsIndex_) {
        return nullptr;
    }
    return &menuController_->items[kReloadCountIndex].submenu[*maxReloadsIndex_];
}

void DebugMenu::perform(const std::vector<std::size_t>& itemPath) {
    if (!menuController_) {
        return;
    }
    const DebugMenuItem* item = itemAt(menuController_->items, itemPath);
    if (item == nullptr) {
        return;
    }
    if (item->action == kToggleAction) {
        toggleAutoReload();
    } else if (item->action == kClearAction) {
        clearWebViewCache();
    } else if (item->action == kIntervalAction) {
        setReloadInterval(*item);
    } else if (item->action == kCountAction && itemPath.size() == 2 &&
               itemPath[0] == kReloadCountIndex) {
        setReloadCount(itemPath[1]);
    } else if (item->action == kCustomStringAction) {
        sendCustomStringMenuAction();
    } else if (!item->action.empty() && collaborators_.enrollmentAction) {
        collaborators_.enrollmentAction(*item);
    }
}

void DebugMenu::toggleAutoReload() {
    collaborators_.notifications.post(kToggleAutoReload);
}

void DebugMenu::clearWebViewCache() {
    collaborators_.notifications.post(kClearWebViewCache);
}

void DebugMenu::setReloadInterval(const DebugMenuItem& item) {
    collaborators_.notifications.post(kSetReloadInterval,
                                      {{"interval", static_cast<double>(item.tag.value_or(0))}});
}

std::vector<DebugMenuItem>* DebugMenu::countItems() {
    return menuController_ ? &menuController_->items[kReloadCountIndex].submenu : nullptr;
}

void DebugMenu::setReloadCount(std::size_t index) {
    std::vector<DebugMenuItem>* items = countItems();
    if (items == nullptr || index >= items->size()) {
        return;
    }
    for (DebugMenuItem& item : *items) {
        item.checked = false;
    }
    (*items)[index].checked = true;
    maxReloadsIndex_ = index;
    collaborators_.mainMenu->changed();
    collaborators_.notifications.post(kSetReloadCount,
                                      {{"count", (*items)[index].tag.value_or(0)}});
}

void DebugMenu::sendCustomStringMenuAction() {
    collaborators_.notifications.post(kSendCustomStringToHTML);
}

void DebugMenu::handleAutoReloadStateChanged() {
    const bool active = collaborators_.defaults.boolean(kAutoReloadActive) == true;
    collaborators_.mainQueue.async([weak = std::weak_ptr(self_), active] {
        const auto self = weak.lock();
        if (!self || !(*self)->menuController_) {
            return;
        }
        DebugMenu& menu = **self;
        menu.menuController_->items[kAutoReloadIndex].checked = active;
        menu.collaborators_.mainMenu->changed();
    });
}

}  // namespace corvane
