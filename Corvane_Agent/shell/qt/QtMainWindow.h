#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Corvane_Agent/shell/MainMenu.h"
#include "Corvane_Agent/shell/MainTabViewController.h"

class QStackedWidget;
class QTabBar;

namespace corvane::shell::qt {

// The main window "Corvane Agent": a tab bar over the pages of a MainTabViewController, and the
// toolkit side of that model (its sheet and alerts). The tab bar has no veto of its own, so every
// selection the user makes is handed to the model and the bar is set back to the model's
// selection when the model refuses it (the Settings tab's password gate).
//
// The window deletes itself when closed, as nothing keeps the main window once it is gone; the
// next request makes a new one.
//
// Thread-safety: main thread only. The model's preference observer reaches it through the main
// queue.
class QtMainWindow : public QWidget, public MainTabPresenter {
    Q_OBJECT

  public:
    // The widget of a page that the window does not make itself (it makes the Status and Settings
    // tabs' own), new and without parent; nullptr when the page has no view of its own.
    using PageView = std::function<QWidget*(const std::shared_ptr<TabPage>& page)>;

    // Every reference must outlive the window.
    struct Collaborators {
        PageFactory pages;
        UserDefaults& preferences;
        DispatchQueue& mainQueue;
        // The application's main menu, shown in the window's menu bar; none: no menu bar.
        MainMenu* mainMenu = nullptr;
        // None, or no view for a page: the page shows as a placeholder.
        PageView pageView = {};
    };

    explicit QtMainWindow(Collaborators collaborators);
    ~QtMainWindow() override;

    MainTabViewController& tabs() { return *tabs_; }
    QTabBar& tabBar() { return *tabBar_; }
    QStackedWidget& pages() { return *pages_; }

    // The application's active window, if any, is the key window that takes the sheet.
    bool hasKeyWindow() const override;
    void presentPasswordSheet(const TabAlert& alert) override;
    void presentAlert(const TabAlert& alert) override;

  private:
    void userSelected(int index);
    void showTabs();
    void showSelection();
    QWidget* pageFor(const std::shared_ptr<TabItem>& item);

    const PageView pageView_;
    QTabBar* tabBar_;
    QStackedWidget* pages_;
    // The page widget of each tab the bar shows; the widgets belong to pages_.
    std::vector<std::pair<std::shared_ptr<TabItem>, QWidget*>> pageWidgets_;
    // While the bar is set from the model, its changes are not the user's.
    bool showingModel_ = false;
    std::shared_ptr<MainTabViewController> tabs_;
};

// What the window layer calls to make the main window: a new, not yet shown QtMainWindow.
std::function<QWidget*()> makeMainWindowFactory(QtMainWindow::Collaborators collaborators);

}  // namespace corvane::shell::qt
