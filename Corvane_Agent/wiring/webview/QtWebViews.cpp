#include "Corvane_Agent/wiring/webview/QtWebViews.h"

#include <QDialog>
#include <QWidget>
#include <utility>

#include "Corvane_Agent/apps/webview/QtAppStoreTab.h"
#include "Corvane_Agent/enrollment/webview/QtWebEnrollSheet.h"

namespace corvane::wiring::qt {

namespace {

class QtWebViews : public ui::qt::WebViews {
  public:
    QWidget* makeAppStoreTab(std::shared_ptr<AppStoreViewController> model) override {
        return new ui::qt::QtAppStoreTab(std::move(model));
    }
    QDialog* makeWebEnrollSheet(std::shared_ptr<WebViewEnroll> model, QWidget* parent) override {
        return new ui::qt::QtWebEnrollSheet(std::move(model), parent);
    }
};

}  // namespace

std::shared_ptr<ui::qt::WebViews> makeQtWebViews() {
    return std::make_shared<QtWebViews>();
}

}  // namespace corvane::wiring::qt

// What the agent looks up once it has loaded the module: a new instance, the caller's to delete.
extern "C" __attribute__((visibility("default"))) corvane::ui::qt::WebViews*
corvane_make_web_views() {
    return new corvane::wiring::qt::QtWebViews;
}
