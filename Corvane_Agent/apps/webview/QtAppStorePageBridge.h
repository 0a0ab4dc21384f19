#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QWebEnginePage;

namespace corvane::ui::qt {

// Carries the store page's `window.webkit.messageHandlers.jsHandler.postMessage(body)` to the
// agent. A script of the page's main frame, in the page's own world, defines that call and hands
// the body on as JSON text, through a DOM event, to a script of the same frame in a world of the
// agent's own, which alone holds the web channel and adds its document's origin and whether it is
// the top window. Page and frame scripts cannot reach that world, so they cannot forge either; a
// frame gets no `window.webkit` of its own. Messages posted before the channel is up wait there,
// in order.
//
// Thread-safety: main thread only.
class QtAppStorePageBridge : public QObject {
    Q_OBJECT

  public:
    using Receiver =
        std::function<void(const QString& bodyJson, const QString& origin, bool isTopWindow)>;

    // Installs the scripts and the channel in `page`, which must outlive this.
    QtAppStorePageBridge(QWebEnginePage& page, Receiver receiver);

    // Called by the agent's world in the page.
    Q_INVOKABLE void postMessage(const QString& bodyJson, const QString& origin, bool isTopWindow);

  private:
    const Receiver receiver_;
};

}  // namespace corvane::ui::qt
