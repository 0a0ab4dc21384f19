#pragma once

#include <QMenuBar>
#include <cstddef>
#include <vector>

#include "Corvane_Agent/shell/MainMenu.h"

class QMenu;

namespace corvane::shell::qt {

// A window's menu bar showing the application's main menu. It is built again whenever an owner
// changes its menu (a check mark), and every chosen entry goes back to the menu's owner. Command
// with Option, the desktop-neutral modifiers of the menu models, become Ctrl with Alt.
//
// Thread-safety: main thread only.
class QtMainMenuBar : public QMenuBar {
    Q_OBJECT

  public:
    // `mainMenu` must outlive the bar.
    QtMainMenuBar(MainMenu& mainMenu, QWidget* parent = nullptr);
    ~QtMainMenuBar() override;

  private:
    // Builds the bar later on the main loop: a change may come from an entry's own action, whose
    // QAction must not be deleted while it is being triggered.
    void scheduleRebuild();
    void rebuild();
    void addItems(QMenu& menu, std::size_t menuIndex, const std::vector<DebugMenuItem>& items,
                  std::vector<std::size_t> path);

    MainMenu& mainMenu_;
    int observer_;
    bool rebuildScheduled_ = false;
    // The menus the bar shows now; deleted when it is built again.
    std::vector<QMenu*> menus_;
};

}  // namespace corvane::shell::qt
