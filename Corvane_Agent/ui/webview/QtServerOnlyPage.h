#pragma once

#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>

#include "Corvane_Agent/ui/ServerOrigins.h"

class QWebEngineProfile;

namespace corvane::ui::qt {

// A web page that loads only from the management server's origins: navigations (redirects and
// frames included) are refused before they start, and every other request the page makes is
// blocked, each logged by the origins' policy.
//
// Thread-safety: main thread only, where the engine asks both.
class QtServerOnlyPage : public QWebEnginePage {
    Q_OBJECT

  public:
    QtServerOnlyPage(ServerOrigins origins, QWebEngineProfile* profile, QObject* parent);

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

  private:
    class Requests : public QWebEngineUrlRequestInterceptor {
      public:
        Requests(ServerOrigins origins, QObject* parent);
        void interceptRequest(QWebEngineUrlRequestInfo& info) override;

      private:
        const ServerOrigins origins_;
    };

    // The request interceptor keeps its own copy: it may still be asked while the page is
    // being torn down.
    const ServerOrigins origins_;
};

}  // namespace corvane::ui::qt
