#pragma once

#include <QWidget>
#include <memory>

#include "Corvane_Agent/apps/AppStoreViewController.h"

class QLabel;
class QProgressBar;
class QWebEngineView;

namespace corvane::ui::qt {

// The App Store tab's page over its model: the message label, the store's web view and the
// spinner of the first load. Showing the page is the model's viewWillAppear, hiding it
// viewWillDisappear.
//
// Thread-safety: main thread only.
class QtAppStoreTab : public QWidget {
    Q_OBJECT

  public:
    explicit QtAppStoreTab(std::shared_ptr<AppStoreViewController> model);
    ~QtAppStoreTab() override;

    AppStoreViewController& model() { return *model_; }
    QWebEngineView& webView() { return *webView_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void showModel();

    const std::shared_ptr<AppStoreViewController> model_;
    QLabel* label_;
    QWebEngineView* webView_;
    QProgressBar* spinner_;
};

}  // namespace corvane::ui::qt
