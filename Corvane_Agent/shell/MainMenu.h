#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Corvane_Agent/enrollment/EnrollmentDebugMenu.h"

// The application's main menu. The desktop has no menu of the application's own, so every main
// window shows these menus in its menu bar; a menu is installed once, at start-up, and a window
// made later shows it too.
namespace corvane {

// Thread-safety: main thread only.
class MainMenu {
  public:
    // Runs the entry at `itemPath` (indexes into the menu's items, then into submenus).
    using Perform = std::function<void(const std::vector<std::size_t>& itemPath)>;

    // Appends `menu` (owned by the caller, who must outlive this main menu or never change it
    // again) at the end; `perform` runs its entries.
    void append(const MenuModel& menu, Perform perform);

    std::size_t count() const { return menus_.size(); }
    const MenuModel& menu(std::size_t index) const { return *menus_.at(index).menu; }
    // The menu titled `title`; nullptr when none is.
    const MenuModel* find(const std::string& title) const;
    void perform(std::size_t index, const std::vector<std::size_t>& itemPath) const;

    // A menu's owner changed its entries (a check mark): the menu bars show them again.
    void changed();
    // `observer` runs after every append and change until removed.
    int addObserver(std::function<void()> observer);
    void removeObserver(int token);

  private:
    struct Installed {
        const MenuModel* menu;
        Perform perform;
    };

    std::vector<Installed> menus_;
    std::map<int, std::function<void()>> observers_;
    int nextToken_ = 1;
};

}  // namespace corvane
