#include "Corvane_Agent/shell/qt/QtStatusMenu.h"

#include <QAction>
#include <QCursor>
#include <QString>

#include "Corvane_Agent/core/ConsoleLine.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/shell/qt/ShellIcons.h"

namespace corvane::shell::qt {

QtStatusMenu::QtStatusMenu(std::shared_ptr<StatusMenuController> controller, QObject* parent)
    : QObject(parent), controller_(std::move(controller)) {
    using Controller = StatusMenuController;
    // The first item only shows the enrollment state; the service-account line likewise.
    addItem(Controller::kEnrollmentItem, nullptr);
    addItem(Controller::kServiceAccountStatus, nullptr);
    menu_.addSeparator();
    addItem(Controller::kOpenCorvaneVorn, &Controller::openCorvaneVornClicked);
    addItem(Controller::kShowORhideCorvaneVorn, &Controller::showORhideCorvaneVornClicked);
    menu_.addSeparator();
    addItem(Controller::kUninstallCorvaneVorn, &Controller::uninstallCorvaneVornClicked);

    connect(&menu_, &QMenu::aboutToShow, this, [this] {
        controller_->menuWillOpen();
        // The model settles the item's state after telling its title, so it is read here.
        showEnrollmentState();
    });
    trayIcon_.setContextMenu(&menu_);
    connect(&trayIcon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) {
                    menu_.popup(QCursor::pos());
                }
            });

    controller_->setChangeObserver([this](const std::string& name) { bind(name); });
    for (const auto& [name, action] : actions_) {
        bind(name);
    }
    showEnrollmentState();
    bind(Controller::kStatusItemImage);
    // Qt shows the icon through the desktop's StatusNotifierItem host when the session bus has
    // one, else in a legacy (XEmbed) tray; with neither the user needs another way in.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        LOG_WARN(kNoTrayLine);
        // The log is enciphered: the one way in must also be readable where a person looks.
        printErrorLine(kNoTrayLine);
    }
    bind(Controller::kStatusItem);
}

QtStatusMenu::~QtStatusMenu() {
    controller_->setChangeObserver(nullptr);
}

QAction* QtStatusMenu::action(std::string_view controlName) const {
    for (const auto& [name, action] : actions_) {
        if (name == controlName) {
            return action;
        }
    }
    return nullptr;
}

void QtStatusMenu::addItem(const char* controlName, void (StatusMenuController::*clicked)()) {
    QAction* item = menu_.addAction(QString());
    if (clicked != nullptr) {
        connect(item, &QAction::triggered, this, [this, clicked] { ((*controller_).*clicked)(); });
    }
    actions_.emplace_back(controlName, item);
}

void QtStatusMenu::bind(const std::string& controlName) {
    if (controlName == StatusMenuController::kStatusItemImage) {
        trayIcon_.setIcon(statusItemIcon(controller_->statusItemImage()));
        return;
    }
    const ui::ControlState* state = controller_->control(controlName);
    if (state == nullptr) {
        return;
    }
    if (controlName == StatusMenuController::kStatusItem) {
        trayIcon_.setVisible(!state->hidden);
        return;
    }
    if (QAction* item = action(controlName)) {
        item->setText(QString::fromStdString(state->text));
        item->setEnabled(state->enabled);
        item->setVisible(!state->hidden);
        item->setToolTip(QString::fromStdString(state->toolTip));
    }
}

void QtStatusMenu::showEnrollmentState() {
    action(StatusMenuController::kEnrollmentItem)
        ->setIcon(menuStateIcon(controller_->enrollmentItemState()));
}

}  // namespace corvane::shell::qt
