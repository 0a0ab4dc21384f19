#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Corvane_Agent/shell/StatusMenuController.h"

class QAction;

namespace corvane::shell::qt {

// The agent's tray icon and its menu, bound to a StatusMenuController: one menu item per control
// of the model (title, enabled, hidden), the first item's state image, the icon's image and
// visibility. The menu refreshes the model each time it is about to open and forwards the
// items' clicks to the model's actions.
//
// Without a tray host (a desktop without one, or the offscreen platform) the icon cannot be
// shown: that is logged once, with the other ways to the main window, and the menu stays bound all
// the same, so it can be opened directly.
//
// Thread-safety: main thread only, like the model's controls; the model's notifications from
// other threads reach it through the main queue.
class QtStatusMenu : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* kNoTrayLine =
        "[UI] No system tray: the status-bar icon cannot be shown. Open the agent's window with "
        "\"Corvane Agent\" in the desktop's applications, or by starting the agent's program "
        "again.";

    explicit QtStatusMenu(std::shared_ptr<StatusMenuController> controller,
                          QObject* parent = nullptr);
    ~QtStatusMenu() override;
    QtStatusMenu(const QtStatusMenu&) = delete;
    QtStatusMenu& operator=(const QtStatusMenu&) = delete;

    // The tray's menu; popup() opens it as a click on the icon does.
    QMenu& menu() { return menu_; }
    const QSystemTrayIcon& trayIcon() const { return trayIcon_; }
    // The item bound to the model's control `controlName`; nullptr for a name without an item.
    QAction* action(std::string_view controlName) const;

  private:
    void addItem(const char* controlName, void (StatusMenuController::*clicked)());
    void bind(const std::string& controlName);
    void showEnrollmentState();

    const std::shared_ptr<StatusMenuController> controller_;
    // Declared before the icon, which refers to it as its context menu, so it outlives the icon.
    QMenu menu_;
    QSystemTrayIcon trayIcon_;
    std::vector<std::pair<std::string, QAction*>> actions_;  // owned by menu_
};

}  // namespace corvane::shell::qt
