#include "Corvane_Agent/enrollment/webview/QtWebEnrollSheet.h"

#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <vector>

#include "Corvane_Agent/ui/webview/QtServerOnlyPage.h"
#include "platform/ui/qt/ControlBinding.h"

namespace corvane::ui::qt {

namespace {

constexpr int kSheetWidth = 760;
constexpr int kSheetHeight = 560;
// The close button sits this far in from the top and right edges.
constexpr int kCloseButtonInset = 10;

}  // namespace

QtWebEnrollSheet::QtWebEnrollSheet(std::shared_ptr<WebViewEnroll> model, QWidget* parent)
    : ModelDialog(parent),
      model_(std::move(model)),
      view_(new QWebEngineView),
      close_(new QPushButton(this)) {
    setWindowTitle(QStringLiteral("Enroll"));
    resize(kSheetWidth, kSheetHeight);
    setCancelAction([this] { model_->closeWebView(); });
    // The enrollment page is the server's own (its address is made from the server path).
    view_->setPage(new QtServerOnlyPage(ServerOrigins([weak = std::weak_ptr(model_)] {
                                            const auto model = weak.lock();
                                            return model && model->addressToLoad()
                                                       ? std::vector<Url>{*model->addressToLoad()}
                                                       : std::vector<Url>{};
                                        }),
                                        QWebEngineProfile::defaultProfile(), view_));
    view_->setObjectName("webView");
    close_->setObjectName(WebViewEnroll::kCloseButton);
    close_->setAutoDefault(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);

    connect(close_, &QPushButton::clicked, this, [this] { model_->closeWebView(); });
    connect(view_, &QWebEngineView::loadFinished, this, [this](bool ok) { pageFinished(ok); });
    model_->setChangeObserver([this](const std::string& name) { bind(name); });
    model_->viewDidLoad();
    bind(WebViewEnroll::kCloseButton);
}

QtWebEnrollSheet::~QtWebEnrollSheet() {
    model_->setChangeObserver(nullptr);
}

void QtWebEnrollSheet::bind(const std::string& name) {
    if (name == WebViewEnroll::kAddressToLoad) {
        if (const auto& address = model_->addressToLoad()) {
            view_->load(QUrl(qs(address->absoluteString())));
        }
    } else if (name == WebViewEnroll::kCloseButton) {
        const ui::ControlState& state = model_->closeButton();
        const int size = static_cast<int>(state.height.value_or(30));
        close_->setText(qs(state.text));
        close_->setFixedSize(size, size);
        close_->setStyleSheet(
            QStringLiteral("QPushButton { background: #%1; color: white; font-weight: bold;"
                           " font-size: 14px; border: none; border-radius: %2px; }")
                .arg(qs(state.colorHex.value_or("ae3639")))
                .arg(size / 2));
        close_->raise();
    }
}

void QtWebEnrollSheet::pageFinished(bool ok) {
    // A page that failed to load is not reported: the sheet waits for the next one.
    if (!ok) {
        return;
    }
    const std::weak_ptr<WebViewEnroll> weak = model_;
    view_->page()->runJavaScript(QString::fromUtf8(kPageHTMLScript), [weak](const QVariant& html) {
        const auto model = weak.lock();
        if (!model) {
            return;
        }
        if (!html.isValid()) {
            model->handleScriptError("the script gave no result");
        } else if (html.typeId() == QMetaType::QString) {
            model->handlePageHTML(html.toString().toStdString());
        }
    });
}

void QtWebEnrollSheet::resizeEvent(QResizeEvent* event) {
    ModelDialog::resizeEvent(event);
    close_->move(width() - close_->width() - kCloseButtonInset, kCloseButtonInset);
    close_->raise();
}

}  // namespace corvane::ui::qt
