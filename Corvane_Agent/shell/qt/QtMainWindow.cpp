#include "Corvane_Agent/shell/qt/QtMainWindow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>
#include <string>

#include "Corvane_Agent/core/UtilityNeighbours.h"
#include "Corvane_Agent/shell/qt/QtMainMenuBar.h"
#include "Corvane_Agent/shell/qt/QtSettingsTab.h"
#include "Corvane_Agent/shell/qt/QtStatusTab.h"
#include "Corvane_Agent/shell/qt/TabAlertDialogs.h"

namespace corvane::shell::qt {

namespace {

constexpr int kMainWindowWidth = 720;
constexpr int kMainWindowHeight = 480;

// Stands for a page whose widgets are not built yet: its tab's label and the page's identifier.
QWidget* placeholderPage(const TabItem& item) {
    auto* label =
        new QLabel(QStringLiteral("<p style='font-size:16pt'><b>%1</b></p><p>%2</p>")
                       .arg(QString::fromStdString(item.label).toHtmlEscaped(),
                            QString::fromStdString(item.page->identifier()).toHtmlEscaped()));
    label->setObjectName(QString::fromStdString(item.page->identifier()));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

QtMainWindow::QtMainWindow(Collaborators collaborators)
    : pageView_(std::move(collaborators.pageView)),
      tabBar_(new QTabBar),
      pages_(new QStackedWidget) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromUtf8(kAgentWindowTitle.data(),
                                     static_cast<qsizetype>(kAgentWindowTitle.size())));
    resize(kMainWindowWidth, kMainWindowHeight);

    tabBar_->setExpanding(false);
    tabBar_->setDrawBase(false);
    pages_->setFrameShape(QFrame::StyledPanel);
    auto* barRow = new QHBoxLayout;
    barRow->addStretch();
    barRow->addWidget(tabBar_);
    barRow->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 16);
    layout->setSpacing(0);
    layout->addLayout(barRow);
    layout->addWidget(pages_, 1);
    if (collaborators.mainMenu != nullptr) {
        layout->setMenuBar(new QtMainMenuBar(*collaborators.mainMenu));
    }

    tabs_ = MainTabViewController::make({*this, std::move(collaborators.pages),
                                         collaborators.preferences, collaborators.mainQueue});
    tabs_->setChangeObserver([this](const std::string& name) {
        if (name == MainTabViewController::kTabViewItems) {
            showTabs();
        } else if (name == MainTabViewController::kSelectedTabViewItem) {
            showSelection();
        }
    });
    showTabs();
    connect(tabBar_, &QTabBar::currentChanged, this, &QtMainWindow::userSelected);
    tabs_->viewDidLoad();
    showSelection();
}

QtMainWindow::~QtMainWindow() {
    // The bar and the pages outlive this part of the window: nothing of theirs may reach it.
    tabBar_->disconnect(this);
    tabs_->setChangeObserver(nullptr);
}

bool QtMainWindow::hasKeyWindow() const {
    return QApplication::activeWindow() != nullptr;
}

void QtMainWindow::presentPasswordSheet(const TabAlert& alert) {
    QWidget* keyWindow = QApplication::activeWindow();
    if (keyWindow == nullptr) {
        return;
    }
    std::weak_ptr<MainTabViewController> weak = tabs_;
    openPasswordSheet(alert, *keyWindow, [weak](int response, const std::string& text) {
        if (const auto tabs = weak.lock()) {
            tabs->handlePasswordResponse(response, text);
        }
    });
}

void QtMainWindow::presentAlert(const TabAlert& alert) {
    openApplicationModalAlert(alert, this);
}

void QtMainWindow::userSelected(int index) {
    if (showingModel_) {
        return;
    }
    const auto& items = tabs_->tabViewItems();
    if (index >= 0 && static_cast<std::size_t>(index) < items.size()) {
        const std::shared_ptr<TabItem> chosen = items[static_cast<std::size_t>(index)];
        tabs_->selectTabViewItem(chosen);
    }
    // Refused (or taken): the bar shows what the model holds selected.
    showSelection();
}

void QtMainWindow::showTabs() {
    const auto& items = tabs_->tabViewItems();
    showingModel_ = true;
    while (tabBar_->count() > 0) {
        tabBar_->removeTab(0);
    }
    for (const auto& item : items) {
        tabBar_->addTab(QString::fromStdString(item->label));
    }
    showingModel_ = false;
    // Pages of tabs that are gone go with them; a tab added again comes with a new page.
    std::erase_if(pageWidgets_, [this, &items](const auto& entry) {
        if (std::find(items.begin(), items.end(), entry.first) != items.end()) {
            return false;
        }
        pages_->removeWidget(entry.second);
        delete entry.second;
        return true;
    });
    showSelection();
}

void QtMainWindow::showSelection() {
    const auto index = tabs_->indexOfSelectedTabViewItem();
    if (!index) {
        return;
    }
    showingModel_ = true;
    tabBar_->setCurrentIndex(static_cast<int>(*index));
    showingModel_ = false;
    pages_->setCurrentWidget(pageFor(tabs_->selectedTabViewItem()));
}

QWidget* QtMainWindow::pageFor(const std::shared_ptr<TabItem>& item) {
    for (const auto& [known, widget] : pageWidgets_) {
        if (known == item) {
            return widget;
        }
    }
    QWidget* widget = nullptr;
    if (auto status = std::dynamic_pointer_cast<StatusTabViewController>(item->page)) {
        widget = new QtStatusTab(std::move(status));
    } else if (auto settings = std::dynamic_pointer_cast<SettingsTabViewController>(item->page)) {
        widget = new QtSettingsTab(std::move(settings));
    } else if (item->page && pageView_) {
        widget = pageView_(item->page);
    }
    // A tab whose page could not be made has no content; a page without a view of its own shows
    // a placeholder.
    if (widget == nullptr) {
        widget = item->page ? placeholderPage(*item) : new QWidget;
    }
    pages_->addWidget(widget);
    pageWidgets_.emplace_back(item, widget);
    return widget;
}

std::function<QWidget*()> makeMainWindowFactory(QtMainWindow::Collaborators collaborators) {
    return [collaborators = std::move(collaborators)]() -> QWidget* {
        return new QtMainWindow(collaborators);
    };
}

}  // namespace corvane::shell::qt
