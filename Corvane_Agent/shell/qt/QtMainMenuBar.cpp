#include "Corvane_Agent/shell/qt/QtMainMenuBar.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <utility>

namespace corvane::shell::qt {

namespace {

QKeySequence shortcutOf(const DebugMenuItem& item) {
    if (item.keyEquivalent.empty()) {
        return {};
    }
    Qt::KeyboardModifiers modifiers;
    if ((item.modifiers & debug_menu::kCommand) != 0) {
        modifiers |= Qt::ControlModifier;
    }
    if ((item.modifiers & debug_menu::kOption) != 0) {
        modifiers |= Qt::AltModifier;
    }
    if ((item.modifiers & debug_menu::kShift) != 0) {
        modifiers |= Qt::ShiftModifier;
    }
    if ((item.modifiers & debug_menu::kControl) != 0) {
        modifiers |= Qt::MetaModifier;
    }
    const QKeySequence key(QString::fromStdString(item.keyEquivalent).toUpper());
    return key.isEmpty() ? QKeySequence() : QKeySequence(QKeyCombination(modifiers, key[0].key()));
}

}  // namespace

QtMainMenuBar::QtMainMenuBar(MainMenu& mainMenu, QWidget* parent)
    : QMenuBar(parent),
      mainMenu_(mainMenu),
      observer_(mainMenu.addObserver([this] { scheduleRebuild(); })) {
    rebuild();
}

QtMainMenuBar::~QtMainMenuBar() {
    mainMenu_.removeObserver(observer_);
}

void QtMainMenuBar::scheduleRebuild() {
    if (rebuildScheduled_) {
        return;
    }
    rebuildScheduled_ = true;
    QMetaObject::invokeMethod(this, &QtMainMenuBar::rebuild, Qt::QueuedConnection);
}

void QtMainMenuBar::rebuild() {
    rebuildScheduled_ = false;
    clear();
    for (QMenu* menu : menus_) {
        menu->deleteLater();
    }
    menus_.clear();
    for (std::size_t index = 0; index < mainMenu_.count(); ++index) {
        const MenuModel& model = mainMenu_.menu(index);
        QMenu* menu = addMenu(QString::fromStdString(model.title));
        menus_.push_back(menu);
        addItems(*menu, index, model.items, {});
    }
}

void QtMainMenuBar::addItems(QMenu& menu, std::size_t menuIndex,
                             const std::vector<DebugMenuItem>& items,
                             std::vector<std::size_t> path) {
    for (std::size_t index = 0; index < items.size(); ++index) {
        const DebugMenuItem& item = items[index];
        std::vector<std::size_t> itemPath = path;
        itemPath.push_back(index);
        if (item.separator) {
            menu.addSeparator();
            continue;
        }
        if (!item.submenu.empty()) {
            QMenu* submenu = menu.addMenu(QString::fromStdString(item.title));
            addItems(*submenu, menuIndex, item.submenu, std::move(itemPath));
            continue;
        }
        QAction* action = menu.addAction(QString::fromStdString(item.title));
        action->setShortcut(shortcutOf(item));
        action->setCheckable(item.checked);
        action->setChecked(item.checked);
        // The owner decides the check marks (Qt's own toggle is undone); the bar is built again
        // when they change.
        connect(action, &QAction::triggered, this,
                [this, action, checked = item.checked, menuIndex, itemPath = std::move(itemPath)] {
                    action->setChecked(checked);
                    mainMenu_.perform(menuIndex, itemPath);
                });
    }
}

}  // namespace corvane::shell::qt
