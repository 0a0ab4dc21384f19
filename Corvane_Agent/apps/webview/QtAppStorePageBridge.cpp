#include "Corvane_Agent/apps/webview/QtAppStorePageBridge.h"

#include <QFile>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace corvane::ui::qt {

namespace {

// The world the channel lives in; the page's own is QWebEngineScript::MainWorld.
constexpr quint32 kBridgeWorld = QWebEngineScript::ApplicationWorld;
constexpr const char* kChannelObject = "jsHandler";

// The page's world: the call the store page is written against. The event's name only has to be
// the one the agent's world listens to; a page that sends it itself only posts a message.
constexpr const char* kPageScript = R"JS((function() {
  var post = function(body) {
    var text;
    try {
      text = JSON.stringify(body);
    } catch (error) {
      text = undefined;
    }
    document.dispatchEvent(new CustomEvent('corvane-jshandler-message',
                                           {detail: text === undefined ? 'null' : text}));
  };
  window.webkit = window.webkit || {};
  window.webkit.messageHandlers = window.webkit.messageHandlers || {};
  window.webkit.messageHandlers.jsHandler = {postMessage: post};
})();)JS";

// The agent's world, after qwebchannel.js.
constexpr const char* kBridgeScript = R"JS((function() {
  var waiting = [];
  var handler = null;
  var send = function(text) {
    handler.postMessage(text, location.origin, window === window.top);
  };
  document.addEventListener('corvane-jshandler-message', function(event) {
    var text = typeof event.detail === 'string' ? event.detail : 'null';
    if (handler) {
      send(text);
    } else {
      waiting.push(text);
    }
  }, true);
  new QWebChannel(qt.webChannelTransport, function(channel) {
    handler = channel.objects.jsHandler;
    waiting.splice(0).forEach(send);
  });
})();)JS";

QWebEngineScript documentScript(const QString& name, const QString& source, quint32 world) {
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setWorldId(world);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setRunsOnSubFrames(false);
    return script;
}

QString channelLibrary() {
    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    library.open(QIODevice::ReadOnly);
    return QString::fromUtf8(library.readAll());
}

}  // namespace

QtAppStorePageBridge::QtAppStorePageBridge(QWebEnginePage& page, Receiver receiver)
    : QObject(&page), receiver_(std::move(receiver)) {
    auto* channel = new QWebChannel(this);
    channel->registerObject(QString::fromUtf8(kChannelObject), this);
    page.setWebChannel(channel, kBridgeWorld);
    page.scripts().insert(documentScript(QStringLiteral("corvane-bridge"),
                                         channelLibrary() + QString::fromUtf8(kBridgeScript),
                                         kBridgeWorld));
    page.scripts().insert(documentScript(QStringLiteral("corvane-jshandler"),
                                         QString::fromUtf8(kPageScript),
                                         QWebEngineScript::MainWorld));
}

void QtAppStorePageBridge::postMessage(const QString& bodyJson, const QString& origin,
                                       bool isTopWindow) {
    receiver_(bodyJson, origin, isTopWindow);
}

}  // namespace corvane::ui::qt
