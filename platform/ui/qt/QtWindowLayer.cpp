#include "platform/ui/qt/QtWindowLayer.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <utility>

#include "platform/syslog/SystemLog.h"
#include "platform/ui/qt/QtConsentPromptWindow.h"
#include "platform/ui/qt/QtDeviceActivityAlertWindow.h"
#include "platform/ui/qt/QtServiceAccountSetUpWindow.h"
#include "platform/ui/qt/QtUserCredentialSheet.h"
#include "platform/ui/qt/QtWarningAlert.h"

namespace corvane::ui::qt {

namespace {

// Menus, tool tips and other popups are no windows of the agent's.
bool isAgentWindow(const QWidget& widget) {
    const Qt::WindowType type = widget.windowType();
    return type == Qt::Window || type == Qt::Dialog;
}

QString qText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void showCentredInFront(QWidget& window) {
    if (!window.isVisible()) {
        if (!window.testAttribute(Qt::WA_Resized)) {
            window.adjustSize();
        }
        if (const QScreen* screen = window.screen()) {
            window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(),
                                                   screen->availableGeometry()));
        }
    }
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace

QtWindowLayer::QtWindowLayer(Clock& clock, DispatchQueue& mainQueue, std::string mainWindowTitle,
                             MainWindowFactory makeMainWindow)
    : clock_(clock),
      mainQueue_(mainQueue),
      mainWindowTitle_(std::move(mainWindowTitle)),
      makeMainWindow_(std::move(makeMainWindow)) {}

QtWindowLayer::~QtWindowLayer() {
    for (const QPointer<QWidget>& alert : alerts_) {
        delete alert.data();
    }
    delete madeMainWindow_.data();
}

bool QtWindowLayer::isOpen(const QWidget& window) const {
    return window.isVisible() || std::find(hiddenByPolicy_.begin(), hiddenByPolicy_.end(),
                                           &window) != hiddenByPolicy_.end();
}

std::vector<QWidget*> QtWindowLayer::windowsTitled(std::string_view title) const {
    const QString wanted = qText(title);
    std::vector<QWidget*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (isAgentWindow(*widget) && widget->windowTitle() == wanted && isOpen(*widget)) {
            found.push_back(widget);
        }
    }
    return found;
}

QWidget* QtWindowLayer::mainWindow() const {
    const std::vector<QWidget*> found = windowsTitled(mainWindowTitle_);
    return found.empty() ? nullptr : found.front();
}

bool QtWindowLayer::hasWindowTitled(std::string_view title) const {
    return !windowsTitled(title).empty();
}

bool QtWindowLayer::showMainWindow() {
    if (!madeMainWindow_) {
        madeMainWindow_ = makeMainWindow_ ? makeMainWindow_() : nullptr;
    }
    if (!madeMainWindow_) {
        systemlog::error(std::string("Cannot make the main window (") + kMainWindowIdentifier +
                         ")");
        return false;
    }
    showCentredInFront(*madeMainWindow_);
    return true;
}

void QtWindowLayer::setActivationPolicy(ActivationPolicy policy) {
    if (policy == ActivationPolicy::prohibited) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (isAgentWindow(*widget) && widget->isVisible()) {
                hiddenByPolicy_.emplace_back(widget);
            }
        }
        for (const QPointer<QWidget>& window : hiddenByPolicy_) {
            if (window) {
                window->hide();
            }
        }
        return;
    }
    for (const QPointer<QWidget>& window : std::exchange(hiddenByPolicy_, {})) {
        if (window) {
            window->show();
        }
    }
}

void QtWindowLayer::bringWindowsToFront(std::string_view title) {
    for (QWidget* window : windowsTitled(title)) {
        window->raise();
    }
}

void QtWindowLayer::activateIgnoringOtherApps() {
    QWidget* key = QApplication::activeModalWidget();
    if (!key) {
        key = QApplication::activeWindow();
    }
    if (!key) {
        key = mainWindow();
    }
    if (key) {
        key->raise();
        key->activateWindow();
    }
}

bool QtWindowLayer::mainTabAcceptsAlertResults() const {
    const QWidget* window = mainWindow();
    return window &&
           window->metaObject()->indexOfMethod(QByteArray(kCountdownEndedMethod) + "()") >= 0;
}

void QtWindowLayer::presentDeviceActivityAlert(const DeviceActivityAlert& alert) {
    QWidget* owner = mainWindow();
    std::function<void()> countdownEnded;
    if (alert.hasDelegate && mainTabAcceptsAlertResults()) {
        countdownEnded = [delegate = QPointer<QWidget>(owner)] {
            if (delegate) {
                QMetaObject::invokeMethod(delegate, kCountdownEndedMethod);
            }
        };
    }
    auto* window = new QtDeviceActivityAlertWindow(
        alert, {clock_, mainQueue_, std::move(countdownEnded)}, owner);
    std::erase_if(alerts_, [](const QPointer<QWidget>& made) { return made.isNull(); });
    alerts_.emplace_back(window);
    window->show();
    window->raise();
    window->activateWindow();
}

void QtWindowLayer::presentRemoteSupportPrompt(std::shared_ptr<ConsentPrompt> prompt) {
    auto* window = new QtConsentPromptWindow(std::move(prompt), mainWindow());
    // open() would make it modal for the main window only; show() keeps it application-modal
    // and, like open(), does not wait.
    window->show();
    window->raise();
    window->activateWindow();
}

void QtWindowLayer::presentServiceAccountSetUp(std::shared_ptr<ServiceAccountSetUpWindow> window) {
    auto* made = new QtServiceAccountSetUpWindow(std::move(window), mainWindow());
    made->show();
    made->raise();
    made->activateWindow();
}

void QtWindowLayer::presentUserCredentialSheet(std::shared_ptr<UserCredentialSheet> sheet) {
    auto* made = new QtUserCredentialSheet(std::move(sheet), mainWindow());
    made->show();
    made->raise();
    made->activateWindow();
}

void QtWindowLayer::presentWarningAlert(std::shared_ptr<WarningAlert> alert,
                                        AlertPresentation presentation) {
    QWidget* window = presentation == AlertPresentation::sheet ? mainWindow() : nullptr;
    QMessageBox* made = openWarningAlert(std::move(alert), window);
    made->raise();
    made->activateWindow();
}

}  // namespace corvane::ui::qt
