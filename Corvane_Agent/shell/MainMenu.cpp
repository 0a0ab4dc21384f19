#include "Corvane_Agent/shell/MainMenu.h"

#include <utility>

namespace corvane {

void MainMenu::append(const MenuModel& menu, Perform perform) {
    menus_.push_back({&menu, std::move(perform)});
    changed();
}

const MenuModel* MainMenu::find(const std::string& title) const {
    for (const Installed& installed : menus_) {
        if (installed.menu->title == title) {
            return installed.menu;
        }
    }
    return nullptr;
}

void MainMenu::perform(std::size_t index, const std::vector<std::size_t>& itemPath) const {
    if (index < menus_.size() && menus_[index].perform) {
        menus_[index].perform(itemPath);
    }
}

void MainMenu::changed() {
    // An observer may remove itself (a window closing while its bar is rebuilt).
    const auto observers = observers_;
    for (const auto& [token, observer] : observers) {
        if (observers_.contains(token)) {
            observer();
        }
    }
}

int MainMenu::addObserver(std::function<void()> observer) {
    const int token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void MainMenu::removeObserver(int token) {
    observers_.erase(token);
}

}  // namespace corvane
