#include "Corvane_Agent/ui/webview/QtServerOnlyPage.h"

#include <QWebEngineUrlRequestInfo>
#include <utility>

namespace corvane::ui::qt {

namespace {

std::string textOf(const QUrl& url) {
    return url.toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace

QtServerOnlyPage::QtServerOnlyPage(ServerOrigins origins, QWebEngineProfile* profile,
                                   QObject* parent)
    : QWebEnginePage(profile, parent), origins_(origins) {
    setUrlRequestInterceptor(new Requests(std::move(origins), this));
}

bool QtServerOnlyPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    return origins_.admits(textOf(url), WebLoad::navigation);
}

QtServerOnlyPage::Requests::Requests(ServerOrigins origins, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), origins_(std::move(origins)) {}

void QtServerOnlyPage::Requests::interceptRequest(QWebEngineUrlRequestInfo& info) {
    const bool navigation =
        info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame ||
        info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeSubFrame;
    if (!origins_.admits(textOf(info.requestUrl()),
                         navigation ? WebLoad::navigation : WebLoad::subresource)) {
        info.block(true);
    }
}

}  // namespace corvane::ui::qt
