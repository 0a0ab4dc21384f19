#include "Corvane_Agent/apps/webview/QtAppStoreTab.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "Corvane_Agent/apps/webview/QtAppStoreWebView.h"
#include "Corvane_Agent/ui/webview/QtServerOnlyPage.h"

namespace corvane::ui::qt {

namespace {

constexpr int kSpinnerWidth = 160;

}  // namespace

QtAppStoreTab::QtAppStoreTab(std::shared_ptr<AppStoreViewController> model)
    : model_(std::move(model)),
      label_(new QLabel),
      webView_(new QWebEngineView),
      spinner_(new QProgressBar) {
    setObjectName(QString::fromUtf8(main_tab::kAppStorePage));
    label_->setObjectName(QString::fromUtf8(AppStoreViewController::kLabelVisible));
    label_->setAlignment(Qt::AlignCenter);
    label_->setWordWrap(true);
    QFont font = label_->font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    label_->setFont(font);
    webView_->setObjectName(QString::fromUtf8(AppStoreViewController::kWebViewVisible));
    // No range: a busy indicator.
    spinner_->setObjectName(QString::fromUtf8(AppStoreViewController::kSpinnerVisible));
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedWidth(kSpinnerWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(spinner_, 0, Qt::AlignHCenter);
    layout->addWidget(label_, 1);
    layout->addWidget(webView_, 1);

    webView_->setPage(new QtServerOnlyPage(ServerOrigins([weak = std::weak_ptr(model_)] {
                                               const auto model = weak.lock();
                                               return model ? model->serverAddresses()
                                                            : std::vector<Url>{};
                                           }),
                                           QWebEngineProfile::defaultProfile(), webView_));
    model_->setWebView(std::make_shared<QtAppStoreWebView>(*webView_));
    model_->setChangeObserver([this](const std::string&) { showModel(); });
    model_->viewDidLoad();
    showModel();
}

QtAppStoreTab::~QtAppStoreTab() {
    model_->setChangeObserver(nullptr);
}

void QtAppStoreTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->viewWillAppear();
}

void QtAppStoreTab::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_->viewWillDisappear();
}

void QtAppStoreTab::showModel() {
    label_->setVisible(model_->isLabelVisible());
    label_->setText(QString::fromStdString(model_->labelText()));
    webView_->setVisible(model_->isWebViewVisible());
    spinner_->setVisible(model_->isSpinnerVisible());
}

}  // namespace corvane::ui::qt
