#include "Corvane_Agent/wiring/webview/QtWebViews.h"

#include <QDialog>
#include <QWidget>
#include <utility>

#include "Corvane_Agent/apps/webview/QtAppStoreTab.h"
#include "Corvane_Agent/enrollment/webview/QtWebEnrollSheet.h"

namespace corvane::shell::qt {

namespace {

class QtWebViews : public WebViews {
  public:
    QWidget* makeAppStoreTab(std::shared_ptr<AppStoreViewController> model) override {
        return new QtAppStoreTab(std::move(model));
    }
    QDialog* makeWebEnrollSheet(std::shared_ptr<WebViewEnroll> model, QWidget* parent) override {
        return new QtWebEnrollSheet(std::move(model), parent);
    }
};

}  // namespace

std::shared_ptr<WebViews> makeQtWebViews() {
    return std::make_shared<QtWebViews>();
}

}  // namespace corvane::shell::qt

// What the agent looks up once it has loaded the module: a new instance, the caller's to delete.
extern "C" __attribute__((visibility("default"))) corvane::shell::qt::WebViews*
corvane_make_web_views() {
    return new corvane::shell::qt::QtWebViews;
}
